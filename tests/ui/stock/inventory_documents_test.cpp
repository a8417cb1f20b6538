// The stock count and the warehouse transfer, driven through their dialogs
// on a real database: picking products, typing quantities, saving, and what
// the database holds afterwards.

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QTextEdit>

#include "repositories/books_check.h"
#include "support/paced_keys.h"
#include "accounting_pos/network/client.h"
#include "support/delayed_link.h"
#include "support/drawn_order.h"
#include "support/lan_client_mode.h"
#include "support/stopping_main_device.h"
#include "support/typist.h"
#include "ui/stock/inventory_test_support.h"

namespace tarnu::testing {
namespace {

// A refusal naming a line's product reads as a sentence: the colon and the
// figure typed are drawn after the name, in the interface's direction, also
// when the name is in the other script.
void expect_name_drawn_first(const QString& refusal, const QString& name, const QString& typed,
                             const QString& language) {
  const Qt::LayoutDirection direction = language == QLatin1String("ar") ? Qt::RightToLeft : Qt::LeftToRight;
  const int colon = int(refusal.indexOf(QLatin1Char(':'), refusal.indexOf(name)));
  EXPECT_TRUE(drawn_after(refusal, name, colon, direction)) << refusal.toStdString();
  EXPECT_TRUE(drawn_after(refusal, name, int(refusal.indexOf(typed, colon)), direction)) << refusal.toStdString();
}

class InventoryDocumentsTest : public InventoryWindowTest {
 protected:
  // Opens a document dialog through its button and runs `steps` while it
  // is open (in place of its modal loop).
  void with_dialog(InventoryPage& page, const QString& button_text, const std::function<void(QDialog&)>& steps) {
    bool ran = false;
    prompts->on_dialog = [&](QDialog& dialog) {
      ran = true;
      steps(dialog);
      return int(QDialog::Rejected);
    };
    QTest::mouseClick(button(page, button_text), Qt::LeftButton);
    EXPECT_TRUE(ran);
    prompts->on_dialog = nullptr;
  }
  void with_count(InventoryPage& page, const std::function<void(QDialog&)>& steps) {
    with_dialog(page, QStringLiteral("جرد وتعديل الرصيد (الاتلاف)"), steps);
  }
  void with_transfer(InventoryPage& page, const std::function<void(QDialog&)>& steps) {
    with_dialog(page, QStringLiteral("تحويل مستودع"), steps);
  }

  // The picker: type a search text, then press the add button.
  static void pick(InventoryPage& page, QDialog& dialog, const QString& term) {
    QWidget* picker = page.product_tables.value(0)->parentWidget();
    auto* search = picker->findChild<QLineEdit*>();
    search->clear();
    QTest::keyClicks(search, term);
    QTest::mouseClick(button(dialog, page.tr_text(QStringLiteral("action.add"))), Qt::LeftButton);
  }
  // What a user's edit of a cell commits.
  static void type_into(QTableWidget* table, int row, int column, const QString& text) {
    table->item(row, column)->setText(text);
  }
  static QStringList picker_names(InventoryPage& page) {
    QStringList names;
    QTableWidget* table = page.product_tables.value(0);
    for (int row = 0; table && row < table->rowCount(); ++row) names << cell(table, row, 2);
    return names;
  }
  static qint64 count(const QString& table, const QString& where = QStringLiteral("1"), const QVariantList& params = {}) {
    return to_int(sql_value(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(table, where), params));
  }

  // A product with stock on the shelf that came in by a count of its own,
  // so that the books hold it too.
  qint64 stocked(const QString& code, const QString& name, double quantity, double cost, const QString& barcode = {}) {
    const qint64 id = product({code, name, 0, 3, cost, barcode});
    if (quantity > 0) {
      Record opening{{"warehouse_id", 1}};
      inventory->create_adjustment(acting_administrator(), opening,
                                   {Record{{"product_id", id}, {"product_name", name}, {"counted_quantity", quantity}}});
    }
    return id;
  }

  // The dialog on screen and active, so that keys reach what has the keyboard.
  static void on_screen(QDialog& dialog) {
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
  }
  PacedKeys keys;

