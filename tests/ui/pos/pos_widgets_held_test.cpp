// The held sales dialog over a prepared database and the real sales service.

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <ctime>

#include "accounting_pos/repositories/customer_repository.h"
#include "accounting_pos/services/sales_service.h"
#include "accounting_pos/ui/pos/held_invoices_dialog.h"
#include "accounting_pos/ui/shell/style.h"
#include "repositories/catalog_test_helpers.h"
#include "support/test_support.h"
#include "utils/protected_db.h"

namespace tarnu {
namespace {

using testing::sql_exec;
using testing::sql_rows;
using testing::sql_value;

// Holds copies of what a box said, not the box, so a test can still read them after the box has
// closed.
struct ShownBox {
  QString title;
  QString text;
  QMessageBox::Icon icon;
};

// Answers every message box that opens while it lives with `answer` (OK
// boxes with OK) and keeps what they said.
class MessageBoxAnswerer {
 public:
  // Must be alive before the click that opens a box: a blocking box keeps the test's mouseClick
  // from returning, so the answer has to come from a timer event run by the box's own loop.
  explicit MessageBoxAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok) : answer_(answer) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      // With no modal widget, or with a modal window that is not a message box, the cast gives
      // null and this tick does nothing.
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      // Read before the click, since clicking closes the box and may destroy it.
      boxes.append({box->windowTitle(), box->text(), box->icon()});
      QAbstractButton* button = box->button(answer_);
      if (!button) button = box->button(QMessageBox::Ok);
      button->click();
    });
    // The timer repeats every 5 ms, so boxes that open one after another are each answered and
    // recorded; a test that expects one box checks the size of the list.
    timer_.start(5);
  }

  QList<ShownBox> boxes;

 private:
  QMessageBox::StandardButton answer_;
  // Stops when the object goes out of scope, so a test can answer No in one block and Yes in the
  // next without the two competing for a box.
  QTimer timer_;
};

// Gives each test a database with one product and one cashier. Tests park carts with hold(), open
// the dialog as a cashier with chosen rights and warehouse, then compare what its table shows with
// the records hold() returned.
class HeldDialog : public testing::ProtectedDbTest {
 protected:
  // The base set-up comes before the service, the product and the user, because the last two are
  // rows written to the database it prepares.
  void SetUp() override {
    testing::ensure_gui_app();
    ProtectedDbTest::SetUp();
    service_ = std::make_shared<SalesService>();
    product_ = testing::make_product(QStringLiteral("P1"), QStringLiteral("شاي"), 100);
    cashier_id_ = testing::insert_test_user(QStringLiteral("cashier"), QStringLiteral("Cashier#2024"), 2,
                                            QStringLiteral("أمين الصندوق"));
  }

  // The user map as the dialog receives it. The warehouse is a QVariant so that a test can pass 0
  // or a null value as well as a real id; the role matches the one the account was stored with.
  QVariantMap cashier(const QStringList& permissions, const QVariant& warehouse = 1) const {
    return {{"id", cashier_id_},         {"username", "cashier"},   {"full_name", "أمين الصندوق"},
            {"role_id", 2},              {"permissions", permissions}, {"default_warehouse_id", warehouse}};
  }

  qint64 customer(const QString& name) {
    CustomerRepository customers;
    Record record{{"name", name}, {"phone", QString()}};
    return customers.create_customer(record);
  }

  // Parks a cart of `lines` lines at 10.0 each; returns {id, hold_no}.
  Record hold(double paid = 0.0, qint64 warehouse = 1, std::optional<qint64> customer_id = std::nullopt,
              int lines = 1) {
    // Each line is one unit at 10.0 without discount, so the total is 10 times the number of
    // lines: two lines with 4.0 paid leave 16.0.
    Record header{{"warehouse_id", warehouse}, {"paid", paid}, {"payment_method", "نقد"}};
    // Without a customer the key is left out altogether, and the dialog then shows an empty name.
    if (customer_id) header.insert("customer_id", *customer_id);
    Records items;
    for (int i = 0; i < lines; ++i) {
      items << Record{{"product_id", product_}, {"product_code", "P1"}, {"product_name", "شاي"},
                      {"quantity", 1},           {"unit_price", 10.0},  {"discount", 0}};
    }
    // Parked in the administrator's name, so the rights a test gives the cashier have no part in
    // preparing the data.
    return service_->hold_sale(tarnu::testing::acting_administrator(), header, items);
  }

