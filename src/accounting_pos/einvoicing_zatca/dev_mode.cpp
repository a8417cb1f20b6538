/*
 * Runs the whole invoice chain locally with a throwaway self-signed certificate and reports which
 * checks pass. For each sample document run_developer_mode builds the XML, signs it, makes the QR
 * code from the signing results, injects it, and has _verify_document test the finished text.
 * Documents are linked: each invoice hash becomes the expected previous hash of the next, so they
 * must run in order. A failed check is recorded and the run goes on, but an exception from
 * building or signing ends it. render_report_html turns the resulting map into a page and computes
 * nothing anew.
 */
#include "accounting_pos/einvoicing_zatca/dev_mode.h"

#include <openssl/bn.h>
#include <openssl/rand.h>

#include <QDateTime>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <algorithm>
#include <ctime>
#include <map>
#include <stdexcept>

#include "accounting_pos/einvoicing_zatca/config.h"
#include "accounting_pos/einvoicing_zatca/hash_generator.h"
#include "accounting_pos/einvoicing_zatca/invoice_builder.h"
#include "accounting_pos/einvoicing_zatca/qr_generator.h"
#include "accounting_pos/einvoicing_zatca/validator.h"
#include "accounting_pos/einvoicing_zatca/xml_signer.h"

namespace tarnu {

namespace {

const QString kNote = QStringLiteral(
    "فحص محلي بشهادة اختبار ذاتية التوقيع يحاكي خطوات مدقق الهيئة (الهاش، التوقيع، SignedProperties، الشهادة، QR، "
    "السلسلة). القبول النهائي يصدر من خوادم الهيئة عند الربط الفعلي.");
// Stands in when the given VAT number fails valid_profile_vat, so it must itself pass that test:
// 15 digits starting with 3.
const QString kTestSellerVat = QStringLiteral("310122393500003");

// Checks only the 8-4-4-4-12 hexadecimal layout, in either case, and tolerates one trailing
// newline. Version and variant digits are not examined.
const QRegularExpression kUuidPattern(
    QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\n?$"),
    QRegularExpression::CaseInsensitiveOption);
// Takes the first DigestValue after the tag carrying this Id. The dot must match newlines because
// the two can stand on different lines, and the lazy match keeps it from running on to a later
// digest.
const QRegularExpression kInvoiceDigest(
    QStringLiteral("Id=\"invoiceSignedData\"[^>]*>.*?<ds:DigestValue>([^<]+)</ds:DigestValue>"),
    QRegularExpression::DotMatchesEverythingOption);
// The capture includes the element's own tags, because _signed_properties_digest is given the
// element as it stands in the file.
const QRegularExpression kSignedProperties(QStringLiteral("(<xades:SignedProperties.*?</xades:SignedProperties>)"),
                                           QRegularExpression::DotMatchesEverythingOption);
// The URI must be the last attribute of its tag, directly before ">". If the signer wrote another
// attribute after it, there would be no match and the SignedProperties check would fail.
const QRegularExpression kSignedPropertiesDigest(
    QStringLiteral("URI=\"#xadesSignedProperties\">.*?<ds:DigestValue>([^<]+)</ds:DigestValue>"),
    QRegularExpression::DotMatchesEverythingOption);
const QRegularExpression kEmbeddedCertificate(QStringLiteral("<ds:X509Certificate>([^<]+)</ds:X509Certificate>"));
// Starting at CertDigest skips the digests that stand earlier in the document, such as the
// invoice's own.
const QRegularExpression kCertDigest(QStringLiteral("<xades:CertDigest>.*?<ds:DigestValue>([^<]+)</ds:DigestValue>"),
                                     QRegularExpression::DotMatchesEverythingOption);

struct BnFree {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};

// Prefers OpenSSL's reason and falls back to `what` when the queue is empty. The queue is cleared
// by the read.
[[noreturn]] void fail(const char* what) {
  const QString reason = openssl_error_text();
  throw std::runtime_error(reason.isEmpty() ? std::string(what) : reason.toStdString());
}

void add_name_entry(X509_NAME* name, int nid, int type, const QString& value) {
  const QByteArray bytes = value.toUtf8();
  if (!X509_NAME_add_entry_by_NID(name, nid, type, reinterpret_cast<const unsigned char*>(bytes.constData()),
                                  static_cast<int>(bytes.size()), -1, 0))
    fail("certificate name entry");
}

// Local time without a zone, in the layout used both for the sample dates and for the report's
// timestamp.
QString now_text() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

// The total is passed in and not computed, so a changed quantity or price needs a matching total,
// as in 2 × 57.5 = 115.
QVariantMap line(const QString& name, int quantity, double unit_price, double total) {
  return {{QStringLiteral("product_name"), name},
          {QStringLiteral("quantity"), quantity},
          {QStringLiteral("unit_price"), unit_price},
          {QStringLiteral("line_total"), total}};
}

// The totals add up to 115 + 86 = 201, and the samples using these lines carry 15 percent of that,
// 30.15, as tax. Change the lines and the tax together.
QVariantList base_lines() {
  return {line(QStringLiteral("صنف تجريبي أ"), 2, 57.5, 115.0), line(QStringLiteral("صنف تجريبي ب"), 1, 86.0, 86.0)};
}

// Strict UTF-8 text of a QR field; an absent tag is empty.
QString tag_text(const std::map<int, QByteArray>& fields, int tag) {
  const auto it = fields.find(tag);
  if (it == fields.end()) return {};
  // Stateless makes a sequence cut off at the end count as an error instead of being held back for
  // more input. The conversion runs on assignment to the QString, so hasError() has to be asked
  // afterwards.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder.decode(it->second);
  if (decoder.hasError()) throw std::runtime_error("QR field " + std::to_string(tag) + " is not valid UTF-8");
  return text;
}

// Unlike tag_text, an absent tag throws here, since a key or signature has no usable empty value.
// The reference points into `fields` and lives only as long as that map.
const QByteArray& tag_bytes(const std::map<int, QByteArray>& fields, int tag) {
  const auto it = fields.find(tag);
  if (it == fields.end()) throw std::runtime_error("QR field " + std::to_string(tag) + " is missing");
  return it->second;
}

bool valid_profile_vat(const QVariant& value) {
  const QString vat = value.isNull() ? QString() : value.toString().trimmed();
  // The size test comes first so that at(0) is never reached on an empty string. A null value
  // becomes empty and fails; a number of 14 digits fails too.
  if (vat.size() != 15 || vat.at(0) != QLatin1Char('3')) return false;
  return std::all_of(vat.cbegin(), vat.cend(), [](QChar c) { return c.isDigit(); });
}

}  // namespace

// Returns the new key together with its certificate as base64 of the DER, without PEM lines. That
// is the form load_certificate_from_b64 reads and run_developer_mode hands to sign_invoice.
std::pair<PrivateKey, QString> _generate_test_certificate(const QString& vat_number, const QString& organization) {
  PrivateKey key = generate_private_key();
  Certificate cert(X509_new());
  // X.509 version 3 is encoded as 2.
  if (!cert || !X509_set_version(cert.get(), 2)) fail("certificate");

  unsigned char random[20];
  if (RAND_bytes(random, sizeof random) != 1) fail("random serial");
  std::unique_ptr<BIGNUM, BnFree> serial(BN_bin2bn(random, sizeof random, nullptr));
  // Shifting 160 random bits right by one leaves at most 159, so the top bit is clear and the
  // serial fits in 20 bytes as a positive DER integer. A first byte of FF, for example, becomes
  // 7F. The value is written straight into the certificate's own serial field.
  if (!serial || !BN_rshift1(serial.get(), serial.get()) ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())))
    fail("serial number");

  X509_NAME* name = X509_get_subject_name(cert.get());
  add_name_entry(name, NID_countryName, V_ASN1_PRINTABLESTRING, QStringLiteral("SA"));
  add_name_entry(name, NID_organizationName, V_ASN1_UTF8STRING,
                 organization.isEmpty() ? QStringLiteral("Test Org") : organization);
  add_name_entry(name, NID_organizationalUnitName, V_ASN1_UTF8STRING, QStringLiteral("Developer Mode"));
  add_name_entry(name, NID_commonName, V_ASN1_UTF8STRING, QStringLiteral("DEVTEST-") + vat_number);
  // The issuer is copied from the subject, which makes the certificate self-issued. The copy is
  // taken now, so all name entries have to be added before it.
  if (!X509_set_issuer_name(cert.get(), name)) fail("issuer name");

  const time_t now = std::time(nullptr);
  // Validity begins one day before now, so the certificate already counts as valid where the clock
  // runs somewhat behind, and it ends 365 days after now.
  if (!ASN1_TIME_adj(X509_getm_notBefore(cert.get()), now, -1, 0) ||
      !ASN1_TIME_adj(X509_getm_notAfter(cert.get()), now, 365, 0))
    fail("validity");
  if (!X509_set_pubkey(cert.get(), key.get())) fail("public key");
  // Signing comes last because the signature covers the serial, names, dates and public key set
  // above.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) fail("certificate signature");

  unsigned char* der = nullptr;
  const int length = i2d_X509(cert.get(), &der);
  if (length <= 0) fail("certificate encoding");
  const QString text = b64encode(QByteArray(reinterpret_cast<const char*>(der), length));
  OPENSSL_free(der);
  return {std::move(key), text};
}