  static QLineEdit* picker_search(InventoryPage& page) {
    return page.product_tables.value(0)->parentWidget()->findChild<QLineEdit*>();
  }
};

TEST_F(InventoryDocumentsTest, CountOfSevenAgainstTenWritesOffThreeAtAverageCost) {
  const qint64 milk = product({"M1", QStringLiteral("حليب"), 10, 6, 2.5});
  InventoryPage& page = open();
  const QString first_no = inventory->next_adjustment_no();
  with_count(page, [&](QDialog& dialog) {
    EXPECT_EQ(dialog.objectName(), QStringLiteral("inventoryChildDialog"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("جرد / تعديل رصيد"));
    EXPECT_EQ(page.adjustment_no_input->text(), first_no);
    EXPECT_FALSE(page.adjustment_warehouse_combo->isEnabled());
    EXPECT_EQ(page.adjustment_warehouse_combo->currentData().toLongLong(), 1);

    pick(page, dialog, QStringLiteral("M1"));
    QTableWidget* lines = page.adjustment_table;
    ASSERT_EQ(lines->rowCount(), 1);
    EXPECT_EQ(cell(lines, 0, 1), QStringLiteral("حليب"));
    EXPECT_EQ(cell(lines, 0, 2), QStringLiteral("10.000"));
    EXPECT_EQ(cell(lines, 0, 3), QStringLiteral("10.000"));
    EXPECT_EQ(cell(lines, 0, 4), QStringLiteral("0.000"));
    EXPECT_FALSE(lines->item(0, 2)->flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(lines->item(0, 3)->flags() & Qt::ItemIsEditable);

    type_into(lines, 0, 3, QStringLiteral("7"));
    EXPECT_EQ(cell(lines, 0, 4), QStringLiteral("-3.000"));
    EXPECT_EQ(cell(lines, 0, 3), QStringLiteral("7"));  // kept as typed
    page.adjustment_notes->setPlainText(QStringLiteral("تالف"));
    const int searches = repository->searches;
    QTest::mouseClick(button(dialog, QStringLiteral("حفظ تسوية الجرد")), Qt::LeftButton);

    EXPECT_EQ(prompts->last("information").title, QStringLiteral("تم الحفظ"));
    EXPECT_EQ(prompts->last("information").text, QStringLiteral("تم حفظ تسوية الجرد رقم ") + first_no);
    // Still open, emptied, with the next number; the grid behind reloaded.
    EXPECT_EQ(lines->rowCount(), 0);
    EXPECT_TRUE(page.adjustment_notes->toPlainText().isEmpty());
    EXPECT_NE(page.adjustment_no_input->text(), first_no);
    EXPECT_EQ(page.adjustment_no_input->text(), inventory->next_adjustment_no());
    EXPECT_EQ(repository->searches, searches + 1);
    EXPECT_EQ(cell(page.stock_table, row_of(page.stock_table, QStringLiteral("حليب")), 2), QStringLiteral("7.000"));
  });

  const Records counts = sql_rows("SELECT a.adjustment_no, a.warehouse_id, a.notes, i.system_quantity, "
                                  "i.counted_quantity, i.difference FROM inventory_adjustments a "
                                  "JOIN inventory_adjustment_items i ON i.adjustment_id = a.id");
  ASSERT_EQ(counts.size(), 1);
  EXPECT_EQ(counts[0].value("adjustment_no").toString(), first_no);
  EXPECT_EQ(counts[0].value("notes").toString(), QStringLiteral("تالف"));
  EXPECT_DOUBLE_EQ(counts[0].value("counted_quantity").toDouble(), 7.0);
  EXPECT_DOUBLE_EQ(counts[0].value("difference").toDouble(), -3.0);
  EXPECT_DOUBLE_EQ(balance(milk, 1), 7.0);
  EXPECT_EQ(count("stock_movements", "product_id = ? AND movement_type = 'inventory_adjustment' AND quantity = -3",
                  {milk}),
            1);
  const Records journal = sql_rows("SELECT a.code, i.debit, i.credit FROM journal_items i "
                                   "JOIN journal_entries e ON e.id = i.entry_id JOIN accounts a ON a.id = i.account_id "
                                   "WHERE e.reference_type = 'inventory_adjustment' ORDER BY i.id");
  ASSERT_EQ(journal.size(), 2);
  EXPECT_EQ(journal[0].value("code").toString(), QStringLiteral("5301"));
  EXPECT_DOUBLE_EQ(journal[0].value("debit").toDouble(), 7.5);
  EXPECT_EQ(journal[1].value("code").toString(), QStringLiteral("1301"));
  EXPECT_DOUBLE_EQ(journal[1].value("credit").toDouble(), 7.5);
  EXPECT_TRUE(stock_invariant_breaches().isEmpty());
  EXPECT_TRUE(page.product_tables.isEmpty());  // forgotten once closed
}

TEST_F(InventoryDocumentsTest, ATakenCountNumberIsStoredUnderTheNextFreeOne) {
  product({"T1", QStringLiteral("شاي"), 5, 3, 1});
  InventoryPage& page = open();
  with_count(page, [&](QDialog& dialog) {
    pick(page, dialog, QStringLiteral("T1"));
    page.adjustment_no_input->setText(QStringLiteral("ADJ-000050"));
    QTest::mouseClick(button(dialog, QStringLiteral("حفظ تسوية الجرد")), Qt::LeftButton);
    pick(page, dialog, QStringLiteral("T1"));
    page.adjustment_no_input->setText(QStringLiteral("ADJ-000050"));
    QTest::mouseClick(button(dialog, QStringLiteral("حفظ تسوية الجرد")), Qt::LeftButton);
  });
  EXPECT_EQ(prompts->last("information").text, QStringLiteral("تم حفظ تسوية الجرد رقم ADJ-000051"));
  EXPECT_EQ(count("inventory_adjustments", "adjustment_no IN ('ADJ-000050', 'ADJ-000051')"), 2);
}

// A count whose save is not confirmed (the main device stops around its
// commit) stays on the form with its key and is said to be not confirmed
// yet, never failed; saved again once the main device is back it is stored
// once, and the form starts the next count under a new key.
TEST_F(InventoryDocumentsTest, ACountWhoseSaveIsNotConfirmedKeepsItsFormAndKeyUntilItIsStored) {
  product({"M1", QStringLiteral("حليب"), 10, 6, 2.5});
  const StoppingMainDevice main_device;
  for (const CommitLoss loss : {CommitLoss::AnswerLost, CommitLoss::NeverArrived}) {
    SCOPED_TRACE(loss == CommitLoss::AnswerLost ? "its answer lost" : "it never arrived");
    InventoryPage& page = open();
    with_count(page, [&](QDialog& dialog) {
      pick(page, dialog, QStringLiteral("M1"));
      type_into(page.adjustment_table, 0, 3, QStringLiteral("7"));
      page.adjustment_notes->setPlainText(QStringLiteral("تالف"));
      const QString key = page.adjustment_save_.key();
      const QString number = page.adjustment_no_input->text();
      const qint64 counts = count("inventory_adjustments");
      StoppingMainDevice::lose_next_commit(loss);
      QTest::mouseClick(button(dialog, QStringLiteral("حفظ تسوية الجرد")), Qt::LeftButton);
      EXPECT_EQ(prompts->last("warning").title, QStringLiteral("لم يتأكد الحفظ بعد"));
      EXPECT_EQ(prompts->last("warning").text,
                QStringLiteral("انقطع الاتصال بالجهاز الرئيسي أثناء حفظ الجرد، ولم يُعرف بعد هل تم الحفظ. أعد الحفظ "
                               "حين يعود الجهاز الرئيسي، أو أغلق النموذج: يحتفظ هذا الجهاز بالحفظ ويخبرك بالرقم "
                               "الذي حُفظ به، ولن يُحفظ مرتين."));
      EXPECT_EQ(page.adjustment_table->rowCount(), 1);
      EXPECT_EQ(cell(page.adjustment_table, 0, 3), QStringLiteral("7"));
      EXPECT_EQ(page.adjustment_notes->toPlainText(), QStringLiteral("تالف"));
      EXPECT_EQ(page.adjustment_save_.key(), key);
      if (const QString folder = qEnvironmentVariable("TARNU_SCREENSHOT_DIR"); !folder.isEmpty()) {
        QDir().mkpath(folder);
        // The box alone: the form behind it was built in the test's language.
        for (const char* language : {"ar", "en"}) {
          const Translator shown_in{QString::fromLatin1(language)};
          QMessageBox box(QMessageBox::Warning, shown_in.text(QStringLiteral("network.save_unconfirmed")),
                          shown_in.text(QStringLiteral("kept_save.unconfirmed_text"),
                                        {{"document", shown_in.text(QStringLiteral("kept_save.inventory_adjustments"))}}),
                          QMessageBox::Ok);
          box.setLayoutDirection(shown_in.is_rtl() ? Qt::RightToLeft : Qt::LeftToRight);
          box.show();
          QTest::qWait(50);
          box.grab().save(QDir(folder).filePath(QStringLiteral("count_unconfirmed_%1.png").arg(language)));
        }
      }

      StoppingMainDevice::switch_on();
      QTest::mouseClick(button(dialog, QStringLiteral("حفظ تسوية الجرد")), Qt::LeftButton);
      EXPECT_EQ(prompts->last("information").text, QStringLiteral("تم حفظ تسوية الجرد رقم ") + number);
      EXPECT_EQ(count("inventory_adjustments"), counts + 1);
      EXPECT_EQ(count("inventory_adjustments", "client_key = ? AND adjustment_no = ?", {key, number}), 1);
      EXPECT_EQ(page.adjustment_table->rowCount(), 0);
      EXPECT_NE(page.adjustment_save_.key(), key);
    });
  }
}

// A refused count keeps its key: nothing of it was stored. A stored one
// makes way for a new count with a key of its own, as a cleared form does.
TEST_F(InventoryDocumentsTest, ARefusedCountKeepsItsKeyAndAStoredOrClearedOneGetsANewOne) {
  product({"M1", QStringLiteral("حليب"), 10, 6, 2.5});
  InventoryPage& page = open();
  with_count(page, [&](QDialog& dialog) {
    pick(page, dialog, QStringLiteral("M1"));
    const QString key = page.adjustment_save_.key();
    type_into(page.adjustment_table, 0, 3, QString());
    QTest::mouseClick(button(dialog, QStringLiteral("حفظ تسوية الجرد")), Qt::LeftButton);
    EXPECT_EQ(prompts->last("warning").title, QStringLiteral("تعذر الحفظ"));
    EXPECT_EQ(page.adjustment_save_.key(), key);
    type_into(page.adjustment_table, 0, 3, QStringLiteral("8"));
    QTest::mouseClick(button(dialog, QStringLiteral("حفظ تسوية الجرد")), Qt::LeftButton);
    EXPECT_EQ(count("inventory_adjustments", "client_key = ?", {key}), 1);
    const QString next = page.adjustment_save_.key();
    EXPECT_NE(next, key);
    QTest::mouseClick(button(dialog, QStringLiteral("تفريغ")), Qt::LeftButton);
    EXPECT_NE(page.adjustment_save_.key(), next);
  });
}

TEST_F(InventoryDocumentsTest, AnEmptyOrMistypedCountRefusesTheSaveAndNamesTheLine) {
  const qint64 oil = product({"O1", QStringLiteral("زيت"), 8, 3, 2});
  const qint64 rice = product({"R1", QStringLiteral("أرز"), 4, 3, 2});
  InventoryPage& page = open();
  with_count(page, [&](QDialog& dialog) {
    pick(page, dialog, QStringLiteral("O1"));
    pick(page, dialog, QStringLiteral("R1"));
    QTableWidget* lines = page.adjustment_table;
    struct Case {
      QString typed;
      QString refusal;  // empty: accepted
    };
    const Case cases[] = {
        {QString(), QStringLiteral("الكمية الفعلية - \u2068أرز\u2069: لم يُكتب رقم، فلم يُحفظ شيء")},
        {QStringLiteral("  "), QStringLiteral("الكمية الفعلية - \u2068أرز\u2069: لم يُكتب رقم، فلم يُحفظ شيء")},
        {QStringLiteral("abc"),
         QStringLiteral("الكمية الفعلية - \u2068أرز\u2069: «abc» ليس رقمًا؛ يُكتب الرقم بالأرقام مع فاصلة عشرية واحدة فقط، فلم يُحفظ شيء")},
        {QStringLiteral("inf"),
         QStringLiteral("الكمية الفعلية - \u2068أرز\u2069: «inf» ليس رقمًا؛ يُكتب الرقم بالأرقام مع فاصلة عشرية واحدة فقط، فلم يُحفظ شيء")},
        {QStringLiteral("-1"), QStringLiteral("الكمية الفعلية - \u2068أرز\u2069: الرقم -1 خارج ما يقبله هذا الحقل (من 0.000 إلى "
                                              "1000000000000.000)، فلم يُحفظ شيء")},
    };
    const QList<Case> slips{{QStringLiteral("12,5"), QStringLiteral("الكمية الفعلية - \u2068أرز\u2069: «12,5» ليس رقمًا؛ يُكتب الرقم "
                                                                   "بالأرقام مع فاصلة عشرية واحدة فقط، فلم يُحفظ شيء")},
                            {QStringLiteral("1e5"), QStringLiteral("الكمية الفعلية - \u2068أرز\u2069: «1e5» ليس رقمًا؛ يُكتب الرقم "
                                                                  "بالأرقام مع فاصلة عشرية واحدة فقط، فلم يُحفظ شيء")}};
    for (const Case& c : QList<Case>(std::begin(cases), std::end(cases)) + slips) {
      type_into(lines, 1, 3, c.typed);
      // No difference is shown from a count the save refuses.
      EXPECT_EQ(cell(lines, 1, 4), QStringLiteral("—")) << c.typed.toStdString();
      QTest::mouseClick(button(dialog, QStringLiteral("حفظ تسوية الجرد")), Qt::LeftButton);
      EXPECT_EQ(prompts->last("warning").title, QStringLiteral("تعذر الحفظ"));
      EXPECT_EQ(prompts->last("warning").text, c.refusal) << c.typed.toStdString();
      EXPECT_EQ(lines->rowCount(), 2);  // the form stays as it was
      EXPECT_EQ(cell(lines, 1, 3), c.typed);
    }
    EXPECT_EQ(count("inventory_adjustments"), 0);
    // A typed 0 is a count: the line writes the balance off; 1,250 reads with its comma.
    type_into(lines, 0, 3, QStringLiteral("1,250"));
    EXPECT_EQ(cell(lines, 0, 4), QStringLiteral("1242.000"));
    type_into(lines, 1, 3, QStringLiteral("0"));
    QTest::mouseClick(button(dialog, QStringLiteral("حفظ تسوية الجرد")), Qt::LeftButton);
    EXPECT_EQ(lines->rowCount(), 0);
  });
  EXPECT_DOUBLE_EQ(balance(oil, 1), 1250.0);
  EXPECT_DOUBLE_EQ(balance(rice, 1), 0.0);
}

TEST_F(InventoryDocumentsTest, CountPickerReachesEveryItemTransferPickerOnlyWhatCanMove) {
  product({"K1", QStringLiteral("أ متوفر"), 5, 1});
  product({"K2", QStringLiteral("ب سالب"), -3, 1});
  product({"K3", QStringLiteral("ت صفر"), 0, 1});
  product({"K4", QStringLiteral("ث محظور تالف"), 6, 1, 0, {}, 0, {}, 1});
  InventoryPage& page = open();
  with_count(page, [&](QDialog& dialog) {
    EXPECT_EQ(picker_names(page), (QStringList{"أ متوفر", "ب سالب", "ت صفر", "ث محظور تالف"}));
    EXPECT_EQ(page.product_tables.value(0)->currentRow(), 0);
    // Counting the negative balance back to zero.
    pick(page, dialog, QStringLiteral("K2"));
    EXPECT_EQ(picker_names(page), (QStringList{"ب سالب"}));
    EXPECT_EQ(cell(page.adjustment_table, 0, 2), QStringLiteral("-3.000"));
  });
  with_transfer(page, [&](QDialog&) { EXPECT_EQ(picker_names(page), (QStringList{"أ متوفر"})); });
}

TEST_F(InventoryDocumentsTest, CountLinesFollowAWarehouseChangeAndClearEmptiesTheForm) {
  const qint64 second = new_warehouse(QStringLiteral("فرع 2"));
  const qint64 tea = product({"T1", QStringLiteral("شاي"), 10, 1});
  sql_exec("INSERT INTO product_stocks (product_id, warehouse_id, opening_balance, current_balance) VALUES (?, ?, 4, 4)",
           {tea, second});
  InventoryPage& page = open(admin(99));  // a warehouse that is not listed: the choice is free
  with_count(page, [&](QDialog& dialog) {
    ASSERT_TRUE(page.adjustment_warehouse_combo->isEnabled());
    ASSERT_EQ(page.adjustment_warehouse_combo->count(), 2);
    // A double click on a picker row adds that product.
    QTableWidget* picker = page.product_tables.value(0);
    ASSERT_EQ(picker->rowCount(), 1);
    emit picker->cellDoubleClicked(0, 2);
    QTableWidget* lines = page.adjustment_table;
    ASSERT_EQ(lines->rowCount(), 1);
    EXPECT_EQ(cell(lines, 0, 2), QStringLiteral("10.000"));
    type_into(lines, 0, 3, QStringLiteral("6"));
    page.adjustment_warehouse_combo->setCurrentIndex(1);
    EXPECT_EQ(cell(lines, 0, 2), QStringLiteral("4.000"));
    EXPECT_EQ(cell(lines, 0, 3), QStringLiteral("6"));
    EXPECT_EQ(cell(lines, 0, 4), QStringLiteral("2.000"));

    page.adjustment_no_input->setText(QStringLiteral("ADJ-777"));
    page.adjustment_notes->setPlainText(QStringLiteral("x"));
    QTest::mouseClick(button(dialog, QStringLiteral("تفريغ")), Qt::LeftButton);
    EXPECT_EQ(lines->rowCount(), 0);
    EXPECT_EQ(page.adjustment_no_input->text(), inventory->next_adjustment_no());
    EXPECT_TRUE(page.adjustment_notes->toPlainText().isEmpty());
    EXPECT_EQ(page.adjustment_warehouse_combo->currentIndex(), 1);  // kept
  });
  EXPECT_EQ(count("inventory_adjustments"), 0);
}

TEST_F(InventoryDocumentsTest, TransferKeepsOneLinePerProductChecksTheSourceAndMovesBothBalances) {
  const qint64 north = new_warehouse(QStringLiteral("فرع الشمال"));
  const qint64 sugar = product({"SG", QStringLiteral("سكر"), 5, 2});
  product({"SL", QStringLiteral("ملح"), 4, 1});
  InventoryPage& page = open();
  const QString first_no = inventory->next_transfer_no();
  with_transfer(page, [&](QDialog& dialog) {
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("نسخ / تحويل لمستودع آخر"));
    EXPECT_FALSE(page.from_warehouse_combo->isEnabled());
    EXPECT_EQ(page.from_warehouse_combo->count(), 1);
    EXPECT_EQ(page.to_warehouse_combo->currentData().toLongLong(), north);
    QTableWidget* lines = page.transfer_table;

    pick(page, dialog, QStringLiteral("SG"));
    type_into(lines, 0, 2, QStringLiteral("6"));
    // The sugar picked again goes to its line, whose quantity stays.
    pick(page, dialog, QStringLiteral("SG"));
    ASSERT_EQ(lines->rowCount(), 1);
    EXPECT_EQ(cell(lines, 0, 2), QStringLiteral("6"));
    EXPECT_EQ(lines->currentRow(), 0);
    EXPECT_EQ(lines->currentColumn(), 2);
    pick(page, dialog, QStringLiteral("SL"));
    ASSERT_EQ(lines->rowCount(), 2);
    EXPECT_EQ(cell(lines, 1, 2), QStringLiteral("1.00"));
    page.transfer_notes->setPlainText(QStringLiteral("ملاحظة"));
    QTest::mouseClick(button(dialog, QStringLiteral("حفظ التحويل")), Qt::LeftButton);
    EXPECT_EQ(prompts->last("warning").title, QStringLiteral("تعذر الحفظ"));
    EXPECT_EQ(prompts->last("warning").text, QStringLiteral("الرصيد غير كافٍ للصنف سكر في المستودع، المتوفر 5.000"));
    EXPECT_EQ(lines->rowCount(), 2);
    EXPECT_EQ(page.transfer_no_input->text(), first_no);
    EXPECT_EQ(page.transfer_notes->toPlainText(), QStringLiteral("ملاحظة"));
    EXPECT_EQ(count("stock_transfers"), 0);

    // Clicking the name removes nothing; the delete cell removes its line.
    emit lines->cellClicked(1, 1);
    EXPECT_EQ(lines->rowCount(), 2);
    emit lines->cellClicked(1, 3);
    ASSERT_EQ(lines->rowCount(), 1);
    type_into(lines, 0, 2, QStringLiteral("3"));
    const int searches = repository->searches;
    QTest::mouseClick(button(dialog, QStringLiteral("حفظ التحويل")), Qt::LeftButton);
    EXPECT_EQ(prompts->last("information").text, QStringLiteral("تم حفظ تحويل المستودعات رقم ") + first_no);
    EXPECT_EQ(lines->rowCount(), 0);
    EXPECT_TRUE(page.transfer_notes->toPlainText().isEmpty());
    EXPECT_EQ(page.transfer_no_input->text(), inventory->next_transfer_no());
    EXPECT_NE(page.transfer_no_input->text(), first_no);
    EXPECT_EQ(page.to_warehouse_combo->currentData().toLongLong(), north);
    EXPECT_EQ(repository->searches, searches + 1);
    EXPECT_EQ(cell(page.stock_table, row_of(page.stock_table, QStringLiteral("سكر")), 2), QStringLiteral("2.000"));
  });
  EXPECT_DOUBLE_EQ(balance(sugar, 1), 2.0);
  EXPECT_DOUBLE_EQ(balance(sugar, north), 3.0);
  EXPECT_EQ(count("stock_movements", "product_id = ? AND movement_type = 'stock_transfer_out' AND warehouse_id = 1 "
                                     "AND quantity = -3",
                  {sugar}),
            1);
  EXPECT_EQ(count("stock_movements", "product_id = ? AND movement_type = 'stock_transfer_in' AND warehouse_id = ? "
                                     "AND quantity = 3",
                  {sugar, north}),
            1);
  EXPECT_TRUE(stock_invariant_breaches().isEmpty());
}

// A document whose answer was lost, its form closed (asked first): the same
// document entered in a new form once the main device is back is the
// stored one under its number. 2 boxes moved, not 4; and a count of 7 is
// the same count though the new form shows the 7 it set as the balance.
TEST_F(InventoryDocumentsTest, ADocumentEnteredAgainAfterItsFormClosedIsStoredOnce) {
  const qint64 north = new_warehouse(QStringLiteral("فرع الشمال"));
  const qint64 box = product({"BX", QStringLiteral("صندوق"), 5, 10});
  const qint64 milk = product({"M1", QStringLiteral("حليب"), 10, 6, 2.5});
  const StoppingMainDevice main_device;
  InventoryPage& page = open();
  const struct {
    const char* what;
    QString open_text;
    QString code;
    QPointer<QTableWidget> InventoryPage::*table;
    int column;
    QString typed;
    QPointer<QLineEdit> InventoryPage::*number_input;
    QString save_text;
    QString stored_table;
    const char* saved_key;
    QString second_system;  // the system figure the new form shows ("": none)
    std::function<void()> stored_once;
  } documents[] = {
      {"a transfer", QStringLiteral("تحويل مستودع"), QStringLiteral("BX"), &InventoryPage::transfer_table, 2,
       QStringLiteral("2"), &InventoryPage::transfer_no_input, QStringLiteral("حفظ التحويل"),
       QStringLiteral("stock_transfers"), "inventory.transfer_saved", QString(),
       [&] {
         EXPECT_DOUBLE_EQ(
             sql_value("SELECT current_balance FROM product_stocks WHERE product_id = ? AND warehouse_id = ?", {box, north})
                 .toDouble(),
             2);
       }},
      {"a count", QStringLiteral("جرد وتعديل الرصيد (الاتلاف)"), QStringLiteral("M1"), &InventoryPage::adjustment_table, 3,
       QStringLiteral("7"), &InventoryPage::adjustment_no_input, QStringLiteral("حفظ تسوية الجرد"),
       QStringLiteral("inventory_adjustments"), "inventory.adjustment_saved", QStringLiteral("7.000"),
       [&] {
         EXPECT_DOUBLE_EQ(balance(milk, 1), 7.0);
         EXPECT_EQ(count("stock_movements", "product_id = ? AND movement_type = 'inventory_adjustment'", {milk}), 1);
       }},
  };
  for (const auto& d : documents) {
    SCOPED_TRACE(d.what);
    const auto type = [&](QDialog& dialog) {
      pick(page, dialog, d.code);
      type_into(page.*d.table, 0, d.column, d.typed);
    };
    prompts->seen.clear();
    const qint64 stored = count(d.stored_table);
    QString number;
    prompts->answers = {true};  // leave the form
    with_dialog(page, d.open_text, [&](QDialog& dialog) {
      type(dialog);
      number = (page.*d.number_input)->text();
      StoppingMainDevice::lose_next_commit(CommitLoss::AnswerLost);
      QTest::mouseClick(button(dialog, d.save_text), Qt::LeftButton);
      EXPECT_EQ(prompts->last("warning").title, QStringLiteral("لم يتأكد الحفظ بعد"));
      StoppingMainDevice::switch_on();
      QTest::keyClick(&dialog, Qt::Key_Escape);
      EXPECT_EQ(prompts->count("question"), 1);
    });
    prompts->seen.clear();
    ASSERT_EQ(count(d.stored_table), stored + 1);
    with_dialog(page, d.open_text, [&](QDialog& dialog) {
      type(dialog);
      if (!d.second_system.isEmpty()) {
        EXPECT_EQ(cell(page.*d.table, 0, 2), d.second_system);
      }
      EXPECT_NE((page.*d.number_input)->text(), number);  // the stored one took its number
      QTest::mouseClick(button(dialog, d.save_text), Qt::LeftButton);
    });
    EXPECT_EQ(count(d.stored_table), stored + 1);
    EXPECT_EQ(prompts->last("information").text, page.tr_text(QString::fromLatin1(d.saved_key), {{"number", number}}));
    d.stored_once();
  }
  EXPECT_TRUE(stock_invariant_breaches().isEmpty());
}

TEST_F(InventoryDocumentsTest, TransferRulesAnswerInTheirOrder) {
  product({"W1", QStringLiteral("ماء"), 5, 1});
  InventoryPage& page = open();
  with_transfer(page, [&](QDialog& dialog) {
    // One warehouse only: source and destination are the same.
    QTest::mouseClick(button(dialog, QStringLiteral("حفظ التحويل")), Qt::LeftButton);
    EXPECT_EQ(prompts->last("warning").text, QStringLiteral("لا يمكن التحويل إلى نفس المستودع"));
  });
  new_warehouse(QStringLiteral("فرع"));
  with_transfer(page, [&](QDialog& dialog) {
    QTest::mouseClick(button(dialog, QStringLiteral("حفظ التحويل")), Qt::LeftButton);
    EXPECT_EQ(prompts->last("warning").text, QStringLiteral("لا يمكن حفظ تحويل بدون أصناف"));
    pick(page, dialog, QStringLiteral("W1"));
    for (const QString& typed : {QString(), QStringLiteral("0"), QStringLiteral("-2")}) {
      type_into(page.transfer_table, 0, 2, typed);
      QTest::mouseClick(button(dialog, QStringLiteral("حفظ التحويل")), Qt::LeftButton);
      EXPECT_EQ(prompts->last("warning").text, QStringLiteral("كمية التحويل يجب أن تكون أكبر من صفر"));
    }
    // What is no number is the screen's to refuse, naming the line.
    type_into(page.transfer_table, 0, 2, QStringLiteral("abc"));
    QTest::mouseClick(button(dialog, QStringLiteral("حفظ التحويل")), Qt::LeftButton);
    EXPECT_EQ(prompts->last("warning").text,
              QStringLiteral("الكمية - \u2068ماء\u2069: «abc» ليس رقمًا؛ يُكتب الرقم بالأرقام مع فاصلة عشرية واحدة فقط، فلم يُحفظ شيء"));
  });
  EXPECT_EQ(count("stock_transfers"), 0);
}

TEST_F(InventoryDocumentsTest, WarehouseChoicesFollowThePagesWarehouse) {
  const qint64 second = new_warehouse(QStringLiteral("فرع 2"));
  struct Case {
    UserRecord user;
    qint64 destination;
    bool source_fixed;
  };
  const Case cases[] = {{admin(1), second, true}, {admin(second), 1, true}, {admin(99), 1, false}};
  for (const Case& c : cases) {
    InventoryPage& page = open(c.user);
    with_transfer(page, [&](QDialog&) {
      EXPECT_EQ(page.to_warehouse_combo->currentData().toLongLong(), c.destination);
      EXPECT_EQ(page.from_warehouse_combo->isEnabled(), !c.source_fixed);
      EXPECT_EQ(page.from_warehouse_combo->count(), c.source_fixed ? 1 : 2);
    });
    // The combos died with their dialog: refilling skips and forgets them.
    page._load_warehouses();
    EXPECT_TRUE(page.to_warehouse_combo.isNull());
  }
}

TEST_F(InventoryDocumentsTest, ClosingADialogReloadsTheGridWithTheSearchInForce) {
  product({"N1", QStringLiteral("نعناع"), 2, 1});
  product({"L1", QStringLiteral("ليمون"), 2, 1});
  InventoryPage& page = open();
  QTest::keyClicks(page.stock_search, QStringLiteral("L1"));
  page.stock_search_timer->stop();
  const int searches = repository->searches;
  with_count(page, [&](QDialog&) { sql_exec("UPDATE product_stocks SET current_balance = 9"); });
  EXPECT_EQ(repository->searches, searches + 1);
  ASSERT_EQ(page.stock_table->rowCount(), 1);
  EXPECT_EQ(cell(page.stock_table, 0, 2), QStringLiteral("9.000"));
}

// What no quantity cell takes lands in one (a long barcode, a code with
// letters): a product's code or barcode is refused naming the product, and
// a figure past the largest is refused as typed, in plain digits. Nothing is stored:
// the stock and the books stay as they were, in either language.
TEST_F(InventoryDocumentsTest, AScanOrAProductsCodeInAQuantityCellIsRefusedAndNothingIsStored) {
  const qint64 soap = product({"S1", QStringLiteral("صابون"), 0, 3, 2.5, QStringLiteral("6281234567890")});
  product({"R1", QStringLiteral("أرز"), 0, 3, 2});
  new_warehouse(QStringLiteral("فرع"));
  // The soap on the shelf came in by a count of its own, in the books too.
  Record opening{{"warehouse_id", 1}};
  inventory->create_adjustment(acting_administrator(), opening,
                               {Record{{"product_id", soap}, {"product_name", QStringLiteral("صابون")},
                                       {"system_quantity", 0}, {"counted_quantity", 48}}});
  const auto soap_stock = [&] {
    return sql_value(QStringLiteral("SELECT current_balance FROM product_stocks WHERE product_id = ? AND warehouse_id = 1"),
                     {soap}).toDouble();
  };
  for (const QString language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    SCOPED_TRACE(language.toStdString());
    set_setting(QStringLiteral("app_language"), language);
    const Translator shown(language);
    InventoryPage& page = open();
    const QString soap_name = shown.product_name(QStringLiteral("صابون"), QString());
    const auto code_refusal = [&](const QString& field, const QString& typed, const QString& product_name) {
      return shown.text(QStringLiteral("refusal.product_code_as_quantity"),
                        {{"field", shown.text(field) + QStringLiteral(" - \u2068") + soap_name + QChar(0x2069)}, {"value", typed}, {"product", product_name}});
    };
    const auto past_bound = [&](const QString& field, const QString& typed) {
      return shown.text(QStringLiteral("refusal.number_past_bounds"),
                        {{"field", shown.text(field) + QStringLiteral(" - \u2068") + soap_name + QChar(0x2069)},
                         {"value", typed},
                         {"lowest", field == QLatin1String("pos.quantity") ? "-1000000000000.000" : "0.000"},
                         {"highest", "1000000000000.000"}});
    };
    const auto pick_in = [&](QDialog& dialog, const QString& term) {
      auto* search = page.product_tables.value(0)->parentWidget()->findChild<QLineEdit*>();
      search->clear();
      QTest::keyClicks(search, term);
      QTest::mouseClick(button(dialog, page.tr_text(QStringLiteral("action.add"))), Qt::LeftButton);
    };
    struct Case {
      QString typed;
      QString refusal_of_count;     // in the stock count's counted cell
      QString refusal_of_transfer;  // in the transfer's quantity cell
    };
    const QList<Case> cases = {
        {QStringLiteral("6281234567890"),
         code_refusal(QStringLiteral("inventory.actual_qty"), QStringLiteral("6281234567890"), soap_name),
         code_refusal(QStringLiteral("pos.quantity"), QStringLiteral("6281234567890"), soap_name)},
        {QStringLiteral("R1"),
         code_refusal(QStringLiteral("inventory.actual_qty"), QStringLiteral("R1"), shown.product_name(QStringLiteral("أرز"), QString())),
         code_refusal(QStringLiteral("pos.quantity"), QStringLiteral("R1"), shown.product_name(QStringLiteral("أرز"), QString()))},
        {QStringLiteral("6281000000011"), past_bound(QStringLiteral("inventory.actual_qty"), QStringLiteral("6281000000011")),
         past_bound(QStringLiteral("pos.quantity"), QStringLiteral("6281000000011"))},
        {QStringLiteral("1000000000000000000000"),
         past_bound(QStringLiteral("inventory.actual_qty"), QStringLiteral("1000000000000000000000")),
         past_bound(QStringLiteral("pos.quantity"), QStringLiteral("1000000000000000000000"))},
    };
    const qint64 entries = count(QStringLiteral("journal_entries"));
    bool counted = false;
    prompts->on_dialog = [&](QDialog& dialog) -> int {
      counted = true;
      pick_in(dialog, QStringLiteral("S1"));
      EXPECT_EQ(page.adjustment_table->rowCount(), 1);
      if (page.adjustment_table->rowCount() != 1) return int(QDialog::Rejected);
      for (const Case& c : cases) {
        type_into(page.adjustment_table, 0, 3, c.typed);
        QTest::keyClick(page.adjustment_table, Qt::Key_Return);
        QTest::mouseClick(button(dialog, page.tr_text(QStringLiteral("inventory.save_adjustment"))), Qt::LeftButton);
        EXPECT_EQ(prompts->last("warning").text, c.refusal_of_count) << c.typed.toStdString();
        expect_name_drawn_first(prompts->last("warning").text, soap_name, c.typed, language);
        EXPECT_EQ(cell(page.adjustment_table, 0, 3), c.typed);
      }
      return int(QDialog::Rejected);
    };
    QTest::mouseClick(button(page, page.tr_text(QStringLiteral("inventory.adjust_balance"))), Qt::LeftButton);
    EXPECT_TRUE(counted);
    EXPECT_EQ(count(QStringLiteral("inventory_adjustments")), 1);  // the opening count alone
    EXPECT_EQ(count(QStringLiteral("journal_entries")), entries);
    EXPECT_EQ(soap_stock(), 48.0);

    bool moved = false;
    prompts->on_dialog = [&](QDialog& dialog) -> int {
      moved = true;
      pick_in(dialog, QStringLiteral("S1"));
      EXPECT_EQ(page.transfer_table->rowCount(), 1);
      if (page.transfer_table->rowCount() != 1) return int(QDialog::Rejected);
      for (const Case& c : cases) {
        type_into(page.transfer_table, 0, 2, c.typed);
        QTest::mouseClick(button(dialog, page.tr_text(QStringLiteral("inventory.save_transfer"))), Qt::LeftButton);
        EXPECT_EQ(prompts->last("warning").text, c.refusal_of_transfer) << c.typed.toStdString();
        expect_name_drawn_first(prompts->last("warning").text, soap_name, c.typed, language);
      }
      return int(QDialog::Rejected);
    };
    QTest::mouseClick(button(page, page.tr_text(QStringLiteral("inventory.transfer"))), Qt::LeftButton);
    EXPECT_TRUE(moved);
    prompts->on_dialog = nullptr;
    EXPECT_EQ(count(QStringLiteral("stock_transfers")), 0);
    EXPECT_EQ(soap_stock(), 48.0);
  }
  testing::expect_books_check_passes(QStringLiteral("count_with_a_scan.db"));
}

// A name with a bracket left open ("زيت (كبير") on the English program: the
// refusal still reads caption, name, colon, figure, in the count and in the
// transfer alike.
TEST_F(InventoryDocumentsTest, ARefusalNamingALineReadsInOrderWhateverTheProductsName) {
  const QString name = QStringLiteral("زيت (كبير");
  stocked(QStringLiteral("O1"), name, 5, 2);
  new_warehouse(QStringLiteral("فرع"));
  set_setting(QStringLiteral("app_language"), QStringLiteral("en"));
  InventoryPage& page = open();
  const qint64 counts = count(QStringLiteral("inventory_adjustments"));
  const QString typed = QStringLiteral("6281000000011");
  const struct {
    const char* document;
    QPointer<QTableWidget> InventoryPage::*table;
    int column;
    const char* save;
    QString caption;
  } documents[] = {
      {"inventory.adjust_balance", &InventoryPage::adjustment_table, 3, "inventory.save_adjustment",
       QStringLiteral("Actual Qty")},
      {"inventory.transfer", &InventoryPage::transfer_table, 2, "inventory.save_transfer", QStringLiteral("Quantity")},
  };
  for (const auto& d : documents) {
    SCOPED_TRACE(d.document);
    with_dialog(page, page.tr_text(QString::fromLatin1(d.document)), [&](QDialog& dialog) {
      pick(page, dialog, QStringLiteral("O1"));
      QTableWidget* lines = page.*d.table;
      ASSERT_EQ(lines->rowCount(), 1);
      type_into(lines, 0, d.column, typed);
      QTest::mouseClick(button(dialog, page.tr_text(QString::fromLatin1(d.save))), Qt::LeftButton);
      const QString refusal = prompts->last("warning").text;
      EXPECT_TRUE(refusal.startsWith(d.caption + QStringLiteral(" - \u2068") + name + QStringLiteral("\u2069: "))) << refusal.toStdString();
      expect_name_drawn_first(refusal, name, typed, QStringLiteral("en"));
    });
  }
  EXPECT_EQ(count(QStringLiteral("inventory_adjustments")), counts);
  EXPECT_EQ(count(QStringLiteral("stock_transfers")), 0);
}

// A shop that numbers its own goods: Rice is coded "24" (and so barcoded).
// 24 bags of flour counted and typed by hand are 24; the same two digits
// from a scanner into Flour's counted cell are Rice's code, scanned as a
// product: Rice gets its line and Flour's cell keeps its figure. A scanned
// code that names no product stays in the search for the next scan. What
// the save would refuse shows no difference. Every case starts on Flour's
// one line, in either language.
TEST_F(InventoryDocumentsTest, AFigureTypedByHandIsACountWhateverCodeItEqualsAndAScanIsAProduct) {
  stocked(QStringLiteral("24"), QStringLiteral("أرز"), 10, 2, QStringLiteral("24"));
  const qint64 flour = stocked(QStringLiteral("F1"), QStringLiteral("طحين"), 30, 1.5);
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    SCOPED_TRACE(language.toStdString());
    set_setting(QStringLiteral("app_language"), language);
    const Translator shown(language);
    const QString caption = shown.text(QStringLiteral("inventory.actual_qty")) + QStringLiteral(" - \u2068") +
                            shown.product_name(QStringLiteral("طحين"), QString()) + QChar(0x2069);
    struct Case {
      const char* what;
      QString keys;
      quint64 gap;
      QString difference;  // shown before saving ("—": none)
      QString refusal;     // empty: saved as `saved`
      double saved;
      QString scanned;     // a scan: the product it gave a line ("": none, the search keeps it)
    };
    const double before = balance(flour, 1);
    const QList<Case> cases = {
        {"24 by hand", QStringLiteral("24"), kHandKeyMs, InventoryPage::_fmt(24 - before), {}, 24, {}},
        {"24.0 by hand", QStringLiteral("24.0"), kHandKeyMs, QStringLiteral("0.000"), {}, 24, {}},
        {"Rice's code scanned", QStringLiteral("24"), kScannerKeyMs, QStringLiteral("0.000"), {}, 0,
         shown.product_name(QStringLiteral("أرز"), {})},
        {"a 13-digit scan", QStringLiteral("6281000000011"), kScannerKeyMs, QStringLiteral("0.000"), {}, 0, {}},
        {"a scan of no product's code", QStringLiteral("12345678"), kScannerKeyMs, QStringLiteral("0.000"), {}, 0, {}},
        {"letters by hand", QStringLiteral("abc"), kHandKeyMs, QStringLiteral("—"),
         shown.text(QStringLiteral("refusal.number_unreadable"), {{"field", caption}, {"value", "abc"}}), 0, {}},
    };
    InventoryPage& page = open();
    with_dialog(page, page.tr_text(QStringLiteral("inventory.adjust_balance")), [&](QDialog& dialog) {
      on_screen(dialog);
      QTableWidget* lines = page.adjustment_table;
      QLineEdit* search = picker_search(page);
      for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const qint64 counts = count(QStringLiteral("inventory_adjustments"));
        const qint64 entries = count(QStringLiteral("journal_entries"));
        pick(page, dialog, QStringLiteral("F1"));
        ASSERT_EQ(lines->rowCount(), 1);
        // The add put the keyboard on the line's counted cell.
        EXPECT_EQ(QApplication::focusWidget(), lines);
        EXPECT_EQ(lines->currentRow(), 0);
        EXPECT_EQ(lines->currentColumn(), 3);
        const QString held = cell(lines, 0, 3);
        const bool scan = c.gap == kScannerKeyMs;
        keys.pause(1000);
        keys.type(c.keys, c.gap, true);
        if (scan) {
          EXPECT_TRUE(QTest::qWaitFor(
              [&] { return c.scanned.isEmpty() ? search->selectedText() == c.keys : lines->rowCount() == 2; }, 5000));
          EXPECT_EQ(cell(lines, 0, 3), held);
          EXPECT_FALSE(lines->item(0, 3)->data(InventoryPage::kScannedRole).toBool());
          EXPECT_EQ(cell(lines, 0, 4), c.difference);
          ASSERT_EQ(lines->rowCount(), c.scanned.isEmpty() ? 1 : 2);
          if (!c.scanned.isEmpty()) {
            EXPECT_EQ(cell(lines, 1, 1), c.scanned);
          }
          QTest::mouseClick(button(dialog, page.tr_text(QStringLiteral("action.clear"))), Qt::LeftButton);
          EXPECT_EQ(lines->rowCount(), 0);
          EXPECT_EQ(count(QStringLiteral("inventory_adjustments")), counts);
          continue;
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return cell(lines, 0, 3) == c.keys; }, 5000)) << cell(lines, 0, 3).toStdString();
        EXPECT_EQ(cell(lines, 0, 4), c.difference);
        QTest::mouseClick(button(dialog, page.tr_text(QStringLiteral("inventory.save_adjustment"))), Qt::LeftButton);
        if (c.refusal.isEmpty()) {
          EXPECT_EQ(prompts->last("information").title, page.tr_text(QStringLiteral("message.saved")));
          EXPECT_EQ(lines->rowCount(), 0);
          EXPECT_DOUBLE_EQ(sql_value("SELECT counted_quantity FROM inventory_adjustment_items ORDER BY id DESC LIMIT 1")
                               .toDouble(),
                           c.saved);
          EXPECT_DOUBLE_EQ(balance(flour, 1), c.saved);
        } else {
          EXPECT_EQ(prompts->last("warning").text, c.refusal);
          expect_name_drawn_first(prompts->last("warning").text, QStringLiteral("طحين"), c.keys, language);
          EXPECT_EQ(cell(lines, 0, 3), c.keys);  // the form stays as it was
          EXPECT_EQ(count(QStringLiteral("inventory_adjustments")), counts);
          EXPECT_EQ(count(QStringLiteral("journal_entries")), entries);
        }
      }
    });
    EXPECT_DOUBLE_EQ(balance(flour, 1), 24.0);
  }
  testing::expect_books_check_passes(QStringLiteral("count_of_a_short_code.db"));
}

