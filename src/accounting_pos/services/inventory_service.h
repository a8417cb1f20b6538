#pragma once

// The stock service: what screens call for warehouses, stock look-ups,
// stock counts and warehouse transfers. It checks and normalises input and
// forwards to InventoryRepository, where every write is one transaction.

#include <QStringList>
#include <memory>
#include <optional>

#include "accounting_pos/repositories/inventory_repository.h"

namespace tarnu {

// What a count's lines say: the system quantity is read again when the
// count is written, so only the counted one belongs to it.
Records counted_lines(const Records& lines);

class InventoryService {
 public:
  // The seven copy modes create_warehouse accepts (compared exactly).
  static const QStringList WAREHOUSE_COPY_MODES;

  explicit InventoryService(std::shared_ptr<InventoryRepository> repository = nullptr);

  // ---- warehouses and look-ups (an id of 0 means none) ----
  Records list_warehouses();
  Records list_categories();
  // Creating and renaming need warehouses.manage on the acting user's
  // stored account; a copy of product data warehouses.copy_data as well.
  // `key` is the form's document key (none for a local save).
  qint64 create_warehouse(qint64 acting_user_id, const QString& name,
                          std::optional<qint64> source_warehouse_id = std::nullopt,
                          const QString& copy_mode = QStringLiteral("none"),
                          std::optional<qint64> category_id = std::nullopt, const QString& key = {});
  void update_warehouse(qint64 warehouse_id, const QString& name, qint64 acting_user_id);
  WarehouseDeleteSummary warehouse_delete_summary(qint64 warehouse_id);
  // Needs warehouses.delete or warehouses.manage. `in_same_unit` (an audit
  // row) is written in the deletion's unit of work.
  void delete_warehouse(qint64 warehouse_id, qint64 acting_user_id, bool clean_product_stocks = false,
                        const std::function<void(Connection&)>& in_same_unit = {});
  Records search_stock(const QString& term = QStringLiteral(""), std::optional<qint64> warehouse_id = std::nullopt);
  double get_product_stock(qint64 product_id, qint64 warehouse_id);
  QString next_adjustment_no();
  QString next_transfer_no();

  // ---- stock counts and transfers ----
  // Both return {id, number} and write the stored number back into the header.
  // A count needs inventory.manage, a transfer inventory.transfer, on the
  // acting user's stored account.
  Record create_adjustment(qint64 acting_user_id, Record& adjustment, const Records& items);
  Record create_transfer(qint64 acting_user_id, Record& transfer, const Records& items);
  // Needs inventory.transfer on the acting user's stored account; the audit
  // row names that user.
  void cancel_transfer(qint64 transfer_id, qint64 acting_user_id, const QString& reason = QStringLiteral(""));
  Records list_transfers(qint64 limit = 200);

  std::shared_ptr<InventoryRepository> repository;
};

}  // namespace tarnu