// Three cases: a simplified invoice, a standard invoice with full customer data, and a credit
// note. The credit note names DEV-SIM-001 as its original, so the simplified invoice has to keep
// that number and come before it. "_label" is for the report only and is taken out before the
// record is built.
QVariantList _sample_documents() {
  QVariantMap simplified{{QStringLiteral("document_kind"), QStringLiteral("sales_invoice")},
                         {QStringLiteral("invoice_no"), QStringLiteral("DEV-SIM-001")},
                         {QStringLiteral("invoice_date"), now_text()},
                         {QStringLiteral("payment_method"), QStringLiteral("نقد")},
                         {QStringLiteral("tax"), 30.15},
                         {QStringLiteral("discount"), 0.0},
                         {QStringLiteral("items"), base_lines()},
                         {QStringLiteral("_label"), QStringLiteral("فاتورة مبسطة (B2C → إبلاغ)")}};
  QVariantMap standard{{QStringLiteral("document_kind"), QStringLiteral("sales_invoice")},
                       {QStringLiteral("invoice_no"), QStringLiteral("DEV-STD-001")},
                       {QStringLiteral("invoice_date"), now_text()},
                       {QStringLiteral("payment_method"), QStringLiteral("آجل")},
                       {QStringLiteral("tax"), 30.15},
                       {QStringLiteral("discount"), 0.0},
                       {QStringLiteral("customer_tax_number"), QStringLiteral("399999999800003")},
                       {QStringLiteral("customer_name"), QStringLiteral("شركة عميل تجريبية")},
                       {QStringLiteral("customer_street"), QStringLiteral("طريق الملك عبدالعزيز")},
                       {QStringLiteral("customer_building"), QStringLiteral("2322")},
                       {QStringLiteral("customer_district"), QStringLiteral("المربع")},
                       {QStringLiteral("customer_city"), QStringLiteral("الرياض")},
                       {QStringLiteral("customer_postal"), QStringLiteral("23333")},
                       {QStringLiteral("customer_country"), QStringLiteral("SA")},
                       {QStringLiteral("items"), base_lines()},
                       {QStringLiteral("_label"), QStringLiteral("فاتورة قياسية (B2B → مقاصّة)")}};
  // Returns use their own key names, return_no and return_date, in place of the invoice ones. Tax
  // is again 15 percent of the line total: 15 on 100.
  QVariantMap credit{{QStringLiteral("document_kind"), QStringLiteral("sales_return")},
                     {QStringLiteral("return_no"), QStringLiteral("DEV-CR-001")},
                     {QStringLiteral("return_date"), now_text()},
                     {QStringLiteral("original_invoice_no"), QStringLiteral("DEV-SIM-001")},
                     {QStringLiteral("reason"), QStringLiteral("فحص إشعار دائن")},
                     {QStringLiteral("payment_method"), QStringLiteral("نقد")},
                     {QStringLiteral("tax"), 15.0},
                     {QStringLiteral("discount"), 0.0},
                     {QStringLiteral("items"), QVariantList{line(QStringLiteral("صنف تجريبي أ"), 1, 100.0, 100.0)}},
                     {QStringLiteral("_label"), QStringLiteral("إشعار دائن (مرتجع → 381)")}};
  return {simplified, standard, credit};
}

