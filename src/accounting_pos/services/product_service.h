#pragma once

// The catalogue service: what screens call for products, categories, units
// and barcodes. It checks input, normalises barcode and unit-price lists,
// applies the branch catalogue lock before every write and turns the
// database's uniqueness failures into readable messages.

#include <memory>
#include <optional>

#include "accounting_pos/repositories/product_repository.h"

namespace tarnu {

class ProductService {
 public:
  explicit ProductService(std::shared_ptr<ProductRepository> repository = nullptr);

  // ---- products ----
  // {categories, units, warehouses, products, current_product (record or null)}.
  Record bootstrap(std::optional<qint64> warehouse_id = std::nullopt);
  // The products row with `stocks`, `barcodes` and `unit_prices` lists.
  Record load_product(qint64 product_id);
  // Several products as load_product gives them, in one read; unknown ids are left out.
  Records load_products(const QList<qint64>& product_ids);
  // The products a till sells whose code or barcode is one of `codes`, with
  // their stocks, in one read (see the repository's).
  Records saleable_products_by_codes(const QStringList& codes, std::optional<qint64> category_id,
                                     std::optional<qint64> warehouse_id);
  // Every product (blocked ones, any balance) whose code or barcode is one
  // of `codes`, with its stocks in every warehouse, in one read: what a
  // count or a purchase scans.
  Records products_by_codes(const QStringList& codes);
  Records search_products(const QString& term, std::optional<qint64> category_id = std::nullopt,
                          std::optional<qint64> warehouse_id = std::nullopt);
  Records list_products(std::optional<qint64> warehouse_id = std::nullopt);
  // Every item of the catalogue, blocked and out of stock included, with the
  // same matching and order as search_products; the rows carry the balance
  // of `warehouse_id` (or of all warehouses) and `is_blocked`.
  Records search_every_product(const QString& term, std::optional<qint64> warehouse_id = std::nullopt);
  Records list_units();
  Records list_categories();
  Records list_warehouses();
  Record new_product_template(std::optional<qint64> warehouse_id = std::nullopt);
  // Validates, normalises and stores; `product` receives the trimmed code and
  // name, the stored code and the (primary) barcode. On an update, a list
  // that is not given leaves the stored barcodes or unit prices alone.
  // Needs products.manage on the acting user's stored account.
  qint64 save_product(qint64 acting_user_id, Record& product, const Records& stocks,
                      const std::optional<Records>& barcodes = std::nullopt,
                      const std::optional<Records>& unit_prices = std::nullopt);
  // Needs products.delete on the acting user's stored account.
  // `in_same_unit` (an audit row) is written in the deletion's unit of work.
  void delete_product(qint64 product_id, qint64 acting_user_id,
                      const std::function<void(Connection&)>& in_same_unit = {});

  // ---- categories, units, barcodes ----
  // Writing them needs products.manage on the acting user's stored account.
  qint64 create_category(qint64 acting_user_id, const QString& name,
                         std::optional<qint64> parent_id = std::nullopt,
                         const QString& name_en = QStringLiteral(""));
  void update_category(qint64 acting_user_id, qint64 category_id, const QString& name,
                       std::optional<qint64> parent_id = std::nullopt,
                       const QString& name_en = QStringLiteral(""));
  // Deleting a category or a unit needs products.delete or products.manage.
  void delete_category(qint64 category_id, qint64 acting_user_id);
  qint64 create_unit(qint64 acting_user_id, const QString& name, const QString& symbol,
                     const QString& name_en = QStringLiteral(""));
  void update_unit(qint64 acting_user_id, qint64 unit_id, const QString& name, const QString& symbol,
                   const QString& name_en = QStringLiteral(""));
  void delete_unit(qint64 unit_id, qint64 acting_user_id);
  Records list_barcodes(const QString& term = QStringLiteral(""));
  qint64 add_barcode(qint64 acting_user_id, qint64 product_id, const QString& barcode,
                     std::optional<qint64> unit_id, bool is_primary = false);
  void set_primary_barcode(qint64 acting_user_id, qint64 barcode_id);
  void delete_barcode(qint64 acting_user_id, qint64 barcode_id);

  // ---- steps of save_product ----
  // Exactly one primary row: the first row flagged primary, else the
  // product's own barcode (added in front when no row carries it).
  static Records _normalize_barcodes(const Record& product, const Records& barcodes);
  static Records _normalize_unit_prices(const Record& product, const Records& unit_prices);
  static QString _friendly_product_conflict_message(const QString& database_message);

  std::shared_ptr<ProductRepository> repository;
};

}  // namespace tarnu
