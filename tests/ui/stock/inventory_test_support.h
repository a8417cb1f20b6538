/*
 * Gives each stock window test a fixture that wires two counting repositories into real services,
 * passes both services to the dialog and hands back the page inside it. The counters add one per
 * call and then let the base class do the work, so a test sees true data and can also check how
 * often it was asked for. Products are written straight to the database, so they have to be in
 * place before the window reads them. The prompter is installed before a window exists and is
 * removed only after it is gone.
 */
#pragma once

// Shared set-up of the stock window tests: a prepared database with real
// services (the stock and catalogue searches counted), products built in one call, a
// scripted prompter in place, and the window opened for a chosen user.

#include <QApplication>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <memory>

#include "accounting_pos/core/numbers.h"
#include "accounting_pos/services/inventory_service.h"
#include "accounting_pos/services/product_service.h"
#include "accounting_pos/ui/stock/inventory_page.h"
#include "repositories/catalog_test_helpers.h"
#include "support/prepared_db.h"
#include "ui/shell/scripted_prompter.h"

namespace tarnu::testing {

// The real stock data access, counting the stock searches.
class CountingInventoryRepository : public InventoryRepository {
 public:
  // Nothing here resets the count during a test, so the cost of one action is the difference
  // between the values before and after it.
  int searches = 0;
  Records search_stock(const QString& term, std::optional<qint64> warehouse_id) override {
    ++searches;
    return InventoryRepository::search_stock(term, warehouse_id);
  }
};

// The real catalogue, counting what the pickers ask of it.
class CountingProductRepository : public ProductRepository {
 public:
  // One total for the three overrides below: it tells how many queries were made, not which kind.
  int searches = 0;
  Records list_products(std::optional<qint64> warehouse_id, std::optional<qint64> limit, Listing listing) override {
    ++searches;
    return ProductRepository::list_products(warehouse_id, limit, listing);
  }
  Records search_products(const QString& term, std::optional<qint64> category_id, std::optional<qint64> warehouse_id,
                          Listing listing) override {
    ++searches;
    return ProductRepository::search_products(term, category_id, warehouse_id, listing);
  }
  Records list_barcodes(const QString& term) override {
    ++searches;
    return ProductRepository::list_barcodes(term);
  }
};

// Only the code and name are required. The rest are positional, so ("A1", "Tea", 5.0, 10.0) means
// a balance of 5 and a sale price of 10, and setting a later one means spelling out those before
// it.
struct ProductSpec {
  ProductSpec(QString code_, QString name_, double balance_ = 0.0, double sale_price_ = 0.0,
              double average_cost_ = 0.0, QString barcode_ = {}, int has_expiry_ = 0, QString expiry_date_ = {},
              int blocked_ = 0, qint64 warehouse_id_ = 1)
      : code(std::move(code_)),
        name(std::move(name_)),
        balance(balance_),
        sale_price(sale_price_),
        average_cost(average_cost_),
        barcode(std::move(barcode_)),
        has_expiry(has_expiry_),
        expiry_date(std::move(expiry_date_)),
        blocked(blocked_),
        warehouse_id(warehouse_id_) {}
  QString code;
  QString name;
  double balance = 0.0;
  double sale_price = 0.0;
  double average_cost = 0.0;
  QString barcode;
  int has_expiry = 0;
  QString expiry_date;
  int blocked = 0;
  qint64 warehouse_id = 1;
};

class InventoryWindowTest : public PreparedDbTest {
 protected:
  void SetUp() override {
    PreparedDbTest::SetUp();
    ensure_gui_app();
    prompts = std::make_shared<ScriptedPrompter>();
    scoped = std::make_unique<ScopedPrompter>(prompts);
  }
  void TearDown() override {
    // The window goes first, so the scripted prompter is still in place while the dialog is being
    // destroyed.
    window.reset();
    scoped.reset();
  }

