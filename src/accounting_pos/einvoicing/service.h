#pragma once

// The one entry to e-invoicing: which authority is active, whether the live
// link is on, and on which computer the work runs. On a client device
// sending, resending and the status are asked of the main device; onboarding
// and the connection test are refused there.

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "accounting_pos/einvoicing/models.h"
#include "accounting_pos/einvoicing/registry.h"

namespace tarnu {

class SettingsRepository;

inline const QString EINVOICING_DISABLED_MESSAGE = QStringLiteral("التكامل غير مفعّل");
inline const QString NO_ACTIVE_AUTHORITY_MESSAGE = QStringLiteral("لا توجد جهة ضريبية مفعّلة");

// The settings rows for an authority choice, in the order they are saved:
// tax_regime, einvoicing_provider, zatca_enabled and, unless a key resolved
// with no live_link given, einvoicing_enabled.
QList<std::pair<QString, QVariant>> authority_settings(const QString& authority_key,
                                                       std::optional<bool> live_link = std::nullopt);

// How a client device asks the main device: the remote call's name and
// positional arguments in, its "result" out. The local-network client
// registers it; an empty function removes it.
using EInvoicingRemoteCall = std::function<QVariant(const QString& name, const QVariantList& args)>;
void set_einvoicing_remote_call(EInvoicingRemoteCall call);

// A document the sales service kept before its catalogue and settings parts
// could be read carries this key (true); the resend finishes it with the
// function the sales service registers before making it.
inline const QString UNFINISHED_DOCUMENT_KEY = QStringLiteral("einvoice_unfinished");
using EInvoiceDocumentFinisher = std::function<EInvoiceDocument(const EInvoiceDocument& unfinished)>;
void set_einvoice_document_finisher(EInvoiceDocumentFinisher finisher);
// Throws when none is registered or the parts still cannot be read.
EInvoiceDocument finish_einvoice_document(const EInvoiceDocument& unfinished);

// A document whose obligation the sales service stored with it (see
// EInvoicingService::obligation) carries this key (true): when it can be
// neither sent nor kept now, that stored row waits for the resend and no
// file is kept on the device.
inline const QString OBLIGATION_STORED_KEY = QStringLiteral("einvoice_obligation_stored");

// True while documents kept in this device's data folder wait to be handed over.
bool documents_kept_on_device();

// The unfinished document of a stored sale or return (the return's sale
// given), from the books as they are; none when they do not hold it. The
// sales service registers it; a document signed under the shop's earlier
// VAT number is made again from it.
using EInvoiceDocumentSource =
    std::function<std::optional<EInvoiceDocument>(const QString& kind, qint64 id, qint64 sale_id)>;
void set_einvoice_document_source(EInvoiceDocumentSource source);
// None when no source is registered.
std::optional<EInvoiceDocument> stored_einvoice_document(const QString& kind, qint64 id, qint64 sale_id);

// The status of an onboarding refused because another one is running.
inline const QString ONBOARDING_UNDER_WAY_STATUS = QStringLiteral("InProgress");

class EInvoicingService {
 public:
  explicit EInvoicingService(std::shared_ptr<SettingsRepository> settings_repository = nullptr);
  virtual ~EInvoicingService() = default;

  QVariantMap _settings();
  std::optional<Authority> authority();
  // An available authority is active and the live link is on.
  virtual bool is_enabled();
  // The same rule on settings the caller has read already: the sales
  // service decides with the settings its sale was made with, so that no
  // read after the sale's commit (over a link that may be gone) decides.
  virtual bool enabled_with(const QVariantMap& settings);
  // What a sale or return made with these settings stores in its own
  // transaction (the sales repository's EINVOICE_OBLIGATION_KEY): none
  // when e-invoicing is off for them. `unfinished` is the document without
  // its id, number and date. Throws when the store settings cannot be read.
  std::optional<QVariantMap> obligation(const QVariantMap& settings, const EInvoiceDocument& unfinished);
  // The active authority's key; throws std::invalid_argument when none.
  QString provider_name();
  static bool _remote();

  // Errors pass to the caller; refused on a client device, and while
  // another onboarding runs (status ONBOARDING_UNDER_WAY_STATUS).
  // Needs settings.manage on the acting user's stored account.
  virtual OnboardResult onboard(qint64 acting_user_id, const QVariantMap& profile,
                                const std::optional<QString>& otp = std::nullopt);
  virtual std::pair<bool, QString> test_connection();
  // The provider's status map, or {status: NotConnected, message} on any error.
  virtual QVariantMap status();
  // Never throw. An error before the document is signed (the link, the
  // certificate, a client device's call to the main device) keeps it as not
  // sent for the resend ("NOT_SENT" with the reason); an error that could
  // not be kept so becomes a "FAILED" result carrying its text.
  virtual SendResult send_invoice(const EInvoiceDocument& invoice);
  // A stored document whose caller found e-invoicing on (enabled_with):
  // sent as send_invoice sends it, without asking again. What cannot be
  // kept where the resend looks (the main device's database on a client
  // device) waits in this device's data folder and is handed over by the
  // next send or resend that reaches it, or the background resend's next
  // try; unless its obligation was stored with it. Never throws.
  virtual SendResult send_stored(const EInvoiceDocument& invoice);
  // Keeps a document that could not be made or sent as not sent, with the
  // reason: "NOT_SENT" (in the database, else in this device's data
  // folder), or "FAILED" when it could not be kept. Never throws.
  virtual SendResult keep_not_sent(const EInvoiceDocument& invoice, const QString& reason);
  // A client device's kept files to the main device's database, then its
  // resend woken; true when files still wait (the main device is away).
  // Never throws.
  virtual bool hand_over_kept_documents();
  // One run at a time across the processes on this database: waits for a
  // run under way before its own.
  virtual QList<SendResult> resend_pending();
  // The same, but answers nothing at once while another run is under way
  // (the background resend).
  std::optional<QList<SendResult>> try_resend_pending();

 private:
  QVariant remote_call(const QString& name, const QVariantList& args);
  // Keeps the document in this device's data folder: "NOT_SENT", or
  // "FAILED" when not even that can be written.
  SendResult keep_here(const EInvoiceDocument& invoice, const QString& reason);
  // The resend itself; `wait` says whether to wait for another run's lock.
  std::optional<QList<SendResult>> resend(bool wait);
  std::shared_ptr<SettingsRepository> settings_repository_;
};

// The one instance of the process, made on the first call.
EInvoicingService& get_einvoicing_service();

// Puts another instance in place of the process one (tests); null restores
// the built-in one.
void replace_einvoicing_service_for_tests(std::shared_ptr<EInvoicingService> service);

}  // namespace tarnu
