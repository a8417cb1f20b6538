/*
 * Signs an invoice purely by editing text: nothing is parsed and written out again, so the
 * invoice's own bytes survive. sign_invoice hashes the untouched invoice, signs that hash, renders
 * and digests the signed properties, fills the extension block and splices in two pieces.
 * inject_qr must run afterwards, since it searches for the cac:Signature element that sign_invoice
 * put there. The three XPath transforms in the extension template leave out exactly the three
 * inserted pieces, which is why a hash taken before the splices still describes the finished
 * document.
 */
#include "accounting_pos/einvoicing_zatca/xml_signer.h"

#include <QDateTime>
#include <QStringList>

#include "accounting_pos/einvoicing_zatca/exceptions.h"
#include "accounting_pos/einvoicing_zatca/hash_generator.h"
#include "accounting_pos/einvoicing_zatca/invoice_builder.h"

namespace tarnu {

namespace {

// Indentation is an explicit count because the signed properties are digested as raw text: one
// space more or less gives another digest.
QString row(int spaces, const char* text) { return QString(spaces, QLatin1Char(' ')) + QString::fromUtf8(text); }

// The opening tag sits at column 0 while its closing tag has 32 spaces, because the digested text
// starts at the element itself and not at the indentation before it. From the second line on, the
// text must match what the document carries, byte for byte.
QString signed_properties_template() {
  return QStringList{
      row(0, "<xades:SignedProperties Id=\"xadesSignedProperties\">"),
      row(36, "<xades:SignedSignatureProperties>"),
      row(40, "<xades:SigningTime>{signing_time}</xades:SigningTime>"),
      row(40, "<xades:SigningCertificate>"),
      row(44, "<xades:Cert>"),
      row(48, "<xades:CertDigest>"),
      row(52, "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"),
      row(52, "<ds:DigestValue>{cert_digest}</ds:DigestValue>"),
      row(48, "</xades:CertDigest>"),
      row(48, "<xades:IssuerSerial>"),
      row(52, "<ds:X509IssuerName>{issuer_name}</ds:X509IssuerName>"),
      row(52, "<ds:X509SerialNumber>{serial_number}</ds:X509SerialNumber>"),
      row(48, "</xades:IssuerSerial>"),
      row(44, "</xades:Cert>"),
      row(40, "</xades:SigningCertificate>"),
      row(36, "</xades:SignedSignatureProperties>"),
      row(32, "</xades:SignedProperties>"),
  }.join(QLatin1Char('\n'));
}

// The opening SignedProperties tag is written here, with its 32 spaces, and the body slot stands
// at column 0 because the filled-in lines bring their own indentation. This tag must stay equal to
// the first line of signed_properties_template, or the digest would describe a different element
// from the one embedded.
QString ubl_extensions_template() {
  return QStringList{
      row(0, "<ext:UBLExtensions>"),
      row(4, "<ext:UBLExtension>"),
      row(8, "<ext:ExtensionURI>urn:oasis:names:specification:ubl:dsig:enveloped:xades</ext:ExtensionURI>"),
      row(8, "<ext:ExtensionContent>"),
      row(12, "<sig:UBLDocumentSignatures xmlns:sig=\"urn:oasis:names:specification:ubl:schema:xsd:CommonSignatureComponents-2\" "
              "xmlns:sac=\"urn:oasis:names:specification:ubl:schema:xsd:SignatureAggregateComponents-2\" "
              "xmlns:sbc=\"urn:oasis:names:specification:ubl:schema:xsd:SignatureBasicComponents-2\">"),
      row(16, "<sac:SignatureInformation>"),
      row(20, "<cbc:ID>urn:oasis:names:specification:ubl:signature:1</cbc:ID>"),
      row(20, "<sbc:ReferencedSignatureID>urn:oasis:names:specification:ubl:signature:Invoice</sbc:ReferencedSignatureID>"),
      row(20, "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"signature\">"),
      row(24, "<ds:SignedInfo>"),
      row(28, "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2006/12/xml-c14n11\"/>"),
      row(28, "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256\"/>"),
      row(28, "<ds:Reference Id=\"invoiceSignedData\" URI=\"\">"),
      row(32, "<ds:Transforms>"),
      row(36, "<ds:Transform Algorithm=\"http://www.w3.org/TR/1999/REC-xpath-19991116\">"),
      row(40, "<ds:XPath>not(//ancestor-or-self::ext:UBLExtensions)</ds:XPath>"),
      row(36, "</ds:Transform>"),
      row(36, "<ds:Transform Algorithm=\"http://www.w3.org/TR/1999/REC-xpath-19991116\">"),
      row(40, "<ds:XPath>not(//ancestor-or-self::cac:Signature)</ds:XPath>"),
      row(36, "</ds:Transform>"),
      row(36, "<ds:Transform Algorithm=\"http://www.w3.org/TR/1999/REC-xpath-19991116\">"),
      row(40, "<ds:XPath>not(//ancestor-or-self::cac:AdditionalDocumentReference[cbc:ID='QR'])</ds:XPath>"),
      row(36, "</ds:Transform>"),
      row(36, "<ds:Transform Algorithm=\"http://www.w3.org/2006/12/xml-c14n11\"/>"),
      row(32, "</ds:Transforms>"),
      row(32, "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"),
      row(32, "<ds:DigestValue>{invoice_digest}</ds:DigestValue>"),
      row(28, "</ds:Reference>"),
      row(28, "<ds:Reference Type=\"http://www.w3.org/2000/09/xmldsig#SignatureProperties\" URI=\"#xadesSignedProperties\">"),
      row(32, "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"),
      row(32, "<ds:DigestValue>{signed_properties_digest}</ds:DigestValue>"),
      row(28, "</ds:Reference>"),
      row(24, "</ds:SignedInfo>"),
      row(24, "<ds:SignatureValue>{signature_value}</ds:SignatureValue>"),
      row(24, "<ds:KeyInfo>"),
      row(28, "<ds:X509Data>"),
      row(32, "<ds:X509Certificate>{certificate}</ds:X509Certificate>"),
      row(28, "</ds:X509Data>"),
      row(24, "</ds:KeyInfo>"),
      row(24, "<ds:Object>"),
      row(28, "<xades:QualifyingProperties xmlns:xades=\"http://uri.etsi.org/01903/v1.3.2#\" Target=\"signature\">"),
      row(32, "<xades:SignedProperties Id=\"xadesSignedProperties\">"),
      row(0, "{signed_properties_body}"),
      row(28, "</xades:QualifyingProperties>"),
      row(24, "</ds:Object>"),
      row(20, "</ds:Signature>"),
      row(16, "</sac:SignatureInformation>"),
      row(12, "</sig:UBLDocumentSignatures>"),
      row(8, "</ext:ExtensionContent>"),
      row(4, "</ext:UBLExtension>"),
      row(0, "</ext:UBLExtensions>"),
  }.join(QLatin1Char('\n'));
}

// Has no indent before its first tag and no line break after its last, so cutting the element out
// again leaves the invoice text as it was.
const QString kSignatureElement = QStringList{
    row(0, "<cac:Signature>"),
    row(6, "<cbc:ID>urn:oasis:names:specification:ubl:signature:Invoice</cbc:ID>"),
    row(6, "<cbc:SignatureMethod>urn:oasis:names:specification:ubl:dsig:enveloped:xades</cbc:SignatureMethod>"),
    row(0, "</cac:Signature>"),
}.join(QLatin1Char('\n'));

// The ID text QR is what the third XPath transform matches on; with another ID the reference would
// count as part of the hashed invoice.
const QString kQrReference = QStringList{
    row(0, "<cac:AdditionalDocumentReference>"),
    row(8, "<cbc:ID>QR</cbc:ID>"),
    row(8, "<cac:Attachment>"),
    row(12, "<cbc:EmbeddedDocumentBinaryObject mimeCode=\"text/plain\">{qr_base64}</cbc:EmbeddedDocumentBinaryObject>"),
    row(8, "</cac:Attachment>"),
    row(0, "</cac:AdditionalDocumentReference>"),
}.join(QLatin1Char('\n'));

// Matches the line break and exactly four spaces, so an invoice laid out differently is refused.
// Since the anchor begins with the line break, the signature element lands at the end of the
// preceding line and the supplier's line keeps its indentation.
const QString kSupplierAnchor = QStringLiteral("\n    <cac:AccountingSupplierParty>");

// Fills {name} slots in one pass so that a value holding braces is never read as a slot.
QString fill(const QString& templ, const QVariantMap& values) {
  // For "a{x}b" with x = 1, open is 1 and close is 3: "a" and "1" are appended, at moves to 4, and
  // the tail "b" is added on return.
  QString out;
  qsizetype at = 0;
  while (true) {
    const qsizetype open = templ.indexOf(QLatin1Char('{'), at);
    if (open < 0) break;
    const qsizetype close = templ.indexOf(QLatin1Char('}'), open);
    out += templ.mid(at, open - at);
    // A slot whose name is not in the map turns into empty text without an error, so the names in
    // template and map must agree.
    out += values.value(templ.mid(open + 1, close - open - 1)).toString();
    at = close + 1;
  }
  return out + templ.mid(at);
}

}  // namespace

// Only the time and the issuer are escaped; the digest and the serial number go in as given and
// must hold no markup. The result starts with the opening tag on a line of its own, which
// sign_invoice relies on when it cuts that line off.
QString _signed_properties(const QString& signing_time, const QString& cert_digest, const QString& issuer_name,
                           const QString& serial_number) {
  // The issuer carries the store's name and may hold & or <: the document
  // must stay well-formed, and the digest covers exactly what it carries.
  return fill(signed_properties_template(), {{QStringLiteral("signing_time"), xml_escape(signing_time)},
                                             {QStringLiteral("cert_digest"), cert_digest},
                                             {QStringLiteral("issuer_name"), xml_escape(issuer_name)},
                                             {QStringLiteral("serial_number"), serial_number}});
}

// Inside the document the xades prefix is declared on QualifyingProperties and ds on Signature.
// Digested alone, the element has to carry those declarations itself, so they are added to a copy
// and the embedded text stays without them.
QString _signed_properties_digest(const QString& signed_properties_block) {
  QString text = signed_properties_block;
  const QString opening = QStringLiteral("<xades:SignedProperties");
  const qsizetype at = text.indexOf(opening);
  // The declaration goes between the tag name and the Id attribute; it brings its own leading
  // space.
  if (at >= 0) text.insert(at + opening.size(), XADES_NS_DECL);
  for (const char* name : {"DigestMethod", "DigestValue", "X509IssuerName", "X509SerialNumber"}) {
    const QString tag = QStringLiteral("<ds:") + QLatin1String(name);
    // Only opening tags match, as closing ones start with "</ds:". Escaping in _signed_properties
    // keeps an issuer name from containing such a tag and being altered here.
    text.replace(tag, tag + DS_NS_DECL);
  }
  // The hexadecimal text is encoded, not the raw hash: 32 bytes become 64 characters and then 88
  // in Base64, where the raw bytes would give 44.
  return b64encode(sha256(text.toUtf8()).toHex());
}

// Makes the block the root's first child. Prefixed names such as cac:InvoiceLine do not match
// "<Invoice", and the first ">" after it is taken as the end of the start tag, so the root's
// attributes must not hold a bare ">".
QString _inject_extensions(const QString& invoice_xml, const QString& extensions_block) {
  const qsizetype root = invoice_xml.indexOf(QStringLiteral("<Invoice"));
  if (root < 0) throw ZatcaCryptoError(QStringLiteral("ليست فاتورة UBL: لا يوجد عنصر Invoice جذري"));
  const qsizetype end = invoice_xml.indexOf(QLatin1Char('>'), root);
  if (end < 0) throw ZatcaCryptoError(QStringLiteral("ليست فاتورة UBL: لا يوجد عنصر Invoice جذري"));
  return invoice_xml.left(end + 1) + extensions_block + invoice_xml.mid(end + 1);
}

// Uses the first supplier anchor in the text and throws when there is none, so a document without
// its signature element is never returned.
QString _inject_signature_element(const QString& invoice_xml) {
  const qsizetype anchor = invoice_xml.indexOf(kSupplierAnchor);
  if (anchor < 0) throw ZatcaCryptoError(QStringLiteral("تعذر إيجاد موضع حقن cac:Signature"));
  return invoice_xml.left(anchor) + kSignatureElement + invoice_xml.mid(anchor);
}

SignedInvoice sign_invoice(const QString& invoice_xml, const QString& certificate_b64, EVP_PKEY* private_key,
                           const QString& signing_time) {
  Certificate certificate = load_certificate_from_b64(certificate_b64);
  // Must come before the splices and use the caller's text, the same text that the pieces are
  // later inserted into.
  const QString invoice_hash = generate_invoice_hash(invoice_xml);
  const QString signature_value = sign_invoice_digest(private_key, invoice_hash);
  // Local time without a zone suffix. A time passed in is used as it stands, with no check of its
  // format, which also makes the signed properties repeatable.
  const QString when = signing_time.isEmpty()
                           ? QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"))
                           : signing_time;
  const QString signed_properties =
      _signed_properties(when, certificate_digest_b64(certificate_b64), certificate_issuer_name(certificate.get()),
                         certificate_serial_number(certificate.get()));
  // Takes the whole block, opening tag included, so it has to be computed from signed_properties
  // and not from the shortened sp_body.
  const QString sp_digest = _signed_properties_digest(signed_properties);
  // Drops the first line, because the extension template already has that opening tag; keeping it
  // would nest the element in itself.
  const QString sp_body = signed_properties.mid(signed_properties.indexOf(QLatin1Char('\n')) + 1);

  // The body is already filled when it goes in. An issuer name such as "{certificate}" therefore
  // stays literal, as fill does not look inside inserted values.
  const QString extensions_block = fill(ubl_extensions_template(),
                                        {{QStringLiteral("invoice_digest"), invoice_hash},
                                         {QStringLiteral("signed_properties_digest"), sp_digest},
                                         {QStringLiteral("signature_value"), signature_value},
                                         {QStringLiteral("certificate"), certificate_b64.trimmed()},
                                         {QStringLiteral("signed_properties_body"), sp_body}});
  QString signed_xml = _inject_extensions(invoice_xml, extensions_block);
  signed_xml = _inject_signature_element(signed_xml);

  SignedInvoice result;
  result.insert(QStringLiteral("signed_xml"), signed_xml);
  result.insert(QStringLiteral("invoice_hash"), invoice_hash);
  result.insert(QStringLiteral("signature"), signature_value);
  result.insert(QStringLiteral("signed_properties_digest"), sp_digest);
  // This and the next entry are read from the parsed certificate, which is still held here.
  result.insert(QStringLiteral("public_key_der"), certificate_public_key_der(certificate.get()));
  result.insert(QStringLiteral("certificate_signature"), certificate_signature_bytes(certificate.get()));
  return result;
}

// The search text with its closing bracket does not match the ds:Signature element inside the
// extension block, only the one placed before the supplier. Each call adds another reference, so
// it should run once per signed document.
QString inject_qr(const QString& signed_xml, const QString& qr_base64) {
  const qsizetype at = signed_xml.indexOf(QStringLiteral("<cac:Signature>"));
  if (at < 0) throw ZatcaCryptoError(QStringLiteral("تعذر إيجاد موضع حقن QR: لا يوجد عنصر cac:Signature"));
  // The value is inserted without escaping, so it has to be plain Base64.
  const QString block = fill(kQrReference, {{QStringLiteral("qr_base64"), qr_base64}});
  return signed_xml.left(at) + block + signed_xml.mid(at);
}

}  // namespace tarnu
