// The cart half of the sale window: scanning, the scanner guards,
// weighing-scale labels, the stock checks, line editing and the invoice
// totals.

#include "ui/pos/pos_dialog_test.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>

#include "accounting_pos/core/logger.h"
#include "accounting_pos/ui/shell/style.h"

namespace tarnu::testing {
namespace {

using PosDialogTest = PosTest;

TEST_F(PosDialogTest, OpensForTheUsersWarehouseWithAPreviewedNumberAndCash) {
  UserRecord user = admin();
  user["default_warehouse_id"] = "3";
  user["default_warehouse_name"] = "";
  auto dialog = open(user);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("شاشة البيع"));
  EXPECT_EQ(dialog->layoutDirection(), Qt::RightToLeft);
  EXPECT_EQ(dialog->_user_warehouse_id, 3);
  EXPECT_EQ(dialog->_user_warehouse_name, QStringLiteral("المستودع الافتراضي"));
  EXPECT_EQ(dialog->invoice_no->text(), sales->next_invoice_no());
  EXPECT_EQ(dialog->payment_method->currentData().toString(), PAYMENT_CASH);
  EXPECT_EQ(dialog->_shortcuts.size(), 14);  // F1 to F12, Del and Ctrl+P
  EXPECT_EQ(dialog->customer_combo->currentData().toLongLong(), WALK_IN_CUSTOMER_ID);
  EXPECT_TRUE(dialog->invoice_table->isColumnHidden(0));