// Milk found on two shelves: adding it again goes to its one line, so the
// count the screen shows is the count stored. A caller that sends two lines
// of one product anyway is refused by the service, and nothing is stored.
TEST_F(InventoryDocumentsTest, ACountKeepsOneLinePerProductAndTheServiceRefusesTwo) {
  const qint64 milk = stocked(QStringLiteral("M1"), QStringLiteral("حليب"), 20, 2);
  InventoryPage& page = open();
  with_count(page, [&](QDialog& dialog) {
    on_screen(dialog);
    QTableWidget* lines = page.adjustment_table;
    pick(page, dialog, QStringLiteral("M1"));
    keys.by_hand(QStringLiteral("12"), true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return cell(lines, 0, 3) == QStringLiteral("12"); }, 5000));
    pick(page, dialog, QStringLiteral("M1"));
    ASSERT_EQ(lines->rowCount(), 1);
    EXPECT_EQ(lines->currentColumn(), 3);
    keys.by_hand(QStringLiteral("27"), true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return cell(lines, 0, 3) == QStringLiteral("27"); }, 5000));
    EXPECT_EQ(cell(lines, 0, 4), QStringLiteral("7.000"));
    QTest::mouseClick(button(dialog, QStringLiteral("حفظ تسوية الجرد")), Qt::LeftButton);
    EXPECT_EQ(prompts->last("information").title, QStringLiteral("تم الحفظ"));
  });
  EXPECT_DOUBLE_EQ(balance(milk, 1), 27.0);

  const qint64 counts = count(QStringLiteral("inventory_adjustments"));
  const qint64 entries = count(QStringLiteral("journal_entries"));
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    Record twice{{"warehouse_id", 1}};
    const Record first{{"product_id", milk}, {"product_name", QStringLiteral("حليب")}, {"counted_quantity", 12}};
    // The same product, its id written another way.
    const Record second{{"product_id", QString::number(milk)}, {"product_name", QStringLiteral("حليب")},
                        {"counted_quantity", 15}};
    QString refusal;
    try {
      inventory->create_adjustment(acting_administrator(), twice, {first, second});
    } catch (const std::exception& error) {
      refusal = Translator(language).refusal(QString::fromUtf8(error.what()));
    }
    EXPECT_EQ(refusal, Translator(language).text(QStringLiteral("refusal.count_product_twice"),
                                                 {{"product", Translator(language).stored_product_name("حليب")}}));
  }
  EXPECT_EQ(count(QStringLiteral("inventory_adjustments")), counts);
  EXPECT_EQ(count(QStringLiteral("journal_entries")), entries);
  EXPECT_DOUBLE_EQ(balance(milk, 1), 27.0);
  testing::expect_books_check_passes(QStringLiteral("count_one_line_per_product.db"));
}

