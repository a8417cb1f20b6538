// The categories and units dialogs driven as a user: the duplicate
// question, refusals from the service, the symbol default and the delete
// right checked in the handler.

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "accounting_pos/ui/catalogue/categories_dialog.h"
#include "accounting_pos/ui/catalogue/units_dialog.h"
#include "accounting_pos/ui/catalogue/catalog_screens.h"
#include "ui/catalogue/catalog_screens_test_support.h"

namespace tarnu::testing {
namespace {

// Drives both dialogs the way a user does: buttons are found by their caption, rows by the name
// they show, and the outcome is read back from the recorded prompts, the widgets and the database.
// The answer to a question has to be put into prompts->answers before the click that raises it,
// because the checks follow as soon as the click returns.
class CatalogDialogsTest : public CatalogScreenTest {
 protected:
  // Clicks the first button whose caption equals the text exactly, so the caption must be in the
  // language the dialog was built in. A missing button is recorded as a failure without ending the
  // test; the checks after it still run.
  static void press(QWidget& dialog, const QString& text) {
    for (auto* b : dialog.findChildren<QPushButton*>()) {
      if (b->text() == text) {
        QTest::mouseClick(b, Qt::LeftButton);
        return;
      }
    }
    ADD_FAILURE() << "no button " << text.toStdString();
  }
  // Empties the field first, so the new text replaces what an earlier step or a row selection left
  // there.
  static void type(QLineEdit* input, const QString& text) {
    input->clear();
    type_into(input, text);
  }
  // Compares with column 1, which holds the name in both dialogs, and returns -1 when no row has
  // it. Rows are looked up again after each change, as an add or a rename can move them.
  static int row_of(QTableWidget* table, const QString& name) {
    for (int r = 0; r < table->rowCount(); ++r)
      if (table->item(r, 1)->text() == name) return r;
    return -1;
  }
};

TEST_F(CatalogDialogsTest, AddingAnExistingCategoryNameAsksAndYesEditsIt) {
  const qint64 drinks = category(QStringLiteral("مشروبات"));
  const qint64 food = category(QStringLiteral("أغذية"));
  CategoriesDialog dialog(products, admin());
  // The blanks around the name are deliberate: the stored name has none, yet the add must still
  // find it, and the question must quote it without them.
  type(dialog.name_input, QStringLiteral(" مشروبات "));
  type(dialog.name_en_input, QStringLiteral("Drinks"));
  dialog.parent_combo->setCurrentIndex(dialog.parent_combo->findData(food));

  // Answering no must leave everything as it was: the typed English name stays in the form, there
  // are still two categories and the stored English name is still empty.
  prompts->answers = {false};
  press(dialog, QStringLiteral("إضافة"));
  EXPECT_EQ(prompts->last("question").title, QStringLiteral("التصنيف موجود بالفعل"));
  EXPECT_TRUE(prompts->last("question").text.contains(QStringLiteral("\"مشروبات\"")));
  EXPECT_EQ(dialog.name_en_input->text(), QStringLiteral("Drinks"));
  EXPECT_EQ(sql_value(QStringLiteral("SELECT COUNT(*) FROM categories")).toInt(), 2);
  EXPECT_TRUE(sql_value(QStringLiteral("SELECT name_en FROM categories WHERE id = ?"), {drinks}).toString().isEmpty());

  // The form still holds the same input, so a second press with yes turns the add into an edit of
  // the existing row: the count stays at 2 while that row takes the English name and the parent.
  prompts->answers = {true};
  press(dialog, QStringLiteral("إضافة"));
  EXPECT_EQ(sql_value(QStringLiteral("SELECT COUNT(*) FROM categories")).toInt(), 2);
  const Records row = sql_rows(QStringLiteral("SELECT name, name_en, parent_id FROM categories WHERE id = ?"), {drinks});
  EXPECT_EQ(row[0].value("name_en").toString(), QStringLiteral("Drinks"));
  EXPECT_EQ(row[0].value("parent_id").toLongLong(), food);
  // The edited category becomes the current one, and the table follows it; column 0 holds the id.
  EXPECT_EQ(dialog.current_category_id, drinks);
  EXPECT_EQ(dialog.table->item(dialog.table->currentRow(), 0)->text().toLongLong(), drinks);
  // Its own name is never offered as its parent.
  EXPECT_EQ(dialog.parent_combo->findData(drinks), -1);

  // A name that differs only in letter case is another category.
  press(dialog, QStringLiteral("جديد"));
  EXPECT_FALSE(dialog.current_category_id);
  type(dialog.name_input, QStringLiteral("Food"));
  press(dialog, QStringLiteral("إضافة"));
  type(dialog.name_input, QStringLiteral("food"));
  // Forgets the earlier prompts, so the count of questions below covers the second add alone.
  prompts->seen.clear();
  press(dialog, QStringLiteral("إضافة"));
  EXPECT_EQ(prompts->count("question"), 0);
  // The two categories from the start plus Food and food make 4.
  EXPECT_EQ(sql_value(QStringLiteral("SELECT COUNT(*) FROM categories")).toInt(), 4);
}

TEST_F(CatalogDialogsTest, CategoryRefusalsComeFromTheService) {
  const qint64 parent = category(QStringLiteral("أغذية"));
  const qint64 child = category(QStringLiteral("ألبان"), parent);
  // One product in the sub-category is enough to make it count as in use.
  product(QStringLiteral("C1"), QStringLiteral("حليب"), 1, 1, {{"main_category_id", child}});
  // This right also allows deleting, so the refusal in the delete case comes from the data and not
  // from the user's rights.
  CategoriesDialog dialog(products, user_with({"products.manage"}));
  struct Case {
    const char* name;
    // The actions capture by reference and run only when the loop calls them. They share one
    // dialog, so each starts from the state the one before it left.
    std::function<void()> act;
    QString title;
    QString text;
  };
  const QList<Case> cases = {
      {"empty name", [&] { type(dialog.name_input, QStringLiteral("  ")); press(dialog, QStringLiteral("إضافة")); },
       QStringLiteral("تعذر الإضافة"), QStringLiteral("اسم التصنيف مطلوب")},
      {"in use", [&] {
         select_table_row(dialog.table, row_of(dialog.table, QStringLiteral("ألبان")));
         // Yes to the delete question, so that the request gets as far as the service.
         prompts->answers = {true};
         press(dialog, QStringLiteral("حذف"));
       },
       QStringLiteral("تعذر الحذف"), QStringLiteral("لا يمكن حذف التصنيف لأنه مستخدم في منتجات أو تصنيفات فرعية")},
      {"edit without a selection", [&] { press(dialog, QStringLiteral("جديد")); press(dialog, QStringLiteral("تعديل")); },
       QStringLiteral("تنبيه"), QStringLiteral("اختر التصنيف أولاً")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.act();
    EXPECT_EQ(prompts->last("warning").title, c.title);
    EXPECT_EQ(prompts->last("warning").text, c.text);
  }
  // Both categories are still there: none of the refused actions added or removed one.
  EXPECT_EQ(sql_value(QStringLiteral("SELECT COUNT(*) FROM categories")).toInt(), 2);

  // A sub-category is offered as parent; the service refuses the cycle.
  select_table_row(dialog.table, row_of(dialog.table, QStringLiteral("أغذية")));
  // Fatal on purpose: with an index of -1 the combo would have no selection, and the edit below
  // would no longer ask for a cycle.
  ASSERT_GE(dialog.parent_combo->findData(child), 0);
  dialog.parent_combo->setCurrentIndex(dialog.parent_combo->findData(child));
  press(dialog, QStringLiteral("تعديل"));
  EXPECT_EQ(prompts->last("warning").title, QStringLiteral("تعذر التعديل"));
  EXPECT_TRUE(sql_value(QStringLiteral("SELECT parent_id FROM categories WHERE id = ?"), {parent}).isNull());
}

TEST_F(CatalogDialogsTest, DeletingCategoriesAndUnitsIsCheckedInTheHandler) {
  struct Case {
    const char* name;
    std::optional<QStringList> rights;  // none: no user record
    bool allowed;
  };
  // Either of the two rights is enough on its own; an unrelated right counts as little as no
  // record at all.
  const QList<Case> cases = {
      {"no user record", std::nullopt, false},
      {"no right", QStringList{"sales.create"}, false},
      {"products.manage", QStringList{"products.manage"}, true},
      {"products.delete", QStringList{"products.delete"}, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    // A refused round leaves its category and unit behind, so each round needs names of its own:
    // the number gives حذف1 to حذف4, and u1 and so on for the users.
    const QString name = QStringLiteral("حذف%1").arg(n);
    const qint64 cat = category(name);
    const qint64 unit = products->create_unit(tarnu::testing::acting_administrator(), name, QString());
    // No rights listed means an empty record, which is a different case from a user who lacks the
    // right.
    const QVariantMap user = c.rights ? user_with(*c.rights, QStringLiteral("u%1").arg(n)) : QVariantMap();
    // The checks below read prompts by position, so each round has to start with an empty list:
    // the category dialog's prompt comes first, the unit dialog's second.
    prompts->seen.clear();
    {
      CategoriesDialog dialog(products, user);
      select_table_row(dialog.table, row_of(dialog.table, name));
      // Yes is queued in the refused cases too. A handler that skipped the check would then really
      // delete, and the row counts below would show it.
      prompts->answers = {true};
      press(dialog, QStringLiteral("حذف"));
    }
    {
      UnitsDialog dialog(products, user);
      select_table_row(dialog.table, row_of(dialog.table, name));
      prompts->answers = {true};
      press(dialog, QStringLiteral("حذف المحددة"));
    }
    EXPECT_EQ(sql_value(QStringLiteral("SELECT COUNT(*) FROM categories WHERE id = ?"), {cat}).toInt(), c.allowed ? 0 : 1);
    EXPECT_EQ(sql_value(QStringLiteral("SELECT COUNT(*) FROM units WHERE id = ?"), {unit}).toInt(), c.allowed ? 0 : 1);
    if (!c.allowed) {
      // The right is checked before the question is put, so a refused user sees only the refusal.
      EXPECT_EQ(prompts->count("question"), 0);
      EXPECT_EQ(prompts->seen.value(0).text, QStringLiteral("ليست لديك صلاحية حذف التصنيفات"));
      EXPECT_EQ(prompts->seen.value(1).text, QStringLiteral("ليست لديك صلاحية حذف الوحدات"));
    } else {
      // The units dialog runs second, so the last question is the one about the unit.
      EXPECT_EQ(prompts->last("question").text, QStringLiteral("هل أنت متأكد من حذف الوحدة '%1'؟").arg(name));
    }
  }
  // Two rounds delete a category and a unit each, and still neither kind has an audit row; the sum
  // is 0 only if both counts are.
  EXPECT_EQ(audit_rows(QStringLiteral("category")) + audit_rows(QStringLiteral("unit")), 0);
}

TEST_F(CatalogDialogsTest, UnitNameIsTheDefaultSymbolAndRefusalsAreShown) {
  UnitsDialog dialog(products, admin());
  type(dialog.name_input, QStringLiteral("صندوق"));
  type(dialog.name_en_input, QStringLiteral("Box"));
  press(dialog, QStringLiteral("إضافة"));
  const int row = row_of(dialog.table, QStringLiteral("صندوق"));
  ASSERT_GE(row, 0);
  // No symbol was typed, so column 3 repeats the name, while column 2 has the English name.
  EXPECT_EQ(dialog.table->item(row, 3)->text(), QStringLiteral("صندوق"));
  EXPECT_EQ(dialog.table->item(row, 2)->text(), QStringLiteral("Box"));
  EXPECT_TRUE(dialog.name_input->text().isEmpty());
  // A successful add clears the form and leaves no unit selected, which is the state the edit
  // below needs to be refused.
  EXPECT_FALSE(dialog.current_unit_id);
  press(dialog, QStringLiteral("تعديل"));
  EXPECT_EQ(prompts->last("warning").text, QStringLiteral("يرجى اختيار وحدة لحذفها"));

  // A name of blanks alone counts as empty.
  type(dialog.name_input, QStringLiteral("   "));
  press(dialog, QStringLiteral("إضافة"));
  EXPECT_EQ(prompts->last("warning").text, QStringLiteral("يرجى إدخال اسم الوحدة"));

  type(dialog.name_input, QStringLiteral("صندوق"));
  press(dialog, QStringLiteral("إضافة"));
  EXPECT_EQ(prompts->last("critical").title, QStringLiteral("تعذر الإضافة"));
  EXPECT_EQ(prompts->last("critical").text, QStringLiteral("توجد وحدة أخرى بهذا الاسم بالفعل، يرجى اختيار اسم مختلف"));
  // The refused name stays in the field, so the user can correct it instead of typing it again.
  EXPECT_EQ(dialog.name_input->text(), QStringLiteral("صندوق"));

  // Renaming keeps the unit selected at its new place.
  select_table_row(dialog.table, row_of(dialog.table, QStringLiteral("صندوق")));
  type(dialog.name_input, QStringLiteral("أ صندوق"));
  // Selecting the row filled in the old symbol. Emptying it shows that the default also applies to
  // an edit: the symbol becomes the new name.
  type(dialog.symbol_input, QString());
  press(dialog, QStringLiteral("تعديل"));
  const int moved = dialog.table->currentRow();
  EXPECT_EQ(dialog.table->item(moved, 1)->text(), QStringLiteral("أ صندوق"));
  EXPECT_EQ(dialog.symbol_input->text(), QStringLiteral("أ صندوق"));

  // A unit that items use stays.
  product(QStringLiteral("U1"), QStringLiteral("صنف"), 1);
  // The product was added without going through this dialog, so the table is reloaded by hand
  // before a row is picked.
  dialog._load_units();
  // Looks the unit up by its id. The match is on the whole cell text, so ids such as 10 or 11 are
  // not hits.
  select_table_row(dialog.table, dialog.table->findItems(QStringLiteral("1"), Qt::MatchExactly).value(0)->row());
  prompts->answers = {true};
  press(dialog, QStringLiteral("حذف المحددة"));
  EXPECT_EQ(prompts->last("warning").title, QStringLiteral("تعذر الحذف"));
  EXPECT_EQ(sql_value(QStringLiteral("SELECT COUNT(*) FROM units WHERE id = 1")).toInt(), 1);
}

// In English a built-in unit without an English name of its own shows the
// one it is known by in the English column and in the delete question, while
// the field edits what is stored (nothing); a unit the shop named keeps its
// own name.
TEST_F(CatalogDialogsTest, BuiltInUnitsReadByTheirEnglishNamesInEnglish) {
  // Has to come before the dialog is built, as the button is later found by its English caption.
  set_language(QStringLiteral("en"));
  // With the stored English name emptied, Piece can only come from the name the unit is known by.
  sql_exec(QStringLiteral("UPDATE units SET name_en = '' WHERE name = 'حبة'"));
  products->create_unit(tarnu::testing::acting_administrator(), QStringLiteral("ربطة"), QString());
  UnitsDialog dialog(products, admin());
  struct Case {
    QString name;
    QString english_column;
  };
  for (const Case& c : {Case{QStringLiteral("حبة"), QStringLiteral("Piece")}, Case{QStringLiteral("ربطة"), QString()}}) {
    SCOPED_TRACE(c.name.toStdString());
    const int row = row_of(dialog.table, c.name);
    ASSERT_GE(row, 0);
    EXPECT_EQ(dialog.table->item(row, 2)->text(), c.english_column);
    select_table_row(dialog.table, row);
    // Empty for both units, even where the column shows Piece; otherwise saving the form would
    // store a name nobody typed.
    EXPECT_EQ(dialog.name_en_input->text(), QString());
  }
  select_table_row(dialog.table, row_of(dialog.table, QStringLiteral("حبة")));
  // The wording of the question is all that matters here, so the answer is no.
  prompts->answers = {false};
  press(dialog, QStringLiteral("Delete Selected"));
  EXPECT_EQ(prompts->last("question").text, QStringLiteral("Are you sure you want to delete unit 'Piece'?"));
}

}  // namespace
}  // namespace tarnu::testing
