/*
 * Proves to the authority that a new key can produce acceptable documents by sending a fixed set
 * of samples. Each sample is built, signed, given a QR code and submitted before the next is
 * begun, because the next one carries its hash. The counter and the previous hash are local to one
 * run, so every run starts again from 1 and INITIAL_PIH. The first refusal ends the run with an
 * exception.
 */
#include "accounting_pos/einvoicing_zatca/compliance.h"

#include "accounting_pos/einvoicing_zatca/config.h"
#include "accounting_pos/einvoicing_zatca/crypto.h"
#include "accounting_pos/einvoicing_zatca/exceptions.h"
#include "accounting_pos/einvoicing_zatca/invoice_builder.h"
#include "accounting_pos/einvoicing_zatca/qr_generator.h"
#include "accounting_pos/einvoicing_zatca/xml_signer.h"

namespace tarnu {

namespace {

// The amounts have to agree with one another: 1 x 100.0 gives the line total of 100.0.
QVariantMap sample_item() {
  return {{QStringLiteral("product_name"), QStringLiteral("Compliance Test Item")},
          {QStringLiteral("quantity"), 1},
          {QStringLiteral("unit_price"), 100.0},
          {QStringLiteral("line_total"), 100.0}};
}

// One helper shapes all kinds. An empty original means a plain invoice, and then the reason is
// dropped too; a standard document additionally names a business buyer.
QVariantMap sample(const QString& kind, const QString& number, const QString& original, const QString& reason,
                   bool standard) {
  QVariantMap document = {{QStringLiteral("document_kind"), kind},
                          {QStringLiteral("invoice_no"), number},
                          {QStringLiteral("payment_method"), QStringLiteral("نقد")},
                          {QStringLiteral("tax"), 15.0},
                          {QStringLiteral("discount"), 0.0},
                          {QStringLiteral("items"), QVariantList{sample_item()}}};
  if (!original.isEmpty()) {
    document.insert(QStringLiteral("original_invoice_no"), original);
    document.insert(QStringLiteral("reason"), reason);
  }
  if (standard) {
    document.insert(QStringLiteral("customer_tax_number"), QStringLiteral("399999999800003"));
    document.insert(QStringLiteral("customer_name"), QStringLiteral("Compliance Buyer LTD"));
    // A business buyer's national address, as every standard document carries.
    document.insert(QStringLiteral("customer_street"), QStringLiteral("King Abdulaziz Road"));
    document.insert(QStringLiteral("customer_building"), QStringLiteral("2322"));
    document.insert(QStringLiteral("customer_district"), QStringLiteral("Al Murabba"));
    document.insert(QStringLiteral("customer_city"), QStringLiteral("Riyadh"));
    document.insert(QStringLiteral("customer_postal"), QStringLiteral("23333"));
    document.insert(QStringLiteral("customer_country"), QStringLiteral("SA"));
  }
  return document;
}

// The invoice comes first because both notes refer to its number: for "COMP-SIM" the list is
// COMP-SIM-1, then COMP-SIM-CR-1 and COMP-SIM-DB-1, each with COMP-SIM-1 as its original.
// Submission follows this order, so the original has been accepted before a note points to it.
QList<QVariantMap> three(const QString& prefix, bool standard) {
  const QString first = prefix + QStringLiteral("-1");
  return {sample(QStringLiteral("sales_invoice"), first, {}, {}, standard),
          sample(QStringLiteral("sales_return"), prefix + QStringLiteral("-CR-1"), first,
                 QStringLiteral("Compliance credit note"), standard),
          sample(QStringLiteral("sales_debit"), prefix + QStringLiteral("-DB-1"), first,
                 QStringLiteral("Compliance debit note"), standard)};
}

}  // namespace

// The seller does not influence the samples; it enters later, when the XML is built.
QList<QVariantMap> _sample_documents(const QVariantMap&, const QString& csr_invoice_type) {
  QList<QVariantMap> samples = three(QStringLiteral("COMP-SIM"), false);
  // Only the first flag is examined: "1100" gives six samples and "0100" gives three. The
  // simplified three are included whatever the flags say.
  if (csr_invoice_type.startsWith(QLatin1Char('1'))) samples += three(QStringLiteral("COMP-STD"), true);
  return samples;
}

QList<ComplianceCheckResult> run_compliance_checks(ZatcaApiClient& api_client, const QString& compliance_token,
                                                   const QString& compliance_secret, EVP_PKEY* private_key,
                                                   const QVariantMap& seller, const QString& csr_invoice_type) {
  const QString certificate_text = certificate_text_of_token(compliance_token);
  const Certificate certificate = load_certificate_from_b64(certificate_text);
  // Taken once before the loop, since all samples are signed under the same certificate and their
  // QR codes carry the same certificate signature.
  const QByteArray certificate_signature = certificate_signature_bytes(certificate.get());
  QString pih = INITIAL_PIH;
  QList<ComplianceCheckResult> results;
  qint64 icv = 0;
  for (const QVariantMap& document : _sample_documents(seller, csr_invoice_type)) {
    // Raised before use, so the first sample has counter 1.
    ++icv;
    const BuiltInvoice built =
        build_invoice_xml(document, seller, {{QStringLiteral("icv"), icv}, {QStringLiteral("pih"), pih}});
    const SignedInvoice signed_invoice =
        sign_invoice(built.value(QStringLiteral("xml")).toString(), certificate_text, private_key);
    const QString invoice_hash = signed_invoice.value(QStringLiteral("invoice_hash")).toString();
    // The QR code needs the hash and the signature, so it can only be made after signing and is
    // then put into the XML that is already signed.
    const QString qr = generate_phase2_qr(
        built.value(QStringLiteral("seller_name")).toString(), built.value(QStringLiteral("seller_vat")).toString(),
        built.value(QStringLiteral("issue_timestamp")).toString(),
        built.value(QStringLiteral("total_with_vat")).toString(), built.value(QStringLiteral("vat_total")).toString(),
        invoice_hash, signed_invoice.value(QStringLiteral("signature")).toString(),
        signed_invoice.value(QStringLiteral("public_key_der")).toByteArray(), certificate_signature);
    const QString final_xml = inject_qr(signed_invoice.value(QStringLiteral("signed_xml")).toString(), qr);
    // The hash sent is the one obtained at signing, before the QR code went in; the XML sent is
    // the final one with the code.
    const ZatcaReply reply = api_client.submit_compliance_invoice(
        compliance_token, compliance_secret, invoice_hash, built.value(QStringLiteral("uuid")).toString(),
        QString::fromLatin1(final_xml.toUtf8().toBase64()));
    const QString number = document.value(QStringLiteral("invoice_no")).toString();
    results.append({{QStringLiteral("document"), number},
                    {QStringLiteral("http_status"), reply.status},
                    {QStringLiteral("response"), reply.response}});
    // Only the HTTP status decides here; the reply body is kept in the result but not judged. On a
    // refusal the results gathered so far are lost with the exception, which carries the status
    // and response of the refused sample.
    if (reply.status != 200 && reply.status != 202) {
      throw ZatcaComplianceError(QStringLiteral("فشل فحص الامتثال للوثيقة ") + number + QStringLiteral(" (HTTP ") +
                                     QString::number(reply.status) + QStringLiteral("): ") +
                                     QString::fromUtf8(reply.response_json).left(800),
                                 reply.status, reply.response);
    }
    // Links the chain: sample 2 carries the hash of sample 1, sample 3 that of sample 2. Without
    // this step each sample would claim to be the first.
    pih = invoice_hash;
  }
  return results;
}

}  // namespace tarnu