// A count day with a scanner: 30 codes scanned one after another at a
// scanner's pace give 30 lines, each with the keyboard on its counted cell
// and the box empty for the next code. The keyboard is left on the last
// line's cell: each next code is still a product scanned, not a count, and
// the cell keeps its figure. Scanning a listed one again goes to its line,
// where the clerk types the count by hand.
TEST_F(InventoryDocumentsTest, ThirtyCodesScannedIntoTheSearchGiveThirtyLinesAndAnEmptyBoxEachTime) {
  QList<qint64> ids;
  QStringList barcodes;
  for (int i = 1; i <= 30; ++i) {
    barcodes << QStringLiteral("62810000%1").arg(i * 7, 5, 10, QLatin1Char('0'));
    ids << stocked(QStringLiteral("P%1").arg(i), QStringLiteral("صنف %1").arg(i, 2, 10, QLatin1Char('0')), i % 4,
                   1.25, barcodes.last());
  }
  InventoryPage& page = open();
  with_count(page, [&](QDialog& dialog) {
    on_screen(dialog);
    QTableWidget* lines = page.adjustment_table;
    QLineEdit* search = picker_search(page);
    search->setFocus();  // the clerk starts in the search, and only scans
    const int asked = catalogue->searches;
    // In an order of their own, not the list's.
    for (int n = 0; n < 30; ++n) {
      const int i = (n * 11) % 30;
      SCOPED_TRACE(barcodes[i].toStdString());
      keys.scan(barcodes[i]);
      ASSERT_TRUE(QTest::qWaitFor([&] { return lines->rowCount() == n + 1; }, 5000)) << lines->rowCount();
      EXPECT_EQ(cell_id(lines->item(n, 0)), ids[i]);
      if (n > 0) {
        EXPECT_EQ(cell(lines, n - 1, 3), cell(lines, n - 1, 2));  // the code was no count
        EXPECT_FALSE(lines->item(n - 1, 3)->data(InventoryPage::kScannedRole).toBool());
      }
      EXPECT_TRUE(search->text().isEmpty());
      EXPECT_EQ(QApplication::focusWidget(), lines);
      EXPECT_EQ(lines->currentRow(), n);
      EXPECT_EQ(lines->currentColumn(), 3);
    }
    // Counted again on another shelf: the same line, the count typed there.
    for (const int i : {4, 17, 29}) {
      int line = -1;
      for (int row = 0; row < lines->rowCount(); ++row)
        if (cell_id(lines->item(row, 0)) == ids[i]) line = row;
      keys.scan(barcodes[i]);
      EXPECT_TRUE(QTest::qWaitFor([&] { return lines->currentRow() == line; }, 5000)) << lines->currentRow();
      EXPECT_EQ(lines->rowCount(), 30);
      EXPECT_TRUE(search->text().isEmpty());
      keys.by_hand(QStringLiteral("12"), true);
      EXPECT_TRUE(QTest::qWaitFor([&] { return cell(lines, line, 3) == QStringLiteral("12"); }, 5000));
    }
    // Every code scanned is one the picker lists: the catalogue is not
    // asked again, neither key by key nor on the Enter.
    EXPECT_EQ(catalogue->searches, asked);
    QTest::mouseClick(button(dialog, QStringLiteral("حفظ تسوية الجرد")), Qt::LeftButton);
    EXPECT_EQ(prompts->last("information").title, QStringLiteral("تم الحفظ"));
  });
  EXPECT_EQ(count(QStringLiteral("inventory_adjustment_items"), "adjustment_id = (SELECT MAX(id) FROM inventory_adjustments)"),
            30);
  for (int i = 0; i < 30; ++i) EXPECT_DOUBLE_EQ(balance(ids[i], 1), (i == 4 || i == 17 || i == 29) ? 12.0 : (i + 1) % 4);
  EXPECT_TRUE(stock_invariant_breaches().isEmpty());
  testing::expect_books_check_passes(QStringLiteral("count_of_thirty_scans.db"));
}

