// The products page driven as a user: the every-item list and its search,
// add and edit through the item dialog, delete under the right with its
// audit row stored in the same unit of work.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "accounting_pos/ui/catalogue/categories_dialog.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "accounting_pos/ui/catalogue/product_material_dialog.h"
#include "accounting_pos/ui/catalogue/products_overview_page.h"
#include "accounting_pos/ui/catalogue/units_dialog.h"
#include "ui/catalogue/catalog_screens_test_support.h"

namespace tarnu::testing {
namespace {

// Adds widget lookups to the shared catalogue fixture. The tests build a real page, press its
// buttons by their visible text and read the table back, while the prompts object from the base
// records each message and stands in for the user at questions and dialogs.
class ProductsPageTest : public CatalogScreenTest {
 protected:
  // Searches all descendants and matches the whole label, so the text passed in must be in the
  // language the page was built with. A missing label is recorded as a failure and yields null.
  static QPushButton* button(QWidget& page, const QString& text) {
    for (auto* b : page.findChildren<QPushButton*>())
      if (b->text() == text) return b;
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
  }
  // Reads the cells from top to bottom, so comparing the result checks the row order as well as
  // the contents. Every cell in the column must hold an item.
  static QStringList column(const QTableWidget* table, int col) {
    QStringList values;
    for (int r = 0; r < table->rowCount(); ++r) values << table->item(r, col)->text();
    return values;
  }
};

TEST_F(ProductsPageTest, ListsEveryItemAndSearchesAsTheUserTypes) {
  product(QStringLiteral("P1"), QStringLiteral("بسكويت"), 3, 1, {{"public_sale_price", 12.5}});
  product(QStringLiteral("P2"), QStringLiteral("تمر"), 0, 1, {{"public_sale_price", 1234}});      // out of stock
  product(QStringLiteral("P3"), QStringLiteral("أرز"), 5, 1, {{"is_blocked", 1}});                // stopped from sale
  // Gives one row a NULL barcode, which the table must show as empty text.
  sql_exec(QStringLiteral("UPDATE products SET barcode = NULL WHERE code = 'P3'"));
  ProductsOverviewPage page(products, admin());
  // Name order differs from code order here: أرز, بسكويت, تمر gives P3, P1, P2. The blocked item
  // and the one without stock are both listed.
  EXPECT_EQ(column(page.table, 1), (QStringList{"P3", "P1", "P2"}));  // by Arabic name
  // P3 was created without a sale price and still shows a formatted zero; 1234 gets no thousands
  // separator.
  EXPECT_EQ(column(page.table, 4), (QStringList{"0.00", "12.50", "1234.00"}));  // the riyal's two decimals
  EXPECT_EQ(page.table->item(0, 3)->text(), QString());
  EXPECT_EQ(page.table->item(0, 5)->text(), QStringLiteral("تعديل"));
  EXPECT_TRUE(page.table->isColumnHidden(0));
  EXPECT_EQ(page.table->currentRow(), 0);
  EXPECT_FALSE(page.table->item(0, 1)->flags() & Qt::ItemIsEditable);

  // The two letters match only تمر, and the table narrows without any button being pressed.
  type_into(page.search_input, QStringLiteral("تم"));
  EXPECT_EQ(column(page.table, 1), QStringList{"P2"});
  type_into(page.search_input, QStringLiteral("x"));
  EXPECT_EQ(page.table->rowCount(), 0);
  // The search for x left no rows, so there is nothing to edit. Clearing the record first means
  // the warning read below can only come from this click.
  prompts->seen.clear();
  QTest::mouseClick(button(page, QStringLiteral("تعديل")), Qt::LeftButton);
  EXPECT_EQ(prompts->last("warning").text, QStringLiteral("اختر مادة من الجدول"));
  // A search made only of spaces counts as no search, so all three rows return.
  page.search_input->setText(QStringLiteral("   "));
  EXPECT_EQ(page.table->rowCount(), 3);
  page.search_input->setText(QStringLiteral("P1"));
  // This button does more than reload: it also empties the search box, which takes the list from
  // the P1 filter back to three rows.
  QTest::mouseClick(button(page, QStringLiteral("تحديث")), Qt::LeftButton);
  EXPECT_TRUE(page.search_input->text().isEmpty());
  EXPECT_EQ(page.table->rowCount(), 3);
}

// Prices are money: the page and the item dialog show
// them in the currency's decimals (a stored 0 counts as three); the cost is
// a unit cost in up to four.
TEST_F(ProductsPageTest, PricesShowTheCurrencysDecimals) {
  // Created once, before the setting changes, so the cost is booked a single time and reads 7.0633
  // in every pass. 12.345 has three decimals so that rounding to two is visible.
  const qint64 item = product(QStringLiteral("P1"), QStringLiteral("بسكويت"), 3, 1,
                              {{"public_sale_price", 12.345}, {"minimum_sale_price", 10.5}, {"average_cost", 7.0625}});
  // Profit follows the price as shown, not as stored. With two decimals it is 12.35 - 7.06333 =
  // 5.28667, shown as 5.29, where the stored 12.345 would give 5.28. With three decimals it is
  // 12.345 - 7.06333 = 5.28167, shown as 5.282.
  const struct {
    const char* setting;
    QStringList shown;  // price column, cost, price, minimum, profit
    QString zero;
  } shops[] = {
      // 3 opening at 7.0625 are booked at 21.19: the average is 7.06333.
      {"2", {"12.35", "7.0633", "12.35", "10.50", "5.29"}, "0.00"},
      {"0", {"12.345", "7.0633", "12.345", "10.500", "5.282"}, "0.000"},
      {"3", {"12.345", "7.0633", "12.345", "10.500", "5.282"}, "0.000"},
  };
  const QVariantMap owner = admin();
  for (const auto& shop : shops) {
    SCOPED_TRACE(shop.setting);
    // The setting is written before the page and both dialogs are built, and each pass builds new
    // ones.
    sql_exec(QStringLiteral("UPDATE system_settings SET value = ? WHERE key = 'currency_decimals'"),
             {QString::fromLatin1(shop.setting)});
    ProductsOverviewPage page(products, owner);
    EXPECT_EQ(page.table->item(0, 4)->text(), shop.shown[0]);
    ProductMaterialDialog dialog(products, acting_administrator_record(), item, 1);
    // The first entry of shown belongs to the page's table; mid(1) leaves the four dialog values
    // in the order read here.
    EXPECT_EQ((QStringList{dialog.cost_input->text(), dialog.price_input->text(),
                           dialog.minimum_price_input->text(), dialog.profit_label->text()}),
              shop.shown.mid(1));
    // A new item starts at zero in the same form.
    ProductMaterialDialog fresh(products, acting_administrator_record(), std::nullopt, 1);
    // The empty cost reads as a bare 0 because its decimals are not padded, while prices and
    // profit keep the currency's fixed decimals.
    EXPECT_EQ((QStringList{fresh.cost_input->text(), fresh.price_input->text(), fresh.minimum_price_input->text(),
                           fresh.profit_label->text()}),
              (QStringList{"0", shop.zero, shop.zero, shop.zero}));
  }
}

TEST_F(ProductsPageTest, AddAndEditOpenTheItemDialogForThePageWarehouseAndReload) {
  const qint64 branch = warehouse(QStringLiteral("فرع"));
  const qint64 first = product(QStringLiteral("P1"), QStringLiteral("بسكويت"), 3, branch);
  QVariantMap user = admin();
  // The page takes its warehouse from the user. A branch other than warehouse 1 shows that the
  // dialog receives this value and not a constant.
  user["default_warehouse_id"] = branch;
  ProductsOverviewPage page(products, user);
  // This prefix matches both بسكويت and the بسبوسة added below, so the new row can appear while
  // the filter stays in place.
  page.search_input->setText(QStringLiteral("بس"));
  QList<std::pair<std::optional<qint64>, qint64>> opened;
  // Runs in place of the user whenever a dialog opens; the returned number is the dialog's result.
  // Each opening is noted before anything else happens.
  prompts->on_dialog = [&](QDialog& dialog) {
    auto* item = qobject_cast<ProductMaterialDialog*>(&dialog);
    if (!item) return int(QDialog::Rejected);
    opened.append({item->product_id, item->warehouse_id});
    // A product id means the dialog was opened for editing; it is closed without saving.
    if (item->product_id) return int(QDialog::Rejected);
    // Adding: type a matching item and save it, then cancel the next one.
    item->code_input->setText(QStringLiteral("P9"));
    item->name_input->setText(QStringLiteral("بسبوسة"));
    // The save happens inside the dialog, yet the result returned is Rejected. The page must
    // therefore reload after a cancelled dialog too, or P9 would be missing from the table.
    item->_save();
    return int(QDialog::Rejected);
  };
  QTest::mouseClick(button(page, QStringLiteral("إضافة")), Qt::LeftButton);
  EXPECT_EQ(page.search_input->text(), QStringLiteral("بس"));
  EXPECT_EQ(column(page.table, 1), (QStringList{"P9", "P1"}));

  // The cell's position and the mouse events need a window that is laid out and on screen.
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  // Row 1 is P1, because بسبوسة sorts before بسكويت.
  const QRect cell = page.table->visualItemRect(page.table->item(1, 4));
  QTest::mouseClick(page.table->viewport(), Qt::LeftButton, {}, cell.center());
  QTest::mouseDClick(page.table->viewport(), Qt::LeftButton, {}, cell.center());
  // One opening for adding and one for editing: the click and double click together open the
  // dialog once. The assertion also guards the indexing below.
  ASSERT_EQ(opened.size(), 2);
  EXPECT_EQ(opened[0], std::make_pair(std::optional<qint64>(), branch));
  EXPECT_EQ(opened[1], std::make_pair(std::optional<qint64>(first), branch));
}

TEST_F(ProductsPageTest, DeleteNeedsTheDeleteRightAndWritesOneAuditRow) {
  struct Case {
    const char* name;
    // An absent value and an empty list differ: absent selects the administrator, a list creates a
    // user with exactly those rights.
    std::optional<QStringList> rights;  // none: the administrator
    bool with_user;
    bool allowed;
  };
  const QList<Case> cases = {
      {"administrator", std::nullopt, true, true},
      {"products.delete", QStringList{"products.delete"}, true, true},
      {"products.manage only", QStringList{"products.manage"}, true, false},
      {"no user record", QStringList{}, false, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    const QString code = QStringLiteral("D%1").arg(n);
    const qint64 id = product(code, QStringLiteral("ألف %1").arg(n), 2);
    // with_user is tested first, so the last case passes an empty map and its empty rights list is
    // never used.
    const QVariantMap user = !c.with_user ? QVariantMap()
                             : c.rights   ? user_with(*c.rights, QStringLiteral("u%1").arg(n))
                                          : admin();
    ProductsOverviewPage page(products, user);
    // Every pass has its own code, so the filter leaves one row even though items from refused
    // passes stay in the database.
    page.search_input->setText(code);
    prompts->seen.clear();
    // Set again in each pass, since a refused delete asks nothing and would leave the answer
    // unused.
    prompts->answers = {true};
    QTest::mouseClick(button(page, QStringLiteral("حذف")), Qt::LeftButton);
    const bool gone = sql_value(QStringLiteral("SELECT COUNT(*) FROM products WHERE id = ?"), {id}).toInt() == 0;
    EXPECT_EQ(gone, c.allowed);
    if (!c.allowed) {
      EXPECT_EQ(prompts->last("warning").text, QStringLiteral("ليست لديك صلاحية حذف المنتجات"));
      // The right is checked before the confirmation, so a user who may not delete is never asked.
      EXPECT_EQ(prompts->count("question"), 0);
      continue;
    }
    EXPECT_EQ(prompts->last("question").text, QStringLiteral("هل تريد حذف هذا المنتج؟"));
    EXPECT_EQ(page.table->rowCount(), 0);
    const Records audit =
        sql_rows(QStringLiteral("SELECT * FROM audit_logs WHERE entity_type = 'product' AND entity_id = ?"), {id});
    // Must stop here on a mismatch, because the row is read by index below.
    ASSERT_EQ(audit.size(), 1);
    EXPECT_EQ(audit[0].value("action").toString(), QStringLiteral("delete"));
    EXPECT_EQ(audit[0].value("entity_no").toString(), code);
    EXPECT_EQ(audit[0].value("description").toString(), QStringLiteral("حذف منتج"));
    // For a delete, old_value carries the item's name and new_value the full name of the user who
    // deleted it.
    EXPECT_EQ(audit[0].value("old_value").toString(), QStringLiteral("ألف %1").arg(n));
    EXPECT_EQ(audit[0].value("new_value").toString(), user.value("full_name").toString());
    EXPECT_EQ(audit[0].value("user_id").toLongLong(), user.value("id").toLongLong());
  }
}

TEST_F(ProductsPageTest, AFailedDeleteOrAuditWriteKeepsTheItem) {
  const qint64 used = product(QStringLiteral("U1"), QStringLiteral("مستخدم"), 2);
  sell_from_stock(used, 1, 1);  // a movement refers to it
  const qint64 free = product(QStringLiteral("U2"), QStringLiteral("حر"), 2);
  ProductsOverviewPage page(products, admin());
  struct Case {
    const char* name;
    qint64 id;
    QString code;
    bool break_audit;
    QString message;
  };
  // The audit case has to come last: the trail is broken inside the loop and stays broken for the
  // rest of the test.
  const Case cases[] = {
      {"referenced by a movement", used, "U1", false,
       "لا يمكن حذف هذا الصنف لأن عليه حركات مسجلة (فواتير أو مرتجعات أو حركات مخزون). "
       "يمكنك منعه من البيع بدلاً من حذفه."},
      // the database's own English sentence reads as the system error
      {"audit unavailable", free, "U2", true, "تعذر إتمام العملية بسبب خطأ في النظام"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.break_audit) break_audit_trail();
    page.search_input->setText(c.code);
    prompts->answers = {true};
    QTest::mouseClick(button(page, QStringLiteral("حذف")), Qt::LeftButton);
    EXPECT_EQ(prompts->last("warning").title, QStringLiteral("تعذر الحذف"));
    EXPECT_EQ(prompts->last("warning").text, c.message);
    // In the second case nothing refers to the item, so its survival shows that a failed audit
    // write also undoes the delete.
    EXPECT_EQ(sql_value(QStringLiteral("SELECT COUNT(*) FROM products WHERE id = ?"), {c.id}).toInt(), 1);
    EXPECT_EQ(page.table->rowCount(), 1);
  }
  // Covers both cases: the refused delete leaves no audit row either.
  EXPECT_EQ(audit_rows(QStringLiteral("product")), 0);
}

// The refusal of an item still in use reads in the interface language.
TEST_F(ProductsPageTest, TheInUseRefusalSpeaksTheInterfaceLanguage) {
  // One item serves both languages, because each refusal leaves it in place.
  const qint64 used = product(QStringLiteral("U1"), QStringLiteral("مستخدم"), 2);
  sell_from_stock(used, 1, 1);
  struct Case {
    const char* language;
    QString button;
    QString title;
    QString message;
  };
  const Case cases[] = {
      {"ar", "حذف", "تعذر الحذف",
       "لا يمكن حذف هذا الصنف لأن عليه حركات مسجلة (فواتير أو مرتجعات أو حركات مخزون). يمكنك منعه من البيع بدلاً من حذفه."},
      {"en", "Delete", "Delete Failed",
       "This item cannot be deleted because it has recorded movements (invoices, returns or stock movements). "
       "You can block it from sale instead."},
  };
  const auto user = admin();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    // Must precede the page, whose delete button is then looked up by its translated label.
    set_language(c.language);
    ProductsOverviewPage page(products, user);
    page.search_input->setText(QStringLiteral("U1"));
    prompts->answers = {true};
    QTest::mouseClick(button(page, c.button), Qt::LeftButton);
    EXPECT_EQ(prompts->last("warning").title, c.title);
    EXPECT_EQ(prompts->last("warning").text, c.message);
    EXPECT_EQ(sql_value(QStringLiteral("SELECT COUNT(*) FROM products WHERE id = ?"), {used}).toInt(), 1);
  }
}

TEST_F(ProductsPageTest, CategoriesAndUnitsOpenWithThePageUser) {
  const QVariantMap user = user_with({"products.manage"});
  ProductsOverviewPage page(products, user);
  QStringList opened;
  // Notes which dialog type each button opens and compares the whole user record. A dialog of
  // another type adds nothing, so the final list would come out short.
  prompts->on_dialog = [&](QDialog& dialog) {
    if (auto* categories = qobject_cast<CategoriesDialog*>(&dialog)) {
      opened << QStringLiteral("categories");
      EXPECT_EQ(categories->user, user);
    }
    if (auto* units = qobject_cast<UnitsDialog*>(&dialog)) {
      opened << QStringLiteral("units");
      EXPECT_EQ(units->user, user);
    }
    return int(QDialog::Accepted);
  };
  QTest::mouseClick(button(page, QStringLiteral("إدارة التصنيفات")), Qt::LeftButton);
  QTest::mouseClick(button(page, QStringLiteral("إدارة الوحدات")), Qt::LeftButton);
  EXPECT_EQ(opened, (QStringList{"categories", "units"}));
}

TEST_F(ProductsPageTest, TheMenuEntriesOpenTheseScreens) {
  // Checks only that the three names are registered, without opening a screen; a failure prints
  // the name concerned.
  for (const char* screen : {"products", "categories", "units"}) EXPECT_TRUE(is_screen_registered(screen)) << screen;
}

TEST_F(ProductsPageTest, EnglishRunsLeftToRightAndKeepsArabicNames) {
  set_language(QStringLiteral("en"));
  product(QStringLiteral("P1"), QStringLiteral("بسكويت"), 3, 1);
  // An empty user record is enough to list items.
  ProductsOverviewPage page(products, QVariantMap());
  EXPECT_EQ(page.layoutDirection(), Qt::LeftToRight);
  EXPECT_EQ(page.table->horizontalHeaderItem(2)->text(), QStringLiteral("Item Name"));
  // Headers and hints are translated, but the name is stored data and stays as entered.
  EXPECT_EQ(page.table->item(0, 2)->text(), QStringLiteral("بسكويت"));
  EXPECT_EQ(page.search_input->placeholderText(), QStringLiteral("Search by item code, name, or barcode"));
}

}  // namespace
}  // namespace tarnu::testing
