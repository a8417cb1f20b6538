#include "accounting_pos/einvoicing_zatca/provider.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <QTimeZone>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

#include "accounting_pos/core/logger.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/einvoicing/automatic_resend.h"
#include "accounting_pos/einvoicing/kept_reason.h"
#include "accounting_pos/einvoicing/service.h"
#include "accounting_pos/einvoicing_zatca/api_client.h"
#include "accounting_pos/einvoicing_zatca/certificate_manager.h"
#include "accounting_pos/einvoicing_zatca/clearance.h"
#include "accounting_pos/einvoicing_zatca/config.h"
#include "accounting_pos/einvoicing_zatca/crypto.h"
#include "accounting_pos/einvoicing_zatca/exceptions.h"
#include "accounting_pos/einvoicing_zatca/invoice_builder.h"
#include "accounting_pos/einvoicing_zatca/qr_generator.h"
#include "accounting_pos/einvoicing_zatca/validator.h"
#include "accounting_pos/einvoicing_zatca/xml_signer.h"
#include "accounting_pos/repositories/customer_repository.h"
#include "accounting_pos/repositories/settings_repository.h"

namespace tarnu {

namespace {

const Logger& logger() {
  static const Logger instance_logger = get_logger(QStringLiteral("accounting_pos.einvoicing_zatca.provider"));
  return instance_logger;
}

// Connecting and waiting for the answer, each up to the request time-out.
constexpr qint64 FIRST_SUBMISSION_SECONDS = 2 * REQUEST_TIMEOUT_SECONDS + 30;

const QString VAT_NOT_SET = QStringLiteral("الرقم الضريبي غير مضبوط في إعدادات المتجر");

bool falsy(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return true;
  switch (value.typeId()) {
    case QMetaType::Bool: return !value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double: return value.toDouble() == 0.0;
    default: return value.toString().isEmpty();
  }
}

QString setting_text(const QVariantMap& map, const char* key, const QString& fallback, bool trim) {
  const QVariant value = map.value(QString::fromLatin1(key));
  if (falsy(value)) return fallback;
  return trim ? value.toString().trimmed() : value.toString();
}

QString status_message(const QString& status) {
  static const QVariantMap messages{{"REPORTED", QStringLiteral("تم إبلاغ الهيئة بالفاتورة")},
                                    {"CLEARED", QStringLiteral("تمت مقاصّة الفاتورة")},
                                    {"WARNING", QStringLiteral("قُبلت مع تحذيرات")},
                                    {"PENDING", QStringLiteral("تعذر الاتصال — ستُرسل تلقائياً لاحقاً")},
                                    {"FAILED", QStringLiteral("رفضت الهيئة الفاتورة")}};
  return messages.value(status, status).toString();
}

// A resent document's line: its number and what became of it, in words.
QString resent_text(const QString& number, const QString& status) {
  return QStringLiteral("إعادة إرسال ") + number + QStringLiteral(": ") + status_message(status);
}

qint64 document_id_of(const EInvoiceDocument& invoice) {
  const QVariant id = invoice.value(QStringLiteral("id"));
  if (falsy(id)) return 0;
  if (id.typeId() == QMetaType::Double) {
    const double value = id.toDouble();
    if (value != static_cast<double>(static_cast<qint64>(value)))
      throw std::invalid_argument("document id is not a whole number");
    return static_cast<qint64>(value);
  }
  const std::optional<qint64> value = written_whole(id.toString());  // an id the program stored
  if (!value) throw std::invalid_argument("document id is not a whole number: " + id.toString().toStdString());
  return *value;
}

QString document_no_of(const EInvoiceDocument& invoice) {
  const QString invoice_no = invoice.value(QStringLiteral("invoice_no")).toString();
  if (!invoice_no.isEmpty()) return invoice_no;
  return invoice.value(QStringLiteral("return_no")).toString();
}

QString read_text(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()).toStdString());
  return QString::fromUtf8(file.readAll());
}

