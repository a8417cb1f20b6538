#include "accounting_pos/ui/customers/suppliers_page.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "accounting_pos/services/purchase_service.h"
#include "accounting_pos/services/supplier_service.h"
#include "ui/catalogue/catalog_screens_test_support.h"

namespace tarnu {
namespace {

using testing::sql_exec;
using testing::sql_value;

class SuppliersPageTest : public testing::CatalogScreenTest {
 protected:
  void SetUp() override {
    CatalogScreenTest::SetUp();
    suppliers = std::make_shared<SupplierService>();
  }
  void on_form(std::function<void(SupplierDialog&)> fill, bool save = true) {
    prompts->on_dialog = [fill, save](QDialog& dialog) {
      auto& form = dynamic_cast<SupplierDialog&>(dialog);
      fill(form);
      if (save) QTest::mouseClick(form.save_button, Qt::LeftButton);
      return form.result();
    };
  }
  QStringList codes(const SuppliersPage& page) {
    QStringList texts;
    for (int r = 0; r < page.suppliers_table->rowCount(); ++r) texts << page.suppliers_table->item(r, 1)->text();
    return texts;
  }
  std::shared_ptr<SupplierService> suppliers;
};

TEST_F(SuppliersPageTest, AddEditSearchStatementAndDelete) {
  SuppliersPage page(suppliers, user_with({"suppliers.manage", "suppliers.delete"}));
  EXPECT_EQ(page.suppliers_table->rowCount(), 0);
  EXPECT_FALSE(page.current_supplier_id.has_value());

  // Add: the code comes from the series; a blank name is refused and kept open.
  on_form([](SupplierDialog& f) {
    EXPECT_EQ(f.heading->text(), "إضافة مورد جديد");
    EXPECT_TRUE(f.code_input->isReadOnly());
    EXPECT_TRUE(f.code_input->text().startsWith("S"));
    f.name_input->setText("   ");
    QTest::mouseClick(f.save_button, Qt::LeftButton);
    EXPECT_NE(f.result(), QDialog::Accepted);
    f.name_input->setText("مؤسسة النور");
    f.phone_input->setText("0501112223");
    f.opening_balance_input->setText("1,250.5");
  });
  QTest::mouseClick(page.action_buttons[0], Qt::LeftButton);
  EXPECT_EQ(prompts->seen.first().text, "اسم المورد مطلوب");
  ASSERT_EQ(page.suppliers_table->rowCount(), 1);
  const qint64 first = page.current_supplier_id.value();
  EXPECT_EQ(page.suppliers_table->item(0, 1)->text(), "S000001");
  EXPECT_EQ(page.suppliers_table->item(0, 4)->text().remove(QChar(0x200E)), "1250.500");

  Record other = suppliers->new_supplier_template();
  other.insert("name", "شركة الريان");
  other.insert("phone", "0559998887");
  const qint64 second = suppliers->save_supplier(other);

  // Edit the current (first) supplier.
  on_form([](SupplierDialog& f) {
    EXPECT_EQ(f.opening_balance_input->text(), "1250.500");
    f.is_active_check->setChecked(false);
    f.name_input->setText("مؤسسة النور الحديثة");
  });
  QTest::mouseClick(page.action_buttons[1], Qt::LeftButton);
  EXPECT_EQ(suppliers->load_supplier(first).value("name").toString(), "مؤسسة النور الحديثة");
  EXPECT_EQ(page.suppliers_table->rowCount(), 2);

  // Search runs on Enter only.
  QTest::keyClicks(page.search_input, " 99988 ");
  EXPECT_EQ(page.suppliers_table->rowCount(), 2);
  QTest::keyClick(page.search_input, Qt::Key_Return);
  ASSERT_EQ(page.suppliers_table->rowCount(), 1);
  EXPECT_EQ(page.current_supplier_id, second);

  // Statement of a supplier with an invoice.
  const qint64 item = product("P-1", "أرز", 0.0);
  const Record invoice = PurchaseService().complete_purchase(
      {{"supplier_id", second}, {"warehouse_id", 1}},
      {Record{{"product_id", item}, {"product_name", "أرز"}, {"quantity", 2}, {"unit_cost", 617.25}}});
  QString reference;
  int rows = -1;
  prompts->on_dialog = [&](QDialog& dialog) {
    auto& statement = dynamic_cast<SupplierStatementDialog&>(dialog);
    rows = statement.table->rowCount();
    if (rows > 0) reference = statement.table->item(0, 2)->text();
    EXPECT_EQ(statement.windowTitle(), QStringLiteral("كشف حساب المورد \u2014 شركة الريان"));
    return int(QDialog::Rejected);
  };
  QTest::mouseClick(page.action_buttons[4], Qt::LeftButton);
  ASSERT_EQ(rows, 1);
  EXPECT_EQ(reference, "purchase_invoice #" + invoice.value("id").toString());

  // Delete: refused while the invoice names the supplier; allowed otherwise, with an audit row.
  prompts->answers = {true};
  QTest::mouseClick(page.action_buttons[2], Qt::LeftButton);
  EXPECT_EQ(prompts->last("warning").title, page.tr_text("message.delete_failed"));
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM suppliers WHERE id = ?", {second}).toInt(), 1);
  EXPECT_EQ(audit_rows("supplier"), 0);

  QTest::mouseClick(page.action_buttons[3], Qt::LeftButton);
  EXPECT_EQ(page.search_input->text(), "");
  EXPECT_EQ(page.current_supplier_id, first);
  prompts->answers = {false};
  QTest::mouseClick(page.action_buttons[2], Qt::LeftButton);
  EXPECT_EQ(page.suppliers_table->rowCount(), 2);
  prompts->answers = {true};
  QTest::mouseClick(page.action_buttons[2], Qt::LeftButton);
  EXPECT_EQ(page.suppliers_table->rowCount(), 1);
  EXPECT_EQ(audit_rows("supplier"), 1);
  EXPECT_EQ(sql_value("SELECT entity_no || '|' || old_value FROM audit_logs WHERE entity_type = 'supplier'").toString(),
            "S000001|مؤسسة النور الحديثة");
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM journal_entries WHERE reference_type = 'supplier_opening'").toInt(), 0);
}

// A failed audit row undoes the deletion; a user without the right is told so first.
TEST_F(SuppliersPageTest, DeletionNeedsTheRightAndItsAuditRow) {
  Record s = suppliers->new_supplier_template();
  s.insert("name", "مورد");
  const qint64 id = suppliers->save_supplier(s);
  SuppliersPage viewer(suppliers, user_with({"suppliers.manage"}));
  prompts->answers = {true};
  QTest::mouseClick(viewer.action_buttons[2], Qt::LeftButton);
  EXPECT_EQ(prompts->last("warning").text, "ليست لديك صلاحية حذف الموردين");
  EXPECT_EQ(prompts->count("question"), 0);

  SuppliersPage page(suppliers, admin());
  break_audit_trail();
  QTest::mouseClick(page.action_buttons[2], Qt::LeftButton);
  EXPECT_EQ(prompts->last("warning").title, page.tr_text("message.delete_failed"));
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM suppliers WHERE id = ?", {id}).toInt(), 1);
}

TEST_F(SuppliersPageTest, StatementShowsRowsAsGiven) {
  const QVariantList rows = {
      QVariantMap{{"transaction_date", "2024-01-02 10:00:00"}, {"transaction_type", "purchase_invoice"},
                  {"reference_type", "purchase_invoice"}, {"reference_id", 17}, {"debit", 1234.5}},
      QVariantMap{{"transaction_date", "2024-01-03"}, {"transaction_type", "payment"}, {"reference_type", QVariant()},
                  {"debit", -2}, {"credit", 5}, {"notes", QVariant()}},
  };
  set_language("en");
  SupplierStatementDialog dialog("مورد", rows, Translator("en"));
  ASSERT_EQ(dialog.table->rowCount(), 2);
  EXPECT_EQ(dialog.table->item(0, 2)->text(), "purchase_invoice #17");
  EXPECT_EQ(dialog.table->item(0, 3)->text(), "1234.500");
  EXPECT_EQ(dialog.table->item(0, 4)->text(), "0.000");
  EXPECT_EQ(dialog.table->item(1, 2)->text(), " #");
  EXPECT_EQ(dialog.table->item(1, 3)->text(), "-2.000");
  EXPECT_EQ(dialog.table->item(1, 5)->text(), "");
  EXPECT_EQ(dialog.layoutDirection(), Qt::LeftToRight);
}

}  // namespace
}  // namespace tarnu