// A count and a transfer with a scanner in one hand: a one-character code
// scanned while the keyboard sits on a line's cell adds its product, the
// cell keeping its figure; a figure typed into a cell without Enter, then a
// scan (stalled inside by a loaded machine), is that line's figure as if
// entered, and a slip typed so is refused in words with its text kept.
// What is stored, and the stock after it, is what the screen showed.
TEST_F(InventoryDocumentsTest, AScanAfterAHandsFigureKeepsItAndAOneCharacterCodeIsAScan) {
  const qint64 north = new_warehouse(QStringLiteral("فرع الشمال"));
  struct Product {
    const char* code;
    const char* name;
    qint64 id = 0;
  };
  Product goods[] = {{"2000001", "جبن"}, {"7", "تمر"}, {"2000003", "صابون"},
                     {"2000004", "زيت"}, {"2000005", "حليب"}, {"2000006", "شاي"}};
  for (Product& p : goods) p.id = stocked(QString::fromLatin1(p.code), QString::fromUtf8(p.name), 30, 2);
  enum Kind { Count, Transfer };
  for (const Kind kind : {Count, Transfer}) {
    SCOPED_TRACE(kind == Count ? "count" : "transfer");
    InventoryPage& page = open();
    const auto steps = [&](QDialog& dialog) {
      on_screen(dialog);
      QTableWidget* lines = kind == Count ? page.adjustment_table.data() : page.transfer_table.data();
      const int column = kind == Count ? 3 : 2;
      QLineEdit* search = picker_search(page);
      const auto line_count = [&] { return lines->rowCount(); };
      const auto figure = [&](int row) { return cell(lines, row, column); };
      const auto wait_lines = [&](int n) { return QTest::qWaitFor([&] { return line_count() == n; }, 5000); };
      search->setFocus();
      keys.scan(QStringLiteral("2000001"));  // Cheese
      ASSERT_TRUE(wait_lines(1));
      keys.by_hand(QStringLiteral("14"), true);
      ASSERT_TRUE(QTest::qWaitFor([&] { return figure(0) == QStringLiteral("14"); }, 5000));
      keys.scan(QStringLiteral("7"));  // Dates, on Cheese's cell
      ASSERT_TRUE(wait_lines(2)) << figure(0).toStdString();
      EXPECT_EQ(cell_id(lines->item(1, 0)), goods[1].id);
      EXPECT_EQ(figure(0), QStringLiteral("14"));
      EXPECT_EQ(lines->currentRow(), 1);
      keys.by_hand(QStringLiteral("22"), true);
      EXPECT_TRUE(QTest::qWaitFor([&] { return figure(1) == QStringLiteral("22"); }, 5000));
      keys.scan(QStringLiteral("2000003"));  // Soap
      ASSERT_TRUE(wait_lines(3));
      keys.by_hand(QStringLiteral("20"), false);
      keys.scan(QStringLiteral("2000004"), nullptr, {3, 120});  // Oil, stalled after its 3rd key
      ASSERT_TRUE(wait_lines(4)) << figure(2).toStdString();
      EXPECT_EQ(cell_id(lines->item(3, 0)), goods[3].id);
      EXPECT_EQ(figure(2), QStringLiteral("20"));
      EXPECT_FALSE(lines->item(2, column)->data(InventoryPage::kScannedRole).toBool());
      if (kind == Count) EXPECT_EQ(cell(lines, 2, 4), InventoryPage::_fmt(20 - 30));
      keys.by_hand(QStringLiteral("5"), true);
      EXPECT_TRUE(QTest::qWaitFor([&] { return figure(3) == QStringLiteral("5"); }, 5000));
      keys.scan(QStringLiteral("2000005"));  // Milk, then a slip and Tea
      ASSERT_TRUE(wait_lines(5));
      keys.by_hand(QStringLiteral("abc"), false);
      keys.scan(QStringLiteral("2000006"), nullptr, {2, 80});
      ASSERT_TRUE(wait_lines(6));
      EXPECT_EQ(figure(4), QStringLiteral("abc"));
      if (kind == Count) EXPECT_EQ(cell(lines, 4, 4), QStringLiteral("—"));
      keys.by_hand(QStringLiteral("3"), true);
      EXPECT_TRUE(QTest::qWaitFor([&] { return figure(5) == QStringLiteral("3"); }, 5000));

      const QString save = page.tr_text(kind == Count ? QStringLiteral("inventory.save_adjustment")
                                                      : QStringLiteral("inventory.save_transfer"));
      const QString caption = page.tr_text(kind == Count ? QStringLiteral("inventory.actual_qty")
                                                         : QStringLiteral("pos.quantity")) +
                              QStringLiteral(" - \u2068") + QString::fromUtf8(goods[4].name) + QChar(0x2069);
      QTest::mouseClick(button(dialog, save), Qt::LeftButton);
      EXPECT_EQ(prompts->last("warning").text,
                page.tr_text(QStringLiteral("refusal.number_unreadable"), {{"field", caption}, {"value", "abc"}}));
      EXPECT_EQ(figure(4), QStringLiteral("abc"));
      lines->setCurrentCell(4, column);
      lines->setFocus();
      keys.by_hand(QStringLiteral("6"), true);
      EXPECT_TRUE(QTest::qWaitFor([&] { return figure(4) == QStringLiteral("6"); }, 5000));
      QStringList shown;
      for (int row = 0; row < line_count(); ++row) shown << figure(row);
      EXPECT_EQ(shown, QStringList({"14", "22", "20", "5", "6", "3"}));
      QTest::mouseClick(button(dialog, save), Qt::LeftButton);
      EXPECT_EQ(prompts->last("information").title, page.tr_text(QStringLiteral("message.saved")));
    };
    if (kind == Count) with_count(page, steps);
    else with_transfer(page, steps);
    const double figures[] = {14, 22, 20, 5, 6, 3};
    const QString stored = kind == Count ? QStringLiteral("SELECT counted_quantity FROM inventory_adjustment_items "
                                                          "WHERE product_id = ? ORDER BY id DESC LIMIT 1")
                                         : QStringLiteral("SELECT quantity FROM stock_transfer_items "
                                                          "WHERE product_id = ? ORDER BY id DESC LIMIT 1");
    for (int i = 0; i < 6; ++i) {
      SCOPED_TRACE(goods[i].code);
      EXPECT_DOUBLE_EQ(sql_value(stored, {goods[i].id}).toDouble(), figures[i]);
      // The count sets the balance; the transfer then moves that much on.
      EXPECT_DOUBLE_EQ(balance(goods[i].id, 1), kind == Count ? figures[i] : 0.0);
      if (kind == Transfer) EXPECT_DOUBLE_EQ(balance(goods[i].id, north), figures[i]);
    }
  }
  EXPECT_TRUE(stock_invariant_breaches().isEmpty());
  testing::expect_books_check_passes(QStringLiteral("count_and_transfer_with_scans.db"));
}