  // The stored account holds what the map says: the service checks it there.
  std::unique_ptr<HeldInvoicesDialog> open_dialog(const QVariantMap& user) {
    testing::grant_rights(cashier_id_, user.value("permissions").toStringList());
    auto dialog = std::make_unique<HeldInvoicesDialog>(service_, user);
    dialog->show();
    // Keyboard focus is settled only once the window is active, and some tests type or check the
    // focus at once. EXPECT is used because an ASSERT cannot stand in a function that returns a
    // value.
    EXPECT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    return dialog;
  }

  // The cell must exist, which is why tests assert the row count before they read one.
  static QString cell(const HeldInvoicesDialog& dialog, int row, int column) {
    return dialog.table->item(row, column)->text();
  }

  // Counts the stored rows of every warehouse, so it does not depend on the dialog's warehouse or
  // search text.
  static qint64 held_count() { return to_int(sql_value(QStringLiteral("SELECT COUNT(*) FROM held_sales_invoices"))); }

  // Shared with the dialogs, so a test can change held sales through the same service while a
  // dialog is open.
  std::shared_ptr<SalesService> service_;
  qint64 product_ = 0;
  qint64 cashier_id_ = 0;
};

// Three carts are parked but two rows are expected, since the third belongs to another warehouse.
// The later of the two must be row 0.
TEST_F(HeldDialog, ListsTheWarehouseHeldSalesNewestFirst) {
  const qint64 salem = customer(QStringLiteral("سالم"));
  const Record first = hold(4.0, 1, std::nullopt, 2);
  const Record second = hold(25.0, 1, salem, 1);
  hold(0.0, testing::new_warehouse(QStringLiteral("فرع")));  // another warehouse

  auto dialog = open_dialog(cashier({}));
  ASSERT_EQ(dialog->table->rowCount(), 2);
  // The first row is current from the start, so opening needs no click in the table first.
  EXPECT_EQ(dialog->table->currentRow(), 0);
  // The id column is hidden yet filled; the tests tell held sales apart by it.
  EXPECT_TRUE(dialog->table->isColumnHidden(0));
  EXPECT_EQ(cell(*dialog, 0, 0), second.value("id").toString());
  EXPECT_EQ(cell(*dialog, 0, 1), second.value("hold_no").toString());
  EXPECT_TRUE(cell(*dialog, 0, 1).startsWith("HOLD-"));
  EXPECT_EQ(cell(*dialog, 0, 4), QStringLiteral("سالم"));
  EXPECT_EQ(cell(*dialog, 0, 5), QStringLiteral("1"));
  EXPECT_EQ(cell(*dialog, 0, 6), QStringLiteral("10.00"));
  EXPECT_EQ(cell(*dialog, 0, 7), QStringLiteral("25.00"));
  // One line of 10.00 with 25.00 paid: the remainder is shown as a negative amount, not cut off at
  // zero.
  EXPECT_EQ(cell(*dialog, 0, 8), QStringLiteral("-15.00"));
  EXPECT_EQ(cell(*dialog, 1, 1), first.value("hold_no").toString());
  // A sale without a customer still has an item in this column, with empty text; a null QString
  // compares equal to an empty one.
  EXPECT_EQ(cell(*dialog, 1, 4), QString());
  EXPECT_EQ(cell(*dialog, 1, 5), QStringLiteral("2"));
  EXPECT_EQ(cell(*dialog, 1, 8), QStringLiteral("16.00"));
  EXPECT_FALSE(dialog->table->item(0, 1)->flags() & Qt::ItemIsEditable);
  // The hold time stamp is shown whole, not elided.
  EXPECT_GE(dialog->table->columnWidth(2), dialog->table->fontMetrics().horizontalAdvance(cell(*dialog, 0, 2)));

  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("الفواتير المعلقة"));
  EXPECT_EQ(dialog->layoutDirection(), Qt::RightToLeft);
  EXPECT_EQ(dialog->search_input->placeholderText(), QStringLiteral("بحث برقم التعليق أو رقم الفاتورة أو العميل"));
  EXPECT_EQ(dialog->table->horizontalHeaderItem(1)->text(), QStringLiteral("رقم التعليق"));
  EXPECT_EQ(dialog->table->horizontalHeaderItem(8)->text(), QStringLiteral("المتبقي"));
  EXPECT_EQ(dialog->open_button->text(), QStringLiteral("فتح الفاتورة"));
  EXPECT_EQ(dialog->delete_button->text(), QStringLiteral("حذف المحدد"));
  EXPECT_EQ(QApplication::focusWidget(), dialog->search_input);
}

