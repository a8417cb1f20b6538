#include "accounting_pos/einvoicing/service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>

#include <mutex>
#include <stdexcept>

#include <cerrno>
#include <cstring>

#include "accounting_pos/config.h"
#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/logger.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/einvoicing/automatic_resend.h"
#include "accounting_pos/einvoicing/kept_reason.h"
#include "accounting_pos/einvoicing_zatca/storage.h"
#include "accounting_pos/repositories/settings_repository.h"
#include "accounting_pos/repositories/account_gate.h"

namespace tarnu {

namespace {

const Logger& logger() {
  static const Logger instance_logger = get_logger(QStringLiteral("accounting_pos.einvoicing.service"));
  return instance_logger;
}

std::mutex instance_mutex;
std::shared_ptr<EInvoicingService> instance;

std::mutex remote_mutex;
EInvoicingRemoteCall remote;

std::mutex finisher_mutex;
EInvoiceDocumentFinisher finisher;
EInvoiceDocumentSource document_source;

SendResult failed(const QString& text, bool with_message = true) {
  SendResult result;
  result.success = false;
  result.status = QStringLiteral("FAILED");
  result.errors << text;
  if (with_message) result.message = text;
  return result;
}

SendResult not_sent(const QString& reason) {
  SendResult result;
  result.success = false;
  result.status = QStringLiteral("NOT_SENT");
  result.errors << reason;
  result.message = reason;
  return result;
}

void log_failure(const QString& what, const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    logger().exception(what, e);
  } catch (...) {
    logger().error(what + QStringLiteral(": ") + exception_text(error));
  }
}

// Documents that could reach neither e-invoicing nor the database it keeps
// them in (a client device's main device is gone, the database cannot be
// written) wait here, one file each, until a send or resend reaches it.
QString unsent_folder() { return QDir(DATA_DIR()).filePath(QStringLiteral("einvoicing_unsent")); }

void keep_on_device(const EInvoiceDocument& invoice, const QString& reason) {
  const QString kind = invoice.value(QStringLiteral("document_kind")).toString();
  const qint64 id = invoice.value(QStringLiteral("id")).toLongLong();
  if (id <= 0) throw std::invalid_argument("a document without its id cannot be kept");
  if (!make_private_folder(unsent_folder())) throw std::runtime_error("cannot create " + unsent_folder().toStdString());
  // The kind is the program's own word; the id a number: a plain file name.
  const QString name = (kind == QLatin1String("sales_return") ? QStringLiteral("sales_return")
                                                               : QStringLiteral("sales_invoice")) +
                       QLatin1Char('_') + QString::number(id) + QStringLiteral(".json");
  const QString path = QDir(unsent_folder()).filePath(name);
  const QByteArray json = QJsonDocument(QJsonObject{{QStringLiteral("reason"), reason},
                                                    {QStringLiteral("document"), QJsonObject::fromVariantMap(invoice)}})
                              .toJson(QJsonDocument::Compact);
  if (!put_private_file(path, json))
    throw std::runtime_error("cannot write " + path.toStdString() + ": " + std::strerror(errno));
}

QFileInfoList kept_files() {
  QDir folder(unsent_folder());
  if (!folder.exists()) return {};
  return folder.entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Time | QDir::Reversed);
}

// Hands what waits on this device to the main device's database, oldest
// first; stops at the first that cannot go (the main device is away still).
// A document the books hold as cancelled meanwhile is not kept for
// signing: its file goes.
void hand_over_kept(EInvoiceProvider& provider) {
  for (const QFileInfo& info : kept_files()) {
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QJsonObject kept = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    const QVariantMap document = kept.value(QStringLiteral("document")).toObject().toVariantMap();
    if (!document.isEmpty()) {
      const QString kind = document.value(QStringLiteral("document_kind")).toString();
      const qint64 id = document.value(QStringLiteral("id")).toLongLong();
      if (!document_cancelled(kind == QLatin1String("sales_return") ? kind : QStringLiteral("sales_invoice"), id))
        provider.keep_not_sent(document, kept.value(QStringLiteral("reason")).toString());
      else
        logger().warning(QStringLiteral("مستند محفوظ على الجهاز ملغى في الدفاتر فلا يُرسل: ") + info.fileName());
    }
    QFile::remove(info.filePath());
  }
}

// On this computer's own database a hand-over that fails stops nothing:
// what waits stays in its file for the next try.
void hand_over_kept_guarded(EInvoiceProvider& provider) {
  try {
    hand_over_kept(provider);
  } catch (...) {
    log_failure(QStringLiteral("تعذر تسليم الفواتير المحفوظة على الجهاز"), std::current_exception());
  }
}