// The transfer's search takes a scan the same way: one line per product,
// the box empty after each. A code whose product this warehouse cannot send
// adds nothing, not another product whose barcode merely holds the code.
TEST_F(InventoryDocumentsTest, AScanInTheTransfersSearchAddsOrGoesToItsOneLine) {
  new_warehouse(QStringLiteral("فرع الشمال"));
  const qint64 tea = stocked(QStringLiteral("T1"), QStringLiteral("شاي"), 30, 2, QStringLiteral("6281000000031"));
  stocked(QStringLiteral("24"), QStringLiteral("أرز"), 0, 2, QStringLiteral("24"));
  stocked(QStringLiteral("B1"), QStringLiteral("بن"), 4, 2, QStringLiteral("6281000000024"));
  InventoryPage& page = open();
  with_transfer(page, [&](QDialog& dialog) {
    on_screen(dialog);
    QTableWidget* lines = page.transfer_table;
    QLineEdit* search = picker_search(page);
    for (int n = 0; n < 2; ++n) {
      search->setFocus();
      keys.scan(QStringLiteral("6281000000031"));
      ASSERT_EQ(lines->rowCount(), 1);
      EXPECT_EQ(cell_id(lines->item(0, 0)), tea);
      EXPECT_TRUE(search->text().isEmpty());
      EXPECT_EQ(lines->currentColumn(), 2);
    }
    search->setFocus();
    keys.scan(QStringLiteral("24"));
    EXPECT_EQ(lines->rowCount(), 1);
    EXPECT_EQ(search->selectedText(), QStringLiteral("24"));  // the next scan replaces it

    // 24 boxes of tea: Rice's code from the scanner into the quantity cell
    // is a scan again (Rice adds nothing here), the figure by hand moves.
    keys.scan(QStringLiteral("6281000000031"));
    EXPECT_EQ(lines->currentColumn(), 2);
    EXPECT_EQ(QApplication::focusWidget(), lines);
    keys.scan(QStringLiteral("24"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return search->selectedText() == QStringLiteral("24"); }, 5000))
        << search->text().toStdString();
    EXPECT_EQ(lines->rowCount(), 1);
    EXPECT_EQ(cell(lines, 0, 2), QStringLiteral("1.00"));
    EXPECT_FALSE(lines->item(0, 2)->data(InventoryPage::kScannedRole).toBool());
    lines->setFocus();
    keys.by_hand(QStringLiteral("24"), true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return cell(lines, 0, 2) == QStringLiteral("24"); }, 5000));
    EXPECT_FALSE(lines->item(0, 2)->data(InventoryPage::kScannedRole).toBool());
    QTest::mouseClick(button(dialog, QStringLiteral("حفظ التحويل")), Qt::LeftButton);
    EXPECT_EQ(prompts->last("information").title, QStringLiteral("تم الحفظ"));
  });
  EXPECT_DOUBLE_EQ(balance(tea, 1), 6.0);
  EXPECT_DOUBLE_EQ(sql_value("SELECT quantity FROM stock_transfer_items").toDouble(), 24.0);
  testing::expect_books_check_passes(QStringLiteral("transfer_of_a_short_code.db"));
}

