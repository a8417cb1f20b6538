// The item editor driven as a user: new items with a generated code, the
// code and barcode rules, quantity steps and profit, edits that keep what
// the form does not show, stock moved by the typed change, refused input.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTextEdit>

#include "support/stopping_main_device.h"
#include "support/shown_text_check.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/ui/catalogue/categories_dialog.h"
#include "accounting_pos/ui/catalogue/product_material_dialog.h"
#include "accounting_pos/ui/catalogue/units_dialog.h"
#include "repositories/catalog_test_helpers.h"
#include "ui/catalogue/catalog_screens_test_support.h"

namespace tarnu::testing {
namespace {

// Shared steps for driving the editor through key presses and clicks. Tests then read three things
// back: the widgets, the prompts recorded during the run and the rows in the database.
class ProductMaterialDialogTest : public CatalogScreenTest {
 protected:
  // The caller owns the dialog, so leaving the scope destroys it. Waiting for the window to become
  // active matters because focus checks such as QApplication::focusWidget() hold just for an
  // active window. EXPECT is used as this function returns a value, and a fatal assertion needs a
  // void one.
  std::unique_ptr<ProductMaterialDialog> open(std::optional<qint64> id = std::nullopt, qint64 warehouse_id = 1) {
    auto dialog = std::make_unique<ProductMaterialDialog>(products, acting_administrator_record(), id, warehouse_id);
    dialog->show();
    dialog->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    return dialog;
  }

  // Finds a button by its exact shown text, so the label must be in the language the dialog was
  // opened in. A miss is recorded with ADD_FAILURE because ASSERT cannot be used in a function
  // that returns a value.
  static QPushButton* button(QWidget& dialog, const QString& text) {
    for (auto* b : dialog.findChildren<QPushButton*>())
      if (b->text() == text) return b;
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
  }

  // Replaces a field's text the way a user does: select all, type.
  static void retype(QLineEdit* input, const QString& text) {
    // Focus comes first, then the selection, so that Backspace removes the whole old text in one
    // key press. A real key press also raises textEdited, which setText() would not.
    input->setFocus();
    input->selectAll();
    QTest::keyClick(input, Qt::Key_Backspace);
    // An empty text stops after the Backspace, which is how cases clear a field.
    if (!text.isEmpty()) type_into(input, text);
  }
};

TEST_F(ProductMaterialDialogTest, NewItemWithGeneratedCodeIsStoredWholeInTheDialogWarehouse) {
  const qint64 branch = warehouse(QStringLiteral("فرع الشمال"));
  // A warehouse other than the default 1, so a save that ignored the dialog's warehouse would show
  // up in the stock row checked at the end.
  auto dialog = open(std::nullopt, branch);
  EXPECT_TRUE(dialog->code_input->text().isEmpty());  // the template's next code is not shown
  QTest::mouseClick(button(*dialog, QStringLiteral("كود عشوائي")), Qt::LeftButton);
  const QString code = dialog->code_input->text();
  // Ten digits with no leading zero.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[1-9][0-9]{9}$")).match(code).hasMatch()) << code.toStdString();
  EXPECT_EQ(dialog->barcode_input->text(), code);
  EXPECT_TRUE(dialog->_barcode_follows_code);

  retype(dialog->name_input, QStringLiteral("حليب طازج"));
  retype(dialog->name_en_input, QStringLiteral("Fresh milk"));
  // Looks the unit up by its id, kept as the entry's data, so the position of unit 2 in the list
  // does not matter.
  dialog->unit_combo->setCurrentIndex(dialog->unit_combo->findData(2));
  retype(dialog->quantity_input, QStringLiteral("5"));
  retype(dialog->cost_input, QStringLiteral("4"));
  retype(dialog->price_input, QStringLiteral("5.5"));
  retype(dialog->minimum_price_input, QStringLiteral("4.5"));
  // Price less cost: 5.5 - 4 = 1.50. The minimum price of 4.5 was typed last and has no part in
  // it.
  EXPECT_EQ(dialog->profit_label->text(), QStringLiteral("1.50"));
  // No profit is worked from a price the save refuses ("5,5" read as 55 before).
  retype(dialog->price_input, QStringLiteral("5,5"));
  EXPECT_EQ(dialog->profit_label->text(), QStringLiteral("—"));
  retype(dialog->price_input, QStringLiteral("5.5"));
  // With the box off, a successful save closes the dialog as accepted and leaves product_id set,
  // which the checks below read. With it on, the form is emptied and stays open.
  dialog->clear_after_save->setChecked(false);
  QTest::mouseClick(button(*dialog, QStringLiteral("موافق")), Qt::LeftButton);

  EXPECT_EQ(prompts->last("information").text, QStringLiteral("تم حفظ المادة برمز ") + code);
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  // Fatal on purpose: the id is dereferenced on the next line.
  ASSERT_TRUE(dialog->product_id);
  const qint64 id = *dialog->product_id;
  const Records rows = sql_rows(QStringLiteral("SELECT code, barcode, name_ar, name_en, main_unit_id, packing_quantity, "
                                               "average_cost, last_purchase_cost, public_sale_price, minimum_sale_price "
                                               "FROM products WHERE id = ?"),
                                {id});
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].value("code").toString(), code);
  EXPECT_EQ(rows[0].value("barcode").toString(), code);
  EXPECT_EQ(rows[0].value("name_ar").toString(), QStringLiteral("حليب طازج"));
  EXPECT_EQ(rows[0].value("name_en").toString(), QStringLiteral("Fresh milk"));
  EXPECT_EQ(rows[0].value("main_unit_id").toLongLong(), 2);
  // Nothing was typed for packing, so a new item gets 1.
  EXPECT_DOUBLE_EQ(rows[0].value("packing_quantity").toDouble(), 1.0);
  EXPECT_DOUBLE_EQ(rows[0].value("average_cost").toDouble(), 4.0);
  // The form has one cost field, and on a new item its 4 goes to both the average and the last
  // purchase cost.
  EXPECT_DOUBLE_EQ(rows[0].value("last_purchase_cost").toDouble(), 4.0);
  EXPECT_DOUBLE_EQ(rows[0].value("public_sale_price").toDouble(), 5.5);
  EXPECT_DOUBLE_EQ(rows[0].value("minimum_sale_price").toDouble(), 4.5);