// Gives one entry per check that ran: 13 when the QR code can be read through, fewer when it
// breaks off early. Only the ECDSA and QR blocks turn exceptions into failed checks; elsewhere a
// missing map key throws std::out_of_range to the caller.
QList<SelfTestCheck> _verify_document(const QString& final_xml, const QVariantMap& signed_invoice,
                                      const QVariantMap& built, const QString& qr, const QString& expected_pih,
                                      X509* certificate) {
  QList<SelfTestCheck> checks;
  auto add = [&checks](const QString& name, bool passed, const QString& detail = QString()) {
    checks.append({{QStringLiteral("name"), name}, {QStringLiteral("passed"), passed}, {QStringLiteral("detail"), detail}});
  };
  auto need = [](const QVariantMap& map, const char* key) -> QVariant {
    const auto it = map.constFind(QLatin1String(key));
    if (it == map.constEnd()) throw std::out_of_range(std::string("missing ") + key);
    return *it;
  };

  // This check looks at the XML as built, before signature and QR code are added. The checks that
  // follow use the final text or the signing results.
  const QStringList findings = validate_invoice_xml(need(built, "xml").toString());
  add(QStringLiteral("الفحص البنيوي (الحقول الإلزامية والمجاميع)"), findings.isEmpty(),
      findings.join(QStringLiteral("؛ ")));

  // The hash is computed again from the finished text, which now holds the signature and QR code.
  // It equals the stored one only if injecting them left the hashed part of the invoice unchanged.
  // The detail shows the first 16 characters of both, also on success.
  const QString recomputed = generate_invoice_hash(final_xml);
  const QString stored = need(signed_invoice, "invoice_hash").toString();
  add(QStringLiteral("هاش الفاتورة ثابت بعد الحقن (إزالة الكتل تعيد البايتات الأصلية)"), recomputed == stored,
      QStringLiteral("معاد=") + recomputed.left(16) + QStringLiteral("… محفوظ=") + stored.left(16) +
          QStringLiteral("…"));

  const QRegularExpressionMatch digest = kInvoiceDigest.match(final_xml);
  add(QStringLiteral("DigestValue المضمن في التوقيع == هاش الفاتورة"),
      digest.hasMatch() && digest.captured(1) == stored);

  try {
    // The signer signs the decoded digest bytes, so those same bytes are the message here. Passing
    // the base64 text or the XML would make a correct signature fail.
    verify_ecdsa_sha256(certificate_public_key_der(certificate), b64decode(stored),
                        b64decode(need(signed_invoice, "signature").toString()));
    add(QStringLiteral("توقيع ECDSA-SHA256 يتحقق بالمفتاح العام"), true);
  } catch (const std::exception& error) {
    add(QStringLiteral("توقيع ECDSA-SHA256 يتحقق بالمفتاح العام"), false, QString::fromUtf8(error.what()));
  }

  const QRegularExpressionMatch properties = kSignedProperties.match(final_xml);
  const QRegularExpressionMatch properties_digest = kSignedPropertiesDigest.match(final_xml);
  // Both matches are tested before the captures are compared, so that two missing parts do not
  // pass as equal empty strings.
  add(QStringLiteral("هاش SignedProperties يُعاد حسابه من الملف ويطابق المضمن"),
      properties.hasMatch() && properties_digest.hasMatch() &&
          _signed_properties_digest(properties.captured(1)) == properties_digest.captured(1));

  const QRegularExpressionMatch embedded = kEmbeddedCertificate.match(final_xml);
  const QRegularExpressionMatch cert_digest = kCertDigest.match(final_xml);
  // Uses the certificate embedded in the file, not the `certificate` argument. The digest is taken
  // over its base64 text, not over the DER bytes.
  add(QStringLiteral("هاش الشهادة المضمن يطابق الشهادة المرفقة"),
      embedded.hasMatch() && cert_digest.hasMatch() &&
          certificate_digest_b64(embedded.captured(1)) == cert_digest.captured(1));

  const QString qr_check = QStringLiteral("QR: التوقيع (7) يتحقق بالهاش (6) والمفتاح (8) — فحص تطبيق الهيئة");
  try {
    const QByteArray payload = b64decode(qr);
    std::map<int, QByteArray> fields;
    // The payload is a run of tag byte, length byte and value. For 01 03 41 42 43 the tag is 1,
    // the length 3, and the next field starts at 2 + 3 = 5. The casts to unsigned char keep a
    // length of 128 or more from turning negative. A repeated tag replaces the earlier value.
    qsizetype at = 0;
    while (at < payload.size()) {
      const int tag = static_cast<unsigned char>(payload.at(at));
      if (at + 1 >= payload.size()) throw std::runtime_error("QR field " + std::to_string(tag) + " has no length");
      const int length = static_cast<unsigned char>(payload.at(at + 1));
      fields[tag] = payload.mid(at + 2, length);
      at += 2 + length;
    }
    QStringList tags;
    QSet<int> seen;
    // std::map iterates in ascending order, so the detail lists tags sorted, whatever their order
    // in the payload.
    for (const auto& [tag, value] : fields) {
      tags.append(QString::number(tag));
      seen.insert(tag);
    }
    // The sets must be equal, so an extra tag such as 10 fails the check just as a missing one
    // does.
    add(QStringLiteral("QR يحوي الحقول التسعة"), seen == QSet<int>{1, 2, 3, 4, 5, 6, 7, 8, 9},
        QLatin1Char('[') + tags.join(QStringLiteral(", ")) + QLatin1Char(']'));
    add(QStringLiteral("QR: حقل الهاش == هاش الفاتورة"),
        tag_text(fields, 6) == need(signed_invoice, "invoice_hash").toString());
    add(QStringLiteral("QR: الرقم الضريبي مطابق"), tag_text(fields, 2) == need(built, "seller_vat").toString());
    add(QStringLiteral("QR: الإجماليات مطابقة"),
        tag_text(fields, 4) == need(built, "total_with_vat").toString() &&
            tag_text(fields, 5) == need(built, "vat_total").toString());
    // Works from the QR code alone, as a scanning app would. Tag 8 holds the key as raw DER, while
    // tags 6 and 7 hold base64 text that must be decoded first.
    const QByteArray& key = tag_bytes(fields, 8);
    const QByteArray signature = b64decode(QString::fromLatin1(tag_bytes(fields, 7)));
    const QByteArray message = b64decode(QString::fromLatin1(tag_bytes(fields, 6)));
    verify_ecdsa_sha256(key, message, signature);
    add(qr_check, true);
  } catch (const std::exception& error) {
    // Whatever throws inside the block, from decoding to verification, is reported under this one
    // name. QR results added before the throw stay in the list.
    add(qr_check, false, QString::fromUtf8(error.what()));
  }

  // The expected value is the hash of the document before this one, or INITIAL_PIH for the first.
  add(QStringLiteral("PIH يطابق هاش الوثيقة السابقة"), need(built, "pih").toString() == expected_pih);
  add(QStringLiteral("صيغة UUID سليمة"), kUuidPattern.match(need(built, "uuid").toString()).hasMatch());
  return checks;
}