// A count through a link to the main device that delays every packet: the
// picker's search asks once the typing pauses, and a counted cell typed
// right after it, while the search is still answered, keeps every key, in
// order.
TEST_F(InventoryDocumentsTest, ACountedCellTypedWhileTheCountsSearchIsAnsweredKeepsEveryKey) {
  product({"M1", QStringLiteral("حليب"), 10, 6, 2.5});
  product({"M2", QStringLiteral("لبن"), 4, 3, 1.5});
  const StoppingMainDevice main_device;
  DelayedLink link(main_device_port());
  link.carry_the_pairing();
  InventoryPage& page = open();
  with_count(page, [&](QDialog& dialog) {
    pick(page, dialog, QStringLiteral("M1"));
    ASSERT_EQ(page.adjustment_table->rowCount(), 1);
    auto* search = page.product_tables.value(0)->parentWidget()->findChild<QLineEdit*>();
    search->clear();
    page.adjustment_table->editItem(page.adjustment_table->item(0, 3));
    auto* editor = page.adjustment_table->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->clear();
    link.set_delay(50, 50);
    {
      Typist searching(search, {QStringLiteral("M2")}, 30, 50, false);
      Typist counting(editor, {QStringLiteral("12")}, 120, 50 + 2 * 30);  // by hand
      EXPECT_TRUE(QTest::qWaitFor(
          [&] { return searching.done() && counting.done() && cell(page.adjustment_table, 0, 3) == "12"; }, 60000));
    }
    link.set_delay(0, 0);
    EXPECT_EQ(search->text(), QStringLiteral("M2"));
    EXPECT_EQ(cell(page.adjustment_table, 0, 3), QStringLiteral("12"));
    EXPECT_EQ(cell(page.adjustment_table, 0, 4), QStringLiteral("2.000"));
  });
  network::reset_pool();
}

}  // namespace
}  // namespace tarnu::testing