  static qint64 product(const ProductSpec& spec) {
    const qint64 id = make_product(spec.code, spec.name, 0.0, spec.warehouse_id, spec.average_cost);
    // The minimum price follows the sale price: 10.0 gives 9.0. An empty barcode or expiry date is
    // bound as a null variant, so the column holds NULL and not an empty text.
    sql_exec(QStringLiteral("UPDATE products SET public_sale_price = ?, minimum_sale_price = ?, barcode = ?, "
                            "has_expiry_date = ?, expiry_date = ?, is_blocked = ? WHERE id = ?"),
             {spec.sale_price, spec.sale_price * 0.9, spec.barcode.isEmpty() ? QVariant() : QVariant(spec.barcode),
              spec.has_expiry, spec.expiry_date.isEmpty() ? QVariant() : QVariant(spec.expiry_date), spec.blocked,
              id});
    if (spec.balance != 0.0) {
      // The upsert works whether or not the product already has a stock row in this warehouse.
      // Opening and current balance get the same figure; a zero balance skips the step and leaves
      // the stock as make_product left it.
      sql_exec(QStringLiteral("INSERT INTO product_stocks (product_id, warehouse_id, opening_balance, current_balance) "
                              "VALUES (?, ?, ?, ?) ON CONFLICT(product_id, warehouse_id) DO UPDATE SET "
                              "opening_balance = excluded.opening_balance, current_balance = excluded.current_balance"),
               {id, spec.warehouse_id, spec.balance, spec.balance});
    }
    return id;
  }

  // The warehouse is a variant so that a test can pass a null one for a user without a default
  // warehouse.
  static UserRecord admin(const QVariant& warehouse = 1) {
    return UserRecord{
        {"id", acting_administrator()}, {"username", "boss"}, {"role_id", 1}, {"default_warehouse_id", warehouse}};
  }
  static UserRecord clerk(const QStringList& permissions) {
    return UserRecord{{"id", 2},
                      {"username", "clerk"},
                      {"role_id", 3},
                      {"permissions", permissions},
                      {"default_warehouse_id", 1}};
  }

  InventoryPage& open(const UserRecord& user = admin()) {
    // The new dialog is built before the old one is destroyed, and a page reference from an
    // earlier call dangles afterwards.
    window = std::make_unique<InventoryDialog>(inventory, products, user);
    return *window->page();
  }

  // A cell without an item reads as empty text, the same as an item whose text is empty.
  static QString cell(const QTableWidget* table, int row, int column) {
    const QTableWidgetItem* item = table->item(row, column);
    return item ? item->text() : QString();
  }
  // The grid row showing a product name, or -1.
  static int row_of(const QTableWidget* table, const QString& name, int column = 1) {
    for (int row = 0; row < table->rowCount(); ++row)
      if (cell(table, row, column) == name) return row;
    return -1;
  }
  // A button's caption as the user reads it ("&&" draws one "&").
  static QString shown(const QPushButton* button) { return QString(button->text()).replace(QStringLiteral("&&"), QStringLiteral("&")); }
  // A button of the page by its text (the first one in the widget tree).
  static QPushButton* button(QWidget& root, const QString& text) {
    // The search goes through all descendants, hidden buttons included, so a match does not prove
    // that the user can see it.
    for (QPushButton* candidate : root.findChildren<QPushButton*>())
      if (shown(candidate) == text) return candidate;
    return nullptr;
  }
  static QList<QPushButton*> buttons(QWidget& root, const QString& text) {
    QList<QPushButton*> found;
    for (QPushButton* candidate : root.findChildren<QPushButton*>())
      if (shown(candidate) == text) found << candidate;
    return found;
  }

  // Members are initialised in the order declared, so each repository must stand before the
  // service built on it. The fixture keeps its own pointer to read the counts.
  std::shared_ptr<CountingInventoryRepository> repository = std::make_shared<CountingInventoryRepository>();
  std::shared_ptr<InventoryService> inventory = std::make_shared<InventoryService>(repository);
  std::shared_ptr<CountingProductRepository> catalogue = std::make_shared<CountingProductRepository>();
  std::shared_ptr<ProductService> products = std::make_shared<ProductService>(catalogue);
  std::shared_ptr<ScriptedPrompter> prompts;
  std::unique_ptr<ScopedPrompter> scoped;
  std::unique_ptr<InventoryDialog> window;
};

}  // namespace tarnu::testing
