#include "accounting_pos/services/lan_rpc_services.h"

#include "accounting_pos/einvoicing/service.h"
#include "accounting_pos/network/server.h"
#include "accounting_pos/services/backup_service.h"

namespace tarnu {

using network::MessageList;
using network::MessageMap;
using network::MessageValue;

namespace {

MessageList text_list(const QStringList& texts) {
  MessageList out;
  for (const QString& text : texts) out << MessageValue(text);
  return out;
}

// The status map in the order a client shows it.
MessageMap status_message(QVariantMap status) {
  MessageMap out;
  for (const char* key : {"status", "message", "environment", "vat_number", "certificate_expiry", "request_id",
                          "updated_at"}) {
    const QString name = QString::fromLatin1(key);
    if (status.contains(name)) out.insert(name, network::_jsonable(status.take(name)));
  }
  for (auto it = status.cbegin(); it != status.cend(); ++it) out.insert(it.key(), network::_jsonable(it.value()));
  return out;
}

}  // namespace

MessageMap send_result_message(const SendResult& result) {
  return MessageMap{{"success", result.success},
                    {"status", result.status},
                    {"uuid", result.uuid},
                    {"invoice_hash", result.invoice_hash},
                    {"icv", result.icv},
                    {"qr_code", result.qr_code},
                    {"warnings", text_list(result.warnings)},
                    {"errors", text_list(result.errors)},
                    {"raw_response", network::_jsonable(result.raw_response).to_map()},
                    {"message", result.message}};
}

void install_lan_rpc_services() {
  network::RpcServices services;
  services.einvoice_send = [](const QVariantMap& document) {
    return send_result_message(get_einvoicing_service().send_invoice(document));
  };
  services.einvoice_resend_pending = [] {
    MessageList out;
    for (const SendResult& result : get_einvoicing_service().resend_pending()) out << MessageValue(send_result_message(result));
    return out;
  };
  services.einvoice_status = [] { return status_message(get_einvoicing_service().status()); };
  // The till's user asks for it; his right is checked here, on this device.
  services.backup_create = [](const QString& notes, qint64 acting_user_id) {
    const BackupResult result = BackupService().create_backup(acting_user_id, notes);
    // In the order a client reads them.
    return MessageValue(MessageMap{{"id", network::_jsonable(result.value(QStringLiteral("id")))},
                                   {"path", network::_jsonable(result.value(QStringLiteral("path")))},
                                   {"file_size", network::_jsonable(result.value(QStringLiteral("file_size")))}});
  };
  services.backup_list = [] {
    MessageList rows;
    for (const BackupLogRow& row : BackupService().list_backups()) {
      MessageMap entry;
      for (const char* key : {"id", "backup_date", "backup_path", "file_size", "status", "notes"})
        entry.insert(QString::fromLatin1(key), network::_jsonable(row.value(QString::fromLatin1(key))));
      rows << MessageValue(entry);
    }
    return MessageValue(rows);
  };
  network::set_rpc_services(std::move(services));
}

}  // namespace tarnu
