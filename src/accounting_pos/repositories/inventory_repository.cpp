/*
 * Keeps warehouses, stock balances, stock counts and transfers, together with the worth of the
 * stock in the books. Quantities live in product_stocks per product and warehouse and are changed
 * by differences, while products.average_cost holds one average per product over all warehouses.
 * Valuation therefore reads the held quantity and must know whether the movement is already in it:
 * value_at_average is told by a flag, and revalue expects stock that has not moved yet. Methods
 * that take a Connection work inside the caller's unit of work, while operations such as
 * create_adjustment and delete_warehouse open one with db_session. Counts, transfers and warehouse
 * deletion take the write lock before reading the balances they act on.
 */
#include "accounting_pos/repositories/inventory_repository.h"

#include <QHash>
#include <QSet>
#include <cmath>
#include <optional>

#include "accounting_pos/core/money.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/helpers/document_keys.h"
#include "accounting_pos/helpers/sequences.h"
#include "accounting_pos/repositories/catalog_values.h"
#include "accounting_pos/repositories/product_repository.h"
#include "accounting_pos/utils/audit_logger.h"
#include "accounting_pos/helpers/record_use.h"

namespace tarnu {

using catalog::require_double;
using catalog::require_int;
using catalog::require_key;
using catalog::text_of;

namespace {

// The sequence names choose a number counter and the kinds are stored on movements and entries.
// They share their texts but not their use, so a change to one does not call for a change to the
// other.
const QString kAdjustmentSequence = QStringLiteral("inventory_adjustment");
const QString kTransferSequence = QStringLiteral("stock_transfer");
// Reference types (and the stock count's movement type) of the two documents.
const QString kAdjustmentKind = QStringLiteral("inventory_adjustment");
const QString kTransferKind = QStringLiteral("stock_transfer");

// Counts rows of one of the fixed tables of this file; never caller text.
qint64 count_rows(Connection& c, const QString& table, const QString& where_clause, qint64 value) {
  // SQL cannot bind a table name or a condition, so these two are placed into the text and only
  // the value is bound.
  return to_int(c.execute(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(table, where_clause), {value})
                    .scalar());
}

double stock_quantity(Connection& c, qint64 warehouse_id) {
  // Negative balances offset positive ones: 5 of one product and -5 of another give 0. A result of
  // 0 therefore does not mean that the warehouse has no stock rows.
  return to_double(c.execute(QStringLiteral("SELECT COALESCE(SUM(current_balance), 0) FROM product_stocks "
                                            "WHERE warehouse_id = ?"),
                             {warehouse_id})
                       .scalar());
}

}  // namespace

// ---------------------------------------------------------------- summary type

// The journal's reference of the opening entry a warehouse copy posts.
const QString kWarehouseCopyReference = QStringLiteral("warehouse_copy");

// Looks at the blockers alone. The main warehouse without any use returns false here, so is_main
// must be asked separately, as _raise_if_warehouse_delete_blocked does.
bool WarehouseDeleteSummary::blocked() const {
  for (const auto& entry : blockers)
    if (entry.second > 0) return true;
  return false;
}

Record WarehouseDeleteSummary::to_map() const {
  QVariantMap counts;
  // The column is part of the key because one table can refer to warehouses twice, as transfers do
  // with their source and destination; by table name alone the second count would replace the
  // first. Counts of 0 are kept.
  for (const auto& [use, count] : blockers) counts.insert(use.table + QLatin1Char('.') + use.column, count);
  return Record{{"warehouse_id", warehouse_id},
                {"is_main", is_main},
                {"stock_rows", stock_rows},
                {"stock_quantity", stock_quantity},
                {"stock_value", stock_value},
                {"blockers", counts}};
}

// ---------------------------------------------------------------- warehouses

Records InventoryRepository::list_warehouses() {
  return db_session([](Connection& c) {
    return c.execute(QStringLiteral("SELECT id, name FROM warehouses ORDER BY id")).fetchall_maps();
  });
}

Records InventoryRepository::list_categories() {
  return db_session([](Connection& c) {
    return c.execute(QStringLiteral("SELECT id, name FROM categories ORDER BY name")).fetchall_maps();
  });
}

// Describes the request as a record so that store_document_once can recognise a repeat under the
// same key, and leaves the writing to _create_warehouse inside the callback.
qint64 InventoryRepository::create_warehouse(const QString& name, std::optional<qint64> source_warehouse_id,
                                              const QString& copy_mode, std::optional<qint64> category_id,
                                              const QString& key) {
  // An id of 0 and no id both become null, so the two ways of saying "none" describe the same
  // request.
  const auto id_or_none = [](std::optional<qint64> id) {
    const std::optional<qint64> given = catalog::nonzero(id);
    return given ? QVariant(*given) : QVariant();
  };
  Record warehouse{{"name", name.trimmed()},
                   {"source_warehouse_id", id_or_none(source_warehouse_id)},
                   {"copy_mode", copy_mode},
                   {"category_id", id_or_none(category_id)}};
  if (!key.isEmpty()) warehouse.insert(DOCUMENT_KEY, key);
  const QStringList said{"name", "source_warehouse_id", "copy_mode", "category_id"};
  // The callback's record is what a repeat is answered with; callers of this method get only its
  // id.
  return store_document_once(WAREHOUSE_KEYS, warehouse, said, [&](Connection& c) {
           return Record{{"id", _create_warehouse(c, name, source_warehouse_id, copy_mode, category_id)},
                         {"name", name.trimmed()}};
         })
      .value(QStringLiteral("id"))
      .toLongLong();
}

// Inserts the warehouse, copies stock rows from the source when a copying mode asks for it, then
// books the worth of the copied balances. It runs in the caller's unit of work, so a failed
// posting also undoes the warehouse.
qint64 InventoryRepository::_create_warehouse(Connection& c, const QString& name,
                                               std::optional<qint64> source_warehouse_id, const QString& copy_mode,
                                               std::optional<qint64> category_id) {
  const qint64 id = c.execute(QStringLiteral("INSERT INTO warehouses (name, sync_status) VALUES (?, 'pending')"),
                              {name.trimmed()})
                        .lastrowid();
  // The two products_ words are further names for the all_ modes. After that the mode is read in
  // two parts: its start says which rows are copied, its end whether balances come along or start
  // at 0.
  QString mode = copy_mode;
  if (mode == QLatin1String("products_zero")) mode = QStringLiteral("all_zero");
  if (mode == QLatin1String("products_balances")) mode = QStringLiteral("all_balances");
  static const QStringList copying = {"all_zero", "all_balances", "in_stock_zero", "in_stock_balances"};
  const std::optional<qint64> source = catalog::nonzero(source_warehouse_id);
  // Without a source, or with a mode that is not in the list, the warehouse is created empty and
  // no error is raised.
  if (!source || !copying.contains(mode)) return id;

  // This text goes into the statement for both the opening and the current balance, so a copied
  // row starts with the two equal.
  const QString balance = mode.endsWith(QLatin1String("balances")) ? QStringLiteral("s.current_balance")
                                                                    : QStringLiteral("0");
  QString where = QStringLiteral("s.warehouse_id = ?");
  // The order follows the placeholders: the new warehouse's id stands in the SELECT list, ahead of
  // the source in the WHERE clause, and the category comes last.
  QVariantList params{id, *source};
  // Keeps positive balances only. The all_balances mode has no such condition and copies negative
  // balances too, which is why the value further down can be below 0.
  if (mode.startsWith(QLatin1String("in_stock"))) where += QStringLiteral(" AND COALESCE(s.current_balance, 0) > 0");
  if (const auto category = catalog::nonzero(category_id)) {
    where += QStringLiteral(" AND p.main_category_id = ?");
    params << *category;
  }
  c.execute(QStringLiteral("INSERT OR IGNORE INTO product_stocks (product_id, warehouse_id, opening_balance, "
                           "current_balance, sync_status) SELECT s.product_id, ?, %1, %1, 'pending' "
                           "FROM product_stocks s JOIN products p ON p.id = s.product_id WHERE %2")
                .arg(balance, where),
            params);
  // Copied balances are stock the shop did not have before: opening stock
  // at the average, in an entry of the copy's own, dated now and naming
  // both warehouses. The products' earlier opening entries keep their
  // dates and amounts, so a period before the copy reads as it did.
  QList<StockMove> copied;
  // Reads back the rows of the new warehouse and not those of the source, so the mode and category
  // filters are already applied. The modes that start at 0 find nothing here and post no entry.
  for (const Row& row : c.execute(QStringLiteral("SELECT product_id, opening_balance FROM product_stocks "
                                                 "WHERE warehouse_id = ? AND opening_balance <> 0 ORDER BY product_id"),
                                  {id})
                            .fetchall())
    copied << StockMove{to_int(row[0]), to_double(row[1], 0.0)};
  // The copied rows are already in product_stocks, hence the true flag. With 10 at an average of 3
  // in the source, the product now reads 20; the flag takes the copied 10 off again before they
  // are valued at 30.
  const double value = round_money(compensated_sum(value_at_average(c, copied, true)), store_currency_decimals(c));
  if (value != 0.0) {
    const QString source_name =
        text_of(c.execute(QStringLiteral("SELECT name FROM warehouses WHERE id = ?"), {*source}).scalar());
    // Amounts on an entry are positive, so a negative value swaps the sides instead of carrying a
    // minus sign.
    const QString inventory_side = value > 0 ? QStringLiteral("debit") : QStringLiteral("credit");
    const QString equity_side = value > 0 ? QStringLiteral("credit") : QStringLiteral("debit");
    post_journal_entry(c,
                       QStringLiteral("رصيد افتتاحي للمستودع %1 بنسخ أرصدة المستودع %2").arg(name.trimmed(), source_name),
                       kWarehouseCopyReference, id,
                       {PostingLine{{"account_code", ACCOUNT_INVENTORY}, {inventory_side, std::fabs(value)}},
                        PostingLine{{"account_code", ACCOUNT_OPENING_BALANCES}, {equity_side, std::fabs(value)}}});
  }
  return id;
}

void InventoryRepository::update_warehouse(qint64 warehouse_id, const QString& name) {
  // An id without a row updates nothing and raises no error.
  db_session([&](Connection& c) {
    c.execute(QStringLiteral("UPDATE warehouses SET name = ?, sync_status = 'pending' WHERE id = ?"),
              {name.trimmed(), warehouse_id});
  });
}

// Gathers what a deletion would meet without changing anything. delete_warehouse uses it as its
// guard and warehouse_delete_summary returns the same figures, so what is shown and what is
// enforced come from one place.
WarehouseDeleteSummary InventoryRepository::_warehouse_delete_summary(Connection& c, qint64 warehouse_id) {
  WarehouseDeleteSummary summary;
  summary.warehouse_id = warehouse_id;
  // Id 1 is the main warehouse; create_expense falls back to the same id when it is given none.
  summary.is_main = warehouse_id == 1;
  summary.stock_rows = count_rows(c, QStringLiteral("product_stocks"), QStringLiteral("warehouse_id = ?"), warehouse_id);
  summary.stock_quantity = stock_quantity(c, warehouse_id);
  summary.stock_value = _removed_stock_value(c, warehouse_id);
  // Read from the schema, as the deletion itself looks: no use the guard
  // misses lets the balances be written off before the deletion is refused.
  QList<RecordUse> uses = uses_of(c, QStringLiteral("warehouses"));
  // Stock rows are not a blocker, because the deletion can clear them itself. They must leave the
  // list before the counting, since the loop below pairs uses and counts by index.
  uses.removeIf([](const RecordUse& use) { return use.table == QLatin1String("product_stocks"); });
  const QList<qint64> counts = use_counts(c, uses, warehouse_id);
  for (qsizetype i = 0; i < uses.size(); ++i) summary.blockers.append({uses[i], counts[i]});
  return summary;
}

WarehouseDeleteSummary InventoryRepository::warehouse_delete_summary(qint64 warehouse_id) {
  return db_session([&](Connection& c) { return _warehouse_delete_summary(c, warehouse_id); });
}

// Turns the summary into one message. The main warehouse is refused first, whatever uses it, and
// otherwise each use with a count adds a line, so the user sees everything to be cleared at once.
void InventoryRepository::_raise_if_warehouse_delete_blocked(const WarehouseDeleteSummary& summary) {
  if (summary.is_main) throw UserError(QStringLiteral("لا يمكن حذف المستودع الرئيسي"));
  QStringList lines;
  for (const auto& [use, count] : summary.blockers) {
    if (count == 0) continue;
    // A use without a readable name is listed as "other records", so it still blocks visibly.
    const QString name = use_name(use);
    lines << QStringLiteral("- %1: %2").arg(name.isEmpty() ? QStringLiteral("سجلات أخرى") : name).arg(count);
  }
  // No lines means no blocking use. Stock rows are not mentioned here; delete_warehouse decides
  // about them.
  if (lines.isEmpty()) return;
  throw UserError(QStringLiteral("لا يمكن حذف الفرع لأنه مستخدم في بيانات فعلية:") + QLatin1Char('\n') +
                  lines.join(QLatin1Char('\n')) + QStringLiteral("\n\n") +
                  QStringLiteral("انقل أو احذف هذه العمليات أولاً، ثم حاول مرة أخرى."));
}

// Guards, writes off or refuses the stock rows, deletes the warehouse and then runs the caller's
// step. All of it is one unit, so an exception from in_same_unit also brings the warehouse and its
// balances back.
void InventoryRepository::delete_warehouse(qint64 warehouse_id, bool clean_product_stocks,
                                           const std::function<void(Connection&)>& in_same_unit) {
  db_session([&](Connection& c) {
    // Under the write lock from the look on: no use is stored between the
    // guard and the write-off of the balances.
    hold_write_lock(c);
    _raise_if_warehouse_delete_blocked(_warehouse_delete_summary(c, warehouse_id));
    // The value is posted before the rows go, because the posting reads the balances from them.
    // After the DELETE it would find nothing and the worth would stay in the inventory account.
    if (clean_product_stocks) {
      _post_removed_stock_value(c, warehouse_id);
      c.execute(QStringLiteral("DELETE FROM product_stocks WHERE warehouse_id = ?"), {warehouse_id});
    } else if (count_rows(c, QStringLiteral("product_stocks"), QStringLiteral("warehouse_id = ?"), warehouse_id) > 0) {
      // Any stock row leads here, even one with a balance of 0, since rows are counted and not
      // quantities.
      throw UserError(QStringLiteral("لا يمكن حذف المستودع لارتباطه بأرصدة منتجات"));
    }
    delete_unless_used(c, QStringLiteral("warehouses"), warehouse_id);
    if (in_same_unit) in_same_unit(c);
  });
}

namespace {

// Lists the moves that bring each balance of the warehouse to 0: a balance of 7 gives -7 and a
// balance of -2 gives +2. Nothing is moved here.
QList<InventoryRepository::StockMove> removed_balances(Connection& c, qint64 warehouse_id) {
  QList<InventoryRepository::StockMove> moves;
  for (const Row& row : c.execute(QStringLiteral("SELECT product_id, current_balance FROM product_stocks "
                                                 "WHERE warehouse_id = ? AND current_balance <> 0 ORDER BY product_id"),
                                  {warehouse_id})
                            .fetchall())
    moves << InventoryRepository::StockMove{to_int(row[0]), -to_double(row[1], 0.0)};
  return moves;
}

}  // namespace

// The sign is turned so that stock taken out reads as a positive worth: removing 4 at an average
// of 2.5 is valued at -10 and returned as 10. The last false matters because this also serves a
// mere look at the summary.
double InventoryRepository::_removed_stock_value(Connection& c, qint64 warehouse_id) {
  // What the deletion would post, read without writing the averages.
  return round_money(-compensated_sum(value_at_average(c, removed_balances(c, warehouse_id), false, false)),
                     store_currency_decimals(c));
}

// Must run while the stock rows and the warehouse row exist, since both the moves and the name in
// the entry are read from them.
void InventoryRepository::_post_removed_stock_value(Connection& c, qint64 warehouse_id) {
  // The balances leave the books as a count of the warehouse to zero would
  // take them out, at the averages, against the adjustment account.
  const QList<StockMove> moves = removed_balances(c, warehouse_id);
  const QString name =
      text_of(c.execute(QStringLiteral("SELECT name FROM warehouses WHERE id = ?"), {warehouse_id}).scalar());
  // stock_difference_lines takes a loss as a positive figure, while removed stock is valued below
  // 0, hence the minus. A worth that rounds to 0 gives no lines, and then no entry is posted.
  const QList<PostingLine> lines = stock_difference_lines(c, -compensated_sum(value_at_average(c, moves)), name);
  if (!lines.isEmpty())
    post_journal_entry(c, QStringLiteral("حذف أرصدة المستودع ") + name, QStringLiteral("warehouse"), warehouse_id,
                       lines);
}

// ---------------------------------------------------------------- stock balances

Records InventoryRepository::search_stock(const QString& term, std::optional<qint64> warehouse_id) {
  const QString pattern = QStringLiteral("%") + term.trimmed() + QStringLiteral("%");
  // No warehouse and warehouse 0 both mean all warehouses.
  const std::optional<qint64> filter = catalog::nonzero(warehouse_id);
  // The warehouse condition stands in the join and not in the WHERE clause, so a product without
  // stock rows still appears with sums of 0. The warehouse_name column is a readable list such as
  // "A: 5.00 | B: 2.50"; balances of 0 give NULL there, which GROUP_CONCAT skips.
  QString sql = QStringLiteral(
      "SELECT p.id AS product_id, p.code, p.name_ar, p.name_en, p.barcode, u.name AS unit_name, "
      "u.name_en AS unit_name_en, "
      "c.name AS category_name, c.name_en AS category_name_en, p.average_cost, p.public_sale_price, "
      "p.minimum_sale_price, p.has_expiry_date, p.expiry_date, p.is_blocked, NULL AS warehouse_id, "
      "COALESCE(GROUP_CONCAT(CASE WHEN COALESCE(s.current_balance, 0) <> 0 "
      "THEN w.name || ': ' || printf('%.2f', s.current_balance) END, ' | '), '') AS warehouse_name, "
      "COALESCE(SUM(s.opening_balance), 0) AS opening_balance, "
      "COALESCE(SUM(s.current_balance), 0) AS current_balance, p.reorder_limit "
      "FROM products p "
      "LEFT JOIN units u ON u.id = p.main_unit_id "
      "LEFT JOIN categories c ON c.id = p.main_category_id "
      "LEFT JOIN product_stocks s ON s.product_id = p.id AND (? IS NULL OR s.warehouse_id = ?) "
      "LEFT JOIN warehouses w ON w.id = s.warehouse_id "
      "WHERE (? = '%%' OR p.code LIKE ? OR p.name_ar LIKE ? OR COALESCE(p.barcode, '') LIKE ?)");
  // A null here makes "? IS NULL" true and lets the join take every warehouse. It is bound twice,
  // ahead of the four patterns.
  const QVariant bound = catalog::id_param(filter);
  QVariantList params{bound, bound, pattern, pattern, pattern, pattern};
  // With a warehouse chosen, products whose balance there is 0 or missing drop out; without one
  // they stay in the list.
  if (filter) {
    sql += QStringLiteral(" AND EXISTS (SELECT 1 FROM product_stocks x WHERE x.product_id = p.id "
                          "AND x.warehouse_id = ? AND COALESCE(x.current_balance, 0) <> 0)");
    params << *filter;
  }
  sql += QStringLiteral(" GROUP BY p.id ORDER BY p.name_ar LIMIT 500");
  return db_session([&](Connection& c) { return c.execute(sql, params).fetchall_maps(); });
}

double InventoryRepository::get_product_stock(qint64 product_id, qint64 warehouse_id) {
  // Opens a session of its own. Code already inside a unit of work uses stock_balance with its
  // connection.
  return db_session([&](Connection& c) { return stock_balance(c, product_id, warehouse_id); });
}

// COALESCE covers a null column only. When the pair has no row at all, the scalar is empty and
// to_double's fallback of 0.0 supplies the result.
double InventoryRepository::stock_balance(Connection& c, qint64 product_id, qint64 warehouse_id) {
  return to_double(c.execute(QStringLiteral("SELECT COALESCE(current_balance, 0) FROM product_stocks "
                                            "WHERE product_id = ? AND warehouse_id = ?"),
                             {product_id, warehouse_id})
                       .scalar(),
                   0.0);
}

// The ids travel as one JSON text, so their number does not change the statement. A product
// without a row is absent from the result, and callers get 0 for it through the hash's default
// value.
QHash<qint64, double> InventoryRepository::stock_balances(Connection& c, const QList<qint64>& product_ids,
                                                          qint64 warehouse_id) {
  QHash<qint64, double> balances;
  if (product_ids.isEmpty()) return balances;
  for (const Row& row : c.execute(QStringLiteral("SELECT product_id, COALESCE(current_balance, 0) FROM product_stocks "
                                                 "WHERE warehouse_id = ? AND product_id IN (SELECT value FROM "
                                                 "json_each(?))"),
                                  {warehouse_id, json_list(product_ids)}))
    balances.insert(row[0].toLongLong(), to_double(row[1], 0.0));
  return balances;
}

namespace {

// Adds a difference and does not set a balance: 5 in stock and a quantity of -2 leave 3. A pair
// without a row starts with the quantity as its balance and an opening balance of 0; on an
// existing row the opening balance is left alone.
const QString kAddStock = QStringLiteral(
    "INSERT INTO product_stocks (product_id, warehouse_id, opening_balance, current_balance, sync_status) "
    "VALUES (?, ?, 0, ?, 'pending') ON CONFLICT(product_id, warehouse_id) DO UPDATE SET "
    "current_balance = current_balance + excluded.current_balance, sync_status = 'pending'");
const QString kAddMovement = QStringLiteral(
    "INSERT INTO stock_movements (product_id, warehouse_id, quantity, movement_type, reference_type, reference_id, "
    "notes, value, sync_status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'pending')");

}  // namespace

// Changes the balance alone. It checks no limit and writes no movement, so a caller that needs the
// history uses move_stock or adds the movement itself.
void InventoryRepository::add_stock(Connection& c, qint64 product_id, qint64 warehouse_id, double quantity) {
  c.execute(kAddStock, {product_id, warehouse_id, quantity});
}

namespace {

// Quantities nearer to 0 than this count as none, because sums of fractions rarely end exactly at
// 0: 0.1 + 0.2 - 0.3 leaves about 5.6e-17.
constexpr double kNoQuantity = 1e-9;
// A change of the stock's worth below this share of the currency's smallest
// unit is arithmetic noise; anything more is money the books carry.
constexpr double kWorthNoise = 1e-6;

// What a product holds during a calculation. The average changes from step to step while stored
// keeps the value read, for value_at_average to compare with. revalue_step rebuilds the struct
// without it, so stored means nothing there.
struct Held {
  double average = 0.0;
  double quantity = 0.0;
  double stored = 0.0;  // the average as the product row holds it
};

// Average cost and quantity over all warehouses of each product, one query.
QHash<qint64, Held> held_stock(Connection& c, const QList<qint64>& product_ids) {
  // An id without a product row is missing from the result, and callers test for that before using
  // it.
  QHash<qint64, Held> held;
  for (const Row& row : c.execute(QStringLiteral("SELECT p.id, COALESCE(p.average_cost, 0), COALESCE((SELECT "
                                                 "SUM(s.current_balance) FROM product_stocks s WHERE s.product_id = "
                                                 "p.id), 0) FROM products p WHERE p.id IN (SELECT value FROM "
                                                 "json_each(?))"),
                                  {json_list(product_ids)}))
    held.insert(row[0].toLongLong(), Held{to_double(row[1], 0.0), to_double(row[2], 0.0), to_double(row[1], 0.0)});
  return held;
}

// The balances of these (product, warehouse) pairs, one query; a pair
// without a row holds 0.
QHash<QPair<qint64, qint64>, double> pair_balances(Connection& c, const QList<QPair<qint64, qint64>>& pairs) {
  QHash<QPair<qint64, qint64>, double> balances;
  QList<qint64> products;
  QList<qint64> warehouses;
  for (const auto& pair : pairs) {
    // Entering 0 first gives pairs without a stock row their value and marks which pairs were
    // asked for.
    balances.insert(pair, 0.0);
    products << pair.first;
    if (!warehouses.contains(pair.second)) warehouses << pair.second;
  }
  if (pairs.isEmpty()) return balances;
  // The two lists select every combination of them, so asking for product 1 in warehouse 7 and
  // product 2 in warehouse 8 can also return product 1 in warehouse 8. The contains test drops
  // such extras.
  for (const Row& row : c.execute(QStringLiteral("SELECT product_id, warehouse_id, COALESCE(current_balance, 0) "
                                                 "FROM product_stocks WHERE product_id IN (SELECT value FROM "
                                                 "json_each(?)) AND warehouse_id IN (SELECT value FROM json_each(?))"),
                                  {json_list(products), json_list(warehouses)})) {
    const QPair<qint64, qint64> pair{row[0].toLongLong(), row[1].toLongLong()};
    if (balances.contains(pair)) balances.insert(pair, to_double(row[2], 0.0));
  }
  return balances;
}

// Marks the written products as pending for synchronisation, so callers pass only averages that
// changed.
void write_averages(Connection& c, const QHash<qint64, double>& averages) {
  if (averages.isEmpty()) return;
  QList<QVariantList> rows;
  for (auto it = averages.cbegin(); it != averages.cend(); ++it) rows.append({it.value(), it.key()});
  c.executemany(QStringLiteral("UPDATE products SET average_cost = ?, sync_status = 'pending' WHERE id = ?"), rows);
}

}  // namespace

// Returns one signed amount per move, in the order of the moves, and adjusts the averages so that
// the remaining stock is worth what the books still carry. A product that appears twice is valued
// on what its earlier move left. The quantities themselves are not written.
QList<double> InventoryRepository::value_at_average(Connection& c, const QList<StockMove>& moves, bool already_moved,
                                                    bool write_averages) {
  QList<double> amounts;
  if (moves.isEmpty()) return amounts;
  QList<qint64> ids;
  for (const StockMove& move : moves) ids << move.product_id;
  QHash<qint64, Held> held = held_stock(c, ids);
  // When the movement is already in product_stocks, the quantities read include it. Taking all the
  // moves off first gives the state before them, and the loop below then replays them.
  if (already_moved)
    for (const StockMove& move : moves)
      if (held.contains(move.product_id)) held[move.product_id].quantity -= move.quantity;
  const int places = store_currency_decimals(c);
  for (const StockMove& move : moves) {
    const auto it = held.find(move.product_id);
    // An unknown product or a quantity of practically 0 still adds an amount of 0, so that the
    // results keep the positions of the moves.
    if (it == held.end() || std::fabs(move.quantity) < kNoQuantity) {
      amounts << 0.0;
      continue;
    }
    const double worth = it->quantity * it->average;
    const double after = it->quantity + move.quantity;
    // What leaves the last units takes the whole worth, so no rounding
    // stays behind in the books once the stock is gone.
    const double amount =
        std::fabs(after) < kNoQuantity ? -round_money(worth, places) : round_money(move.quantity * it->average, places);
    // The rounding of the amount goes into the average. With 2 decimals, 10 units at 1.234 are
    // worth 12.34; one leaves for 1.23, and the 9 left carry 11.11, an average of about 1.2344.
    // When those 9 leave they take 11.11, and the two amounts make up 12.34. At a remaining
    // quantity of 0 the average is kept, as there is nothing to divide by.
    if (std::fabs(after) >= kNoQuantity) it->average = (worth + amount) / after;
    it->quantity = after;
    amounts << amount;
  }
  // The average is written when the stock left is worth more or less at it
  // than at the stored one: a large stock moves its average by a hair for a
  // sale's rounding residue, and that hair is still money in the books.
  // Arithmetic noise alone leaves the product row (and its sync) alone.
  const double noise = kWorthNoise * std::pow(10.0, -places);
  QList<QVariantList> rows;
  // With 2 decimals the threshold is 1e-8. When no stock is left the product is about 0, so the
  // stored average stays and the row is not written.
  for (auto it = held.cbegin(); it != held.cend(); ++it)
    if (std::fabs(it->quantity * (it->average - it->stored)) > noise) rows.append({it->average, it.key()});
  // The parameter write_averages hides the helper function of the same name, so the statement is
  // spelled out here.
  if (!rows.isEmpty() && write_averages)
    c.executemany(QStringLiteral("UPDATE products SET average_cost = ?, sync_status = 'pending' WHERE id = ?"), rows);
  return amounts;
}

namespace {

// The value is compared exactly, so a correction of worth with a quantity of 0 is still carried
// out.
bool moves_nothing(double quantity, double value) { return std::fabs(quantity) < kNoQuantity && value == 0.0; }

// One step of revalue on what a product holds (all warehouses): returns
// what the remaining stock cannot carry and leaves `held` as it is after.
double revalue_step(Held& held, double quantity, double value, int places) {
  const double after = held.quantity + quantity;
  // The worth the books show after the change. With 10 held at 2 and 5 arriving for 16, it is 36
  // for 15 units; the new average is 2.4 and no difference remains.
  const double books = held.quantity * held.average + value;
  double difference = 0.0;
  double average = held.average;
  // Example: 4 held at 2.5 leave with a value of -9. The books still show 1 with no stock behind
  // it, so 1 is returned as the difference and the average is kept.
  if (std::fabs(after) < kNoQuantity) {
    // No stock is left to carry anything.
    difference = round_money(books, places);
  } else {
    // Example: -2 held at 3 and 5 arriving for 20. The books show 14, but the 3 units left cost 4
    // each, so 2 is the difference and the average becomes 4. Without this step the old cost of
    // the missing goods would distort the new average.
    if (quantity > 0 && held.quantity < -kNoQuantity) {
      // Goods arriving into negative stock set the cost alone.
      difference = round_money(books - after * (value / quantity), places);
    }
    average = (books - difference) / after;
    // Example: 2 held at 3 with a correction of -10 leave -4 on 2 units. An average below 0 is not
    // kept: the whole -4 becomes the difference and the stock is carried at 0.
    if (average < 0) {
      // A worth of the other sign than the stock is none.
      difference = round_money(books, places);
      average = 0.0;
    }
  }
  held = Held{average, after};
  return difference;
}

}  // namespace

// Changes the average for a single movement and returns the part the caller has to book elsewhere.
// The quantity must not be in product_stocks yet, because the step adds it to what is read there;
// this method does not add it.
double InventoryRepository::revalue(Connection& c, qint64 product_id, double quantity, double value) {
  if (moves_nothing(quantity, value)) return 0.0;
  const QHash<qint64, Held> all = held_stock(c, {product_id});
  const auto it = all.constFind(product_id);
  // An unknown product carries no worth, so nothing is written and no difference is reported.
  if (it == all.constEnd()) return 0.0;
  Held held = *it;
  const double difference = revalue_step(held, quantity, value, store_currency_decimals(c));
  // The comparison is exact, so a movement at the current average that leaves it as it was does
  // not touch the product row.
  if (held.average != it->average) write_averages(c, {{product_id, held.average}});
  return difference;
}

// Does for a list of lines what revalue followed by add_stock does for one, with as few statements
// as the arithmetic allows. Unlike revalue it also adds the stock, so the caller must not add it
// again; movement rows are left to the caller. The result has one difference per line, in the
// order of the lines.
QList<double> InventoryRepository::revalue_lines(Connection& c, qint64 warehouse_id, const QList<StockMove>& moves) {
  QList<double> differences(moves.size(), 0.0);
  QList<qint64> ids;
  QHash<qint64, bool> whole;  // every line of the product moves a whole quantity
  for (const StockMove& move : moves) {
    // Products whose lines all move nothing are left out and so do not reach held. Their lines
    // keep a difference of 0.
    if (!moves_nothing(move.quantity, move.value)) ids << move.product_id;
    const bool integral = std::floor(move.quantity) == move.quantity;
    const auto it = whole.find(move.product_id);
    if (it == whole.end())
      whole.insert(move.product_id, integral);
    else
      *it = *it && integral;
  }
  // What each product holds as the lines before left it.
  QHash<qint64, Held> held;
  // Products whose later lines are followed here to the last digit: what
  // they hold is this warehouse's balance alone, or whole numbers only.
  // The others are read again after each of their lines' stock arrived,
  // with the very statement revalue reads it with.
  QSet<qint64> followed;
  // Filled only when some line needs valuing. The loop below dereferences it only for such a line,
  // so it is set by then.
  std::optional<int> places;
  if (!ids.isEmpty()) {
    for (const Row& row : c.execute(
             QStringLiteral("SELECT p.id, COALESCE(p.average_cost, 0), COALESCE((SELECT SUM(s.current_balance) FROM "
                            "product_stocks s WHERE s.product_id = p.id), 0), EXISTS (SELECT 1 FROM product_stocks s "
                            "WHERE s.product_id = p.id AND s.warehouse_id <> ? AND COALESCE(s.current_balance, 0) <> 0), "
                            "EXISTS (SELECT 1 FROM product_stocks s WHERE s.product_id = p.id "
                            "AND s.current_balance <> ROUND(s.current_balance)) "
                            "FROM products p WHERE p.id IN (SELECT value FROM json_each(?))"),
             {warehouse_id, json_list(ids)})) {
      const qint64 id = row[0].toLongLong();
      held.insert(id, Held{to_double(row[1], 0.0), to_double(row[2], 0.0)});
      // Fractions can add up to slightly different last digits in another order, so a sum kept
      // here might differ from the one the database makes over several warehouses. Whole numbers
      // of ordinary size add exactly in a double, and a balance in a single warehouse has only one
      // order of adding, so these two cases can be followed in memory.
      if (!to_int(row[3]) || (!to_int(row[4]) && whole.value(id))) followed.insert(id);
    }
    places = store_currency_decimals(c);
  }
  QHash<qint64, double> changed;
  QList<qsizetype> pending;
  for (qsizetype i = 0; i < moves.size(); ++i) pending << i;
  // The first round takes every line of a followed product and the first
  // line of each other; each further round the next line of each other.
  for (bool first = true; !pending.isEmpty(); first = false) {
    QList<qsizetype> round;
    QList<qsizetype> later;
    QSet<qint64> taken;
    QList<qint64> again;
    for (const qsizetype i : pending) {
      const StockMove& move = moves[i];
      // Example: with A followed and B not, the lines A, B, A, B, B are taken as A, B, A in the
      // first round, then B, then B. A line put off keeps its place among the lines of its
      // product.
      if (taken.contains(move.product_id) && !(first && followed.contains(move.product_id))) {
        later << i;
        continue;
      }
      taken.insert(move.product_id);
      round << i;
      // The first round works on what was read just above. Later rounds need a new quantity, since
      // the round before added stock.
      if (!first && !moves_nothing(move.quantity, move.value)) again << move.product_id;
    }
    if (!again.isEmpty()) {
      // Only the quantity is taken over. The new averages are written after the last round, so the
      // average in the database is still the old one and would undo the steps done so far.
      const QHash<qint64, Held> now = held_stock(c, again);
      for (auto it = now.cbegin(); it != now.cend(); ++it)
        if (held.contains(it.key())) held[it.key()].quantity = it->quantity;
    }
    for (const qsizetype i : round) {
      const StockMove& move = moves[i];
      const auto it = held.find(move.product_id);
      if (it == held.end()) continue;
      // A line too small to be valued still counts towards the quantity that the next line of the
      // product starts from.
      if (moves_nothing(move.quantity, move.value)) {
        it->quantity += move.quantity;
        continue;
      }
      const double before = it->average;
      differences[i] = revalue_step(*it, move.quantity, move.value, *places);
      // A later line of the same product replaces the entry, so the last average is the one
      // written.
      if (it->average != before) changed.insert(move.product_id, it->average);
    }
    QList<StockMove> arriving;
    for (const qsizetype i : round)
      if (moves[i].quantity != 0.0) arriving << moves[i];
    // The stock goes in after the round is valued, since revalue_step works on the quantity before
    // the movement, and ahead of the next round, which reads the sums again.
    add_stock_lines(c, warehouse_id, arriving);
    pending = later;
  }
  write_averages(c, changed);
  return differences;
}

// A positive difference is a loss: 12.5 credits inventory and debits the adjustment account, and
// -12.5 does the opposite. An amount that rounds to 0 in the store's currency returns no lines,
// which callers must test before posting.
QList<PostingLine> InventoryRepository::stock_difference_lines(Connection& c, double difference,
                                                                const QString& description) {
  const double amount = round_money(std::fabs(difference), store_currency_decimals(c));
  if (amount == 0.0) return {};
  const bool loss = difference > 0;
  return {PostingLine{{"account_code", ACCOUNT_INVENTORY}, {loss ? "credit" : "debit", amount}, {"description", description}},
          PostingLine{{"account_code", ACCOUNT_INVENTORY_ADJUSTMENT},
                      {loss ? "debit" : "credit", amount},
                      {"description", description}}};
}

// Writes the history row only; the balance does not change. The reference type and id are what
// valued_moves later finds the row by.
void InventoryRepository::add_stock_movement(Connection& c, qint64 product_id, qint64 warehouse_id, double quantity,
                                             const QString& movement_type, const QString& reference_type,
                                             const QVariant& reference_id, const QString& notes, double value) {
  c.execute(kAddMovement,
            {product_id, warehouse_id, quantity, movement_type, reference_type, reference_id, notes, value});
}

// Balance and history together for one line, which keeps the movements in agreement with the
// balance.
void InventoryRepository::move_stock(Connection& c, qint64 product_id, qint64 warehouse_id, double quantity,
                                     const QString& movement_type, const QString& reference_type,
                                     const QVariant& reference_id, const QString& notes, double value) {
  add_stock(c, product_id, warehouse_id, quantity);
  add_stock_movement(c, product_id, warehouse_id, quantity, movement_type, reference_type, reference_id, notes,
                     value);
}

// The form of move_stock for many lines in one warehouse. Both halves get the same list, so they
// cannot disagree about the quantities.
void InventoryRepository::move_stock_lines(Connection& c, qint64 warehouse_id, const QList<StockMove>& moves,
                                           const QString& movement_type, const QString& reference_type,
                                           const QVariant& reference_id, const QString& notes) {
  add_stock_lines(c, warehouse_id, moves);
  add_stock_movements(c, warehouse_id, moves, movement_type, reference_type, reference_id, notes);
}

// Each line is its own addition, so a product listed twice receives both quantities.
void InventoryRepository::add_stock_lines(Connection& c, qint64 warehouse_id, const QList<StockMove>& moves) {
  if (moves.isEmpty()) return;
  QList<QVariantList> balances;
  balances.reserve(moves.size());
  for (const StockMove& move : moves) balances.append({move.product_id, warehouse_id, move.quantity});
  c.executemany(kAddStock, balances);
}

void InventoryRepository::add_stock_movements(Connection& c, qint64 warehouse_id, const QList<StockMove>& moves,
                                              const QString& movement_type, const QString& reference_type,
                                              const QVariant& reference_id, const QString& notes) {
  if (moves.isEmpty()) return;
  QList<QVariantList> movements;
  movements.reserve(moves.size());
  // Lines with a quantity of 0 are written too, so a counted product without a difference leaves a
  // movement in the history.
  for (const StockMove& move : moves)
    movements.append(
        {move.product_id, warehouse_id, move.quantity, movement_type, reference_type, reference_id, notes, move.value});
  c.executemany(kAddMovement, movements);
}

// Gives back the movements of a document with the values they were booked at. One null value makes
// the whole result empty, as does a document without movements, so a caller never works with a
// partly valued list. A value of 0, as transfers write it, counts as known.
std::optional<QList<InventoryRepository::StockMove>> InventoryRepository::valued_moves(Connection& c,
                                                                                     const QString& reference_type,
                                                                                     qint64 reference_id) {
  QList<StockMove> moves;
  for (const Row& row : c.execute(QStringLiteral("SELECT product_id, quantity, value FROM stock_movements "
                                                 "WHERE reference_type = ? AND reference_id = ? ORDER BY id"),
                                  {reference_type, reference_id})) {
    if (row[2].isNull()) return std::nullopt;
    moves << StockMove{to_int(row[0]), to_double(row[1], 0.0), to_double(row[2], 0.0)};
  }
  if (moves.isEmpty()) return std::nullopt;
  return moves;
}

// Reads the setting from the database at every call, so code that handles many lines asks once, as
// StockFloor and move_between do.
bool InventoryRepository::allow_negative_stock(Connection& c) {
  return is_truthy(c.execute(QStringLiteral("SELECT value FROM system_settings WHERE key = 'allow_negative_stock'"))
                       .scalar());
}

// Guards against stock sinking below 0 over a whole operation: watch notes balances before they
// change and check compares them afterwards. The setting is read once here, so a change to it
// during the operation has no effect.
StockFloor::StockFloor(Connection& c) : c_(c), enforce_(!InventoryRepository::allow_negative_stock(c)) {}

void StockFloor::watch(qint64 product_id, qint64 warehouse_id, const QString& product_name) {
  watch(QList<Line>{Line{product_id, warehouse_id, product_name}});
}

// Must be called before the stock of these lines moves. The first balance noted for a pair is
// kept: watching the pair again later, or listing it twice, does not replace it.
void StockFloor::watch(const QList<Line>& lines) {
  if (!enforce_) return;
  QSet<QPair<qint64, qint64>> known;
  for (const Watched& watched : watched_) known.insert({watched.product_id, watched.warehouse_id});
  QList<Line> fresh;
  QList<QPair<qint64, qint64>> pairs;
  for (const Line& line : lines) {
    const QPair<qint64, qint64> pair{line.product_id, line.warehouse_id};
    if (known.contains(pair)) continue;
    known.insert(pair);
    fresh << line;
    pairs << pair;
  }
  const QHash<QPair<qint64, qint64>, double> before = pair_balances(c_, pairs);
  for (const Line& line : fresh)
    watched_.append(Watched{line.product_id, line.warehouse_id, line.product_name,
                            before.value({line.product_id, line.warehouse_id})});
}

// Compares the end state only, so an operation may pass through a negative balance on its way.
// When negative stock is allowed, watch has noted nothing and the loop is empty.
void StockFloor::check() const {
  QList<QPair<qint64, qint64>> pairs;
  for (const Watched& known : watched_) pairs << QPair<qint64, qint64>{known.product_id, known.warehouse_id};
  const QHash<QPair<qint64, qint64>, double> balances = pair_balances(c_, pairs);
  for (const Watched& known : watched_) {
    const double after = balances.value({known.product_id, known.warehouse_id});
    // A negative balance is refused only if the operation lowered it. From -3 to -1 passes, from 2
    // to -1 and from -1 to -2 do not. The small tolerance absorbs residue from adding fractions.
    if (after >= -1e-9 || after >= known.before - 1e-9) continue;
    const QString warehouse =
        text_of(c_.execute(QStringLiteral("SELECT name FROM warehouses WHERE id = ?"), {known.warehouse_id}).scalar());
    // The quantity available is the one before the operation, shown as 0.000 when it was already
    // negative.
    throw UserError(QStringLiteral("المخزون غير كاف للصنف %1 في المستودع %2، المتوفر %3")
                        .arg(known.product_name, warehouse, format_fixed(std::max(known.before, 0.0), 3)));
  }
}

namespace {

void require_available(double available, double quantity, const QString& product_name) {
  // The tolerance lets the last of a fractional stock leave: 0.7 less 0.4 is stored as slightly
  // under 0.3, and a request for 0.3 must still pass.
  if (available + 1e-9 < quantity) {
    throw UserError(QStringLiteral("الرصيد غير كافٍ للصنف ") + product_name +
                    QStringLiteral(" في المستودع، المتوفر ") + format_fixed(available, 3));
  }
}

// The quantity is a magnitude without direction; both callers take the absolute value and
// move_between sets the signs.
struct TransferLine {
  qint64 product_id;
  QString product_name;
  double quantity;
};

// Moves each line out of `from` and into `to`, in line order, after the
// stock check of `from` when negative stock is not allowed: the balances
// are read in one statement and the rows written in two, so a long
// transfer from a till costs what a short one does.
void move_between(Connection& c, qint64 from, qint64 to, const QList<TransferLine>& lines, const QString& out_type,
                  const QString& in_type, qint64 reference_id, const QString& number) {
  if (!InventoryRepository::allow_negative_stock(c)) {
    QList<qint64> ids;
    for (const TransferLine& line : lines) ids << line.product_id;
    // Each line sees what the lines before it left (0 without a row).
    QHash<qint64, double> left = InventoryRepository::stock_balances(c, ids, from);
    for (const TransferLine& line : lines) {
      // The reference stays in the hash, so with 5 in stock and two lines of 3, the second sees 2
      // and is refused. A product without a row is entered with 0.
      double& available = left[line.product_id];
      require_available(available, line.quantity, line.product_name);
      // Within one warehouse the goods come straight back, so such a line uses nothing up for the
      // lines after it.
      if (from != to) available -= line.quantity;
    }
  }
  if (lines.isEmpty()) return;
  QList<QVariantList> balances;
  QList<QVariantList> movements;
  for (const TransferLine& line : lines) {
    balances.append({line.product_id, from, -line.quantity});
    balances.append({line.product_id, to, line.quantity});
    // Both movements carry a value of 0. The average is kept per product over all warehouses, so
    // moving goods between two of them changes no worth and needs no journal entry.
    movements.append({line.product_id, from, -line.quantity, out_type, kTransferKind, reference_id, number, 0.0});
    movements.append({line.product_id, to, line.quantity, in_type, kTransferKind, reference_id, number, 0.0});
  }
  c.executemany(kAddStock, balances);
  c.executemany(kAddMovement, movements);
}

}  // namespace

// Checks a single line against the stored balance and does not look at the setting for negative
// stock; a caller that honours the setting has to ask allow_negative_stock first.
void InventoryRepository::require_stock(Connection& c, qint64 product_id, qint64 warehouse_id, double quantity,
                                        const QString& product_name) {
  require_available(stock_balance(c, product_id, warehouse_id), quantity, product_name);
}

// ---------------------------------------------------------------- stock counts

QString InventoryRepository::next_adjustment_no() {
  // A preview only. The number is claimed when the count is stored, so the two can differ if
  // another count is stored in between.
  return db_session([](Connection& c) { return preview_document_number(c, kAdjustmentSequence); });
}

// Stores a count once per key. The actual writing is in _write_adjustment, which relies on the
// write lock taken here.
Record InventoryRepository::create_adjustment(Record& adjustment, const Records& items) {
  const QString key = document_key(adjustment);
  return store_once(STOCK_COUNT_KEYS, key, document_digest(adjustment).toString(), [&] {
    return db_session([&](Connection& c) -> Record {
      // The balances the count moves from are read under the write lock.
      hold_write_lock(c);
      // The key is looked up again under the lock: a second request with the same key may have
      // waited for the first to finish, and it must find that count instead of writing another.
      if (std::optional<Record> stored = stored_document(c, STOCK_COUNT_KEYS, key)) return *stored;
      return _write_adjustment(c, adjustment, items);
    });
  });
}

// Writes the header, works out the differences, values them, then writes the lines, the movements
// and the entry. The header comes first because everything after it refers to its id, and the
// valuation comes before the stock moves.
Record InventoryRepository::_write_adjustment(Connection& c, Record& adjustment, const Records& items) {
  const QString number = claim_document_number(c, kAdjustmentSequence, adjustment.value(QStringLiteral("adjustment_no")));
  adjustment[QStringLiteral("adjustment_no")] = number;
  const QVariant warehouse = require_key(adjustment, QStringLiteral("warehouse_id"));
  const qint64 warehouse_id = require_int(warehouse, QStringLiteral("warehouse_id"));
  const qint64 id = c.execute(QStringLiteral("INSERT INTO inventory_adjustments (adjustment_no, warehouse_id, notes, "
                                             "sync_status, client_key, client_digest) VALUES (?, ?, ?, 'pending', ?, ?)"),
                              {number, warehouse_id,
                               adjustment.contains(QStringLiteral("notes")) ? adjustment.value(QStringLiteral("notes"))
                                                                            : QVariant(QStringLiteral("")),
                               document_key_value(adjustment), document_digest(adjustment)})
                        .lastrowid();
  // Keeps the counted figure twice: as it was given, for the stored line, and as a number, for the
  // arithmetic.
  struct Counted {
    qint64 product_id;
    QVariant name;
    QVariant counted;
    double quantity;
  };
  QList<Counted> lines;
  QList<qint64> ids;
  lines.reserve(items.size());
  // All lines are read before the first one is written. The system_quantity key must be present
  // although its value is not used.
  for (const Record& item : items) {
    const qint64 product_id = require_int(require_key(item, QStringLiteral("product_id")), QStringLiteral("product_id"));
    const QVariant name = require_key(item, QStringLiteral("product_name"));
    // The system quantity is the stored balance at the moment of writing:
    // a figure the counting screen read earlier may be stale (or made up),
    // and the difference it gives would move the stock away from the count.
    require_key(item, QStringLiteral("system_quantity"));
    const QVariant counted = require_key(item, QStringLiteral("counted_quantity"));
    lines.append(Counted{product_id, name, counted, require_double(counted, QStringLiteral("counted_quantity"))});
    ids << product_id;
  }
  // From a till every statement is a round trip: the balances are read in
  // one, and the lines, balances and movements go out one statement each.
  QHash<qint64, double> stored = stock_balances(c, ids, warehouse_id);  // 0 without a row
  QList<StockMove> moves;
  QList<double> systems;
  moves.reserve(lines.size());
  systems.reserve(lines.size());
  for (const Counted& line : lines) {
    // A product counted twice sees the balance its first line left.
    double& balance = stored[line.product_id];
    // With 8 in stock, a count of 10 gives +2. A second line for the same product that counts 9
    // starts from 10 and gives -1, so the stock ends at the last count.
    const double difference = line.quantity - balance;
    systems << balance;
    moves << StockMove{line.product_id, difference};
    balance += difference;
  }
  // value_at_average works on the quantities held, so it has to run before move_stock_lines
  // changes them.
  const QList<double> values = value_at_average(c, moves);
  double total_value = 0.0;
  QList<QVariantList> rows;
  rows.reserve(lines.size());
  for (qsizetype i = 0; i < lines.size(); ++i) {
    // The values come back in the order of the moves, so the index joins them. They are kept on
    // the movements, where valued_moves can read them later.
    moves[i].value = values.value(i, 0.0);
    total_value += moves[i].value;
    rows.append({id, lines[i].product_id, lines[i].name, systems[i], lines[i].counted, moves[i].quantity});
  }
  if (!rows.isEmpty())
    c.executemany(QStringLiteral("INSERT INTO inventory_adjustment_items (adjustment_id, product_id, product_name, "
                                 "system_quantity, counted_quantity, difference, sync_status) "
                                 "VALUES (?, ?, ?, ?, ?, ?, 'pending')"),
                  rows);
  move_stock_lines(c, warehouse_id, moves, kAdjustmentKind, kAdjustmentKind, id, number);
  // Gains and losses of the lines are netted: +20 and -5 give one entry over 15.
  _post_adjustment_journal(c, id, number, total_value);
  return Record{{"id", id}, {"adjustment_no", number}};
}

// Here a positive value is a gain and debits inventory, the opposite sign of
// stock_difference_lines, so a figure cannot be passed from one to the other unchanged. A count
// whose worth nets to 0 posts no entry.
void InventoryRepository::_post_adjustment_journal(Connection& c, qint64 adjustment_id, const QString& adjustment_no,
                                                   double total_value) {
  const double value = round_money(total_value, store_currency_decimals(c));
  if (value == 0.0) return;
  const bool gained = value > 0;
  const double amount = std::fabs(value);
  const QString debit_account = gained ? ACCOUNT_INVENTORY : ACCOUNT_INVENTORY_ADJUSTMENT;
  const QString credit_account = gained ? ACCOUNT_INVENTORY_ADJUSTMENT : ACCOUNT_INVENTORY;
  const QList<PostingLine> lines = {
      PostingLine{{"account_code", debit_account}, {"debit", amount}, {"description", adjustment_no}},
      PostingLine{{"account_code", credit_account}, {"credit", amount}, {"description", adjustment_no}}};
  post_journal_entry(c, QStringLiteral("تسوية جرد ") + adjustment_no, kAdjustmentKind, adjustment_id, lines);
}

// ---------------------------------------------------------------- warehouse transfers

QString InventoryRepository::next_transfer_no() {
  return db_session([](Connection& c) { return preview_document_number(c, kTransferSequence); });
}

// Follows the pattern of create_adjustment, with one lookup by key outside the lock and one under
// it. It posts nothing to the journal, since the worth of the stock stays the same.
Record InventoryRepository::create_transfer(Record& transfer, const Records& items) {
  const QString key = document_key(transfer);
  return store_once(STOCK_TRANSFER_KEYS, key, document_digest(transfer).toString(), [&] { return db_session([&](Connection& c) -> Record {
    hold_write_lock(c);
    if (std::optional<Record> stored = stored_document(c, STOCK_TRANSFER_KEYS, key)) return *stored;
    const QString number = claim_document_number(c, kTransferSequence, transfer.value(QStringLiteral("transfer_no")));
    transfer[QStringLiteral("transfer_no")] = number;
    const qint64 source = require_int(require_key(transfer, QStringLiteral("from_warehouse_id")),
                                      QStringLiteral("from_warehouse_id"));
    const qint64 destination = require_int(require_key(transfer, QStringLiteral("to_warehouse_id")),
                                           QStringLiteral("to_warehouse_id"));
    const qint64 id = c.execute(QStringLiteral("INSERT INTO stock_transfers (transfer_no, from_warehouse_id, "
                                               "to_warehouse_id, notes, sync_status, client_key, client_digest) "
                                               "VALUES (?, ?, ?, ?, 'pending', ?, ?)"),
                                {number, source, destination,
                                 transfer.contains(QStringLiteral("notes")) ? transfer.value(QStringLiteral("notes"))
                                                                            : QVariant(QStringLiteral("")),
                                 document_key_value(transfer), document_digest(transfer)})
                          .lastrowid();
    QList<TransferLine> lines;
    QList<QVariantList> rows;
    for (const Record& item : items) {
      const qint64 product_id = require_int(require_key(item, QStringLiteral("product_id")), QStringLiteral("product_id"));
      const QVariant name = require_key(item, QStringLiteral("product_name"));
      // The sign is dropped, so -3 moves 3 in the same direction as 3 would. The direction comes
      // from the two warehouses alone.
      const double quantity =
          std::fabs(require_double(require_key(item, QStringLiteral("quantity")), QStringLiteral("quantity")));
      lines << TransferLine{product_id, text_of(name), quantity};
      rows.append({id, product_id, name, quantity});
    }
    // The header is already inserted, because the movements need its id. A line without enough
    // stock throws here and takes the header back with it.
    move_between(c, source, destination, lines, QStringLiteral("stock_transfer_out"),
                 QStringLiteral("stock_transfer_in"), id, number);
    if (!rows.isEmpty())
      c.executemany(QStringLiteral("INSERT INTO stock_transfer_items (transfer_id, product_id, product_name, quantity, "
                                   "sync_status) VALUES (?, ?, ?, ?, 'pending')"),
                    rows);
    return Record{{"id", id}, {"transfer_no", number}};
  }); });
}

// Reverses a completed transfer by moving the goods back under the same reference. The first
// movements stay, so the history shows both directions.
void InventoryRepository::cancel_transfer(qint64 transfer_id, std::optional<qint64> user_id, const QString& reason) {
  db_session([&](Connection& c) {
    auto header = c.execute(QStringLiteral("SELECT id, transfer_no, from_warehouse_id, to_warehouse_id, status "
                                           "FROM stock_transfers WHERE id = ?"),
                            {transfer_id})
                      .fetchone();
    if (!header) throw UserError(QStringLiteral("التحويل غير موجود"));
    const QString status = (*header)["status"].toString();
    // Cancelling twice returns quietly: the goods do not move back a second time and no second
    // audit row is written.
    if (status == QLatin1String("cancelled")) return;
    if (status != QLatin1String("completed")) {
      throw UserError(QStringLiteral("لا يمكن إلغاء هذا التحويل في حالته الحالية"));
    }
    const QString number = (*header)["transfer_no"].toString();
    const qint64 source = to_int((*header)["from_warehouse_id"]);
    const qint64 destination = to_int((*header)["to_warehouse_id"]);
    // The quantities come from the stored lines, so what goes back is what the transfer recorded.
    const QList<Row> lines = c.execute(QStringLiteral("SELECT product_id, product_name, quantity FROM "
                                                      "stock_transfer_items WHERE transfer_id = ? ORDER BY id"),
                                       {transfer_id})
                                 .fetchall();
    QList<TransferLine> back;
    for (const Row& line : lines)
      back << TransferLine{to_int(line["product_id"]), line["product_name"].toString(),
                           std::fabs(to_double(line["quantity"]))};
    // Source and destination are swapped, so the stock check now applies to the warehouse that
    // received the goods. If it has passed them on and negative stock is not allowed, the
    // cancellation is refused.
    move_between(c, destination, source, back, QStringLiteral("stock_transfer_cancel_out"),
                 QStringLiteral("stock_transfer_cancel_in"), transfer_id, number);
    const QString note = reason.isEmpty() ? QStringLiteral("ملغى") : (QStringLiteral("ملغى: ") + reason).trimmed();
    // The note is added on a new line below the notes that are there, which keeps what the
    // transfer said before.
    c.execute(QStringLiteral("UPDATE stock_transfers SET status = 'cancelled', cancelled_at = CURRENT_TIMESTAMP, "
                             "notes = TRIM(COALESCE(notes, '') || CHAR(10) || ?) WHERE id = ?"),
              {note, transfer_id});
    // Written on the same connection, so the audit row exists only if the cancellation does.
    append_audit_row(c, QStringLiteral("cancel"), QStringLiteral("stock_transfer"), transfer_id, number,
                     QStringLiteral("إلغاء تحويل مخزني ") + number, catalog::id_param(user_id), QString(), QString());
  });
}

Records InventoryRepository::list_transfers(qint64 limit) {
  return db_session([&](Connection& c) {
    // The total is a subquery, so the joins cannot multiply it, and it adds up quantities of
    // different products. The left joins keep a transfer in the list even when a warehouse row is
    // not found. A negative limit means no limit in SQLite.
    return c.execute(QStringLiteral(
                         "SELECT t.id, t.transfer_no, t.transfer_date, t.status, t.notes, t.from_warehouse_id, "
                         "fw.name AS from_warehouse_name, t.to_warehouse_id, tw.name AS to_warehouse_name, "
                         "COALESCE((SELECT SUM(i.quantity) FROM stock_transfer_items i WHERE i.transfer_id = t.id), 0) "
                         "AS total_quantity FROM stock_transfers t "
                         "LEFT JOIN warehouses fw ON fw.id = t.from_warehouse_id "
                         "LEFT JOIN warehouses tw ON tw.id = t.to_warehouse_id ORDER BY t.id DESC LIMIT ?"),
                     {limit})
        .fetchall_maps();
  });
}

}  // namespace tarnu
