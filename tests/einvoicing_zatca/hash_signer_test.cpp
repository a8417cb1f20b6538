/*
 * Checks how an invoice is hashed and how the signature and the QR are put into its text. The flow
 * is build, sign, then inject the QR: signing hashes the canonical text without its signing
 * blocks, and the later insertions have to leave that hash unchanged. The signer finds its places
 * by exact text anchors, so whitespace, escaping and refusals are tested as closely as the
 * cryptography. The order matters because inject_qr needs the signature block that sign_invoice
 * adds.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "accounting_pos/einvoicing_zatca/crypto.h"
#include "accounting_pos/einvoicing_zatca/exceptions.h"
#include "accounting_pos/einvoicing_zatca/hash_generator.h"
#include "accounting_pos/einvoicing_zatca/invoice_builder.h"
#include "accounting_pos/einvoicing_zatca/xml_signer.h"
#include "einvoicing_zatca/zatca_test_support.h"

namespace tarnu {
namespace {

using namespace zatca_test;

const char* kRootOpen =
    "<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\" "
    "xmlns:cac=\"urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2\" "
    "xmlns:cbc=\"urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2\" "
    "xmlns:ext=\"urn:oasis:names:specification:ubl:schema:xsd:CommonExtensionComponents-2\">";

QString doc(const QString& body) { return QString::fromLatin1(kRootOpen) + body + QStringLiteral("</Invoice>"); }

QString unsigned_invoice() {
  return build_invoice_xml(invoice({item(115, 2), item(86)}, 30.15), seller(), chain()).value("xml").toString();
}

TEST(InvoiceHash, RemovedBlocksLeaveTheTextAroundThem) {
  const QString plain = doc("\n    <cbc:ID>1</cbc:ID>\n    <cac:AdditionalDocumentReference><cbc:ID>PIH</cbc:ID></cac:AdditionalDocumentReference>\n");
  const QString hash = generate_invoice_hash(plain);
  // A SHA-256 digest is 32 bytes, which base64 writes as 44 characters ending in one padding sign.
  EXPECT_EQ(hash.size(), 44);
  EXPECT_TRUE(hash.endsWith('='));

  struct Case {
    const char* what;
    QString text;
    bool same;
  };
  // Whitespace is hashed, so the first text is laid out to leave exactly the plain body once its
  // blocks are gone. The reference is matched on its ID after trimming, so ' QR ' goes while 'qr'
  // stays, and a signature is dropped as a child of the root but not inside cbc:ID. A comment
  // counts inside the root and not outside it.
  const Case cases[] = {
      {"extension block, signature and QR reference dropped",
       doc("<ext:UBLExtensions><x/></ext:UBLExtensions>\n    <cbc:ID>1</cbc:ID>\n    <cac:AdditionalDocumentReference><cbc:ID>PIH</cbc:ID></cac:AdditionalDocumentReference>"
           "<cac:AdditionalDocumentReference><cbc:ID> QR </cbc:ID></cac:AdditionalDocumentReference><cac:Signature>a</cac:Signature><cac:Signature/>\n"),
       true},
      {"declaration dropped and blank lines around the root", plain.mid(0) + "\n\n", true},
      {"as UTF-8 bytes", plain, true},
      {"lower-case qr stays",
       doc("\n    <cbc:ID>1</cbc:ID>\n    <cac:AdditionalDocumentReference><cbc:ID>PIH</cbc:ID></cac:AdditionalDocumentReference><cac:AdditionalDocumentReference><cbc:ID>qr</cbc:ID></cac:AdditionalDocumentReference>\n"),
       false},
      {"nested signature stays",
       doc("\n    <cbc:ID>1<cac:Signature/></cbc:ID>\n    <cac:AdditionalDocumentReference><cbc:ID>PIH</cbc:ID></cac:AdditionalDocumentReference>\n"),
       false},
      {"indentation changed",
       doc("\n     <cbc:ID>1</cbc:ID>\n    <cac:AdditionalDocumentReference><cbc:ID>PIH</cbc:ID></cac:AdditionalDocumentReference>\n"),
       false},
      {"comment inside the root",
       doc("\n    <cbc:ID>1</cbc:ID><!-- c -->\n    <cac:AdditionalDocumentReference><cbc:ID>PIH</cbc:ID></cac:AdditionalDocumentReference>\n"),
       false},
      {"comment outside the root", QStringLiteral("<!-- before -->") + plain + QStringLiteral("<!-- after -->"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(generate_invoice_hash(c.text) == hash, c.same);
  }
  EXPECT_EQ(generate_invoice_hash(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") + plain), hash);
  EXPECT_EQ(generate_invoice_hash(plain.toUtf8()), hash);
}

TEST(InvoiceHash, CanonicalFormIsTheRootOnly) {
  // Canonical XML turns single quotes into double ones and writes an empty element as an opening
  // and closing pair; the line break inside the root stays, the one after it goes.
  const QByteArray canonical = canonical_invoice_bytes(QStringLiteral("<?xml version=\"1.0\"?>\n<a x='1'><b/>\n</a>\n"));
  EXPECT_EQ(canonical, QByteArray("<a x=\"1\"><b></b>\n</a>"));
}

TEST(InvoiceHash, MalformedInputRaisesTheParserError) {
  // Empty text, an unclosed element and plain words end in the same exception, so no hash comes
  // back for text that does not parse.
  for (const QString& bad : {QString(), QStringLiteral("<a>"), QStringLiteral("not xml")}) {
    EXPECT_THROW(generate_invoice_hash(bad), XmlSyntaxError) << bad.toStdString();
  }
}

TEST(InvoiceSigner, HashHoldsForUnsignedSignedAndFinalText) {
  const QString unsigned_xml = unsigned_invoice();
  // The line break added to the certificate must not reach the signed text; the checks further
  // down compare with the certificate without it.
  const SignedInvoice signed_invoice =
      sign_invoice(unsigned_xml, identity().certificate_b64 + "\n", identity().key, QStringLiteral("2024-05-01T10:20:30"));
  const QString hash = signed_invoice.value("invoice_hash").toString();
  const QString signed_xml = signed_invoice.value("signed_xml").toString();
  const QString final_xml = inject_qr(signed_xml, QStringLiteral("UVI="));

  // Extensions, signature and QR are left out of the hash, which is why a hash taken before
  // signing still holds for the final text.
  EXPECT_EQ(generate_invoice_hash(unsigned_xml), hash);
  EXPECT_EQ(generate_invoice_hash(signed_xml), hash);
  EXPECT_EQ(generate_invoice_hash(final_xml), hash);
  EXPECT_EQ(canonical_invoice_bytes(final_xml), canonical_invoice_bytes(unsigned_xml));
  EXPECT_EQ(slice(final_xml, "Id=\"invoiceSignedData\"", "</ds:Reference>").contains("<ds:DigestValue>" + hash + "<"), true);

  // Splices at the anchors, nothing else moved.
  EXPECT_TRUE(signed_xml.contains("-2\"><ext:UBLExtensions>\n"));
  EXPECT_TRUE(signed_xml.contains("</ext:UBLExtensions>\n    <cbc:ProfileID>"));
  EXPECT_TRUE(signed_xml.contains("</cac:AdditionalDocumentReference><cac:Signature>\n      <cbc:ID>"));
  EXPECT_TRUE(signed_xml.contains("</cac:Signature>\n    <cac:AccountingSupplierParty>"));
  EXPECT_TRUE(final_xml.contains("<cbc:EmbeddedDocumentBinaryObject mimeCode=\"text/plain\">UVI=</cbc:EmbeddedDocumentBinaryObject>\n"
                                 "        </cac:Attachment>\n</cac:AdditionalDocumentReference><cac:Signature>"));
  // Cutting the three inserted blocks out gives back the unsigned text to the byte, so the
  // insertions bring no whitespace of their own outside the blocks.
  QString back = final_xml;
  back.remove(slice(final_xml, "<ext:UBLExtensions>", "</ext:UBLExtensions>"));
  back.remove(slice(final_xml, "<cac:Signature>", "</cac:Signature>"));
  back.remove(slice(final_xml, "<cac:AdditionalDocumentReference>\n        <cbc:ID>QR", "</cac:AdditionalDocumentReference>"));
  EXPECT_EQ(back, unsigned_xml);

  // The certificate goes in without the trailing break, digested as such.
  EXPECT_EQ(inner(final_xml, "ds:X509Certificate"), identity().certificate_b64);
  EXPECT_TRUE(final_xml.contains("<ds:DigestValue>" + certificate_digest_b64(identity().certificate_b64) + "</ds:DigestValue>"));
  EXPECT_TRUE(final_xml.contains("<xades:SigningTime>2024-05-01T10:20:30</xades:SigningTime>"));

  // The signed properties in the text are exactly what was digested.
  const QString properties = slice(final_xml, "<xades:SignedProperties", "</xades:SignedProperties>");
  EXPECT_EQ(_signed_properties_digest(properties), signed_invoice.value("signed_properties_digest").toString());
  // This digest is the base64 of the hash's 64 hex characters, not of its 32 bytes: 64 characters
  // make 88 in base64, against 44 for the invoice hash.
  EXPECT_EQ(signed_invoice.value("signed_properties_digest").toString().size(), 88);
  EXPECT_TRUE(slice(final_xml, "URI=\"#xadesSignedProperties\"", "</ds:Reference>")
                  .contains(signed_invoice.value("signed_properties_digest").toString()));

  // The signature verifies over the decoded hash with the certificate's key.
  Certificate certificate = load_certificate_from_b64(identity().certificate_b64);
  // Hash and signature are held as base64 text in the result, while the check takes raw bytes, so
  // both are decoded first.
  EXPECT_NO_THROW(verify_ecdsa_sha256(certificate_public_key_der(certificate.get()), b64decode(hash),
                                      b64decode(signed_invoice.value("signature").toString())));
  EXPECT_EQ(inner(final_xml, "ds:SignatureValue"), signed_invoice.value("signature").toString());
}

TEST(InvoiceSigner, IssuerNameAndSigningTimeAreEscaped) {
  const SignedInvoice signed_invoice =
      sign_invoice(unsigned_invoice(), identity().certificate_b64, identity().key, QStringLiteral("<now> & then"));
  const QString xml = signed_invoice.value("signed_xml").toString();
  // Two escapes in turn: the distinguished name puts a backslash before the angle brackets, then
  // XML escaping turns the brackets into entities and leaves the backslash.
  EXPECT_TRUE(xml.contains("O=Ali &amp; Sons \\&lt;Co\\&gt;"));
  EXPECT_TRUE(xml.contains("<xades:SigningTime>&lt;now&gt; &amp; then</xades:SigningTime>"));
  EXPECT_NO_THROW(parse_xml(xml));
  EXPECT_EQ(_signed_properties_digest(slice(xml, "<xades:SignedProperties", "</xades:SignedProperties>")),
            signed_invoice.value("signed_properties_digest").toString());
}

// Names that imitate the splice anchors arrive escaped and cannot move them.
TEST(InvoiceSigner, AnchorLookalikesInInputsStayText) {
  QVariantMap document = invoice({item(100, 1, "<cac:Signature></cac:Signature><Invoice>")}, 15);
  // A buyer VAT number makes the builder write the buyer party, without which the name below would
  // not reach the XML.
  document["customer_tax_number"] = "300000000000003";
  document["customer_name"] = "\n    <cac:AccountingSupplierParty>";
  document["invoice_no"] = "<Invoice";
  const QString xml = build_invoice_xml(document, seller("<Invoice>"), chain()).value("xml").toString();
  const SignedInvoice signed_invoice = sign_invoice(xml, identity().certificate_b64, identity().key);
  const QString final_xml = inject_qr(signed_invoice.value("signed_xml").toString(), "UVI=");
  EXPECT_EQ(generate_invoice_hash(final_xml), signed_invoice.value("invoice_hash").toString());
  EXPECT_EQ(final_xml.count("<cac:Signature>"), 1);
  EXPECT_EQ(final_xml.count("<ext:UBLExtensions>"), 1);
  EXPECT_TRUE(final_xml.contains("<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\" "));
  EXPECT_TRUE(final_xml.contains("-2\"><ext:UBLExtensions>"));
}

TEST(InvoiceSigner, SignedPropertiesDigestDeclaresTheNamespaces) {
  const QString block = _signed_properties("T", "D", "CN=x", "7");
  // The properties are digested as if cut out of the document, so the elements that need a prefix
  // declare it themselves. The test adds these declarations to the opening tags by hand; closing
  // tags are not touched, as the search text starts with the bracket and the prefix.
  QString declared = block;
  declared.replace("<xades:SignedProperties", "<xades:SignedProperties" + XADES_NS_DECL);
  for (const char* name : {"DigestMethod", "DigestValue", "X509IssuerName", "X509SerialNumber"})
    declared.replace(QStringLiteral("<ds:") + name, QStringLiteral("<ds:") + name + DS_NS_DECL);
  EXPECT_TRUE(declared.contains("<xades:SignedProperties xmlns:xades=\"http://uri.etsi.org/01903/v1.3.2#\" Id="));
  EXPECT_TRUE(declared.contains("<ds:DigestMethod xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" Algorithm="));
  EXPECT_TRUE(declared.contains("</ds:DigestValue>"));
  EXPECT_EQ(_signed_properties_digest(block), b64encode(sha256(declared.toUtf8()).toHex()));
  // Indentation and line breaks are digested too, so the number of rows and the spaces before the
  // closing tag are fixed.
  EXPECT_EQ(block.split('\n').size(), 17);
  EXPECT_TRUE(block.endsWith("\n                                </xades:SignedProperties>"));
}

TEST(InvoiceSigner, SameTextSignsToTheSameHashButNewSignatures) {
  const QString text = unsigned_invoice();
  const SignedInvoice first = sign_invoice(text, identity().certificate_b64, identity().key);
  const SignedInvoice second = sign_invoice(text, identity().certificate_b64, identity().key, QString());
  EXPECT_EQ(first.value("invoice_hash"), second.value("invoice_hash"));
  // ECDSA takes a fresh random number per signature, so equal input gives equal hashes but
  // different signatures.
  EXPECT_NE(first.value("signature"), second.value("signature"));
  // Without a signing time the signer writes one to the second; the closing tag in the pattern
  // rules out a fraction or a zone.
  EXPECT_TRUE(QRegularExpression("<xades:SigningTime>\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d</xades:SigningTime>")
                  .match(first.value("signed_xml").toString()).hasMatch());
}

TEST(InvoiceSigner, MissingAnchorsAndBadCertificatesAreRefused) {
  struct Case {
    const char* what;
    QString text;
    QString message;
  };
  const QString signature_place = QStringLiteral("تعذر إيجاد موضع حقن cac:Signature");
  // The signature anchor is a line break, exactly four spaces and the supplier tag, so a tab or
  // deeper indentation hides it. The third text binds its prefix to stay well-formed, so the
  // refusal comes from the missing Invoice root and not from the parser.
  const Case cases[] = {
      {"tab before the supplier party", QString(unsigned_invoice()).replace("\n    <cac:AccountingSupplierParty>", "\n\t<cac:AccountingSupplierParty>"), signature_place},
      {"eight spaces", QString(unsigned_invoice()).replace("\n    <cac:AccountingSupplierParty>", "\n        <cac:AccountingSupplierParty>"), signature_place},
      {"no Invoice root", QStringLiteral("<Doc>\n    <cac:AccountingSupplierParty xmlns:cac='urn:x'/></Doc>"),
       QStringLiteral("ليست فاتورة UBL: لا يوجد عنصر Invoice جذري")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      sign_invoice(c.text, identity().certificate_b64, identity().key);
      ADD_FAILURE();
    } catch (const ZatcaCryptoError& error) {
      EXPECT_EQ(error.message(), c.message);
    }
  }
  try {
    sign_invoice(unsigned_invoice(), QStringLiteral("bm90IGEgY2VydA=="), identity().key);
    ADD_FAILURE();
  } catch (const ZatcaCryptoError& error) {
    EXPECT_TRUE(error.message().startsWith(QStringLiteral("تعذر قراءة الشهادة: ")));
  }
  try {
    // The QR reference goes directly before cac:Signature, so an invoice that was not signed first
    // has no place for it.
    inject_qr(unsigned_invoice(), QStringLiteral("UVI="));
    ADD_FAILURE();
  } catch (const ZatcaCryptoError& error) {
    EXPECT_EQ(error.message(), QStringLiteral("تعذر إيجاد موضع حقن QR: لا يوجد عنصر cac:Signature"));
  }
  const QString signed_xml =
      sign_invoice(unsigned_invoice(), identity().certificate_b64, identity().key).value("signed_xml").toString();
  // inject_qr adds a reference and does not replace an earlier one, so two calls leave two; call
  // it once per signed text.
  const QString twice = inject_qr(inject_qr(signed_xml, "QQ=="), "Qg==");
  EXPECT_EQ(twice.count("<cbc:ID>QR</cbc:ID>"), 2);
}

}  // namespace
}  // namespace tarnu
