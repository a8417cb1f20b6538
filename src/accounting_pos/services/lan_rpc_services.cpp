/*
 * Fills the table through which a client device's remote calls reach the services of this device.
 * The e-invoicing and backup calls are small lambdas that call a service and turn its records into
 * wire messages. A whole document takes a longer path: it is turned back into Qt values, its kind
 * picks an entry of a fixed table, and that entry's function saves it through the matching
 * service. For a sale, the stored invoice is read back and travels with the answer.
 */
#include "accounting_pos/services/lan_rpc_services.h"

#include "accounting_pos/einvoicing/service.h"
#include "accounting_pos/network/server.h"
#include "accounting_pos/helpers/whole_documents.h"
#include "accounting_pos/services/backup_service.h"
#include "accounting_pos/services/branch_transfer_service.h"
#include "accounting_pos/services/expense_service.h"
#include "accounting_pos/services/inventory_service.h"
#include "accounting_pos/services/journal_service.h"
#include "accounting_pos/services/payment_service.h"
#include "accounting_pos/services/purchase_service.h"
#include "accounting_pos/services/receipt_service.h"
#include "accounting_pos/services/sales_service.h"
#include "accounting_pos/utils/loose_values.h"

namespace tarnu {

using network::MessageList;
using network::MessageMap;
using network::MessageValue;

namespace {

// Keeps the order of the texts. No texts give an empty list, so a send result carries its warnings
// and errors fields even when there are none.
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
    // Taking the value out of the local copy is what keeps the loop below from sending the same
    // field twice. A field the status lacks is left out rather than sent as null.
    if (status.contains(name)) out.insert(name, network::_jsonable(status.take(name)));
  }
  // Whatever was not named above follows in the map's own key order, so a further status field
  // reaches the client without a change here.
  for (auto it = status.cbegin(); it != status.cend(); ++it) out.insert(it.key(), network::_jsonable(it.value()));
  return out;
}

// The service that saves each kind of document a paired device sends whole,
// and where the shop's database keeps that kind under its key.
struct WholeSave {
  const KeyedDocuments* documents;
  std::function<Record(WholeDocument&)> run;
  // What the device shows next of the stored document, read here and sent
  // with the answer rather than asked for after it; none for most kinds.
  std::function<Record(const Record& result)> read_back = {};
};

// Built on the first call and only read afterwards, so references and iterators into it stay valid
// for the life of the process. A kind without an entry here is refused by save_whole_document.
const QHash<QString, WholeSave>& whole_saves() {
  static const QHash<QString, WholeSave> saves{
      {whole_kind::SALE,
       {&SALE_KEYS, [](WholeDocument& d) { return SalesService().complete_sale(d.acting_user_id, d.document, d.lines); },
        [](const Record& result) {
          // An id that is no whole number is looked up as 0. What this read throws as a
          // std::exception is caught in save_whole_document, so it can't undo the answer about a
          // sale already stored.
          return SalesService().get_invoice(loose::exact_whole_number(result.value(QStringLiteral("id"))).value_or(0));
        }}},
      {whole_kind::SALES_RETURN,
       {&SALES_RETURN_KEYS,
        [](WholeDocument& d) { return SalesService().create_sales_return(d.acting_user_id, d.document, d.lines); }}},
      {whole_kind::PURCHASE,
       {&PURCHASE_KEYS,
        [](WholeDocument& d) {
          // The cashier goes to the service as an argument of its own beside the acting user,
          // since the two need not be the same person.
          return PurchaseService().complete_purchase(d.acting_user_id, d.document, d.lines, cashier_of(d));
        }}},
      {whole_kind::PURCHASE_RETURN,
       {&PURCHASE_RETURN_KEYS,
        [](WholeDocument& d) {
          return PurchaseService().create_purchase_return(d.acting_user_id, d.document, d.lines, cashier_of(d));
        }}},
      {whole_kind::STOCK_COUNT,
       {&STOCK_COUNT_KEYS,
        [](WholeDocument& d) { return InventoryService().create_adjustment(d.acting_user_id, d.document, d.lines); }}},
      {whole_kind::STOCK_TRANSFER,
       {&STOCK_TRANSFER_KEYS,
        [](WholeDocument& d) { return InventoryService().create_transfer(d.acting_user_id, d.document, d.lines); }}},
      {whole_kind::RECEIPT,
       {&RECEIPT_KEYS,
        [](WholeDocument& d) { return ReceiptService().create_receipt(d.acting_user_id, d.document, cashier_of(d)); }}},
      {whole_kind::PAYMENT,
       {&PAYMENT_KEYS,
        [](WholeDocument& d) { return PaymentService().create_payment(d.acting_user_id, d.document, cashier_of(d)); }}},
      {whole_kind::EXPENSE,
       {&EXPENSE_KEYS,
        [](WholeDocument& d) { return ExpenseService().create_expense(d.acting_user_id, d.document, cashier_of(d)); }}},
      {whole_kind::JOURNAL_ENTRY,
       {&JOURNAL_KEYS,
        [](WholeDocument& d) {
          // The journal service takes the header as separate arguments. A missing entry_date
          // becomes an empty string, which dates the new entry now, and the key lets a repeated
          // send be answered with the stored entry.
          const Record& entry = d.document;
          return JournalService().create_journal_entry(
              d.acting_user_id, entry.value(QStringLiteral("description")).toString(), d.lines,
              entry.value(QStringLiteral("entry_date")).toString(), document_key(entry));
        }}},
      {whole_kind::BRANCH_TRANSFER,
       {&BRANCH_TRANSFER_KEYS,
        [](WholeDocument& d) {
          const Record& transfer = d.document;
          // The transfer service takes its lines as a plain variant list, so each record is boxed
          // in turn, in the order sent.
          QVariantList items;
          for (const Record& line : d.lines) items << line;
          const std::optional<qint64> warehouse =
              loose::exact_whole_number(transfer.value(QStringLiteral("warehouse_id")));
          // Must come before the dereference below: a missing warehouse leaves the optional empty,
          // and the user is asked to choose one instead.
          if (!warehouse) throw UserError(QStringLiteral("اختر المستودع"));
          return BranchTransferService().send(d.acting_user_id, transfer.value(QStringLiteral("to_branch")).toMap(),
                                              *warehouse, items, transfer.value(QStringLiteral("notes")).toString(),
                                              document_key(transfer));
        }}},
  };
  return saves;
}