// The database stamps a held cart by its UTC clock; the box shows the
// shop's own time, in either language.
TEST_F(HeldDialog, HoldTimeReadsInTheShopsLocalTime) {
  // The zone is set before the dialog formats a time, and tzset makes the C library take up the
  // changed variable.
  qputenv("TZ", "Asia/Riyadh");
  tzset();
  const Record held = hold();
  // Replaces the stamp made at parking with a fixed one, so the expected text does not depend on
  // when the test runs.
  sql_exec("UPDATE held_sales_invoices SET hold_date = '2026-03-01 05:26:00' WHERE id = ?", {held.value("id")});
  for (const char* language : {"ar", "en"}) {
    SCOPED_TRACE(language);
    testing::set_setting(QStringLiteral("app_language"), QString::fromLatin1(language));
    auto dialog = open_dialog(cashier({}));
    ASSERT_EQ(dialog->table->rowCount(), 1);
    // Riyadh is three hours ahead of UTC all year, so 05:26 is shown as 08:26.
    EXPECT_EQ(cell(*dialog, 0, 2), QStringLiteral("2026-03-01 08:26:00"));
    // Pictures are saved only when the variable names a folder; an ordinary run writes none.
    const QString folder = qEnvironmentVariable("TARNU_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
      QDir().mkpath(folder);
      dialog->grab().save(QDir(folder).filePath(QStringLiteral("held_sales_") + QString::fromLatin1(language) +
                                                QStringLiteral(".png")));
    }
  }
}

// A warehouse that is missing, zero or null in the user map falls back to the main one; a real id
// is used as it is.
TEST_F(HeldDialog, WarehouseComesFromTheUserAndDefaultsToTheMainOne) {
  const qint64 third = testing::new_warehouse(QStringLiteral("فرع"));
  hold(0.0, 1);
  const Record elsewhere = hold(0.0, third);
  struct Case {
    QVariantMap user;
    // Empty stands for the main warehouse's sale, whose id is not kept.
    QString expected_id;
  };
  QVariantMap no_warehouse = cashier({});
  no_warehouse.remove("default_warehouse_id");
  const Case cases[] = {{no_warehouse, QString()},
                        {cashier({}, 0), QString()},
                        {cashier({}, QVariant()), QString()},
                        {cashier({}, third), elsewhere.value("id").toString()}};
  for (const Case& c : cases) {
    auto dialog = open_dialog(c.user);
    ASSERT_EQ(dialog->table->rowCount(), 1);
    if (c.expected_id.isEmpty()) {
      // Only two sales are held and one row is shown, so a row that is not the other branch's must
      // be the main warehouse's.
      EXPECT_NE(cell(*dialog, 0, 0), elsewhere.value("id").toString());
    } else {
      EXPECT_EQ(cell(*dialog, 0, 0), c.expected_id);
      // Hold numbers begin with "HOLD-", so this text matches the sales of both warehouses; a
      // search that dropped the warehouse filter would show two rows.
      dialog->search_input->setText(QStringLiteral("HOLD"));  // still only its own warehouse
      EXPECT_EQ(dialog->table->rowCount(), 1);
    }
  }
}