// A record whose first sending has had no answer yet (its row still holds
// the "{}" it was recorded with) and is younger than the longest that
// sending can take is still on its way: a resend leaves it alone. One left
// so by a process that died is resent once that time has passed.
bool first_submission_under_way(const QVariantMap& record) {
  const QString answer = record.value("response_json").toString().trimmed();
  if (!answer.isEmpty() && answer != QLatin1String("{}")) return false;
  QDateTime created = QDateTime::fromString(record.value("created_at").toString(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  if (!created.isValid()) return false;
  created.setTimeZone(QTimeZone::utc());
  // Either way: a clock set back must not hold a record back for hours.
  return qAbs(created.secsTo(QDateTime::currentDateTimeUtc())) < FIRST_SUBMISSION_SECONDS;
}

const QString WAITING_BEHIND = QStringLiteral("بانتظار إرسال الفواتير السابقة");

QString error_json(const QString& text) {
  return QString::fromUtf8(QJsonDocument(QJsonObject{{"error", text}}).toJson(QJsonDocument::Compact));
}

// A refusal of the document itself: the authority's 400, or an answer that
// gives its verdict on the document. Anything else that was not accepted
// (credentials refused, the gateway or the authority out of order) says
// nothing about the document: it stays pending and goes again.
bool refused_for_content(const SubmissionOutcome& outcome) {
  const int http = outcome.value("http_status").toInt();
  if (http == 400) return true;
  if (http < 200 || http >= 300) return false;
  const QVariantMap answer = outcome.value("response").toMap();
  return !answer.value("clearanceStatus").toString().trimmed().isEmpty() ||
         !answer.value("reportingStatus").toString().trimmed().isEmpty();
}

// The authority's own words are kept with it: they say why the document waits.
QString not_answered_text(const SubmissionOutcome& outcome) {
  QString text = QStringLiteral("لم تُقبل المحاولة لسبب لا يخص الفاتورة (HTTP %1) — ستُعاد لاحقاً")
                     .arg(outcome.value("http_status").toInt());
  const QString answer = outcome.value("response_json").toString().trimmed();
  if (!answer.isEmpty() && answer != QLatin1String("{}"))
    text += QStringLiteral(": ") + submission_answer_reason(answer).left(300);
  return text;
}

QString credit_note_waiting_text(const QString& invoice_no) {
  return QStringLiteral("إشعار الدائن بانتظار قبول الهيئة للفاتورة الأصلية ") + invoice_no;
}

// Why a credit note must not go now, empty when it may: accepted, on its way
// ahead of the note in the chain (sent before it), or never tried at all (a
// sale from before the link). A sale held back before signing may still be
// accepted: the note waits for it, also for one owed without a row of its
// own, which is made owed here first. A refused one is final: the note is
// kept but waits for nothing, until the sale is sent again and accepted.
struct CreditNoteHold {
  QString reason;
  bool sale_refused = false;
  bool held() const { return !reason.isEmpty(); }
};

// A sale owed without a row of its own (its device kept its document and
// may never hand it over): owed here from the books, so that the resend
// makes it before the credit notes that correct it.
std::optional<QVariantMap> owe_sale_without_row(ZatcaStorage& storage, qint64 sale_id) {
  if (!sale_owed_without_row(sale_id)) return std::nullopt;
  const std::optional<EInvoiceDocument> document = stored_einvoice_document(QStringLiteral("sales_invoice"), sale_id, sale_id);
  if (!document) return std::nullopt;
  storage.record_not_sent(QStringLiteral("sales_invoice"), sale_id, document->value(QStringLiteral("invoice_no")).toString(),
                          NOT_SENT_YET_REASON, *document);
  request_automatic_resend();
  return storage.submission_for_document(QStringLiteral("sales_invoice"), sale_id);
}

CreditNoteHold credit_note_hold(ZatcaStorage& storage, qint64 sale_id, const QString& invoice_no,
                                bool owe_missing_sale = false) {
  if (sale_id <= 0) return {};
  std::optional<QVariantMap> original = storage.submission_for_document(QStringLiteral("sales_invoice"), sale_id);
  if (!original && owe_missing_sale) original = owe_sale_without_row(storage, sale_id);
  if (!original) return {};
  const QString status = original->value("status").toString();
  if (status == QLatin1String("FAILED")) return {CREDIT_NOTE_SALE_REFUSED, true};
  if (status != NOT_SENT_STATUS) return {};
  return {credit_note_waiting_text(invoice_no.isEmpty() ? original->value("document_no").toString() : invoice_no)};
}

CreditNoteHold credit_note_hold(ZatcaStorage& storage, const EInvoiceDocument& invoice, const QString& document_kind) {
  if (document_kind != QLatin1String("sales_return")) return {};
  const QVariant sale = invoice.value(QStringLiteral("invoice_id"));
  if (falsy(sale)) return {};
  // The note is about to be signed: a sale owed without a row goes first.
  return credit_note_hold(storage, sale.toLongLong(),
                          invoice.value(QStringLiteral("original_invoice_no")).toString().trimmed(), true);
}

// The sale a recorded credit note corrects, from the returns table.
qint64 sale_of_return(qint64 return_id) {
  return db_session([&](Connection& c) {
    return c.execute(QStringLiteral("SELECT invoice_id FROM sales_returns WHERE id = ?"), {return_id})
        .scalar()
        .toLongLong();
  });
}

// A recorded credit note whose sale is held back or refused: why, else empty.
CreditNoteHold credit_note_hold(ZatcaStorage& storage, const QVariantMap& record) {
  if (record.value("document_kind").toString() != QLatin1String("sales_return")) return {};
  return credit_note_hold(storage, sale_of_return(record.value("document_id").toLongLong()), {});
}

bool held_credit_note(ZatcaStorage& storage, const QVariantMap& record) {
  return credit_note_hold(storage, record).held();
}

QVariantMap kept_document(const QVariantMap& record) {
  return QJsonDocument::fromJson(record.value("response_json").toString().toUtf8())
      .object()
      .value(QStringLiteral("document"))
      .toObject()
      .toVariantMap();
}

// The document as it is kept for a later try: dated now when it carries no
// date, so that it keeps the time of the sale and not of the retry.
QVariantMap document_to_keep(const EInvoiceDocument& invoice, const QString& document_kind) {
  QVariantMap kept = invoice;
  const QString key = document_kind == QLatin1String("sales_return") ? QStringLiteral("return_date")
                                                                      : QStringLiteral("invoice_date");
  if (falsy(kept.value(key)) && falsy(kept.value(QStringLiteral("invoice_date"))))
    kept.insert(key, QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
  return kept;
}

// The buyer as the customer record has it now: a VAT number, name or
// national address put right after the first try is what the next try uses.
void refresh_buyer(QVariantMap& document) {
  const QVariant customer = document.value(QStringLiteral("customer_id"));
  if (falsy(customer)) return;
  const qint64 id = customer.toLongLong();
  if (id <= 1) return;  // the walk-in customer
  const std::optional<Record> row = CustomerRepository().get_customer(id);
  if (!row) return;
  document.insert(QStringLiteral("customer_tax_number"), row->value(QStringLiteral("tax_number")).toString());
  document.insert(QStringLiteral("customer_name"), row->value(QStringLiteral("name")).toString());
  for (const char* part : {"street", "building", "district", "city", "postal", "country"})
    document.insert(QStringLiteral("customer_") + QLatin1String(part),
                    row->value(QStringLiteral("address_") + QLatin1String(part)).toString());
}

SendResult not_sent_result(const QString& message, const QStringList& errors) {
  SendResult result;
  result.success = false;
  result.status = NOT_SENT_STATUS;
  result.errors = errors;
  result.message = message;
  return result;
}

SubmissionOutcome submit(bool clearance, ZatcaApiClient& client, const QVariantMap& credentials,
                         const QString& invoice_hash, const QString& uuid, const QString& signed_xml) {
  return clearance ? clear_signed_invoice(client, credentials, invoice_hash, uuid, signed_xml)
                   : report_signed_invoice(client, credentials, invoice_hash, uuid, signed_xml);
}

}  // namespace

ZatcaProvider::ZatcaProvider(std::shared_ptr<SettingsRepository> settings_repository)
    : settings_repository_(settings_repository ? std::move(settings_repository)
                                               : std::make_shared<SettingsRepository>()) {}

QVariantMap ZatcaProvider::_profile() {
  const QVariantMap system = settings_repository_->get_system_settings();
  const QVariantMap store = settings_repository_->get_store_settings();
  const QString store_name = setting_text(store, "store_name", QString(""), true);
  QVariantMap profile;
  profile.insert("vat_number", setting_text(store, "tax_number", QString(""), true));
  profile.insert("organization_name", store_name);
  profile.insert("organization_unit", setting_text(system, "zatca_organization_unit", "Main Branch", false));
  profile.insert("business_category", setting_text(system, "zatca_business_category", "Retail", false));
  profile.insert("invoice_type", setting_text(system, "zatca_csr_invoice_type", "1100", false));
  for (const char* key : {"crn", "street", "building", "district", "city", "postal"})
    profile.insert(QString::fromLatin1(key),
                   setting_text(system, (std::string("zatca_") + key).c_str(), QString(""), false));
  profile.insert("name", store_name);
  return profile;
}

QString ZatcaProvider::_environment() {
  return zatca_environment_setting(settings_repository_->get_system_settings());
}

ZatcaStorage ZatcaProvider::_storage(const QString& environment) {
  const QString vat = _profile().value("vat_number").toString();
  if (vat.isEmpty()) throw ZatcaConfigError(VAT_NOT_SET);
  return ZatcaStorage(vat, environment);
}

OnboardResult ZatcaProvider::onboard(const QVariantMap& profile, const std::optional<QString>& otp) {
  QVariantMap merged = _profile();
  for (auto it = profile.cbegin(); it != profile.cend(); ++it) merged.insert(it.key(), it.value());
  CertificateManager manager(_environment(), merged);
  return manager.onboard(otp);
}

std::pair<bool, QString> ZatcaProvider::test_connection() {
  CertificateManager manager(_environment(), _profile());
  return manager.test_connection();
}

QVariantMap ZatcaProvider::status() {
  const QString environment = _environment();
  std::optional<ZatcaStorage> storage;
  try {
    storage.emplace(_storage(environment));
  } catch (const ZatcaConfigError& e) {
    QVariantMap map;
    map.insert("status", "NotConnected");
    map.insert("message", e.message());
    return map;
  }
  const std::optional<QVariantMap> credentials = storage->load_credentials();
  if (!credentials || credentials->isEmpty()) {
    QVariantMap map;
    map.insert("status", "NotConnected");
    map.insert("message", QStringLiteral("لم يتم الربط لهذه البيئة بعد"));
    return map;
  }
  QVariantMap map;
  map.insert("status", credentials->value("status", QStringLiteral("NotConnected")));
  map.insert("environment", environment);
  for (const char* key : {"vat_number", "certificate_expiry", "request_id", "updated_at"})
    map.insert(key, credentials->contains(key) ? credentials->value(key) : QVariant(QString("")));
  return map;
}

SendResult ZatcaProvider::send_invoice(const EInvoiceDocument& invoice) {
  // Read once: the document is chained, signed and sent for one environment.
  const QString environment = _environment();
  ZatcaStorage storage = _storage(environment);
  const std::optional<QVariantMap> credentials = storage.load_credentials();
  const QString link = credentials ? credentials->value("status").toString() : QString();
  if (!credentials || credentials->isEmpty()) throw ZatcaNotOnboardedError(NOT_ONBOARDED_REASON);
  // Onboarded once, but the link was left unfinished or failed.
  if (link != QLatin1String("Connected") && link != QLatin1String("ConnectedWithWarnings"))
    throw ZatcaNotOnboardedError(LINK_NOT_CONNECTED_REASON);

  const QVariant kind = invoice.value("document_kind");
  const QString document_kind = kind.isValid() && !kind.isNull() ? kind.toString() : QStringLiteral("sales_invoice");
  const qint64 document_id = document_id_of(invoice);
  const QVariantMap profile = _profile();
  const QString certificate_b64 = storage.load_certificate_b64();
  const PrivateKey private_key = load_private_key_pem(storage.load_private_key_pem());
  const Certificate certificate = load_certificate_from_b64(certificate_b64);
  const QString document_no = document_no_of(invoice);

  // A cancelled sale (or a return no longer standing) is never signed: the
  // authority would hold a document the books say never happened.
  if (document_cancelled(document_kind, document_id)) {
    logger().warning(QStringLiteral("مستند ملغى في الدفاتر فلا يُوقّع: ") + document_no);
    SendResult result;
    result.success = false;
    result.status = QStringLiteral("SKIPPED");
    result.message = DOCUMENT_CANCELLED_REASON;
    return result;
  }

  // Nothing goes before the authority has the sale that a credit note corrects.
  if (const CreditNoteHold hold = credit_note_hold(storage, invoice, document_kind); hold.held()) {
    storage.record_not_sent(document_kind, document_id, document_no, hold.reason,
                            document_to_keep(invoice, document_kind));
    return not_sent_result(hold.reason, {hold.reason});
  }

  const auto build_and_sign_document = [&](const QVariantMap& chain) -> QVariantMap {
    const BuiltInvoice built = build_invoice_xml(invoice, profile, chain);
    const QStringList findings = validate_invoice_xml(built.value("xml").toString());
    if (!findings.isEmpty()) return {{"failed", true}, {"errors", findings}};
    const SignedInvoice signed_doc = sign_invoice(built.value("xml").toString(), certificate_b64, private_key.get());
    const QString qr = generate_phase2_qr(
        built.value("seller_name").toString(), built.value("seller_vat").toString(),
        built.value("issue_timestamp").toString(), built.value("total_with_vat").toString(),
        built.value("vat_total").toString(), signed_doc.value("invoice_hash").toString(),
        signed_doc.value("signature").toString(), signed_doc.value("public_key_der").toByteArray(),
        certificate_signature_bytes(certificate.get()));
    const bool standard = built.value("is_standard").toBool();
    return {{"is_standard", standard},
            {"submission_type", standard ? QStringLiteral("clearance") : QStringLiteral("reporting")},
            {"uuid", built.value("uuid")},
            {"icv", built.value("icv").toLongLong()},
            {"invoice_hash", signed_doc.value("invoice_hash")},
            {"qr_code", qr},
            {"signed_xml", inject_qr(signed_doc.value("signed_xml").toString(), qr)},
            {"document_no", document_no}};
  };

  // A document the builder or the signer refuses is kept with the reason
  // instead of being lost; it is made again once the cause is put right.
  const auto build_and_sign = [&](const QVariantMap& chain) -> QVariantMap {
    try {
      return build_and_sign_document(chain);
    } catch (const std::exception& e) {
      // The row keeps what the cashier can act on; the log what failed.
      logger().exception(QStringLiteral("تعذر تجهيز الفاتورة ") + document_no, e);
      return {{"failed", true}, {"errors", QStringList{kept_reason(std::current_exception())}}, {"thrown", true}};
    }
  };

  const QVariantMap reserved = storage.reserve_and_record(document_kind, document_id, build_and_sign);
  const QVariantMap existing = reserved.value("existing").toMap();
  if (!existing.isEmpty()) {
    SendResult result;
    result.success = true;
    result.status = existing.value("status").toString();
    result.uuid = existing.value("uuid").toString();
    result.invoice_hash = existing.value("invoice_hash").toString();
    result.icv = existing.value("icv").toLongLong();
    result.qr_code = existing.value("qr_code").toString();
    result.message = result.status == QLatin1String("PENDING") ? QStringLiteral("الفاتورة بانتظار الإرسال")
                                                               : QStringLiteral("الفاتورة مرسلة مسبقاً");
    return result;
  }
  if (reserved.value("failed").toBool()) {
    QStringList errors;
    for (const QVariant& error : reserved.value("errors").toList()) errors << error.toString();
    const QString message = reserved.value("thrown").toBool()
                                ? errors.join(QStringLiteral("؛ "))
                                : QStringLiteral("فشل الفحص المحلي: ") + errors.join(QStringLiteral("؛ "));
    storage.record_not_sent(document_kind, document_id, document_no, message, document_to_keep(invoice, document_kind));
    return not_sent_result(message, errors);
  }

  // Documents reach the authority in counter order. One made while older
  // ones are on their way waits for their answers, up to a request's time;
  // behind one that could not go, it goes with the next resend.
  const qint64 icv = reserved.value("icv").toLongLong();
  const QDeadlineTimer patience(REQUEST_TIMEOUT_SECONDS * 1000);
  bool behind = false;
  for (;;) {
    bool in_flight = false;
    for (const QVariantMap& record : storage.pending_submissions()) {
      if (record.value("icv").toLongLong() >= icv) continue;
      if (held_credit_note(storage, record)) continue;  // it holds nothing back
      if (first_submission_under_way(record)) in_flight = true;
      else behind = true;
    }
    if (behind || !in_flight) break;
    if (patience.hasExpired()) {
      behind = true;
      break;
    }
    QThread::msleep(20);
  }
  if (behind) {
    const QString waiting = error_json(WAITING_BEHIND);
    storage.update_submission_status(reserved.value("submission_id").toLongLong(), QStringLiteral("PENDING"), waiting);
    request_automatic_resend();
    SendResult result;
    result.success = true;
    result.status = QStringLiteral("PENDING");
    result.uuid = reserved.value("uuid").toString();
    result.invoice_hash = reserved.value("invoice_hash").toString();
    result.icv = icv;
    result.qr_code = reserved.value("qr_code").toString();
    result.raw_response = QJsonDocument::fromJson(waiting.toUtf8()).toVariant().toMap();
    result.message = QStringLiteral("الفاتورة بانتظار الإرسال");
    return result;
  }

  QString status;
  QString response_json;
  bool accepted = false;
  try {
    ZatcaApiClient client(environment);
    const SubmissionOutcome outcome =
        submit(reserved.value("is_standard").toBool(), client, *credentials, reserved.value("invoice_hash").toString(),
               reserved.value("uuid").toString(), reserved.value("signed_xml").toString());
    status = outcome.value("status").toString();
    response_json = outcome.value("response_json").toString();
    accepted = outcome.value("accepted").toBool();
    if (!accepted && !refused_for_content(outcome)) {
      status = QStringLiteral("PENDING");
      response_json = error_json(not_answered_text(outcome));
    }
  } catch (const ZatcaApiError& e) {
    // The connection's own words go to the log; the row says what to do.
    logger().exception(QStringLiteral("تعذر إرسال الفاتورة ") + document_no, e);
    status = QStringLiteral("PENDING");
    response_json = error_json(kept_reason(std::current_exception()));
    accepted = false;
  }
  storage.update_submission_status(reserved.value("submission_id").toLongLong(), status, response_json);

  SendResult result;
  result.success = accepted || status == QLatin1String("PENDING");
  result.status = status;
  result.uuid = reserved.value("uuid").toString();
  result.invoice_hash = reserved.value("invoice_hash").toString();
  result.icv = reserved.value("icv").toLongLong();
  result.qr_code = reserved.value("qr_code").toString();
  if (!response_json.isEmpty()) result.raw_response = QJsonDocument::fromJson(response_json.toUtf8()).toVariant().toMap();
  result.message = status_message(status);
  return result;
}

bool ZatcaProvider::keep_not_sent(const EInvoiceDocument& invoice, const QString& reason) {
  // Kept under an empty VAT number too: the resend makes it under the
  // number the shop has by then.
  const QString vat = _profile().value("vat_number").toString();
  const QVariant kind = invoice.value("document_kind");
  const QString document_kind = kind.isValid() && !kind.isNull() ? kind.toString() : QStringLiteral("sales_invoice");
  const qint64 document_id = document_id_of(invoice);
  if (document_id <= 0) return false;
  if (document_cancelled(document_kind, document_id)) return false;
  return record_not_sent_document(vat.trimmed(), _environment(), document_kind, document_id, document_no_of(invoice),
                                  reason, document_to_keep(invoice, document_kind));
}

QList<SendResult> ZatcaProvider::resend_pending() {
  const QString environment = _environment();
  ZatcaStorage storage = _storage(environment);
  const std::optional<QVariantMap> credentials = storage.load_credentials();
  if (!credentials || credentials->isEmpty()) return {};
  QList<SendResult> results;
  ZatcaApiClient client(environment);
  // Set once a document could not go: those after it wait, so that the
  // authority receives the chain in counter order.
  QString held_back;
  for (const QVariantMap& record : storage.pending_submissions()) {
    if (resend_stopping()) break;  // the program is closing: the rest waits for its next start
    const QString number = record.value("document_no").toString();
    const auto still_pending = [&](const QString& why) {
      SendResult result;
      result.success = false;
      result.status = QStringLiteral("PENDING");
      result.uuid = record.value("uuid").toString();
      result.icv = record.value("icv").toLongLong();
      result.invoice_hash = record.value("invoice_hash").toString();
      result.message = QStringLiteral("ما زالت معلقة ") + number + QStringLiteral(": ") + why;
      results << result;
    };
    if (!held_back.isEmpty()) {
      still_pending(held_back);
      continue;
    }
    if (first_submission_under_way(record)) {
      held_back = WAITING_BEHIND;
      continue;
    }
    // Its sale is held back or was refused meanwhile: the note does not go,
    // and does not hold the shop's other documents back. Behind a refusal it
    // waits for nothing, so it is not tried again and says so once.
    if (const CreditNoteHold hold = credit_note_hold(storage, record); hold.held()) {
      const QString why = error_json(hold.reason);
      if (record.value("response_json").toString() != why)
        storage.update_submission_status(record.value("id").toLongLong(), QStringLiteral("PENDING"), why);
      if (!hold.sale_refused) still_pending(hold.reason);
      continue;
    }
    try {
      const QString xml = read_text(record.value("signed_xml_path").toString());
      const SubmissionOutcome outcome =
          submit(record.value("submission_type").toString() == QLatin1String("clearance"), client, *credentials,
                 record.value("invoice_hash").toString(), record.value("uuid").toString(), xml);
      if (!outcome.value("accepted").toBool() && !refused_for_content(outcome)) {
        const QString why = not_answered_text(outcome);
        storage.update_submission_status(record.value("id").toLongLong(), QStringLiteral("PENDING"), error_json(why));
        still_pending(why);
        held_back = WAITING_BEHIND;
        continue;
      }
      storage.update_submission_status(record.value("id").toLongLong(), outcome.value("status").toString(),
                                       outcome.value("response_json").toString());
      SendResult result;
      result.success = outcome.value("accepted").toBool();
      result.status = outcome.value("status").toString();
      result.uuid = record.value("uuid").toString();
      result.icv = record.value("icv").toLongLong();
      result.invoice_hash = record.value("invoice_hash").toString();
      result.message = resent_text(number, result.status);
      results << result;
    } catch (const std::exception& e) {
      logger().exception(QStringLiteral("فشل إعادة إرسال %1").arg(number), e);
      still_pending(kept_reason(std::current_exception()));
      // Unreachable: what follows would only overtake it.
      if (dynamic_cast<const ZatcaApiError*>(&e)) held_back = WAITING_BEHIND;
    }
  }

  // Documents signed under the shop's earlier VAT number of this environment
  // and never accepted can no longer go: each is made again under the
  // current one, in their counter order, as the unsigned kept ones are.
  for (const QVariantMap& record : pending_under_other_identity(storage.company_id(), environment)) {
    if (resend_stopping()) break;
    if (first_submission_under_way(record)) continue;
    const QString kind = record.value("document_kind").toString();
    const qint64 id = record.value("document_id").toLongLong();
    try {
      const qint64 sale = kind == QLatin1String("sales_return") ? sale_of_return(id) : id;
      const std::optional<EInvoiceDocument> document = stored_einvoice_document(kind, id, sale);
      if (!document) continue;
      storage.carry_over(record.value("id").toLongLong(), NOT_SENT_YET_REASON, *document);
    } catch (const std::exception& e) {
      logger().exception(QStringLiteral("تعذر نقل %1 إلى الرقم الضريبي الحالي").arg(record.value("document_no").toString()), e);
    }
  }

  // Documents held back before signing are made again, oldest first (a sale
  // before the credit notes that correct it), with the settings and the
  // buyer as they are now.
  for (const QVariantMap& record : storage.not_sent_submissions()) {
    if (resend_stopping()) break;
    const QString number = record.value("document_no").toString();
    const QString kind = record.value("document_kind").toString();
    const qint64 id = record.value("document_id").toLongLong();
    QVariantMap document = kept_document(record);
    // Cancelled meanwhile (kept by an earlier version): never signed.
    if (document_cancelled(kind, id)) continue;
    // A credit note of a refused sale waits for nothing: not tried again.
    if (const CreditNoteHold hold = credit_note_hold(storage, record); hold.sale_refused) {
      if (submission_answer_reason(record.value("response_json").toString()) != hold.reason)
        storage.record_not_sent(kind, id, number, hold.reason, document);
      continue;
    }
    SendResult result;
    try {
      if (document.isEmpty()) throw std::runtime_error("the held document was not kept");
      if (document.value(UNFINISHED_DOCUMENT_KEY).toBool()) document = finish_einvoice_document(document);
      refresh_buyer(document);
      result = send_invoice(document);
    } catch (const std::exception& e) {
      logger().exception(QStringLiteral("فشل إعادة إرسال %1").arg(number), e);
      result = not_sent_result(kept_reason(std::current_exception()), {});
      // Still not made: the row says why now.
      if (!document.isEmpty()) storage.record_not_sent(kind, id, number, result.message, document);
    }
    const std::optional<QVariantMap> newest = storage.submission_for_document(kind, id);
    if (newest && newest->value("status").toString() == NOT_SENT_STATUS) {
      result.success = false;
      result.status = NOT_SENT_STATUS;
      result.message = QStringLiteral("ما زالت غير مرسلة ") + number + QStringLiteral(": ") +
                       kept_reason(submission_answer_reason(newest->value("response_json").toString()));
    } else {
      result.message = resent_text(number, result.status);
    }
    results << result;
  }
  return results;
}

}  // namespace tarnu