bool link_failure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ServerUnavailableError&) {
    return true;
  } catch (...) {
  }
  return false;
}

}  // namespace

bool documents_kept_on_device() { return !kept_files().isEmpty(); }

QList<std::pair<QString, QVariant>> authority_settings(const QString& authority_key, std::optional<bool> live_link) {
  const std::optional<Authority> authority = get_authority(authority_key);
  const QString key = authority ? authority->key : QString(QLatin1String(""));
  QList<std::pair<QString, QVariant>> rows{{QStringLiteral("tax_regime"), key},
                                           {QStringLiteral("einvoicing_provider"), key},
                                           {QStringLiteral("zatca_enabled"), key == QLatin1String("zatca")}};
  if (key.isEmpty())
    rows.append({QStringLiteral("einvoicing_enabled"), false});
  else if (live_link)
    rows.append({QStringLiteral("einvoicing_enabled"), *live_link});
  return rows;
}

void set_einvoicing_remote_call(EInvoicingRemoteCall call) {
  std::lock_guard<std::mutex> lock(remote_mutex);
  remote = std::move(call);
}

void set_einvoice_document_finisher(EInvoiceDocumentFinisher call) {
  std::lock_guard<std::mutex> lock(finisher_mutex);
  finisher = std::move(call);
}

void set_einvoice_document_source(EInvoiceDocumentSource source) {
  std::lock_guard<std::mutex> lock(finisher_mutex);
  document_source = std::move(source);
}

std::optional<EInvoiceDocument> stored_einvoice_document(const QString& kind, qint64 id, qint64 sale_id) {
  EInvoiceDocumentSource call;
  {
    std::lock_guard<std::mutex> lock(finisher_mutex);
    call = document_source;
  }
  if (!call) return std::nullopt;
  return call(kind, id, sale_id);
}

EInvoiceDocument finish_einvoice_document(const EInvoiceDocument& unfinished) {
  EInvoiceDocumentFinisher call;
  {
    std::lock_guard<std::mutex> lock(finisher_mutex);
    call = finisher;
  }
  if (!call) throw std::runtime_error("nothing in this program finishes a kept sale's e-invoice");
  return call(unfinished);
}

EInvoicingService::EInvoicingService(std::shared_ptr<SettingsRepository> settings_repository)
    : settings_repository_(settings_repository ? std::move(settings_repository)
                                               : std::make_shared<SettingsRepository>()) {}

QVariantMap EInvoicingService::_settings() { return settings_repository_->get_system_settings(); }

std::optional<Authority> EInvoicingService::authority() { return active_authority(_settings()); }

bool EInvoicingService::is_enabled() {
  if (!authority()) return false;
  return _settings().value(QStringLiteral("einvoicing_enabled")).toBool();
}

bool EInvoicingService::enabled_with(const QVariantMap& settings) {
  return active_authority(settings).has_value() && settings.value(QStringLiteral("einvoicing_enabled")).toBool();
}

std::optional<QVariantMap> EInvoicingService::obligation(const QVariantMap& settings,
                                                         const EInvoiceDocument& unfinished) {
  if (!enabled_with(settings)) return std::nullopt;
  const std::optional<Authority> active = active_authority(settings);
  // The records are the tax-authority link's own.
  if (!active || active->key != QLatin1String("zatca")) return std::nullopt;
  const QString vat = settings_repository_->get_store_settings().value(QStringLiteral("tax_number")).toString().trimmed();
  return QVariantMap{{QStringLiteral("company_id"), vat},
                     {QStringLiteral("environment"), zatca_environment_setting(settings)},
                     {QStringLiteral("reason"), NOT_SENT_YET_REASON},
                     {QStringLiteral("document"), unfinished}};
}

QString EInvoicingService::provider_name() {
  const std::optional<Authority> active = authority();
  if (!active) throw std::invalid_argument(NO_ACTIVE_AUTHORITY_MESSAGE.toStdString());
  return active->key;
}

bool EInvoicingService::_remote() { return is_network_client(); }

QVariant EInvoicingService::remote_call(const QString& name, const QVariantList& args) {
  EInvoicingRemoteCall call;
  {
    std::lock_guard<std::mutex> lock(remote_mutex);
    call = remote;
  }
  if (!call)
    throw ServerUnavailableError(
        QStringLiteral("تعذر الاتصال بالجهاز الرئيسي: وحدة الشبكة المحلية غير مهيأة في هذا البرنامج."));
  return call(name, args);
}