TEST_F(HeldDialog, SearchRunsOnEveryChange) {
  hold();
  const Record wanted = hold();
  hold();
  auto dialog = open_dialog(cashier({}));
  ASSERT_EQ(dialog->table->rowCount(), 3);

  dialog->search_input->clear();
  // Typed key by key, so the search runs on each partial number as well; only the complete one has
  // to narrow three rows to one.
  QTest::keyClicks(dialog->search_input, wanted.value("hold_no").toString());
  ASSERT_EQ(dialog->table->rowCount(), 1);
  EXPECT_EQ(cell(*dialog, 0, 0), wanted.value("id").toString());
  EXPECT_EQ(dialog->table->currentRow(), 0);

  dialog->search_input->setText(QStringLiteral("no such hold"));
  EXPECT_EQ(dialog->table->rowCount(), 0);
  // With no match there is no current row, so nothing from the earlier result stays selected.
  EXPECT_EQ(dialog->table->currentRow(), -1);

  // Blanks alone count as no search text and bring the whole list back.
  dialog->search_input->setText(QStringLiteral("   "));
  EXPECT_EQ(dialog->table->rowCount(), 3);
}

TEST_F(HeldDialog, OpeningEmitsTheFetchedHeldSaleOnceAndAccepts) {
  const Record oldest = hold(0.0, 1, std::nullopt, 2);
  hold();
  const Record newest = hold();
  struct Case {
    const char* how;
    Record expected;
  };
  // The button and Enter take the preselected first row, the newest; the double click goes to the
  // third, the oldest. The last case expects the newest again after the first has opened it, so
  // opening must leave the held sale stored.
  const Case cases[] = {{"button", newest}, {"double click", oldest}, {"enter in search", newest}};
  for (const Case& c : cases) {
    auto dialog = open_dialog(cashier({}));
    // The spy has to exist before the action, because the signal is emitted while the click or key
    // is being handled.
    QSignalSpy selected(dialog.get(), &HeldInvoicesDialog::invoice_selected);
    const QString how = QString::fromUtf8(c.how);
    if (how == "button") {
      QTest::mouseClick(dialog->open_button, Qt::LeftButton);
    } else if (how == "double click") {
      // The item's rectangle is in viewport coordinates, so the clicks are sent to the viewport
      // and not to the table.
      const QRect rect = dialog->table->visualItemRect(dialog->table->item(2, 3));
      QTest::mouseClick(dialog->table->viewport(), Qt::LeftButton, {}, rect.center());
      QTest::mouseDClick(dialog->table->viewport(), Qt::LeftButton, {}, rect.center());
    } else {
      QTest::keyClick(dialog->search_input, Qt::Key_Return);
    }
    // Exactly one: Enter in a dialog's field can also press a default button, and a sale emitted
    // twice would be loaded twice.
    ASSERT_EQ(selected.count(), 1) << c.how;
    const QVariantMap invoice = selected.at(0).at(0).toMap();
    EXPECT_EQ(invoice.value("id").toString(), c.expected.value("id").toString()) << c.how;
    EXPECT_EQ(invoice.value("hold_no"), c.expected.value("hold_no"));
    // The table shows only the number of lines, so the lines themselves prove that the full sale
    // was fetched.
    EXPECT_FALSE(invoice.value("items").toList().isEmpty());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_FALSE(dialog->isVisible());
  }
}

TEST_F(HeldDialog, ClosingEmitsNothing) {
  hold();
  auto dialog = open_dialog(cashier({}));
  QSignalSpy selected(dialog.get(), &HeldInvoicesDialog::invoice_selected);
  QTest::keyClick(dialog->search_input, Qt::Key_Escape);
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
  EXPECT_EQ(selected.count(), 0);
}

TEST_F(HeldDialog, OpeningAHeldSaleDeletedMeanwhileWarnsAndStaysOpen) {
  const Record held = hold();
  auto dialog = open_dialog(cashier({}));
  // Deleted behind the dialog's back: its table was filled before this and still lists the sale.
  service_->delete_held_sale(held.value("id"), tarnu::testing::acting_administrator());

  QSignalSpy selected(dialog.get(), &HeldInvoicesDialog::invoice_selected);
  MessageBoxAnswerer boxes;
  QTest::mouseClick(dialog->open_button, Qt::LeftButton);
  ASSERT_EQ(boxes.boxes.size(), 1);
  EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("تعذر الفتح"));
  EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("الفاتورة المعلقة غير موجودة"));
  EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Warning);
  EXPECT_EQ(selected.count(), 0);
  EXPECT_TRUE(dialog->isVisible());
  // The failed opening does not reload the list, so the stale row is still there.
  EXPECT_EQ(dialog->table->rowCount(), 1);
}