// Works on a copy of the profile, fills its gaps, then runs each sample through build, sign, QR
// and verify. `artifacts` may be null. When given, it receives the test key and certificate, and
// its document list is appended to, not cleared.
SelfTestReport run_developer_mode(const QVariantMap& given, SelfTestArtifacts* artifacts) {
  QVariantMap seller = given;
  // Only an absent key gets the default. A name that is present but empty stays as it is, and the
  // certificate then uses "Test Org". The address fields below follow the same rule.
  if (!seller.contains(QStringLiteral("name"))) seller.insert(QStringLiteral("name"), QStringLiteral("منشأة تجريبية للفحص"));
  if (!valid_profile_vat(seller.value(QStringLiteral("vat_number"))))
    seller.insert(QStringLiteral("vat_number"), kTestSellerVat);
  const std::pair<const char*, const char*> address[] = {
      {"street", "شارع تجريبي"}, {"building", "1234"}, {"district", "حي الاختبار"}, {"city", "الرياض"}, {"postal", "12345"}};
  for (const auto& [key, value] : address) {
    if (!seller.contains(QLatin1String(key))) seller.insert(QLatin1String(key), QString::fromUtf8(value));
  }

  const QString seller_vat = seller.value(QStringLiteral("vat_number")).toString();
  auto [key, certificate_b64] = _generate_test_certificate(seller_vat, seller.value(QStringLiteral("name")).toString());
  // The certificate is read back from its text form, so the checks use what was actually encoded
  // rather than the object that was signed.
  const Certificate certificate = load_certificate_from_b64(certificate_b64);
  if (artifacts) {
    artifacts->key_pem = QString::fromLatin1(private_key_to_pem(key.get()));
    artifacts->certificate_b64 = certificate_b64;
  }

  QVariantList documents;
  // Start of the chain: document 1 gets counter 1 and INITIAL_PIH, document 2 gets counter 2 and
  // the hash of document 1, and so on.
  QString previous_hash = INITIAL_PIH;
  qint64 total_checks = 0;
  qint64 passed_checks = 0;
  qint64 icv = 0;
  for (const QVariant& entry : _sample_documents()) {
    QVariantMap record = entry.toMap();
    ++icv;
    if (!record.contains(QStringLiteral("_label"))) throw std::out_of_range("sample without _label");
    // take() removes the label from the record, so the builder does not see it.
    const QString label = record.take(QStringLiteral("_label")).toString();
    const BuiltInvoice built =
        build_invoice_xml(record, seller, {{QStringLiteral("icv"), icv}, {QStringLiteral("pih"), previous_hash}});
    // Signing has to come before the QR code, which carries the hash, signature, public key and
    // certificate signature that it yields. The code is then injected into the signed XML, not
    // into the one first built.
    const SignedInvoice signed_invoice = sign_invoice(built.value(QStringLiteral("xml")).toString(), certificate_b64, key.get());
    const QString qr = generate_phase2_qr(
        built.value(QStringLiteral("seller_name")).toString(), built.value(QStringLiteral("seller_vat")).toString(),
        built.value(QStringLiteral("issue_timestamp")).toString(),
        built.value(QStringLiteral("total_with_vat")).toString(), built.value(QStringLiteral("vat_total")).toString(),
        signed_invoice.value(QStringLiteral("invoice_hash")).toString(),
        signed_invoice.value(QStringLiteral("signature")).toString(),
        signed_invoice.value(QStringLiteral("public_key_der")).toByteArray(),
        signed_invoice.value(QStringLiteral("certificate_signature")).toByteArray());
    const QString final_xml = inject_qr(signed_invoice.value(QStringLiteral("signed_xml")).toString(), qr);
    const QList<SelfTestCheck> checks =
        _verify_document(final_xml, signed_invoice, built, qr, previous_hash, certificate.get());

    QVariantList check_list;
    bool passed = true;
    for (const SelfTestCheck& check : checks) {
      check_list.append(check);
      const bool ok = check.value(QStringLiteral("passed")).toBool();
      // One failed check fails the document, yet the loop goes on so that all results are listed
      // and counted.
      passed = passed && ok;
      passed_checks += ok ? 1 : 0;
    }
    // Counts checks that ran. Three documents with readable QR codes give 39; a code that breaks
    // off early lowers the total as well as the passed count.
    total_checks += checks.size();

    // Sales invoices carry invoice_no; the credit note has none, so its return_no is used.
    QString number = record.value(QStringLiteral("invoice_no")).toString();
    if (number.isEmpty()) number = record.value(QStringLiteral("return_no")).toString();
    const QString invoice_hash = signed_invoice.value(QStringLiteral("invoice_hash")).toString();
    documents.append(QVariantMap{
        {QStringLiteral("label"), label},
        {QStringLiteral("number"), number},
        {QStringLiteral("uuid"), built.value(QStringLiteral("uuid"))},
        {QStringLiteral("icv"), icv},
        {QStringLiteral("invoice_hash"), invoice_hash},
        {QStringLiteral("submission_type"), built.value(QStringLiteral("is_standard")).toBool()
                                                 ? QStringLiteral("clearance")
                                                 : QStringLiteral("reporting")},
        {QStringLiteral("passed"), passed},
        {QStringLiteral("checks"), check_list},
    });
    if (artifacts) {
      artifacts->documents.append({{QStringLiteral("label"), label},
                                   {QStringLiteral("unsigned_xml"), built.value(QStringLiteral("xml"))},
                                   {QStringLiteral("final_xml"), final_xml},
                                   {QStringLiteral("invoice_hash"), invoice_hash},
                                   {QStringLiteral("signature"), signed_invoice.value(QStringLiteral("signature"))},
                                   {QStringLiteral("qr"), qr}});
    }
    // Must stay the last step of the loop, since both the builder and _verify_document need the
    // hash of the preceding document until here.
    previous_hash = invoice_hash;
  }

  bool overall = true;
  for (const QVariant& document : documents) overall = overall && document.toMap().value(QStringLiteral("passed")).toBool();
  return {{QStringLiteral("overall"), overall},
          {QStringLiteral("generated_at"), now_text()},
          {QStringLiteral("seller"), QVariantMap{{QStringLiteral("name"), seller.value(QStringLiteral("name"))},
                                                 {QStringLiteral("vat_number"), seller.value(QStringLiteral("vat_number"))}}},
          {QStringLiteral("total_checks"), total_checks},
          {QStringLiteral("passed_checks"), passed_checks},
          {QStringLiteral("documents"), documents},
          {QStringLiteral("note"), kNote}};
}

