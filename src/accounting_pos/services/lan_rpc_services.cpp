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
  // The e-invoicing facade has no resend or status yet: with no authority
  // active nothing is pending and the default status (not connected) holds.
  services.backup_create = [](const QString& notes) {
    const BackupResult result = BackupService().create_backup(notes);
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