// A device's document saved by this device's service of its kind; what it
// answers in the form the device reads.
MessageValue save_whole_document(const MessageMap& message) {
  // The services and the helpers for whole documents work on Qt values, so the wire form ends here
  // and begins again only with the answer.
  const Record request = MessageValue(message).to_variant().toMap();
  const QString kind = whole_document_kind(request);
  const auto save = whole_saves().constFind(kind);
  if (save == whole_saves().constEnd()) throw UserError(QStringLiteral("أمر غير معروف: ") + kind);
  Record answer = answer_whole_document(request, *save->documents, [&](const WholeDocument& document) {
    // The callback receives a const document while the table's functions take a changeable one,
    // hence the copy. An exception from the service isn't caught here.
    WholeDocument given = document;
    return save->run(given);
  });
  // Read once the save's transaction has ended, so the write turn is not
  // held for it; a request to settle is answered as it is.
  if (save->read_back && answer.value(QStringLiteral("stored")).toBool() &&
      !request.value(QStringLiteral("settle")).toBool()) {
    // Works on a copy of the result and puts it back only after the read has succeeded. If the
    // read throws, the answer goes out as the save left it, without read_back, and the stored
    // document isn't reported as failed.
    Record result = answer.value(QStringLiteral("result")).toMap();
    try {
      result.insert(QStringLiteral("read_back"), save->read_back(result));
      answer.insert(QStringLiteral("result"), result);
    } catch (const std::exception&) {
      // The device reads it itself.
    }
  }
  return network::_jsonable(answer);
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
  // The e-invoicing service is fetched at each call rather than held from the time of
  // installation.
  services.einvoice_send = [](const QVariantMap& document) {
    return send_result_message(get_einvoicing_service().send_invoice(document));
  };
  services.einvoice_resend_pending = [] {
    MessageList out;
    // One wire record for each result, in the order the service returned them; nothing resent
    // gives an empty list.
    for (const SendResult& result : get_einvoicing_service().resend_pending()) out << MessageValue(send_result_message(result));
    return out;
  };
  services.einvoice_status = [] { return status_message(get_einvoicing_service().status()); };
  // The till's user asks for it; his right is checked here, on this device.
  services.backup_create = [](const QString& notes, qint64 acting_user_id) {
    // The service receives the id of the user who asked, not one belonging to this device, so the
    // right is judged for that user. A refusal thrown here leaves the lambda before any reply is
    // built.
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
      // Only these six columns cross the wire, in this order. A column added to the backup log
      // stays on this device until it is named here.
      for (const char* key : {"id", "backup_date", "backup_path", "file_size", "status", "notes"})
        entry.insert(QString::fromLatin1(key), network::_jsonable(row.value(QString::fromLatin1(key))));
      rows << MessageValue(entry);
    }
    return MessageValue(rows);
  };
  services.document_save = save_whole_document;
  // The table is moved into the network layer, so every entry has to be set before this line.
  network::set_rpc_services(std::move(services));
}

}  // namespace tarnu
