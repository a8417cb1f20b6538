#include "accounting_pos/repositories/product_repository.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "accounting_pos/core/money.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/database/search_index.h"
#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/helpers/document_keys.h"
#include "accounting_pos/helpers/sequences.h"
#include "accounting_pos/i18n.h"
#include "accounting_pos/repositories/catalog_values.h"
#include "accounting_pos/repositories/account_repository.h"
#include "accounting_pos/repositories/inventory_repository.h"
#include "accounting_pos/helpers/record_use.h"

namespace tarnu {

using catalog::is_blank;
using catalog::text_of;

namespace {

const QString kProductSequence = QStringLiteral("product");
// Reference type of the journal entry that carries a product's opening stock value.
const QString kOpeningStockReference = QStringLiteral("product_opening");
// Reference type of the entries that revalue the stock held when a product's
// cost is changed on its card, one entry per change.
const QString kCostRevaluationReference = QStringLiteral("product_revaluation");

// Columns of a ProductSearchRow but its warehouse_stock: the stock sum is
// read once and search_rows_of gives it under both names (they follow one
// warehouse rule, see list_products).
QString search_row_columns(bool with_warehouse) {
  const QString sum = with_warehouse
                          ? QStringLiteral("COALESCE((SELECT SUM(s.current_balance) FROM product_stocks s "
                                           "WHERE s.product_id = p.id AND s.warehouse_id = ?), 0)")
                          : QStringLiteral("COALESCE((SELECT SUM(s.current_balance) FROM product_stocks s "
                                           "WHERE s.product_id = p.id), 0)");
  return QStringLiteral(
             "p.id, p.code, p.name_ar, p.name_en, p.barcode, p.public_sale_price, p.last_purchase_cost, p.is_tax_exempt, "
             "p.is_blocked, "
             "%1 AS total_stock")  // last: see search_record
      .arg(sum);
}

// The in-stock rule of the lists: a positive balance in the given warehouse.
const QString kInStock = QStringLiteral(
    " AND EXISTS (SELECT 1 FROM product_stocks w WHERE w.product_id = p.id "
    "AND w.warehouse_id = ? AND w.current_balance > 0)");

Records rows_of(Cursor cursor) { return cursor.fetchall_maps(); }

// A row of search_row_columns from its column `first` on, as a record
// with the stock sum (the last column) under both of its names. The keys go
// in in their order, worked out once per list of columns.
Record search_record(const Row& row, qsizetype first = 0) {
  static const QString warehouse = QStringLiteral("warehouse_stock");
  struct Order {
    QStringList names;  // held, so that equal storage means the same list
    qsizetype first = -1;
    QList<qsizetype> columns;  // by key; -1 stands for warehouse_stock
  };
  thread_local Order order;
  const QStringList names = row.keys();
  const QVariantList& values = row.values();
  if (values.isEmpty()) return Record();
  if (order.first != first || order.names.constData() != names.constData() || order.names.size() != names.size()) {
    order = Order{names, first, {}};
    QMap<QString, qsizetype> by_key;
    for (qsizetype i = values.size() - 1; i >= first; --i) by_key.insert(names[i], i);  // the first of equal names
    by_key.insert(warehouse, -1);
    order.columns = by_key.values();
  }
  std::map<QString, QVariant> record;
  for (const qsizetype i : order.columns)
    record.emplace_hint(record.end(), i < 0 ? warehouse : names[i], i < 0 ? values.last() : values[i]);
  return Record(std::move(record));
}

Records search_rows_of(Cursor cursor) {
  Records rows;
  while (const auto row = cursor.fetchone()) rows << search_record(*row);
  return rows;
}

constexpr int kSearchLimit = 50;

// The statements of a search, made once for each kind of list: which
// balance the rows carry, whether blocked and empty products are left out,
// whether a category narrows it. The parameters follow each text in order:
// the warehouse of the balance, the terms, then the filters' values.
struct SearchStatements {
  QString exact;          // the exact code or barcode matches, in name order
  QString exact_ids;      // the ids they name and the row of the first
  QString narrowed;       // the index's candidates, checked as the scan would
  // The names in order, those that may hold the term checked; by whether
  // the term has no ASCII letter (then its bytes are sought in the name).
  std::array<QString, 2> narrowed_walk;
  // The same when no product holds the term beside its name, in steps: the
  // next names in order that hold the term, read from the name index alone
  // (no product row is read for a name walked past), each with its row and
  // whether it passes the other checks.
  std::array<QString, 2> holder_walk;
  QString walk;           // the first names up to a bound
  QString walk_unbounded; // the same on a table too short for a bound
  QString scan;           // the whole table
};

const SearchStatements& search_statements(bool with_warehouse, bool saleable, bool category) {
  static const std::array<SearchStatements, 8> all = [] {
    std::array<SearchStatements, 8> made;
    for (int kind = 0; kind < 8; ++kind) {
      const bool warehouse = kind & 1;
      const bool in_stock_only = kind & 2;
      const bool by_category = kind & 4;
      const QString columns = search_row_columns(warehouse);
      QString filters = in_stock_only ? QStringLiteral(" AND +p.is_blocked = 0") : QString();
      if (warehouse && in_stock_only) filters += kInStock;
      if (by_category) filters += QStringLiteral(" AND p.main_category_id = ?");
      const QString matches = QStringLiteral(
          "(p.code LIKE ? OR p.barcode LIKE ? OR p.name_ar LIKE ? OR COALESCE(p.name_en, '') LIKE ? OR ");
      SearchStatements& s = made[kind];
      s.exact = QStringLiteral(
                    "SELECT %1 FROM products p WHERE (p.code = ? OR p.barcode = ? OR p.id IN "
                    "(SELECT product_id FROM product_barcodes WHERE barcode = ?))%2 ORDER BY p.name_ar LIMIT %3")
                    .arg(columns, filters)
                    .arg(kSearchLimit);
      // The product of each unique index, and the row of the first of them
      // unless blocked or of another category; one row always, without
      // temporary tables. With a warehouse the sum is its one balance, so
      // the in-stock rule is checked on it afterwards.
      QString exact_filters = in_stock_only ? QStringLiteral(" AND +p.is_blocked = 0") : QString();
      if (by_category) exact_filters += QStringLiteral(" AND p.main_category_id = ?");
      s.exact_ids = QStringLiteral(
                        "SELECT k.a, k.b, k.c, %1 FROM (SELECT (SELECT id FROM products WHERE code = ?) AS a, "
                        "(SELECT id FROM products WHERE barcode = ?) AS b, (SELECT product_id FROM "
                        "product_barcodes WHERE barcode = ?) AS c) k LEFT JOIN products p ON p.id = "
                        "COALESCE(k.a, k.b, k.c)%2")
                        .arg(columns, exact_filters);
      // A candidate's own barcodes are looked up by its id: a list of every
      // barcode holding the term would read the whole barcode table.
      const QString own_barcodes = QStringLiteral(
          "EXISTS (SELECT 1 FROM product_barcodes b WHERE b.product_id = p.id AND b.barcode LIKE ?))");
      s.narrowed = QStringLiteral(
                       "SELECT %1 FROM (SELECT p.id AS id, p.name_ar AS name FROM (SELECT rowid AS id FROM %2 "
                       "WHERE %2 MATCH ? UNION SELECT rowid FROM %3 WHERE %3 MATCH ?) m CROSS JOIN products p ON "
                       "p.id = m.id WHERE %4%5%6 ORDER BY p.name_ar, p.id LIMIT %7) s CROSS JOIN products p ON "
                       "p.id = s.id ORDER BY s.name, s.id")
                       .arg(columns, PRODUCT_SEARCH_INDEX, PRODUCT_SEARCH_TEXTS, matches, own_barcodes, filters)
                       .arg(kSearchLimit);
      // Many candidates: ordering them all reads most of the table for
      // their names. The name index is walked instead, each entry's name
      // checked from the index itself; only products whose name holds the
      // term, or that the index finds by their other texts ("+p.id" keeps
      // that a list checked from the index alone), have their rows read.
      const QString walk_order = QStringLiteral(" AND %1%2%3 ORDER BY p.name_ar, p.id LIMIT %4")
                                     .arg(matches, own_barcodes, filters)
                                     .arg(kSearchLimit);
      // LIKE folds ASCII letters only: for a term without them the name
      // holds it exactly when it holds its bytes, which is cheaper to seek.
      for (const bool bytes : {false, true}) {
        const QString holds = bytes ? QStringLiteral("instr(p.name_ar, ?) > 0") : QStringLiteral("p.name_ar LIKE ?");
        s.narrowed_walk[bytes] = QStringLiteral("SELECT %1 FROM products p WHERE (%2 OR +p.id IN (SELECT rowid "
                                                "FROM %3 WHERE %3 MATCH ?))")
                                     .arg(columns, holds, PRODUCT_SEARCH_TEXTS) +
                                 walk_order;
        // The name and the checks come first: a row's columns end with
        // its balance (search_record).
        s.holder_walk[bytes] = QStringLiteral("SELECT h.name, (1%1) AS kept, %2 FROM (SELECT p.id AS id, p.name_ar AS "
                                              "name FROM products p WHERE %3 AND (p.name_ar, p.id) > (?, ?) ORDER BY "
                                              "p.name_ar, p.id LIMIT ?) h CROSS JOIN products p ON p.id = h.id "
                                              "ORDER BY h.name, h.id")
                                   .arg(filters, columns, holds);
      }
      const QString walk = QStringLiteral(
                               "SELECT %1 FROM products p WHERE %2EXISTS (SELECT 1 FROM product_barcodes b WHERE "
                               "b.product_id = p.id AND b.barcode LIKE ?))%3%4 ORDER BY p.name_ar LIMIT %5")
                               .arg(columns, matches, filters);
      s.walk = walk.arg(QStringLiteral(" AND p.name_ar <= ?")).arg(kSearchLimit);
      s.walk_unbounded = walk.arg(QString()).arg(kSearchLimit);
      s.scan = QStringLiteral(
                   "SELECT %1 FROM products p%2 WHERE %3p.id IN (SELECT product_id FROM product_barcodes "
                   "WHERE barcode LIKE ?))%4 ORDER BY p.name_ar LIMIT %5")
                   .arg(columns, by_category ? QString() : QStringLiteral(" NOT INDEXED"), matches, filters)
                   .arg(kSearchLimit);
    }
    return made;
  }();
  return all[(with_warehouse ? 1 : 0) | (saleable ? 2 : 0) | (category ? 4 : 0)];
}

}  // namespace

// ---------------------------------------------------------------- columns

const QStringList& ProductRepository::product_columns() {
  static const QStringList columns = {
      "code", "name_ar", "name_en", "barcode", "description", "main_category_id",
      "secondary_category_id", "analysis_category_1_id", "analysis_category_2_id", "main_unit_id",
      "packing_quantity", "average_cost", "last_purchase_cost", "reorder_limit", "public_sale_price",
      "sale_price_2", "sale_price_3", "minimum_sale_price", "is_assembly", "assemble_on_sale",
      "is_blocked", "is_tax_exempt", "has_expiry_date", "expiry_date"};
  return columns;
}

QVariant ProductRepository::_column_value(const QString& column, const QVariant& value) {
  static const QSet<QString> flags = {"is_assembly", "assemble_on_sale", "is_blocked", "is_tax_exempt",
                                      "has_expiry_date"};
  if (flags.contains(column)) return is_truthy(value) ? 1 : 0;
  if (column == QLatin1String("expiry_date")) return text_of(value).isEmpty() ? QVariant() : value;
  return value;
}

QVariantList ProductRepository::_product_params(const Record& product) {
  static const QSet<QString> texts = {"name_en", "barcode", "description"};
  static const QSet<QString> ones = {"packing_quantity"};
  static const QSet<QString> zeros = {"average_cost", "last_purchase_cost", "reorder_limit",
                                      "public_sale_price", "sale_price_2", "sale_price_3",
                                      "minimum_sale_price", "is_assembly", "assemble_on_sale",
                                      "is_blocked", "is_tax_exempt", "has_expiry_date"};
  QVariantList params;
  for (const QString& column : product_columns()) {
    auto it = product.constFind(column);
    if (it != product.constEnd()) {
      params << _column_value(column, it.value());
    } else if (column == QLatin1String("code") || column == QLatin1String("name_ar")) {
      catalog::require_key(product, column);  // throws
    } else if (texts.contains(column)) {
      params << QStringLiteral("");
    } else if (ones.contains(column)) {
      params << 1;
    } else if (zeros.contains(column)) {
      params << 0;
    } else {
      params << QVariant();
    }
  }
  return params;
}

// ---------------------------------------------------------------- writes

qint64 ProductRepository::create_product(Record& product, const Records& stocks, const Records& barcodes,
                                         const Records& unit_prices) {
  const QString key = document_key(product);
  const QString digest =
      key.isEmpty() ? QString() : record_digest(QStringLiteral("product"), product, {stocks, barcodes, unit_prices});
  const Record stored = store_once(PRODUCT_KEYS, key, digest, [&] { return db_session([&](Connection& c) -> Record {
    if (std::optional<Record> stored = stored_document(c, PRODUCT_KEYS, key)) return *stored;
    const QString code = claim_document_number(c, kProductSequence, product.value(QStringLiteral("code")));
    product[QStringLiteral("code")] = code;
    QString barcode = text_of(product.value(QStringLiteral("barcode")));
    if (barcode.isEmpty()) barcode = code;
    product[QStringLiteral("barcode")] = barcode;

    Records working;
    for (const Record& entry : barcodes) {
      if (!text_of(entry.value(QStringLiteral("barcode"))).isEmpty()) working << entry;
    }
    const bool present = std::any_of(working.cbegin(), working.cend(), [&](const Record& entry) {
      return text_of(entry.value(QStringLiteral("barcode"))) == barcode;
    });
    if (!present) {
      working.prepend(Record{{"barcode", barcode},
                             {"unit_id", product.value(QStringLiteral("main_unit_id"))},
                             {"is_primary", true}});
    }

    const QStringList& columns = product_columns();
    QStringList marks;
    for (int i = 0; i < columns.size(); ++i) marks << QStringLiteral("?");
    const qint64 id =
        c.execute(QStringLiteral("INSERT INTO products (%1, client_key, client_digest, sync_status) "
                                 "VALUES (%2, ?, ?, 'pending')")
                      .arg(columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
                  _product_params(product) + QVariantList{document_key_value(product),
                                                          digest.isEmpty() ? QVariant() : QVariant(digest)})
            .lastrowid();
    _replace_stocks(c, id, stocks);
    // The quantities as stored (a warehouse listed twice counts once).
    _post_opening_stock_value(
        c, id,
        to_double(c.execute(QStringLiteral("SELECT COALESCE(SUM(opening_balance), 0) FROM product_stocks "
                                           "WHERE product_id = ?"),
                            {id})
                      .scalar(),
                  0.0));
    _replace_barcodes(c, id, working);
    _replace_unit_prices(c, id, unit_prices);
    return Record{{"id", id}, {"code", code}};
  }); });
  product[QStringLiteral("code")] = stored.value(QStringLiteral("code"));
  return stored.value(QStringLiteral("id")).toLongLong();
}

void ProductRepository::update_product(qint64 product_id, const Record& product, const Records& stocks,
                                       const std::optional<Records>& barcodes,
                                       const std::optional<Records>& unit_prices) {
  db_session([&](Connection& c) {
    // A cost change revalues the stock held before the edits below, which
    // are then valued at the new cost; both figures are read under the write
    // lock so no sale or purchase slips in between.
    std::optional<Row> before;
    if (product.contains(QStringLiteral("average_cost"))) {
      hold_write_lock(c);
      before = c.execute(QStringLiteral("SELECT average_cost, COALESCE((SELECT SUM(s.current_balance) FROM "
                                        "product_stocks s WHERE s.product_id = p.id), 0) FROM products p "
                                        "WHERE p.id = ?"),
                         {product_id})
                   .fetchone();
    }
    QStringList sets;
    QVariantList params;
    for (const QString& column : product_columns()) {
      auto it = product.constFind(column);
      if (it == product.constEnd()) continue;
      sets << column + QStringLiteral(" = ?");
      params << _column_value(column, it.value());
    }
    if (!sets.isEmpty()) {
      params << product_id;
      c.execute(QStringLiteral("UPDATE products SET %1, sync_status = 'pending' WHERE id = ?")
                    .arg(sets.join(QStringLiteral(", "))),
                params);
    }
    if (before) _post_cost_revaluation(c, product_id, to_double((*before)[0], 0.0), to_double((*before)[1], 0.0));
    _apply_stock_edits(c, product_id, stocks);
    if (barcodes) {
      _replace_barcodes(c, product_id, *barcodes);
    } else if (product.contains(QStringLiteral("barcode"))) {
      const QString barcode = text_of(product.value(QStringLiteral("barcode")));
      if (!barcode.isEmpty()) {
        QVariant unit = product.value(QStringLiteral("main_unit_id"));
        if (!product.contains(QStringLiteral("main_unit_id"))) {
          unit = c.execute(QStringLiteral("SELECT main_unit_id FROM products WHERE id = ?"), {product_id})
                     .scalar();
        }
        _sync_primary_barcode(c, product_id, barcode, unit);
      }
    }
    if (unit_prices) _replace_unit_prices(c, product_id, *unit_prices);
  });
}

void ProductRepository::delete_product(qint64 product_id, const std::function<void(Connection&)>& in_same_unit) {
  db_session([&](Connection& c) {
    delete_unless_used(c, QStringLiteral("products"), product_id);
    delete_journal_for_reference(c, kOpeningStockReference, product_id);
    delete_journal_for_reference(c, kCostRevaluationReference, product_id);
    if (in_same_unit) in_same_unit(c);
  });
}

QString ProductRepository::next_code() {
  return db_session([](Connection& c) { return preview_document_number(c, kProductSequence); });
}

void ProductRepository::_replace_stocks(Connection& c, qint64 product_id, const Records& stocks) {
  // A new product has no movements yet, so its live balance is its opening
  // quantity; a different figure from the editor would leave a balance that
  // no movement explains.
  for (const Record& entry : stocks) {
    const QVariant opening = catalog::require_key(entry, QStringLiteral("opening_balance"));
    c.execute(QStringLiteral(
                  "INSERT INTO product_stocks (product_id, warehouse_id, opening_balance, current_balance, "
                  "sync_status) VALUES (?, ?, ?, ?, 'pending') "
                  "ON CONFLICT(product_id, warehouse_id) DO UPDATE SET "
                  "opening_balance = excluded.opening_balance, current_balance = excluded.current_balance, "
                  "sync_status = 'pending'"),
              {product_id, catalog::require_key(entry, QStringLiteral("warehouse_id")), opening, opening});
  }
}

void ProductRepository::_apply_stock_edits(Connection& c, qint64 product_id, const Records& stocks) {
  if (stocks.isEmpty()) return;
  hold_write_lock(c);  // the balances read here must still hold at commit
  const std::optional<Row> product =
      c.execute(QStringLiteral("SELECT name_ar FROM products WHERE id = ?"), {product_id}).fetchone();
  const QString name = product ? text_of((*product)[0]) : QString();
  const bool negative_allowed = InventoryRepository::allow_negative_stock(c);
  for (const Record& entry : stocks) {
    const qint64 warehouse_id =
        catalog::require_int(catalog::require_key(entry, QStringLiteral("warehouse_id")), QStringLiteral("warehouse_id"));
    const QVariant opening_given = entry.value(QStringLiteral("opening_balance"));
    const QVariant current_given = entry.value(QStringLiteral("current_balance"));
    const std::optional<Row> stored =
        c.execute(QStringLiteral("SELECT opening_balance, current_balance FROM product_stocks "
                                 "WHERE product_id = ? AND warehouse_id = ?"),
                  {product_id, warehouse_id})
            .fetchone();
    const double old_opening = stored ? to_double((*stored)[0], 0.0) : 0.0;
    const double old_current = stored ? to_double((*stored)[1], 0.0) : 0.0;

    // An opening edit moves the live balance by its change (the movements
    // since stay counted); otherwise a given current balance is the new
    // balance, reached by an adjustment booked as a stock count books it.
    double opening_change = 0.0;
    if (opening_given.isValid() && !opening_given.isNull()) {
      opening_change = catalog::require_figure(opening_given, QStringLiteral("opening_balance")) - old_opening;
    }
    double adjustment = 0.0;
    if (opening_change == 0.0 && current_given.isValid() && !current_given.isNull()) {
      adjustment = catalog::require_figure(current_given, QStringLiteral("current_balance")) - old_current;
    }
    if (opening_change == 0.0 && adjustment == 0.0) continue;
    const double after = old_current + opening_change + adjustment;
    if (!negative_allowed && after < -1e-9 && after < old_current) {
      const QString warehouse =
          text_of(c.execute(QStringLiteral("SELECT name FROM warehouses WHERE id = ?"), {warehouse_id}).scalar());
      throw UserError(QStringLiteral("لا يمكن أن يصبح رصيد الصنف %1 في المستودع %2 سالباً: الرصيد الحالي %3 "
                                     "والرصيد بعد التعديل %4")
                          .arg(name, warehouse, format_fixed(old_current, 3), format_fixed(after, 3)));
    }
    if (opening_change != 0.0) {
      c.execute(QStringLiteral(
                    "INSERT INTO product_stocks (product_id, warehouse_id, opening_balance, current_balance, "
                    "sync_status) VALUES (?, ?, ?, ?, 'pending') "
                    "ON CONFLICT(product_id, warehouse_id) DO UPDATE SET "
                    "current_balance = current_balance + (excluded.opening_balance - opening_balance), "
                    "opening_balance = excluded.opening_balance, sync_status = 'pending'"),
                {product_id, warehouse_id, old_opening + opening_change, old_opening + opening_change});
      _post_opening_stock_value(c, product_id, opening_change);
      continue;
    }
    Record count{{"warehouse_id", warehouse_id}, {"notes", QStringLiteral("تعديل كمية الصنف ") + name}};
    InventoryRepository::_write_adjustment(
        c, count,
        {Record{{"product_id", product_id},
                {"product_name", name},
                {"system_quantity", old_current},
                {"counted_quantity", old_current + adjustment}}});
  }
}

void ProductRepository::_post_opening_stock_value(Connection& c, qint64 product_id, double quantity_change) {
  if (quantity_change == 0.0) return;
  const std::optional<Row> product =
      c.execute(QStringLiteral("SELECT code FROM products WHERE id = ?"), {product_id}).fetchone();
  if (!product) return;
  // The entry carries the value of every opening quantity at the cost it
  // was entered at; a change adds its own value, at the average, to what
  // is booked.
  const double booked = posted_to_account(c, kOpeningStockReference, product_id, ACCOUNT_INVENTORY);
  const double change =
      InventoryRepository::value_at_average(c, {InventoryRepository::StockMove{product_id, quantity_change}}, true)
          .value(0, 0.0);
  const double value = round_money(booked + change, store_currency_decimals(c));
  const double amount = std::fabs(value);
  const QString inventory_side = value >= 0 ? QStringLiteral("debit") : QStringLiteral("credit");
  const QString equity_side = value >= 0 ? QStringLiteral("credit") : QStringLiteral("debit");
  post_journal_entry(c, QStringLiteral("رصيد افتتاحي مخزون الصنف ") + text_of((*product)[0]), kOpeningStockReference,
                     product_id,
                     {PostingLine{{"account_code", ACCOUNT_INVENTORY}, {inventory_side, amount}},
                      PostingLine{{"account_code", ACCOUNT_OPENING_BALANCES}, {equity_side, amount}}});
}

void ProductRepository::_post_cost_revaluation(Connection& c, qint64 product_id, double old_cost, double quantity) {
  if (quantity == 0.0) return;
  const std::optional<Row> product =
      c.execute(QStringLiteral("SELECT code, average_cost FROM products WHERE id = ?"), {product_id}).fetchone();
  if (!product) return;
  const double new_cost = to_double((*product)[1], 0.0);
  if (new_cost == old_cost) return;
  const double value = round_money((new_cost - old_cost) * quantity, store_currency_decimals(c));
  // The stock's worth moves by exactly what is posted: a cost typed as it
  // was shown (rounded) posts nothing and keeps the average it had.
  const double average = (old_cost * quantity + value) / quantity;
  if (average != new_cost)
    c.execute(QStringLiteral("UPDATE products SET average_cost = ?, sync_status = 'pending' WHERE id = ?"),
              {average, product_id});
  if (value == 0.0) return;
  const double amount = std::fabs(value);
  const QString inventory_side = value > 0 ? QStringLiteral("debit") : QStringLiteral("credit");
  const QString adjustment_side = value > 0 ? QStringLiteral("credit") : QStringLiteral("debit");
  add_journal_entry(c,
                    QStringLiteral("إعادة تقييم مخزون الصنف %1: التكلفة من %2 إلى %3")
                        .arg(text_of((*product)[0]), format_cost(old_cost), format_cost(new_cost)),
                    kCostRevaluationReference, product_id,
                    {PostingLine{{"account_code", ACCOUNT_INVENTORY}, {inventory_side, amount}},
                     PostingLine{{"account_code", ACCOUNT_INVENTORY_ADJUSTMENT}, {adjustment_side, amount}}});
}

void ProductRepository::_replace_barcodes(Connection& c, qint64 product_id, const Records& barcodes) {
  c.execute(QStringLiteral("DELETE FROM product_barcodes WHERE product_id = ?"), {product_id});
  for (const Record& entry : barcodes) {
    const QString barcode = text_of(entry.value(QStringLiteral("barcode")));
    if (barcode.isEmpty()) continue;
    c.execute(QStringLiteral("INSERT INTO product_barcodes (product_id, barcode, unit_id, is_primary, "
                             "sync_status) VALUES (?, ?, ?, ?, 'pending')"),
              {product_id, barcode, entry.value(QStringLiteral("unit_id")),
               is_truthy(entry.value(QStringLiteral("is_primary"))) ? 1 : 0});
  }
}

void ProductRepository::_clear_primary_barcodes(Connection& c, qint64 product_id) {
  c.execute(QStringLiteral("UPDATE product_barcodes SET is_primary = 0, sync_status = 'pending' "
                           "WHERE product_id = ?"),
            {product_id});
}

void ProductRepository::_replace_unit_prices(Connection& c, qint64 product_id, const Records& unit_prices) {
  c.execute(QStringLiteral("DELETE FROM product_unit_prices WHERE product_id = ?"), {product_id});
  QSet<QString> seen;
  for (const Record& entry : unit_prices) {
    const QVariant unit = entry.value(QStringLiteral("unit_id"));
    if (is_blank(unit)) continue;
    const QString key = unit.toString();
    if (seen.contains(key)) continue;
    seen.insert(key);
    const QVariant packing = entry.value(QStringLiteral("packing_quantity"));
    const QVariant price = entry.value(QStringLiteral("sale_price"));
    c.execute(QStringLiteral("INSERT INTO product_unit_prices (product_id, unit_id, packing_quantity, "
                             "sale_price, barcode, sync_status) VALUES (?, ?, ?, ?, ?, 'pending')"),
              {product_id, unit, packing.isNull() ? QVariant(1) : packing,
               price.isNull() ? QVariant(0) : price,
               entry.contains(QStringLiteral("barcode")) && !entry.value(QStringLiteral("barcode")).isNull()
                   ? entry.value(QStringLiteral("barcode"))
                   : QVariant(QStringLiteral(""))});
  }
}

void ProductRepository::_sync_primary_barcode(Connection& c, qint64 product_id, const QString& barcode,
                                              const QVariant& unit_id) {
  auto same = c.execute(QStringLiteral("SELECT id, is_primary FROM product_barcodes "
                                       "WHERE product_id = ? AND barcode = ?"),
                        {product_id, barcode})
                  .fetchone();
  if (same) {
    if (to_int((*same)[1]) != 1) {
      _clear_primary_barcodes(c, product_id);
      c.execute(QStringLiteral("UPDATE product_barcodes SET is_primary = 1, sync_status = 'pending' WHERE id = ?"),
                {(*same)[0]});
    }
    return;
  }
  const QVariant primary = c.execute(QStringLiteral("SELECT id FROM product_barcodes WHERE product_id = ? "
                                                    "AND is_primary = 1 ORDER BY id LIMIT 1"),
                                     {product_id})
                               .scalar();
  if (!primary.isNull()) {
    c.execute(QStringLiteral("UPDATE product_barcodes SET barcode = ?, sync_status = 'pending' WHERE id = ?"),
              {barcode, primary});
  } else {
    c.execute(QStringLiteral("INSERT INTO product_barcodes (product_id, barcode, unit_id, is_primary, "
                             "sync_status) VALUES (?, ?, ?, 1, 'pending')"),
              {product_id, barcode, unit_id});
  }
}

// ---------------------------------------------------------------- reads

Records ProductRepository::list_products(std::optional<qint64> warehouse_id, std::optional<qint64> limit,
                                         Listing listing) {
  const bool saleable = listing == Listing::Saleable;
  qint64 rows = (!limit || *limit == 0) ? 500 : *limit;
  rows = std::max<qint64>(1, rows);
  // "+is_blocked" keeps the planner on the name index, so the walk stops
  // after `rows` products instead of sorting the whole table.
  QString sql = QStringLiteral("SELECT %1 FROM products p WHERE %2")
                    .arg(search_row_columns(warehouse_id.has_value()),
                         saleable ? QStringLiteral("+p.is_blocked = 0") : QStringLiteral("1"));
  QVariantList params;
  if (warehouse_id) {
    params << *warehouse_id;  // the sum
    if (saleable) {
      sql += kInStock;
      params << *warehouse_id;
    }
  }
  sql += QStringLiteral(" ORDER BY p.name_ar LIMIT ?");
  params << rows;
  return db_session([&](Connection& c) { return search_rows_of(c.execute(sql, params)); });
}

Records ProductRepository::search_products(const QString& term, std::optional<qint64> category_id,
                                           std::optional<qint64> warehouse_id, Listing listing) {
  const bool saleable = listing == Listing::Saleable;
  constexpr int kProbeRows = 1000;
  constexpr int kScannedCodeLength = 8;
  const ProductSearchCandidateLimits limits = product_search_candidate_limits();
  const QString trimmed = term.trimmed();
  const std::optional<qint64> category = catalog::nonzero(category_id);
  const SearchStatements& statements = search_statements(warehouse_id.has_value(), saleable, category.has_value());

  // Values of the filters shared by the exact look-up and the pattern search.
  QVariantList filter_params;
  if (warehouse_id && saleable) filter_params << *warehouse_id;
  if (category) filter_params << *category;
  QVariantList head;
  if (warehouse_id) head << *warehouse_id;
  const auto with_terms = [&](const QVariant& value, int count) {
    QVariantList params = head;
    for (int i = 0; i < count; ++i) params << value;
    return params;
  };

  return db_session([&](Connection& c) {
    Records result;
    QSet<qint64> taken;
    if (!trimmed.isEmpty()) {
      // An exact code or barcode is what a scanner sends; it must never be
      // pushed out of the capped list by products with earlier names. Each
      // unique index names at most one product; only two different ones (a
      // code that is also another product's barcode) need the ordered query.
      bool ordered = !product_search_index_enabled();
      if (!ordered) {
        QVariantList params;
        params.reserve(5);
        params << head << trimmed << trimmed << trimmed;
        if (category) params << *category;
        Cursor cursor = c.execute(statements.exact_ids, params);
        const std::optional<Row> found = cursor.fetchone();
        QVariant named;
        for (int i = 0; found && i < 3; ++i) {
          const QVariant& id = (*found)[i];
          if (id.isNull()) continue;
          if (!named.isNull() && id != named) ordered = true;
          named = id;
        }
        const bool kept = found && !(*found)[3].isNull() &&
                          !(warehouse_id && saleable && found->values().last().toDouble() <= 0);
        if (!ordered && kept) result << search_record(*found, 3);
      }
      if (ordered) result = search_rows_of(c.execute(statements.exact, with_terms(trimmed, 3) + filter_params));
      // A scanned barcode (EAN-8 and longer) that hits answers on its own:
      // the unique indexes give it at once, while completing the list with
      // products that merely contain the code would cost a scan of the
      // whole catalogue on every scan at the till.
      if (!result.isEmpty() && trimmed.size() >= kScannedCodeLength) return result;
      for (const Record& row : result) taken.insert(to_int(row.value(QStringLiteral("id"))));
    }
    const auto add_rows = [&](const Records& rows) {
      for (const Record& row : rows) {
        if (result.size() >= kSearchLimit) break;
        if (!taken.contains(to_int(row.value(QStringLiteral("id"))))) result << row;
      }
    };
    const QString pattern = QStringLiteral("%") + trimmed + QStringLiteral("%");

    // The trigram index names the products that can hold the term; the
    // same conditions then pick and order them as the scan would. The rows
    // are picked first and their columns (balances) read for the 50 kept.
    const auto match = product_search_match(trimmed);
    const bool narrowed = match && ensure_product_search_index(c);
    const auto search_narrowed = [&] {
      QVariantList params = head;
      params << *match << *match << pattern << pattern << pattern << pattern << pattern << filter_params;
      add_rows(search_rows_of(c.execute(statements.narrowed, params)));
    };
    bool beside_name = false;  // some product holds the term in a text beside its name
    const auto walk_narrowed = [&] {
      const bool bytes = std::none_of(trimmed.cbegin(), trimmed.cend(), [](QChar ch) {
        return ch.unicode() < 0x80 && ch.isLetter();
      });
      const QVariant holds = bytes ? QVariant(trimmed) : QVariant(pattern);
      if (beside_name) {
        QVariantList params = head;
        params << holds << *match << pattern << pattern << pattern << pattern << pattern << filter_params;
        add_rows(search_rows_of(c.execute(statements.narrowed_walk[bytes], params)));
        return;
      }
      // Reading a row for every name walked past costs more than the walk:
      // the holders are taken from the name index in batches, and only
      // their rows are read and checked, until the list is full or no name
      // is left. The batches follow one another in name order, so the list
      // is the plain walk's. A holder is found and read in one statement,
      // so its name is the one that was tested.
      QVariant after_name = QString();
      QVariant after_id = -1;
      for (qint64 batch = kSearchLimit; result.size() < kSearchLimit; batch = std::min<qint64>(batch * 2, 4096)) {
        QVariantList params = filter_params;
        params << head << holds << after_name << after_id << batch;
        qint64 walked = 0;
        Records kept;
        for (const Row& row : c.execute(statements.holder_walk[bytes], params)) {
          ++walked;
          after_name = row[0];
          after_id = row[2];
          if (row[1].toBool()) kept << search_record(row, 2);
        }
        add_rows(kept);
        if (walked < batch) return;
      }
    };
    // A term the index finds in few products skips the walk below: few are
    // ordered by name at once, more are picked along the name index, which
    // checks names from the index itself and so costs little however many
    // names hold the term. The walk below is left to terms that many
    // products hold beside their names (codes, barcodes), which it finds
    // early among the first names.
    if (narrowed) {
      const Row counts = *c.execute(QStringLiteral("SELECT (SELECT COUNT(*) FROM (SELECT 1 FROM %1 WHERE %1 MATCH ? "
                                                   "LIMIT %3)), (SELECT COUNT(*) FROM (SELECT 1 FROM %2 WHERE %2 "
                                                   "MATCH ? LIMIT %4))")
                                        .arg(PRODUCT_SEARCH_INDEX, PRODUCT_SEARCH_TEXTS)
                                        .arg(limits.few + 1)
                                        .arg(limits.many + 1),
                                    {*match, *match})
                               .fetchone();
      const qint64 beside = counts[1].toLongLong();
      beside_name = beside > 0;
      if (counts[0].toLongLong() + beside <= limits.few) {  // at most that many; some counted twice
        search_narrowed();
        return result;
      }
      if (beside <= limits.many) {
        walk_narrowed();
        return result;
      }
    }

    // Most terms match densely: walking the first names in order finds the
    // 50 rows at once. The walk is bounded by the name at position
    // kProbeRows, so a sparse term cannot turn it into a walk of random
    // reads over the whole table; then one sequential scan takes over.
    const QVariant threshold = c.execute(QStringLiteral("SELECT name_ar FROM products ORDER BY name_ar "
                                                        "LIMIT 1 OFFSET %1")
                                             .arg(kProbeRows - 1))
                                   .scalar();
    QVariantList walk_params = with_terms(pattern, 5) + filter_params;
    if (!threshold.isNull()) walk_params << threshold;
    const Records walked =
        search_rows_of(c.execute(threshold.isNull() ? statements.walk_unbounded : statements.walk, walk_params));
    if (threshold.isNull() || walked.size() >= kSearchLimit) {
      add_rows(walked);
      return result;
    }
    if (narrowed) {
      walk_narrowed();
      return result;
    }
    add_rows(search_rows_of(c.execute(statements.scan, with_terms(pattern, 5) + filter_params)));
    return result;
  });
}

Records ProductRepository::list_barcodes(const QString& term) {
  const QString pattern = QStringLiteral("%") + term.trimmed() + QStringLiteral("%");
  QString sql = QStringLiteral(
      "SELECT b.id, b.product_id, p.code AS product_code, p.name_ar AS product_name, b.barcode, "
      "b.unit_id, u.name AS unit_name, u.name_en AS unit_name_en, b.is_primary "
      "FROM product_barcodes b JOIN products p ON p.id = b.product_id "
      "LEFT JOIN units u ON u.id = b.unit_id");
  QVariantList params;
  if (pattern != QLatin1String("%%")) {
    sql += QStringLiteral(" WHERE p.code LIKE ? OR p.name_ar LIKE ? OR b.barcode LIKE ?");
    params << pattern << pattern << pattern;
  }
  sql += QStringLiteral(" ORDER BY p.name_ar, b.is_primary DESC, b.id LIMIT 500");
  return db_session([&](Connection& c) { return rows_of(c.execute(sql, params)); });
}

namespace {

std::optional<Record> product_on(Connection& c, qint64 product_id) {
  return c.execute(QStringLiteral("SELECT * FROM products WHERE id = ?"), {product_id}).fetchone_map();
}

Records stocks_on(Connection& c, qint64 product_id) {
  return rows_of(c.execute(QStringLiteral(
                               "SELECT w.id AS warehouse_id, w.name AS warehouse_name, "
                               "COALESCE(s.opening_balance, 0) AS opening_balance, "
                               "COALESCE(s.current_balance, 0) AS current_balance "
                               "FROM warehouses w LEFT JOIN product_stocks s "
                               "ON s.warehouse_id = w.id AND s.product_id = ? ORDER BY w.id"),
                           {product_id}));
}

Records barcodes_on(Connection& c, qint64 product_id) {
  return rows_of(c.execute(QStringLiteral(
                               "SELECT b.id, b.barcode, b.unit_id, u.name AS unit_name, "
                               "u.name_en AS unit_name_en, b.is_primary FROM product_barcodes b "
                               "LEFT JOIN units u ON u.id = b.unit_id WHERE b.product_id = ? "
                               "ORDER BY b.is_primary DESC, b.id"),
                           {product_id}));
}

Records unit_prices_on(Connection& c, qint64 product_id) {
  return rows_of(c.execute(QStringLiteral(
                               "SELECT pu.id, pu.unit_id, u.name AS unit_name, u.name_en AS unit_name_en, "
                               "pu.packing_quantity, pu.sale_price, pu.barcode FROM product_unit_prices pu "
                               "JOIN units u ON u.id = pu.unit_id WHERE pu.product_id = ? ORDER BY pu.id"),
                           {product_id}));
}

// A product's stocks, barcodes and unit prices, each in the order and with
// the keys of stocks_on, barcodes_on and unit_prices_on, read in one
// statement: from a till each statement is a round trip, and a scan loads
// the product it names.
void add_details(Connection& c, Record& product, qint64 product_id) {
  static const QString sql = QStringLiteral(
      "SELECT 0 AS part, w.id AS seq, w.id, w.name, COALESCE(s.opening_balance, 0), "
      "COALESCE(s.current_balance, 0), NULL, NULL, NULL "
      "FROM warehouses w LEFT JOIN product_stocks s ON s.warehouse_id = w.id AND s.product_id = ?1 "
      "UNION ALL "
      "SELECT 1, -b.is_primary, b.id, b.barcode, b.unit_id, u.name, u.name_en, b.is_primary, "
      "NULL FROM product_barcodes b LEFT JOIN units u ON u.id = b.unit_id WHERE b.product_id = ?1 "
      "UNION ALL "
      "SELECT 2, 0, pu.id, pu.unit_id, u.name, u.name_en, pu.packing_quantity, pu.sale_price, pu.barcode "
      "FROM product_unit_prices pu JOIN units u ON u.id = pu.unit_id WHERE pu.product_id = ?1 "
      "ORDER BY 1, 2, 3");
  static const std::array<QStringList, 3> keys = {
      QStringList{QStringLiteral("warehouse_id"), QStringLiteral("warehouse_name"), QStringLiteral("opening_balance"),
                  QStringLiteral("current_balance")},
      QStringList{QStringLiteral("id"), QStringLiteral("barcode"), QStringLiteral("unit_id"), QStringLiteral("unit_name"),
                  QStringLiteral("unit_name_en"), QStringLiteral("is_primary")},
      QStringList{QStringLiteral("id"), QStringLiteral("unit_id"), QStringLiteral("unit_name"),
                  QStringLiteral("unit_name_en"), QStringLiteral("packing_quantity"), QStringLiteral("sale_price"),
                  QStringLiteral("barcode")}};
  std::array<QVariantList, 3> parts;
  for (const Row& row : c.execute(sql, {product_id})) {
    const int part = static_cast<int>(row[0].toLongLong());
    if (part < 0 || part > 2) continue;
    Record record;
    const QStringList& names = keys[static_cast<std::size_t>(part)];
    for (qsizetype i = 0; i < names.size(); ++i) record.insert(names[i], row[static_cast<int>(2 + i)]);
    parts[static_cast<std::size_t>(part)].append(record);
  }
  product.insert(QStringLiteral("stocks"), parts[0]);
  product.insert(QStringLiteral("barcodes"), parts[1]);
  product.insert(QStringLiteral("unit_prices"), parts[2]);
}

}  // namespace

std::optional<Record> ProductRepository::get_product(qint64 product_id) {
  return db_session([&](Connection& c) { return product_on(c, product_id); });
}

std::optional<Record> ProductRepository::get_product_with_details(qint64 product_id) {
  return db_session([&](Connection& c) {
    std::optional<Record> product = product_on(c, product_id);
    if (product) add_details(c, *product, product_id);
    return product;
  });
}

Records ProductRepository::get_product_stocks(qint64 product_id) {
  return db_session([&](Connection& c) { return stocks_on(c, product_id); });
}

double ProductRepository::get_stock_balance(qint64 product_id, qint64 warehouse_id) {
  return db_session([&](Connection& c) {
    return to_double(c.execute(QStringLiteral("SELECT current_balance FROM product_stocks "
                                              "WHERE product_id = ? AND warehouse_id = ?"),
                               {product_id, warehouse_id})
                         .scalar(),
                     0.0);
  });
}

QHash<qint64, double> ProductRepository::get_stock_balances(const QList<qint64>& product_ids, qint64 warehouse_id) {
  if (product_ids.isEmpty()) return {};
  return db_session([&](Connection& c) { return InventoryRepository::stock_balances(c, product_ids, warehouse_id); });
}

Records ProductRepository::get_product_barcodes(qint64 product_id) {
  return db_session([&](Connection& c) { return barcodes_on(c, product_id); });
}

Records ProductRepository::get_product_unit_prices(qint64 product_id) {
  return db_session([&](Connection& c) { return unit_prices_on(c, product_id); });
}

Records ProductRepository::get_products_with_details(const QList<qint64>& product_ids) {
  return db_session([&](Connection& c) {
    Records products;
    for (const qint64 id : product_ids) {
      std::optional<Record> product = product_on(c, id);
      if (!product) continue;
      add_details(c, *product, id);
      products.append(*product);
    }
    return products;
  });
}

Records ProductRepository::get_saleable_products_by_codes(const QStringList& codes, std::optional<qint64> category_id,
                                                          std::optional<qint64> warehouse_id) {
  return get_products_by_codes(codes, Listing::Saleable, category_id, warehouse_id);
}

Records ProductRepository::get_products_by_codes(const QStringList& codes, Listing listing,
                                                 std::optional<qint64> category_id,
                                                 std::optional<qint64> warehouse_id) {
  if (codes.isEmpty()) return {};
  const bool saleable = listing == Listing::Saleable;
  static const QString kStockPrefix = QStringLiteral("stock_");
  const std::optional<qint64> category = catalog::nonzero(category_id);
  QString sql = QStringLiteral(
      "SELECT p.*, wh.id AS stock_warehouse_id, wh.name AS stock_warehouse_name, "
      "COALESCE(s.opening_balance, 0) AS stock_opening_balance, "
      "COALESCE(s.current_balance, 0) AS stock_current_balance "
      "FROM products p CROSS JOIN warehouses wh LEFT JOIN product_stocks s "
      "ON s.product_id = p.id AND s.warehouse_id = wh.id "
      "WHERE (p.code IN (SELECT value FROM json_each(?1)) OR p.barcode IN (SELECT value FROM json_each(?1)))");
  if (saleable) sql += QStringLiteral(" AND +p.is_blocked = 0");
  QVariantList params{json_list(codes)};
  if (warehouse_id && saleable) {
    sql += kInStock;
    params << *warehouse_id;
  }
  if (category) {
    sql += QStringLiteral(" AND p.main_category_id = ?");
    params << *category;
  }
  sql += QStringLiteral(" ORDER BY p.name_ar, p.id, wh.id");
  return db_session([&](Connection& c) {
    Records products;
    QHash<qint64, qsizetype> at;  // product id -> its place in `products`
    for (const Record& row : rows_of(c.execute(sql, params))) {
      const qint64 id = to_int(row.value(QStringLiteral("id")));
      auto found = at.constFind(id);
      if (found == at.constEnd()) {
        Record product;
        for (auto column = row.constBegin(); column != row.constEnd(); ++column)
          if (!column.key().startsWith(kStockPrefix)) product.insert(column.key(), column.value());
        product.insert(QStringLiteral("stocks"), QVariantList());
        found = at.insert(id, products.size());
        products << product;
      }
      Record& product = products[*found];
      QVariantList stocks = product.value(QStringLiteral("stocks")).toList();
      stocks << Record{{"warehouse_id", row.value(QStringLiteral("stock_warehouse_id"))},
                       {"warehouse_name", row.value(QStringLiteral("stock_warehouse_name"))},
                       {"opening_balance", row.value(QStringLiteral("stock_opening_balance"))},
                       {"current_balance", row.value(QStringLiteral("stock_current_balance"))}};
      product.insert(QStringLiteral("stocks"), stocks);
    }
    return products;
  });
}

// ---------------------------------------------------------------- barcodes

qint64 ProductRepository::add_product_barcode(qint64 product_id, const QString& barcode,
                                              std::optional<qint64> unit_id, bool is_primary) {
  return db_session([&](Connection& c) -> qint64 {
    if (is_primary) _clear_primary_barcodes(c, product_id);
    const qint64 id = c.execute(QStringLiteral("INSERT INTO product_barcodes (product_id, barcode, unit_id, "
                                               "is_primary, sync_status) VALUES (?, ?, ?, ?, 'pending')"),
                                {product_id, barcode, catalog::id_param(unit_id), is_primary ? 1 : 0})
                          .lastrowid();
    if (is_primary) {
      c.execute(QStringLiteral("UPDATE products SET barcode = ?, sync_status = 'pending' WHERE id = ?"),
                {barcode, product_id});
    }
    return id;
  });
}

void ProductRepository::set_primary_barcode(qint64 barcode_id) {
  db_session([&](Connection& c) {
    auto row = c.execute(QStringLiteral("SELECT product_id, barcode FROM product_barcodes WHERE id = ?"),
                         {barcode_id})
                   .fetchone();
    if (!row) return;
    const QVariant product_id = (*row)[0];
    _clear_primary_barcodes(c, to_int(product_id));
    c.execute(QStringLiteral("UPDATE product_barcodes SET is_primary = 1, sync_status = 'pending' WHERE id = ?"),
              {barcode_id});
    c.execute(QStringLiteral("UPDATE products SET barcode = ?, sync_status = 'pending' WHERE id = ?"),
              {(*row)[1], product_id});
  });
}

void ProductRepository::delete_barcode(qint64 barcode_id) {
  db_session([&](Connection& c) {
    auto row = c.execute(QStringLiteral("SELECT product_id, is_primary FROM product_barcodes WHERE id = ?"),
                         {barcode_id})
                   .fetchone();
    delete_unless_used(c, QStringLiteral("product_barcodes"), barcode_id);
    if (!row || to_int((*row)[1]) == 0) return;
    const QVariant product_id = (*row)[0];
    QString next;
    auto remaining = c.execute(QStringLiteral("SELECT id, barcode FROM product_barcodes WHERE product_id = ? "
                                              "ORDER BY id LIMIT 1"),
                               {product_id})
                         .fetchone();
    if (remaining) {
      c.execute(QStringLiteral("UPDATE product_barcodes SET is_primary = 1, sync_status = 'pending' WHERE id = ?"),
                {(*remaining)[0]});
      next = (*remaining)[1].toString();
    }
    c.execute(QStringLiteral("UPDATE products SET barcode = ?, sync_status = 'pending' WHERE id = ?"),
              {next.isNull() ? QStringLiteral("") : next, product_id});
  });
}

// ---------------------------------------------------------------- categories, units

namespace {

// The distinct product ids, each checked as an integer, as the parameters of
// an "IN (?, ...)" list and its marks.
std::pair<QString, QVariantList> product_id_list(const QVariantList& product_ids) {
  QList<qint64> ids;
  for (const QVariant& value : product_ids) ids << catalog::require_int(value, QStringLiteral("product_id"));
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  QStringList marks;
  QVariantList params;
  for (qint64 id : ids) {
    marks << QStringLiteral("?");
    params << id;
  }
  return {marks.join(QLatin1Char(',')), params};
}

}  // namespace

QHash<qint64, bool> ProductRepository::tax_exempt_map(const QVariantList& product_ids) {
  const auto [marks, params] = product_id_list(product_ids);
  QHash<qint64, bool> result;
  if (params.isEmpty()) return result;
  db_session([&](Connection& c) {
    for (const Row& row :
         c.execute(QStringLiteral("SELECT id, is_tax_exempt FROM products WHERE id IN (%1)").arg(marks), params)) {
      result.insert(to_int(row[0]), to_int(row[1]) != 0);
    }
  });
  return result;
}

QHash<qint64, Record> ProductRepository::main_unit_map(const QVariantList& product_ids) {
  const auto [marks, params] = product_id_list(product_ids);
  QHash<qint64, Record> result;
  if (params.isEmpty()) return result;
  db_session([&](Connection& c) {
    for (const Row& row :
         c.execute(QStringLiteral("SELECT p.id, COALESCE(u.name, ''), COALESCE(u.name_en, ''), COALESCE(u.symbol, '') "
                                  "FROM products p LEFT JOIN units u ON u.id = p.main_unit_id WHERE p.id IN (%1)")
                       .arg(marks),
                   params)) {
      result.insert(to_int(row[0]), Record{{"unit_name", row[1].toString()},
                                           {"unit_name_en", row[2].toString()},
                                           {"unit_symbol", row[3].toString()}});
    }
  });
  return result;
}

Records ProductRepository::list_categories() {
  return db_session([](Connection& c) {
    return rows_of(c.execute(QStringLiteral(
        "SELECT c.id, c.name, c.name_en, c.parent_id, p.name AS parent_name, p.name_en AS parent_name_en "
        "FROM categories c LEFT JOIN categories p ON p.id = c.parent_id ORDER BY c.name")));
  });
}

qint64 ProductRepository::create_category(const QString& name, std::optional<qint64> parent_id,
                                          const QString& name_en) {
  return db_session([&](Connection& c) -> qint64 {
    return c.execute(QStringLiteral("INSERT INTO categories (name, name_en, parent_id, sync_status) "
                                    "VALUES (?, ?, ?, 'pending')"),
                     {name, name_en, catalog::id_param(parent_id)})
        .lastrowid();
  });
}

void ProductRepository::update_category(qint64 category_id, const QString& name, std::optional<qint64> parent_id,
                                        const QString& name_en) {
  db_session([&](Connection& c) {
    c.execute(QStringLiteral("UPDATE categories SET name = ?, name_en = ?, parent_id = ?, "
                             "sync_status = 'pending' WHERE id = ?"),
              {name, name_en, catalog::id_param(parent_id), category_id});
  });
}

void ProductRepository::delete_category(qint64 category_id) {
  db_session([&](Connection& c) {
    delete_unless_used(c, QStringLiteral("categories"), category_id);
  });
}

Records ProductRepository::list_units() {
  return db_session([](Connection& c) {
    return rows_of(c.execute(QStringLiteral("SELECT id, name, name_en, symbol FROM units ORDER BY name")));
  });
}

qint64 ProductRepository::create_unit(const QString& name, const QString& symbol, const QString& name_en) {
  return db_session([&](Connection& c) -> qint64 {
    return c.execute(QStringLiteral("INSERT INTO units (name, name_en, symbol) VALUES (?, ?, ?)"),
                     {name, name_en, symbol})
        .lastrowid();
  });
}

void ProductRepository::update_unit(qint64 unit_id, const QString& name, const QString& symbol,
                                    const QString& name_en) {
  db_session([&](Connection& c) {
    c.execute(QStringLiteral("UPDATE units SET name = ?, name_en = ?, symbol = ? WHERE id = ?"),
              {name, name_en, symbol, unit_id});
  });
}

void ProductRepository::delete_unit(qint64 unit_id) {
  db_session([&](Connection& c) { delete_unless_used(c, QStringLiteral("units"), unit_id); });
}

Records ProductRepository::list_warehouses() {
  return db_session([](Connection& c) {
    return rows_of(c.execute(QStringLiteral("SELECT id, name FROM warehouses ORDER BY id")));
  });
}

void install_english_name_lookup() {
  set_english_name_lookup([](const QString& kind, const QString& arabic_name) -> QString {
    if (kind != QLatin1String("product") || arabic_name.trimmed().isEmpty()) return QString();
    try {
      return db_session([&](Connection& c) -> QString {
        // Products that share an Arabic name but not an English one keep the name as stored.
        const Records names = rows_of(c.execute(QStringLiteral("SELECT DISTINCT TRIM(name_en) AS name FROM products "
                                                               "WHERE name_ar = ? AND TRIM(COALESCE(name_en, '')) <> '' "
                                                               "LIMIT 2"),
                                                {arabic_name}));
        return names.size() == 1 ? text_of(names.first().value(QStringLiteral("name"))) : QString();
      });
    } catch (const std::exception&) {
      return QString();  // the text is still shown, naming the product as stored
    }
  });
}

}  // namespace tarnu