  const Records barcodes =
      sql_rows(QStringLiteral("SELECT barcode, unit_id, is_primary FROM product_barcodes WHERE product_id = ?"), {id});
  // The save writes one barcode row, marked primary, and below it one price row for the chosen
  // unit 2 at the product's own sale price.
  ASSERT_EQ(barcodes.size(), 1);
  EXPECT_EQ(barcodes[0].value("barcode").toString(), code);
  EXPECT_EQ(barcodes[0].value("is_primary").toInt(), 1);
  const Records prices = sql_rows(
      QStringLiteral("SELECT unit_id, packing_quantity, sale_price FROM product_unit_prices WHERE product_id = ?"), {id});
  ASSERT_EQ(prices.size(), 1);
  EXPECT_EQ(prices[0].value("unit_id").toLongLong(), 2);
  EXPECT_DOUBLE_EQ(prices[0].value("sale_price").toDouble(), 5.5);
  const Records stocks = sql_rows(
      QStringLiteral("SELECT warehouse_id, opening_balance, current_balance FROM product_stocks WHERE product_id = ?"),
      {id});
  // One row means stock was booked in the branch and nowhere else. For a new item the typed 5 is
  // both the opening and the current balance.
  ASSERT_EQ(stocks.size(), 1);
  EXPECT_EQ(stocks[0].value("warehouse_id").toLongLong(), branch);
  EXPECT_DOUBLE_EQ(stocks[0].value("current_balance").toDouble(), 5.0);
  EXPECT_DOUBLE_EQ(stocks[0].value("opening_balance").toDouble(), 5.0);
}

// A new item whose answer was lost, its window closed (asked first) and
// entered again once the main device is back, is the stored one and is told
// by its code, in either language.
TEST_F(ProductMaterialDialogTest, AnItemEnteredAgainAfterALostAnswerIsToldByItsCode) {
  using testing::CommitLoss;
  using testing::StoppingMainDevice;
  // Lives through both language rounds; each round arms the loss and switches the device back on
  // by itself.
  const StoppingMainDevice main_device;
  for (const char* language : {"ar", "en"}) {
    SCOPED_TRACE(language);
    set_language(language);
    // Both rounds share one database, so each needs its own code: KEPT-ar and KEPT-en. Otherwise
    // the second round would meet the first one's item.
    const QString code = QStringLiteral("KEPT-") + QLatin1String(language);
    const auto fill = [&](ProductMaterialDialog& d) {
      retype(d.code_input, code);
      retype(d.name_input, QStringLiteral("حليب"));
      retype(d.price_input, QStringLiteral("5"));
      d.clear_after_save->setChecked(false);
    };
    {
      // The inner scope destroys this first dialog before the item is entered again, so nothing it
      // remembers can help the second save.
      auto dialog = open();
      fill(*dialog);
      // Armed after the form is filled and right before the click, so the commit that loses its
      // answer is the one made by this save.
      StoppingMainDevice::lose_next_commit(CommitLoss::AnswerLost);
      // The label is taken from the dialog's own translations, since the button is found by its
      // text and that changes with the language.
      QTest::mouseClick(button(*dialog, dialog->tr_text("common.ok")), Qt::LeftButton);
      EXPECT_EQ(prompts->last("warning").title, dialog->tr_text("network.save_unconfirmed"));
      // The device must answer again before the second entry, or that save would fail as well.
      StoppingMainDevice::switch_on();
      // Queued before reject(), because the question is asked inside that call.
      prompts->answers = {true};  // leave the unconfirmed window
      dialog->reject();
    }
    auto dialog = open();
    fill(*dialog);
    QTest::mouseClick(button(*dialog, dialog->tr_text("common.ok")), Qt::LeftButton);
    // The first save did reach the database although its answer was lost. A count of 1 shows the
    // second entry was matched to that row instead of adding a duplicate.
    EXPECT_EQ(sql_value("SELECT COUNT(*) FROM products WHERE code = ?", {code}).toInt(), 1);
    EXPECT_EQ(prompts->last("information").text, dialog->tr_text("product.saved_material_code", {{"code", code}}));
    // The comparison above would also pass if the translation dropped its placeholder, as both
    // sides come from it. This proves the code really appears.
    EXPECT_TRUE(prompts->last("information").text.contains(code));
  }
}

