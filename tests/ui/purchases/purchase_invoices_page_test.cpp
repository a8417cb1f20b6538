/*
 * Drives the purchase register page and its invoice editor through their widgets, then compares
 * what they show with what the database holds: stock, costs, the supplier's ledger, the cash
 * drawer and the journal. A test that goes through the page first sets a hook in
 * prompts->on_dialog and replies in prompts->answers, then clicks a button; the hook works inside
 * the editor which that click opens. Other tests build the editor themselves and read its
 * result(). The services, one stored supplier and the SQL readers come from a shared fixture.
 * Tests that switch the language do so before they build the widgets whose texts they check.
 */
#include "accounting_pos/ui/purchases/purchase_invoices_page.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextDocument>

#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/repositories/report_repository.h"
#include "accounting_pos/services/cashier_service.h"
#include "accounting_pos/services/purchase_service.h"
#include "accounting_pos/services/supplier_service.h"
#include "accounting_pos/ui/printing/purchase_printing.h"
#include "accounting_pos/ui/shell/main_window.h"
#include "repositories/books_check.h"
#include "ui/catalogue/catalog_screens_test_support.h"
#include "ui/shell/shell_test_support.h"
#include "support/cashier_internals.h"
#include "support/drawn_order.h"
#include "support/paced_keys.h"

namespace tarnu {
namespace {

using testing::sql_exec;
using testing::sql_rows;
using testing::sql_value;

// Adds to the catalogue fixture what purchases need: three services, one saved supplier and
// readers for the four places an invoice leaves its mark, namely ledger, drawer, stock and
// journal. The readers query the tables directly, so a wrong figure in a service cannot confirm
// itself. The products service and the prompts recorder are inherited from the base.
class PurchaseInvoicesPageTest : public testing::CatalogScreenTest {
 protected:
  // The base is set up first, because saving the supplier already stores a row. The supplier's id
  // is kept for the invoices the tests build; its balance starts with no purchases, which lets
  // tests compare the balance label with a single invoice's remaining.
  void SetUp() override {
    CatalogScreenTest::SetUp();
    suppliers = std::make_shared<SupplierService>();
    purchases = std::make_shared<PurchaseService>();
    cashier = std::make_shared<CashierService>();
    Record s = suppliers->new_supplier_template();
    s.insert("name", "مورد الخليج");
    supplier_id = suppliers->save_supplier(tarnu::testing::acting_administrator(), s);
  }

  // Builds the page without the main window around it, and the caller owns it. The rights in
  // `user` decide what its buttons allow, so a test picks a viewer or a clerk here. Invoices meant
  // to be listed at once are stored before this call.
  std::unique_ptr<PurchaseInvoicesPage> open(const QVariantMap& user) {
    auto page = std::make_unique<PurchaseInvoicesPage>(products, suppliers, purchases, cashier, user);
    page->resize(1366, 700);
    return page;
  }
  // The next editor run: `fill` works in it, then Save is pressed.
  void on_editor(std::function<void(PurchaseInvoiceDialog&)> fill, bool save = true) {
    // The hook runs later, when a click opens the editor, so `fill` is captured by value and
    // outlives this call. Locals that `fill` itself holds by reference must still exist at that
    // click. The hook stays installed until another replaces it. A dialog of another type makes
    // the reference cast throw std::bad_cast instead of passing unnoticed.
    prompts->on_dialog = [fill, save](QDialog& dialog) {
      auto& editor = dynamic_cast<PurchaseInvoiceDialog&>(dialog);
      fill(editor);
      if (save) QTest::mouseClick(editor.save_button, Qt::LeftButton);
      // The result is whatever Save left behind: Accepted when the invoice was stored, or the
      // dialog's initial Rejected when saving was refused or `save` is false. The page is told the
      // outcome through this value.
      return editor.result();
    };
  }
  // A stored credit invoice of one line.
  Record stored_invoice(qint64 product_id, double quantity, double cost, const QString& date = QString(),
                        const QString& method = QStringLiteral("آجل"), double paid = 0) {
    // The payment method and paid amount are stored with the invoice, but no paying user is
    // passed, so no drawer movement comes with it. Tests that need the cash to have left a shift
    // record that movement themselves afterwards.
    Record header{{"supplier_id", supplier_id}, {"warehouse_id", 1}, {"payment_method", method}, {"paid", paid}};
    // The key is left out altogether when no date is given, rather than sent empty, so that the
    // service sets the date itself.
    if (!date.isEmpty()) header.insert("invoice_date", date);
    return purchases->complete_purchase(tarnu::testing::acting_administrator(), header,
                                        {Record{{"product_id", product_id},
                                                {"product_name", "صنف"},
                                                {"quantity", quantity},
                                                {"unit_cost", cost}}});
  }
  // Finds the row by the invoice number in column 2, since the row order depends on what else is
  // listed. It returns -1 when the invoice is not shown, for instance when a filter hides it.
  static int row_of(const QTableWidget* table, const QString& invoice_no) {
    for (int r = 0; r < table->rowCount(); ++r)
      if (table->item(r, 2)->text() == invoice_no) return r;
    return -1;
  }
  static QString _fmt_of(const QVariant& value) { return PurchaseInvoiceDialog::_fmt(value); }
  // The card carries a pointer to its figure's label in the dynamic property value_label, and the
  // text is read through that pointer. The cast is not checked, so pass one of the page's summary
  // cards and no other frame.
  static QString total_of(QFrame* card) {
    return qobject_cast<QLabel*>(card->property("value_label").value<QObject*>())->text();
  }
  // What the shop owes the supplier for this invoice: credit less debit over its ledger rows. A
  // cash purchase paid in full nets 0, and 1000 paid on a total of 100 gives -900, the supplier's
  // debt to the shop. COALESCE turns the NULL sum of no rows into 0.
  double ledger(qint64 invoice_id) {
    return sql_value("SELECT COALESCE(SUM(credit - debit), 0) FROM supplier_transactions WHERE "
                     "reference_type = 'purchase_invoice' AND reference_id = ?",
                     {invoice_id})
        .toDouble();
  }
  // The net cash the invoice's movements took out of the drawer.
  double drawer(qint64 invoice_id) {
    // Payments and cash_out count as plus and every other movement type as minus, so cash put back
    // reduces the figure. A payment of 10 followed by a cash_in of 5.99 reads 4.01. An invoice
    // without movements reads 0.
    return sql_value("SELECT COALESCE(SUM(CASE WHEN movement_type IN ('payment', 'cash_out') THEN amount "
                     "ELSE -amount END), 0) FROM cash_drawer_movements "
                     "WHERE reference_type = 'purchase_invoice' AND reference_id = ?",
                     {invoice_id})
        .toDouble();
  }
  // Counts warehouse 1 alone, the one the fixture's invoices are booked into, and gives 0 for a
  // product that has no stock row yet.
  double stock(qint64 product_id) {
    return sql_value("SELECT COALESCE(SUM(current_balance), 0) FROM product_stocks WHERE product_id = ? AND warehouse_id = 1",
                     {product_id})
        .toDouble();
  }
  // Counts entries and not their lines. An edit must leave the count at 1: a second entry would
  // mean the old figures were kept beside the new ones.
  qint64 journal_entries(qint64 invoice_id) {
    return sql_value("SELECT COUNT(*) FROM journal_entries WHERE reference_type = 'purchase_invoice' AND reference_id = ?",
                     {invoice_id})
        .toLongLong();
  }

  // Types `text` into a cell of a grid as a user does: the cell's editor
  // opens, the typed text replaces what it shows, Enter commits it. The keys
  // come `gap_ms` apart: a hand's unless told.
  static void type_into(QTableWidget* table, int row, int column, const QString& text,
                        quint64 gap_ms = testing::kHandKeyMs, testing::PacedKeys::Stall stall = {},
                        const QString& by_hand_first = {}) {
    static testing::PacedKeys keys;
    QTableWidgetItem* cell = table->item(row, column);
    // A failed ASSERT in a helper returns from the helper alone; the calling test carries on with
    // its next line. The function has to return void for these macros to compile.
    ASSERT_NE(cell, nullptr);
    // The cell is made current before the editor opens, because the editor is looked up below
    // through the table's current index.
    table->setCurrentItem(cell);
    table->editItem(cell);
    auto* editor = qobject_cast<QLineEdit*>(table->indexWidget(table->currentIndex()));
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    // The figure typed by hand is left without Enter, so the editor is still open when the scan
    // arrives a second later. That is the state in which the grid has to tell the two apart.
    if (!by_hand_first.isEmpty()) {
      keys.pause(1000);
      keys.type(by_hand_first, testing::kHandKeyMs, false, editor);
    }
    keys.pause(1000);
    keys.type(text, gap_ms, true, editor, stall);
    QCoreApplication::processEvents();  // the delegate commits on its next turn
  }
  // The stored (quantity, unit cost) of an invoice's lines, in order.
  QList<QPair<double, double>> stored_lines(qint64 invoice_id) {
    // Rows come back in the order they were stored, and tests compare the list with ==. The
    // doubles must therefore match exactly, which holds as long as costs are stored unrounded.
    QList<QPair<double, double>> lines;
    for (const Record& line : sql_rows("SELECT quantity, unit_cost FROM purchase_invoice_items WHERE invoice_id = ? "
                                       "ORDER BY id",
                                       {invoice_id}))
      lines << QPair<double, double>{line.value("quantity").toDouble(), line.value("unit_cost").toDouble()};
    return lines;
  }

  // Shared pointers, because each page and dialog under test takes the same service objects. A
  // session opened through `cashier` here is thus the one a Save in the editor finds.
  std::shared_ptr<SupplierService> suppliers;
  std::shared_ptr<PurchaseService> purchases;
  std::shared_ptr<CashierService> cashier;
  // Set in SetUp and used in the header of the fixture's invoices.
  qint64 supplier_id = 0;
};

// The register opened from the menu; a cash invoice added, then edited and
// cancelled, with stock, cost, ledger, journal and the shift's movement.
TEST_F(PurchaseInvoicesPageTest, AddEditAndCancelACashInvoiceFromTheMenu) {
  const QVariantMap clerk = user_with({"purchases.view", "purchases.manage"});
  // The shift is opened before the purchase, since a cash payment needs an open shift of this user
  // to be taken from. Without one the save would add a warning, and the check for zero warnings
  // below would fail.
  cashier->open_session(clerk.value("id").toLongLong(), 0);
  const qint64 sold_out = product("P-100", "سكر ناعم", 0.0);
  // Both costs are cleared so that the average after the purchase comes from this invoice alone.
  sql_exec("UPDATE products SET average_cost = 0, last_purchase_cost = 0 WHERE id = ?", {sold_out});

  auto window = testing::make_main_window(clerk);
  window->_show_page("purchase_invoices");
  // The page is taken from the window's workspace and not built by the test, so this run also
  // covers the menu entry that opens it.
  auto* page = qobject_cast<PurchaseInvoicesPage*>(testing::workspace_widget(*window));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->invoices_table->rowCount(), 0);

  // Installed before the Add click further down, because that click opens the editor and runs
  // these steps before it returns.
  on_editor([&](PurchaseInvoiceDialog& d) {
    EXPECT_EQ(d.payment_method->currentData().toString(), "آجل");
    d.payment_method->setCurrentIndex(d.payment_method->findData("نقد"));
    QTest::keyClicks(d.search_input, "P-100");
    ASSERT_EQ(d.products_table->rowCount(), 1) << "a sold-out product can be bought";
    // The product is added twice by two routes, the button and then Enter in the search field.
    // Both reach the same line, so one row of quantity 2 is expected and not two rows of 1.
    QTest::mouseClick(d.add_product_button, Qt::LeftButton);
    QTest::keyClick(d.search_input, Qt::Key_Return);
    ASSERT_EQ(d.items_table->rowCount(), 1);
    EXPECT_EQ(d.items_table->item(0, 2)->text(), "2.000");
    // Setting the cell's text is enough to recalculate: 2 x 125 gives the subtotal of 250.00.
    d.items_table->item(0, 3)->setText("125");
    EXPECT_EQ(d.subtotal_label->text(), "250.00");
    // A percentage typed back to 0 takes the amount it set with it.
    d.discount_percent->setFocus();
    d.discount_percent->selectAll();
    // 150 % of 250 is 375, more than the goods. The editor works the amount out while typing, and
    // nothing is refused before Save.
    QTest::keyClicks(d.discount_percent, "150");
    EXPECT_EQ(d.discount_input->text(), "375.00");
    d.discount_percent->selectAll();
    QTest::keyClicks(d.discount_percent, "0");
    EXPECT_EQ(d.discount_input->text(), "0.00");
    // 10 % of 250 takes 25.00 off. The tax is then worked out on the remaining 225, so 15 % gives
    // 33.75 and the total is 225 + 33.75 = 258.75. Tax on the full 250 would have been 37.50.
    d.discount_percent->setText("10");
    d.tax_percent->setText("15");
    EXPECT_EQ(d.discount_input->text(), "25.00");
    EXPECT_EQ(d.tax_input->text(), "33.75");
    EXPECT_EQ(d.total_label->text(), "258.75");
    d.paid_input->setText("258.75");
    EXPECT_EQ(d.remaining_label->text(), "0.00");
  });
  // Opens the editor and runs the whole hook above, Save included, so the register already lists
  // the stored invoice on the next line.
  QTest::mouseClick(page->add_button, Qt::LeftButton);
  EXPECT_EQ(prompts->count("warning"), 0) << prompts->last("warning").text.toStdString();
  ASSERT_EQ(page->invoices_table->rowCount(), 1);
  // Column 0 holds the database id and column 2 the invoice number. Later steps follow the invoice
  // by this id.
  const qint64 id = page->invoices_table->item(0, 0)->text().toLongLong();
  const QString number = page->invoices_table->item(0, 2)->text();
  EXPECT_EQ(prompts->last("information").text, page->tr_text("purchase_invoices.saved_msg", {{"invoice_no", number}}));
  EXPECT_EQ(page->invoices_table->item(0, 6)->text(), "نقد");
  EXPECT_EQ(page->invoices_table->item(0, 11)->text(), "258.75");
  EXPECT_EQ(total_of(page->summary_total), "258.75");
  EXPECT_DOUBLE_EQ(stock(sold_out), 2.0);
  // The goods come in at their cost less their share of the discount.
  EXPECT_NEAR(sql_value("SELECT average_cost FROM products WHERE id = ?", {sold_out}).toDouble(), 112.5, 1e-9);
  EXPECT_NEAR(ledger(id), 0.0, 1e-9) << "paid in full";
  EXPECT_EQ(journal_entries(id), 1);
  // The drawer gives the full amount paid, tax included, while the goods came in at 225 without
  // it.
  EXPECT_DOUBLE_EQ(drawer(id), 258.75);

