/*
 * Checks warehouse, stock count and transfer requests before the repository stores them, and turns
 * a clash of warehouse names into a sentence for the user. Counts and transfers follow one path:
 * the whole document is offered to save_whole_on_main_device, and only if nothing comes back are
 * the right, the header and each line checked here. Lines and header are then rebuilt from known
 * fields, given a document key with a digest of their content, and stored. The stored number
 * finally goes back into the caller's header, which is why that parameter is not const.
 */
#include "accounting_pos/services/inventory_service.h"

#include <QSet>
#include <cmath>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/helpers/document_keys.h"
#include "accounting_pos/helpers/whole_documents.h"
#include "accounting_pos/repositories/catalog_values.h"
#include "accounting_pos/services/auth_service.h"

namespace tarnu {

using catalog::require_double;
using catalog::require_int;
using catalog::require_key;

// "none" is the one mode that needs neither a source warehouse nor the copy right. The comparison
// is case-sensitive, so "None" is refused.
const QStringList InventoryService::WAREHOUSE_COPY_MODES = {
    "none", "all_zero", "all_balances", "in_stock_zero", "in_stock_balances", "products_zero", "products_balances"};

namespace {

// The database's own words for a taken name are no sentence for the user.
[[noreturn]] void refuse_taken_warehouse_name(const IntegrityError& error) {
  // Call this only from inside a catch block: the bare throw below passes on the exception being
  // handled, and without one the program would terminate. The clash is recognised by the text
  // "warehouses.name" in the database's message, so renaming that table or column would let the
  // raw error through to the user.
  if (error.message().contains(QLatin1String("warehouses.name")))
    throw UserError(QStringLiteral("يوجد مستودع آخر بهذا الاسم بالفعل، يرجى اختيار اسم مختلف"));
  throw;  // another rule of the database: as it came
}

}  // namespace

// A null argument is replaced by a new repository, so the methods use the pointer without testing
// it.
InventoryService::InventoryService(std::shared_ptr<InventoryRepository> repository)
    : repository(repository ? std::move(repository) : std::make_shared<InventoryRepository>()) {}

Records InventoryService::list_warehouses() { return repository->list_warehouses(); }
Records InventoryService::list_categories() { return repository->list_categories(); }

qint64 InventoryService::create_warehouse(qint64 acting_user_id, const QString& name,
                                          std::optional<qint64> source_warehouse_id, const QString& copy_mode,
                                          std::optional<qint64> category_id, const QString& key) {
  require_right(acting_user_id, QStringLiteral("warehouses.manage"));
  // Runs before the mode itself is checked, so an unknown mode also asks for the copy right first
  // and is refused as unknown only afterwards.
  if (copy_mode != QLatin1String("none")) require_right(acting_user_id, QStringLiteral("warehouses.copy_data"));
  if (name.trimmed().isEmpty()) throw UserError(QStringLiteral("اسم المستودع مطلوب"));
  if (!WAREHOUSE_COPY_MODES.contains(copy_mode)) throw UserError(QStringLiteral("خيار نسخ بيانات المستودع غير صحيح"));
  // A source is demanded only when something is to be copied; with "none" it may stay empty.
  if (copy_mode != QLatin1String("none") && !catalog::nonzero(source_warehouse_id)) {
    throw UserError(QStringLiteral("اختر المستودع المصدر لنسخ البيانات"));
  }
  try {
    return repository->create_warehouse(name, source_warehouse_id, copy_mode, category_id, key);
  } catch (const IntegrityError& error) {
    // Never returns, as its [[noreturn]] mark tells the compiler, so no path leaves this function
    // without a value.
    refuse_taken_warehouse_name(error);
  }
}

void InventoryService::update_warehouse(qint64 warehouse_id, const QString& name, qint64 acting_user_id) {
  require_right(acting_user_id, QStringLiteral("warehouses.manage"));
  if (name.trimmed().isEmpty()) throw UserError(QStringLiteral("اسم المستودع مطلوب"));
  if (warehouse_id == 0) throw UserError(QStringLiteral("معرّف المستودع مطلوب"));
  try {
    repository->update_warehouse(warehouse_id, name);
  } catch (const IntegrityError& error) {
    refuse_taken_warehouse_name(error);
  }
}

WarehouseDeleteSummary InventoryService::warehouse_delete_summary(qint64 warehouse_id) {
  if (warehouse_id == 0) throw UserError(QStringLiteral("معرف المستودع مطلوب"));
  return repository->warehouse_delete_summary(warehouse_id);
}

void InventoryService::delete_warehouse(qint64 warehouse_id, qint64 acting_user_id, bool clean_product_stocks,
                                        const std::function<void(Connection&)>& in_same_unit) {
  require_right(acting_user_id, QStringLiteral("warehouses.delete"), {QStringLiteral("warehouses.manage")});
  if (warehouse_id == 0) throw UserError(QStringLiteral("معرّف المستودع مطلوب"));
  // The deletion happens only when remove_once calls the lambda. It borrows this call's arguments
  // by reference, in_same_unit among them, so it must not be kept beyond the call.
  remove_once(QStringLiteral("warehouses"), QString(), warehouse_id,
              [&] { repository->delete_warehouse(warehouse_id, clean_product_stocks, in_same_unit); });
}

Records InventoryService::search_stock(const QString& term, std::optional<qint64> warehouse_id) {
  return repository->search_stock(term, warehouse_id);
}

double InventoryService::get_product_stock(qint64 product_id, qint64 warehouse_id) {
  return repository->get_product_stock(product_id, warehouse_id);
}

QString InventoryService::next_adjustment_no() { return repository->next_adjustment_no(); }
QString InventoryService::next_transfer_no() { return repository->next_transfer_no(); }

namespace {
// Absent means 0; anything present must read as a number within the
// largest figure (a scanned code is no count), text as a typed quantity is
// (three places). `lowest`: the least the field takes, as the refusal names it.
double quantity_of(const Record& row, const QString& key, double lowest) {
  if (!row.contains(key)) return 0.0;
  const QVariant value = row.value(key);
  const double quantity = require_double(value, key, catalog::kQuantityPlaces);
  // The bound holds in both directions, but a small negative figure passes: each caller decides
  // about the sign. A system quantity may be below 0, a counted one may not, and a transferred one
  // must be above 0.
  if (std::fabs(quantity) > catalog::kLargestFigure)
    catalog::refuse_past_bounds(key, value, lowest, catalog::kLargestFigure);
  return quantity;
}
// Only a missing field becomes empty text; a value that is present, even a null one, is passed on
// unchanged.
QVariant notes_of(const Record& header) {
  return header.contains(QStringLiteral("notes")) ? header.value(QStringLiteral("notes")) : QVariant(QStringLiteral(""));
}
// True the first time a document names `product_id`.
bool take_once(QSet<qint64>& listed, qint64 product_id) {
  // For the products 5, 7, 5 the answers are true, true, false. The set must live as long as the
  // loop over one document and start empty for the next.
  if (listed.contains(product_id)) return false;
  listed.insert(product_id);
  return true;
}
QString line_name(const Record& item) { return item.value(QStringLiteral("product_name")).toString().trimmed(); }
}  // namespace

Records counted_lines(const Records& lines) {
  Records counted;
  for (const Record& line : lines) {
    // Works on a copy, so the caller's lines keep their system quantity and can still be stored
    // with it.
    Record said = line;
    said.remove(QStringLiteral("system_quantity"));
    counted << said;
  }
  return counted;
}

Record InventoryService::create_adjustment(qint64 acting_user_id, Record& adjustment, const Records& items) {
  // When this returns a result, the number is copied back just as on the local path, and the right
  // check and line checks below do not run.
  if (auto sent = save_whole_on_main_device({whole_kind::STOCK_COUNT, acting_user_id, adjustment, items}, repository)) {
    adjustment[QStringLiteral("adjustment_no")] = sent->value(QStringLiteral("adjustment_no"));
    return *sent;
  }
  require_right(acting_user_id, QStringLiteral("inventory.manage"));
  const QVariant warehouse = adjustment.value(QStringLiteral("warehouse_id"));
  // Tested before the number is read, so an unchosen warehouse gets the request to choose one and
  // not a complaint about a malformed figure.
  if (catalog::is_blank(warehouse)) throw UserError(QStringLiteral("اختر المستودع"));
  if (items.isEmpty()) throw UserError(QStringLiteral("لا يمكن حفظ جرد بدون أصناف"));
  Records lines;
  QSet<qint64> listed;
  for (const Record& item : items) {
    const qint64 product_id = require_int(require_key(item, QStringLiteral("product_id")), QStringLiteral("product_id"));
    const double system = quantity_of(item, QStringLiteral("system_quantity"), -catalog::kLargestFigure);
    // An absent counted quantity reads as 0 and is accepted as a count of nothing. The 0.0 is only
    // the limit named in a refusal; the sign is tested on the next line.
    const double counted = quantity_of(item, QStringLiteral("counted_quantity"), 0.0);
    if (counted < 0) throw UserError(QStringLiteral("الكمية الفعلية لا يمكن أن تكون سالبة"));
    // Each line sets the balance to what it counted: a second line of the
    // product would overwrite the first with a difference nobody saw.
    if (!take_once(listed, product_id))
      throw UserError(QStringLiteral("الصنف ") + line_name(item) +
                      QStringLiteral(" مكرر في الجرد: يُعدّ كل صنف في سطر واحد، فلم يُحفظ شيء"));
    // Only these four fields of a line go further. The lines are collected before the repository
    // is called, so a bad third line refuses the whole count with nothing stored.
    lines << Record{{"product_id", product_id},
                    {"product_name", require_key(item, QStringLiteral("product_name"))},
                    {"system_quantity", system},
                    {"counted_quantity", counted}};
  }
  Record header{{"adjustment_no", adjustment.value(QStringLiteral("adjustment_no"))},
                {"warehouse_id", require_int(warehouse, QStringLiteral("warehouse_id"))},
                {"notes", notes_of(adjustment)}};
  Record said = header;
  said.remove(QStringLiteral("adjustment_no"));
  // The digest covers what was counted, without the number and the system quantities. If a form is
  // sent again after the system quantity moved from 10 to 9, with the same 8 counted, the digest
  // is built from the same content; a count changed to 7 alters it.
  keep_document_key(header, adjustment, record_digest(QStringLiteral("stock count"), said, {counted_lines(lines)}));
  const Record result = repository->create_adjustment(header, lines);
  // Done only after the repository has returned, so a failed save leaves the caller's number as it
  // was.
  adjustment[QStringLiteral("adjustment_no")] = result.value(QStringLiteral("adjustment_no"));
  return result;
}

Record InventoryService::create_transfer(qint64 acting_user_id, Record& transfer, const Records& items) {
  if (auto sent = save_whole_on_main_device({whole_kind::STOCK_TRANSFER, acting_user_id, transfer, items}, repository)) {
    transfer[QStringLiteral("transfer_no")] = sent->value(QStringLiteral("transfer_no"));
    return *sent;
  }
  require_right(acting_user_id, QStringLiteral("inventory.transfer"));
  // A blank id becomes 0, so a missing warehouse and an explicit 0 meet the same refusal below.
  const auto warehouse = [&](const char* key) -> qint64 {
    const QVariant value = transfer.value(QString::fromLatin1(key));
    return catalog::is_blank(value) ? 0 : require_int(value, QString::fromLatin1(key));
  };
  const qint64 source = warehouse("from_warehouse_id");
  const qint64 destination = warehouse("to_warehouse_id");
  // Must precede the comparison of the two: with both blank, 0 equals 0 and the user would read
  // that the warehouses are the same instead of being asked to choose them.
  if (source == 0 || destination == 0) throw UserError(QStringLiteral("اختر مستودع الإرسال والاستقبال"));
  if (source == destination) throw UserError(QStringLiteral("لا يمكن التحويل إلى نفس المستودع"));
  if (items.isEmpty()) throw UserError(QStringLiteral("لا يمكن حفظ تحويل بدون أصناف"));
  Records lines;
  QSet<qint64> listed;
  for (const Record& item : items) {
    const double quantity = quantity_of(item, QStringLiteral("quantity"), 0.0);
    // Unlike in a count, an absent quantity is refused here, because it reads as 0 and a transfer
    // line has to move something.
    if (quantity <= 0) throw UserError(QStringLiteral("كمية التحويل يجب أن تكون أكبر من صفر"));
    const qint64 product_id = require_int(require_key(item, QStringLiteral("product_id")), QStringLiteral("product_id"));
    if (!take_once(listed, product_id))
      throw UserError(QStringLiteral("الصنف ") + line_name(item) +
                      QStringLiteral(" مكرر في التحويل: يُنقل كل صنف في سطر واحد، فلم يُحفظ شيء"));
    lines << Record{
        {"product_id", product_id},
        {"product_name", require_key(item, QStringLiteral("product_name"))},
        {"quantity", quantity}};
  }
  Record header{{"transfer_no", transfer.value(QStringLiteral("transfer_no"))},
                {"from_warehouse_id", source},
                {"to_warehouse_id", destination},
                {"notes", notes_of(transfer)}};
  Record said = header;
  said.remove(QStringLiteral("transfer_no"));
  // The lines go into the digest whole, since they hold no system quantity that could shift
  // between two sends. Only the transfer number is left out.
  keep_document_key(header, transfer, record_digest(QStringLiteral("stock transfer"), said, {lines}));
  const Record result = repository->create_transfer(header, lines);
  transfer[QStringLiteral("transfer_no")] = result.value(QStringLiteral("transfer_no"));
  return result;
}

void InventoryService::cancel_transfer(qint64 transfer_id, qint64 acting_user_id, const QString& reason) {
  require_right(acting_user_id, QStringLiteral("inventory.transfer"));
  // The cancellation is handed over as a lambda with the table, the column and the value that
  // marks a cancelled transfer. If the repository ever stores another status word, the one given
  // here has to change with it.
  mark_once(QStringLiteral("stock_transfers"), QStringLiteral("status"), QStringLiteral("cancelled"), transfer_id,
            [&] { repository->cancel_transfer(transfer_id, acting_user_id, reason); });
}

Records InventoryService::list_transfers(qint64 limit) { return repository->list_transfers(limit); }

}  // namespace tarnu