OnboardResult EInvoicingService::onboard(qint64 acting_user_id, const QVariantMap& profile,
                                         const std::optional<QString>& otp) {
  if (_remote()) {
    OnboardResult result;
    result.success = false;
    result.status = QStringLiteral("NotAllowed");
    result.message = QStringLiteral("الربط مع الهيئة يتم من الجهاز الرئيسي فقط، لأن الشهادة تُحفظ عليه.");
    return result;
  }
  require_right(acting_user_id, QStringLiteral("settings.manage"));
  // One onboarding at a time, across the settings dialogs of this program
  // and the processes sharing the database: a second one would make its own
  // key and certificate over the first one's. A lock left by a process that
  // died is taken over.
  static std::mutex onboarding;
  std::unique_lock<std::mutex> in_process(onboarding, std::try_to_lock);
  QLockFile lock(QDir(DATA_DIR()).filePath(QStringLiteral("einvoicing_onboarding.lock")));
  lock.setStaleLockTime(0);
  if (!in_process.owns_lock() || !lock.tryLock(0)) {
    if (in_process.owns_lock() && lock.error() != QLockFile::LockFailedError)
      throw std::runtime_error("the onboarding lock file cannot be made in " + DATA_DIR().toStdString());
    OnboardResult result;
    result.success = false;
    result.status = ONBOARDING_UNDER_WAY_STATUS;
    result.message = QStringLiteral("عملية ربط أخرى مع الهيئة جارية الآن — انتظر حتى تنتهي ثم أعد المحاولة إن لزم.");
    return result;
  }
  make_private_file(lock.fileName());  // QLockFile heeds only the umask
  return get_provider(provider_name()).onboard(profile, otp);
}

std::pair<bool, QString> EInvoicingService::test_connection() {
  if (_remote()) return {false, QStringLiteral("اختبار الربط مع الهيئة يتم من الجهاز الرئيسي.")};
  return get_provider(provider_name()).test_connection();
}

QVariantMap EInvoicingService::status() {
  const bool remote_side = _remote();
  try {
    if (remote_side) return remote_call(QStringLiteral("einvoice.status"), {}).toMap();
    return get_provider(provider_name()).status();
  } catch (...) {
    // Two entries in this order.
    QVariantMap map;
    map.insert(QStringLiteral("status"), QStringLiteral("NotConnected"));
    map.insert(QStringLiteral("message"), exception_text(std::current_exception()));
    return map;
  }
}

SendResult EInvoicingService::send_invoice(const EInvoiceDocument& invoice) {
  try {
    if (!is_enabled()) {
      SendResult result;
      result.success = true;
      result.status = QStringLiteral("SKIPPED");
      result.message = EINVOICING_DISABLED_MESSAGE;
      return result;
    }
  } catch (...) {
    log_failure(QStringLiteral("فشل إرسال الفاتورة للفوترة الإلكترونية"), std::current_exception());
    return failed(exception_text(std::current_exception()));
  }
  return send_stored(invoice);
}

SendResult EInvoicingService::send_stored(const EInvoiceDocument& invoice) {
  try {
    // The sale is stored whatever fails now: what stops its document before
    // it is signed keeps it as not sent, for the resend to make once the
    // cause is gone (on a client device in the main device's database).
    const auto keep = [&](const QString& what) {
      const std::exception_ptr error = std::current_exception();
      log_failure(what, error);
      const QString reason = kept_reason(error);
      // The main device is out of reach: its database is too. The row
      // stored with the document waits there for the main device's resend.
      if (_remote() && link_failure(error) && invoice.value(OBLIGATION_STORED_KEY).toBool()) return not_sent(reason);
      const SendResult kept =
          _remote() && link_failure(error) ? keep_here(invoice, reason) : keep_not_sent(invoice, reason);
      // Not kept after all: the sentence would say it waits; the failure as it is.
      return kept.status == QLatin1String("NOT_SENT") ? kept : failed(exception_text(error));
    };
    if (_remote()) {
      try {
        hand_over_kept(get_provider(provider_name()));
        const QVariant reply = remote_call(QStringLiteral("einvoice.send"), {invoice});
        if (reply.typeId() != QMetaType::QVariantMap) throw std::invalid_argument("einvoice.send answered no map");
        return SendResult::from_map(reply.toMap());
      } catch (...) {
        return keep(QStringLiteral("تعذر إرسال الفاتورة إلى الجهاز الرئيسي"));
      }
    }
    SendResult result;
    try {
      EInvoiceProvider& provider = get_provider(provider_name());
      hand_over_kept_guarded(provider);
      result = provider.send_invoice(invoice);
    } catch (...) {
      return keep(QStringLiteral("فشل إرسال الفاتورة للفوترة الإلكترونية"));
    }
    // The authority answered: it is reachable, so what waits can go now.
    if (!result.raw_response.isEmpty() && result.status != QLatin1String("PENDING")) request_automatic_resend();
    // Left waiting: tried again later, after growing waits.
    if (result.status == QLatin1String("PENDING") || result.status == QLatin1String("NOT_SENT"))
      request_automatic_resend_later();
    return result;
  } catch (...) {
    log_failure(QStringLiteral("فشل إرسال الفاتورة للفوترة الإلكترونية"), std::current_exception());
    return failed(exception_text(std::current_exception()));
  }
}