// One table for the typing rules: each case types into the form and reads
// the fields back.
TEST_F(ProductMaterialDialogTest, CodeBarcodeQuantityAndProfitFollowTheTyping) {
  // Two starting points for the barcode rule: this item has code 100 and barcode 628, which
  // differ, while the next one is given no barcode of its own and its barcode equals its code.
  const qint64 stored = product(QStringLiteral("100"), QStringLiteral("صنف"), 1, 1, {{"barcode", "628"}});
  const qint64 same = product(QStringLiteral("200"), QStringLiteral("صنف آخر"), 1, 1);
  // The text is used by the steps that type; enter, random, plus and minus ignore it.
  struct Step {
    const char* op;  // code, barcode, enter, random, qty, plus, minus, cost, price, minimum
    QString text;
  };
  // No item means a new one. Just the fields named in expect are compared, and an empty follows
  // leaves the flag unchecked.
  struct Case {
    const char* name;
    std::optional<qint64> item;
    QList<Step> steps;
    QMap<QString, QString> expect;  // code, barcode, quantity, profit
    std::optional<bool> follows;
  };
  // Typing a barcode also sets the code and turns following on: item 100 given code 101 keeps
  // barcode 628, but a typed 629 then lands in both fields. Quantity steps are by 1 and stop at
  // zero: 2.5 gives 3.500, 0.4 minus 1 gives 0.000 and not -0.600, and -5 plus 1 is -4, shown as
  // 0.000. Profit may go negative: 3.5 - 4 = -0.50.
  const QList<Case> cases = {
      {"new item: the barcode follows the code", {}, {{"code", "A1"}}, {{"code", "A1"}, {"barcode", "A1"}}, true},
      {"blanks around the code are dropped in the barcode", {}, {{"code", " 12 "}},
       {{"code", " 12 "}, {"barcode", "12"}}, true},
      {"generated code then a scanned barcode becomes the code", {},
       {{"random", ""}, {"barcode", ""}, {"barcode", "628"}}, {{"code", "628"}, {"barcode", "628"}}, true},
      {"stored item with its own barcode keeps it while the code changes", stored, {{"code", "101"}},
       {{"code", "101"}, {"barcode", "628"}}, false},
      {"then a changed barcode sets the code too", stored, {{"code", "101"}, {"barcode", "629"}},
       {{"code", "629"}, {"barcode", "629"}}, true},
      {"stored item whose barcode is its code follows", same, {{"code", "201"}},
       {{"code", "201"}, {"barcode", "201"}}, true},
      {"a cleared barcode is filled by Enter", stored, {{"barcode", ""}, {"enter", ""}},
       {{"code", "100"}, {"barcode", "100"}}, true},
      {"a typed barcode is rewritten by the next code", {}, {{"barcode", "77"}, {"code", "78"}},
       {{"code", "78"}, {"barcode", "78"}}, true},
      {"2.5 plus", {}, {{"qty", "2.5"}, {"plus", ""}}, {{"quantity", "3.500"}}, {}},
      {"0.4 minus stops at zero", {}, {{"qty", "0.4"}, {"minus", ""}}, {{"quantity", "0.000"}}, {}},
      // A step from a text the save refuses is told and replaces nothing.
      {"abc plus", {}, {{"qty", "abc"}, {"plus", ""}}, {{"quantity", "abc"}}, {}},
      {"-5 plus", {}, {{"qty", "-5"}, {"plus", ""}}, {{"quantity", "0.000"}}, {}},
      {"cost 4 price 5.5", {}, {{"cost", "4"}, {"price", "5.5"}}, {{"profit", "1.50"}}, {}},
      {"cost 4 price 3.5", {}, {{"cost", "4"}, {"price", "3.5"}}, {{"profit", "-0.50"}}, {}},
      {"the minimum price leaves the profit", {}, {{"cost", "4"}, {"price", "5.5"}, {"minimum", "9"}},
       {{"profit", "1.50"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh dialog for each case, and no case saves, so the two stored items are the same at the
    // start of each one.
    auto dialog = open(c.item);
    for (const Step& step : c.steps) {
      const QString op = QString::fromLatin1(step.op);
      if (op == "code") retype(dialog->code_input, step.text);
      if (op == "barcode") retype(dialog->barcode_input, step.text);
      // The key goes straight to the code field, even when the step before left the focus in the
      // barcode.
      if (op == "enter") QTest::keyClick(dialog->code_input, Qt::Key_Return);
      if (op == "random") QTest::mouseClick(button(*dialog, QStringLiteral("كود عشوائي")), Qt::LeftButton);
      if (op == "qty") retype(dialog->quantity_input, step.text);
      if (op == "plus") QTest::mouseClick(button(*dialog, QStringLiteral("+")), Qt::LeftButton);
      if (op == "minus") QTest::mouseClick(button(*dialog, QStringLiteral("-")), Qt::LeftButton);
      if (op == "cost") retype(dialog->cost_input, step.text);
      if (op == "price") retype(dialog->price_input, step.text);
      if (op == "minimum") retype(dialog->minimum_price_input, step.text);
    }
    const QMap<QString, QLineEdit*> fields = {{"code", dialog->code_input},
                                              {"barcode", dialog->barcode_input},
                                              {"quantity", dialog->quantity_input}};
    for (auto it = c.expect.constBegin(); it != c.expect.constEnd(); ++it) {
      // Profit is a label and the rest are line edits, so it is read apart from the map.
      const QString shown = it.key() == "profit" ? dialog->profit_label->text() : fields.value(it.key())->text();
      EXPECT_EQ(shown, it.value()) << it.key().toStdString();
    }
    if (c.follows) {
      EXPECT_EQ(dialog->_barcode_follows_code, *c.follows);
    }
  }
}

// A QDialog presses its default button when Enter reaches it from a line edit. A barcode scanner
// usually ends its input with Enter, so without a guard a scan could save a half-filled item.
TEST_F(ProductMaterialDialogTest, EnterInTheCodeFieldMovesToTheNameAndSavesNothing) {
  auto dialog = open();
  retype(dialog->code_input, QStringLiteral("A1"));
  QTest::keyClick(dialog->code_input, Qt::Key_Return);
  EXPECT_EQ(QApplication::focusWidget(), dialog->name_input);
  EXPECT_TRUE(dialog->isVisible());
  // No prompt of any kind: neither a saved message nor a refusal over the empty name.
  EXPECT_TRUE(prompts->seen.isEmpty());
  // Enter in the other fields presses no button either.
  for (QLineEdit* input : {dialog->name_input, dialog->quantity_input, dialog->price_input})
    QTest::keyClick(input, Qt::Key_Return);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(prompts->seen.isEmpty());
  EXPECT_EQ(sql_value(QStringLiteral("SELECT COUNT(*) FROM products")).toInt(), 0);
}

TEST_F(ProductMaterialDialogTest, ClearAfterSaveKeepsTheDialogOpenForTheNextItem) {
  auto dialog = open();
  // The box starts checked, which is why tests that read the dialog's result or product_id after
  // saving a new item turn it off first.
  ASSERT_TRUE(dialog->clear_after_save->isChecked());
  for (const QString& code : {QStringLiteral("A1"), QStringLiteral("A2")}) {
    retype(dialog->code_input, code);
    retype(dialog->name_input, QStringLiteral("صنف ") + code);
    retype(dialog->quantity_input, QStringLiteral("3"));
    QTest::mouseClick(button(*dialog, QStringLiteral("موافق")), Qt::LeftButton);
    EXPECT_EQ(prompts->last("information").title, QStringLiteral("تم الحفظ"));
    EXPECT_TRUE(dialog->isVisible());
    // The id must be forgotten after a save; if it stayed, the second item would be written over
    // the first.
    EXPECT_FALSE(dialog->product_id);
    EXPECT_TRUE(dialog->code_input->text().isEmpty());
    EXPECT_TRUE(dialog->barcode_input->text().isEmpty());
    EXPECT_TRUE(dialog->name_input->text().isEmpty());
    // Quantity goes back to a formatted zero, while the text fields above go back to empty.
    EXPECT_EQ(dialog->quantity_input->text(), QStringLiteral("0.000"));
    // Focus returns to the code, so the next item can be typed or scanned at once. The second pass
    // of the loop relies on this reset form.
    EXPECT_EQ(QApplication::focusWidget(), dialog->code_input);
  }
  EXPECT_EQ(sql_value(QStringLiteral("SELECT COUNT(*) FROM products WHERE code IN ('A1', 'A2')")).toInt(), 2);
  // 3 + 3 = 6: each item kept its own stock.
  EXPECT_DOUBLE_EQ(sql_value(QStringLiteral("SELECT SUM(current_balance) FROM product_stocks")).toDouble(), 6.0);
}

// The stored item of the edit cases: three barcodes, two unit prices,
// packing 6, costs 5.6667 and 8, columns the form does not show, and a
// balance moved by sales since its opening (10, then 7).
class EditedItemTest : public ProductMaterialDialogTest {
 protected:
  // Set by SetUp for each test; 0 until then.
  qint64 id = 0;

  void SetUp() override {
    // The base set-up must run first, since the lines below use its helpers and the products
    // repository.
    ProductMaterialDialogTest::SetUp();
    const qint64 second = category(QStringLiteral("ثانوي"));
    // The values are chosen to differ from one another and from defaults, so a column overwritten
    // from the wrong field shows: average 5.6667 against last cost 8, packing 6 against 1, and a
    // second sale price and a reorder limit of their own.
    Record record{{"code", "500"},           {"name_ar", "قهوة"},        {"barcode", "500"},
                  {"main_unit_id", 1},       {"packing_quantity", 6},    {"average_cost", 5.6667},
                  {"last_purchase_cost", 8}, {"public_sale_price", 12.5}, {"sale_price_2", 11},
                  {"reorder_limit", 4},      {"secondary_category_id", second}};
    // Stored through the repository and not through the form, because the form could not enter the
    // extra barcodes, the second unit price or the hidden columns.
    id = products->save_product(testing::acting_administrator(), 
        record, {Record{{"warehouse_id", 1}, {"opening_balance", 10}, {"current_balance", 10}}},
        Records{Record{{"barcode", "500"}, {"is_primary", 1}}, Record{{"barcode", "501"}, {"unit_id", 2}},
                Record{{"barcode", "502"}, {"unit_id", 3}}},
        Records{Record{{"unit_id", 1}, {"packing_quantity", 1}, {"sale_price", 12.5}},
                Record{{"unit_id", 2}, {"packing_quantity", 6}, {"sale_price", 70}}});
    // 10 - 3 = 7, so the opening and current balances differ and a save that mixes them up is
    // caught.
    sell_from_stock(id, 1, 3);
  }

  // Gathers the item's rows from the four tables into one list, so that a single comparison covers
  // them. The name is left out because the test changes it, and the sync and update marks because
  // saving may change them.
  Records snapshot() {
    Records rows = sql_rows(QStringLiteral("SELECT * FROM products WHERE id = ?"), {id});
    for (Record& row : rows) {
      for (const char* key : {"name_ar", "sync_status", "sync_rev", "updated_at"}) row.remove(QString::fromLatin1(key));
    }
    // Table names cannot be bound as query parameters, so they are put into the text from this
    // fixed list. Ordering by id keeps two snapshots comparable, and the ids themselves are
    // compared too.
    for (const char* table : {"product_barcodes", "product_unit_prices"}) {
      for (Record row : sql_rows(QStringLiteral("SELECT * FROM %1 WHERE product_id = ? ORDER BY id").arg(table), {id})) {
        row.remove("sync_status");
        row.remove("sync_rev");
        row.remove("updated_at");
        rows << row;
      }
    }
    // Stock columns are named one by one, which leaves any bookkeeping columns out without
    // removing them by hand.
    rows << sql_rows(QStringLiteral("SELECT warehouse_id, opening_balance, current_balance FROM product_stocks "
                                    "WHERE product_id = ?"),
                     {id});
    return rows;
  }
};

TEST_F(EditedItemTest, ChangingOnlyTheNameKeepsEveryOtherStoredValue) {
  // An average finer than its shown four decimals stays as stored.
  sql_exec(QStringLiteral("UPDATE products SET average_cost = 5.666667 WHERE id = ?"), {id});
  // Taken after the average is refined and before the dialog opens, so it holds exactly what the
  // save must preserve.
  const Records before = snapshot();
  auto dialog = open(id);
  // The form shows the current balance of 7, not the opening 10.
  EXPECT_EQ(dialog->quantity_input->text(), QStringLiteral("7.000"));
  // 5.666667 is shown rounded to 5.6667. Saving the shown text back would alter the stored
  // average, so a cost the user did not touch must not be written from the field.
  EXPECT_EQ(dialog->cost_input->text(), QStringLiteral("5.6667"));  // a unit cost in its four decimals
  retype(dialog->name_input, QStringLiteral("قهوة عربية"));
  QTest::mouseClick(button(*dialog, QStringLiteral("موافق")), Qt::LeftButton);
  // The last warning is printed on failure, so a refused save tells its reason in the test output.
  ASSERT_EQ(dialog->result(), QDialog::Accepted) << prompts->last("warning").text.toStdString();
  EXPECT_EQ(sql_value(QStringLiteral("SELECT name_ar FROM products WHERE id = ?"), {id}).toString(),
            QStringLiteral("قهوة عربية"));
  EXPECT_EQ(snapshot(), before);
}

TEST_F(EditedItemTest, TypedQuantityIsTheNewBalanceBookedAsACountPastASaleMadeMeanwhile) {
  // Queries afresh at each call, so the same lambda serves before and after each save.
  const auto stock = [this] {
    return sql_rows(QStringLiteral("SELECT opening_balance, current_balance FROM product_stocks "
                                   "WHERE product_id = ? AND warehouse_id = 1"),
                    {id});
  };
  // Net debit of an account over the whole journal; COALESCE turns an account without entries into
  // 0. A credit comes out negative.
  const auto account = [](const QString& code) {
    return sql_value(QStringLiteral("SELECT COALESCE(SUM(i.debit - i.credit), 0) FROM journal_items i "
                                    "JOIN accounts a ON a.id = i.account_id WHERE a.code = ?"),
                     {code})
        .toDouble();
  };
  auto dialog = open(id);
  // The form opened at 7 and still shows it, while the stored balance is now 6. This is what sets
  // a typed balance apart from a typed difference.
  sell_from_stock(id, 1, 1);  // a till sells one while the form is open: 6
  retype(dialog->quantity_input, QStringLiteral("9"));
  QTest::mouseClick(button(*dialog, QStringLiteral("موافق")), Qt::LeftButton);
  ASSERT_EQ(dialog->result(), QDialog::Accepted) << prompts->last("warning").text.toStdString();
  ASSERT_EQ(stock().size(), 1);
  // The typed 9 is what the stock must become. Adding the change seen in the form, 9 - 7 = 2, to
  // the 6 left would have given 8.
  EXPECT_DOUBLE_EQ(stock()[0].value("current_balance").toDouble(), 9.0);
  EXPECT_DOUBLE_EQ(stock()[0].value("opening_balance").toDouble(), 10.0);
  const Records counted = sql_rows(QStringLiteral("SELECT system_quantity, counted_quantity FROM inventory_adjustment_items "
                                                  "WHERE product_id = ?"),
                                   {id});
  ASSERT_EQ(counted.size(), 1);
  // The count starts from the balance at the time of saving, 6, and not from the 7 the form was
  // opened with; the difference booked is therefore 3.
  EXPECT_DOUBLE_EQ(counted[0].value("system_quantity").toDouble(), 6.0);
  EXPECT_DOUBLE_EQ(counted[0].value("counted_quantity").toDouble(), 9.0);
  // 3 x 5.6667 = 17.0001, booked as 17.00. The gain is a credit, hence the minus sign.
  EXPECT_DOUBLE_EQ(account(QStringLiteral("5301")), -17.0);  // 3 at 5.6667
  EXPECT_TRUE(stock_invariant_breaches().isEmpty());

  // Lowered to 2 (opening 10 untouched); then below zero is refused by name.
  auto second = open(id);
  // Lowering takes the same path as raising: 9 becomes 2, and the opening balance stays as it was.
  retype(second->quantity_input, QStringLiteral("2"));
  QTest::mouseClick(button(*second, QStringLiteral("موافق")), Qt::LeftButton);
  ASSERT_EQ(second->result(), QDialog::Accepted) << prompts->last("warning").text.toStdString();
  EXPECT_DOUBLE_EQ(stock()[0].value("current_balance").toDouble(), 2.0);
  EXPECT_DOUBLE_EQ(stock()[0].value("opening_balance").toDouble(), 10.0);
  auto third = open(id);
  // The quantity field itself accepts negative numbers, so -1 is read as a number and the refusal
  // comes from the stock rule. That is why the message names the item and its balance of 2.000.
  retype(third->quantity_input, QStringLiteral("-1"));
  QTest::mouseClick(button(*third, QStringLiteral("موافق")), Qt::LeftButton);
  EXPECT_NE(third->result(), QDialog::Accepted);
  const QString warning = prompts->last("warning").text;
  EXPECT_TRUE(warning.contains(QStringLiteral("قهوة")) && warning.contains(QStringLiteral("2.000"))) << warning.toStdString();
  // The refused save left the balance where the second dialog put it.
  EXPECT_DOUBLE_EQ(stock()[0].value("current_balance").toDouble(), 2.0);
}

TEST_F(EditedItemTest, ANewSalePriceReachesTheMainUnitPriceRowOnly) {
  auto dialog = open(id);
  retype(dialog->price_input, QStringLiteral("13"));
  QTest::mouseClick(button(*dialog, QStringLiteral("موافق")), Qt::LeftButton);
  ASSERT_EQ(dialog->result(), QDialog::Accepted) << prompts->last("warning").text.toStdString();
  const Records prices = sql_rows(QStringLiteral("SELECT unit_id, packing_quantity, sale_price FROM product_unit_prices "
                                                 "WHERE product_id = ? ORDER BY unit_id"),
                                  {id});
  ASSERT_EQ(prices.size(), 2);
  // Ordered by unit, so the first row is main unit 1, which went from 12.5 to 13. The row for unit
  // 2 keeps its own 70 and its packing of 6.
  EXPECT_DOUBLE_EQ(prices[0].value("sale_price").toDouble(), 13.0);
  EXPECT_DOUBLE_EQ(prices[1].value("sale_price").toDouble(), 70.0);
  EXPECT_DOUBLE_EQ(prices[1].value("packing_quantity").toDouble(), 6.0);
  // The form shows one barcode, yet the other two must survive its save.
  EXPECT_EQ(sql_value(QStringLiteral("SELECT COUNT(*) FROM product_barcodes WHERE product_id = ?"), {id}).toInt(), 3);
  // The product's own packing is also untouched, although a new item would get 1.
  EXPECT_DOUBLE_EQ(sql_value(QStringLiteral("SELECT packing_quantity FROM products WHERE id = ?"), {id}).toDouble(), 6.0);
}

TEST_F(EditedItemTest, ATypedCostSetsBothCosts) {
  auto dialog = open(id);
  retype(dialog->cost_input, QStringLiteral("6.25"));
  QTest::mouseClick(button(*dialog, QStringLiteral("موافق")), Qt::LeftButton);
  // Before this save the costs were 5.6667 and 8; one typed figure replaces both.
  const Records row =
      sql_rows(QStringLiteral("SELECT average_cost, last_purchase_cost FROM products WHERE id = ?"), {id});
  // The 7 held are revalued by a rounded amount, which the average carries:
  // the typed cost to within a halala over the stock.
  EXPECT_NEAR(row[0].value("average_cost").toDouble(), 6.25, 0.005 / 7);
  // Compared exactly, unlike the average: the last purchase cost carries no stock value, so it
  // holds 6.25 as typed. The tolerance above is half a halala spread over 7 units, about 0.0007.
  EXPECT_DOUBLE_EQ(row[0].value("last_purchase_cost").toDouble(), 6.25);
}

TEST_F(ProductMaterialDialogTest, AmountsAreReadLeniently) {
  struct Case {
    const char* typed;
    double stored;
  };
  // A comma is taken as a thousands separator, Arabic-Indic digits are read as digits, and an
  // empty price counts as zero.
  const QList<Case> cases = {{"1,250.5", 1250.5}, {"١٢", 12.0}, {"", 0.0}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    auto dialog = open();
    // Codes L1, L2 and L3, since the three items end up in the same database.
    const QString code = QStringLiteral("L%1").arg(++n);
    retype(dialog->code_input, code);
    retype(dialog->name_input, QStringLiteral("صنف"));
    // The literals hold non-Latin text, so they are decoded as UTF-8.
    retype(dialog->price_input, QString::fromUtf8(c.typed));
    dialog->clear_after_save->setChecked(false);
    QTest::mouseClick(button(*dialog, QStringLiteral("موافق")), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(sql_value(QStringLiteral("SELECT public_sale_price FROM products WHERE code = ?"), {code}).toDouble(),
                     c.stored);
  }
}

// "+" steps from the quantity as the save reads it: a slip is told in words
// naming the field and echoing it, the text stays as typed and the save
// stores nothing; valid digits step and are stored as the new balance.
TEST_F(ProductMaterialDialogTest, AStepFromATypedSlipIsToldAndTheSlipIsKept) {
  // Builds the expected refusal for a text that is not a number, with the typed text echoed inside
  // the quotation marks.
  const auto unreadable = [](const QString& typed) {
    return QStringLiteral("الكمية المتوفرة: «%1» ليس رقمًا؛ يُكتب الرقم بالأرقام مع فاصلة عشرية واحدة فقط، فلم يُحفظ شيء")
        .arg(typed);
  };
  // Digits alone, so it reads as a number, but far above the field's limit of 1000000000000.000;
  // it gets the range message instead of the not-a-number one.
  const QString huge = QStringLiteral("1000000000000000000000");
  // A comma is refused unless it groups three digits, so 12,5 is neither 125 nor 12.5, while 1,250
  // passes further down. 2.5005 has four decimals where the field takes three, and is refused
  // instead of being rounded.
  const QList<std::pair<QString, QString>> slips = {
      {"12,5", unreadable("12,5")},
      {"1,5", unreadable("1,5")},
      {"1e5", unreadable("1e5")},
      {"abc", unreadable("abc")},
      {"3x", unreadable("3x")},
      {"2 5", unreadable("2 5")},
      {"5o", unreadable("5o")},
      {"2.5005", QStringLiteral("الكمية المتوفرة: الرقم 2.5005 فيه منازل عشرية أكثر مما يقبله هذا الحقل (3)، فلم يُحفظ شيء")},
      {huge, QStringLiteral("الكمية المتوفرة: الرقم %1 خارج ما يقبله هذا الحقل (من -1000000000000.000 إلى "
                            "1000000000000.000)، فلم يُحفظ شيء").arg(huge)},
  };
  // One dialog goes through the whole list, which also shows that a refusal leaves the form ready
  // for the next text.
  auto dialog = open();
  retype(dialog->code_input, QStringLiteral("Q1"));
  retype(dialog->name_input, QStringLiteral("صنف"));
  for (const auto& [typed, message] : slips) {
    SCOPED_TRACE(typed.toStdString());
    // Counted before the click, so the check below proves that this step gave exactly one new
    // warning and that the text read next belongs to it.
    const int warnings = prompts->count("warning");
    retype(dialog->quantity_input, typed);
    QTest::mouseClick(button(*dialog, QStringLiteral("+")), Qt::LeftButton);
    ASSERT_EQ(prompts->count("warning"), warnings + 1);
    EXPECT_EQ(prompts->last("warning").text, message);
    // The field must keep what was typed, so the user can correct it instead of finding a stepped
    // or emptied value.
    EXPECT_EQ(dialog->quantity_input->text(), typed);
    // Saving with the slip still in the field must end in the same words as the step, with the
    // window open and no row stored.
    QTest::mouseClick(button(*dialog, QStringLiteral("موافق")), Qt::LeftButton);
    EXPECT_EQ(prompts->last("warning").text, message);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(sql_value(QStringLiteral("SELECT COUNT(*) FROM products WHERE code = 'Q1'")).toInt(), 0);
  }
  // Valid digits, Arabic-Indic ones included, step and are stored as shown.
  const QList<std::pair<QString, QString>> figures = {{"١٢٫٥", "13.500"}, {"1,250", "1251.000"}, {"2.125", "3.125"}};
  int n = 0;
  // The step adds 1 to the number as read: 12.5 written with Arabic digits and decimal mark gives
  // 13.500, 1,250 gives 1251.000 and 2.125 gives 3.125.
  for (const auto& [typed, stepped] : figures) {
    SCOPED_TRACE(typed.toStdString());
    auto item = open();
    // Gives Q2, Q4 and Q6, which stay clear of the Q1 used above.
    const QString code = QStringLiteral("Q%1").arg(n += 2);
    retype(item->code_input, code);
    retype(item->name_input, QStringLiteral("صنف"));
    retype(item->quantity_input, typed);
    QTest::mouseClick(button(*item, QStringLiteral("+")), Qt::LeftButton);
    EXPECT_EQ(item->quantity_input->text(), stepped);
    item->clear_after_save->setChecked(false);
    QTest::mouseClick(button(*item, QStringLiteral("موافق")), Qt::LeftButton);
    // The expected balance is worked from the shown text, so what is stored must equal what the
    // user saw after the step.
    EXPECT_DOUBLE_EQ(sql_value(QStringLiteral("SELECT s.current_balance FROM product_stocks s JOIN products p "
                                              "ON p.id = s.product_id WHERE p.code = ?"),
                               {code})
                         .toDouble(),
                     stepped.toDouble());
  }
}

TEST_F(ProductMaterialDialogTest, RefusedSavesShowTheReasonAndKeepTheForm) {
  // Holds code 900 for the case that tries to give it to another item.
  const qint64 other = product(QStringLiteral("900"), QStringLiteral("موجود"));
  // Its barcode is not its code, so a typed code leaves the barcode.
  const qint64 edited = product(QStringLiteral("901"), QStringLiteral("يعدل"), 1, 1, {{"barcode", "B901"}});
  // The code is typed in each case; field and junk add one bad amount, or none when field is null.
  struct Case {
    const char* name;
    std::optional<qint64> item;
    const char* code;
    const char* field;  // price, quantity, cost, minimum or null
    const char* junk;
    QString message;
  };
  // Three kinds of refusal are told apart: a text that is not a number, too many decimals, and a
  // number outside the field's range. The range in the message shows that prices start at 0.00
  // with two decimals and cost at 0 with six, while quantity may go negative. Edits retype their
  // own code 901, except the one that asks for the taken 900.
  const QList<Case> cases = {
      {"empty code", {}, "", nullptr, "", QStringLiteral("رمز الصنف مطلوب")},
      {"junk price", {}, "J1", "price", "abc", QStringLiteral("سعر البيع: «abc» ليس رقمًا؛ يُكتب الرقم بالأرقام مع فاصلة عشرية واحدة فقط، فلم يُحفظ شيء")},
      {"junk quantity", {}, "J2", "quantity", "5kg", QStringLiteral("الكمية المتوفرة: «5kg» ليس رقمًا؛ يُكتب الرقم بالأرقام مع فاصلة عشرية واحدة فقط، فلم يُحفظ شيء")},
      {"junk cost on an edit", edited, "901", "cost", "x1", QStringLiteral("سعر التكلفة: «x1» ليس رقمًا؛ يُكتب الرقم بالأرقام مع فاصلة عشرية واحدة فقط، فلم يُحفظ شيء")},
      {"another item's code on an edit", edited, "900", nullptr, "",
       QStringLiteral("رمز الصنف مستخدم بالفعل لصنف آخر، يرجى اختيار رمز مختلف")},
      // An exponent, a third decimal or a scanner's digits are refused as typed, never stored.
      {"exponent price", {}, "E1", "price", "1e5",
       QStringLiteral("سعر البيع: «1e5» ليس رقمًا؛ يُكتب الرقم بالأرقام مع فاصلة عشرية واحدة فقط، فلم يُحفظ شيء")},
      {"third decimal price", {}, "E2", "price", "12.345",
       QStringLiteral("سعر البيع: الرقم 12.345 فيه منازل عشرية أكثر مما يقبله هذا الحقل (2)، فلم يُحفظ شيء")},
      {"scanned quantity", {}, "E3", "quantity", "6281000000011",
       QStringLiteral("الكمية المتوفرة: الرقم 6281000000011 خارج ما يقبله هذا الحقل (من -1000000000000.000 إلى "
                      "1000000000000.000)، فلم يُحفظ شيء")},
      // A price or cost below zero is a number, refused for its sign.
      {"negative price", {}, "N1", "price", "-5", QStringLiteral("سعر البيع: الرقم -5 خارج ما يقبله هذا الحقل (من 0.00 إلى 1000000000000.00)، فلم يُحفظ شيء")},
      {"negative minimum", {}, "N2", "minimum", "-1", QStringLiteral("أقل سعر بيع: الرقم -1 خارج ما يقبله هذا الحقل (من 0.00 إلى 1000000000000.00)، فلم يُحفظ شيء")},
      {"negative cost on an edit", edited, "901", "cost", "-2",
       QStringLiteral("سعر التكلفة: الرقم -2 خارج ما يقبله هذا الحقل (من 0.000000 إلى 1000000000000.000000)، فلم يُحفظ شيء")},
      {"negative price on an edit", edited, "901", "price", "-0.5",
       QStringLiteral("سعر البيع: الرقم -0.5 خارج ما يقبله هذا الحقل (من 0.00 إلى 1000000000000.00)، فلم يُحفظ شيء")},
  };
  Q_UNUSED(other);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole table is kept, so the last check catches a changed row as well as an added one.
    const Records before = sql_rows(QStringLiteral("SELECT * FROM products ORDER BY id"));
    auto dialog = open(c.item);
    retype(dialog->code_input, QString::fromUtf8(c.code));
    // A new item needs a name, or the refusal could be about that instead; an edited item already
    // has one.
    if (!c.item) retype(dialog->name_input, QStringLiteral("صنف"));
    if (c.field) {
      const QMap<QString, QLineEdit*> inputs = {{"price", dialog->price_input}, {"quantity", dialog->quantity_input},
                                                {"cost", dialog->cost_input}, {"minimum", dialog->minimum_price_input}};
      retype(inputs.value(QString::fromLatin1(c.field)), QString::fromUtf8(c.junk));
    }
    QTest::mouseClick(button(*dialog, QStringLiteral("موافق")), Qt::LeftButton);
    EXPECT_EQ(prompts->last("warning").title, QStringLiteral("تعذر الحفظ"));
    EXPECT_EQ(prompts->last("warning").text, c.message);
    EXPECT_TRUE(dialog->isVisible());
    // The typed code is still there after the refusal, so the user corrects one field and not the
    // whole form.
    EXPECT_EQ(dialog->code_input->text(), QString::fromUtf8(c.code));
    EXPECT_EQ(sql_rows(QStringLiteral("SELECT * FROM products ORDER BY id")), before);
  }
}

TEST_F(ProductMaterialDialogTest, WarehouseComesFromTheArgumentThenTheOpenerThenTheMain) {
  const qint64 second = warehouse(QStringLiteral("ب"));
  const qint64 third = warehouse(QStringLiteral("ج"));
  // Puts 4 in the main warehouse, id 1.
  const qint64 item = product(QStringLiteral("W1"), QStringLiteral("صنف"), 4, 1);
  // Carrying the id makes the next save an edit of the same item, which adds 6 in the second
  // warehouse. The third gets none.
  Record edit{{"id", item}, {"code", "W1"}, {"name_ar", "صنف"}};
  products->save_product(testing::acting_administrator(), edit, {Record{{"warehouse_id", second}, {"opening_balance", 6}, {"current_balance", 6}}});
  QWidget opener;
  // Declared before the dialogs that take it as parent, so it outlives them. The dialog reads the
  // warehouse from this dynamic property.
  opener.setProperty("active_warehouse_id", third);
  struct Case {
    const char* name;
    std::optional<qint64> argument;
    QWidget* parent;
    qint64 expected;
    QString quantity;
  };
  // The item's balances of 4, 6 and nothing make the shown quantity tell which warehouse was
  // picked. An argument of 0 falls through to the next choice like a missing one.
  const QList<Case> cases = {
      {"nothing given", std::nullopt, nullptr, 1, QStringLiteral("4.000")},
      {"zero counts as not given", 0, nullptr, 1, QStringLiteral("4.000")},
      {"the opener's warehouse", std::nullopt, &opener, third, QStringLiteral("0.000")},
      {"the argument wins", second, &opener, second, QStringLiteral("6.000")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built directly because open() has no way to pass a parent. It goes out of scope at the end
    // of each pass, before its parent, so the parent does not try to delete an object on the
    // stack.
    ProductMaterialDialog dialog(products, acting_administrator_record(), item, c.argument, c.parent);
    EXPECT_EQ(dialog.warehouse_id, c.expected);
    const QVariantList stocks = dialog.product.value("stocks").toList();
    // The item has stock in two warehouses, but the loaded product carries just the chosen one.
    // The third warehouse gets an entry too, although nothing was stored for it.
    ASSERT_EQ(stocks.size(), 1);
    EXPECT_EQ(stocks[0].toMap().value("warehouse_id").toLongLong(), c.expected);
    EXPECT_EQ(dialog.quantity_input->text(), c.quantity);
  }
}

TEST_F(ProductMaterialDialogTest, ExpiryAndListsFollowTheStoredItem) {
  const qint64 drinks = category(QStringLiteral("مشروبات"));
  // Gives the category an English name next to its Arabic one, which the second half of the test
  // looks for.
  sql_exec(QStringLiteral("UPDATE categories SET name_en = 'Drinks' WHERE id = ?"), {drinks});
  const qint64 item = product(QStringLiteral("E1"), QStringLiteral("عصير"), 1, 1,
                              {{"has_expiry_date", 1}, {"expiry_date", "2025-03-31"}, {"main_category_id", drinks}});
  {
    auto dialog = open(item);
    EXPECT_TRUE(dialog->has_expiry_date_check->isChecked());
    EXPECT_TRUE(dialog->expiry_date_input->isEnabled());
    EXPECT_EQ(dialog->expiry_date_input->date(), QDate(2025, 3, 31));
    EXPECT_EQ(dialog->category_combo->currentText(), QStringLiteral("مشروبات"));
    // The first entry is blank, so an item can have no category.
    EXPECT_EQ(dialog->category_combo->itemText(0), QString());
    // Unticking the box disables the date, and the save then has to clear the stored date as well
    // as the flag; a date left behind would contradict has_expiry_date = 0.
    dialog->has_expiry_date_check->setChecked(false);
    EXPECT_FALSE(dialog->expiry_date_input->isEnabled());
    QTest::mouseClick(button(*dialog, QStringLiteral("موافق")), Qt::LeftButton);
  }
  // A NULL reads as an empty string here, so this holds for a cleared date.
  EXPECT_EQ(sql_value(QStringLiteral("SELECT expiry_date FROM products WHERE id = ?"), {item}).toString(), QString());
  EXPECT_EQ(sql_value(QStringLiteral("SELECT has_expiry_date FROM products WHERE id = ?"), {item}).toInt(), 0);
  // Set before the dialog is opened, so that its texts, list entries and layout direction are
  // built for English.
  set_language(QStringLiteral("en"));
  auto english = open(item);
  EXPECT_EQ(english->category_combo->currentText(), QStringLiteral("Drinks"));
  EXPECT_EQ(english->layoutDirection(), Qt::LeftToRight);
  EXPECT_EQ(english->windowTitle(), QStringLiteral("Add / Edit Item"));
}

// The tax exemption's note, shown as the box's tooltip, reads in the
// interface language; the check of shown texts reads tooltips too.
TEST_F(ProductMaterialDialogTest, TheExemptionTooltipReadsInTheInterfaceLanguage) {
  const qint64 item = product(QStringLiteral("T1"), QStringLiteral("شاي"), 1, 1);
  for (const auto& [language, tip] :
       {std::pair{QStringLiteral("ar"),
                  QStringLiteral("عند التفعيل لن تدخل هذه المادة في احتساب ضريبة المبيعات داخل شاشة البيع")},
        std::pair{QStringLiteral("en"),
                  QStringLiteral("When checked, this item is left out of the sales tax the sale screen works out")}}) {
    // The language is switched before opening, since the tooltip is read from a newly built
    // dialog.
    set_language(language);
    auto dialog = open(item);
    EXPECT_EQ(dialog->tax_exempt_check->toolTip(), tip) << language.toStdString();
    testing::check_window(*dialog);
  }
}

// The category and unit "إدارة" buttons open their dialogs as the editor's
// own user: a holder of products.manage adds a category and a unit there by
// keys and clicks, and the editor's lists take them in.
TEST_F(ProductMaterialDialogTest, TheManageButtonsAddACategoryAndAUnitAsTheEditorsUser) {
  // A user with this one permission, so the test also shows that products.manage is enough for
  // both dialogs.
  const QVariantMap keeper = user_with({"products.manage"}, QStringLiteral("keeper"));
  // Built by hand because open() signs in the administrator, and the point here is which user is
  // passed on.
  ProductMaterialDialog dialog(products, keeper, std::nullopt, 1);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  // Pairs each button with the list it must refresh and the query that proves the new row was
  // stored.
  struct Case {
    const char* name;
    QPushButton* manage;
    QComboBox* list;
    QString typed;
    QString stored_sql;
  };
  const Case cases[] = {
      {"category", dialog.category_manage_button, dialog.category_combo, QStringLiteral("معلبات"),
       "SELECT COUNT(*) FROM categories WHERE name = ?"},
      {"unit", dialog.unit_manage_button, dialog.unit_combo, QStringLiteral("كرتونة"),
       "SELECT COUNT(*) FROM units WHERE name = ?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.manage, nullptr);
    EXPECT_EQ(c.manage->text(), QStringLiteral("إدارة"));
    int opened = 0;
    // Runs in place of the user when the editor opens a dialog, and its return value stands for
    // how that dialog was closed. It is set again in each pass because it refers to that pass's
    // counter and case.
    prompts->on_dialog = [&](QDialog& shown) {
      ++opened;
      QLineEdit* name = nullptr;
      // qobject_cast gives null for another type, so the same handler serves both dialogs and
      // finds the right name field.
      if (auto* categories = qobject_cast<CategoriesDialog*>(&shown)) {
        // The opened dialog must act for the keeper, not for an administrator or an empty user.
        EXPECT_EQ(categories->user.value("id"), keeper.value("id"));
        name = categories->name_input;
      } else if (auto* units = qobject_cast<UnitsDialog*>(&shown)) {
        EXPECT_EQ(units->user.value("id"), keeper.value("id"));
        name = units->name_input;
      }
      // An unexpected dialog is dismissed untouched; the row and list checks after the click then
      // fail.
      if (!name) return int(QDialog::Rejected);
      // Shown here so that the typing and the click reach a visible window.
      shown.show();
      type_into(name, c.typed);
      QTest::mouseClick(button(shown, QStringLiteral("إضافة")), Qt::LeftButton);
      return int(QDialog::Accepted);
    };
    QTest::mouseClick(c.manage, Qt::LeftButton);
    // Exactly one dialog for one click.
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(prompts->count("warning"), 0) << prompts->last("warning").text.toStdString();
    EXPECT_EQ(sql_value(c.stored_sql, {c.typed}).toInt(), 1);
    // findText() gives -1 when the text is missing, so this shows the open editor reloaded its
    // list after the dialog closed.
    EXPECT_GE(c.list->findText(c.typed), 0);
  }
}

}  // namespace
}  // namespace tarnu::testing
