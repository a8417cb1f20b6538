/*
 * Obtains a signing certificate for one seller in one environment and checks what is stored for
 * it. onboard works in a fixed order: a fresh key, a signing request, a compliance credential, the
 * sample checks made with that credential, the production credential, and only then the writes to
 * storage. test_connection works from storage alone, so onboard calls it last and lets its answer
 * choose between the two linked statuses. Those same two statuses tell the failure path whether an
 * earlier link must be left alone.
 */
#include "accounting_pos/einvoicing_zatca/certificate_manager.h"

#include <openssl/x509.h>

#include "accounting_pos/einvoicing_zatca/compliance.h"
#include "accounting_pos/einvoicing_zatca/config.h"
#include "accounting_pos/einvoicing_zatca/crypto.h"
#include "accounting_pos/einvoicing_zatca/csr_generator.h"
#include "accounting_pos/einvoicing_zatca/exceptions.h"
#include "accounting_pos/einvoicing_zatca/invoice_builder.h"
#include "accounting_pos/einvoicing_zatca/production.h"

namespace tarnu {

namespace {

const QString kConnected = QStringLiteral("Connected");
const QString kWarnings = QStringLiteral("ConnectedWithWarnings");
const QString kFailed = QStringLiteral("Failed");

// Trimmed, so a number made only of spaces counts as empty and is refused by the constructor.
QString vat_of(const QVariantMap& profile) { return profile.value(QStringLiteral("vat_number")).toString().trimmed(); }

OnboardResult failed(const QString& message) { return OnboardResult{false, kFailed, message, {}, {}, {}}; }

// A profile without flags is treated as "1100", which makes the compliance checks cover both
// standard and simplified documents.
QString invoice_type_of(const QVariantMap& profile) {
  const QString flags = profile.value(QStringLiteral("invoice_type")).toString();
  return flags.isEmpty() ? CSR_INVOICE_TYPE_BOTH : flags;
}

}  // namespace

// Members are initialised in the order the class declares them, so vat_number_ must stay declared
// before storage_, which reads it. The throw inside the conditional fires before storage_ is
// constructed, so no storage object is ever created for an empty number.
CertificateManager::CertificateManager(const QString& environment, const QVariantMap& profile)
    : environment_(environment),
      profile_(profile),
      vat_number_(vat_of(profile)),
      storage_((vat_number_.isEmpty() ? throw ZatcaConfigError(QStringLiteral("الرقم الضريبي مطلوب لبدء الربط"))
                                      : vat_number_),
               environment),
      api_client_(environment) {}

OnboardResult CertificateManager::onboard(const std::optional<QString>& otp) {
  if (!otp || otp->trimmed().isEmpty()) {
    return failed(QStringLiteral("رمز OTP مطلوب — يُولَّد من بوابة فاتورة (") + ZATCA_PORTAL_HOST +
                  QStringLiteral(") لهذه البيئة"));
  }
  // No document can be signed without the seller's full national address:
  // refused before anything is asked of the authority.
  if (const QString problem = national_address_problem(profile_); !problem.isEmpty()) return failed(problem);
  // Only ZatcaError is turned into a failed result below; an exception of an unrelated type leaves
  // onboard and reaches the caller.
  try {
    const PrivateKey key = generate_private_key();
    const auto [csr_pem, csr_b64] = build_csr(key.get(), profile_, environment_);
    // The new key and request stay in memory until the production certificate
    // arrives, so a failed attempt leaves the working key beside its certificate.
    const QByteArray key_pem = private_key_to_pem(key.get());

    const ZatcaReply compliance = api_client_.request_compliance_csid(csr_b64, otp->trimmed());
    const QString token = reply_text(compliance.response, QStringLiteral("binarySecurityToken"));
    const QString secret = reply_text(compliance.response, QStringLiteral("secret"));
    const QString request_id = reply_text(compliance.response, QStringLiteral("requestID"));
    // Both values are needed to authenticate the sample submissions and the production request.
    // This is a return and not a throw, so the status on record is not touched.
    if (token.isEmpty() || secret.isEmpty()) {
      return failed(QStringLiteral("استجابة امتثال ناقصة: ") +
                    QString::fromUtf8(reply_json_text(compliance.response_json, {QStringLiteral("secret")})).left(400));
    }

    const QString invoice_type = invoice_type_of(profile_);
    const QList<ComplianceCheckResult> checks =
        run_compliance_checks(api_client_, token, secret, key.get(), profile_, invoice_type);

    // Reached only when each sample was answered with 200 or 202, because run_compliance_checks
    // throws at the first other status.
    const ProductionCredentials production = request_production_certificate(api_client_, token, secret, request_id);
    const QString production_token = production.value(QStringLiteral("binary_security_token")).toString();
    if (production_token.isEmpty()) return failed(QStringLiteral("لم تُستلم شهادة الإنتاج من الهيئة"));
    const QString production_request_id = production.value(QStringLiteral("request_id")).toString();
    const QString expiry = production.value(QStringLiteral("certificate_expiry")).toString();

    storage_.save_private_key(key_pem);
    storage_.save_csr(csr_pem);
    storage_.save_certificate(certificate_text_of_token(production_token));
    // The status has to be stored as Connected before test_connection runs: that method reads it
    // back and refuses any status other than the two linked ones.
    storage_.save_credentials(vat_number_, production_token, production.value(QStringLiteral("secret")).toString(),
                              production_request_id, expiry, kConnected);
    storage_.save_config({{QStringLiteral("vat_number"), vat_number_},
                          {QStringLiteral("environment"), environment_},
                          {QStringLiteral("organization_name"),
                           profile_.value(QStringLiteral("organization_name")).toString()},
                          {QStringLiteral("invoice_type"), invoice_type},
                          {QStringLiteral("request_id"), production_request_id},
                          {QStringLiteral("certificate_expiry"), expiry}});

    // The check reads back what was just written, so it covers the stored copies and not the
    // objects still in memory.
    const auto [passed, check_text] = test_connection();
    const QString status = passed ? kConnected : kWarnings;
    storage_.update_status(status);
    QVariantList check_list;
    for (const ComplianceCheckResult& check : checks) check_list.append(check);
    // success stays true when the local check fails: the certificate was issued and stored, and
    // the doubt shows only in the status and the message.
    return OnboardResult{true,
                         status,
                         passed ? QStringLiteral("تم الربط بنجاح")
                                : QStringLiteral("تم الربط بنجاح (تحذير: ") + check_text + QStringLiteral(")"),
                         production_request_id,
                         expiry,
                         {{QStringLiteral("compliance_checks"), check_list}}};
  } catch (const ZatcaError& error) {
    try {
      // A failed new attempt leaves a working link as it is: its key and
      // certificate are still the ones on disk.
      const std::optional<QVariantMap> current = storage_.load_credentials();
      // With no stored credentials the status is empty, so a first attempt that fails is marked
      // Failed, while a link that was Connected or ConnectedWithWarnings keeps its status.
      const QString status = current ? current->value(QStringLiteral("status")).toString() : QString();
      if (status != kConnected && status != kWarnings) storage_.update_status(kFailed);
    } catch (...) {
      // The failure itself is what the user must see.
    }
    return failed(error.message());
  }
}

// Checks in turn the stored status, the certificate's expiry and whether the key belongs to the
// certificate; the first problem found is the one reported. Reading the credentials happens
// outside the try, so an exception from that read goes to the caller and does not become a
// negative answer.
std::pair<bool, QString> CertificateManager::test_connection() {
  const std::optional<QVariantMap> credentials = storage_.load_credentials();
  const QString status = credentials ? credentials->value(QStringLiteral("status")).toString() : QString();
  if (status != kConnected && status != kWarnings) return {false, QStringLiteral("لا يوجد ربط فعال لهذه البيئة")};
  try {
    const Certificate certificate = load_certificate_from_b64(certificate_text_of_token(storage_.load_certificate_b64()));
    const PrivateKey key = load_private_key_pem(storage_.load_private_key_pem());
    int days = 0;
    int seconds = 0;
    // A null start time means now, so the difference is the time left until the certificate
    // expires.
    if (ASN1_TIME_diff(&days, &seconds, nullptr, X509_get0_notAfter(certificate.get())) != 1)
      throw ZatcaCryptoError(QStringLiteral("تاريخ انتهاء الشهادة غير مقروء"));
    // Days and seconds carry the same sign, and both must be looked at: a certificate that expired
    // two hours ago gives days 0 and seconds -7200. Exactly zero time left counts as expired.
    if (days < 0 || seconds < 0 || (days == 0 && seconds == 0))
      return {false, QStringLiteral("شهادة الإنتاج منتهية — أعد الربط")};
    // Compared with 1 because a mismatch gives 0 and keys of different types or unsupported ones
    // give negative values, which a plain truth test would take for a match.
    if (EVP_PKEY_eq(X509_get0_pubkey(certificate.get()), key.get()) != 1) {
      // Called only to empty OpenSSL's error queue, so that a later failure does not report
      // leftovers of this comparison.
      openssl_error_text();
      return {false, QStringLiteral("المفتاح الخاص لا يطابق الشهادة")};
    }
    return {true, QStringLiteral("بيانات الربط سليمة")};
  } catch (const TarnuException& error) {
    return {false, QStringLiteral("تعذر التحقق: ") + error.message()};
  } catch (const std::exception& error) {
    return {false, QStringLiteral("تعذر التحقق: ") + QString::fromUtf8(error.what())};
  }
}

}  // namespace tarnu
