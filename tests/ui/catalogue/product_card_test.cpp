// The full product card on a real database, built directly: record
// navigation and search, edits and saves checked in the stored rows (read
// with the sqlite3 tool), the code and barcode coupling, the category
// fields, rights at Save and Delete, and the item list dialog.

#include <functional>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include "accounting_pos/config.h"
#include "accounting_pos/core/money.h"
#include "accounting_pos/ui/catalogue/categories_dialog.h"
#include "accounting_pos/ui/catalogue/product_material_dialog.h"
#include "accounting_pos/ui/catalogue/products_list_dialog.h"
#include "accounting_pos/ui/catalogue/products_page.h"
#include "accounting_pos/ui/catalogue/units_dialog.h"
#include "ui/catalogue/catalog_screens_test_support.h"
#include "ui/printing/zbar_support.h"
#include "ui/shell/shell_test_support.h"

namespace tarnu::testing {
namespace {

// Gives the card tests five items of which the card lists three: P4 is blocked and P5 has no
// stock, so rice, biscuit and dates are the ids the tests step through. P4 and P5 serve by being
// absent, which is why their ids are not kept.
class ProductCardTest : public CatalogScreenTest {
 protected:
  void SetUp() override {
    CatalogScreenTest::SetUp();
    rice = product(QStringLiteral("P1"), QStringLiteral("أرز"), 5, 1,
                   {{"public_sale_price", 12.5}, {"average_cost", 7.125}, {"last_purchase_cost", 7.5},
                    {"is_tax_exempt", 1}});
    // This item has a barcode of its own. Items created without one take their code as barcode,
    // and the coupling test depends on having both kinds.
    biscuit = product(QStringLiteral("P2"), QStringLiteral("بسكويت"), 3, 1, {{"barcode", "6281000000001"}});
    dates = product(QStringLiteral("P3"), QStringLiteral("تمر"), 2);
    product(QStringLiteral("P4"), QStringLiteral("زيت"), 4, 1, {{"is_blocked", 1}});
    product(QStringLiteral("P5"), QStringLiteral("سكر"), 0);
    // Holds both rights, so a refusal met by this user comes from the data and not from a missing
    // permission.
    manager = user_with({QStringLiteral("products.manage"), QStringLiteral("products.delete")}, QStringLiteral("manager"));
  }
  // One value read from the database file by the sqlite3 tool.
  static QString stored(const QString& sql) {
    // A separate process reads the file, so it sees committed rows and not a change still pending
    // in the application. Columns come back joined by "|" and reals keep a decimal, as in "5.0".
    // Without a result from the tool the placeholder text is returned, which makes comparisons
    // fail rather than pass.
    return run_tool(QStringLiteral("sqlite3"), {DB_PATH(), sql}).value_or(QStringLiteral("<no sqlite3>")).trimmed();
  }
  static QPushButton* button(QWidget& page, const QString& text) {
    // Buttons are found by their visible text, so the text must be in the language the page was
    // built with. A missing button records a failure and returns null, which click() tolerates by
    // pressing nothing.
    for (auto* b : page.findChildren<QPushButton*>())
      if (b->text() == text) return b;
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
  }
  static void click(QWidget& page, const QString& text) {
    if (QPushButton* b = button(page, text)) QTest::mouseClick(b, Qt::LeftButton);
  }
  static void nav(ProductsPage& page, int which) {
    // The four buttons share one object name and are told apart by position: 0 is first, 1
    // previous, 2 next and 3 last. The index is not checked.
    QTest::mouseClick(page.findChildren<QToolButton*>(QStringLiteral("recordNavButton"))[which], Qt::LeftButton);
  }
  static void retype(QLineEdit* edit, const QString& text) {
    // Real key events are used because QLineEdit reports them as edits by the user, which setText
    // does not. The field passes through an empty state before the new text arrives, so handlers
    // that react to an empty field run too. An empty text simply clears the field.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    type_into(edit, text);
  }
  static void edit_cell(QTableWidget* table, int row, int column, const QString& text) {
    // Changes the item directly without opening an editor. The cell must already hold an item.
    table->item(row, column)->setText(text);
  }
  static QString too_fine(const QString& field, const QString& typed, int decimals) {
    // The two-string arg fills %1 and %2 in one pass, and the chained arg then takes the remaining
    // %3.
    return QStringLiteral("%1: الرقم %2 فيه منازل عشرية أكثر مما يقبله هذا الحقل (%3)، فلم يُحفظ شيء")
        .arg(field, typed)
        .arg(decimals);
  }
  // The refusal of a text that is no number, naming the field and echoing the text.
  static QString unreadable(const QString& field, const QString& typed) {
    return QStringLiteral("%1: «%2» ليس رقمًا؛ يُكتب الرقم بالأرقام مع فاصلة عشرية واحدة فقط، فلم يُحفظ شيء")
        .arg(field, typed);
  }
  qint64 rice = 0, biscuit = 0, dates = 0;
  QVariantMap manager;
};

TEST_F(ProductCardTest, StepsThroughTheListedItemsAndSearches) {
  ProductsPage page(products, manager);
  // The list holds the items in stock that are not blocked, in the order they were created, and
  // the card opens on the first.
  EXPECT_EQ(page.product_ids, (QList<qint64>{rice, biscuit, dates}));
  EXPECT_EQ(page.name_ar_input->text(), QStringLiteral("أرز"));
  nav(page, 1);  // previous on the first stays
  EXPECT_EQ(page.current_product_id, rice);
  nav(page, 2);
  EXPECT_EQ(page.name_ar_input->text(), QStringLiteral("بسكويت"));
  nav(page, 3);
  EXPECT_EQ(page.current_index, 2);
  nav(page, 2);  // next on the last reloads the last
  EXPECT_EQ(page.current_product_id, dates);
  nav(page, 0);
  EXPECT_EQ(page.current_product_id, rice);

  // Typing alone does not search; Enter does.
  type_into(page.product_search_input, QStringLiteral("P"));
  EXPECT_EQ(page.product_ids.size(), 3);
  // The search goes by barcode here: this number belongs to biscuit and occurs in no code or name.
  retype(page.product_search_input, QStringLiteral("6281000000001"));
  QTest::keyClick(page.product_search_input, Qt::Key_Return);
  EXPECT_EQ(page.product_ids, QList<qint64>{biscuit});
  EXPECT_EQ(page.current_product_id, biscuit);
  retype(page.product_search_input, QStringLiteral("زيت"));  // blocked: never found
  click(page, QStringLiteral("بحث"));
  EXPECT_EQ(prompts->last("information").text, QStringLiteral("لا توجد منتجات مطابقة"));
  // A search without a match leaves the previous result in place: the list still holds biscuit
  // alone, so stepping to the first item below stays on it.
  EXPECT_EQ(page.current_product_id, biscuit);
  nav(page, 0);
  EXPECT_EQ(page.current_product_id, biscuit);
  // A search text of blanks counts as no search, which brings back all three items and starts
  // again at the first.
  retype(page.product_search_input, QStringLiteral("  "));
  QTest::keyClick(page.product_search_input, Qt::Key_Return);
  EXPECT_EQ(page.product_ids.size(), 3);
  EXPECT_EQ(page.current_product_id, rice);
}

TEST_F(ProductCardTest, AnEmptyListShowsANewItemTemplate) {
  // With no balance left, no item qualifies for the list, so the page has nothing to load and must
  // offer a blank form.
  sql_exec(QStringLiteral("UPDATE product_stocks SET current_balance = 0"));
  ProductsPage page(products, manager);
  EXPECT_TRUE(page.product_ids.isEmpty());
  EXPECT_FALSE(page.current_product_id);
  EXPECT_TRUE(page.code_input->text().isEmpty());
  // The template preselects unit 1 with a packing of one, so a save needs little more than a code
  // and a name.
  EXPECT_EQ(page.unit_combo->currentData().toLongLong(), 1);
  EXPECT_EQ(page.packing_quantity_input->text(), QStringLiteral("1.000"));
  EXPECT_EQ(page.public_sale_price_input->text(), QStringLiteral("0.00"));  // the riyal's decimals
  EXPECT_FALSE(page.expiry_date_input->isEnabled());
  EXPECT_TRUE(page.barcode_preview->pixmap().isNull());
  ASSERT_EQ(page.stock_table->rowCount(), 1);
  EXPECT_EQ(page.stock_table->item(0, 0)->text(), QStringLiteral("1"));
  EXPECT_EQ(page.barcodes_table->rowCount(), 1);  // the default row of an empty form
  // There is no current item to delete, so the click must end before the confirmation question.
  click(page, QStringLiteral("حذف"));
  EXPECT_EQ(prompts->count("question"), 0);
  // Save creates the item typed in.
  type_into(page.code_input, QStringLiteral("N1"));
  type_into(page.name_ar_input, QStringLiteral("عسل"));
  click(page, QStringLiteral("حفظ"));
  // No barcode was typed, so the item is stored with its code as barcode.
  EXPECT_EQ(stored(QStringLiteral("SELECT barcode FROM products WHERE code = 'N1'")), QStringLiteral("N1"));
}

// Prices on the card are in the currency's decimals, the unit price rows too;
// costs are unit costs in up to four; packing is a quantity in three.
TEST_F(ProductCardTest, PricesShowTheCurrencysDecimalsCostsFourAndPackingThree) {
  // The same stored 12.5 must appear as 12.50 with two decimals and as 12.500 with three, while
  // packing and costs ignore the setting.
  const struct {
    const char* setting;
    QString price, zero;
  } shops[] = {{"2", "12.50", "0.00"}, {"3", "12.500", "0.000"}};
  for (const auto& shop : shops) {
    SCOPED_TRACE(shop.setting);
    sql_exec(QStringLiteral("UPDATE system_settings SET value = ? WHERE key = 'currency_decimals'"),
             {QString::fromLatin1(shop.setting)});
    // The page is built anew for each setting, after the setting is stored, so that its fields are
    // filled with the decimals under test.
    ProductsPage page(products, manager);
    ASSERT_EQ(page.current_product_id, rice);
    EXPECT_EQ((QStringList{page.public_sale_price_input->text(), page.sale_price_2_input->text(),
                           page.sale_price_3_input->text(), page.minimum_sale_price_input->text()}),
              (QStringList{shop.price, shop.zero, shop.zero, shop.zero}));
    ASSERT_GE(page.unit_prices_table->rowCount(), 1);
    // In a unit price row, column 1 is the unit, column 2 the packing and column 3 the price.
    EXPECT_EQ(page.unit_prices_table->item(0, 3)->text(), shop.price);
    EXPECT_EQ(page.unit_prices_table->item(0, 2)->text(), QStringLiteral("1.000"));
    // The item was created with a cost of 7.125, but 5 x 7.125 = 35.625 is booked as 35.63, and
    // 35.63 / 5 gives 7.126.
    EXPECT_EQ(page.average_cost_input->text(), QStringLiteral("7.126"));
    // Costs drop trailing zeros, unlike prices: 7.5 stays 7.5 and does not become 7.5000.
    EXPECT_EQ(page.last_purchase_cost_input->text(), QStringLiteral("7.5"));
  }
}

TEST_F(ProductCardTest, SaveWithoutEditsKeepsCostsExemptionAndBalances) {
  ProductsPage page(products, manager);
  ASSERT_EQ(page.current_product_id, rice);
  // The opening 5 at 7.125 are booked at 35.63, which the average carries.
  EXPECT_EQ(page.average_cost_input->text(), QStringLiteral("7.126"));
  // A purchase books after the card loaded: new costs and more stock.
  sql_exec(QStringLiteral("UPDATE products SET average_cost = 7.3456, last_purchase_cost = 7.9 WHERE id = ?"), {rice});
  // The open card still shows a balance of 5 and the old costs. If Save sent back what it shows,
  // the purchase's 10 units and both new costs would be lost.
  sql_exec(QStringLiteral("UPDATE product_stocks SET current_balance = current_balance + 10 "
                          "WHERE product_id = ? AND warehouse_id = 1"),
           {rice});
  const QString before = stored(QStringLiteral(
      "SELECT p.average_cost, p.last_purchase_cost, p.is_tax_exempt, s.opening_balance, s.current_balance "
      "FROM products p JOIN product_stocks s ON s.product_id = p.id WHERE p.id = %1").arg(rice));
  // Confirms that the simulated purchase is really in the table; otherwise the comparison after
  // the save would prove nothing.
  EXPECT_EQ(before, QStringLiteral("7.3456|7.9|1|5.0|15.0"));
  click(page, QStringLiteral("حفظ"));
  EXPECT_EQ(prompts->last("information").text, QStringLiteral("تم حفظ بيانات المنتج بنجاح"));
  EXPECT_EQ(stored(QStringLiteral(
                "SELECT p.average_cost, p.last_purchase_cost, p.is_tax_exempt, s.opening_balance, s.current_balance "
                "FROM products p JOIN product_stocks s ON s.product_id = p.id WHERE p.id = %1").arg(rice)),
            before);

  // An edited cost is sent; a changed opening balance moves the current one
  // by the difference; the current balance cannot be edited on the card.
  EXPECT_FALSE(page.stock_table->item(0, 3)->flags() & Qt::ItemIsEditable);
  EXPECT_TRUE(page.stock_table->item(0, 2)->flags() & Qt::ItemIsEditable);
  retype(page.last_purchase_cost_input, QStringLiteral("8.25"));
  // The opening balance goes from 5 to 7, a change of 2, so the current balance must go from 15 to
  // 17 and not to 7. The 2 units are valued at 2 x 7.3456 = 14.6912, booked as 14.69, which makes
  // the new average (110.184 + 14.69) / 17, about 7.3455.
  edit_cell(page.stock_table, 0, 2, QStringLiteral("7"));
  click(page, QStringLiteral("حفظ"));
  EXPECT_EQ(stored(QStringLiteral(
                "SELECT p.last_purchase_cost, s.opening_balance, s.current_balance "
                "FROM products p JOIN product_stocks s ON s.product_id = p.id WHERE p.id = %1").arg(rice)),
            QStringLiteral("8.25|7.0|17.0"));
  // The 2 more opening units come in at the average, booked at 14.69.
  EXPECT_NEAR(stored(QStringLiteral("SELECT average_cost FROM products WHERE id = %1").arg(rice)).toDouble(),
              (15 * 7.3456 + 14.69) / 17, 1e-9);
  // The save reloads the card, so the balance and the total now show the stored 17 although
  // neither was typed.
  EXPECT_EQ(page.stock_table->item(0, 3)->text(), QStringLiteral("17.000"));
  EXPECT_EQ(page.total_stock_input->text(), QStringLiteral("17.000"));
}

// Costs finer than the shown four decimals: the card shows them rounded to
// four, and saving another field's change leaves them as stored.
TEST_F(ProductCardTest, FineCostsShowFourDecimalsAndStayAsStoredWhenOtherFieldsChange) {
  // Both costs have five decimals, one more than the card shows, so 7.34567 appears as 7.3457 and
  // 5.43215 as 5.4322. Writing the shown text back would change the stored figure.
  sql_exec(QStringLiteral("UPDATE products SET average_cost = 7.34567, last_purchase_cost = 5.43215 WHERE id = ?"),
           {rice});
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    set_language(language);
    ProductsPage page(products, manager);
    ASSERT_EQ(page.current_product_id, rice);
    EXPECT_EQ(page.average_cost_input->text(), QStringLiteral("7.3457"));
    EXPECT_EQ(page.last_purchase_cost_input->text(), QStringLiteral("5.4322"));
    // A fixed size keeps the screenshots of the two languages comparable.
    page.resize(1366, 768);
    page.show();
    shoot_screen(page, QStringLiteral("product_card_costs_") + language);
  }
  // The loop ended in English, while the button captions and messages used below are Arabic.
  set_language(QStringLiteral("ar"));
  ProductsPage page(products, manager);
  // Just the price is edited. The costs on the card are untouched, so their rounded texts must not
  // reach the table.
  retype(page.public_sale_price_input, QStringLiteral("13"));
  click(page, QStringLiteral("حفظ"));
  EXPECT_EQ(prompts->last("information").text, QStringLiteral("تم حفظ بيانات المنتج بنجاح"));
  EXPECT_EQ(stored(QStringLiteral("SELECT average_cost, last_purchase_cost, public_sale_price FROM products "
                                  "WHERE id = %1").arg(rice)),
            QStringLiteral("7.34567|5.43215|13.0"));
  EXPECT_EQ(page.last_purchase_cost_input->text(), QStringLiteral("5.4322"));
  // A typed cost is saved as typed.
  retype(page.last_purchase_cost_input, QStringLiteral("6.12345"));
  click(page, QStringLiteral("حفظ"));
  EXPECT_EQ(stored(QStringLiteral("SELECT last_purchase_cost FROM products WHERE id = %1").arg(rice)),
            QStringLiteral("6.12345"));
}

TEST_F(ProductCardTest, AnUntouchedOpeningSendsNothingAndAnEditedOnePostsItsValue) {
  // A figure the card shows rounded (5.0004 as 5.000) and a sale made since.
  sql_exec(QStringLiteral("UPDATE product_stocks SET opening_balance = 5.0004, current_balance = 5.0004 "
                          "WHERE product_id = ? AND warehouse_id = 1"),
           {rice});
  // The sale lowers the current balance to 4.0004 and leaves the opening at 5.0004, so a save that
  // reset the current balance to the opening one would show.
  sell_from_stock(rice, 1, 1);
  ProductsPage page(products, manager);
  ASSERT_EQ(page.current_product_id, rice);
  EXPECT_EQ(page.stock_table->item(0, 2)->text(), QStringLiteral("5.000"));
  // Takes four figures in one reading: opening balance, current balance, number of stock movements
  // and the net debit of account 1301. The movement count reveals even a posting of zero, which
  // the balances alone would hide.
  const auto state = [this] {
    return stored(QStringLiteral("SELECT s.opening_balance, s.current_balance, (SELECT COUNT(*) FROM stock_movements), "
                                 "(SELECT printf('%.3f', COALESCE(SUM(i.debit - i.credit), 0)) FROM journal_items i "
                                 "JOIN accounts a ON a.id = i.account_id WHERE a.code = '1301') "
                                 "FROM product_stocks s WHERE s.product_id = %1 AND s.warehouse_id = 1")
                      .arg(rice));
  };
  const QString before = state();
  // The opening cell reads 5.000 while 5.0004 is stored. Treating that rounding gap as an edit
  // would post a change of -0.0004.
  click(page, QStringLiteral("حفظ"));
  EXPECT_EQ(prompts->last("information").text, QStringLiteral("تم حفظ بيانات المنتج بنجاح"));
  EXPECT_EQ(state(), before);

  // Opening 5.0004 -> 7: the live balance moves by the change and the
  // change's value at cost (7.125) reaches inventory against opening balances.
  const double inventory = before.section('|', 3).toDouble();
  // The change is measured from the stored figure: 7 - 5.0004 = 1.9996, not the 2 that the shown
  // 5.000 suggests. The current balance therefore becomes 4.0004 + 1.9996 = 6, and the value
  // posted is 1.9996 x 7.125 = 14.247, rounded to 14.25.
  edit_cell(page.stock_table, 0, 2, QStringLiteral("7"));
  click(page, QStringLiteral("حفظ"));
  const QStringList after = state().split('|');
  // The fields are read by index below, so a failed reading has to stop the test here.
  ASSERT_EQ(after.size(), 4);
  EXPECT_EQ(after[0], QStringLiteral("7.0"));
  EXPECT_NEAR(after[1].toDouble(), 4.0004 + 1.9996, 1e-9);
  // The change's value is posted in the currency's unit.
  EXPECT_NEAR(after[3].toDouble(), inventory + round_money(1.9996 * 7.125, 2), 1e-9);
}

TEST_F(ProductCardTest, AmountsThatAreNoPlainNumberAreRefusedByName) {
  ProductsPage page(products, manager);
  // The query stays a template because it is filled in twice, before and after the refused saves.
  const QString figures_sql = QStringLiteral("SELECT public_sale_price, packing_quantity, sale_price_2, sale_price_3, "
                                             "reorder_limit, last_purchase_cost, average_cost FROM products WHERE id = %1");
  const QString before = stored(figures_sql.arg(rice));
  // Two kinds of refusal are mixed. A comma must be followed by a group of three digits, so "12,5"
  // and "1,00" are unreadable and are not taken as 12.5 or 1.00; letters, exponents and a second
  // point are unreadable as well. "12.345" is a proper number with one decimal too many for a
  // price, so its message names the limit.
  const struct {
    QLineEdit* input;
    QString text;
    QString message;
  } cases[] = {
      {page.public_sale_price_input, "12,5", unreadable("سعر البيع العام", "12,5")},
      {page.packing_quantity_input, "abc", unreadable("عدد التعبئة", "abc")},
      {page.average_cost_input, "1.2.3", unreadable("متوسط التكلفة", "1.2.3")},
      {page.minimum_sale_price_input, "1,00", unreadable("أقل سعر بيع", "1,00")},
      // Prices hold the currency's places, quantities three and costs six.
      {page.sale_price_2_input, "12.345", too_fine("سعر بيع رقم 2", "12.345", 2)},
      {page.sale_price_3_input, "5o", unreadable("سعر بيع رقم 3", "5o")},
      {page.reorder_limit_input, "2.5005", too_fine("حد إعادة الطلب", "2.5005", 3)},
      {page.last_purchase_cost_input, "1.1234567", too_fine("تكلفة آخر شراء", "1.1234567", 6)},
      {page.average_cost_input, "1e5", unreadable("متوسط التكلفة", "1e5")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    // The good text is put back after each case. Otherwise the next save could stop at the earlier
    // field again and report the wrong name.
    const QString kept = c.input->text();
    retype(c.input, c.text);
    click(page, QStringLiteral("حفظ"));
    EXPECT_EQ(prompts->last("warning").title, QStringLiteral("تعذر الحفظ"));
    EXPECT_EQ(prompts->last("warning").text, c.message);
    EXPECT_EQ(c.input->text(), c.text);  // the card keeps what was typed
    retype(c.input, kept);
  }
  EXPECT_EQ(stored(figures_sql.arg(rice)), before);
  // Pins the figures the cases started from. The average cost comes last in the query so that this
  // prefix can leave it out.
  EXPECT_TRUE(before.startsWith(QStringLiteral("12.5|1.0|0.0|0.0|0.0|7.5|"))) << before.toStdString();
  // Thousands groups and Arabic-Indic digits are numbers.
  retype(page.public_sale_price_input, QStringLiteral("1,250.5"));
  // Arabic-Indic digits are read by value, so this is 12. With "1,250.5" above it shows that a
  // comma in the right place is accepted: the digits after it form a full group of three.
  retype(page.sale_price_2_input, QStringLiteral("١٢"));
  click(page, QStringLiteral("حفظ"));
  EXPECT_EQ(stored(QStringLiteral("SELECT public_sale_price, sale_price_2 FROM products WHERE id = %1").arg(rice)),
            QStringLiteral("1250.5|12.0"));
  // A unit-price cell is named with its column and unit.
  page.unit_prices_table->item(0, 3)->setText(QStringLiteral("9,5"));
  // The price of 9,5 sits in a table cell, where the column title alone would not say which row is
  // meant, so the message adds the unit's name.
  click(page, QStringLiteral("حفظ"));
  EXPECT_EQ(prompts->last("warning").text,
            unreadable(QStringLiteral("سعر البيع - ") + page.unit_prices_table->item(0, 1)->text(), "9,5"));
}

// A price or cost below zero is a number, refused for being negative; the
// card keeps what was typed and nothing is stored.
TEST_F(ProductCardTest, ANegativePriceOrCostIsRefusedAsNegative) {
  ProductsPage page(products, manager);
  // The sign is judged after the text has been read as a number, so "-١" and "-1,250.5" must get
  // the message about negative values and not the one about unreadable text.
  const struct {
    QLineEdit* input;
    QString text;
    QString field;
  } cases[] = {
      {page.public_sale_price_input, "-5", "سعر البيع العام"},
      {page.average_cost_input, "-2", "متوسط التكلفة"},
      {page.last_purchase_cost_input, "-0.5", "تكلفة آخر شراء"},
      {page.minimum_sale_price_input, "-١", "أقل سعر بيع"},
      {page.sale_price_2_input, "-1,250.5", "سعر بيع رقم 2"},
  };
  const QString before = stored(QStringLiteral("SELECT public_sale_price, average_cost, minimum_sale_price FROM products "
                                               "WHERE id = %1").arg(rice));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    // As the card keeps the refused text, the earlier value has to be typed back before the next
    // field is tried.
    const QString kept = c.input->text();
    retype(c.input, c.text);
    click(page, QStringLiteral("حفظ"));
    EXPECT_EQ(prompts->last("warning").title, QStringLiteral("تعذر الحفظ"));
    EXPECT_EQ(prompts->last("warning").text, QStringLiteral("قيمة الحقل «%1» لا يمكن أن تكون سالبة").arg(c.field));
    EXPECT_EQ(c.input->text(), c.text);
    retype(c.input, kept);
  }
  // The same rule holds for the cells of the unit price table, with the unit's name added to the
  // field's.
  page.unit_prices_table->item(0, 3)->setText(QStringLiteral("-3"));
  click(page, QStringLiteral("حفظ"));
  EXPECT_EQ(prompts->last("warning").text, QStringLiteral("قيمة الحقل «سعر البيع - %1» لا يمكن أن تكون سالبة")
                                               .arg(page.unit_prices_table->item(0, 1)->text()));
  EXPECT_EQ(stored(QStringLiteral("SELECT public_sale_price, average_cost, minimum_sale_price FROM products "
                                  "WHERE id = %1").arg(rice)),
            before);
}

// The Arabic decimal sign "٫" and thousands sign "٬" are read wherever
// Arabic-Indic digits are: typed into the card's entries, saved, and read back
// from the stored row; a malformed figure is refused by name and stores nothing.
TEST_F(ProductCardTest, ArabicDecimalAndThousandsSignsAreReadInEveryAmountEntry) {
  ProductsPage page(products, manager);
  ASSERT_EQ(page.current_product_id, rice);
  ASSERT_GE(page.unit_prices_table->rowCount(), 1);
  const QString unit = page.unit_prices_table->item(0, 1)->text();
  // Each entry pairs a way of typing a figure with the query that reads it back, so one set of
  // cases covers two kinds of line edit and a table cell. A name ending in a space is a prefix
  // that the unit's name completes. The functions hold the page by reference and are valid while
  // it lives.
  const struct {
    const char* name;
    std::function<void(const QString&)> enter;
    QString column;  // the stored figure, read back with sqlite3
  } entries[] = {
      {"سعر البيع العام", [&](const QString& t) { retype(page.public_sale_price_input, t); },
       QStringLiteral("SELECT public_sale_price FROM products WHERE id = %1")},
      {"تكلفة آخر شراء", [&](const QString& t) { retype(page.last_purchase_cost_input, t); },
       QStringLiteral("SELECT last_purchase_cost FROM products WHERE id = %1")},
      {"سعر البيع - ", [&](const QString& t) { edit_cell(page.unit_prices_table, 0, 3, t); },
       QStringLiteral("SELECT sale_price FROM product_unit_prices WHERE product_id = %1 ORDER BY id LIMIT 1")},
  };
  // Signs and digits of the two scripts may be mixed. A decimal sign may stand first or last: "٫٥"
  // is 0.5 and "١٢٫" is 12. Refused are a second decimal sign, a thousands sign not followed by
  // three digits, as in "١٢٬٥", and a trailing letter.
  const struct {
    const char* typed;
    const char* stored;  // empty: refused
  } cases[] = {
      {"١٢٫٥", "12.5"},      {"١٬٢٣٤٫٥", "1234.5"}, {"12.5", "12.5"},  {"١٢.٥", "12.5"},
      {"١٬٢٣٤.٥", "1234.5"}, {"1,234٫5", "1234.5"}, {"٠٫٢٥", "0.25"},
      {"١٢٫", "12.0"},       {"٫٥", "0.5"},          {"١٢٫٥٫٣", ""},     {"١٬٢٫٥", ""}, {"١٢٬٥", ""}, {"١٢٫٥x", ""},
  };
  for (const auto& e : entries) {
    for (const auto& c : cases) {
      const QString typed = QString::fromUtf8(c.typed);
      SCOPED_TRACE(std::string(e.name) + " <- " + c.typed);
      // A figure no case gives, so a save that ignores the entry shows.
      sql_exec(QStringLiteral("UPDATE products SET public_sale_price = 3, last_purchase_cost = 3 WHERE id = ?"), {rice});
      sql_exec(QStringLiteral("UPDATE product_unit_prices SET sale_price = 3 WHERE product_id = ?"), {rice});
      // The prompter still remembers warnings from earlier cases, so the test compares counts to
      // learn whether this save raised one.
      const int warnings = prompts->count("warning");
      e.enter(typed);
      click(page, QStringLiteral("حفظ"));
      const QString figure = stored(e.column.arg(rice));
      // An empty expected text starts with the terminating zero character, which sends the case to
      // the refusal branch.
      if (*c.stored) {
        EXPECT_EQ(prompts->count("warning"), warnings) << prompts->last("warning").text.toStdString();
        EXPECT_EQ(figure, QString::fromUtf8(c.stored));
      } else {
        // Stops here if the number of warnings is not exactly one more, since the text checked
        // below would otherwise belong to another case.
        ASSERT_EQ(prompts->count("warning"), warnings + 1);
        const QString field = QString::fromUtf8(e.name) + (QString::fromUtf8(e.name).endsWith(' ') ? unit : QString());
        EXPECT_EQ(prompts->last("warning").text, unreadable(field, typed));
        // The 3 written before the save is still there, so the refusal came before this figure was
        // stored.
        EXPECT_EQ(figure, QStringLiteral("3.0"));
        e.enter(QStringLiteral("1"));  // the next case starts from a readable card
      }
    }
  }
}

// A new item's unit-price row is the form's packing and price as the save
// reads them: it follows what is typed, shows a slip as typed and never a
// figure read from it; the save refuses the slip by the field's name, echoing
// it, and stores nothing; valid digits reach both the item and its row.
TEST_F(ProductCardTest, ANewItemsUnitPriceRowShowsNoFigureFromATypedSlip) {
  // An empty list makes the page open as a new item, the state in which the unit price row mirrors
  // the form.
  sql_exec(QStringLiteral("UPDATE product_stocks SET current_balance = 0"));
  const QString huge = QStringLiteral("1000000000000000000000");
  // The bound is printed with the field's own decimals, for example 1000000000000.00 for a price
  // and 1000000000000.000 for a packing. The template uses %3 twice, and one argument fills both
  // places.
  const auto past = [&](const QString& field, int decimals) {
    const QString bound = QStringLiteral("1000000000000.") + QString(decimals, QLatin1Char('0'));
    return QStringLiteral("%1: الرقم %2 خارج ما يقبله هذا الحقل (من -%3 إلى %3)، فلم يُحفظ شيء").arg(field, huge, bound);
  };
  const auto too_fine = [](const QString& field, const QString& typed, int decimals) {
    return QStringLiteral("%1: الرقم %2 فيه منازل عشرية أكثر مما يقبله هذا الحقل (%3)، فلم يُحفظ شيء")
        .arg(field, typed)
        .arg(decimals);
  };
  const QString packing = QStringLiteral("عدد التعبئة");
  const QString price = QStringLiteral("سعر البيع العام");
  ProductsPage page(products, manager);
  ASSERT_FALSE(page.current_product_id);
  struct Field {
    QLineEdit* input;
    int column;
    QString name;
    int decimals;
  };
  // Each form field is paired with the column of the row that mirrors it, the name its messages
  // use and the decimals it accepts.
  const Field fields[] = {{page.packing_quantity_input, 2, packing, 3}, {page.public_sale_price_input, 3, price, 2}};
  const QStringList slips = {"12,5", "1,5", "1e5", "abc", "3x", "2 5", "5o"};
  // Code and name are given first, so the amount is what each refusal below is about.
  retype(page.code_input, QStringLiteral("U1"));
  retype(page.name_ar_input, QStringLiteral("عسل"));
  for (const Field& f : fields) {
    QList<std::pair<QString, QString>> cases;
    for (const QString& slip : slips) cases.append({slip, unreadable(f.name, slip)});
    cases.append({huge, past(f.name, f.decimals)});
    // Each sample has one decimal more than its field allows: three for a price that takes two,
    // four for a packing that takes three.
    const QString fine = f.decimals == 2 ? QStringLiteral("12.345") : QStringLiteral("2.5005");
    cases.append({fine, too_fine(f.name, fine, f.decimals)});
    const QString kept = f.input->text();
    for (const auto& [typed, message] : cases) {
      SCOPED_TRACE((f.name + QStringLiteral(" <- ") + typed).toStdString());
      retype(f.input, typed);
      // Typing must update the existing row; a row added at each keystroke would show here.
      ASSERT_EQ(page.unit_prices_table->rowCount(), 1);
      // The cell repeats the text exactly. Showing 12.50 or 125.00 for "12,5" would present a
      // figure that the save then refuses.
      EXPECT_EQ(page.unit_prices_table->item(0, f.column)->text(), typed);
      click(page, QStringLiteral("حفظ"));
      EXPECT_EQ(prompts->last("warning").text, message);
      EXPECT_EQ(f.input->text(), typed);
      // The refusal concerns one amount, yet the whole item stays out of the table; a product
      // stored without that amount would be counted here.
      EXPECT_EQ(stored(QStringLiteral("SELECT COUNT(*) FROM products WHERE code = 'U1'")), QStringLiteral("0"));
    }
    // The packing must be valid again before the price is tested, or its own refusal would be
    // reported first.
    retype(f.input, kept);
  }
  // Valid digits: the row follows them and both are stored.
  const struct {
    const char* packing;
    const char* price;
    const char* shown;   // the row's packing and price
    const char* stored;  // products' packing and price, then the row's
  } figures[] = {
      {"١٢", "١٢٫٥", "12.000 12.50", "12.0|12.5|12.0|12.5"},
      {"1,500", "1,250.5", "1500.000 1250.50", "1500.0|1250.5|1500.0|1250.5"},
  };
  // U1 belongs to the refused item above, so the increment before use gives these items the codes
  // U2 and U3.
  int n = 1;
  for (const auto& c : figures) {
    SCOPED_TRACE(c.price);
    ProductsPage card(products, manager);
    const QString code = QStringLiteral("U%1").arg(++n);
    retype(card.code_input, code);
    retype(card.name_ar_input, QStringLiteral("عسل"));
    retype(card.packing_quantity_input, QString::fromUtf8(c.packing));
    retype(card.public_sale_price_input, QString::fromUtf8(c.price));
    ASSERT_EQ(card.unit_prices_table->rowCount(), 1);
    // The row shows the figure as read, in the field's decimals and without grouping: "1,500"
    // becomes 1500.000, and "١٢٫٥" becomes 12.50 in Western digits.
    EXPECT_EQ(card.unit_prices_table->item(0, 2)->text() + QLatin1Char(' ') + card.unit_prices_table->item(0, 3)->text(),
              QString::fromUtf8(c.shown));
    click(card, QStringLiteral("حفظ"));
    // Joining the item with its unit price row proves that both were written and that they agree.
    // A missing row would give an empty result.
    EXPECT_EQ(stored(QStringLiteral("SELECT p.packing_quantity, p.public_sale_price, u.packing_quantity, u.sale_price "
                                    "FROM products p JOIN product_unit_prices u ON u.product_id = p.id WHERE p.code = '%1'")
                         .arg(code)),
              QString::fromUtf8(c.stored));
  }
}

// The balance and unit-price cells, typed into with F2 and Enter: a slip is
// refused naming the cell's column and row, echoing it, the cell keeps it and
// nothing is stored; valid digits are stored as typed.
TEST_F(ProductCardTest, ATypedSlipInABalanceOrUnitPriceCellIsRefusedAndStoresNothing) {
  ProductsPage page(products, manager);
  page.show();
  page.activateWindow();
  // Keyboard focus exists just in an active window, and the cell editor is found through the focus
  // below.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
  ASSERT_EQ(page.current_product_id, rice);
  ASSERT_GE(page.unit_prices_table->rowCount(), 1);
  // Edits a cell as a user would: select it, open the editor with F2, replace the text and press
  // Enter. A failed ASSERT leaves just this lambda, so the test itself goes on afterwards.
  const auto type_cell = [](QTableWidget* table, int row, int column, const QString& text) {
    table->setFocus();
    table->setCurrentCell(row, column);
    QTest::keyClick(table, Qt::Key_F2);
    // The editor is created by the table and destroyed after the commit. QPointer turns null at
    // that moment, so the wait below can test it without touching a deleted object.
    const QPointer<QLineEdit> editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_TRUE(editor);
    editor->selectAll();
    QTest::keyClick(editor, Qt::Key_Backspace);
    type_into(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    // The delegate commits Enter from the event loop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !editor || QApplication::focusWidget() != editor.data(); }, 10000));
  };
  const QString unit = page.unit_prices_table->item(0, 1)->text();
  // The caption is the column's title followed by the row's name from column 1: the warehouse for
  // a balance, the unit for a packing or a price. The last number is the decimals the cell
  // accepts.
  const struct {
    QTableWidget* table;
    int column;
    QString caption;
    int decimals;
  } cells[] = {
      {page.stock_table, 2, QStringLiteral("الرصيد الافتتاحي - ") + page.stock_table->item(0, 1)->text(), 3},
      {page.unit_prices_table, 2, QStringLiteral("عدد التعبئة - ") + unit, 3},
      {page.unit_prices_table, 3, QStringLiteral("سعر البيع - ") + unit, 2},
  };
  const QString huge = QStringLiteral("1000000000000000000000");
  // Folds the balances and unit prices of the item into one text, so a single comparison covers
  // both tables. In SQLite, joining with NULL gives NULL, so the item needs at least one row in
  // each table for the text to say anything.
  const QString state_sql = QStringLiteral(
      "SELECT (SELECT group_concat(opening_balance || ':' || current_balance) FROM product_stocks WHERE product_id = %1) "
      "|| '/' || (SELECT group_concat(packing_quantity || ':' || sale_price) FROM product_unit_prices WHERE product_id = %1)");
  const QString before = stored(state_sql.arg(rice));
  for (const auto& cell : cells) {
    QList<std::pair<QString, QString>> cases;
    for (const char* slip : {"12,5", "1,5", "1e5", "abc", "3x", "2 5", "5o"})
      cases.append({QString::fromLatin1(slip), unreadable(cell.caption, QString::fromLatin1(slip))});
    const QString bound = QStringLiteral("1000000000000.") + QString(cell.decimals, QLatin1Char('0'));
    cases.append({huge, QStringLiteral("%1: الرقم %2 خارج ما يقبله هذا الحقل (من -%3 إلى %3)، فلم يُحفظ شيء")
                            .arg(cell.caption, huge, bound)});
    const QString fine = cell.decimals == 2 ? QStringLiteral("12.345") : QStringLiteral("2.5005");
    cases.append({fine, QStringLiteral("%1: الرقم %2 فيه منازل عشرية أكثر مما يقبله هذا الحقل (%3)، فلم يُحفظ شيء")
                            .arg(cell.caption, fine)
                            .arg(cell.decimals)});
    const QString kept = cell.table->item(0, cell.column)->text();
    // The cell is checked before and after the save: first that committing the editor did not
    // reformat the slip, then that the refusal did not replace it.
    for (const auto& [typed, message] : cases) {
      SCOPED_TRACE((cell.caption + QStringLiteral(" <- ") + typed).toStdString());
      type_cell(cell.table, 0, cell.column, typed);
      EXPECT_EQ(cell.table->item(0, cell.column)->text(), typed);
      click(page, QStringLiteral("حفظ"));
      EXPECT_EQ(prompts->last("warning").text, message);
      EXPECT_EQ(cell.table->item(0, cell.column)->text(), typed);
      EXPECT_EQ(stored(state_sql.arg(rice)), before);
    }
    // The valid text returns before the next cell is tried, so that just one cell is wrong at a
    // time.
    type_cell(cell.table, 0, cell.column, kept);
  }
  // Arabic-Indic digits are the number they are.
  type_cell(page.unit_prices_table, 0, 3, QStringLiteral("١٢٫٧٥"));
  // The digit ١ is the packing of 1 the row already had, so the stored row should differ in its
  // price alone.
  type_cell(page.unit_prices_table, 0, 2, QStringLiteral("١"));
  click(page, QStringLiteral("حفظ"));
  EXPECT_EQ(stored(QStringLiteral("SELECT packing_quantity || ':' || sale_price FROM product_unit_prices "
                                  "WHERE product_id = %1 ORDER BY id LIMIT 1").arg(rice)),
            QStringLiteral("1.0:12.75"));
}

TEST_F(ProductCardTest, BarcodeAndUnitPriceRowsAreStoredNormalised) {
  // The unit is created before the page is built, so the page's unit list can offer it.
  const qint64 box = products->create_unit(tarnu::testing::acting_administrator(),
                                           QStringLiteral("صندوق كبير"), QStringLiteral("BOX"));
  ProductsPage page(products, manager);
  ASSERT_EQ(page.current_product_id, rice);
  // Barcodes: a blank row, two rows marked primary, one without a unit.
  page._add_barcode_row();
  page._add_barcode_row();
  page._add_barcode_row();
  // One row was loaded with the item, holding P1 as primary, and three were added. Rows 1 to 3 are
  // the ones filled in below.
  ASSERT_EQ(page.barcodes_table->rowCount(), 4);
  // A barcode of blanks counts as no barcode, so this row is dropped on save.
  edit_cell(page.barcodes_table, 1, 1, QStringLiteral("  "));
  edit_cell(page.barcodes_table, 2, 1, QStringLiteral(" 111 "));
  // With the loaded P1 row there are now two claims to be primary, and row 3 adds another. The
  // first one in the table keeps the mark, so P1 stays primary and both new rows are stored with
  // 0.
  edit_cell(page.barcodes_table, 2, 3, QStringLiteral("نعم"));
  edit_cell(page.barcodes_table, 3, 1, QStringLiteral("222"));
  edit_cell(page.barcodes_table, 3, 3, QStringLiteral("نعم"));
  page.barcodes_table->item(3, 0)->setText(QString());
  // Unit prices: a second unit, and a row without a unit.
  page._set_combo(page.unit_combo, box);
  page._add_unit_price_row();
  // This row is inserted by hand because the card's own method takes the unit from the combo and
  // so cannot leave it out. A price row without a unit is dropped on save.
  page.unit_prices_table->insertRow(2);
  page._set_table_row(page.unit_prices_table, 2, {QString(), QString(), "1", "3", ""});
  // The combo also holds the item's main unit. It was switched just to add the row for the new
  // unit, so it goes back to 1 before the save.
  page._set_combo(page.unit_combo, 1);
  click(page, QStringLiteral("حفظ"));
  ASSERT_EQ(prompts->count("warning"), 0) << prompts->last("warning").text.toStdString();
  // Expected are the trimmed "111" and the row whose unit was blanked stored with unit 1, the
  // item's main unit. The inner ordering by id keeps the rows in the order of the table on the
  // card.
  EXPECT_EQ(stored(QStringLiteral("SELECT group_concat(barcode || ':' || IFNULL(unit_id, '-') || ':' || is_primary, ' ') "
                                  "FROM (SELECT * FROM product_barcodes WHERE product_id = %1 ORDER BY id)")
                       .arg(rice)),
            QStringLiteral("P1:1:1 111:1:0 222:1:0"));
  // The row added for the new unit takes the form's packing of 1 and price of 12.5. The row
  // without a unit, priced at 3, is absent.
  EXPECT_EQ(stored(QStringLiteral("SELECT group_concat(unit_id || ':' || packing_quantity || ':' || sale_price, ' ') "
                                  "FROM (SELECT * FROM product_unit_prices WHERE product_id = %1 ORDER BY id)")
                       .arg(rice)),
            QStringLiteral("1:1.0:12.5 %1:1.0:12.5").arg(box));
  // The saved card is loaded again, so the blank row has gone from the screen too.
  EXPECT_EQ(page.barcodes_table->rowCount(), 3);
}

TEST_F(ProductCardTest, CodeAndBarcodeStayCoupledOnlyWhileTheBarcodeFollows) {
  ProductsPage page(products, manager);
  // P1 has its code as barcode: following.
  EXPECT_TRUE(page._barcode_follows_code);
  // While the barcode follows, an edit of the code is carried over to it as it is typed.
  retype(page.code_input, QStringLiteral("P1X"));
  EXPECT_EQ(page.barcode_input->text(), QStringLiteral("P1X"));
  // Typing a barcode on an item that has a code leaves the code alone.
  retype(page.barcode_input, QStringLiteral(" 628999 "));
  EXPECT_EQ(page.code_input->text(), QStringLiteral("P1X"));
  // Typing a barcode of one's own ends the coupling, so the next change of code must leave it
  // alone.
  EXPECT_FALSE(page._barcode_follows_code);
  retype(page.code_input, QStringLiteral("P1Y"));
  EXPECT_EQ(page.barcode_input->text(), QStringLiteral(" 628999 "));
  // An empty code is filled from a typed barcode.
  retype(page.code_input, QString());
  // The 7 is added to the " 628999 " still in the field, giving " 628999 7". The code receives it
  // trimmed, while the space inside stays. Code and barcode now agree, so the coupling is back.
  type_into(page.barcode_input, QStringLiteral("7"));
  EXPECT_EQ(page.code_input->text(), QStringLiteral("628999 7"));
  EXPECT_TRUE(page._barcode_follows_code);

  // A loaded item with its own barcode starts independent; saving keeps it.
  nav(page, 2);
  EXPECT_EQ(page.current_product_id, biscuit);
  EXPECT_FALSE(page._barcode_follows_code);
  // For an independent barcode a new code must not replace it, neither on the screen nor in the
  // stored row.
  retype(page.code_input, QStringLiteral("P2B"));
  EXPECT_EQ(page.barcode_input->text(), QStringLiteral("6281000000001"));
  click(page, QStringLiteral("حفظ"));
  EXPECT_EQ(stored(QStringLiteral("SELECT code, barcode FROM products WHERE id = %1").arg(biscuit)),
            QStringLiteral("P2B|6281000000001"));
  // The preview draws the barcode, else the code.
  EXPECT_EQ(page.barcode_preview->pixmap().size(), ProductsPage::_render_code128(QStringLiteral("6281000000001")).size());
  // With the barcode emptied, the preview falls back to the code, P2B, and the barcode starts to
  // follow the code again.
  retype(page.barcode_input, QString());
  EXPECT_EQ(page.barcode_preview->pixmap().size(), ProductsPage::_render_code128(QStringLiteral("P2B")).size());
  // A following barcode takes the trimmed code when the card is read.
  retype(page.code_input, QStringLiteral("P2C "));
  // The field mirrors the code exactly, trailing space included. Trimming waits until
  // _collect_product reads the card, so the user's typing is not disturbed.
  EXPECT_EQ(page.barcode_input->text(), QStringLiteral("P2C "));
  EXPECT_EQ(page._collect_product().value("barcode").toString(), QStringLiteral("P2C"));
}

TEST_F(ProductCardTest, CategoryFieldsFollowTheMainCategoryAndKeepReportCategories) {
  // Three kinds of category are needed: a main one with a child, a main one without children, and
  // one used just as a report category.
  const qint64 food = category(QStringLiteral("أغذية"));
  const qint64 grains = category(QStringLiteral("حبوب"), food);
  const qint64 drinks = category(QStringLiteral("مشروبات"));
  const qint64 report = category(QStringLiteral("تقارير الموسم"));
  sql_exec(QStringLiteral("UPDATE products SET main_category_id = ?, secondary_category_id = ?, "
                          "analysis_category_2_id = ? WHERE id = ?"),
           {food, grains, report, rice});
  ProductsPage page(products, manager);
  // isVisible is false for children of a window that is not shown, so the visibility checks need
  // the page on screen.
  page.show();
  EXPECT_EQ(page.secondary_category_combo->currentData().toLongLong(), grains);
  EXPECT_TRUE(page.secondary_category_combo->isVisible());
  // The report section opens by itself when the loaded item has a report category, so a stored
  // value is not hidden behind a closed toggle.
  EXPECT_TRUE(page.analysis_toggle_button->isChecked());
  EXPECT_TRUE(page.analysis_category_2_combo->isVisible());
  EXPECT_EQ(page.analysis_category_1_combo->currentText(), QStringLiteral("بدون"));

  // Choosing another main category refills the secondary list and keeps
  // the report categories.
  page.main_category_combo->setCurrentIndex(page.main_category_combo->findData(drinks));
  // Drinks has no subcategories, so just the "none" entry is left and the field is hidden. The
  // earlier choice, grains, belongs under food and must not survive the change.
  EXPECT_EQ(page.secondary_category_combo->count(), 1);
  EXPECT_FALSE(page.secondary_category_combo->isVisible());
  EXPECT_TRUE(page.analysis_toggle_button->isChecked());
  EXPECT_EQ(page.analysis_category_2_combo->currentData().toLongLong(), report);
  click(page, QStringLiteral("حفظ"));
  // The secondary category is stored as NULL, printed as "-", so no child of the former main
  // category stays on the item.
  EXPECT_EQ(stored(QStringLiteral("SELECT main_category_id, IFNULL(secondary_category_id, '-'), analysis_category_2_id "
                                  "FROM products WHERE id = %1").arg(rice)),
            QStringLiteral("%1|-|%2").arg(drinks).arg(report));
  // Only the toggle folds and clears them.
  QTest::mouseClick(page.analysis_toggle_button, Qt::LeftButton);
  EXPECT_FALSE(page.analysis_category_2_combo->isVisible());
  // Index 0 is the "none" entry. Folding the section also drops the choice, so a hidden value is
  // not saved later.
  EXPECT_EQ(page.analysis_category_2_combo->currentIndex(), 0);
}

TEST_F(ProductCardTest, SavingAndDeletingNeedTheirRights) {
  // One user may just view and the other may edit but not delete, so each check below fails for a
  // single missing right.
  const QVariantMap viewer = user_with({QStringLiteral("products.view")}, QStringLiteral("viewer"));
  const QVariantMap editor = user_with({QStringLiteral("products.manage")}, QStringLiteral("editor"));
  {
    ProductsPage page(products, viewer);
    // A user without the right can still type into the card; the refusal comes at Save, and the
    // stored price stays 12.5.
    retype(page.public_sale_price_input, QStringLiteral("99"));
    click(page, QStringLiteral("حفظ"));
    EXPECT_EQ(prompts->last("warning").text, QStringLiteral("ليست لديك صلاحية تعديل المنتجات"));
    EXPECT_EQ(stored(QStringLiteral("SELECT public_sale_price FROM products WHERE id = %1").arg(rice)), QStringLiteral("12.5"));
  }
  {
    ProductsPage page(products, editor);
    // A yes is ready in case the card asks. The question count below stays at zero, which shows
    // that the right is checked before the user is asked to confirm.
    prompts->answers = {true};
    click(page, QStringLiteral("حذف"));
    EXPECT_EQ(prompts->last("warning").text, QStringLiteral("ليست لديك صلاحية حذف المنتجات"));
    EXPECT_EQ(prompts->count("question"), 0);
    EXPECT_EQ(stored(QStringLiteral("SELECT COUNT(*) FROM products WHERE id = %1").arg(rice)), QStringLiteral("1"));
  }
  ProductsPage page(products, manager);
  // No is no.
  prompts->answers = {false};
  click(page, QStringLiteral("حذف"));
  EXPECT_EQ(stored(QStringLiteral("SELECT COUNT(*) FROM products WHERE id = %1").arg(rice)), QStringLiteral("1"));
  // Yes deletes with one audit row naming the user.
  prompts->answers = {true};
  click(page, QStringLiteral("حذف"));
  EXPECT_EQ(stored(QStringLiteral("SELECT COUNT(*) FROM products WHERE id = %1").arg(rice)), QStringLiteral("0"));
  // A second audit row would add a line to the output, so the comparison also proves there is
  // exactly one. The row names the acting user and the deleted item.
  EXPECT_EQ(stored(QStringLiteral("SELECT user_id, action, entity_id FROM audit_logs WHERE entity_type = 'product'")),
            QStringLiteral("%1|delete|%2").arg(manager.value("id").toLongLong()).arg(rice));
  // After a deletion the card moves to the item that took the deleted one's place, here biscuit.
  EXPECT_EQ(page.current_product_id, biscuit);

  // A refused deletion shows the service's message and keeps the item.
  sell_from_stock(biscuit, 1, 1);
  // The sale just recorded ties biscuit to a stock movement, so the deletion is refused although
  // the user has the right and answers yes.
  prompts->answers = {true};
  click(page, QStringLiteral("حذف"));
  EXPECT_EQ(prompts->last("warning").title, QStringLiteral("تعذر الحذف"));
  EXPECT_FALSE(prompts->last("warning").text.isEmpty());
  EXPECT_EQ(stored(QStringLiteral("SELECT COUNT(*) FROM products WHERE id = %1").arg(biscuit)), QStringLiteral("1"));
  // Still the one row from deleting rice: the refused attempt must not be logged as a deletion.
  EXPECT_EQ(audit_rows(QStringLiteral("product")), 1);
  // When the audit row cannot be written, nothing is deleted.
  break_audit_trail();
  // The last item, dates, has no sale against it, so the failing audit insert is what stops this
  // deletion.
  nav(page, 3);
  prompts->answers = {true};
  click(page, QStringLiteral("حذف"));
  EXPECT_EQ(stored(QStringLiteral("SELECT COUNT(*) FROM products WHERE id = %1").arg(dates)), QStringLiteral("1"));
}

TEST_F(ProductCardTest, DialogsOpenWithTheCardsServiceAndTheCardReloads) {
  ProductsPage page(products, manager);
  // Starts on the second item, so a reload that fell back to the first one would be noticed.
  nav(page, 2);
  QStringList opened;
  // The hook receives each dialog the card opens and returns its result. It records the class
  // name, which includes the namespace, and runs checks for the dialogs it recognises.
  prompts->on_dialog = [&](QDialog& dialog) {
    opened << QString::fromLatin1(dialog.metaObject()->className());
    if (auto* list = qobject_cast<ProductsListDialog*>(&dialog)) {
      // This is the user's default warehouse, handed from the card to the list.
      EXPECT_EQ(list->active_warehouse_id, 1);
      EXPECT_EQ(list->table->rowCount(), 3);
      // This list filters while typing, unlike the card's search, which waits for Enter or its
      // button.
      type_into(list->search_input, QStringLiteral("تمر"));
      EXPECT_EQ(list->table->rowCount(), 1);
      list->search_input->clear();
      // Someone renames the shown item while the list is open.
      sql_exec(QStringLiteral("UPDATE products SET name_ar = 'بسكويت بالتمر' WHERE id = ?"), {biscuit});
    }
    if (auto* categories = qobject_cast<CategoriesDialog*>(&dialog)) {
      EXPECT_EQ(categories->user.value("id"), manager.value("id"));
    }
    // The dialogs end as cancelled, so the checks after them show that the card reloads even when
    // the user did not accept anything.
    return int(QDialog::Rejected);
  };
  click(page, QStringLiteral("عرض المواد"));
  EXPECT_EQ(page.current_product_id, biscuit);
  // The name changed behind the card's back, so seeing it proves that the card read the item again
  // when the list closed.
  EXPECT_EQ(page.name_ar_input->text(), QStringLiteral("بسكويت بالتمر"));
  click(page, QStringLiteral("إدارة التصنيفات"));
  click(page, QStringLiteral("إدارة الوحدات"));
  EXPECT_EQ(page.current_product_id, biscuit);
  click(page, QStringLiteral("إضافة"));
  EXPECT_EQ(opened, (QStringList{"tarnu::ProductsListDialog", "tarnu::CategoriesDialog", "tarnu::UnitsDialog",
                                 "tarnu::ProductMaterialDialog"}));
  // Undo drops unsaved edits.
  retype(page.name_ar_input, QStringLiteral("غير محفوظ"));
  click(page, QStringLiteral("تراجع"));
  // Undo reads the item from the database again, which is why the renamed text returns and not the
  // one the page was first opened with.
  EXPECT_EQ(page.name_ar_input->text(), QStringLiteral("بسكويت بالتمر"));
}

TEST_F(ProductCardTest, ItemListDialogEditsTheSelectedItem) {
  // The language is stored before the dialog is built, so its title and the "Edit" button used
  // below are in English.
  set_language(QStringLiteral("en"));
  ProductsListDialog dialog(products, acting_administrator_record());
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Items List"));
  ASSERT_EQ(dialog.table->rowCount(), 3);
  EXPECT_EQ(dialog.table->item(0, 4)->text(), QStringLiteral("12.50"));  // the price in the riyal's decimals
  // The first row is selected on opening, so the test has to move to another row to prove that the
  // selection is what counts.
  EXPECT_EQ(dialog.table->currentRow(), 0);
  sql_exec(QStringLiteral("UPDATE system_settings SET value = '0' WHERE key = 'currency_decimals'"));  // counts as 3
  EXPECT_EQ(ProductsListDialog(products, acting_administrator_record()).table->item(0, 4)->text(), QStringLiteral("12.500"));
  std::optional<qint64> edited;
  prompts->on_dialog = [&](QDialog& d) {
    // Notes which item the edit dialog was opened for and then cancels it, so nothing is changed.
    if (auto* item = qobject_cast<ProductMaterialDialog*>(&d)) edited = item->product.value("id").toLongLong();
    return int(QDialog::Rejected);
  };
  dialog.table->setCurrentCell(1, 2);
  click(dialog, QStringLiteral("Edit"));
  EXPECT_EQ(edited, biscuit);
  // A filter without a match empties the table and with it the selection.
  type_into(dialog.search_input, QStringLiteral("zzz"));
  EXPECT_EQ(dialog.table->rowCount(), 0);
  // Clears the id left by the first click; otherwise a dialog that did not open could not be told
  // from one that did.
  edited.reset();
  click(dialog, QStringLiteral("Edit"));
  EXPECT_FALSE(edited);
}

}  // namespace
}  // namespace tarnu::testing