  // Edit: credit now, one piece; every effect is replaced and the movement goes.
  on_editor([&](PurchaseInvoiceDialog& d) {
    EXPECT_EQ(d.save_button->text(), d.tr_text("purchase_invoices.save_edit_button"));
    EXPECT_EQ(d.supplier_combo->currentData().toLongLong(), supplier_id);
    EXPECT_EQ(d.payment_method->currentData().toString(), "نقد");
    d.payment_method->setCurrentIndex(d.payment_method->findData("آجل"));
    // One piece at 125 with discount and tax set to 0 makes the new total 125.00. The old 10 % and
    // 15 % must not survive in the stored figures.
    d.items_table->item(0, 2)->setText("1");
    d.discount_input->setText("0");
    d.tax_input->setText("0");
  });
  QTest::mouseClick(page->edit_button, Qt::LeftButton);
  EXPECT_EQ(page->invoices_table->item(0, 11)->text(), "125.00");
  EXPECT_DOUBLE_EQ(stock(sold_out), 1.0);
  EXPECT_NEAR(ledger(id), 125.0, 1e-9);
  // Still one entry after the edit, so the journal entry was replaced and not added to.
  EXPECT_EQ(journal_entries(id), 1);
  EXPECT_DOUBLE_EQ(drawer(id), 0.0);

  // Cancel: confirmation, then the invoice, its movements and the audit row at once.
  prompts->answers = {false};
  // The answer queued here is No, so the click must leave the invoice completed. The second click,
  // with Yes, does the cancelling.
  QTest::mouseClick(page->delete_button, Qt::LeftButton);
  EXPECT_EQ(purchases->get_invoice(id).value("status").toString(), "completed");
  prompts->answers = {true};
  QTest::mouseClick(page->delete_button, Qt::LeftButton);
  EXPECT_EQ(prompts->last("question").text,
            page->tr_text("purchase_invoices.confirm_delete_msg", {{"invoice_no", number}}));
  EXPECT_EQ(purchases->get_invoice(id).value("status").toString(), "cancelled");
  EXPECT_DOUBLE_EQ(stock(sold_out), 0.0);
  EXPECT_NEAR(ledger(id), 0.0, 1e-9);
  // One audit row after an add, an edit, a declined and a confirmed cancellation: just the last of
  // these is recorded under this entity type. Its old value is the status the invoice had before.
  EXPECT_EQ(audit_rows("purchase_invoice"), 1);
  EXPECT_EQ(sql_value("SELECT old_value FROM audit_logs WHERE entity_type = 'purchase_invoice'").toString(), "completed");
  // A cancelled invoice stays listed and counts as listed: its paper total,
  // all of it taken back, nothing owed. It cannot be edited.
  EXPECT_EQ(page->invoices_table->item(0, 5)->text(), page->tr_text("purchase_invoices.status_cancelled"));
  EXPECT_EQ(total_of(page->summary_total), "125.00");
  EXPECT_EQ(total_of(page->summary_returned), "125.00");
  EXPECT_EQ(total_of(page->summary_after_returns), "0.00");
  EXPECT_EQ(total_of(page->summary_remaining), "0.00");
  QTest::mouseClick(page->edit_button, Qt::LeftButton);
  EXPECT_EQ(prompts->last("information").text, page->tr_text("purchase_invoices.alert_cancelled"));
}

// Unit costs are priced to four decimals on the supplier's paper: the grid
// shows them so, and an edit of one quantity stores every other figure as
// it was, with the total the paper gives and the supplier owed exactly it.
TEST_F(PurchaseInvoicesPageTest, AnEditOfOneQuantityKeepsEveryStoredUnitCost) {
  const QVariantMap clerk = user_with({"purchases.view", "purchases.manage"});
  const qint64 milk = product("P-31", "حليب", 0.0);
  const qint64 bread = product("P-32", "خبز", 0.0);
  const qint64 id =
      purchases
          ->complete_purchase(tarnu::testing::acting_administrator(),
                              {{"supplier_id", supplier_id}, {"warehouse_id", 1}, {"payment_method", "آجل"},
                               {"discount", 5.37}, {"tax_percent", 15}},
                              {Record{{"product_id", milk}, {"product_name", "حليب"}, {"quantity", 24}, {"unit_cost", 4.8765}},
                               Record{{"product_id", bread}, {"product_name", "خبز"}, {"quantity", 10}, {"unit_cost", 3.3333}}})
          .value("id")
          .toLongLong();
  // 24 x 4.8765 is 117.04 and 10 x 3.3333 is 33.33, together 150.37. Less the discount of 5.37
  // that leaves 145.00, and 15 % of it is 21.75, so the total is 166.75. The edit below is only
  // meaningful if it starts from this figure.
  ASSERT_DOUBLE_EQ(purchases->get_invoice(id).value("total").toDouble(), 166.75);

  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    SCOPED_TRACE(language.toStdString());
    set_language(language);
    // The editor is built inside the loop, after the language is set, and is given the stored
    // record. It is shown for the picture but not saved, so the invoice stays as it was for the
    // edit that follows.
    PurchaseInvoiceDialog shown(products, suppliers, purchases, cashier, clerk, purchases->get_invoice(id));
    EXPECT_EQ(shown.items_table->item(0, 3)->text(), "4.8765");
    EXPECT_EQ(shown.items_table->item(1, 3)->text(), "3.3333");
    EXPECT_EQ(shown.total_label->text(), "166.75");
    shown.resize(1366, 768);
    shown.show();
    testing::shoot_screen(shown, "purchase_editor_costs_" + language);
  }

  auto page = open(clerk);
  // The Edit button works on the selected row, so the row is selected before the click.
  page->invoices_table->selectRow(0);
  on_editor([&](PurchaseInvoiceDialog& d) {
    ASSERT_EQ(d.items_table->rowCount(), 2);
    type_into(d.items_table, 0, 2, "20");
    EXPECT_EQ(d.items_table->item(0, 3)->text(), "4.8765");
    // 20 x 4.8765 is 97.53, and with 33.33 for the bread 130.86. Less 5.37 that is 125.49, the 15
    // % on it 18.82, and the total 144.31.
    EXPECT_EQ(d.subtotal_label->text(), "130.86");
    EXPECT_EQ(d.total_label->text(), "144.31");
  });
  QTest::mouseClick(page->edit_button, Qt::LeftButton);
  EXPECT_EQ(prompts->count("warning"), 0) << prompts->last("warning").text.toStdString();
  // Just the quantity of the first line differs from what was stored at first. A cost read back
  // from text of two decimals would appear here as 4.88 or 3.33.
  EXPECT_EQ(stored_lines(id), (QList<QPair<double, double>>{{20.0, 4.8765}, {10.0, 3.3333}}));
  const Record stored = purchases->get_invoice(id);
  EXPECT_DOUBLE_EQ(stored.value("total").toDouble(), 144.31);
  EXPECT_DOUBLE_EQ(stored.value("remaining").toDouble(), 144.31);
  EXPECT_NEAR(ledger(id), 144.31, 1e-9) << "the supplier is owed what the paper says";
  // Saving the edit writes the product's last cost again, and it has to carry all four decimals
  // too.
  EXPECT_EQ(sql_value("SELECT last_purchase_cost FROM products WHERE id = ?", {milk}).toDouble(), 4.8765);
  testing::expect_books_check_passes(QStringLiteral("purchase_edit_costs.db"));
}

// The pick list proposes the last purchase cost as stored, and a line
// added from it is bought at that cost, not at its shown text.
TEST_F(PurchaseInvoicesPageTest, APickedProductStartsAtItsStoredLastCost) {
  const QVariantMap clerk = user_with({"purchases.view", "purchases.manage"});
  const qint64 item = product("P-33", "زعتر", 0.0);
  // Written straight into the table, so the product has a last cost of four decimals without any
  // purchase behind it.
  sql_exec("UPDATE products SET last_purchase_cost = 5.4321 WHERE id = ?", {item});
  PurchaseInvoiceDialog d(products, suppliers, purchases, cashier, clerk);
  QTest::keyClicks(d.search_input, "P-33");
  ASSERT_EQ(d.products_table->rowCount(), 1);
  EXPECT_EQ(d.products_table->item(0, 3)->text(), "5.4321");
  // Enter takes the one product found and adds it as a line, bringing its stored cost along.
  QTest::keyClick(d.search_input, Qt::Key_Return);
  ASSERT_EQ(d.items_table->rowCount(), 1);
  EXPECT_EQ(d.items_table->item(0, 3)->text(), "5.4321");
  type_into(d.items_table, 0, 2, "3");
  // 3 x 5.4321 is 16.2963, shown as 16.30. With the cost cut to 5.43 it would be 16.29, so this
  // figure shows which cost the line was priced at.
  EXPECT_EQ(d.subtotal_label->text(), "16.30");
  QTest::mouseClick(d.save_button, Qt::LeftButton);
  // The dialog is not run through exec() here. Accepting it on Save sets result() all the same,
  // and on a refusal the text of the last warning explains the failure.
  ASSERT_EQ(d.result(), QDialog::Accepted) << prompts->last("warning").text.toStdString();
  // The invoice just saved has the highest id, which saves having to read its number from the
  // screen.
  const qint64 id = sql_value("SELECT MAX(id) FROM purchase_invoices").toLongLong();
  EXPECT_EQ(stored_lines(id), (QList<QPair<double, double>>{{3.0, 5.4321}}));
  EXPECT_DOUBLE_EQ(purchases->get_invoice(id).value("subtotal").toDouble(), 16.30);
}

// A cancelled purchase sets no cost: the product's last purchase cost is
// the one of the last purchase still standing, and the pick list proposes it.
TEST_F(PurchaseInvoicesPageTest, ACancelledPurchaseLeavesTheLastCostOfThePurchaseStillStanding) {
  const QVariantMap clerk = user_with({"purchases.view", "purchases.manage", "purchases.cancel_invoice"});
  const qint64 item = product("P-34", "كمون", 0.0);
  // Three purchases of one product at different costs, 6.125, 7.5 and 8.2, so that the last cost
  // found later tells which purchase it came from.
  const qint64 first = stored_invoice(item, 5, 6.125).value("id").toLongLong();
  const qint64 second = stored_invoice(item, 5, 7.5).value("id").toLongLong();
  const qint64 third = stored_invoice(item, 5, 8.2).value("id").toLongLong();
  const auto last_cost = [&] { return sql_value("SELECT last_purchase_cost FROM products WHERE id = ?", {item}).toDouble(); };
  // Opens a new editor on each call, so that the pick list is loaded after the latest
  // cancellation. It returns an empty string unless the search finds exactly one product, which
  // then fails the comparison.
  const auto proposed = [&] {
    PurchaseInvoiceDialog d(products, suppliers, purchases, cashier, clerk);
    QTest::keyClicks(d.search_input, "P-34");
    return d.products_table->rowCount() == 1 ? d.products_table->item(0, 3)->text() : QString();
  };
  // The middle one first: the last standing purchase still sets the cost.
  purchases->cancel_purchase_invoice(second, clerk.value("id").toLongLong());
  // The 7.5 purchase is gone but the later one at 8.2 still stands, so the cost does not move.
  EXPECT_DOUBLE_EQ(last_cost(), 8.2);
  purchases->cancel_purchase_invoice(third, clerk.value("id").toLongLong());
  // With 8.2 cancelled, and 7.5 cancelled before it, the cost falls back past both to the first
  // purchase. Going back a single step would give 7.5, which no longer stands.
  EXPECT_DOUBLE_EQ(last_cost(), 6.125);
  EXPECT_EQ(proposed(), "6.125");
  // An edit writes its lines again: it is then the last purchase standing.
  const qint64 fourth = stored_invoice(item, 2, 9.75).value("id").toLongLong();
  // The stored record serves as the header of the update, so supplier, method and the rest stay as
  // they were and just the line's cost changes from 6.125 to 6.25.
  Record edited = purchases->get_invoice(first);
  purchases->update_purchase_invoice(tarnu::testing::acting_administrator(), first, edited,
                                     {Record{{"product_id", item}, {"product_name", "كمون"}, {"quantity", 5},
                                             {"unit_cost", 6.25}}});
  purchases->cancel_purchase_invoice(fourth, clerk.value("id").toLongLong());
  // The purchase at 9.75 was stored after the first one but is now cancelled. The first invoice is
  // the one left standing, and its edited cost counts, not the 6.125 it was bought at.
  EXPECT_DOUBLE_EQ(last_cost(), 6.25);
  EXPECT_EQ(proposed(), "6.25");
  testing::expect_books_check_passes(QStringLiteral("purchase_cancel_costs.db"));
}

// The cancellation, its movement removal and its audit row commit together.
TEST_F(PurchaseInvoicesPageTest, AFailedAuditRowLeavesTheInvoiceAndItsCashAsTheyWere) {
  const QVariantMap clerk = user_with({"purchases.view", "purchases.manage"});
  cashier->open_session(clerk.value("id").toLongLong(), 0);
  const qint64 item = product("P-1", "أرز", 0.0);
  // 4 x 10 is paid in full in cash, which makes 40 the figure to look for in the drawer.
  const Record saved = stored_invoice(item, 4, 10, QString(), "نقد", 40);
  // The stored invoice brought no movement with it, so one is recorded by hand from a copy of its
  // record. ASSERT is used on the result because the drawer check at the end would otherwise fail
  // for a reason of its own.
  Record movement = saved;
  movement.insert("payment_method", "نقد");
  movement.insert("paid", 40);
  ASSERT_TRUE(CashierServiceInternals::record_purchase_payment(*cashier, clerk.value("id").toLongLong(), movement));
  const qint64 id = saved.value("id").toLongLong();
  auto page = open(clerk);
  // Broken after the invoice, the movement and the page are in place, so that the failure falls
  // into the cancellation and not into the preparation.
  break_audit_trail();
  prompts->answers = {true};
  QTest::mouseClick(page->delete_button, Qt::LeftButton);
  EXPECT_EQ(prompts->last("warning").title, page->tr_text("purchase_invoices.delete_failed"));
  // Status, drawer and stock are each checked, because each is written by a different step of the
  // cancellation. A step committed on its own would show as a cancelled status, a drawer of 0 or a
  // stock of 0.
  EXPECT_EQ(purchases->get_invoice(id).value("status").toString(), "completed");
  EXPECT_DOUBLE_EQ(drawer(id), 40.0);
  EXPECT_DOUBLE_EQ(stock(item), 4.0);
}

