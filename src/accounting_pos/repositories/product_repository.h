#pragma once

// Data access of the product catalogue: products with their balances per
// warehouse, barcodes and unit prices; the product lists and search; the
// category and unit tables. Stateless: every public operation is one unit of
// work; the static steps run on the caller's open connection and never commit.

#include <QHash>
#include <QString>
#include <QVariantList>
#include <functional>
#include <optional>

#include "accounting_pos/database/connection.h"

namespace tarnu {

class ProductRepository {
 public:
  ProductRepository() = default;
  virtual ~ProductRepository() = default;

  // ---- product records ----
  // Claims the code from the "product" sequence and writes it (and the barcode
  // written, the code when none was given) back into `product`.
  virtual qint64 create_product(Record& product, const Records& stocks, const Records& barcodes,
                                const Records& unit_prices);
  // Writes only the columns `product` carries; stock entries as
  // _apply_stock_edits applies them. A list that is not given leaves the stored rows alone; without a
  // barcode list a carried barcode becomes (or renames) the primary row. A
  // changed average cost books the stock held at the new cost (_post_cost_revaluation).
  virtual void update_product(qint64 product_id, const Record& product, const Records& stocks,
                              const std::optional<Records>& barcodes,
                              const std::optional<Records>& unit_prices);
  // `in_same_unit` runs on the same connection after the delete (an audit
  // row), so the two are stored or dropped together.
  virtual void delete_product(qint64 product_id,
                              const std::function<void(Connection&)>& in_same_unit = {});
  virtual QString next_code();

  // ---- lists and search ----
  // Which products a list holds: what the till may sell from the warehouse
  // (unblocked, balance above 0), or every item of the catalogue (the back
  // office edits, counts and unblocks those too). A warehouse then only
  // chooses which balance the rows carry.
  enum class Listing { Saleable, EveryItem };

  virtual Records list_products(std::optional<qint64> warehouse_id = std::nullopt,
                                std::optional<qint64> limit = 500, Listing listing = Listing::Saleable);
  // Exact code or barcode matches come first, then the rest by Arabic name.
  // An exact match of a term of 8 or more characters (a scanned barcode) is
  // returned alone.
  virtual Records search_products(const QString& term, std::optional<qint64> category_id = std::nullopt,
                                  std::optional<qint64> warehouse_id = std::nullopt,
                                  Listing listing = Listing::Saleable);
  virtual Records list_barcodes(const QString& term = QString());
  virtual std::optional<Record> get_product(qint64 product_id);
  // The product with its "stocks", "barcodes" and "unit_prices" lists, as
  // the three getters below give them, read together.
  virtual std::optional<Record> get_product_with_details(qint64 product_id);
  virtual Records get_product_stocks(qint64 product_id);
  virtual double get_stock_balance(qint64 product_id, qint64 warehouse_id);
  // The balances of `product_ids` in one warehouse, in one read; a product
  // with no stock row there is left out.
  QHash<qint64, double> get_stock_balances(const QList<qint64>& product_ids, qint64 warehouse_id);
  virtual Records get_product_barcodes(qint64 product_id);
  virtual Records get_product_unit_prices(qint64 product_id);
  // The products with these ids in that order, each with its `stocks`,
  // `barcodes` and `unit_prices` lists as load_product gives them, read in
  // one unit of work (a list of results is not a connection per product).
  // Unknown ids are left out.
  virtual Records get_products_with_details(const QList<qint64>& product_ids);
  // The saleable products (as search_products lists them) whose code or
  // barcode is one of `codes`, by Arabic name, each with its "stocks" as
  // get_product_with_details gives them: one statement, so that codes
  // scanned at a till while it waited on the main device cost one round
  // trip together.
  virtual Records get_saleable_products_by_codes(const QStringList& codes, std::optional<qint64> category_id,
                                                 std::optional<qint64> warehouse_id);
  // The same for the products a listing offers (every item: blocked ones
  // and any balance too), as the back office's scanning windows read them.
  Records get_products_by_codes(const QStringList& codes, Listing listing, std::optional<qint64> category_id,
                                std::optional<qint64> warehouse_id);

  // ---- single barcodes ----
  virtual qint64 add_product_barcode(qint64 product_id, const QString& barcode,
                                     std::optional<qint64> unit_id, bool is_primary = false);
  virtual void set_primary_barcode(qint64 barcode_id);
  virtual void delete_barcode(qint64 barcode_id);

  // ---- categories, units, lookups ----
  // Ids may be integers or integer text; anything else fails before any
  // database access. Missing products are absent from the map.
  virtual QHash<qint64, bool> tax_exempt_map(const QVariantList& product_ids);
  // The same ids' main units as unit_name, unit_name_en and unit_symbol
  // (empty text where a product has no unit or the unit lacks one).
  virtual QHash<qint64, Record> main_unit_map(const QVariantList& product_ids);
  virtual Records list_categories();
  virtual qint64 create_category(const QString& name, std::optional<qint64> parent_id = std::nullopt,
                                 const QString& name_en = QStringLiteral(""));
  virtual void update_category(qint64 category_id, const QString& name,
                               std::optional<qint64> parent_id = std::nullopt,
                               const QString& name_en = QStringLiteral(""));
  virtual void delete_category(qint64 category_id);
  virtual Records list_units();
  virtual qint64 create_unit(const QString& name, const QString& symbol,
                             const QString& name_en = QStringLiteral(""));
  virtual void update_unit(qint64 unit_id, const QString& name, const QString& symbol,
                           const QString& name_en = QStringLiteral(""));
  virtual void delete_unit(qint64 unit_id);
  virtual Records list_warehouses();

  // ---- steps on an open connection ----
  // Create semantics: both balances set to the entry's opening balance.
  static void _replace_stocks(Connection& c, qint64 product_id, const Records& stocks);
  // Update semantics, per warehouse entry: a changed opening balance is set
  // and moves the current balance by its change (its value posted as
  // _post_opening_stock_value does); else a given current balance is the new
  // balance, its difference booked as a stock count (movement and journal
  // against the adjustment account). Keys left out change nothing. A result
  // below zero is refused unless negative stock is allowed.
  static void _apply_stock_edits(Connection& c, qint64 product_id, const Records& stocks);
  // Books the value of an opening quantity change at the product's average
  // cost: inventory against opening balances, one entry per product.
  static void _post_opening_stock_value(Connection& c, qint64 product_id, double quantity_change);
  // After a product row is written: books the stored cost's change from
  // `old_cost` on the `quantity` held before (both read by the caller inside
  // the same write), inventory against the adjustment account as a count.
  static void _post_cost_revaluation(Connection& c, qint64 product_id, double old_cost, double quantity);
  static void _replace_barcodes(Connection& c, qint64 product_id, const Records& barcodes);
  static void _clear_primary_barcodes(Connection& c, qint64 product_id);
  static void _replace_unit_prices(Connection& c, qint64 product_id, const Records& unit_prices);
  // Makes `barcode` the product's one primary row: an existing row of that
  // text is promoted, else the primary row takes the text, else a row is added.
  static void _sync_primary_barcode(Connection& c, qint64 product_id, const QString& barcode,
                                    const QVariant& unit_id);
  // The 24 written columns, in order, and their values for `product`.
  static const QStringList& product_columns();
  static QVariantList _product_params(const Record& product);
  // The value written for one column when the record carries it.
  static QVariant _column_value(const QString& column, const QVariant& value);
};

// Lets texts that name a product by its Arabic name (a refusal, a journal
// entry's description) read by the product's stored English name in English.
// Called once at start-up, before the first screen.
void install_english_name_lookup();

}  // namespace tarnu
