#pragma once

// Data access of warehouses and the stock kept in them: warehouse
// maintenance with its delete guard, stock balances and the stock search,
// stock counts and warehouse transfers.
//
// Stock is one balance per product and warehouse (product_stocks), moved only
// by adding a signed quantity. Documents of other areas (sales, purchases)
// move stock with the public static steps below inside their own
// transaction: `move_stock` adds the quantity and writes the movement row
// together, which keeps current_balance = opening_balance + sum of movements.

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/helpers/record_use.h"

namespace tarnu {

// What refers to a warehouse, read before deleting it.
struct WarehouseDeleteSummary {
  qint64 warehouse_id = 0;
  bool is_main = false;
  qint64 stock_rows = 0;
  double stock_quantity = 0.0;
  // What deleting the balances writes off to 5301, at the averages.
  double stock_value = 0.0;
  // Every use of warehouses the schema has but the stock rows (which the
  // deletion may write off), in schema order, with how many rows hold this one.
  QList<QPair<RecordUse, qint64>> blockers;

  // Whether anything but its stock rows holds the warehouse.
  bool blocked() const;
  // As a record: blockers become a map from "table.column" to count.
  Record to_map() const;
};

// Refuses, unless negative stock is allowed, a document change that leaves
// a balance below zero (a purchase returned or cancelled after its goods
// were sold). Balances are noted before the change and checked after it,
// both under the caller's write lock; a balance already below zero may stay
// there, but no change may take it lower.
class StockFloor {
 public:
  explicit StockFloor(Connection& c);
  void watch(qint64 product_id, qint64 warehouse_id, const QString& product_name);
  // The same for the lines of a document, their balances read in one statement.
  struct Line {
    qint64 product_id = 0;
    qint64 warehouse_id = 0;
    QString product_name;
  };
  void watch(const QList<Line>& lines);
  // Throws the shortage message (product, warehouse, available quantity).
  // Reads the balances in one statement.
  void check() const;

 private:
  struct Watched {
    qint64 product_id;
    qint64 warehouse_id;
    QString product_name;
    double before;
  };
  Connection& c_;
  bool enforce_;
  QList<Watched> watched_;
};

class InventoryRepository {
 public:
  InventoryRepository() = default;
  virtual ~InventoryRepository() = default;

  // ---- warehouses ----
  virtual Records list_warehouses();
  virtual Records list_categories();
  // copy_mode: "none", "all_zero", "all_balances", "in_stock_zero",
  // "in_stock_balances", or the older "products_zero"/"products_balances".
  // Under a `key` (see store_document_once) a retry of the same warehouse is
  // answered with the stored one; without one it is an ordinary save.
  virtual qint64 create_warehouse(const QString& name, std::optional<qint64> source_warehouse_id = std::nullopt,
                                  const QString& copy_mode = QStringLiteral("none"),
                                  std::optional<qint64> category_id = std::nullopt, const QString& key = {});
  virtual void update_warehouse(qint64 warehouse_id, const QString& name);
  virtual WarehouseDeleteSummary warehouse_delete_summary(qint64 warehouse_id);
  // `in_same_unit` runs on the same connection after the delete (an audit row).
  virtual void delete_warehouse(qint64 warehouse_id, bool clean_product_stocks = false,
                                const std::function<void(Connection&)>& in_same_unit = {});

  // ---- stock balances ----
  virtual Records search_stock(const QString& term = QString(), std::optional<qint64> warehouse_id = std::nullopt);
  virtual double get_product_stock(qint64 product_id, qint64 warehouse_id);

  // ---- stock counts ----
  virtual QString next_adjustment_no();
  // Writes the claimed number back into `adjustment`; returns {id, adjustment_no}.
  // Each line's system quantity is the stored balance when it is written;
  // the stock becomes its `counted_quantity` (the system_quantity a line
  // must carry is the one its counter was shown, and is not trusted).
  virtual Record create_adjustment(Record& adjustment, const Records& items);

  // ---- warehouse transfers ----
  virtual QString next_transfer_no();
  // Writes the claimed number back into `transfer`; returns {id, transfer_no}.
  virtual Record create_transfer(Record& transfer, const Records& items);
  virtual void cancel_transfer(qint64 transfer_id, std::optional<qint64> user_id = std::nullopt,
                               const QString& reason = QString());
  virtual Records list_transfers(qint64 limit = 200);