  auto plain = open(UserRecord());
  EXPECT_EQ(plain->_user_warehouse_id, 1);
}

TEST_F(PosDialogTest, ScannerAddsTheProductWhoseCodeOrBarcodeIsExactlyTheText) {
  const qint64 milk = product("100", "حليب", 5, 10);
  product("1001", "أرز", 7, 10);
  const qint64 tea = product("T7", "شاي", 3, 10, "6281000000019");
  const qint64 lower = product("Ab1", "سكر", 2, 10);
  auto dialog = open();

  scan(*dialog, "100");
  ASSERT_EQ(dialog->invoice_table->rowCount(), 1);
  EXPECT_EQ(cell(*dialog, 0, 0).toLongLong(), milk);
  EXPECT_EQ(cell(*dialog, 0, 4), "1.000");
  EXPECT_EQ(cell(*dialog, 0, 5), "5.000");
  EXPECT_TRUE(dialog->barcode_input->text().isEmpty());

  clock_now += 2;
  scan(*dialog, "6281000000019");
  ASSERT_EQ(dialog->invoice_table->rowCount(), 2);
  EXPECT_EQ(cell(*dialog, 1, 0).toLongLong(), tea);
  EXPECT_EQ(cell(*dialog, 1, 1), "2");

  // Part of a code, or another letter case, adds nothing and keeps the text.
  for (const QString& text : {QStringLiteral("10"), QStringLiteral("ab1")}) {
    clock_now += 2;
    dialog->barcode_input->clear();
    scan(*dialog, text);
    EXPECT_EQ(dialog->invoice_table->rowCount(), 2) << text.toStdString();
    EXPECT_EQ(dialog->barcode_input->text(), text);
  }
  clock_now += 2;
  dialog->barcode_input->clear();
  scan(*dialog, "  Ab1 ");
  ASSERT_EQ(dialog->invoice_table->rowCount(), 3);
  EXPECT_EQ(cell(*dialog, 2, 0).toLongLong(), lower);
}

TEST_F(PosDialogTest, TheLiveListFollowsTypingOnceItPausesNeverAPartOfAScannersBurst) {
  product("100", "حليب", 5, 10);
  product("1001", "أرز", 7, 10);
  product("200", "خبز", 1, 10);
  auto dialog = open();
  const auto listed_codes = [&dialog] {
    QStringList codes;
    for (const Record& row : dialog->current_products) codes << row.value("code").toString();
    codes.sort();
    return codes;
  };
  ASSERT_EQ(listed_codes().size(), 3);

  // Typed by hand: the list follows once the key is a pause old, not inside
  // the key itself (a request there would hold up the keys after it).
  QTest::qWait(40);
  QTest::keyClick(dialog->barcode_input, '2');
  EXPECT_EQ(listed_codes().size(), 3);
  EXPECT_TRUE(QTest::qWaitFor([&] { return listed_codes() == QStringList({"200"}); }, 10000));

  // A burst: nothing searched inside it, then once for the whole text.
  dialog->barcode_input->clear();
  QTest::qWait(100);
  const QStringList before = listed_codes();
  QTest::keyClicks(dialog->barcode_input, "1001");
  EXPECT_EQ(listed_codes(), before);
  EXPECT_TRUE(QTest::qWaitFor([&] { return listed_codes() == QStringList({"1001"}); }, 10000))
      << listed_codes().join(' ').toStdString();
}

TEST_F(PosDialogTest, AShortCodeIsFoundAmongManyProductsContainingIt) {
  for (int i = 0; i < 60; ++i) product(QStringLiteral("X%1").arg(i), QStringLiteral("أ صنف 7%1").arg(i), 1, 5);
  const qint64 target = product("7", "ي صنف", 2, 5);
  auto dialog = open();
  scan(*dialog, "7");
  ASSERT_EQ(dialog->invoice_table->rowCount(), 1);
  EXPECT_EQ(cell(*dialog, 0, 0).toLongLong(), target);
}

TEST_F(PosDialogTest, RepeatedEnterAndTheSameProductSoonAfterAreIgnored) {
  product("100", "حليب", 5, 10);
  const qint64 bread = product("200", "خبز", 1, 10);
  auto dialog = open();

  scan(*dialog, "100");
  ASSERT_EQ(cell(*dialog, 0, 4), "1.000");

  // The scanner sends the same code again 0.2 s later: the Enter is dropped
  // and the text stays in the field.
  clock_now += 0.2;
  scan(*dialog, "100");
  EXPECT_EQ(cell(*dialog, 0, 4), "1.000");
  EXPECT_EQ(dialog->barcode_input->text(), "100");

  // Enter again after 0.35 s is looked up, but the product came in less than
  // 0.85 s ago: not added again, the field is cleared.
  clock_now += 0.3;
  QTest::keyClick(dialog->barcode_input, Qt::Key_Return);
  EXPECT_EQ(cell(*dialog, 0, 4), "1.000");
  EXPECT_TRUE(dialog->barcode_input->text().isEmpty());

  // Another product at once is added.
  clock_now += 0.1;
  scan(*dialog, "200");
  ASSERT_EQ(dialog->invoice_table->rowCount(), 2);
  EXPECT_EQ(cell(*dialog, 1, 0).toLongLong(), bread);

  // Later the same product raises the quantity of its line.
  clock_now += 1.0;
  scan(*dialog, "100");
  EXPECT_EQ(dialog->invoice_table->rowCount(), 2);
  EXPECT_EQ(cell(*dialog, 0, 4), "2.000");

  // A sell click within 1.2 s of an accepted Enter is ignored.
  const int rows = dialog->invoice_table->rowCount();
  dialog->sell_button->click();
  EXPECT_EQ(dialog->invoice_table->rowCount(), rows);
}

// Two equal items scanned quickly: a second read within the guard is not
// added, and the cashier is told in its language (and the log keeps it); a
// second a second later adds to the line.
TEST_F(PosDialogTest, TheSameProductScannedAgainAtOnceIsToldNotAddedAndASecondLaterIsCounted) {
  setup_logger();
  const qint64 milk = product("100", "حليب", 5, 10);
  sql_exec("UPDATE products SET name_en = 'Milk' WHERE id = ?", {milk});  // named as the language names it
  product("200", "خبز", 1, 10);
  struct Case {
    const char* language;
    double gap;
    const char* quantity;
    bool told;
  };
  const Case cases[] = {{"ar", 0.5, "1.000", true},  {"ar", 1.0, "2.000", false},
                        {"en", 0.5, "1.000", true},  {"en", 1.0, "2.000", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.gap));
    set_setting("app_language", c.language);
    auto dialog = open();
    scan(*dialog, "100");
    clock_now += c.gap;
    scan(*dialog, "100");
    ASSERT_EQ(dialog->invoice_table->rowCount(), 1);
    EXPECT_EQ(cell(*dialog, 0, 4), c.quantity);
    EXPECT_TRUE(dialog->barcode_input->text().isEmpty());
    const bool english = QLatin1String(c.language) == QLatin1String("en");
    const QString told = Translator(QString::fromLatin1(c.language))
                             .text(QStringLiteral("pos.repeat_scan_dropped"),
                                   {{QStringLiteral("product"), english ? "Milk" : "حليب"}});
    EXPECT_EQ(!dialog->notice_label->isHidden() && dialog->notice_label->text() == told, c.told)
        << dialog->notice_label->text().toStdString();
    if (c.told) {
      // Still said after the next product's line.
      scan(*dialog, "200");
      EXPECT_EQ(dialog->invoice_table->rowCount(), 2);
      EXPECT_FALSE(dialog->notice_label->isHidden());
      EXPECT_EQ(dialog->notice_label->text(), told);
      if (const QString folder = qEnvironmentVariable("TARNU_SCREENSHOT_DIR"); !folder.isEmpty()) {
        dialog->resize(1366, 768);
        dialog->show();
        QTest::qWait(100);
        QDir().mkpath(folder);
        dialog->grab().save(QDir(folder).filePath(QStringLiteral("pos_repeat_told_%1.png").arg(c.language)));
      }
    }
    clock_now += 5;
  }
  QFile file(log_dir() + QStringLiteral("/app.log"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(file.readAll()).count(QStringLiteral("not added again: 100")), 2);
  reset_logger_for_tests();
}

TEST_F(PosDialogTest, AWeighingScaleLabelAddsTheEncodedQuantity) {
  struct Case {
    const char* label;
    const char* enabled;
    const char* prefix;
    const char* weight_digits;
    const char* quantity;  // null: nothing added
  };
  const Case cases[] = {
      {"2100123012345", "1", "21", "5", "1.234"},
      {"2100123012349", "1", "21", "5", "1.234"},  // the check digit is not read
      {"2100123000007", "1", "21", "5", "1.000"},  // weight 0 counts as 1
      {"210012301234", "1", "21", "5", nullptr},   // 12 characters
      {"2200123012345", "1", "21", "5", nullptr},  // another prefix
      {"2100123012345", "0", "21", "5", nullptr},  // decoding off
      {"2112000125050", "1", "21", "8", "12.505"}, // 2-character item code
      {"2100123012345", "1", "21", "10", "1.234"}, // past its bounds: the default 5 digits
  };
  product("00123", "جبن", 4, 100);
  product("12", "لحم", 30, 100);
  product("123", "تمر", 9, 100);
  for (const Case& c : cases) {
    set_setting("pos_barcode_scale_enabled", c.enabled);
    set_setting("pos_barcode_scale_prefix", c.prefix);
    set_setting("pos_barcode_scale_weight_digits", c.weight_digits);
    clock_now += 10;
    auto dialog = open();
    scan(*dialog, QString::fromUtf8(c.label));
    if (!c.quantity) {
      EXPECT_EQ(dialog->invoice_table->rowCount(), 0) << c.label;
      continue;
    }
    ASSERT_EQ(dialog->invoice_table->rowCount(), 1) << c.label;
    EXPECT_EQ(cell(*dialog, 0, 4), QString::fromUtf8(c.quantity)) << c.label;
  }
}

// Quantities are not money: with two currency decimals a weighed label of
// 1.234 kg must still sell 1.234 kg, and so must a recalled line.
TEST_F(PosDialogTest, WeighedQuantitiesKeepTheirGramsWithTwoCurrencyDecimals) {
  set_setting("currency_decimals", "2");
  set_setting("pos_barcode_scale_enabled", "1");
  const qint64 cheese = product("00123", "جبن", 4, 100);
  auto dialog = open();
  scan(*dialog, "2100123012345");
  ASSERT_EQ(dialog->invoice_table->rowCount(), 1);
  EXPECT_EQ(cell(*dialog, 0, 4), "1.234");
  EXPECT_EQ(cell(*dialog, 0, 7), "4.94");  // money keeps the currency's decimals
  clock_now += 5;
  scan(*dialog, "2100123012345");
  EXPECT_EQ(cell(*dialog, 0, 4), "2.468");
  EXPECT_EQ(dialog->quantity_count_label->text(), "2.468");
  {
    const QSignalBlocker blocker(dialog->invoice_table);
    dialog->_add_loaded_item(Record{{"product_id", cheese}, {"product_name", "جبن"}, {"quantity", 0.375},
                                    {"unit_price", 4}, {"line_total", 1.5}});
  }
  dialog->_recalculate_totals();
  EXPECT_EQ(cell(*dialog, 1, 4), "0.375");
  const Records items = dialog->_collect_items();
  ASSERT_EQ(items.size(), 2);
  EXPECT_DOUBLE_EQ(items[0].value("quantity").toDouble(), 2.468);
  EXPECT_DOUBLE_EQ(items[1].value("quantity").toDouble(), 0.375);
  dialog->_finish_sale();
  EXPECT_TRUE(log->warnings.isEmpty()) << log->warnings.join("\n").toStdString();
  EXPECT_DOUBLE_EQ(to_double(sql_value("SELECT SUM(quantity) FROM sales_invoice_items")), 2.843);
}

TEST_F(PosDialogTest, StockIsCheckedWhenAddingAndWhenEditingTheQuantity) {
  const qint64 id = product("100", "حليب", 5, 5);
  auto dialog = open();
  dialog->qty_input->setText("4");
  scan(*dialog, "100");
  ASSERT_EQ(cell(*dialog, 0, 4), "4.000");

  // 4 in the cart + 2 > 5: refused with the available quantity, entry back to 1.
  clock_now += 1;
  dialog->qty_input->setText("2");
  scan(*dialog, "100");
  EXPECT_EQ(cell(*dialog, 0, 4), "4.000");
  ASSERT_EQ(log->warnings.size(), 1);
  EXPECT_TRUE(log->warnings[0].contains("5.000")) << log->warnings[0].toStdString();
  EXPECT_TRUE(log->warnings[0].startsWith("تنبيه المخزون|"));
  EXPECT_EQ(dialog->qty_input->text(), "1");
  // The refusal did not arm the repeat guard: 1 more fits exactly.
  clock_now += 1;
  scan(*dialog, "100");
  EXPECT_EQ(cell(*dialog, 0, 4), "5.000");

  // Typing 7 into the cart is cut to what the stock allows.
  edit_cell(*dialog, 0, 4, "7");
  EXPECT_EQ(cell(*dialog, 0, 4), "5.000");
  EXPECT_EQ(log->warnings.size(), 2);
  EXPECT_EQ(cell(*dialog, 0, 7), "25.000");

  // With a second line of the product (a recalled cart), a line gets what
  // the other lines leave.
  {
    const QSignalBlocker blocker(dialog->invoice_table);
    dialog->_add_loaded_item(Record{{"product_id", id}, {"product_name", "حليب"}, {"quantity", 2},
                                    {"unit_price", 5}, {"line_total", 10}});
  }
  edit_cell(*dialog, 0, 4, "4");
  EXPECT_EQ(cell(*dialog, 0, 4), "3.000");

  // Negative stock allowed: no ceiling.
  set_setting("allow_negative_stock", "1");
  auto free = open();
  scan(*free, "100");
  edit_cell(*free, 0, 4, "40");
  EXPECT_EQ(cell(*free, 0, 4), "40");
  EXPECT_EQ(cell(*free, 0, 7), "200.000");
}

TEST_F(PosDialogTest, ItemsAtZeroStockAreFoundOnlyWhenNegativeStockIsAllowed) {
  const qint64 empty = product("Z1", "ملح", 2, 0);
  product("Z2", "خل", 2, 3);
  {
    auto dialog = open();
    scan(*dialog, "Z1");
    EXPECT_EQ(dialog->invoice_table->rowCount(), 0);
  }
  set_setting("allow_negative_stock", "1");
  auto dialog = open();
  bool listed = false;
  for (const Record& row : dialog->current_products) listed |= to_int(row.value("id")) == empty;
  EXPECT_TRUE(listed);
  // The cards show this warehouse's own balance.
  bool card_found = false;
  for (QPushButton* card : dialog->product_cards) {
    if (card->text().startsWith("خل")) {
      card_found = true;
      EXPECT_TRUE(card->text().endsWith(": 3")) << card->text().toStdString();
    }
  }
  EXPECT_TRUE(card_found);
  scan(*dialog, "Z1");
  ASSERT_EQ(dialog->invoice_table->rowCount(), 1);
  EXPECT_EQ(cell(*dialog, 0, 0).toLongLong(), empty);
}

TEST_F(PosDialogTest, LineEditsRecomputeTheLineAndTheTotals) {
  set_setting("default_tax_rate", "15");
  product("100", "حليب", 10, 50);
  auto dialog = open();
  dialog->qty_input->setText("2");
  scan(*dialog, "100");
  EXPECT_EQ(dialog->subtotal_label->text(), "20.000");
  EXPECT_EQ(dialog->tax_label->text(), "3.000");
  EXPECT_EQ(dialog->total_label->text(), "23.000");
  EXPECT_EQ(dialog->paid_input->text(), "23.000");
  EXPECT_EQ(dialog->remaining_label->text(), "0.000");
  EXPECT_EQ(dialog->change_due_label->text(), "0.000");
  EXPECT_EQ(dialog->items_count_label->text(), "1");
  EXPECT_EQ(dialog->quantity_count_label->text(), "2.000");

  struct Edit {
    int column;
    const char* text;
    const char* line_total;
    const char* subtotal;
    const char* tax;
    const char* total;
  };
  const Edit edits[] = {
      {6, "5", "15.000", "20.000", "2.250", "17.250"},      // line discount
      {5, "12.5", "20.000", "25.000", "3.000", "23.000"},   // price, discount kept
      {4, "3", "32.500", "37.500", "4.875", "37.375"},      // quantity
      {6, "100", "0.000", "37.500", "0.000", "0.000"},      // discount above the amount
  };
  for (const Edit& e : edits) {
    edit_cell(*dialog, 0, e.column, QString::fromUtf8(e.text));
    EXPECT_EQ(cell(*dialog, 0, 7), e.line_total) << e.text;
    EXPECT_EQ(dialog->subtotal_label->text(), e.subtotal) << e.text;
    EXPECT_EQ(dialog->tax_label->text(), e.tax) << e.text;
    EXPECT_EQ(dialog->total_label->text(), e.total) << e.text;
    EXPECT_EQ(dialog->paid_input->text(), e.total) << e.text;
  }
}

TEST_F(PosDialogTest, InvoiceTotalsFollowDiscountTaxLoyaltyAndPaid) {
  set_setting("default_tax_rate", "15");
  product("A", "صنف خاضع", 100, 50);
  product("E", "صنف معفى", 100, 50, QString(), true);
  product("T", "شاي", 10, 50);

  {  // Invoice discount shared between taxable and exempt lines.
    auto dialog = open();
    scan(*dialog, "A");
    clock_now += 1;
    scan(*dialog, "E");
    dialog->discount_input->setText("20");
    EXPECT_EQ(dialog->tax_label->text(), "13.500");
    EXPECT_EQ(dialog->total_label->text(), "193.500");
  }
  {  // A discount above the taxable line takes the whole base.
    auto dialog = open();
    dialog->qty_input->setText("2");
    scan(*dialog, "T");
    dialog->discount_input->setText("30");
    EXPECT_EQ(dialog->tax_label->text(), "0.000");
    EXPECT_EQ(dialog->total_label->text(), "0.000");
  }
  {  // Typed paid amount: change, and it stays when the cart grows.
    auto dialog = open();
    dialog->qty_input->setText("2");
    scan(*dialog, "T");
    dialog->paid_input->selectAll();
    QTest::keyClicks(dialog->paid_input, "50");
    EXPECT_TRUE(dialog->_paid_touched);
    EXPECT_EQ(dialog->change_due_label->text(), "27.000");
    EXPECT_EQ(dialog->remaining_label->text(), "0.000");
    clock_now += 1;
    scan(*dialog, "A");
    EXPECT_EQ(dialog->paid_input->text(), "50");
    EXPECT_EQ(dialog->remaining_label->text(), "88.000");
    // Credit re-arms the automatic amount: nothing paid.
    dialog->payment_method->setCurrentIndex(dialog->payment_method->findData(PAYMENT_CREDIT));
    EXPECT_EQ(dialog->paid_input->text(), "0.000");
    EXPECT_EQ(dialog->remaining_label->text(), "138.000");
    // Mixed keeps what is there.
    QTest::keyClicks(dialog->paid_input, "40");
    dialog->payment_method->setCurrentIndex(dialog->payment_method->findData(PAYMENT_MIXED));
    EXPECT_EQ(dialog->paid_input->text(), "40");
    EXPECT_EQ(dialog->remaining_label->text(), "98.000");
  }
}

TEST_F(PosDialogTest, LoyaltyPointsRedeemWholePointsUpToTheCap) {
  set_setting("default_tax_rate", "15");
  set_setting("loyalty_enabled", "1");
  set_setting("loyalty_point_value", "0.01");
  set_setting("loyalty_min_redeem_points", "100");
  set_setting("loyalty_max_redeem_percent", "50");
  product("T", "شاي", 10, 50);
  struct Case {
    qint64 balance;
    const char* min_points;
    bool box_shown;
    qint64 redeemed;
    const char* total;
  };
  const Case cases[] = {
      {1500, "100", true, 1000, "11.500"},  // capped at half of 20
      {500, "100", true, 500, "17.250"},    // the whole balance
      {99, "100", false, 0, "23.000"},      // below the minimum
      {100, "100", true, 100, "21.850"},    // exactly the minimum
      {29, "0", true, 28, "22.678"},        // 0.29 / 0.01 is just under 29
  };
  for (const Case& c : cases) {
    set_setting("loyalty_min_redeem_points", c.min_points);
    const qint64 buyer = customer(QStringLiteral("عميل %1").arg(c.balance), QString(), c.balance);
    auto dialog = open();
    dialog->qty_input->setText("2");
    scan(*dialog, "T");
    dialog->_set_combo_data(dialog->customer_combo, buyer);
    EXPECT_EQ(dialog->current_customer_points, c.balance);
    EXPECT_EQ(dialog->use_points_checkbox->isVisibleTo(dialog.get()), c.box_shown) << c.balance;
    if (c.box_shown) dialog->use_points_checkbox->setChecked(true);
    EXPECT_EQ(dialog->points_to_redeem_val, c.redeemed) << c.balance;
    EXPECT_EQ(dialog->total_label->text(), c.total) << c.balance;
    EXPECT_EQ(dialog->_collect_invoice().value("redeemed_points").toLongLong(), c.redeemed);
    clock_now += 10;
  }
}

TEST_F(PosDialogTest, PointsAreOfferedOnlyWhileRedemptionIsAllowed) {
  set_setting("loyalty_enabled", "1");
  set_setting("loyalty_point_value", "0.01");
  set_setting("loyalty_min_redeem_points", "100");
  set_setting("loyalty_max_redeem_percent", "50");
  product("T", "شاي", 10, 50);
  const qint64 buyer = customer(QStringLiteral("عميل النقاط"), QString(), 1500);
  for (const char* allowed : {"0", "1"}) {
    set_setting("loyalty_redeem_enabled", allowed);
    auto dialog = open();
    scan(*dialog, "T");
    dialog->_set_combo_data(dialog->customer_combo, buyer);
    const bool on = QByteArray(allowed) == "1";
    EXPECT_EQ(dialog->use_points_checkbox->isVisibleTo(dialog.get()), on) << allowed;
    // Even a ticked box redeems nothing while the switch is off.
    dialog->use_points_checkbox->setChecked(true);
    dialog->_recalculate_totals();
    EXPECT_EQ(dialog->points_to_redeem_val, on ? 500 : 0) << allowed;
    clock_now += 10;
  }
}

TEST_F(PosDialogTest, PayingTheShownTotalSettlesTheUnroundedTotal) {
  // Two decimals on screen and a total of 10.7525 (9.35 plus 15 % tax): the
  // cashier's 10.75, the total as shown, pays it in full.
  set_setting("currency_decimals", "2");
  set_setting("default_tax_rate", "15");
  product("H", "هيل", 9.35, 50);
  const qint64 buyer = customer("عميل آجل");
  auto dialog = open();
  scan(*dialog, "H");
  dialog->_set_combo_data(dialog->customer_combo, buyer);
  EXPECT_EQ(dialog->total_label->text(), "10.75");
  EXPECT_EQ(dialog->paid_input->text(), "10.75");
  EXPECT_EQ(dialog->remaining_label->text(), "0.00");
  // Paid in full: the stored sale is the figure shown (tax 1.40, not 1.403).
  const Record invoice = dialog->_collect_invoice();
  EXPECT_DOUBLE_EQ(invoice.value("paid").toDouble(), 10.75);
  dialog->_finish_sale();
  EXPECT_TRUE(log->warnings.isEmpty()) << log->warnings.join("\n").toStdString();
  EXPECT_DOUBLE_EQ(to_double(sql_value("SELECT remaining FROM sales_invoices")), 0.0);
  EXPECT_EQ(count("customer_transactions", "customer_id = ? AND debit > 0", {buyer}), 0);

  // Paying less than shown still leaves the difference owed.
  clock_now += 5;
  scan(*dialog, "H");
  dialog->_set_combo_data(dialog->customer_combo, buyer);
  dialog->paid_input->selectAll();
  QTest::keyClicks(dialog->paid_input, "10.74");
  EXPECT_EQ(dialog->remaining_label->text(), "0.01");
  EXPECT_DOUBLE_EQ(dialog->_collect_invoice().value("paid").toDouble(), 10.74);
}

TEST_F(PosDialogTest, LinesAreRemovedRenumberedAndTheInvoiceCleared) {
  product("A", "أ", 1, 50);
  product("B", "ب", 2, 50);
  product("C", "ج", 3, 50);
  auto dialog = open();
  for (const char* code : {"A", "B", "C"}) {
    scan(*dialog, code);
    clock_now += 1;
  }
  QSignalSpy edits(dialog->invoice_table, &QTableWidget::itemChanged);
  dialog->_invoice_cell_clicked(0, 3);  // any column but the delete cell: nothing
  EXPECT_EQ(dialog->invoice_table->rowCount(), 3);
  dialog->_invoice_cell_clicked(0, 8);
  ASSERT_EQ(dialog->invoice_table->rowCount(), 2);
  EXPECT_EQ(cell(*dialog, 0, 2), "B");
  EXPECT_EQ(cell(*dialog, 0, 1), "1");
  EXPECT_EQ(cell(*dialog, 1, 1), "2");
  EXPECT_EQ(edits.count(), 0);
  EXPECT_EQ(dialog->total_label->text(), "5.000");

  dialog->invoice_table->setCurrentCell(1, 3);
  dialog->_remove_selected_line();
  EXPECT_EQ(dialog->invoice_table->rowCount(), 1);

  dialog->discount_input->setText("1");
  dialog->payment_method->setCurrentIndex(dialog->payment_method->findData(PAYMENT_CARD));
  dialog->_clear_invoice();
  EXPECT_EQ(dialog->invoice_table->rowCount(), 0);
  EXPECT_EQ(dialog->discount_input->text(), "0.000");
  EXPECT_EQ(dialog->total_label->text(), "0.000");
  // The next sale is paid the shop's default way again.
  EXPECT_EQ(dialog->payment_method->currentData().toString(), PAYMENT_CASH);
  EXPECT_FALSE(dialog->loaded_held_invoice_id.has_value());
}

TEST_F(PosDialogTest, PickerViewsAndCategoriesAddTheChosenProduct) {
  const qint64 drinks = products->create_category(tarnu::testing::acting_administrator(), "مشروبات");
  Record juice{{"code", "J1"}, {"name_ar", "عصير"}, {"main_unit_id", 1}, {"public_sale_price", 4},
               {"main_category_id", drinks}};
  ProductRepository().create_product(juice, {Record{{"warehouse_id", 1}, {"opening_balance", 2.5},
                                                    {"current_balance", 2.5}}},
                                     {}, {});
  for (int i = 0; i < 14; ++i) product(QStringLiteral("P%1").arg(i), QStringLiteral("صنف %1").arg(i, 2, 10, QChar('0')), 1, 9);
  set_setting("pos_touch_buttons_count", "12.7");
  auto dialog = open();
  EXPECT_EQ(dialog->product_cards.size(), 12);
  EXPECT_EQ(dialog->products_table->rowCount(), 15);
  ASSERT_EQ(dialog->category_buttons.size(), 2);
  EXPECT_TRUE(dialog->category_buttons[0]->isChecked());

  dialog->category_buttons[1]->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_EQ(dialog->product_cards.size(), 1);
  EXPECT_TRUE(dialog->product_cards[0]->text().endsWith(": 2.50")) << dialog->product_cards[0]->text().toStdString();
  EXPECT_TRUE(dialog->category_buttons[1]->isChecked());
  dialog->product_cards[0]->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_EQ(dialog->invoice_table->rowCount(), 1);
  EXPECT_EQ(cell(*dialog, 0, 2), "J1");

  // The drop-down page with its add button, after the sell lock.
  clock_now += 5;
  dialog->category_buttons[0]->click();
  dialog->_set_products_view(1);
  dialog->products_combo->setCurrentIndex(dialog->products_combo->findText("P3 - صنف 03 - 1.000"));
  dialog->sell_button->click();
  ASSERT_EQ(dialog->invoice_table->rowCount(), 2);
  EXPECT_EQ(cell(*dialog, 1, 2), "P3");
}

// An English program names a product by its English name wherever the till
// lists it, falling back to the Arabic name; the sale stores the Arabic name.
TEST_F(PosDialogTest, ProductsReadInTheInterfaceLanguageAndTheSaleKeepsTheArabicName) {
  Record coffee{{"code", "C1"}, {"name_ar", "قهوة عربية"}, {"name_en", "Arabic Coffee"}, {"main_unit_id", 1},
                {"public_sale_price", 5}};
  ProductRepository().create_product(
      coffee, {Record{{"warehouse_id", 1}, {"opening_balance", 9}, {"current_balance", 9}}}, {}, {});
  product("D1", "تمر", 2, 9);
  struct Case {
    const char* language;
    QString coffee;
  };
  const Case cases[] = {{"ar", "قهوة عربية"}, {"en", "Arabic Coffee"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    set_setting("app_language", c.language);
    sql_exec("DELETE FROM sales_invoice_items");
    auto dialog = open();
    QStringList cards;
    for (QPushButton* card : dialog->product_cards) cards << card->text().section(QLatin1Char('\n'), 0, 0);
    EXPECT_EQ(cards, QStringList({"تمر", c.coffee}));
    QStringList listed;
    for (int row = 0; row < dialog->products_table->rowCount(); ++row)
      listed << dialog->products_table->item(row, 2)->text();
    EXPECT_EQ(listed, QStringList({"تمر", c.coffee}));
    EXPECT_GE(dialog->products_combo->findText("C1 - " + c.coffee + " - 5.000"), 0);

    scan(*dialog, "C1");
    clock_now += 5;
    scan(*dialog, "D1");
    clock_now += 5;
    ASSERT_EQ(dialog->invoice_table->rowCount(), 2);
    EXPECT_EQ(cell(*dialog, 0, 3), c.coffee);
    EXPECT_EQ(cell(*dialog, 1, 3), "تمر");
    dialog->_finish_sale();
    EXPECT_TRUE(log->warnings.isEmpty()) << log->warnings.join("\n").toStdString();
    const Records stored = sql_rows("SELECT product_name FROM sales_invoice_items ORDER BY id");
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0].value("product_name").toString(), "قهوة عربية");
    EXPECT_EQ(stored[1].value("product_name").toString(), "تمر");
  }
}

