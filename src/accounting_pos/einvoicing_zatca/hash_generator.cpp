/*
 * Turns an invoice XML into the base64 SHA-256 of its canonical form. Text or bytes are parsed by
 * libxml2 into an owned tree, canonical_form cuts the parts that signing adds out of that tree and
 * serialises the rest, and the hash functions digest the resulting bytes. Since the tree is
 * altered on the way, each call parses its own copy and shares no state with another.
 */
#include "accounting_pos/einvoicing_zatca/hash_generator.h"

#include <libxml/c14n.h>
#include <libxml/parser.h>

#include <cstring>
#include <vector>

#include "accounting_pos/einvoicing_zatca/crypto.h"

namespace tarnu {

namespace {

// NOERROR and NOWARNING only stop libxml2 printing; the error is still recorded for parse() to
// read. Blank-text removal is not requested, because indentation is part of what is hashed.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;

struct ParserFree {
  void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};

XmlDocument parse(const QByteArray& bytes, const char* encoding) {
  std::unique_ptr<xmlParserCtxt, ParserFree> ctxt(xmlNewParserCtxt());
  if (!ctxt) throw XmlSyntaxError(QStringLiteral("out of memory"));
  XmlDocument doc(xmlCtxtReadMemory(ctxt.get(), bytes.constData(), static_cast<int>(bytes.size()), nullptr,
                                    encoding, kParseOptions));
  if (!doc || !xmlDocGetRootElement(doc.get())) {
    // The error record belongs to the parser context, so its text is copied into a QString before
    // the context is freed on the way out.
    const xmlError* error = xmlCtxtGetLastError(ctxt.get());
    QString message = error && error->message ? QString::fromUtf8(error->message).trimmed()
                                              : QStringLiteral("Document is empty");
    if (error && error->line > 0) message += QStringLiteral(", line %1, column %2").arg(error->line).arg(error->int2);
    throw XmlSyntaxError(message);
  }
  return doc;
}

// Matches on the namespace URI, not the prefix, so a document that binds another prefix to the
// same URI gives the same result.
bool is_element(const xmlNode* node, const char* ns, const char* name) {
  return node->type == XML_ELEMENT_NODE && node->ns && node->ns->href &&
         std::strcmp(reinterpret_cast<const char*>(node->ns->href), ns) == 0 &&
         std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

QString element_text(const xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  const QString text = content ? QString::fromUtf8(reinterpret_cast<const char*>(content)) : QString();
  xmlFree(content);
  return text;
}

// The first cbc:ID child decides. References with another ID, such as ICV and PIH, stay in the
// hashed content.
bool is_qr_reference(const xmlNode* node) {
  if (!is_element(node, NS_CAC, "AdditionalDocumentReference")) return false;
  for (const xmlNode* child = node->children; child; child = child->next) {
    if (is_element(child, NS_CBC, "ID")) return element_text(child).trimmed() == QLatin1String("QR");
  }
  return false;
}

QByteArray canonical_form(xmlDoc* doc) {
  xmlNode* root = xmlDocGetRootElement(doc);
  // Nodes are gathered first and removed afterwards, because freeing one inside the loop would
  // leave child->next pointing into freed memory. Only direct children of the root are looked at.
  std::vector<xmlNode*> doomed;
  for (xmlNode* child = root->children; child; child = child->next)
    if (is_element(child, NS_EXT, "UBLExtensions")) doomed.push_back(child);
  for (xmlNode* child = root->children; child; child = child->next)
    if (is_element(child, NS_CAC, "Signature")) doomed.push_back(child);
  for (xmlNode* child = root->children; child; child = child->next)
    if (is_qr_reference(child)) doomed.push_back(child);
  for (xmlNode* element : doomed) _remove_preserving_tail(element);

  // Only the root element is hashed: drop what stands beside it.
  for (xmlNode* node = doc->children; node;) {
    // Read before the node is freed below.
    xmlNode* next = node->next;
    if (node != root) {
      xmlUnlinkNode(node);
      xmlFreeNode(node);
    }
    node = next;
  }

  xmlChar* out = nullptr;
  // A null node set means the whole tree, and the 1 keeps comments inside the root. The buffer
  // comes from libxml2 and must go back through xmlFree.
  const int length = xmlC14NDocDumpMemory(doc, nullptr, XML_C14N_1_0, nullptr, 1, &out);
  if (length < 0) throw XmlSyntaxError(QStringLiteral("canonicalisation failed"));
  QByteArray bytes(reinterpret_cast<const char*>(out), length);
  xmlFree(out);
  return bytes;
}

}  // namespace

XmlDocument parse_xml(const QString& text) { return parse(text.toUtf8(), "UTF-8"); }
XmlDocument parse_xml_bytes(const QByteArray& bytes) { return parse(bytes, nullptr); }

// libxml2 keeps character data as sibling text nodes, so unlinking the
// element leaves the text after it where it stood.
void _remove_preserving_tail(xmlNode* element) {
  xmlUnlinkNode(element);
  xmlFreeNode(element);
}

// The parsed tree is a temporary that lives until canonical_form returns, so its changes reach no
// one else.
QByteArray canonical_invoice_bytes(const QString& invoice_xml) { return canonical_form(parse_xml(invoice_xml).get()); }
QByteArray canonical_invoice_bytes(const QByteArray& invoice_xml) {
  return canonical_form(parse_xml_bytes(invoice_xml).get());
}

QString generate_invoice_hash(const QString& invoice_xml) { return b64encode(sha256(canonical_invoice_bytes(invoice_xml))); }
QString generate_invoice_hash(const QByteArray& invoice_xml) {
  return b64encode(sha256(canonical_invoice_bytes(invoice_xml)));
}

}  // namespace tarnu