// Nothing is parked here, so the table is empty and no row can be selected. Opening needs no
// right, and either sales.delete_held_invoice or sales.manage gets the delete button as far as
// asking for a selection.
TEST_F(HeldDialog, EmptyListAndMissingRightWarnings) {
  struct Case {
    QStringList permissions;
    QString language;
    bool press_delete;
    const char* title;
    const char* text;
  };
  const Case cases[] = {
      {{}, "ar", false, "تنبيه", "اختر فاتورة معلقة من الجدول"},
      {{"sales.delete_held_invoice"}, "ar", true, "تنبيه", "اختر فاتورة معلقة من الجدول"},
      {{"sales.manage"}, "en", true, "Warning", "Select a held invoice from the table"},
      // The right is tested first, and its warning reads in the interface language.
      {{"sales.view"}, "ar", true, "تنبيه", "ليست لديك صلاحية حذف الفواتير المعلقة"},
      {{"sales.view"}, "en", true, "Warning", "You do not have the right to delete held invoices"},
  };
  for (const Case& c : cases) {
    testing::set_setting(QStringLiteral("app_language"), c.language);
    auto dialog = open_dialog(cashier(c.permissions));
    ASSERT_EQ(dialog->table->rowCount(), 0);
    MessageBoxAnswerer boxes;
    QTest::mouseClick(c.press_delete ? dialog->delete_button : dialog->open_button, Qt::LeftButton);
    // For a user without the right both conditions fail, yet only the warning about the right may
    // appear.
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].title, QString::fromUtf8(c.title));
    EXPECT_EQ(boxes.boxes[0].text, QString::fromUtf8(c.text));
    EXPECT_TRUE(dialog->isVisible());
  }
}

TEST_F(HeldDialog, DeletingAsksThenDeletesAuditsAndReloadsWithTheSearchText) {
  hold();
  const Record target = hold();
  auto dialog = open_dialog(cashier({QStringLiteral("sales.delete_held_invoice")}));
  // Narrows the list to the target, which becomes the current row and so the one the delete button
  // acts on.
  dialog->search_input->setText(target.value("hold_no").toString());
  ASSERT_EQ(dialog->table->rowCount(), 1);

  {
    MessageBoxAnswerer no(QMessageBox::No);
    QTest::mouseClick(dialog->delete_button, Qt::LeftButton);
    ASSERT_EQ(no.boxes.size(), 1);
    EXPECT_EQ(no.boxes[0].title, QStringLiteral("تأكيد الحذف"));
    EXPECT_EQ(no.boxes[0].text, QStringLiteral("هل تريد حذف الفاتورة المعلقة المحددة؟"));
    EXPECT_EQ(no.boxes[0].icon, QMessageBox::Question);
  }
  EXPECT_EQ(held_count(), 2);
  // Answering No must leave neither a deletion nor a trace in the audit log.
  EXPECT_EQ(to_int(sql_value("SELECT COUNT(*) FROM audit_logs WHERE entity_type = 'held_sales_invoice'")), 0);

  {
    MessageBoxAnswerer yes(QMessageBox::Yes);
    QTest::mouseClick(dialog->delete_button, Qt::LeftButton);
    ASSERT_EQ(yes.boxes.size(), 1);  // no success message
  }
  EXPECT_EQ(held_count(), 1);
  EXPECT_EQ(to_int(sql_value("SELECT COUNT(*) FROM held_sales_invoices WHERE id = ?", {target.value("id")})), 0);
  const Records audit = sql_rows(
      "SELECT user_id, action, entity_id, entity_no, description FROM audit_logs "
      "WHERE entity_type = 'held_sales_invoice' ORDER BY id");
  ASSERT_EQ(audit.size(), 2);  // the service's plain row, then the one naming the user
  EXPECT_EQ(audit[1].value("user_id").toLongLong(), cashier_id_);
  EXPECT_EQ(audit[1].value("action"), QStringLiteral("delete"));
  EXPECT_EQ(audit[1].value("entity_id").toLongLong(), target.value("id").toLongLong());
  EXPECT_EQ(audit[1].value("entity_no"), target.value("hold_no"));
  EXPECT_EQ(audit[1].value("description"), QStringLiteral("حذف فاتورة بيع معلقة"));

  // Reloaded with the search text: the only match is gone.
  EXPECT_EQ(dialog->search_input->text(), target.value("hold_no").toString());
  // One held sale still exists, so an empty table shows that the reload kept the filter; without
  // it the other sale would appear.
  EXPECT_EQ(dialog->table->rowCount(), 0);
  EXPECT_EQ(dialog->table->currentRow(), -1);
  EXPECT_TRUE(dialog->isVisible());
}

