#include "accounting_pos/einvoicing/service.h"

#include <QSet>
#include <mutex>
#include <stdexcept>

#include "accounting_pos/core/logger.h"

namespace tarnu {

namespace {

const Logger& logger() {
  static const Logger instance_logger = get_logger(QStringLiteral("accounting_pos.einvoicing.service"));
  return instance_logger;
}

std::mutex instance_mutex;
std::shared_ptr<EInvoicingService> instance;

QStringList text_list(const QVariant& value) {
  QStringList out;
  for (const QVariant& item : value.toList()) out << item.toString();
  return out;
}

SendResult failed(const QString& text) {
  SendResult result;
  result.success = false;
  result.status = QStringLiteral("FAILED");
  result.errors << text;
  result.message = text;
  return result;
}

}  // namespace

QVariantMap SendResult::to_map() const {
  return QVariantMap{
      {QStringLiteral("success"), success},
      {QStringLiteral("status"), status},
      {QStringLiteral("uuid"), uuid},
      {QStringLiteral("invoice_hash"), invoice_hash},
      {QStringLiteral("icv"), icv},
      {QStringLiteral("qr_code"), qr_code},
      {QStringLiteral("warnings"), QVariant(warnings)},
      {QStringLiteral("errors"), QVariant(errors)},
      {QStringLiteral("raw_response"), raw_response},
      {QStringLiteral("message"), message},
  };
}

SendResult SendResult::from_map(const QVariantMap& map) {
  static const QSet<QString> fields{"success", "status",   "uuid",   "invoice_hash", "icv",
                                    "qr_code", "warnings", "errors", "raw_response", "message"};
  if (!map.contains(QStringLiteral("success")))
    throw std::invalid_argument("SendResult map without 'success'");
  for (auto it = map.cbegin(); it != map.cend(); ++it) {
    if (!fields.contains(it.key()))
      throw std::invalid_argument("SendResult map with unknown key '" + it.key().toStdString() + "'");
  }
  SendResult result;
  result.success = map.value(QStringLiteral("success")).toBool();
  result.status = map.value(QStringLiteral("status")).toString();
  result.uuid = map.value(QStringLiteral("uuid")).toString();
  result.invoice_hash = map.value(QStringLiteral("invoice_hash")).toString();
  result.icv = map.value(QStringLiteral("icv"), 0).toLongLong();
  result.qr_code = map.value(QStringLiteral("qr_code")).toString();
  result.warnings = text_list(map.value(QStringLiteral("warnings")));
  result.errors = text_list(map.value(QStringLiteral("errors")));
  result.raw_response = map.value(QStringLiteral("raw_response")).toMap();
  result.message = map.value(QStringLiteral("message")).toString();
  return result;
}

// No provider exists yet, so no authority can be active.
bool EInvoicingService::is_enabled() { return false; }

SendResult EInvoicingService::send_invoice(const EInvoiceDocument&) {
  try {
    if (!is_enabled()) {
      SendResult result;
      result.success = true;
      result.status = QStringLiteral("SKIPPED");
      result.message = EINVOICING_DISABLED_MESSAGE;
      return result;
    }
    // Reached only when a derived service reports itself enabled without
    // sending: there is no provider to build or submit the document.
    return failed(QStringLiteral("لا توجد جهة ضريبية مفعّلة لإرسال الفاتورة"));
  } catch (const std::exception& e) {
    logger().exception(QStringLiteral("فشل إرسال الفاتورة للفوترة الإلكترونية"), e);
    return failed(QString::fromUtf8(e.what()));
  } catch (...) {
    const QString text = QStringLiteral("خطأ غير معروف");
    logger().error(QStringLiteral("فشل إرسال الفاتورة للفوترة الإلكترونية: ") + text);
    return failed(text);
  }
}

EInvoicingService& get_einvoicing_service() {
  std::lock_guard<std::mutex> lock(instance_mutex);
  if (!instance) instance = std::make_shared<EInvoicingService>();
  return *instance;
}

void replace_einvoicing_service_for_tests(std::shared_ptr<EInvoicingService> service) {
  std::lock_guard<std::mutex> lock(instance_mutex);
  instance = std::move(service);
}

}  // namespace tarnu