// A cancelled cash purchase never changes a shift that paid it (closed or
// open): the cash comes back as a movement of the canceller's open shift,
// and without one the cancellation is refused.
TEST_F(PurchaseInvoicesPageTest, ACancelledCashPurchaseComesBackThroughTheCancellersOpenShift) {
  const QVariantMap buyer = user_with({"purchases.view", "purchases.manage"}, "buyer");
  const QVariantMap clerk = user_with({"purchases.view", "purchases.manage"});
  const qint64 buyer_id = buyer.value("id").toLongLong();
  const qint64 clerk_id = clerk.value("id").toLongLong();
  const qint64 item = product("P-1", "أرز", 0.0);
  // Stores a purchase of 40 in cash and takes it from the payer's open shift, so the payer must
  // have one. The lambda returns an id, and since ASSERT macros need a void function, EXPECT is
  // used in it.
  const auto paid_purchase = [&](qint64 payer) {
    const Record saved = stored_invoice(item, 4, 10, QString(), "نقد", 40);
    Record movement = saved;
    movement.insert("payment_method", "نقد");
    movement.insert("paid", 40);
    EXPECT_TRUE(CashierServiceInternals::record_purchase_payment(*cashier, payer, movement));
    return saved.value("id").toLongLong();
  };
  // Puts a shift's number of movements, their sum and its expected amount into one string.
  // Comparing two such strings shows whether the shift was touched in any of the three. The
  // session id is bound twice, for the subquery and for the movements.
  const auto shift_rows = [](qint64 session) {
    return sql_value("SELECT COUNT(*) || '|' || COALESCE(SUM(amount), 0) || '|' || "
                     "(SELECT expected_amount FROM cashier_sessions WHERE id = ?) FROM cash_drawer_movements "
                     "WHERE session_id = ?",
                     {session, session})
        .toString();
  };
  // Cancels through the page with Yes and returns the status stored afterwards, so that a refusal
  // reads "completed". The page is opened anew on each call and lists the invoices as they are
  // then.
  const auto cancel = [&](qint64 id) {
    auto page = open(clerk);
    const int row = row_of(page->invoices_table, purchases->get_invoice(id).value("invoice_no").toString());
    // More than one invoice is listed by the last call, so the row is found by number before
    // Delete acts on it.
    page->invoices_table->setCurrentCell(row, 0);
    prompts->answers = {true};
    QTest::mouseClick(page->delete_button, Qt::LeftButton);
    return purchases->get_invoice(id).value("status").toString();
  };

  // Paid from the buyer's shift, which has been closed since.
  const qint64 buyer_shift = cashier->open_session(buyer_id, 100).value("id").toLongLong();
  // The shift opened with 100 and pays 40, which leaves the 60 it is closed with.
  const qint64 closed_paid = paid_purchase(buyer_id);
  cashier->close_session(buyer_id, 60);
  const QString closed_before = shift_rows(buyer_shift);
  // The clerk has no open shift yet, so the 40 has nowhere to go and the invoice must stay as it
  // is, although the question was answered with Yes.
  EXPECT_EQ(cancel(closed_paid), "completed");
  EXPECT_EQ(prompts->last("warning").text, "لا توجد وردية مفتوحة");

  // Opened with 0, so the expected amount of this shift is the sum of what the cancellations bring
  // in.
  const qint64 clerk_shift = cashier->open_session(clerk_id, 0).value("id").toLongLong();
  EXPECT_EQ(cancel(closed_paid), "cancelled");
  // The same string as before the cancellation: neither a row nor the expected amount of the
  // closed shift has changed.
  EXPECT_EQ(shift_rows(buyer_shift), closed_before);
  // The 40 arrives in the clerk's shift as a cash_in that refers to the invoice, although the
  // buyer's shift had paid it.
  EXPECT_DOUBLE_EQ(sql_value("SELECT amount FROM cash_drawer_movements WHERE session_id = ? AND movement_type = 'cash_in' "
                             "AND reference_type = 'purchase_invoice' AND reference_id = ?",
                             {clerk_shift, closed_paid})
                       .toDouble(),
                   40.0);
  EXPECT_DOUBLE_EQ(sql_value("SELECT expected_amount FROM cashier_sessions WHERE id = ?", {clerk_shift}).toDouble(), 40.0);

  // Paid from the canceller's own open shift: its payment stays, the cash
  // comes back beside it, and the drawer expects what it held before.
  const qint64 own = paid_purchase(clerk_id);
  // The 40 returned by the first cancellation has just been paid out again for the second
  // purchase, which leaves 0.
  EXPECT_DOUBLE_EQ(sql_value("SELECT expected_amount FROM cashier_sessions WHERE id = ?", {clerk_shift}).toDouble(), 0.0);
  EXPECT_EQ(cancel(own), "cancelled");
  EXPECT_DOUBLE_EQ(sql_value("SELECT amount FROM cash_drawer_movements WHERE movement_type = 'payment' "
                             "AND reference_type = 'purchase_invoice' AND reference_id = ?",
                             {own})
                       .toDouble(),
                   40.0);
  // The payment of 40 and the cash_in of 40 are both kept and cancel each other out. Had the
  // payment been deleted, the query above would have found no amount.
  EXPECT_DOUBLE_EQ(drawer(own), 0.0);
  EXPECT_DOUBLE_EQ(sql_value("SELECT expected_amount FROM cashier_sessions WHERE id = ?", {clerk_shift}).toDouble(), 40.0);
}