// Runs without the fixture, as the formatter is static. A null value and text that is no number
// both read as 0.000, while numeric text is converted like a number.
TEST(HeldDialogFormat, AmountsWithThreeDecimals) {
  struct Case {
    QVariant value;
    const char* expected;
  };
  const Case cases[] = {{12.5, "12.500"},     {1234, "1234.000"}, {-3.25, "-3.250"},
                        {QVariant(), "0.000"}, {"abc", "0.000"},   {"7.25", "7.250"}};
  for (const Case& c : cases) EXPECT_EQ(HeldInvoicesDialog::_fmt(c.value), QString::fromUtf8(c.expected));
}

}  // namespace
}  // namespace tarnu

namespace tarnu {
namespace {

// Every shown column's caption is whole at the size the dialog opens with on
// a 1366x768 screen, in Arabic and in English ("رقم الفاتورة", "عدد
// الأصناف", "Items Count" were cut by an equal share of the width).
TEST_F(HeldDialog, EveryCaptionIsWholeInBothLanguages) {
  // The style comes first because fonts and padding decide how wide a caption is.
  apply_application_style();
  const qint64 salem = customer(QStringLiteral("سالم بن عبدالله"));
  hold(4.0, 1, std::nullopt, 2);
  // A long customer name and a two-digit line count make the cells compete with the captions for
  // the width.
  hold(25.0, 1, salem, 12);
  for (const QString language : {"ar", "en"}) {
    SCOPED_TRACE(language.toStdString());
    sql_exec("INSERT OR REPLACE INTO system_settings (key, value, value_type) VALUES ('app_language', ?, 'text')",
             {language});
    auto dialog = open_dialog(cashier({}));
    ASSERT_EQ(dialog->table->rowCount(), 2);
    EXPECT_LE(dialog->width(), 1366);
    EXPECT_LE(dialog->height(), 768);
    // Lets pending layout work finish, so the section sizes read below are the final ones.
    QApplication::processEvents();
    const QHeaderView* header = dialog->table->horizontalHeader();
    QStringList cut;
    for (int c = 0; c < dialog->table->columnCount(); ++c) {
      if (dialog->table->isColumnHidden(c)) continue;
      const QString text = dialog->table->horizontalHeaderItem(c)->text();
      // The larger of two needs: the text plus 8 pixels, or the header's own hint. A caption 70
      // wide with a hint of 90 needs 90, so a section of 85 counts as cut.
      const int needed = std::max(header->fontMetrics().horizontalAdvance(text) + 8, header->sectionSizeHint(c));
      if (needed > header->sectionSize(c))
        cut << QStringLiteral("%1 (%2 > %3)").arg(text).arg(needed).arg(header->sectionSize(c));
    }
    // Checked after the loop, so one failure lists every cut caption with the width it needs and
    // the width it has.
    EXPECT_TRUE(cut.isEmpty()) << cut.join(", ").toStdString();
    if (const QString shots = qEnvironmentVariable("TARNU_SCREENSHOT_DIR"); !shots.isEmpty())
      dialog->grab().save(QDir(shots).filePath("held_sales_" + language + ".png"));
  }
}

}  // namespace
}  // namespace tarnu