TEST_F(PosDialogTest, EnterOnAnEmptyCodeOpensThePaymentPadOnlyWithLines) {
  product("A", "أ", 1, 50);
  auto dialog = open();
  dialog->show();
  QApplication::setActiveWindow(dialog.get());
  dialog->barcode_input->setFocus();
  QTest::keyClick(dialog->barcode_input, Qt::Key_Return);
  QTest::qWait(120);
  EXPECT_TRUE(dialog->quick_payment_dialog.isNull());

  scan(*dialog, "A");
  QTest::keyClick(dialog->barcode_input, Qt::Key_Return);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return !dialog->quick_payment_dialog.isNull() && dialog->quick_payment_dialog->isVisible(); }, 10000));
  ASSERT_FALSE(dialog->quick_payment_dialog.isNull());
  EXPECT_TRUE(dialog->quick_payment_dialog->isVisible());
}

// The sell button's caption stands beside its icon in the middle of the
// button, in an Arabic program (right to left throughout) as in an English
// one; the style sheet's drawing of icon and text used to put the Arabic
// caption at the far left edge.
TEST_F(PosDialogTest, TheSellButtonShowsItsCaptionBesideItsIcon) {
  apply_application_style();
  struct Case {
    Qt::LayoutDirection application;
    const char* language;
  };
  // The program keeps its direction after a switch of language at sign-in.
  const Case cases[] = {{Qt::RightToLeft, "ar"}, {Qt::LeftToRight, "en"}, {Qt::LeftToRight, "ar"}, {Qt::RightToLeft, "en"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    QApplication::setLayoutDirection(c.application);
    set_setting("app_language", c.language);
    auto dialog = open();
    QPushButton* button = dialog->sell_button;
    button->ensurePolished();
    button->setFixedSize(400, 48);
    const QImage image = button->grab().toImage();
    // Columns holding ink (text or icon), inside the border.
    int first = -1;
    int last = -1;
    for (int x = 3; x < image.width() - 3; ++x) {
      for (int y = 3; y < image.height() - 3; ++y) {
        if (qGray(image.pixel(x, y)) < 120) {
          if (first < 0) first = x;
          last = x;
          break;
        }
      }
    }
    ASSERT_GE(first, 0);
    const int middle = (first + last) / 2;
    EXPECT_NEAR(middle, image.width() / 2, image.width() / 10) << "ink from " << first << " to " << last << " of " << image.width();
    EXPECT_LT(last - first, image.width() / 3);
  }
  QApplication::setLayoutDirection(Qt::LeftToRight);
  qApp->setStyleSheet(QString());
}

}  // namespace
}  // namespace tarnu::testing
