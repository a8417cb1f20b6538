// The warehouses dialog driven as a user: the five copy modes, the rights
// computed at opening, and the guarded delete with its audit row.

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/repositories/inventory_repository.h"
#include "accounting_pos/services/inventory_service.h"
#include "accounting_pos/ui/catalogue/warehouses_dialog.h"
#include "accounting_pos/ui/settings/settings_hosts.h"
#include "accounting_pos/ui/catalogue/catalog_screens.h"
#include "ui/catalogue/catalog_screens_test_support.h"

namespace tarnu::testing {
namespace {

// Each test here opens the dialog on a prepared database, works it with key presses and clicks,
// and then compares the recorded prompts and the SQL rows with what the action should leave.
// `prompts` is shared by the test and the dialog: replies are queued in `answers` before an
// action, and `seen`, `last` and `count` are read after it. Table rows are looked up by warehouse
// name whenever one is needed, because saves and deletions change the table. Where an answer has
// to get lost after the commit, a repository that stores and then throws takes the place of the
// ordinary one. The last test reaches the dialog through the factory that the settings use.
class WarehousesDialogTest : public CatalogScreenTest {
 protected:
  // Matches the whole text of column 1 and gives -1 when no row has it, so tests also use it to
  // prove that a warehouse has left the table. Every row must have an item in column 1, since the
  // item is read without a null check.
  static int row_of(QTableWidget* table, const QString& name) {
    for (int r = 0; r < table->rowCount(); ++r)
      if (table->item(r, 1)->text() == name) return r;
    return -1;
  }
  // Finds a button by its caption among all nested children, so the text passed must be in the
  // language the dialog was built in. The result is null when no caption matches.
  static QPushButton* button(QWidget& dialog, const QString& text) {
    for (auto* b : dialog.findChildren<QPushButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }
  // Stock rows of a warehouse as "code:balance/opening".
  static QStringList stock_of(qint64 warehouse_id) {
    QStringList rows;
    // The query returns the opening balance first, but the text puts the current balance first;
    // reading by column name keeps the two apart. Sorting by product code lets the result be
    // compared as a list.
    for (const Record& row : sql_rows(QStringLiteral("SELECT p.code, s.opening_balance, s.current_balance FROM "
                                                     "product_stocks s JOIN products p ON p.id = s.product_id "
                                                     "WHERE s.warehouse_id = ? ORDER BY p.code"),
                                      {warehouse_id}))
      rows << QStringLiteral("%1:%2/%3")
                  .arg(row.value("code").toString())
                  .arg(row.value("current_balance").toDouble())
                  .arg(row.value("opening_balance").toDouble());
    // Whole numbers print without decimals, so a current and opening balance of 4 for product A
    // gives "A:4/4". A warehouse without stock rows gives an empty list.
    return rows;
  }
};

// All the modes run in one dialog, so each save must also leave the form ready for the next one.
TEST_F(WarehousesDialogTest, EachCopyModeGivesTheStockRowsOfTheSource) {
  const qint64 fruit = category(QStringLiteral("فواكه"));
  const qint64 source = warehouse(QStringLiteral("المصدر"));
  product(QStringLiteral("A"), QStringLiteral("تفاح"), 4, source, {{"main_category_id", fruit}});
  product(QStringLiteral("B"), QStringLiteral("موز"), 0, source);
  product(QStringLiteral("C"), QStringLiteral("عنب"), 7, 1);  // no row in the source
  struct Case {
    int mode_index;
    bool with_category;
    QStringList expected;
  };
  // A has 4 in the source and B has 0, which tells the modes apart. Index 0 copies nothing, 1
  // gives both products at zero, 2 gives both with their balances, 3 gives A alone at zero, and 4
  // gives A alone with its 4. The last case repeats index 2 with the category that A alone has, so
  // B drops out. C is stocked elsewhere and must never appear.
  const QList<Case> cases = {
      {0, false, {}},
      {1, false, {"A:0/0", "B:0/0"}},
      {2, false, {"A:4/4", "B:0/0"}},
      {3, false, {"A:0/0"}},
      {4, false, {"A:4/4"}},
      {2, true, {"A:4/4"}},
  };
  WarehousesDialog dialog(inventory, admin());
  int n = 0;
  for (const Case& c : cases) {
    // Names must differ because a name already taken is refused. The counter starts at 1, and the
    // rename after the loop relies on the warehouse made by the first pass.
    const QString name = QStringLiteral("جديد %1").arg(++n);
    SCOPED_TRACE(name.toStdString());
    dialog.copy_mode_combo->setCurrentIndex(c.mode_index);
    // Looked up by id rather than position, as every pass adds another warehouse to choose from.
    dialog.source_warehouse_combo->setCurrentIndex(dialog.source_warehouse_combo->findData(source));
    // Entry 0 sets no category limit: with it, index 2 copies both A and B.
    dialog.category_combo->setCurrentIndex(c.with_category ? dialog.category_combo->findData(fruit) : 0);
    dialog.name_input->setText(name);
    // Return in the name field must save just as the button does.
    QTest::keyClick(dialog.name_input, Qt::Key_Return);
    EXPECT_EQ(prompts->last("information").text, QStringLiteral("تم الحفظ بنجاح"));
    const qint64 created = sql_value(QStringLiteral("SELECT id FROM warehouses WHERE name = ?"), {name}).toLongLong();
    // Without this stop the first case could pass with nothing saved, since it expects an empty
    // stock list.
    ASSERT_GT(created, 0);
    EXPECT_EQ(stock_of(created), c.expected);
    // The mode and the source fall back to their first entries after a save, so a copy set up for
    // one warehouse is not repeated for the next.
    EXPECT_EQ(dialog.copy_mode_combo->currentIndex(), 0);
    EXPECT_EQ(dialog.source_warehouse_combo->currentIndex(), 0);
    EXPECT_TRUE(dialog.name_input->text().isEmpty());
  }
  // Renaming the selected warehouse copies nothing and returns to create mode.
  select_table_row(dialog.table, row_of(dialog.table, QStringLiteral("جديد 1")));
  // Picking a row turns the form from creating into renaming, which the button caption shows.
  // Copying belongs to creation, so its group is disabled meanwhile.
  EXPECT_EQ(dialog.save_button->text(), QStringLiteral("تحديث اسم المستودع"));
  EXPECT_FALSE(dialog.copy_group->isEnabled());
  dialog.name_input->setText(QStringLiteral("مسمى"));
  QTest::mouseClick(dialog.save_button, Qt::LeftButton);
  // The old name must be gone and the new one present, which shows that the table was reloaded and
  // that no second warehouse was added.
  EXPECT_EQ(row_of(dialog.table, QStringLiteral("جديد 1")), -1);
  EXPECT_GE(row_of(dialog.table, QStringLiteral("مسمى")), 0);
  EXPECT_EQ(dialog.save_button->text(), QStringLiteral("إنشاء مستودع جديد"));
  EXPECT_FALSE(dialog.delete_btn->isEnabled());
  // QTableWidget reports -1 when no cell is current, so no warehouse stays picked once the rename
  // is stored.
  EXPECT_LT(dialog.table->currentRow(), 0);
}

// Each case builds its own dialog, because the rights are worked out when it opens. The button
// states are checked first, then the handlers behind them, which must refuse by themselves.
TEST_F(WarehousesDialogTest, RightsAreComputedOnceAndCheckedInTheHandlers) {
  struct Case {
    const char* name;
    // An empty list and no value are different cases: the list belongs to an existing user without
    // listed rights, while no value leads to an empty user map.
    std::optional<QStringList> rights;  // none: no user record
    bool admin;
    bool manage, remove, copy;
  };
  // The manage right also brings deletion but not copying, whereas the delete and copy rights
  // bring nothing else. An administrator has all three with an empty list.
  const QList<Case> cases = {
      {"administrator", QStringList{}, true, true, true, true},
      {"manage only", QStringList{"warehouses.manage"}, false, true, true, false},
      {"delete only", QStringList{"warehouses.delete"}, false, false, true, false},
      {"copy only", QStringList{"warehouses.copy_data"}, false, false, false, true},
      {"no user record", std::nullopt, false, false, false, false},
  };
  const qint64 spare = warehouse(QStringLiteral("احتياطي"));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    // The administrator flag is tested first, so the empty list in the first case is never used.
    // The counter gives the three users with a rights list the names u2, u3 and u4.
    const QVariantMap user =
        c.admin ? admin() : c.rights ? user_with(*c.rights, QStringLiteral("u%1").arg(n)) : QVariantMap();
    WarehousesDialog dialog(inventory, user);
    EXPECT_EQ(dialog.can_manage, c.manage);
    EXPECT_EQ(dialog.can_delete, c.remove);
    EXPECT_EQ(dialog.can_copy_data, c.copy);
    EXPECT_EQ(dialog.save_button->isEnabled(), c.manage);
    EXPECT_EQ(dialog.copy_mode_combo->isEnabled(), c.copy);
    // The hint must open with the notice about the missing right exactly when copying is not
    // allowed, so both directions are covered.
    EXPECT_EQ(dialog.copy_hint->text().startsWith(QStringLiteral("نسخ بيانات المستودعات يحتاج صلاحية")), !c.copy);
    // The delete button needs a picked row as well as the right. It is checked with the row
    // picked, and again after the selection is cleared, when it must be off for everyone.
    select_table_row(dialog.table, row_of(dialog.table, QStringLiteral("احتياطي")));
    EXPECT_EQ(dialog.delete_btn->isEnabled(), c.remove);
    QTest::mouseClick(button(dialog, QStringLiteral("إلغاء التحديد")), Qt::LeftButton);
    EXPECT_FALSE(dialog.delete_btn->isEnabled());
    EXPECT_TRUE(dialog.name_input->text().isEmpty());

    // Emptied so that a warning read below can come only from the attempts that follow.
    prompts->seen.clear();
    dialog.name_input->setText(QStringLiteral("محاولة %1").arg(n));
    // The save button is disabled for a user without the right, but Return in the name field still
    // reaches the save handler. That is why the handler has to check the right too.
    QTest::keyClick(dialog.name_input, Qt::Key_Return);
    if (!c.manage) {
      EXPECT_EQ(prompts->last("warning").text, QStringLiteral("ليست لديك صلاحية إدارة المستودعات"));
      EXPECT_EQ(sql_value(QStringLiteral("SELECT COUNT(*) FROM warehouses WHERE name = ?"),
                          {QStringLiteral("محاولة %1").arg(n)})
                    .toInt(),
                0);
    }
    if (!c.remove) {
      select_table_row(dialog.table, row_of(dialog.table, QStringLiteral("احتياطي")));
      // A click on the disabled button would do nothing, so the handler is called directly. A row
      // is picked first, which leaves the missing right as the reason for the refusal.
      dialog._delete_warehouse();
      EXPECT_EQ(prompts->last("warning").text, QStringLiteral("ليست لديك صلاحية حذف المستودعات"));
      // The spare warehouse has to outlive every case, since each one picks it again. Where
      // deletion is allowed, the test stops at the button state.
      EXPECT_EQ(sql_value(QStringLiteral("SELECT COUNT(*) FROM warehouses WHERE id = ?"), {spare}).toInt(), 1);
    }
  }
}

TEST_F(WarehousesDialogTest, DeletionIsGuardedAndAuditedInTheSameUnitOfWork) {
  const qint64 blocked = warehouse(QStringLiteral("مرتبط"));
  // This warehouse has a balance as well as a user assigned to it. One question is expected for
  // it, so the refusal must come before the balances are mentioned.
  product(QStringLiteral("B1"), QStringLiteral("صنف"), 3, blocked);
  user_with({}, QStringLiteral("seller"));
  sql_exec(QStringLiteral("UPDATE users SET default_warehouse_id = ? WHERE username = 'seller'"), {blocked});
  const qint64 stocked = warehouse(QStringLiteral("مخزون"));
  // The two products fix the figures in the second question: the quantity is 10 + 2.5 = 12.5, and
  // the value is 10 × 2.5 + 2.5 × 4 = 35.
  product(QStringLiteral("S1"), QStringLiteral("أ"), 10, stocked, {{"average_cost", 2.5}});
  product(QStringLiteral("S2"), QStringLiteral("ب"), 2.5, stocked, {{"average_cost", 4}});
  const qint64 empty = warehouse(QStringLiteral("فارغ"));
  const QVariantMap user = admin();
  // Built after the warehouses are inserted, so that its table lists them all.
  WarehousesDialog dialog(inventory, user);

  struct Case {
    const char* name;
    QString warehouse;
    // Replies are used up in the order asked: the first is for deleting the warehouse, the second
    // for deleting its balances.
    std::deque<bool> answers;
    int questions;
    // Left empty where the user answers No to the second question, as no closing message is
    // checked then.
    QString outcome_kind;  // warning or information
    QString outcome_text;  // prefix
    bool deleted;
  };
  // The order matters for the stocked warehouse: it must survive the No so that the next case can
  // delete it with Yes. The main warehouse is refused even though the user confirms.
  const QList<Case> cases = {
      {"main warehouse", QStringLiteral("المستودع الرئيسي"), {true}, 1, "warning",
       QStringLiteral("لا يمكن حذف المستودع الرئيسي"), false},
      {"blocked by a user", QStringLiteral("مرتبط"), {true}, 1, "warning",
       QStringLiteral("لا يمكن حذف الفرع لأنه مستخدم في بيانات فعلية:\n- مستخدمين مرتبطين بالفرع: 1"), false},
      {"balances kept on No", QStringLiteral("مخزون"), {true, false}, 2, "", QString(), false},
      {"balances deleted on Yes", QStringLiteral("مخزون"), {true, true}, 2, "information",
       QStringLiteral("تم حذف المستودع بنجاح"), true},
      {"empty warehouse", QStringLiteral("فارغ"), {true}, 1, "information", QStringLiteral("تم حذف المستودع بنجاح"),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prompts->seen.clear();
    // Replaced on every pass, so a reply left over from one case cannot answer a question in the
    // next.
    prompts->answers = c.answers;
    // Counted before the click, because rows from earlier deletions remain and only the difference
    // matters.
    const qint64 audits = audit_rows(QStringLiteral("warehouse"));
    // Looked up again each time, since a deletion moves the rows below it.
    const int row = row_of(dialog.table, c.warehouse);
    ASSERT_GE(row, 0);
    select_table_row(dialog.table, row);
    QTest::mouseClick(dialog.delete_btn, Qt::LeftButton);
    EXPECT_EQ(prompts->count("question"), c.questions);
    // `value(0)` gives an empty record when nothing was asked, so a missing question fails the
    // comparison instead of reading past the end.
    EXPECT_EQ(prompts->seen.value(0).text, QStringLiteral("هل أنت متأكد من حذف المستودع '%1'؟").arg(c.warehouse));
    // Enter on either question keeps the warehouse and its balances.
    for (const PromptRecord& asked : prompts->seen)
      if (asked.kind == "question") EXPECT_FALSE(asked.default_yes) << asked.title.toStdString();
    // A second question appears only for the warehouse with balances and no other use. It must
    // state the number of stock rows, the total quantity and the value before anything is removed.
    if (c.questions == 2) {
      EXPECT_EQ(prompts->last("question").title, QStringLiteral("حذف أرصدة المستودع"));
      EXPECT_EQ(prompts->last("question").text,
                QStringLiteral("هذا المستودع يحتوي على 2 رصيد منتجات بإجمالي كمية 12.500 وقيمة 35.00 تُشطب إلى "
                               "حساب فروقات المخزون (5301).\n\n"
                               "لا توجد فواتير أو حركات مرتبطة به. هل تريد حذف أرصدة هذا المستودع ثم حذف المستودع؟"));
    }
    // Compared by its beginning, because the refusal for a warehouse in use goes on after the
    // listed uses with advice on what to do.
    if (!c.outcome_kind.isEmpty()) {
      EXPECT_TRUE(prompts->last(c.outcome_kind).text.startsWith(c.outcome_text));
    }
    if (c.outcome_kind == "warning") {
      EXPECT_EQ(prompts->last("warning").title, QStringLiteral("لا يمكن الحذف"));
    }
    EXPECT_EQ(row_of(dialog.table, c.warehouse) < 0, c.deleted);
    // A deletion adds exactly one audit row; a refusal or a No adds none.
    EXPECT_EQ(audit_rows(QStringLiteral("warehouse")), audits + (c.deleted ? 1 : 0));
  }
  // The value named is the one written off.
  EXPECT_NEAR(sql_value(QStringLiteral("SELECT COALESCE(SUM(i.debit - i.credit), 0) FROM journal_items i "
                                       "JOIN journal_entries e ON e.id = i.entry_id JOIN accounts a ON a.id = i.account_id "
                                       "WHERE a.code = '5301' AND e.reference_type = 'warehouse' AND e.reference_id = ?"),
                        {stocked})
                  .toDouble(),
              35, 1e-9);
  // Searched by the id of a warehouse that no longer exists: the audit row has to outlast what it
  // describes, so it carries the deleted name as its old value.
  const Records audit = sql_rows(QStringLiteral("SELECT * FROM audit_logs WHERE entity_type = 'warehouse' AND entity_id = ?"),
                                 {empty});
  ASSERT_EQ(audit.size(), 1);
  EXPECT_EQ(audit[0].value("entity_no").toString(), QString::number(empty));
  EXPECT_EQ(audit[0].value("description").toString(), QStringLiteral("حذف مستودع"));
  EXPECT_EQ(audit[0].value("old_value").toString(), QStringLiteral("فارغ"));
  EXPECT_EQ(audit[0].value("new_value").toString(), QStringLiteral("Boss Person"));
  // The stock rows must go together with the warehouse, leaving none that point to a deleted id.
  EXPECT_EQ(sql_value(QStringLiteral("SELECT COUNT(*) FROM product_stocks WHERE warehouse_id = ?"), {stocked}).toInt(), 0);

  // The audit row cannot be written: the warehouse stays.
  const qint64 last = warehouse(QStringLiteral("أخير"));
  // The warehouse was inserted directly into the database, so the open dialog does not list it
  // until it is reloaded.
  dialog._load_warehouses();
  // Comes after all the audit checks above, because from here on no audit row can be written.
  break_audit_trail();
  prompts->answers = {true};
  select_table_row(dialog.table, row_of(dialog.table, QStringLiteral("أخير")));
  QTest::mouseClick(dialog.delete_btn, Qt::LeftButton);
  EXPECT_EQ(prompts->last("warning").text, QStringLiteral("تعذر إتمام العملية بسبب خطأ في النظام"));
  // The row is still there although the user confirmed, so a failed audit write must undo the
  // deletion as well.
  EXPECT_EQ(sql_value(QStringLiteral("SELECT COUNT(*) FROM warehouses WHERE id = ?"), {last}).toInt(), 1);
}

// A warehouse in use is refused with the list of what uses it, every line
// of it in the interface language, and stays.
TEST_F(WarehousesDialogTest, ARefusedDeletionListsWhatUsesTheWarehouseInTheInterfaceLanguage) {
  const qint64 used = warehouse(QStringLiteral("مرتبط"));
  user_with({}, QStringLiteral("seller"));
  sql_exec(QStringLiteral("UPDATE users SET default_warehouse_id = ? WHERE username = 'seller'"), {used});
  // Two vouchers against one assigned user give different counts, so a count printed beside the
  // wrong use would show.
  for (const QString& number : {QStringLiteral("R-1"), QStringLiteral("R-2")})
    sql_exec(QStringLiteral("INSERT INTO receipt_vouchers (receipt_no, warehouse_id, amount) VALUES (?, ?, 5)"),
             {number, used});
  struct Case {
    QString language;
    QString title;
    QString text;
  };
  const QList<Case> cases = {
      {QStringLiteral("ar"), QStringLiteral("لا يمكن الحذف"),
       QStringLiteral("لا يمكن حذف الفرع لأنه مستخدم في بيانات فعلية:\n- مستخدمين مرتبطين بالفرع: 1\n- سندات قبض: 2\n\n"
                      "انقل أو احذف هذه العمليات أولاً، ثم حاول مرة أخرى.")},
      {QStringLiteral("en"), QStringLiteral("Cannot Delete"),
       QStringLiteral("The branch cannot be deleted because it is used by recorded data:\n"
                      "- Users assigned to the branch: 1\n- Receipt vouchers: 2\n\n"
                      "Move or delete these records first, then try again.")},
  };
  const QVariantMap user = admin();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language.toStdString());
    // Set before the dialog is built, so each pass opens a dialog under its own language. The
    // refused warehouse remains, and the second pass meets the same uses.
    set_language(c.language);
    WarehousesDialog dialog(inventory, user);
    prompts->seen.clear();
    prompts->answers = {true};
    select_table_row(dialog.table, row_of(dialog.table, QStringLiteral("مرتبط")));
    QTest::mouseClick(dialog.delete_btn, Qt::LeftButton);
    EXPECT_EQ(prompts->last("warning").title, c.title);
    EXPECT_EQ(prompts->last("warning").text, c.text);
    EXPECT_GE(row_of(dialog.table, QStringLiteral("مرتبط")), 0);
  }
  EXPECT_EQ(sql_value(QStringLiteral("SELECT COUNT(*) FROM warehouses WHERE id = ?"), {used}).toInt(), 1);
  // Whatever the refusal can list reads in English.
  const Translator english(QStringLiteral("en"));
  // One character of the Arabic script is enough to match, so a single word left untranslated
  // fails the check.
  static const QRegularExpression arabic(QStringLiteral("\\p{Arabic}"));
  const WarehouseDeleteSummary summary = inventory->warehouse_delete_summary(used);
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(summary.blockers.isEmpty());
  for (const auto& [use, count] : summary.blockers) {
    // Table and column are put in the failure message, to show which use lacks a name or a
    // translation.
    const std::string named = (use.table + '.' + use.column).toStdString();
    EXPECT_FALSE(use_name(use).isEmpty()) << named;
    // The Arabic refusal is rebuilt around one use with a sample count of 3 and then translated.
    // The surrounding sentences and the name of the use must both come out in English.
    const QString shown = english.refusal(QStringLiteral("لا يمكن حذف الفرع لأنه مستخدم في بيانات فعلية:\n- ") +
                                          use_name(use) + QStringLiteral(": 3\n\nانقل أو احذف هذه العمليات أولاً، ثم حاول مرة أخرى."));
    EXPECT_FALSE(shown.contains(arabic)) << named << ": " << shown.toStdString();
  }
}

// A warehouse with balances that a record other than its stock rows holds
// (a customer, a points movement, a transfer between branches) is refused
// before its balances are offered for writing off, naming the use in the
// interface language; its balances and the books stay as they were.
TEST_F(WarehousesDialogTest, AWarehouseInUseIsRefusedBeforeItsBalancesAreWrittenOff) {
  struct Case {
    const char* use;
    QString sql;  // holds the warehouse given
    QString ar;
    QString en;
  };
  // All three statements take a text first and the warehouse id second, so one call can run any of
  // them. The text differs on each pass.
  const QList<Case> cases = {
      {"customer", QStringLiteral("INSERT INTO customers (code, name, warehouse_id) VALUES (?, 'عميل الفرع', ?)"),
       QStringLiteral("عملاء"), QStringLiteral("Customers")},
      {"points", QStringLiteral("INSERT INTO customer_points_transactions (notes, customer_id, points, transaction_type, "
                                "warehouse_id) VALUES (?, 1, 5, 'earn', ?)"),
       QStringLiteral("حركات نقاط العملاء"), QStringLiteral("Customer points movements")},
      {"branch transfer", QStringLiteral("INSERT INTO branch_transfers (transfer_uid, direction, other_branch_code, "
                                         "warehouse_id, items_json) VALUES (?, 'out', 'B2', ?, '[]')"),
       QStringLiteral("تحويلات بين الفروع"), QStringLiteral("Transfers between branches")},
  };
  // Writing off balances posts journal entries that refer to the warehouse, so a count of 0 shows
  // that the books were not touched.
  const auto journal_rows = [](qint64 warehouse_id) {
    return sql_value(QStringLiteral("SELECT COUNT(*) FROM journal_entries WHERE reference_type = 'warehouse' "
                                    "AND reference_id = ?"),
                     {warehouse_id})
        .toInt();
  };
  const QVariantMap user = admin();
  int n = 0;
  for (const Case& c : cases) {
    // Every pass has a warehouse, product and holding record of its own. Three uses in two
    // languages make six passes, numbered 1 to 6.
    for (const QString language : {QStringLiteral("ar"), QStringLiteral("en")}) {
      SCOPED_TRACE(std::string(c.use) + " " + language.toStdString());
      const QString name = QStringLiteral("فرع %1").arg(++n);
      const qint64 used = warehouse(name);
      // A quantity of 4 at a cost of 2 gives the warehouse a balance worth 8, which could be
      // offered for writing off if the use did not come first.
      product(QStringLiteral("W%1").arg(n), QStringLiteral("صنف %1").arg(n), 4, used, {{"average_cost", 2}});
      sql_exec(c.sql, {QStringLiteral("held-%1").arg(n), used});
      set_language(language);
      WarehousesDialog dialog(inventory, user);
      prompts->seen.clear();
      // Two replies are queued though one question is expected. Should the second question ever be
      // asked, it would be accepted, and the checks on stock and journal would fail as well.
      prompts->answers = {true, true};
      select_table_row(dialog.table, row_of(dialog.table, name));
      QTest::mouseClick(dialog.delete_btn, Qt::LeftButton);
      EXPECT_EQ(prompts->count("question"), 1) << "no write-off is offered";
      EXPECT_EQ(prompts->last("warning").text,
                language == QLatin1String("ar")
                    ? QStringLiteral("لا يمكن حذف الفرع لأنه مستخدم في بيانات فعلية:\n- %1: 1\n\n"
                                     "انقل أو احذف هذه العمليات أولاً، ثم حاول مرة أخرى.")
                          .arg(c.ar)
                    : QStringLiteral("The branch cannot be deleted because it is used by recorded data:\n- %1: 1\n\n"
                                     "Move or delete these records first, then try again.")
                          .arg(c.en));
      // On the first pass this reads "W1:4/4": both the current and the opening balance are as
      // they were inserted.
      EXPECT_EQ(stock_of(used), QStringList{QStringLiteral("W%1:4/4").arg(n)});
      EXPECT_EQ(journal_rows(used), 0);
      EXPECT_GE(row_of(dialog.table, name), 0);
    }
  }
}

// A name another warehouse has already, given to a new warehouse or to a
// renamed one, is refused as a taken name in the interface language, never
// as a system error; nothing changes.
TEST_F(WarehousesDialogTest, ATakenNameIsRefusedAsATakenName) {
  warehouse(QStringLiteral("المعرض"));
  const qint64 other = warehouse(QStringLiteral("الفرع"));
  set_language(QStringLiteral("en"));
  const Translator english(QStringLiteral("en"));
  // Taken from the translation catalogue by key, so a change of wording there does not break this
  // test.
  const QString taken = english.text(QStringLiteral("refusal.warehouse_exists"));
  WarehousesDialog dialog(inventory, admin());
  // Creation is tried first, while no row is picked; picking one is what makes the second pass a
  // rename.
  for (const bool rename : {false, true}) {
    SCOPED_TRACE(rename ? "rename" : "create");
    if (rename) select_table_row(dialog.table, row_of(dialog.table, QStringLiteral("الفرع")));
    dialog.name_input->setText(QStringLiteral("المعرض"));
    QTest::keyClick(dialog.name_input, Qt::Key_Return);
    EXPECT_EQ(prompts->last("warning").title, english.text(QStringLiteral("common.error")));
    EXPECT_EQ(prompts->last("warning").text, taken);
    // The refused name stays in the field, so the user can correct it instead of typing it again.
    EXPECT_EQ(dialog.name_input->text(), QStringLiteral("المعرض"));
  }
  // One row with the name rules out both a second warehouse and a rename that went through; the
  // next check shows that the other warehouse kept its name.
  EXPECT_EQ(sql_value(QStringLiteral("SELECT COUNT(*) FROM warehouses WHERE name = 'المعرض'")).toInt(), 1);
  EXPECT_EQ(sql_value(QStringLiteral("SELECT name FROM warehouses WHERE id = ?"), {other}).toString(),
            QStringLiteral("الفرع"));
}

TEST_F(WarehousesDialogTest, WithoutTheCopyRightTheModeStaysEmptyAndTheSourceSurvivesReloads) {
  const qint64 source = warehouse(QStringLiteral("المصدر"));
  product(QStringLiteral("A"), QStringLiteral("تفاح"), 4, source);
  // Declared before the dialog that has it as parent. Locals are destroyed in reverse order, so
  // the dialog goes first and detaches itself; the other way round, the window would try to delete
  // an object on the stack.
  QWidget window;
  WarehousesDialog parentless(inventory, user_with({}, QStringLiteral("viewer")), &window);
  EXPECT_EQ(parentless.parentWidget(), &window);
  EXPECT_FALSE(parentless.can_manage);

  // This user may create warehouses but not copy into them, so a refusal can concern only the
  // copy.
  WarehousesDialog dialog(inventory, user_with({"warehouses.manage"}));
  // Forced back to "none" even if the combo were moved by code.
  dialog.copy_mode_combo->setCurrentIndex(2);
  dialog.name_input->setText(QStringLiteral("منسوخ"));
  // A disabled combo box still accepts an index set from code, so the save handler meets a copy
  // mode the user has no right to.
  QTest::keyClick(dialog.name_input, Qt::Key_Return);
  EXPECT_EQ(prompts->last("warning").text, QStringLiteral("ليست لديك صلاحية نسخ بيانات المنتجات بين المستودعات"));
  // The whole save is refused; the warehouse is not created without its copied products.
  EXPECT_EQ(sql_value(QStringLiteral("SELECT COUNT(*) FROM warehouses WHERE name = 'منسوخ'")).toInt(), 0);

  WarehousesDialog copier(inventory, admin());
  copier.source_warehouse_combo->setCurrentIndex(copier.source_warehouse_combo->findData(source));
  // Reloading fills the source list again, so the earlier choice has to be found by its id and
  // restored.
  copier._load_warehouses();
  EXPECT_EQ(copier.source_warehouse_combo->currentData().toLongLong(), source);
}

// Stores what it is given, then loses the answer of the next `lose` saves,
// as a link to the main device that drops after the commit.
class AnswerLosingWarehouses : public InventoryRepository {
 public:
  qint64 create_warehouse(const QString& name, std::optional<qint64> source, const QString& mode,
                          std::optional<qint64> category, const QString& key) override {
    // Recorded before the base class is called, so a save that the base refuses with an exception
    // still leaves its key in the list.
    keys << key;
    const qint64 id = InventoryRepository::create_warehouse(name, source, mode, category, key);
    // The warehouse is already stored here, and the exception takes the place of its id. The
    // counter drops by one each time, so with `lose` at 1 the first answer is lost and the second
    // arrives.
    if (lose > 0) {
      --lose;
      throw OutcomeUnknownError(QStringLiteral("انقطع الاتصال بالجهاز الرئيسي"));
    }
    return id;
  }
  int lose = 0;
  // Holds one entry per call, in call order; equal neighbours mean that a save was repeated rather
  // than started anew.
  QStringList keys;
};

// A save whose answer is lost keeps the form and its key: saved again it is
// answered with the warehouse stored the first time, not refused as a
// duplicate name; the next warehouse has a key of its own.
TEST_F(WarehousesDialogTest, ASaveWhoseAnswerIsLostIsFinishedBySavingAgain) {
  // The test keeps its own pointer next to the service's, so that it can set `lose` and read
  // `keys` while the dialog is working.
  auto repository = std::make_shared<AnswerLosingWarehouses>();
  WarehousesDialog dialog(std::make_shared<InventoryService>(repository), admin());
  const auto stored = [](const QString& name) {
    return sql_value(QStringLiteral("SELECT COUNT(*) FROM warehouses WHERE name = ?"), {name}).toInt();
  };
  repository->lose = 1;
  dialog.name_input->setText(QStringLiteral("المعرض"));
  QTest::keyClick(dialog.name_input, Qt::Key_Return);
  EXPECT_EQ(prompts->last("warning").title, QStringLiteral("لم يتأكد الحفظ بعد"));
  EXPECT_EQ(dialog.name_input->text(), QStringLiteral("المعرض"));
  // The user is told that the save is unconfirmed, yet the row exists, which is why the second
  // attempt must not be treated as a new warehouse.
  EXPECT_EQ(stored(QStringLiteral("المعرض")), 1);

  // Nothing in the form is touched in between, so the save goes out again under the same key.
  QTest::keyClick(dialog.name_input, Qt::Key_Return);
  EXPECT_EQ(prompts->last("information").text, QStringLiteral("تم الحفظ بنجاح"));
  // The one warning is from the first attempt; the repeated save adds none.
  EXPECT_EQ(prompts->count("warning"), 1);
  EXPECT_EQ(stored(QStringLiteral("المعرض")), 1);
  EXPECT_NE(row_of(dialog.table, QStringLiteral("المعرض")), -1);
  ASSERT_EQ(repository->keys.size(), 2);
  // Two empty keys would also be equal, so the comparison below proves something only if the first
  // has content.
  EXPECT_FALSE(repository->keys[0].isEmpty());
  EXPECT_EQ(repository->keys[1], repository->keys[0]);

  // The main device answers with a refusal: known, so the ordinary title.
  dialog.name_input->setText(QStringLiteral("المعرض"));
  QTest::keyClick(dialog.name_input, Qt::Key_Return);
  EXPECT_EQ(prompts->last("warning").title, QStringLiteral("خطأ"));
  ASSERT_EQ(repository->keys.size(), 3);
  // The confirmed save ended the old key, so the same name now counts as a new warehouse and meets
  // the duplicate check.
  EXPECT_NE(repository->keys[2], repository->keys[0]);
  EXPECT_EQ(stored(QStringLiteral("المعرض")), 1);
}

// A new warehouse whose save is unconfirmed is not cleared without a word:
// Clear and picking a row ask first, and the default answer keeps the form
// and its key; letting it go starts a new warehouse under a new key.
TEST_F(WarehousesDialogTest, AnUnconfirmedWarehouseIsNotClearedWithoutAQuestion) {
  auto repository = std::make_shared<AnswerLosingWarehouses>();
  WarehousesDialog dialog(std::make_shared<InventoryService>(repository), admin());
  repository->lose = 1;
  dialog.name_input->setText(QStringLiteral("المعرض"));
  QTest::keyClick(dialog.name_input, Qt::Key_Return);
  ASSERT_EQ(prompts->last("warning").title, QStringLiteral("لم يتأكد الحفظ بعد"));
  // A listed row is needed for the user to pick while the unconfirmed warehouse is still in the
  // form.
  const int other = row_of(dialog.table, QStringLiteral("المستودع الرئيسي"));
  ASSERT_NE(other, -1);

  struct {
    const char* how;
    std::function<void()> leave;
  } const ways[] = {
      {"Clear", [&] { QTest::mouseClick(dialog.clear_btn, Qt::LeftButton); }},
      {"a row picked", [&] { dialog.table->setCurrentCell(other, 1); }},
  };
  // Both ways are tried on the same unconfirmed form, so the second one works only if the first
  // left it intact.
  for (const auto& way : ways) {
    SCOPED_TRACE(way.how);
    // Earlier prompts are not cleared, so the check below looks for exactly one more question.
    const int asked = prompts->count("question");
    way.leave();  // no scripted answer: the question's default
    EXPECT_EQ(prompts->count("question"), asked + 1);
    EXPECT_FALSE(prompts->last("question").default_yes);
    EXPECT_EQ(dialog.name_input->text(), QStringLiteral("المعرض"));
    // `setCurrentCell` moves the table to the other row, so the dialog has to take that selection
    // back when the user stays with the form.
    EXPECT_EQ(dialog.table->currentRow(), -1);
  }
  // Neither declined question may change the key, so this save finishes the first one.
  QTest::keyClick(dialog.name_input, Qt::Key_Return);
  ASSERT_EQ(repository->keys.size(), 2);
  EXPECT_EQ(repository->keys[1], repository->keys[0]);

  // Let go: the next warehouse is another one, under a key of its own, and
  // is not taken for the kept one that only its name tells apart.
  repository->lose = 1;
  dialog.name_input->setText(QStringLiteral("الفرع"));
  QTest::keyClick(dialog.name_input, Qt::Key_Return);
  // This time the user agrees to let the unconfirmed warehouse go, and the form is emptied.
  prompts->answers = {true};
  QTest::mouseClick(dialog.clear_btn, Qt::LeftButton);
  EXPECT_TRUE(dialog.name_input->text().isEmpty());
  dialog.name_input->setText(QStringLiteral("المخزن"));
  QTest::keyClick(dialog.name_input, Qt::Key_Return);
  // Entries 0 and 1 belong to the first warehouse, 2 to the one let go, and 3 to the one saved
  // after it.
  ASSERT_EQ(repository->keys.size(), 4);
  EXPECT_NE(repository->keys[3], repository->keys[2]);
  EXPECT_EQ(sql_value(QStringLiteral("SELECT COUNT(*) FROM warehouses WHERE name = ?"), {QStringLiteral("المخزن")}).toInt(), 1);
}

}  // namespace
}  // namespace tarnu::testing

namespace tarnu::testing {
namespace {

TEST_F(WarehousesDialogTest, TheSettingsDialogOpensThisDialogForItsUser) {
  const WarehousesDialogFactory& factory = warehouses_dialog_factory();
  ASSERT_TRUE(factory);
  // Made without a parent, so the unique pointer is the owner that deletes it.
  std::unique_ptr<QDialog> dialog(factory(inventory, admin(), nullptr));
  // The factory returns a plain QDialog; the cast gives null if it is of another class, and the
  // test stops there.
  auto* warehouses = qobject_cast<WarehousesDialog*>(dialog.get());
  ASSERT_NE(warehouses, nullptr);
  // Opened for the administrator: the rights are his.
  EXPECT_TRUE(warehouses->can_manage);
  EXPECT_TRUE(warehouses->can_delete);
  // An empty user map stands for nobody signed in and must bring no right to delete.
  std::unique_ptr<QDialog> anonymous(factory(inventory, QVariantMap(), nullptr));
  EXPECT_FALSE(qobject_cast<WarehousesDialog*>(anonymous.get())->can_delete);
}

}  // namespace
}  // namespace tarnu::testing