SendResult EInvoicingService::keep_not_sent(const EInvoiceDocument& invoice, const QString& reason) {
  try {
    if (get_provider(provider_name()).keep_not_sent(invoice, reason)) {
      if (!_remote()) request_automatic_resend_later();
      return not_sent(reason);
    }
  } catch (...) {
    log_failure(QStringLiteral("تعذر حفظ الفاتورة غير المرسلة"), std::current_exception());
    // The row stored with the document already says it waits, with the
    // reason of its own transaction: the resend makes it from there.
    if (invoice.value(OBLIGATION_STORED_KEY).toBool()) {
      if (!_remote()) request_automatic_resend_later();
      return not_sent(reason);
    }
    // Neither the settings nor the database could be read or written: the
    // document waits on this device and is handed over once they can.
    return keep_here(invoice, reason);
  }
  return failed(reason);
}

SendResult EInvoicingService::keep_here(const EInvoiceDocument& invoice, const QString& reason) {
  try {
    keep_on_device(invoice, reason);
    // On a client device the next try hands it over.
    request_automatic_resend_later();
    return not_sent(reason);
  } catch (...) {
    log_failure(QStringLiteral("تعذر حفظ الفاتورة غير المرسلة"), std::current_exception());
  }
  return failed(reason);
}

bool EInvoicingService::hand_over_kept_documents() {
  try {
    if (!documents_kept_on_device()) return false;
    if (!is_enabled()) return true;
    hand_over_kept(get_provider(provider_name()));
    // The main device makes and sends what it now holds.
    if (_remote()) remote_call(QStringLiteral("einvoice.resend_pending"), {});
  } catch (...) {
    log_failure(QStringLiteral("تعذر تسليم الفواتير المحفوظة على الجهاز"), std::current_exception());
  }
  try {
    return documents_kept_on_device();
  } catch (...) {
    return true;
  }
}

QList<SendResult> EInvoicingService::resend_pending() { return resend(true).value_or(QList<SendResult>{}); }

std::optional<QList<SendResult>> EInvoicingService::try_resend_pending() { return resend(false); }

std::optional<QList<SendResult>> EInvoicingService::resend(bool wait) {
  try {
    if (!is_enabled()) return QList<SendResult>{};
    if (_remote()) {
      hand_over_kept(get_provider(provider_name()));
      const QVariant reply = remote_call(QStringLiteral("einvoice.resend_pending"), {});
      if (reply.typeId() != QMetaType::QVariantList)
        throw std::invalid_argument("einvoice.resend_pending answered no list");
      QList<SendResult> results;
      for (const QVariant& item : reply.toList()) {
        if (item.typeId() != QMetaType::QVariantMap)
          throw std::invalid_argument("einvoice.resend_pending answered an item that is no map");
        results << SendResult::from_map(item.toMap());
      }
      return results;
    }
    // A file lock beside the database: the till, the local-network service
    // and the background resend never send the same pending document twice.
    // A lock left by a process that died is taken over.
    QLockFile lock(QDir(DATA_DIR()).filePath(QStringLiteral("einvoicing_resend.lock")));
    lock.setStaleLockTime(0);
    if (!(wait ? lock.lock() : lock.tryLock(0))) {
      if (lock.error() == QLockFile::LockFailedError) return std::nullopt;
      throw std::runtime_error("the resend lock file cannot be made in " + DATA_DIR().toStdString());
    }
    make_private_file(lock.fileName());  // QLockFile heeds only the umask
    EInvoiceProvider& provider = get_provider(provider_name());
    hand_over_kept_guarded(provider);
    return provider.resend_pending();
  } catch (...) {
    log_failure(QStringLiteral("فشل إعادة إرسال الفواتير المعلقة"), std::current_exception());
    return QList<SendResult>{failed(exception_text(std::current_exception()), false)};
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