  // ---- stock steps on the caller's open connection (never commit) ----
  // Adds a signed quantity to the balance; a missing row is created with
  // opening balance 0.
  static void add_stock(Connection& c, qint64 product_id, qint64 warehouse_id, double quantity);
  // Writes one stock_movements row; `value` is what the movement posted to
  // 1301 for its product (signed), which is what undoing it takes back.
  static void add_stock_movement(Connection& c, qint64 product_id, qint64 warehouse_id, double quantity,
                                 const QString& movement_type, const QString& reference_type,
                                 const QVariant& reference_id, const QString& notes, double value = 0.0);
  // add_stock and add_stock_movement together.
  static void move_stock(Connection& c, qint64 product_id, qint64 warehouse_id, double quantity,
                         const QString& movement_type, const QString& reference_type,
                         const QVariant& reference_id, const QString& notes, double value = 0.0);
  // move_stock for the lines of one document: two statements whatever the
  // count of lines, applied in the order given.
  struct StockMove {
    qint64 product_id = 0;
    double quantity = 0.0;
    double value = 0.0;  // posted to 1301 with it
  };
  static void move_stock_lines(Connection& c, qint64 warehouse_id, const QList<StockMove>& moves,
                               const QString& movement_type, const QString& reference_type,
                               const QVariant& reference_id, const QString& notes);
  // add_stock for the lines of one document: one statement.
  static void add_stock_lines(Connection& c, qint64 warehouse_id, const QList<StockMove>& moves);
  // add_stock_movement for the lines of one document: one statement.
  static void add_stock_movements(Connection& c, qint64 warehouse_id, const QList<StockMove>& moves,
                                  const QString& movement_type, const QString& reference_type,
                                  const QVariant& reference_id, const QString& notes);
  // A document's movements in order, with what each posted to 1301; none
  // when it has none or one was stored before movements carried that.
  static std::optional<QList<StockMove>> valued_moves(Connection& c, const QString& reference_type,
                                                      qint64 reference_id);

  // A product's stock (all warehouses) is worth its quantity x its average
  // cost, and that is what the books hold for it in 1301: every movement
  // posts a rounded amount and changes the worth by exactly that amount,
  // the average being the worth / the quantity (unrounded). Both steps run
  // before the stock moves.
  //
  // Goods moving at the average (sales, sales returns, counts, opening
  // stock): what each of `moves` (in order; `value` ignored) posts, signed
  // (in > 0), round(quantity x average); the movement that leaves no stock
  // takes the whole worth. The averages are written in one statement.
  // `already_moved`: the balances already hold these quantities.
  // Without `write_averages` nothing is written: what the moves would post.
  static QList<double> value_at_average(Connection& c, const QList<StockMove>& moves, bool already_moved = false,
                                        bool write_averages = true);
  // Goods of a cost of their own moving `quantity` (signed) and posting
  // `value` (signed) to 1301: purchases and their returns, a purchase taken
  // back, a cancelled sale's goods. Returns what the remaining stock cannot
  // carry (none left, a worth below 0, or goods arriving into negative
  // stock, which then take their own cost): the books hold that much more
  // (negative: less) than the stock is worth, for the caller to move from
  // 1301 to 5301 in its entry. A zero quantity moves worth alone.
  static double revalue(Connection& c, qint64 product_id, double quantity, double value);
  // revalue for the lines of one document, in order, each followed by its
  // stock arriving in `warehouse_id` (add_stock; a zero quantity adds
  // none): what each of `moves` (quantity and value signed) leaves for
  // 5301. The figures are those of the lines one at a time, to the last
  // digit, in a few statements whatever the count of lines; only a product
  // held in fractions in other warehouses too costs two more each time it
  // recurs in the document.
  static QList<double> revalue_lines(Connection& c, qint64 warehouse_id, const QList<StockMove>& moves);
  // The two lines that move `difference` (as revalue returns it) from 1301
  // to 5301, in the currency's unit; empty when that rounds to nothing.
  static QList<PostingLine> stock_difference_lines(Connection& c, double difference, const QString& description);
  // The setting allow_negative_stock, read through the one truthy parser.
  static bool allow_negative_stock(Connection& c);
  // Fails with the shortage message when the balance (plus 1e-9) is below `quantity`.
  static void require_stock(Connection& c, qint64 product_id, qint64 warehouse_id, double quantity,
                            const QString& product_name);
  // The balance of one product in one warehouse, 0 without a row.
  static double stock_balance(Connection& c, qint64 product_id, qint64 warehouse_id);
  // The balances of these products in one warehouse, in one query; a
  // product without a row there is left out.
  static QHash<qint64, double> stock_balances(Connection& c, const QList<qint64>& product_ids,
                                              qint64 warehouse_id);

  // ---- internal steps ----
  // create_adjustment's writes on the caller's open connection (never commits):
  // the numbered document, its lines, the movements and the journal.
  static Record _write_adjustment(Connection& c, Record& adjustment, const Records& items);
  // create_warehouse's writes on the caller's open connection: the row, the
  // copied stock and its opening entry.
  static qint64 _create_warehouse(Connection& c, const QString& name, std::optional<qint64> source_warehouse_id,
                                  const QString& copy_mode, std::optional<qint64> category_id);
  static WarehouseDeleteSummary _warehouse_delete_summary(Connection& c, qint64 warehouse_id);
  static void _raise_if_warehouse_delete_blocked(const WarehouseDeleteSummary& summary);
  // Before a warehouse's stock rows are deleted: their value out of 1301
  // into 5301 at the averages, one entry referring to the warehouse.
  static void _post_removed_stock_value(Connection& c, qint64 warehouse_id);
  // What _post_removed_stock_value would write off, in the currency's unit.
  static double _removed_stock_value(Connection& c, qint64 warehouse_id);
  static void _post_adjustment_journal(Connection& c, qint64 adjustment_id, const QString& adjustment_no,
                                       double total_value);
};

}  // namespace tarnu