// For callers that want only the report; the key, certificate and XML texts are then not handed
// out.
SelfTestReport run_developer_mode(const QVariantMap& seller) { return run_developer_mode(seller, nullptr); }

// Builds a self-contained right-to-left page with inline styles only. Missing report keys do not
// stop it: they render as empty text, 0 or a failed result.
QString render_report_html(const SelfTestReport& report) {
  // Report texts pass through here before entering the markup, because the seller's name and error
  // details may hold characters such as < or &. Counters are written with QString::number and need
  // no escaping.
  auto esc = [](const QVariant& value) { return xml_escape(value.toString()); };
  const QVariantMap seller = report.value(QStringLiteral("seller")).toMap();
  QString html;
  html += QStringLiteral(
      "<!DOCTYPE html>\n<html dir=\"rtl\" lang=\"ar\"><head><meta charset=\"utf-8\">\n"
      "<title>تقرير وضع المطور — ZATCA</title></head>\n"
      "<body style=\"font-family:Segoe UI,Tahoma,sans-serif;margin:24px;max-width:900px\">\n"
      "<h1 style=\"border-bottom:3px solid #15392b;padding-bottom:8px\">تقرير الفحص الذاتي — تكامل ZATCA</h1>\n"
      "<p><b>النتيجة الإجمالية:</b> ");
  // The wording depends only on the stored "overall" flag, which is not worked out again from the
  // documents below.
  html += report.value(QStringLiteral("overall")).toBool()
              ? QStringLiteral("<span style=\"color:#1a7a3c\">مطابقة لمتطلبات ZATCA (فحص محلي شامل) ✓</span>")
              : QStringLiteral("<span style=\"color:#8a1f1f\">غير مطابقة — راجع البنود الفاشلة ✗</span>");
  html += QStringLiteral("</p>\n<p><b>المنشأة:</b> ") + esc(seller.value(QStringLiteral("name"))) +
          QStringLiteral(" — الرقم الضريبي: ") + esc(seller.value(QStringLiteral("vat_number"))) +
          QStringLiteral("<br>\n<b>التاريخ:</b> ") + esc(report.value(QStringLiteral("generated_at"))) +
          QStringLiteral(" | <b>الفحوصات:</b> ") + QString::number(report.value(QStringLiteral("passed_checks")).toLongLong()) +
          QLatin1Char('/') + QString::number(report.value(QStringLiteral("total_checks")).toLongLong()) +
          QStringLiteral(" ناجح</p>\n");
  for (const QVariant& entry : report.value(QStringLiteral("documents")).toList()) {
    const QVariantMap doc = entry.toMap();
    html += QStringLiteral("\n<h3>") + esc(doc.value(QStringLiteral("label"))) + QStringLiteral(" — ") +
            esc(doc.value(QStringLiteral("number"))) + QStringLiteral(" (") +
            (doc.value(QStringLiteral("passed")).toBool() ? QStringLiteral("ناجحة") : QStringLiteral("فاشلة")) +
            QStringLiteral(")</h3>\n<p style=\"font-size:12px;color:#555\">UUID: ") + esc(doc.value(QStringLiteral("uuid"))) +
            QStringLiteral(" | ICV: ") + QString::number(doc.value(QStringLiteral("icv")).toLongLong()) +
            QStringLiteral(" | المسار: ") + esc(doc.value(QStringLiteral("submission_type"))) +
            QStringLiteral("<br>\nHash: <code style=\"font-size:10px\">") + esc(doc.value(QStringLiteral("invoice_hash"))) +
            QStringLiteral("</code></p>\n<table style=\"border-collapse:collapse;width:100%\">\n"
                           "<tr style=\"background:#f0f0f0\"><th style=\"padding:6px;border:1px solid #ccc\">الفحص</th>\n"
                           "<th style=\"padding:6px;border:1px solid #ccc\">النتيجة</th>\n"
                           "<th style=\"padding:6px;border:1px solid #ccc\">تفاصيل</th></tr>");
    // One row per check, in the order _verify_document added them, with the detail column left
    // empty where a check gave none.
    for (const QVariant& check_entry : doc.value(QStringLiteral("checks")).toList()) {
      const QVariantMap check = check_entry.toMap();
      const bool passed = check.value(QStringLiteral("passed")).toBool();
      html += QStringLiteral("<tr><td style='text-align:right;padding:6px;border:1px solid #ccc'>") +
              esc(check.value(QStringLiteral("name"))) +
              QStringLiteral("</td><td style='padding:6px;border:1px solid #ccc;color:") +
              (passed ? QStringLiteral("#1a7a3c") : QStringLiteral("#8a1f1f")) + QStringLiteral("'>") +
              (passed ? QStringLiteral("ناجح ✓") : QStringLiteral("فاشل ✗")) +
              QStringLiteral("</td><td style='padding:6px;border:1px solid #ccc;font-size:11px'>") +
              esc(check.value(QStringLiteral("detail"))) + QStringLiteral("</td></tr>");
    }
    html += QStringLiteral("</table>");
  }
  html += QStringLiteral("\n<hr><p style=\"font-size:11px;color:#777\">") + esc(report.value(QStringLiteral("note"))) +
          QStringLiteral("</p>\n</body></html>");
  return html;
}

}  // namespace tarnu