// Rights at the action: viewing, details and printing need no more than
// purchases.view; adding, editing (also by double-click) and cancelling do.
TEST_F(PurchaseInvoicesPageTest, AViewerListsViewsAndPrintsButChangesNothing) {
  const qint64 item = product("P-2", "زيت", 0.0);
  const Record saved = stored_invoice(item, 2, 5);
  auto page = open(user_with({"purchases.view"}));
  ASSERT_EQ(page->invoices_table->rowCount(), 1);
  int editors = 0;
  bool was_read_only = false;
  // Counts every dialog that opens, so that a refused action can be shown to open none.
  prompts->on_dialog = [&](QDialog& dialog) {
    ++editors;
    auto& editor = dynamic_cast<PurchaseInvoiceDialog&>(dialog);
    // Read-only means that Save is hidden and the lines are disabled. isHidden() tells that a
    // button was hidden itself, even while the dialog is not on screen; isVisible() would be false
    // for all its children then.
    was_read_only = editor.save_button->isHidden() && !editor.items_table->isEnabled();
    return int(QDialog::Rejected);
  };
  QTest::mouseClick(page->add_button, Qt::LeftButton);
  QTest::mouseClick(page->edit_button, Qt::LeftButton);
  // The signal is emitted directly in place of a real double-click, so the handler runs without
  // the page being shown.
  emit page->invoices_table->itemDoubleClicked(page->invoices_table->item(0, 2));
  EXPECT_EQ(editors, 0);
  // One warning for each of the three attempts: Add, Edit and the double-click.
  EXPECT_EQ(prompts->count("warning"), 3);
  // A Yes is ready, yet no question may use it: the right is checked before the user is asked to
  // confirm.
  prompts->answers = {true};
  QTest::mouseClick(page->delete_button, Qt::LeftButton);
  EXPECT_EQ(prompts->last("warning").text, "ليست لديك صلاحية إلغاء فواتير المشتريات");
  EXPECT_EQ(prompts->count("question"), 0);

  QTest::mouseClick(page->details_button, Qt::LeftButton);
  // Still one in all, so the details view is the first dialog this viewer got.
  EXPECT_EQ(editors, 1);
  EXPECT_TRUE(was_read_only);

  QTest::mouseClick(page->print_button, Qt::LeftButton);
  ASSERT_EQ(prompts->opened_urls.size(), 1);
  const QString path = prompts->opened_urls.first().toLocalFile();
  EXPECT_TRUE(path.endsWith("purchase_invoice_" + saved.value("invoice_no").toString() + ".html"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The stored product is named زيت, but the invoice line was saved as صنف. The print shows the
  // name kept on the line.
  EXPECT_TRUE(QString::fromUtf8(file.readAll()).contains("<td>صنف</td>"));
  // The folder that holds the printed invoice must not be readable by the group or by others,
  // since the page writes it to disk as a plain HTML file.
  EXPECT_EQ(QFile::permissions(QFileInfo(path).absolutePath()) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
}

// Declared ahead of its definition further down, because the test below already calls it.
void snap(QWidget& widget, const QString& name);

// A credit purchase of tea and rice, the tea returned: the register's row,
// its footer, the details and the A4 print read what is left of it, the
// same remaining the supplier's account holds and the summary's purchases.
TEST_F(PurchaseInvoicesPageTest, APurchaseAfterItsReturnReadsTheSameEverywhere) {
  // Fixes the currency at two decimals, whether or not the setting already has a row, since the
  // texts below are all formatted with 2.
  sql_exec("INSERT INTO system_settings (key, value) VALUES ('currency_decimals', '2') "
           "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  const qint64 tea = product("P-41", "شاي", 0.0);
  const qint64 rice = product("P-42", "أرز", 0.0);
  const Record saved = purchases->complete_purchase(
      tarnu::testing::acting_administrator(),
      {{"supplier_id", supplier_id}, {"warehouse_id", 1}, {"payment_method", "آجل"}, {"tax_percent", 15}},
      {Record{{"product_id", tea}, {"product_name", "شاي"}, {"quantity", 3}, {"unit_cost", 3.3825}},
       Record{{"product_id", rice}, {"product_name", "أرز"}, {"quantity", 10}, {"unit_cost", 12.7}}});
  const qint64 id = saved.value("id").toLongLong();
  // Kept from before the return, because the paper's own tax and total are expected to stay as
  // they were while what is left goes down.
  const Record before = purchases->get_invoice(id);
  // The whole tea line goes back, and its unit cost is sent as 0.
  const Record given_back = purchases->create_purchase_return(
      tarnu::testing::acting_administrator(), {{"invoice_id", id}},
      {Record{{"product_id", tea}, {"product_name", "شاي"}, {"quantity", 3}, {"unit_cost", 0}}});
  const double returned =
      sql_value("SELECT total FROM purchase_returns WHERE id = ?", {given_back.value("id")}).toDouble();
  // With a cost of 0 in the request, a positive total can only come from the price the invoice was
  // bought at. It also keeps the comparisons below from passing on a return that took nothing.
  ASSERT_GT(returned, 0);
  // Rounded again because the difference of two money doubles can carry a tiny binary remainder,
  // which must not reach the text compared below.
  const double total_left = round_money(before.value("total").toDouble() - returned, 2);
  // The one text expected in the supplier's account, the register, its footer, the details, the
  // print and the report.
  const QString left = money_text(total_left, 2);
  // The supplier's account: the invoice's credit less the return's debit.
  EXPECT_EQ(money_text(suppliers->load_supplier(supplier_id).value("balance").toDouble(), 2), left);

  const QVariantMap boss = admin();
  std::unique_ptr<PurchaseInvoicesPage> page;
  for (const QString language : {"ar", "en"}) {
    SCOPED_TRACE(language.toStdString());
    set_language(language);
    // The page is replaced after each language change, so that its texts are built in that
    // language. It is declared outside the loop because the print below uses the last one, the
    // English page.
    page = open(boss);
    const int row = row_of(page->invoices_table, saved.value("invoice_no").toString());
    ASSERT_GE(row, 0);
    // The paper's tax and total, what the return took, what is left and owed.
    EXPECT_EQ(page->invoices_table->item(row, 5)->text(), page->tr_text("purchase_invoices.status_partly_returned"));
    EXPECT_EQ(page->invoices_table->item(row, 10)->text(), money_text(before.value("tax").toDouble(), 2));
    EXPECT_EQ(page->invoices_table->item(row, 11)->text(), money_text(before.value("total").toDouble(), 2));
    EXPECT_EQ(page->invoices_table->item(row, 12)->text(), money_text(returned, 2));
    EXPECT_EQ(page->invoices_table->item(row, 13)->text(), left);
    EXPECT_EQ(page->invoices_table->item(row, 14)->text(), "0.00");
    EXPECT_EQ(page->invoices_table->item(row, 15)->text(), left);
    EXPECT_EQ(total_of(page->summary_total), money_text(before.value("total").toDouble(), 2));
    EXPECT_EQ(total_of(page->summary_after_returns), left);
    EXPECT_EQ(total_of(page->summary_remaining), left);
    EXPECT_EQ(total_of(page->summary_tax), money_text(before.value("tax").toDouble(), 2));

    page->invoices_table->setCurrentCell(row, 1);
    // Shows that the details really opened. Without this flag the checks inside the hook could be
    // skipped and the test would still pass.
    bool seen = false;
    // Called with save off: the details are just read, and the invoice must be the same when the
    // next language looks at it.
    on_editor(
        [&](PurchaseInvoiceDialog& d) {
          seen = true;
          EXPECT_EQ(d.total_label->text(), money_text(before.value("total").toDouble(), 2)) << "the paper's total";
          EXPECT_EQ(d.paid_input->text(), "0.00");
          EXPECT_EQ(d.remaining_label->text(), left);
          EXPECT_EQ(d.supplier_balance_label->text(), left);
          EXPECT_FALSE(d.returns_label->isHidden());
          EXPECT_TRUE(d.returns_label->text().contains(d.tr_text("purchase_invoices.returns_label")));
          EXPECT_TRUE(d.returns_label->text().contains(money_text(returned, 2)));
          EXPECT_TRUE(d.returns_label->text().contains(left));
          snap(d, QStringLiteral("purchase_details_after_return_") + language);
        },
        false);
    QTest::mouseClick(page->details_button, Qt::LeftButton);
    EXPECT_TRUE(seen);
  }

  QTest::mouseClick(page->print_button, Qt::LeftButton);
  ASSERT_EQ(prompts->opened_urls.size(), 1);
  QFile file(prompts->opened_urls.first().toLocalFile());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString html = QString::fromUtf8(file.readAll());
  // Builds label and value as one piece of HTML. Finding it proves that the figure stands under
  // its own label; searching for the figure alone could match another card.
  const auto card = [](const QString& label, const QString& value) {
    return QStringLiteral("<div class=\"total-label\">%1</div><div class=\"total-value\">%2</div>").arg(label, value);
  };
  EXPECT_TRUE(html.contains(card(page->tr_text("purchase_invoices.remaining_return_label"), left))) << html.toStdString();
  EXPECT_TRUE(html.contains(card(page->tr_text("purchase_invoices.returns_label"), money_text(returned, 2))));
  EXPECT_TRUE(html.contains(card(page->tr_text("purchase_invoices.after_returns_label"), left)));
  // The paper names the return as the register does.
  EXPECT_TRUE(html.contains(page->tr_text("purchase_invoices.status_partly_returned"))) << html.toStdString();
  // The invoice was completed before the return, so the plain word for that must have given way to
  // the partly returned one.
  EXPECT_FALSE(html.contains(page->tr_text("purchase_invoices.status_completed")));

  // This is the test's one purchase, so the report's purchases must equal what is left after the
  // return, not the paper's total.
  EXPECT_EQ(money_text(ReportRepository().summary().value("purchases").toDouble(), 2), left);
  testing::expect_books_check_passes(QStringLiteral("purchase_after_return.db"));
}

// The purchase paper's print time reads whole in either language: drawn to
// a PDF and read back, each line with the time holds date, time and its
// AM / PM as one run, in the header and in the footer.
TEST_F(PurchaseInvoicesPageTest, ThePapersPrintTimeReadsWholeInBothLanguages) {
  // Reading the PDF back needs an external tool, so the test is skipped where it is not installed
  // instead of failing there.
  if (QStandardPaths::findExecutable("pdftotext").isEmpty()) GTEST_SKIP() << "poppler-utils missing";
  const qint64 item = product("P-31", "هيل", 0.0);
  const Record saved = stored_invoice(item, 1, 10);
  // Matches a whole stamp such as 2024/05/31 09:05 PM. A stamp whose parts were reordered by
  // right-to-left layout no longer matches.
  const QRegularExpression stamp(QStringLiteral(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2} [AP]M)"));
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  for (const QString language : {"ar", "en"}) {
    SCOPED_TRACE(language.toStdString());
    QTextDocument document;
    document.setHtml(purchase_printing::invoice_html(purchases->get_invoice(saved.value("id").toLongLong()),
                                                     Translator(language)));
    const QString path = folder.filePath(language + ".pdf");
    {
      // The printer lives in a block of its own, so that it is destroyed and the PDF is finished
      // before the tool opens the file.
      QPrinter printer(QPrinter::ScreenResolution);
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(path);
      document.print(&printer);
    }
    QProcess tool;
    // The dash sends the text to standard output, so no second file has to be read.
    tool.start("pdftotext", {path, "-"});
    ASSERT_TRUE(tool.waitForFinished(30000));
    QString text = QString::fromUtf8(tool.readAllStandardOutput());
    // These are invisible direction marks that may stand between the characters of the extracted
    // text. They are removed so that the pattern judges the order of the visible ones alone.
    for (const QChar mark : {QChar(0x202A), QChar(0x202B), QChar(0x202C), QChar(0x2066), QChar(0x2069)})
      text.remove(mark);
    int timed = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
      // Looks for any sign of a time, either the hours and minutes or the AM / PM. A stamp broken
      // in two thus gives lines that are counted but do not match the full pattern.
      if (!line.contains(QRegularExpression(QStringLiteral(R"(\b[AP]M\b|\d{2}:\d{2})")))) continue;
      ++timed;
      EXPECT_TRUE(line.contains(stamp)) << line.toStdString();
    }
    // Two lines, one in the header and one in the footer. A count of 0 would mean that the checks
    // in the loop never ran.
    EXPECT_EQ(timed, 2) << text.toStdString();
  }
}

// Filters over the listed rows: payment word, status, and the date bounds.
TEST_F(PurchaseInvoicesPageTest, FiltersKeepTheRowsTheyName) {
  const qint64 item = product("P-3", "دقيق", 0.0);
  // The two invoices lie one second apart on either side of midnight, so the filter has to take
  // the whole last day and nothing of the next.
  const QString in = stored_invoice(item, 1, 100, "2024-05-31 23:59:59", "نقد", 100).value("invoice_no").toString();
  const QString out = stored_invoice(item, 1, 50, "2024-06-01 00:00:00").value("invoice_no").toString();
  auto page = open(admin());
  ASSERT_EQ(page->invoices_table->rowCount(), 2);
  EXPECT_EQ(total_of(page->summary_total), "150.00");

  page->from_date->setDate({2024, 5, 1});
  page->to_date->setDate({2024, 5, 31});
  EXPECT_EQ(page->invoices_table->rowCount(), 2) << "dates count only while the box is ticked";
  page->include_dates->setChecked(true);
  ASSERT_EQ(page->invoices_table->rowCount(), 1);
  EXPECT_EQ(page->invoices_table->item(0, 2)->text(), in);
  // The start now lies after the end, 2 June against 31 May. Such a range gives an empty list,
  // without a current invoice and with a footer of zero.
  page->from_date->setDate({2024, 6, 2});
  EXPECT_EQ(page->invoices_table->rowCount(), 0);
  EXPECT_FALSE(page->current_invoice_id.has_value());
  EXPECT_EQ(total_of(page->summary_total), "0.00");

  // Brings back both rows without the test clearing the dates itself, so the box no longer limits
  // the list.
  QTest::mouseClick(page->show_all_button, Qt::LeftButton);
  EXPECT_EQ(page->invoices_table->rowCount(), 2);
  // The entry is found by its data, the stored payment word, and not by its caption or position.
  page->payment_filter->setCurrentIndex(page->payment_filter->findData("آجل"));
  ASSERT_EQ(page->invoices_table->rowCount(), 1);
  EXPECT_EQ(page->invoices_table->item(0, 2)->text(), out);
  // Entry 0 lifts the payment filter before the status is tried. Left on credit, it could account
  // for the empty list below by itself.
  page->payment_filter->setCurrentIndex(0);
  page->status_filter->setCurrentIndex(page->status_filter->findData("cancelled"));
  EXPECT_EQ(page->invoices_table->rowCount(), 0);
}

// The payment filter's data is the stored word in either interface.
TEST_F(PurchaseInvoicesPageTest, PaymentWordsAreStoredTheSameInEnglish) {
  set_language("en");
  const qint64 item = product("P-4", "ملح", 0.0);
  // Stored with the Arabic word while the interface is English, which is the mix the filter has to
  // cope with.
  stored_invoice(item, 1, 10, QString(), "نقد", 10);
  const QVariantMap boss = admin();
  auto page = open(boss);
  EXPECT_EQ(page->layoutDirection(), Qt::LeftToRight);
  // Cash is entry 2 of the filter but entry 1 of the editor's own list, where Credit comes first.
  // An index must not be carried from one list to the other.
  EXPECT_EQ(page->payment_filter->itemText(2), "Cash");
  page->payment_filter->setCurrentIndex(2);
  ASSERT_EQ(page->invoices_table->rowCount(), 1);
  EXPECT_EQ(page->invoices_table->item(0, 6)->text(), "Cash") << "stored as نقد, shown in English";
  PurchaseInvoiceDialog editor(products, suppliers, purchases, cashier, boss);
  EXPECT_EQ(editor.payment_method->itemText(0), "Credit");
  EXPECT_EQ(editor.payment_method->itemData(0).toString(), "آجل");
}

// An editor line names its product in the interface language, and stores
// the name it always stored (the Arabic one) whatever the language.
TEST_F(PurchaseInvoicesPageTest, ALineShowsTheProductInTheInterfaceLanguageAndStoresItsArabicName) {
  const QVariantMap boss = admin();
  product("P-8", "عدس", 0.0, 1, {{"name_en", "Lentils"}});
  // The same product in both languages: the expected caption changes with the language, while the
  // name collected for saving stays the same.
  for (const auto& [language, shown] : {std::pair{QStringLiteral("ar"), QStringLiteral("عدس")},
                                        std::pair{QStringLiteral("en"), QStringLiteral("Lentils")}}) {
    SCOPED_TRACE(language.toStdString());
    set_language(language);
    PurchaseInvoiceDialog d(products, suppliers, purchases, cashier, boss);
    d.search_input->setText("P-8");
    // Called directly after the search text is set, in place of a click on the add button.
    d._add_selected_product();
    ASSERT_EQ(d.items_table->rowCount(), 1);
    EXPECT_EQ(d.items_table->item(0, 1)->text(), shown);
    // Reads the lines as the editor gathers them for saving, so the stored name can be checked
    // without storing an invoice.
    EXPECT_EQ(d._collect_items().value(0).toMap().value("product_name").toString(), "عدس");
  }
}

// Checks the two plain functions behind the number cells, without fixture or database. Reading is
// lenient: commas and outer spaces are dropped, and blank, missing or unreadable text counts as 0.
// Formatting gives three decimals but does not alter the value read: 1.23456 is shown as 1.235 and
// still reads 1.23456.
TEST(PurchaseScreenNumbers, FormatAndReadAsTheScreensDo) {
  struct Case {
    QVariant value;
    const char* fmt;
    double read;
  };
  const Case cases[] = {
      {QString("2,500.75"), "0.000", 2500.75}, {QString(""), "0.000", 0.0}, {QString("abc"), "0.000", 0.0},
      {2, "2.000", 2.0},  {QString(" 7 "), "7.000", 7.0}, {QString("1.23456"), "1.235", 1.23456},
      {QVariant(), "0.000", 0.0}, {-1.5, "-1.500", -1.5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(purchase_screens::fmt(c.value), c.fmt) << c.value.toString().toStdString();
    EXPECT_DOUBLE_EQ(purchase_screens::to_float(c.value), c.read) << c.value.toString().toStdString();
  }
}

// Lines and totals: merging picks, clamping, percents and the remaining labels.
TEST_F(PurchaseInvoicesPageTest, LinesAndTotalsFollowEveryChange) {
  product("P-5", "شاي", 0.0);
  PurchaseInvoiceDialog d(products, suppliers, purchases, cashier, admin());
  // 2 x 3 is 6, less than the discount of 10, so the line total stops at 0.00 and does not become
  // -4.00.
  d._add_product_row({{"product_id", 1}, {"product_name", "x"}, {"quantity", 2}, {"unit_cost", 3}, {"discount", 10}});
  EXPECT_EQ(d.items_table->item(0, 5)->text(), "0.00");
  d.items_table->item(0, 2)->setText("2.5");
  d.items_table->item(0, 3)->setText("1.250");
  // With the discount gone the line is 2.5 x 1.25 = 3.125, shown rounded up to 3.13.
  d.items_table->item(0, 4)->setText("0");
  EXPECT_EQ(d.items_table->item(0, 5)->text(), "3.13");
  d.items_table->item(0, 2)->setText("abc");
  // The dash spreads from the line to the subtotal and the total, because a sum that left the line
  // out would look like a valid figure.
  EXPECT_EQ(d.items_table->item(0, 5)->text(), "—") << "no total of a quantity the save refuses";
  EXPECT_EQ(d.subtotal_label->text(), "—");
  EXPECT_EQ(d.total_label->text(), "—");
  // A readable quantity brings the totals back: 2 x 125 = 250.00.
  d.items_table->item(0, 2)->setText("2");
  d.items_table->item(0, 3)->setText("125");
  EXPECT_EQ(d.total_label->text(), "250.00");
  d.paid_input->setText("100");
  EXPECT_EQ(d.remaining_label->text(), "250.00") << "credit pays nothing now";
  // Entry 1 is cash, so the 100 typed earlier now counts: 250 - 100 = 150.00. The editor kept the
  // figure while it was of no effect.
  d.payment_method->setCurrentIndex(1);
  EXPECT_EQ(d.remaining_label->text(), "150.00");
  // The supplier has no other purchase here, so the balance shown is the remaining of this invoice
  // alone.
  EXPECT_EQ(d.supplier_balance_label->text(), "150.00");
  // Paid beyond the total shows what the supplier then owes back, as stored.
  d.paid_input->setText("300");
  EXPECT_EQ(d.remaining_label->text(), "-50.00");
  EXPECT_EQ(d.supplier_balance_label->text(), "-50.00");
  // Column 6 is the cell that removes its line. Its click handler is called directly here.
  d._item_cell_clicked(0, 6);
  EXPECT_EQ(d.items_table->rowCount(), 0);
  // No lines gives 0.00 and not the dash, which is kept for figures that cannot be read.
  EXPECT_EQ(d.subtotal_label->text(), "0.00");
}

// Saves a picture of the editor when TARNU_SCREENSHOT_DIR is set.
void snap(QWidget& widget, const QString& name) {
  const QString folder = qEnvironmentVariable("TARNU_SCREENSHOT_DIR");
  // Without the variable nothing is shown or written, so an ordinary test run is not slowed down
  // by pictures.
  if (folder.isEmpty()) return;
  // The window state is reset first, since a maximised window would not keep the size set next and
  // the pictures would differ in size.
  widget.setWindowState(Qt::WindowNoState);
  widget.resize(1366, 768);
  widget.show();
  // Gives the event loop time to lay out and paint the window before it is grabbed.
  QTest::qWait(50);
  QDir().mkpath(folder);
  widget.grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

// The editor on screen, driven by keys: Enter in the supplier search only
// finds the supplier; Enter in the product field adds one line once.
TEST_F(PurchaseInvoicesPageTest, EnterInTheSupplierSearchLeavesTheLinesAsTheyWere) {
  const qint64 water = product("W-1", "مياه", 0.0);
  // A cost of 0.5 makes the expected total easy to tell from a scanned or miscounted quantity: 100
  // pieces cost 50.00.
  sql_exec("UPDATE products SET last_purchase_cost = 0.5 WHERE id = ?", {water});
  Record other = suppliers->new_supplier_template();
  other.insert("name", "Nile Traders");
  // A second supplier besides the fixture's, so that the search has something to choose and the
  // choice can be seen in the combo box.
  const qint64 nile = suppliers->save_supplier(tarnu::testing::acting_administrator(), other);
  const QVariantMap boss = admin();
  for (const char* language : {"ar", "en"}) {
    SCOPED_TRACE(language);
    set_language(language);
    PurchaseInvoiceDialog d(products, suppliers, purchases, cashier, boss);
    d.setWindowState(Qt::WindowNoState);
    d.resize(1366, 738);
    d.show();
    // Key focus belongs to the active window, so the dialog is activated before setFocus() is used
    // on its fields.
    QApplication::setActiveWindow(&d);
    QTest::qWait(20);

    // Picked in the product field by Enter: one line of 1.
    d.search_input->setFocus();
    QTest::keyClicks(d.search_input, "W-1");
    ASSERT_EQ(d.products_table->rowCount(), 1);
    QTest::keyClick(d.search_input, Qt::Key_Return);
    ASSERT_EQ(d.items_table->rowCount(), 1);
    EXPECT_EQ(d.items_table->item(0, 2)->text(), "1.000");
    // Once more by the add button, then 100 typed into the line.
    QTest::mouseClick(d.add_product_button, Qt::LeftButton);
    // The same product again raises the quantity of its line to 2 and adds no second row.
    EXPECT_EQ(d.items_table->item(0, 2)->text(), "2.000");
    type_into(d.items_table, 0, 2, "100");
    // Kept as shown, so the check after the Enter keys compares the same text. That it reads as
    // 100 is asserted first, as comparing two equally wrong texts would prove nothing.
    const QString quantity = d.items_table->item(0, 2)->text();
    ASSERT_EQ(purchase_screens::to_float(quantity), 100.0);
    const QString total = d.total_label->text();
    EXPECT_EQ(total, "50.00");

    d.supplier_search->setFocus();
    QTest::keyClicks(d.supplier_search, "Nile");
    QTest::keyClick(d.supplier_search, Qt::Key_Return);
    QTest::qWait(20);
    // Enter did its one job here: the supplier found by the search is now the chosen one.
    EXPECT_EQ(d.supplier_combo->currentData().toLongLong(), nile);
    // Nor does Enter in any other field of the header add a line.
    for (QWidget* field : std::initializer_list<QWidget*>{d.supplier_combo, d.invoice_no_input,
                                                          d.supplier_invoice_no_input, d.invoice_date,
                                                          d.discount_percent, d.tax_input, d.paid_input}) {
      field->setFocus();
      // A QDialog hands an Enter that the field does not use to its default button. If a push
      // button had become the default, this key could add a line or save the invoice.
      QTest::keyClick(field, Qt::Key_Return);
    }
    QTest::qWait(20);
    ASSERT_EQ(d.items_table->rowCount(), 1);
    EXPECT_EQ(d.items_table->item(0, 2)->text(), quantity);
    EXPECT_EQ(d.total_label->text(), total);
    // None of the Enter keys saved anything, and the dialog is still open on the next line.
    EXPECT_EQ(sql_value("SELECT COUNT(*) FROM purchase_invoices").toLongLong(), 0);
    EXPECT_TRUE(d.isVisible());
    snap(d, QStringLiteral("purchase_editor_after_supplier_enter_%1").arg(language));
    d.close();
  }
}

// A discount above the goods is refused on saving, a new invoice or an
// edited one, with both figures named; nothing is stored or changed.
TEST_F(PurchaseInvoicesPageTest, ADiscountAboveTheGoodsIsRefusedNamingBothFigures) {
  const QVariantMap clerk = user_with({"purchases.view", "purchases.manage"});
  const qint64 lentils = product("P-7", "عدس", 0.0);
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    SCOPED_TRACE(language.toStdString());
    set_language(language);
    PurchaseInvoiceDialog d(products, suppliers, purchases, cashier, clerk);
    d.search_input->setText("P-7");
    d._add_selected_product();
    // 3 x 108 = 324 is all the goods are worth, so a discount of 400 is too high by 76.
    d.items_table->item(0, 2)->setText("3");
    d.items_table->item(0, 3)->setText("108");
    d.discount_input->setText("400");
    d.tax_percent->setText("15");
    snap(d, QStringLiteral("purchase_editor_discount_") + language);
    QTest::mouseClick(d.save_button, Qt::LeftButton);
    // In the currency's two decimals, in the interface language.
    EXPECT_EQ(prompts->last("warning").text,
              language == QLatin1String("ar")
                  ? QStringLiteral("خصم الفاتورة (400.00) لا يمكن أن يتجاوز إجمالي الفاتورة (324.00)")
                  : QStringLiteral("The invoice discount (400.00) cannot exceed the invoice total (324.00)"));
    // The refusal leaves the dialog unaccepted, and the counts below show that invoice, stock and
    // journal were not touched either.
    EXPECT_NE(d.result(), QDialog::Accepted);
    EXPECT_EQ(sql_value("SELECT COUNT(*) FROM purchase_invoices").toInt(), 0);
    EXPECT_EQ(stock(lentils), 0);
    EXPECT_EQ(sql_value("SELECT COUNT(*) FROM journal_entries").toInt(), 0);
  }

  // An edit that takes the discount above the goods leaves the invoice as stored.
  const qint64 id = stored_invoice(lentils, 3, 108).value("id").toLongLong();
  const Record before = purchases->get_invoice(id);
  PurchaseInvoiceDialog edit(products, suppliers, purchases, cashier, clerk, before);
  // One hundredth above the goods of 324.00, the smallest excess the currency's two decimals can
  // express.
  edit.discount_input->setText("324.01");
  QTest::mouseClick(edit.save_button, Qt::LeftButton);
  // The interface is still English here, as the loop above ended with it.
  EXPECT_EQ(prompts->last("warning").text, "The invoice discount (324.01) cannot exceed the invoice total (324.00)");
  EXPECT_NE(edit.result(), QDialog::Accepted);
  // Compares the whole record, so a change in any of its fields would be noticed, not just one in
  // the discount.
  EXPECT_EQ(purchases->get_invoice(id), before);
  EXPECT_EQ(stock(lentils), 3);
  EXPECT_EQ(journal_entries(id), 1);
}

// The VAT % is kept: typed before any line, it prices the lines as they
// come and change; a stored invoice reopens at its own rate and an edit
// keeps it; an amount typed sets the rate it is.
TEST_F(PurchaseInvoicesPageTest, TheVatRateFollowsTheLinesAndSurvivesAnEdit) {
  const QVariantMap clerk = user_with({"purchases.view", "purchases.manage"});
  const qint64 item = product("P-8", "حمص", 0.0);
  // A last cost of 10 means that each pick adds 10 to the goods, which keeps the tax figures below
  // easy to follow.
  sql_exec("UPDATE products SET last_purchase_cost = 10 WHERE id = ?", {item});
  set_language("en");
  auto page = open(clerk);
  on_editor([&](PurchaseInvoiceDialog& d) {
    // The rate is typed while there are no lines. The tax is 0.00 for now, but the rate has to be
    // remembered for the lines to come.
    d.tax_percent->setText("15");
    EXPECT_EQ(d.tax_input->text(), "0.00");
    d.search_input->setText("P-8");
    d._add_selected_product();
    // 15 % of 10 is 1.50. The second pick makes the goods 20 and the tax 3.00, without the rate
    // being typed again.
    EXPECT_EQ(d.tax_input->text(), "1.50");
    d._add_selected_product();
    EXPECT_EQ(d.tax_input->text(), "3.00");
    // The discount lowers what is taxed: 15 % of 20 - 2 = 18 is 2.70, and the total is 18 + 2.70 =
    // 20.70.
    d.discount_input->setText("2");
    EXPECT_EQ(d.tax_input->text(), "2.70");
    EXPECT_EQ(d.total_label->text(), "20.70");
  });
  QTest::mouseClick(page->add_button, Qt::LeftButton);
  const qint64 id = page->invoices_table->item(0, 0)->text().toLongLong();
  EXPECT_DOUBLE_EQ(purchases->get_invoice(id).value("tax").toDouble(), 2.7);

  on_editor([&](PurchaseInvoiceDialog& d) {
    // The rate comes back from the stored invoice as 15, together with the amount it gave.
    EXPECT_EQ(d.tax_percent->text(), "15");
    EXPECT_EQ(d.tax_input->text(), "2.70");
    // 4 x 10 less the discount of 2 is 38. 15 % of that is 5.70, and the total 43.70.
    d.items_table->item(0, 2)->setText("4");
    EXPECT_EQ(d.tax_input->text(), "5.70");
    EXPECT_EQ(d.total_label->text(), "43.70");
    snap(d, QStringLiteral("purchase_editor_vat_en"));
  });
  QTest::mouseClick(page->edit_button, Qt::LeftButton);
  Record stored = purchases->get_invoice(id);
  EXPECT_DOUBLE_EQ(stored.value("tax").toDouble(), 5.7);
  EXPECT_DOUBLE_EQ(stored.value("total").toDouble(), 43.7);
  EXPECT_NEAR(ledger(id), 43.7, 1e-9);

  // An amount typed over the rate: 3.8 of 38 is 10 %, which then holds.
  on_editor([&](PurchaseInvoiceDialog& d) {
    // Emptied first and then typed key by key, since the point is how the rate follows an amount
    // entered by hand.
    d.tax_input->clear();
    QTest::keyClicks(d.tax_input, "3.8");
    // The text stays 3.8 and is not turned into 3.80 while the user may still be typing.
    EXPECT_EQ(d.tax_input->text(), "3.8") << "typing is left alone";
    EXPECT_EQ(d.tax_percent->text(), "10");
    // 6 x 10 - 2 = 58, and 10 % of it is 5.80. At the former 15 % it would be 8.70.
    d.items_table->item(0, 2)->setText("6");
    EXPECT_EQ(d.tax_input->text(), "5.80");
  });
  QTest::mouseClick(page->edit_button, Qt::LeftButton);
  EXPECT_DOUBLE_EQ(purchases->get_invoice(id).value("tax").toDouble(), 5.8);

  // An older invoice's odd amount (no rate kept, none of the shop's gives
  // it) reopens as it was and is saved unchanged.
  sql_exec("UPDATE purchase_invoices SET tax = 8.71, tax_rate = NULL, total = 66.71, remaining = 66.71 WHERE id = ?",
           {id});
  // Nothing is changed in this run but Save is still pressed. 8.71 on goods of 58 is a little over
  // 15 %, and 15 % itself would give 8.70, so a recalculation would show at once.
  on_editor([&](PurchaseInvoiceDialog& d) {
    EXPECT_EQ(d.tax_input->text(), "8.71");
    EXPECT_EQ(d.total_label->text(), "66.71");
  });
  QTest::mouseClick(page->edit_button, Qt::LeftButton);
  EXPECT_DOUBLE_EQ(purchases->get_invoice(id).value("tax").toDouble(), 8.71);

  set_language("ar");
  auto arabic = open(clerk);
  // Opened for the picture alone, with save off, so the odd amount checked above is left in place.
  on_editor([&](PurchaseInvoiceDialog& d) { snap(d, QStringLiteral("purchase_editor_vat_ar")); }, false);
  QTest::mouseClick(arabic->edit_button, Qt::LeftButton);
}

// An edited invoice's VAT is its rate on the goods after the discount,
// rounded once: 15 % of 100.10 was stored as 15.02; the edited goods of
// 143.00 owe 21.45, not the stored figure's rate (15.005 %) again.
TEST_F(PurchaseInvoicesPageTest, AnEditedInvoicesVatIsItsRateOnTheGoodsRoundedOnce) {
  sql_exec("INSERT INTO system_settings (key, value) VALUES ('currency_decimals', '2') "
           "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  const QVariantMap clerk = user_with({"purchases.view", "purchases.manage"});
  const qint64 beans = product("P-9", "فول", 0.0);
  const qint64 id =
      purchases
          ->complete_purchase(
              tarnu::testing::acting_administrator(),
              {{"supplier_id", supplier_id},
               {"warehouse_id", 1},
               {"payment_method", "آجل"},
               {"tax_percent", 15}},
              {Record{{"product_id", beans}, {"product_name", "فول"}, {"quantity", 1}, {"unit_cost", 100.1}}})
          .value("id")
          .toLongLong();
  // 15 % of 100.10 is 15.015, stored rounded as 15.02. Rounding is what makes the stored amount
  // differ from the true rate.
  ASSERT_DOUBLE_EQ(purchases->get_invoice(id).value("tax").toDouble(), 15.02);
  struct Edit {
    const char* what;
    const char* cost;
    const char* discount;
    double tax;
  };
  // Both edits end at goods of 143.00, once directly and once as 150 - 7. 15 % gives 21.45,
  // whereas a rate worked back from 15.02 / 100.10 would give 21.46. The second edit starts from
  // the invoice as the first one left it.
  for (const Edit& edit : {Edit{"the goods changed", "143", "0", 21.45},
                           Edit{"a discount taken off", "150", "7", 21.45}}) {
    SCOPED_TRACE(edit.what);
    PurchaseInvoiceDialog d(products, suppliers, purchases, cashier, clerk, purchases->get_invoice(id));
    // The rate is shown as 15 on both passes, so saving an edit does not let it drift.
    EXPECT_EQ(d.tax_percent->text(), "15");
    d.items_table->item(0, 3)->setText(edit.cost);
    d.discount_input->setText(edit.discount);
    QTest::mouseClick(d.save_button, Qt::LeftButton);
    ASSERT_EQ(d.result(), QDialog::Accepted);
    const Record stored = purchases->get_invoice(id);
    EXPECT_DOUBLE_EQ(stored.value("tax").toDouble(), edit.tax);
    // The goods after the discount plus the tax: 143 + 21.45 = 164.45.
    EXPECT_DOUBLE_EQ(stored.value("total").toDouble(), 143 + edit.tax);
  }
}

// Tea 5 x 6.50 at 15 %: VAT 4.875 stored as 4.88 (15.02 % of the goods).
// The quantity typed to 6 in Edit owes 15 % of 39.00, 5.85, and the
// supplier the paper's 44.85 less what was paid; an older invoice kept no
// rate and opens at the shop's when that gives its tax, else at its amount.
TEST_F(PurchaseInvoicesPageTest, AnEditByKeysKeepsTheRateTheInvoiceWasSavedAt) {
  sql_exec("INSERT INTO system_settings (key, value) VALUES ('currency_decimals', '2') "
           "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  // The shop's own rate is the one tried on an older invoice that kept none, so it has to be known
  // here.
  sql_exec("INSERT INTO system_settings (key, value) VALUES ('default_tax_rate', '15') "
           "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  const QVariantMap clerk = user_with({"purchases.view", "purchases.manage"});
  const qint64 tea = product("P-31", "شاي", 0.0);
  // One invoice and how it is stored before the edit. `rate_shown` is what the editor must display
  // on opening, `tax` the amount after the edit, and an empty `kept_rate` means that the column
  // stays NULL.
  struct Case {
    const char* what;
    const char* older;  // what an older database holds instead, or nothing
    const char* rate_shown;
    double paid;
    double tax;
    QVariant kept_rate;
  };
  // The second case opens at 15 because 15 % of 32.50 gives its stored 4.88, and the edit then
  // stores that rate. The third holds 4.90, which 15 % does not give, so its rate field is empty
  // and the amount stays 4.90 even when the goods change.
  const Case cases[] = {
      {"saved with its rate", nullptr, "15", 0, 5.85, 15.0},
      {"older, the shop's rate gives its tax", "UPDATE purchase_invoices SET tax_rate = NULL WHERE id = ?", "15", 10,
       5.85, 15.0},
      {"older, an amount no rate of the shop's gives",
       "UPDATE purchase_invoices SET tax_rate = NULL, tax = 4.9, total = 37.4, remaining = 37.4 WHERE id = ?", "", 0,
       4.9, QVariant()},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const qint64 id = purchases
                          ->complete_purchase(tarnu::testing::acting_administrator(),
                                              {{"supplier_id", supplier_id},
                                               {"warehouse_id", 1},
                                               {"payment_method", test.paid > 0 ? "نقد" : "آجل"},
                                               {"paid", test.paid},
                                               {"tax_percent", 15}},
                                              {Record{{"product_id", tea},
                                                      {"product_name", "شاي"},
                                                      {"quantity", 5},
                                                      {"unit_cost", 6.5}}})
                          .value("id")
                          .toLongLong();
    // 5 x 6.50 is 32.50, and 15 % of it is 4.875, rounded to 4.88.
    ASSERT_DOUBLE_EQ(purchases->get_invoice(id).value("tax").toDouble(), 4.88);
    if (test.older) {
      // The ledger and the journal of an older database follow its figures.
      sql_exec(test.older, {id});
      // Brings the ledger into line with the older figures before the edit. Both placeholders take
      // the same id: one picks the remaining, the other the row to change.
      sql_exec("UPDATE supplier_transactions SET credit = (SELECT remaining FROM purchase_invoices WHERE id = ?) "
               "WHERE reference_type = 'purchase_invoice' AND reference_id = ?",
               {id, id});
    }
    auto page = open(clerk);
    // Invoices of the earlier cases are still listed, so the row is looked up by number and
    // selected before Edit is clicked.
    const int row = row_of(page->invoices_table, sql_value("SELECT invoice_no FROM purchase_invoices WHERE id = ?", {id}).toString());
    ASSERT_GE(row, 0);
    page->invoices_table->setCurrentCell(row, 1);
    on_editor([&](PurchaseInvoiceDialog& d) {
      EXPECT_EQ(d.tax_percent->text(), test.rate_shown);
      // 6 x 6.50 makes the goods 39.00. The total is then 44.85 at 15 %, or 43.90 with the fixed
      // amount of 4.90.
      type_into(d.items_table, 0, 2, "6");
      EXPECT_EQ(d.tax_input->text(), money_text(test.tax, 2));
      EXPECT_EQ(d.total_label->text(), money_text(39 + test.tax, 2));
    });
    QTest::mouseClick(page->edit_button, Qt::LeftButton);
    const Record stored = purchases->get_invoice(id);
    EXPECT_DOUBLE_EQ(stored.value("tax").toDouble(), test.tax);
    EXPECT_DOUBLE_EQ(stored.value("total").toDouble(), 39 + test.tax);
    // An invoice whose rate could not be told keeps its NULL after the edit: no rate is made up
    // from 4.90.
    EXPECT_EQ(sql_value("SELECT tax_rate FROM purchase_invoices WHERE id = ?", {id}), test.kept_rate);
    // The supplier is owed the new total less what was paid at the purchase, 44.85 - 10 = 34.85 in
    // the second case.
    EXPECT_NEAR(ledger(id), 39 + test.tax - test.paid, 1e-9);
    // The debits on account 1401 for this invoice must equal the new tax exactly. A journal entry
    // left over from before the edit would raise the sum.
    EXPECT_NEAR(sql_value("SELECT COALESCE(SUM(jl.debit), 0) FROM journal_items jl JOIN journal_entries je "
                          "ON je.id = jl.entry_id JOIN accounts a ON a.id = jl.account_id WHERE a.code = '1401' "
                          "AND je.reference_type = 'purchase_invoice' AND je.reference_id = ?",
                          {id})
                    .toDouble(),
                test.tax, 1e-9);
  }
  testing::expect_books_check_passes(QStringLiteral("purchase_edit_rate.db"));
}

// Service refusals reach the user; a stored invoice is never stored twice
// when the cash step fails.
TEST_F(PurchaseInvoicesPageTest, SaveFailuresAndACashStepFailure) {
  // The clerk may manage purchases but not view the register, which is enough here, since the
  // editors are opened without the page.
  const QVariantMap clerk = user_with({"purchases.manage"});
  PurchaseInvoiceDialog empty(products, suppliers, purchases, cashier, clerk);
  QTest::mouseClick(empty.save_button, Qt::LeftButton);
  EXPECT_EQ(prompts->last("warning").text, "لا يمكن حفظ فاتورة شراء بدون أصناف");
  EXPECT_NE(empty.result(), QDialog::Accepted);

  const qint64 item = product("P-6", "قهوة", 0.0);
  PurchaseInvoiceDialog d(products, suppliers, purchases, cashier, clerk);
  d.search_input->setText("P-6");
  d._add_selected_product();
  d.items_table->item(0, 3)->setText("10");
  // Entry 1 is cash. With the full 10 paid, Save has a cash step to carry out.
  d.payment_method->setCurrentIndex(1);
  d.paid_input->setText("10");
  // No open shift: the warning, then the saved message; the invoice is kept.
  QTest::mouseClick(d.save_button, Qt::LeftButton);
  // Two messages came up, and the one before the last is the warning that the cash was not
  // recorded. The last is the saved message.
  EXPECT_EQ(prompts->seen[prompts->seen.size() - 2].text, d.tr_text("pos.cashier_not_recorded").trimmed());
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM purchase_invoices").toInt(), 1);

  // A failing cash step takes the invoice with it: the editor stays open,
  // and the next Save stores one invoice with its movement.
  cashier->open_session(clerk.value("id").toLongLong(), 0);
  // The trigger makes any new drawer movement fail, and so breaks the save at its cash step, after
  // the shift is found and before the movement is stored.
  sql_exec("CREATE TRIGGER no_cash BEFORE INSERT ON cash_drawer_movements BEGIN SELECT RAISE(ABORT, 'drawer'); END");
  PurchaseInvoiceDialog again(products, suppliers, purchases, cashier, clerk);
  again._add_product_row({{"product_id", item}, {"product_name", "قهوة"}, {"quantity", 1}, {"unit_cost", 5}});
  again.payment_method->setCurrentIndex(1);
  again.paid_input->setText("5");
  QTest::mouseClick(again.save_button, Qt::LeftButton);
  EXPECT_NE(again.result(), QDialog::Accepted);
  // the database's own sentence reads as the system error in Arabic
  EXPECT_EQ(prompts->last("warning").text, Translator("ar").text("refusal.unexpected"));
  // Still just the invoice from before: the one whose cash step failed was rolled back.
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM purchase_invoices").toInt(), 1);
  sql_exec("DROP TRIGGER no_cash");
  // The same dialog is saved again once the trigger is gone. It must store its invoice anew, as
  // nothing of the first try remains.
  QTest::mouseClick(again.save_button, Qt::LeftButton);
  EXPECT_EQ(again.result(), QDialog::Accepted);
  EXPECT_EQ(prompts->last("information").title, again.tr_text("purchase_invoices.saved_title"));
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM purchase_invoices").toInt(), 2);
  // One movement for two invoices, because the first was saved while no shift was open.
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM cash_drawer_movements WHERE reference_type = 'purchase_invoice'").toInt(),
            1);
}

// The drawer takes the paid amount the invoice stores, and an edit after
// the paying shift closed leaves that shift as it was.
TEST_F(PurchaseInvoicesPageTest, DrawerFollowsTheStoredPaidAmountAndAClosedShiftKeepsItsCount) {
  const QVariantMap clerk = user_with({"purchases.view", "purchases.manage"});
  const qint64 user_id = clerk.value("id").toLongLong();
  cashier->open_session(user_id, 100);
  const qint64 item = product("P-7", "شاي", 0.0);
  PurchaseInvoiceDialog d(products, suppliers, purchases, cashier, clerk);
  // 1 x 10.004 comes to 10.00 in the currency, so a paid amount of 10.00 settles it with nothing
  // left over.
  d._add_product_row({{"product_id", item}, {"product_name", "شاي"}, {"quantity", 1}, {"unit_cost", 10.004}});
  d.payment_method->setCurrentIndex(d.payment_method->findData("نقد"));
  d.paid_input->setText("10.00");
  QTest::mouseClick(d.save_button, Qt::LeftButton);
  ASSERT_EQ(d.result(), QDialog::Accepted) << prompts->last("warning").text.toStdString();
  const qint64 id = sql_value("SELECT MAX(id) FROM purchase_invoices").toLongLong();
  EXPECT_EQ(sql_value("SELECT paid FROM purchase_invoices WHERE id = ?", {id}).toDouble(), 10.0);
  EXPECT_EQ(drawer(id), 10.0);
  // The shift opened with 100 and paid 10, so it is closed with 90.
  cashier->close_session(user_id, 90);
  // Both tables are copied after the closing. The comparisons below can then show that the later
  // edits did not touch the closed shift's rows.
  const Records shifts = sql_rows("SELECT * FROM cashier_sessions ORDER BY id");
  const Records moved = sql_rows("SELECT * FROM cash_drawer_movements ORDER BY id");

  // Opens a new editor on the invoice as now stored, changes the paid amount alone and tells
  // whether Save was accepted.
  const auto edit = [&](const QString& paid) {
    PurchaseInvoiceDialog editor(products, suppliers, purchases, cashier, clerk, purchases->get_invoice(id));
    editor.paid_input->setText(paid);
    QTest::mouseClick(editor.save_button, Qt::LeftButton);
    return editor.result() == QDialog::Accepted;
  };
  // Cash would have to move and no shift is open: refused, nothing changes.
  EXPECT_FALSE(edit("4"));
  EXPECT_EQ(prompts->last("warning").text, "لا توجد وردية مفتوحة");
  EXPECT_EQ(sql_value("SELECT paid FROM purchase_invoices WHERE id = ?", {id}).toDouble(), 10.0);
  EXPECT_EQ(sql_rows("SELECT * FROM cash_drawer_movements ORDER BY id"), moved);

  const qint64 next = cashier->open_session(user_id, 50).value("id").toLongLong();
  // Paid falls from 10.00 to 4.01, so 5.99 has to come back, and the new shift takes it.
  EXPECT_TRUE(edit("4.01"));
  EXPECT_EQ(sql_value("SELECT paid FROM purchase_invoices WHERE id = ?", {id}).toDouble(), 4.01);
  // The old payment of 10 less the cash_in of 5.99 gives the 4.01 now stored as paid.
  EXPECT_EQ(drawer(id), 4.01);
  EXPECT_EQ(sql_rows("SELECT * FROM cashier_sessions WHERE id <> ? ORDER BY id", {next}), shifts);
  EXPECT_EQ(sql_rows("SELECT * FROM cash_drawer_movements WHERE session_id <> ? ORDER BY id", {next}), moved);
  // One row is expected, holding the difference. Taking back the 10 and paying 4.01 anew would
  // show as two.
  EXPECT_EQ(sql_rows("SELECT movement_type, amount FROM cash_drawer_movements WHERE session_id = ? "
                     "AND reference_id = ?",
                     {next, id}),
            (Records{{{"movement_type", "cash_in"}, {"amount", 5.99}}}));
  // 50 at the opening plus the 5.99 returned.
  EXPECT_EQ(sql_value("SELECT expected_amount FROM cashier_sessions WHERE id = ?", {next}).toDouble(), 55.99);
}

// A cash purchase of 1 x 100 with "1000" typed as paid: the editor shows
// the 900 the supplier then owes back, and Save asks first, No being what
// Enter answers. No stores nothing and keeps the form as typed; Yes stores
// it as typed, the same 900 in the invoice, the drawer, the supplier's
// account and the journal. A credit purchase pays nothing now and asks
// nothing.
TEST_F(PurchaseInvoicesPageTest, APurchasePaidAboveItsTotalIsAskedAboutAndStoredOnlyOnYes) {
  const QVariantMap clerk = user_with({"purchases.view", "purchases.manage"});
  // Opened with 2000, which is exactly what the two accepted cash purchases of 1000 take out.
  const qint64 shift = cashier->open_session(clerk.value("id").toLongLong(), 2000).value("id").toLongLong();
  product("P-900", "سكر", 0.0);
  struct Case {
    const char* language;
    const char* method;
    std::optional<bool> answer;  // none: nothing is asked
  };
  // In each language the refused purchase comes first, then the accepted one and the credit one.
  // The rows pile up over the cases, which is why counts are compared with those taken at the
  // start of each case.
  const Case cases[] = {{"ar", "نقد", false}, {"ar", "نقد", true}, {"ar", "آجل", std::nullopt},
                        {"en", "نقد", false}, {"en", "نقد", true}, {"en", "آجل", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + c.method + " " +
                 (c.answer ? (*c.answer ? "yes" : "no") : "none"));
    set_language(c.language);
    const qint64 invoices_before = sql_value("SELECT COUNT(*) FROM purchase_invoices").toLongLong();
    const Records drawer_before = sql_rows("SELECT * FROM cash_drawer_movements ORDER BY id");
    const Records ledger_before = sql_rows("SELECT * FROM supplier_transactions ORDER BY id");
    const qint64 entries_before = sql_value("SELECT COUNT(*) FROM journal_entries").toLongLong();
    // Messages of the case before are dropped, so that the counts below belong to this purchase
    // alone. No answer is queued for the credit case, which must not ask.
    prompts->seen.clear();
    prompts->answers.clear();
    if (c.answer) prompts->answers = {*c.answer};
    auto page = open(clerk);
    // Set inside the hook and asserted after the click, so that a dialog that did not open fails
    // the test instead of skipping its checks.
    bool ran = false;
    // The shared on_editor helper presses Save as its last step. This hook is written out because
    // it still has to look at the form after Save was answered with No.
    prompts->on_dialog = [&](QDialog& dialog) {
      auto& d = dynamic_cast<PurchaseInvoiceDialog&>(dialog);
      ran = true;
      d.show();
      d.payment_method->setCurrentIndex(d.payment_method->findData(c.method));
      QTest::keyClicks(d.search_input, "P-900");
      QTest::mouseClick(d.add_product_button, Qt::LeftButton);
      EXPECT_EQ(d.items_table->rowCount(), 1);
      type_into(d.items_table, 0, 3, "100");
      EXPECT_EQ(d.total_label->text(), "100.00");
      d.paid_input->setFocus();
      d.paid_input->selectAll();
      testing::PacedKeys keys;
      keys.pause(1000);
      keys.type("1000", testing::kHandKeyMs, false, d.paid_input);
      // Credit pays nothing now, so the typed 1000 is left out and 100.00 is owed. In cash it is
      // 100 - 1000 = -900.00.
      const QString left = QLatin1String(c.method) == QLatin1String("آجل") ? "100.00" : "-900.00";
      EXPECT_EQ(d.remaining_label->text(), left);
      EXPECT_EQ(d.supplier_balance_label->text(), left);
      if (c.answer) snap(d, QStringLiteral("purchase_overpaid_") + c.language);
      QTest::mouseClick(d.save_button, Qt::LeftButton);
      if (c.answer == std::optional<bool>(false)) {
        // Still open, every figure as typed, for the user to put right.
        EXPECT_NE(d.result(), QDialog::Accepted);
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(d.paid_input->text(), "1000");
        EXPECT_EQ(d.payment_method->currentData().toString(), c.method);
        EXPECT_EQ(d.items_table->rowCount(), 1);
        EXPECT_EQ(d.remaining_label->text(), "-900.00");
      }
      d.hide();
      return d.result();
    };
    QTest::mouseClick(page->add_button, Qt::LeftButton);
    ASSERT_TRUE(ran);
    const Translator words{QString::fromLatin1(c.language)};
    if (c.answer) {
      ASSERT_EQ(prompts->count("question"), 1);
      const testing::PromptRecord asked = prompts->last("question");
      // No is the preset answer, so an Enter pressed without reading does not store the purchase.
      EXPECT_FALSE(asked.default_yes);
      EXPECT_EQ(asked.title, words.text("purchase_invoices.overpaid_title"));
      EXPECT_EQ(asked.text, words.text("purchase_invoices.overpaid_msg",
                                       {{"paid", "1000.00"}, {"total", "100.00"}, {"excess", "900.00"}}));
    } else {
      EXPECT_EQ(prompts->count("question"), 0);
    }
    // After No, the counts and the rows of drawer and ledger must equal those taken at the start.
    // The rest of the loop deals with stored invoices and is skipped.
    if (c.answer == std::optional<bool>(false)) {
      EXPECT_EQ(sql_value("SELECT COUNT(*) FROM purchase_invoices").toLongLong(), invoices_before);
      EXPECT_EQ(sql_rows("SELECT * FROM cash_drawer_movements ORDER BY id"), drawer_before);
      EXPECT_EQ(sql_rows("SELECT * FROM supplier_transactions ORDER BY id"), ledger_before);
      EXPECT_EQ(sql_value("SELECT COUNT(*) FROM journal_entries").toLongLong(), entries_before);
      EXPECT_EQ(prompts->count("information"), 0);
      continue;
    }
    ASSERT_EQ(sql_value("SELECT COUNT(*) FROM purchase_invoices").toLongLong(), invoices_before + 1);
    const qint64 id = sql_value("SELECT MAX(id) FROM purchase_invoices").toLongLong();
    const Record stored = purchases->get_invoice(id);
    const bool credit = QLatin1String(c.method) == QLatin1String("آجل");
    EXPECT_DOUBLE_EQ(stored.value("total").toDouble(), 100.0);
    // On credit the typed 1000 is dropped and stored as 0, while in cash it is stored in full and
    // not cut down to the total.
    EXPECT_DOUBLE_EQ(stored.value("paid").toDouble(), credit ? 0.0 : 1000.0);
    EXPECT_DOUBLE_EQ(stored.value("remaining").toDouble(), credit ? 100.0 : -900.0);
    EXPECT_DOUBLE_EQ(drawer(id), credit ? 0.0 : 1000.0);
    EXPECT_DOUBLE_EQ(ledger(id), credit ? 100.0 : -900.0);
    // The journal: payables debited by what the supplier owes back, the cash by what was paid.
    const auto journal = [id](const QString& code, const char* side) {
      // The column name is put into the statement as text, since a placeholder can stand for
      // values but not for names. The id and the account code are bound as usual.
      return sql_value(QStringLiteral("SELECT COALESCE(SUM(i.%1), 0) FROM journal_items i JOIN journal_entries e ON "
                                      "e.id = i.entry_id JOIN accounts a ON a.id = i.account_id WHERE "
                                      "e.reference_type = 'purchase_invoice' AND e.reference_id = ? AND a.code = ?")
                           .arg(QLatin1String(side)),
                       {id, code})
          .toDouble();
    };
    // In cash, payables are debited by 900, the amount beyond the total. On credit they are
    // credited by the 100 still to be paid.
    EXPECT_DOUBLE_EQ(journal(ACCOUNT_AP, "debit"), credit ? 0.0 : 900.0);
    EXPECT_DOUBLE_EQ(journal(ACCOUNT_AP, "credit"), credit ? 100.0 : 0.0);
    // The register and the details read the same figure.
    const int row = row_of(page->invoices_table, stored.value("invoice_no").toString());
    ASSERT_GE(row, 0);
    EXPECT_EQ(page->invoices_table->item(row, 15)->text(), credit ? "100.00" : "-900.00");
    // The last argument opens the stored invoice as read-only details, to check that a negative
    // remaining is shown there too.
    PurchaseInvoiceDialog details(products, suppliers, purchases, cashier, clerk, stored, true);
    EXPECT_EQ(details.remaining_label->text(), credit ? "100.00" : "-900.00");
    EXPECT_EQ(details.supplier_balance_label->text(), credit ? "100.00" : "-900.00");
  }
  // Of the six cases, two paid 1000 from the drawer, the cash ones answered with Yes. That leaves
  // 0; a refused or a credit purchase that moved cash would make it differ.
  EXPECT_DOUBLE_EQ(sql_value("SELECT expected_amount FROM cashier_sessions WHERE id = ?", {shift}).toDouble(),
                   2000.0 - 2 * 1000.0);
  testing::expect_books_check_passes(QStringLiteral("purchase_overpaid.db"));
}

// An edit follows the invoice's stored payment whether or not the cash box
// is ticked: the drawer moves by the change of the cash paid, and an edit
// that moves no cash needs no open shift and warns of none.
TEST_F(PurchaseInvoicesPageTest, AnEditMovesTheDrawerByTheChangeOfTheStoredCashPayment) {
  const QVariantMap clerk = user_with({"purchases.view", "purchases.manage"});
  const qint64 user_id = clerk.value("id").toLongLong();
  const qint64 item = product("P-8", "بن", 0.0);
  // The net debit of account 1101 for the invoice. Cash paid out is credited there, so the result
  // is minus the paid amount.
  const auto cash_account = [](qint64 id) {
    return sql_value("SELECT COALESCE(SUM(i.debit - i.credit), 0) FROM journal_items i JOIN journal_entries e "
                     "ON e.id = i.entry_id JOIN accounts a ON a.id = i.account_id WHERE a.code = '1101' "
                     "AND e.reference_type = 'purchase_invoice' AND e.reference_id = ?",
                     {id})
        .toDouble();
  };
  // `drawer_after` is the net taken from the drawer once the edit is saved. Each purchase starts
  // as 10 x 10 = 100 with 50 paid.
  struct Case {
    const char* name;
    bool drawer_at_saving;  // the first save took the cash from the drawer
    bool shift_at_edit;
    bool box_ticked;
    QString method, paid;   // as edited
    double drawer_after;
  } cases[] = {
      {"paid more, box unticked", true, true, false, "نقد", "80", 80},
      {"now on credit, box unticked", true, true, false, "آجل", "0", 0},
      {"paid less, box ticked", true, true, true, "نقد", "30", 30},
      {"only the notes, no open shift", true, false, true, "نقد", "50", 50},
      {"never through the drawer, only the notes", false, true, true, "نقد", "50", 0},
      {"never through the drawer, paid more", false, true, false, "نقد", "70", 20},
      {"never through the drawer, now on credit", false, false, true, "آجل", "0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case that closed the shift leaves none for the next one, so a new shift is opened if
    // needed. The purchase at the start of each case may have to take its cash from it.
    if (!cashier->get_open_session(user_id)) cashier->open_session(user_id, 1000);
    // The last argument names the user whose shift pays. Left empty, the invoice is stored as paid
    // in cash but the drawer knows nothing of it.
    const qint64 id = purchases
                          ->complete_purchase(tarnu::testing::acting_administrator(), Record{{"supplier_id", supplier_id}, {"payment_method", "نقد"}, {"paid", 50}},
                                              {Record{{"product_id", item}, {"product_name", "بن"}, {"quantity", 10},
                                                      {"unit_cost", 10}}},
                                              c.drawer_at_saving ? std::optional<qint64>(user_id) : std::nullopt)
                          .value("id")
                          .toLongLong();
    ASSERT_EQ(drawer(id), c.drawer_at_saving ? 50.0 : 0.0);
    if (!c.shift_at_edit) cashier->close_session(user_id, 0);
    // Taken before the edit, because the check is that the edit adds no warning, whatever earlier
    // cases left behind.
    const int warnings = prompts->count("warning");

    PurchaseInvoiceDialog editor(products, suppliers, purchases, cashier, clerk, purchases->get_invoice(id));
    // Set in several cases against what the payment needs, since the result must follow the stored
    // payment and not this box.
    editor.cash_register_check->setChecked(c.box_ticked);
    editor.payment_method->setCurrentIndex(editor.payment_method->findData(c.method));
    editor.paid_input->setText(c.paid);
    editor.notes_input->setPlainText("معدلة");
    QTest::mouseClick(editor.save_button, Qt::LeftButton);
    ASSERT_EQ(editor.result(), QDialog::Accepted) << prompts->last("warning").text.toStdString();
    EXPECT_EQ(prompts->count("warning"), warnings) << prompts->last("warning").text.toStdString();
    // The drawer moves by the difference alone. Paid 50 outside the drawer and raised to 70, it
    // gives 20; lowered from 50 to 30 through the drawer, it ends at 30; and an edit of the notes
    // moves nothing.
    EXPECT_DOUBLE_EQ(drawer(id), c.drawer_after);
    // The journal follows the full paid amount, also where the drawer was not involved: 70 paid
    // reads -70 here while the drawer shows 20.
    EXPECT_DOUBLE_EQ(cash_account(id), -purchases->get_invoice(id).value("paid").toDouble());
  }
}

// A cancelled purchase owes nothing: it is stored with remaining 0, and the
// register and the invoice read an older database's cancelled invoice,
// stored with its total as remaining, as owing nothing too.
TEST_F(PurchaseInvoicesPageTest, ACancelledPurchaseOwesNothing) {
  const QVariantMap clerk = user_with({"purchases.view", "purchases.manage", "purchases.cancel_invoice"});
  const qint64 user_id = clerk.value("id").toLongLong();
  cashier->open_session(user_id, 500);
  const qint64 item = product("P-9", "هيل", 0.0);
  const qint64 cash = stored_invoice(item, 10, 11.5, QString(), "نقد", 115).value("id").toLongLong();
  const qint64 credit = stored_invoice(item, 4, 15).value("id").toLongLong();
  for (const qint64 id : {cash, credit}) purchases->cancel_purchase_invoice(id, user_id);
  // The cash invoice's paid amount goes back to 0 as well, not just its remaining.
  EXPECT_EQ(sql_rows("SELECT paid, remaining FROM purchase_invoices ORDER BY id"),
            (Records{{{"paid", 0.0}, {"remaining", 0.0}}, {{"paid", 0.0}, {"remaining", 0.0}}}));
  sql_exec("UPDATE purchase_invoices SET remaining = total WHERE id = ?", {credit});  // as older builds stored it

  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    set_language(language);
    auto page = open(clerk);
    ASSERT_EQ(page->invoices_table->rowCount(), 2);
    // Both rows must read 0.00, although the table now holds a remaining equal to the total for
    // the credit one.
    for (int row = 0; row < 2; ++row) {
      EXPECT_EQ(page->invoices_table->item(row, 5)->text(), page->tr_text("purchase_invoices.status_cancelled"));
      EXPECT_EQ(page->invoices_table->item(row, 15)->text(), "0.00");
    }
    page->resize(1366, 768);
    page->show();
    testing::shoot_screen(*page, "purchases_cancelled_" + language);
  }
  // The service reads that invoice as owing nothing too, with 4 x 15 = 60 still standing in its
  // column.
  for (const qint64 id : {cash, credit}) EXPECT_DOUBLE_EQ(purchases->get_invoice(id).value("remaining").toDouble(), 0);
  EXPECT_DOUBLE_EQ(ledger(cash) + ledger(credit), 0.0);
}

// A paid, discount or tax figure that does not read saves no invoice, rather
// than one paid 0: refused naming the field, as typed, in either language.
TEST_F(PurchaseInvoicesPageTest, APaidDiscountOrTaxThatDoesNotReadSavesNothing) {
  const QVariantMap clerk = user_with({"purchases.view", "purchases.manage"});
  const qint64 item = product("P-8", "بن", 0.0);
  struct Case {
    const char* paid;
    const char* discount;
    const char* field_key;
    const char* echoed;
  };
  // The letter o in place of a zero, an exponent that a general number parser would take for 100,
  // a third decimal the currency does not have, and a digit followed by a letter. The paid amount
  // is tried in the first three and the discount in the last.
  const Case cases[] = {
      {"100o", "0", "purchase_invoices.paid_amount_label", "100o"},
      {"1e2", "0", "purchase_invoices.paid_amount_label", "1e2"},
      {"12.345", "0", "purchase_invoices.paid_amount_label", "12.345"},
      {"0", "5x", "purchase_invoices.discount_amount_label", "5x"},
  };
  for (const QString language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    set_language(language);
    const Translator shown(language);
    for (const Case& c : cases) {
      SCOPED_TRACE(language.toStdString() + " " + c.paid + " / " + c.discount);
      PurchaseInvoiceDialog d(products, suppliers, purchases, cashier, clerk);
      d._add_product_row({{"product_id", item}, {"product_name", "بن"}, {"quantity", 1}, {"unit_cost", 100}});
      d.payment_method->setCurrentIndex(d.payment_method->findData("نقد"));
      d.discount_input->setText(QString::fromUtf8(c.discount));
      d.paid_input->setText(QString::fromUtf8(c.paid));
      QTest::mouseClick(d.save_button, Qt::LeftButton);
      EXPECT_NE(d.result(), QDialog::Accepted);
      // The field's caption ends in a colon on the form. It is taken off here, so that the message
      // can be compared with the caption followed by one colon and a space.
      QString caption = shown.text(QString::fromLatin1(c.field_key)).trimmed();
      while (caption.endsWith(':')) caption.chop(1);
      const QString text = prompts->last("warning").text;
      EXPECT_TRUE(text.startsWith(caption.trimmed() + ": ")) << text.toStdString();
      EXPECT_TRUE(text.contains(QString::fromUtf8(c.echoed))) << text.toStdString();
      // The text stays in the field as typed, so the user can correct it instead of finding a 0
      // there.
      EXPECT_EQ(d.paid_input->text(), QString::fromUtf8(c.paid));
      EXPECT_EQ(sql_value("SELECT COUNT(*) FROM purchase_invoices").toInt(), 0);
    }
  }
}

// A slip typed into a line's quantity, cost or discount, or into the tax
// rate, is refused at the save in words naming the field and echoing it as
// typed: it stays as typed, no total is shown from it and nothing is
// stored. Digits that read, Arabic-Indic ones too, are stored as the number
// they are.
TEST_F(PurchaseInvoicesPageTest, AFigureTypedIntoALineOrTheTaxRateIsReadAsTheSaveReadsIt) {
  const QVariantMap clerk = user_with({"purchases.view", "purchases.manage"});
  const qint64 tea = product("P-9", "شاي", 34.0);
  // Taken before the attempts, to show afterwards that a refused line did not change the product's
  // cost.
  const double average = sql_value("SELECT average_cost FROM products WHERE id = ?", {tea}).toDouble();
  constexpr int kTaxPercent = -1;  // the tax rate field, not a line cell
  struct Field {
    int column;
    const char* ar;
    const char* en;
    const char* too_fine;  // more places than the field holds
  };
  const Field fields[] = {
      {2, "الكمية - \u2068شاي\u2069", "Quantity - \u2068شاي\u2069", "12.3456"},
      {3, "التكلفة - \u2068شاي\u2069", "Cost - \u2068شاي\u2069", "12.34567"},
      {4, "الخصم - \u2068شاي\u2069", "Discount - \u2068شاي\u2069", "1.0005"},
      {kTaxPercent, "الضريبة %", "Tax %", "5.125"},
  };
  // \"12,5\" and \"1,5\" fail because a comma is read as grouping and three digits must follow it;
  // \"1,500\" further down is accepted. The others are exponents, letters among digits, a space
  // within the number and figures far too large for a line.
  const QStringList slips{"12,5", "1,5", "1e5", "1e2", "abc", "3x", "2 5", "1O", "5o", "6281234567890",
                          "1000000000000000000000"};
  // Gives each slip an editor of its own with one line of 1 x 100, so that no state is carried
  // over from the refusal before.
  const auto open_with_a_line = [&] {
    auto d = std::make_unique<PurchaseInvoiceDialog>(products, suppliers, purchases, cashier, clerk);
    d->_add_product_row({{"product_id", tea}, {"product_name", "شاي"}, {"quantity", 1}, {"unit_cost", 100}});
    d->show();
    return d;
  };
  // Sends the text to a grid cell or to the tax rate field by the column given. The grid helper
  // returns void, which is why its call can stand in a return statement here.
  const auto type = [](PurchaseInvoiceDialog& d, int column, const QString& text) {
    if (column != kTaxPercent) return type_into(d.items_table, 0, column, text);
    d.tax_percent->setFocus();
    d.tax_percent->selectAll();
    testing::type_into(d.tax_percent, text);
  };
  const auto typed_text = [](PurchaseInvoiceDialog& d, int column) {
    return column == kTaxPercent ? d.tax_percent->text() : d.items_table->item(0, column)->text();
  };
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    set_language(language);
    for (const Field& field : fields) {
      QStringList typed = slips;
      typed << QString::fromLatin1(field.too_fine);
      // Both languages for the first slips; the rest in one.
      if (language == QLatin1String("ar")) typed = typed.mid(0, 3);
      for (const QString& slip : typed) {
        SCOPED_TRACE(language.toStdString() + " " + field.en + " " + slip.toStdString());
        auto d = open_with_a_line();
        type(*d, field.column, slip);
        EXPECT_EQ(typed_text(*d, field.column), slip) << "kept as typed";
        EXPECT_EQ(d->total_label->text(), "—") << "no total of a figure the save refuses";
        EXPECT_EQ(d->remaining_label->text(), "—");
        // The count before Save, since exactly one more warning must follow: a message for each
        // bad field or none at all would both be wrong.
        const int warnings = prompts->count("warning");
        QTest::mouseClick(d->save_button, Qt::LeftButton);
        EXPECT_NE(d->result(), QDialog::Accepted);
        ASSERT_EQ(prompts->count("warning"), warnings + 1);
        const QString text = prompts->last("warning").text;
        const QString caption = QString::fromUtf8(language == QLatin1String("ar") ? field.ar : field.en);
        EXPECT_TRUE(text.startsWith(caption + ": ")) << text.toStdString();
        // The colon after the line's item name as the box reads, in either language.
        if (field.column != kTaxPercent)
          EXPECT_TRUE(testing::drawn_after(text, QStringLiteral("شاي"), int(text.indexOf(QLatin1Char(':'))),
                                           language == QLatin1String("ar") ? Qt::RightToLeft : Qt::LeftToRight))
              << text.toStdString();
        EXPECT_TRUE(text.contains(slip)) << "echoed as typed: " << text.toStdString();
        // Checked again after the refusal, because Save must not tidy up or empty the field
        // either.
        EXPECT_EQ(typed_text(*d, field.column), slip);
        EXPECT_EQ(sql_value("SELECT COUNT(*) FROM purchase_invoices").toInt(), 0);
        EXPECT_DOUBLE_EQ(stock(tea), 34.0);
        EXPECT_DOUBLE_EQ(sql_value("SELECT average_cost FROM products WHERE id = ?", {tea}).toDouble(), average);
      }
    }
  }
  // Digits that read: a grouping comma, Arabic-Indic digits and their decimal sign.
  const struct {
    // The field typed into, the text, and the query that reads the stored figure back by invoice
    // id. For the tax rate it reads the amount: 15 % of the line's 100 is 15.
    int column;
    const char* typed;
    const char* stored_sql;
    double stored;
  } valid[] = {
      {2, "1,500", "SELECT quantity FROM purchase_invoice_items WHERE invoice_id = ?", 1500},
      {2, "١٢", "SELECT quantity FROM purchase_invoice_items WHERE invoice_id = ?", 12},
      {3, "٣٫٥", "SELECT unit_cost FROM purchase_invoice_items WHERE invoice_id = ?", 3.5},
      {4, "١٠", "SELECT discount FROM purchase_invoice_items WHERE invoice_id = ?", 10},
      {kTaxPercent, "١٥", "SELECT tax FROM purchase_invoices WHERE id = ?", 15},
  };
  for (const auto& v : valid) {
    SCOPED_TRACE(v.typed);
    auto d = open_with_a_line();
    type(*d, v.column, QString::fromUtf8(v.typed));
    // A figure that reads gives a total at once, so the dash and the save's refusal agree in both
    // directions.
    EXPECT_NE(d->total_label->text(), "—");
    QTest::mouseClick(d->save_button, Qt::LeftButton);
    ASSERT_EQ(d->result(), QDialog::Accepted) << prompts->last("warning").text.toStdString();
    const qint64 id = sql_value("SELECT MAX(id) FROM purchase_invoices").toLongLong();
    EXPECT_DOUBLE_EQ(sql_value(v.stored_sql, {id}).toDouble(), v.stored);
  }
}

// A code from the scanner onto a line's quantity or cost, however short,
// is a scan: its product gets its line (or one more on it) and the cell
// keeps its figure, or takes what the hand typed before the scan; a code
// of no product stays in the search for the next scan; 24 by hand is 24.
TEST_F(PurchaseInvoicesPageTest, AScanOntoALineAddsItsProductAndAFigureByHandIsTaken) {
  const QVariantMap clerk = user_with({"purchases.view", "purchases.manage"});
  const qint64 tea = product("P-9", "شاي", 0.0);
  // The product's code is itself a plausible quantity, so the text alone cannot tell a scan from a
  // figure. Just the pace of the keys differs between the cases that use it.
  product("24", "أرز", 0.0, 1, {{"last_purchase_cost", 3}});
  product("M-8", "حليب", 0.0, 1, {{"barcode", "62810005"}, {"last_purchase_cost", 4}});
  product("7", "تمر", 0.0, 1, {{"last_purchase_cost", 6}});
  product("10005", "ملح", 0.0);  // what a stall after Milk's 3rd key leaves of its EAN
  using Lines = QList<QPair<double, double>>;
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    set_language(language);
    const Translator shown(language);
    // `line` has three meanings: null for a figure typed by hand, empty for a scan that matches no
    // product, and otherwise the name of the product the scan adds.
    struct Case {
      const char* what;
      int column;
      QString keys;
      quint64 gap;
      const char* line;  // the product a scan gave a line; "": none, the search keeps the code
      Lines stored;      // (quantity, cost) of each line stored
      testing::PacedKeys::Stall stall = {};  // a loaded machine's, inside the scan
      QString by_hand_first = {};            // typed without Enter before the scan
    };
    // Each scan must leave the cell it fell on as it was, so the first line is still 1 x 100. The
    // exceptions are tea's own code, which raises its line to 2, and the 5 typed before the scan,
    // which is taken. The stall of 150 after the third key must not split the barcode in two.
    const QList<Case> cases = {
        {"Rice's code scanned into the quantity", 2, "24", testing::kScannerKeyMs, "أرز", {{1, 100}, {1, 3}}},
        {"Milk's EAN scanned into the quantity", 2, "62810005", testing::kScannerKeyMs, "حليب", {{1, 100}, {1, 4}}},
        {"Rice's code scanned into the cost", 3, "24", testing::kScannerKeyMs, "أرز", {{1, 100}, {1, 3}}},
        {"a scan of no product's code", 2, "777", testing::kScannerKeyMs, "", {{1, 100}}},
        {"Milk's EAN scanned with a stall after its 3rd key", 2, "62810005", testing::kScannerKeyMs, "حليب",
         {{1, 100}, {1, 4}}, {3, 150}},
        {"Dates' one-character code scanned into the quantity", 2, "7", testing::kScannerKeyMs, "تمر",
         {{1, 100}, {1, 6}}},
        {"Dates' one-character code scanned into the cost", 3, "7", testing::kScannerKeyMs, "تمر", {{1, 100}, {1, 6}}},
        {"Tea's own code scanned into its quantity", 2, "P-9", testing::kScannerKeyMs, "شاي", {{2, 100}}},
        {"5 by hand, then Rice's code scanned into the quantity", 2, "24", testing::kScannerKeyMs, "أرز",
         {{5, 100}, {1, 3}}, {}, "5"},
        {"24 by hand into the quantity", 2, "24", testing::kHandKeyMs, nullptr, {{24, 100}}},
        {"24 by hand into the cost", 3, "24", testing::kHandKeyMs, nullptr, {{1, 24}}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(language.toStdString() + " " + c.what);
      PurchaseInvoiceDialog d(products, suppliers, purchases, cashier, clerk);
      d._add_product_row({{"product_id", tea}, {"product_name", "شاي"}, {"quantity", 1}, {"unit_cost", 100}});
      d.show();
      QApplication::setActiveWindow(&d);
      const int warnings = prompts->count("warning");
      // The same call serves hand and scanner. The gap between the keys is what the editor has to
      // judge by.
      type_into(d.items_table, 0, c.column, c.keys, c.gap, c.stall, c.by_hand_first);
      if (!c.line) {
        EXPECT_EQ(d.items_table->item(0, c.column)->text(), c.keys);
      } else if (*c.line) {
        // Waits because the scan may be resolved after the last key has been handled. The row
        // count is asserted, since the next line reads the last row and would fail on a missing
        // one. For tea's own code the count is 1 from the start, and its new quantity shows in the
        // stored lines.
        ASSERT_TRUE(QTest::qWaitFor([&] { return d.items_table->rowCount() == int(c.stored.size()); }, 5000));
        EXPECT_EQ(d.items_table->item(int(c.stored.size()) - 1, 1)->text(),
                  shown.product_name(QString::fromUtf8(c.line), {}));
        EXPECT_TRUE(d.search_input->text().isEmpty());
      } else {
        // The unknown code is left selected in the search, so the next scan replaces it instead of
        // being added to its end.
        EXPECT_TRUE(QTest::qWaitFor([&] { return d.search_input->selectedText() == c.keys; }, 5000))
            << d.search_input->text().toStdString();
        EXPECT_EQ(d.items_table->rowCount(), 1);
      }
      EXPECT_EQ(prompts->count("warning"), warnings);  // no box: the next scan is not lost to it
      // Saving also after the scan of an unknown code shows that the text left in the search does
      // not stand in the way of the invoice.
      QTest::mouseClick(d.save_button, Qt::LeftButton);
      ASSERT_EQ(d.result(), QDialog::Accepted) << prompts->last("warning").text.toStdString();
      const qint64 id = sql_value("SELECT MAX(id) FROM purchase_invoices").toLongLong();
      // Compares quantity and cost of all lines at once. A scan taken for a figure would show as a
      // quantity or cost of 24, 7 or 62810005.
      EXPECT_EQ(stored_lines(id), c.stored);
    }
  }
}

}  // namespace
}  // namespace tarnu
