#pragma once

// The invoice hash: SHA-256 of the document's Canonical XML without the
// signature extension, the cac:Signature element and the QR reference,
// which the signer splices in so that the text around them is unchanged.

#include <libxml/tree.h>

#include <QByteArray>
#include <QString>
#include <memory>

#include "accounting_pos/core/errors.h"

namespace tarnu {

// The parser's own description of text that is not well-formed XML.
class XmlSyntaxError : public TarnuException {
 public:
  using TarnuException::TarnuException;
};

struct XmlDocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDocument = std::unique_ptr<xmlDoc, XmlDocFree>;

// Parses keeping whitespace-only text and comments, never touching the
// network or expanding external entities. Text is read as UTF-8 whatever
// its declaration says; bytes follow their declaration. Throws XmlSyntaxError.
XmlDocument parse_xml(const QString& text);
XmlDocument parse_xml_bytes(const QByteArray& bytes);

inline constexpr const char* NS_CAC = "urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2";
inline constexpr const char* NS_CBC = "urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2";
inline constexpr const char* NS_EXT = "urn:oasis:names:specification:ubl:schema:xsd:CommonExtensionComponents-2";

QByteArray canonical_invoice_bytes(const QString& invoice_xml);
QByteArray canonical_invoice_bytes(const QByteArray& invoice_xml);
// 44 characters: base64 of the raw SHA-256 of the canonical form.
QString generate_invoice_hash(const QString& invoice_xml);
QString generate_invoice_hash(const QByteArray& invoice_xml);

// Removes an element and keeps the character data that followed it.
void _remove_preserving_tail(xmlNode* element);

}  // namespace tarnu
