#include "accounting_pos/ui/purchases/purchase_returns_page.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include "accounting_pos/services/cashier_service.h"
#include "accounting_pos/services/purchase_service.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/services/supplier_service.h"
#include "accounting_pos/ui/purchases/purchase_invoices_page.h"
#include "accounting_pos/ui/printing/purchase_printing.h"
#include "accounting_pos/ui/shell/keyed_form.h"
#include "ui/catalogue/catalog_screens_test_support.h"
#include "support/stopping_main_device.h"
#include "ui/shell/shell_test_support.h"
#include "support/drawn_order.h"

namespace tarnu {
namespace {

using testing::sql_exec;
using testing::sql_value;

class PurchaseReturnsPageTest : public testing::CatalogScreenTest {
 protected:
  void SetUp() override {
    CatalogScreenTest::SetUp();
    purchases = std::make_shared<PurchaseService>();
    Record s = SupplierService().new_supplier_template();
    s.insert("name", "مورد <الشمال> & \"أولاده\"");
    supplier_id = SupplierService().save_supplier(tarnu::testing::acting_administrator(), s);
  }
  QString read(const QUrl& url) {
    QFile file(url.toLocalFile());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }
  // Prints a stored purchase invoice from its page and a return of it from
  // the returns page, as the user does; returns the titles of the two pages'
  // print boxes.
  QStringList print_an_invoice_and_its_return() {
    const qint64 item = product("P-9", "سكر", 0.0);
    const Record invoice = purchases->complete_purchase(
        tarnu::testing::acting_administrator(), {{"supplier_id", supplier_id}, {"warehouse_id", 1}},
        {Record{{"product_id", item}, {"product_name", "سكر"}, {"quantity", 2}, {"unit_cost", 4}}});
    PurchaseInvoicesPage invoices(products, std::make_shared<SupplierService>(), purchases, nullptr, admin());
    invoices.current_invoice_id = invoice.value("id").toLongLong();
    invoices.print_button->click();
    PurchaseReturnsPage returns(purchases, {});
    returns._spin(0)->setValue(1);
    returns._print_return();
    return {invoices.tr_text("purchase_invoices.print_title"), returns.tr_text("return.purchase_title")};
  }
  std::shared_ptr<PurchaseService> purchases;
  qint64 supplier_id = 0;
};

// Part of a credit invoice goes back, then the rest: each line offers only
// what is left, and page, store and printout agree on the figures.
TEST_F(PurchaseReturnsPageTest, PartThenTheRestOfACreditInvoice) {
  const qint64 rice = product("P-1", "أرز", 0.0);
  const qint64 oil = product("P-2", "زيت", 0.0);
  const Record invoice = purchases->complete_purchase(
      tarnu::testing::acting_administrator(),
      {{"supplier_id", supplier_id}, {"warehouse_id", 1}, {"discount", 10}, {"tax", 15}},
      {Record{{"product_id", rice}, {"product_name", "أرز"}, {"quantity", 4}, {"unit_cost", 25}},
       Record{{"product_id", oil}, {"product_name", "زيت"}, {"quantity", 2}, {"unit_cost", 50}}});
  const double invoice_total = purchases->get_invoice(invoice.value("id").toLongLong()).value("total").toDouble();
  PurchaseReturnsPage page(purchases, user_with({"purchase_returns.manage"}));
  ASSERT_EQ(page.invoice_combo->count(), 1);
  ASSERT_EQ(page.items_table->rowCount(), 2);
  EXPECT_TRUE(page.invoice_combo->currentText().endsWith(" - 205.00"));
  EXPECT_DOUBLE_EQ(page._spin(0)->highest(), 4.0);
  EXPECT_EQ(page.items_table->item(0, 5)->text(), "0.00");  // nothing returned yet, in the riyal's decimals

  // One piece of rice: valued at the invoice's price after discount with its tax share.
  page._spin(0)->setValue(1);
  const auto [header, lines] = purchases->_prepare_purchase_return(
      {{"invoice_id", invoice.value("id")}},
      {Record{{"product_id", rice}, {"product_name", "أرز"}, {"quantity", 1}, {"unit_cost", 25}}});
  EXPECT_EQ(page.total_label->text(), purchase_screens::money(header.value("total"), 2));
  EXPECT_EQ(page.items_table->item(0, 5)->text(), purchase_screens::money(lines.first().value("line_total"), 2));
  page.notes_input->setPlainText("تالف");
  QTest::mouseClick(page.action_buttons[0], Qt::LeftButton);
  const QString first_no = sql_value("SELECT return_no FROM purchase_returns ORDER BY id DESC LIMIT 1").toString();
  EXPECT_EQ(prompts->last("information").text, page.tr_text("return.purchase_saved", {{"number", first_no}}));
  EXPECT_DOUBLE_EQ(sql_value("SELECT total FROM purchase_returns").toDouble(), header.value("total").toDouble());
  EXPECT_DOUBLE_EQ(sql_value("SELECT refund_amount FROM purchase_returns").toDouble(), 0.0) << "nothing was paid";
  ASSERT_EQ(prompts->opened_urls.size(), 1);
  const QString printed = read(prompts->opened_urls.last());
  EXPECT_TRUE(prompts->opened_urls.last().toLocalFile().endsWith("purchase_return_" + first_no + ".html"));
  EXPECT_TRUE(printed.contains("<b>رقم المرتجع:</b> " + first_no));
  EXPECT_TRUE(printed.contains(purchase_printing::escape(purchase_screens::money(header.value("total"), 2))));
  EXPECT_TRUE(printed.contains("مورد &lt;الشمال&gt; &amp; &quot;أولاده&quot;"));

  // The page is ready again: three pieces of rice are left, oil untouched.
  EXPECT_EQ(page.total_label->text(), "0.00");
  EXPECT_EQ(page.notes_input->toPlainText(), "");
  EXPECT_DOUBLE_EQ(page._spin(0)->highest(), 3.0);
  EXPECT_DOUBLE_EQ(page._spin(1)->highest(), 2.0);

  // The rest: the whole invoice marks every line at what is left and locks it.
  QTest::mouseClick(page.action_buttons[2], Qt::LeftButton);
  EXPECT_DOUBLE_EQ(page._spin(0)->value(), 3.0);
  EXPECT_FALSE(page._spin(0)->isEnabled());
  EXPECT_TRUE(page._is_deleted_row(1));
  QTest::mouseClick(page.action_buttons[1], Qt::LeftButton);
  EXPECT_EQ(page.total_label->text(), "0.00");
  EXPECT_TRUE(page._spin(0)->isEnabled());
  QTest::mouseClick(page.action_buttons[2], Qt::LeftButton);
  QTest::mouseClick(page.action_buttons[0], Qt::LeftButton);
  EXPECT_EQ(prompts->count("warning"), 0) << prompts->last("warning").text.toStdString();
  EXPECT_NEAR(sql_value("SELECT SUM(total) FROM purchase_returns").toDouble(), invoice_total, 1e-9)
      << "the parts add up to the invoice";
  EXPECT_DOUBLE_EQ(page._spin(0)->highest(), 0.0);
  EXPECT_FALSE(page._spin(0)->isEnabled());
  EXPECT_EQ(page.items_table->item(0, 6)->text(), "مرتجع كامل");
  EXPECT_NEAR(sql_value("SELECT COALESCE(SUM(current_balance), 0) FROM product_stocks").toDouble(), 0.0, 1e-9);

  // Nothing left: saving asks for a quantity.
  QTest::mouseClick(page.action_buttons[0], Qt::LeftButton);
  EXPECT_EQ(prompts->last("warning").text, page.tr_text("return.enter_qty"));
}

// A cancelled purchase is not offered, even when it is the newest; the
// printout shows the VAT as the sale's return paper does, takes its fonts
// from beside the page (no outside address) and reads in the interface
// language.
TEST_F(PurchaseReturnsPageTest, TheChoiceLeavesOutCancelledPurchasesAndThePaperShowsItsVat) {
  sql_exec("INSERT INTO system_settings (key, value) VALUES ('currency_decimals', '2') "
           "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  const qint64 tea = product("P-7", "شاي", 0.0);
  const auto buy = [&] {
    return purchases->complete_purchase(
        tarnu::testing::acting_administrator(),
        {{"supplier_id", supplier_id}, {"warehouse_id", 1}, {"tax_percent", 15}},
        {Record{{"product_id", tea}, {"product_name", "شاي"}, {"quantity", 2}, {"unit_cost", 1.6}}});
  };
  const Record kept = buy();
  const Record cancelled = buy();
  purchases->cancel_purchase_invoice(cancelled.value("id").toLongLong(), tarnu::testing::acting_administrator());
  for (const QString language : {"ar", "en"}) {
    SCOPED_TRACE(language.toStdString());
    set_language(language);
    PurchaseReturnsPage page(purchases, user_with({"purchase_returns.manage"}, "clerk_" + language));
    ASSERT_EQ(page.invoice_combo->count(), 1);
    EXPECT_EQ(page.invoice_combo->currentData(), kept.value("id"));
    page._spin(0)->setValue(2);
    prompts->opened_urls.clear();
    QTest::mouseClick(page.action_buttons[3], Qt::LeftButton);
    ASSERT_EQ(prompts->opened_urls.size(), 1);
    const QString printed = read(prompts->opened_urls.last());
    const auto card = [&](const char* key, const QString& value) {
      return QStringLiteral("<div class=\"total-label\">%1</div><div class=\"total-value\">%2</div>")
          .arg(purchase_printing::escape(page.tr_text(key)), value);
    };
    // 2 x 1.60 = 3.20 and its 15 % VAT 0.48: 3.68 in all.
    EXPECT_TRUE(printed.contains(card("return.subtotal_before_vat", "3.20"))) << printed.toStdString();
    EXPECT_TRUE(printed.contains(card("return.vat", "0.48")));
    EXPECT_TRUE(printed.contains(card("return.total", "3.68")));
    EXPECT_TRUE(printed.contains(card("return.refund_amount", "0.00")));
    EXPECT_TRUE(printed.contains("<title>" + purchase_printing::escape(page.tr_text("return.purchase_doc_title"))));
    EXPECT_TRUE(printed.contains("<b>" + page.tr_text("return.no") + ":</b>"));
    EXPECT_FALSE(printed.contains("@import")) << "no font from an outside address";
    EXPECT_FALSE(printed.contains("http://") || printed.contains("https://"));
    if (language == "en") {
      EXPECT_TRUE(printed.contains("<html lang=\"en\" dir=\"ltr\">"));
      for (const char* arabic : {"مرتجع مشتريات", "رقم المرتجع", "إجمالي المرتجع", "المبلغ المسترد"})
        EXPECT_FALSE(printed.contains(QString::fromUtf8(arabic))) << arabic;
    }
  }
}

// Nine typed where eight are left is refused naming the column as the
// interface reads it: the whole sentence English on an English page, Arabic
// on an Arabic one; nothing is stored.
TEST_F(PurchaseReturnsPageTest, AQuantityPastWhatIsLeftIsRefusedInTheInterfaceLanguage) {
  const qint64 tea = product("P-8", "شاي", 0.0);
  purchases->complete_purchase(tarnu::testing::acting_administrator(), {{"supplier_id", supplier_id}, {"warehouse_id", 1}},
                               {Record{{"product_id", tea}, {"product_name", "شاي"}, {"quantity", 8}, {"unit_cost", 2}}});
  for (const auto& [language, start] : {std::pair{QStringLiteral("ar"), QStringLiteral("الكمية المرتجعة (تعديل) - \u2068شاي\u2069: الرقم 9 ")},
                                        std::pair{QStringLiteral("en"), QStringLiteral("Returned Qty (edit) - \u2068شاي\u2069: 9 ")}}) {
    SCOPED_TRACE(language.toStdString());
    set_language(language);
    PurchaseReturnsPage page(purchases, user_with({"purchase_returns.manage"}, "clerk_" + language));
    ASSERT_EQ(page.items_table->rowCount(), 1);
    EXPECT_DOUBLE_EQ(page._spin(0)->highest(), 8.0);
    QLineEdit* typed = page._spin(0)->findChild<QLineEdit*>();
    ASSERT_NE(typed, nullptr);
    typed->selectAll();
    QTest::keyClicks(typed, "9");
    QTest::mouseClick(page.action_buttons[0], Qt::LeftButton);
    const QString refusal = prompts->last("warning").text;
    EXPECT_TRUE(refusal.startsWith(start)) << refusal.toStdString();
    // Read in the page's direction, the colon and the figure come after the
    // item's name, whatever script the name is in.
    const Qt::LayoutDirection direction = language == QLatin1String("ar") ? Qt::RightToLeft : Qt::LeftToRight;
    const int colon = refusal.indexOf(QLatin1Char(':'));
    EXPECT_TRUE(testing::drawn_after(refusal, QStringLiteral("شاي"), colon, direction)) << refusal.toStdString();
    EXPECT_TRUE(testing::drawn_after(refusal, QStringLiteral("شاي"), refusal.indexOf(QLatin1Char('9')), direction))
        << refusal.toStdString();
    // Nothing Arabic is left in English but the item's stored name.
    if (language == QLatin1String("en"))
      EXPECT_FALSE(QString(refusal).remove(QStringLiteral("شاي")).contains(QRegularExpression(QStringLiteral("[\\x{0600}-\\x{06FF}]"))))
          << refusal.toStdString();
    EXPECT_EQ(sql_value("SELECT COUNT(*) FROM purchase_returns").toInt(), 0);
  }
}

// Slips typed with the keys into a line's return quantity, on a purchase of
// 200: each stays as typed, shows no total, and the save refuses it naming
// the line and echoing it; nothing is stored. Arabic-Indic digits are
// returned as the number they are.
TEST_F(PurchaseReturnsPageTest, ATypedReturnQuantityIsStoredAsTheNumberItIsOrRefused) {
  const auto type = [](QWidget* field, const QString& text) {
    field->setFocus();
    QTest::keySequence(field, QKeySequence::SelectAll);
    for (const QChar ch : text)
      QTest::sendKeyEvent(QTest::Click, field, ch.unicode() < 128 ? Qt::Key(ch.toUpper().unicode()) : Qt::Key_unknown,
                          QString(ch), Qt::NoModifier);
  };
  const qint64 tea = product("P-8", "شاي", 0.0);
  purchases->complete_purchase(tarnu::testing::acting_administrator(), {{"supplier_id", supplier_id}, {"warehouse_id", 1}},
                               {Record{{"product_id", tea}, {"product_name", "شاي"}, {"quantity", 200}, {"unit_cost", 2}}});
  set_language("en");
  PurchaseReturnsPage page(purchases, user_with({"purchase_returns.manage"}));
  page.show();
  ASSERT_EQ(page.items_table->rowCount(), 1);
  for (const char* slip : {"12,5", "1,5", "1e5", "abc", "3x", "2 5", "5o", "12.3456", "6281234567890",
                           "1000000000000000000000"}) {
    SCOPED_TRACE(slip);
    type(page._spin(0), QString::fromLatin1(slip));
    EXPECT_EQ(page._spin(0)->text(), QString::fromLatin1(slip)) << "kept as typed";
    EXPECT_EQ(page.total_label->text(), "—");
    const int warnings = prompts->count("warning");
    QTest::mouseClick(page.action_buttons[0], Qt::LeftButton);
    ASSERT_EQ(prompts->count("warning"), warnings + 1);
    const QString refusal = prompts->last("warning").text;
    EXPECT_TRUE(refusal.startsWith(QStringLiteral("Returned Qty (edit) - \u2068شاي\u2069: "))) << refusal.toStdString();
    EXPECT_TRUE(refusal.contains(QString::fromLatin1(slip))) << refusal.toStdString();
    EXPECT_EQ(sql_value("SELECT COUNT(*) FROM purchase_returns").toInt(), 0);
  }
  type(page._spin(0), QStringLiteral("١٢"));
  EXPECT_NE(page.total_label->text(), "—");
  QTest::mouseClick(page.action_buttons[0], Qt::LeftButton);
  ASSERT_EQ(sql_value("SELECT COUNT(*) FROM purchase_returns").toInt(), 1) << prompts->last("warning").text.toStdString();
  EXPECT_DOUBLE_EQ(sql_value("SELECT quantity FROM purchase_return_items").toDouble(), 12.0);
}

// What the supplier refunds of a paid invoice comes into the signed-in
// user's drawer with the return, at the stored refund; with no open shift
// the return is stored and the page says the drawer missed it.
TEST_F(PurchaseReturnsPageTest, ARefundComesIntoTheUsersDrawer) {
  const qint64 rice = product("P-1", "أرز", 0.0);
  purchases->complete_purchase(
      tarnu::testing::acting_administrator(),
      {{"supplier_id", supplier_id},
       {"warehouse_id", 1},
       {"tax", 15},
       {"paid", 100},
       {"payment_method", "نقد"}},
      {Record{{"product_id", rice}, {"product_name", "أرز"}, {"quantity", 3}, {"unit_cost", 33.333}}});
  const QVariantMap clerk = user_with({"purchase_returns.manage"});
  CashierService cashier;
  const qint64 shift = cashier.open_session(clerk.value("id").toLongLong(), 50).value("id").toLongLong();
  PurchaseReturnsPage page(purchases, clerk);
  const auto expected = [&] {
    return sql_value("SELECT expected_amount FROM cashier_sessions WHERE id = ?", {shift}).toDouble();
  };

  page._spin(0)->setValue(1);
  QTest::mouseClick(page.action_buttons[0], Qt::LeftButton);
  EXPECT_EQ(prompts->count("warning"), 0) << prompts->last("warning").text.toStdString();
  const Record back = testing::sql_rows("SELECT id, refund_amount FROM purchase_returns").value(0);
  const double refund = back.value("refund_amount").toDouble();
  EXPECT_GT(refund, 0.0);
  EXPECT_EQ(testing::sql_rows("SELECT movement_type, amount FROM cash_drawer_movements "
                              "WHERE reference_type = 'purchase_return' AND reference_id = ?",
                              {back.value("id")}),
            (Records{{{"movement_type", "cash_in"}, {"amount", refund}}}));
  EXPECT_DOUBLE_EQ(expected(), 50 + refund);

  cashier.close_session(clerk.value("id").toLongLong(), expected());
  prompts->seen.clear();
  page._spin(0)->setValue(1);
  QTest::mouseClick(page.action_buttons[0], Qt::LeftButton);
  ASSERT_GE(prompts->seen.size(), 2);
  EXPECT_EQ(prompts->count("warning"), 1);
  EXPECT_EQ(prompts->seen[0].title, page.tr_text("cashier.title"));
  EXPECT_EQ(prompts->seen[0].text, page.tr_text("pos.cashier_not_recorded").trimmed());
  EXPECT_EQ(prompts->seen[1].kind, "information");
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM purchase_returns").toInt(), 2);
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM cash_drawer_movements WHERE reference_type = 'purchase_return'").toInt(),
            1);
}

// A return whose save is not confirmed (its answer lost on the way back)
// stays on the page with its key and is said to be not confirmed yet;
// saved again once the main device is back it is stored once, and its
// paper shows the return that was stored, not one worked out again with it
// already taken back (which would refund nothing).
TEST_F(PurchaseReturnsPageTest, AReturnWhoseSaveIsNotConfirmedIsStoredOnceAndPrintedAsStored) {
  using testing::CommitLoss;
  using testing::StoppingMainDevice;
  const qint64 rice = product("P-1", "أرز", 0.0);
  purchases->complete_purchase(
      tarnu::testing::acting_administrator(),
      {{"supplier_id", supplier_id}, {"warehouse_id", 1}, {"paid", 100}, {"payment_method", "نقد"}},
      {Record{{"product_id", rice}, {"product_name", "أرز"}, {"quantity", 4}, {"unit_cost", 25}}});
  const StoppingMainDevice main_device;
  PurchaseReturnsPage page(purchases, user_with({"purchase_returns.manage"}));
  QTest::mouseClick(page.action_buttons[2], Qt::LeftButton);  // the whole invoice
  const QString key = page.return_save_.key();
  StoppingMainDevice::lose_next_commit(CommitLoss::AnswerLost);
  QTest::mouseClick(page.action_buttons[0], Qt::LeftButton);
  EXPECT_EQ(prompts->last("warning").title, page.tr_text("network.save_unconfirmed"));
  EXPECT_EQ(prompts->count("information"), 0);
  EXPECT_EQ(page.return_save_.key(), key);
  EXPECT_DOUBLE_EQ(page._spin(0)->value(), 4.0);
  EXPECT_TRUE(prompts->opened_urls.isEmpty());

  StoppingMainDevice::switch_on();
  QTest::mouseClick(page.action_buttons[0], Qt::LeftButton);
  const QString number =
      sql_value("SELECT return_no FROM purchase_returns WHERE client_key = ?", {key}).toString();
  EXPECT_EQ(prompts->last("information").text, page.tr_text("return.purchase_saved", {{"number", number}}));
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM purchase_returns").toInt(), 1);
  EXPECT_DOUBLE_EQ(sql_value("SELECT refund_amount FROM purchase_returns").toDouble(), 100.0);
  ASSERT_EQ(prompts->opened_urls.size(), 1);
  const QString printed = read(prompts->opened_urls.last());
  EXPECT_TRUE(printed.contains(
      QStringLiteral("<div class=\"total-label\">%1</div><div class=\"total-value\">%2</div>")
          .arg(purchase_printing::escape(page.tr_text("return.refund_amount")),
               purchase_printing::escape(purchase_screens::money(100.0, 2)))))
      << printed.toStdString();
  EXPECT_NE(page.return_save_.key(), key);
}

// A return whose save is unconfirmed is not dropped without a question:
// another invoice, Clear and another screen each ask (the mechanism's
// question, naming the purchase return), and No keeps the return, its
// invoice and its key. Left for another invoice or Clear, what follows is a
// new return under a new key, stored as its own (never refused as the one
// stored earlier); the unconfirmed box names the purchase return, not a cart.
TEST_F(PurchaseReturnsPageTest, AnUnconfirmedReturnIsAskedAboutBeforeItGoesAndTheNextTakesANewKey) {
  using testing::CommitLoss;
  using testing::StoppingMainDevice;
  const qint64 rice = product("P-1", "أرز", 0.0);
  const StoppingMainDevice main_device;
  enum class Way { AnotherInvoice, Clear, AnotherScreen };
  const struct {
    const char* name;
    const char* language;
    Way way;
  } cases[] = {{"another invoice", "ar", Way::AnotherInvoice},
               {"clear", "en", Way::Clear},
               {"another screen", "en", Way::AnotherScreen},
               {"another screen", "ar", Way::AnotherScreen}};
  int clerks = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.language);
    set_language(c.language);
    for (int i = 0; i < 2; ++i)
      purchases->complete_purchase(
          tarnu::testing::acting_administrator(), {{"supplier_id", supplier_id}, {"warehouse_id", 1}},
          {Record{{"product_id", rice}, {"product_name", "أرز"}, {"quantity", 4}, {"unit_cost", 25}}});
    const int stored = sql_value("SELECT COUNT(*) FROM purchase_returns").toInt();
    PurchaseReturnsPage page(purchases, user_with({"purchase_returns.manage"}, QStringLiteral("clerk_%1").arg(++clerks)));
    ASSERT_GE(page.invoice_combo->count(), 2);
    page.invoice_combo->setCurrentIndex(0);
    const QVariant invoice = page.invoice_combo->currentData();
    page._spin(0)->setValue(1);
    const QString key = page.return_save_.key();
    StoppingMainDevice::lose_next_commit(CommitLoss::AnswerLost);
    QTest::mouseClick(page.action_buttons[0], Qt::LeftButton);
    ASSERT_TRUE(page.return_save_.unconfirmed());
    const QString document = page.tr_text("kept_save.purchase_returns");
    EXPECT_EQ(prompts->last("warning").text, page.tr_text("kept_save.unconfirmed_text", {{"document", document}}));
    EXPECT_EQ(sql_value("SELECT COUNT(*) FROM purchase_returns").toInt(), stored + 1);
    StoppingMainDevice::switch_on();

    const auto drop = [&](bool leave) {
      prompts->answers = {leave};
      const int asked = prompts->count("question");
      bool left = true;
      if (c.way == Way::AnotherInvoice) page.invoice_combo->setCurrentIndex(1);
      if (c.way == Way::Clear) QTest::mouseClick(page.action_buttons[1], Qt::LeftButton);
      if (c.way == Way::AnotherScreen) left = may_leave_page(&page);
      EXPECT_EQ(prompts->count("question"), asked + 1);
      EXPECT_EQ(prompts->last("question").title, page.tr_text("network.save_unconfirmed"));
      EXPECT_EQ(prompts->last("question").text, page.tr_text("kept_save.leave_question", {{"document", document}}));
      return left;
    };
    EXPECT_FALSE(drop(false) && c.way == Way::AnotherScreen);
    EXPECT_EQ(page.invoice_combo->currentData(), invoice);
    EXPECT_EQ(page.current_invoice->value("id"), invoice);
    EXPECT_DOUBLE_EQ(page._spin(0)->value(), 1.0);
    EXPECT_EQ(page.return_save_.key(), key);
    EXPECT_TRUE(page.return_save_.unconfirmed());
    if (c.way == Way::AnotherScreen) {
      EXPECT_TRUE(drop(true));
      continue;  // the main window takes the page away
    }
    drop(true);
    EXPECT_NE(page.return_save_.key(), key);
    EXPECT_FALSE(page.return_save_.unconfirmed());
    if (c.way == Way::AnotherInvoice) EXPECT_NE(page.current_invoice->value("id"), invoice);
    // Another return: two of the goods this time, stored as a return of its own.
    page._spin(0)->setValue(2);
    QTest::mouseClick(page.action_buttons[0], Qt::LeftButton);
    EXPECT_EQ(sql_value("SELECT COUNT(*) FROM purchase_returns").toInt(), stored + 2);
    const QString number = sql_value("SELECT return_no FROM purchase_returns ORDER BY id DESC LIMIT 1").toString();
    EXPECT_EQ(prompts->last("information").text, page.tr_text("return.purchase_saved", {{"number", number}}));
    EXPECT_DOUBLE_EQ(sql_value("SELECT SUM(quantity) FROM purchase_return_items WHERE return_id = "
                               "(SELECT id FROM purchase_returns WHERE return_no = ?)",
                               {number})
                         .toDouble(),
                     2.0);
  }
}

TEST_F(PurchaseReturnsPageTest, NoInvoiceNoReturnAndASearchChoosesTheNewest) {
  PurchaseReturnsPage empty(purchases, {});
  QTest::mouseClick(empty.action_buttons[0], Qt::LeftButton);
  EXPECT_EQ(prompts->last("warning").text, empty.tr_text("return.select_invoice"));
  QTest::mouseClick(empty.action_buttons[3], Qt::LeftButton);
  EXPECT_TRUE(prompts->opened_urls.isEmpty());

  const qint64 item = product("P-3", "شاي", 0.0);
  auto buy = [&](const QString& note) {
    return purchases->complete_purchase(
        tarnu::testing::acting_administrator(),
        {{"supplier_id", supplier_id}, {"warehouse_id", 1}, {"notes", note}},
        {Record{{"product_id", item}, {"product_name", "شاي"}, {"quantity", 1}, {"unit_cost", 3}}});
  };
  buy("أول");
  const Record second = buy("ثاني");
  PurchaseReturnsPage page(purchases, {});
  page.invoice_search_input->setText("ثاني");
  EXPECT_EQ(page.invoice_combo->count(), 1);
  EXPECT_EQ(page.current_invoice->value("id"), second.value("id"));
  // Printing does not store or number anything.
  const QString previewed = page.return_no_input->text();
  page._spin(0)->setValue(1);
  QTest::mouseClick(page.action_buttons[3], Qt::LeftButton);
  ASSERT_EQ(prompts->opened_urls.size(), 1);
  EXPECT_TRUE(read(prompts->opened_urls.first()).contains(previewed));
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM purchase_returns").toInt(), 0);
  EXPECT_EQ(page.return_no_input->text(), previewed);
}

// Both printouts are well-formed HTML, escape every text and span the
// no-data row over their columns; a typed number never leaves the folder.
// Unit costs priced to four decimals show so in the return grid, in the
// return's printout and in the invoice's.
TEST_F(PurchaseReturnsPageTest, UnitCostsShowTheirFourDecimalsOnScreenAndPaper) {
  const qint64 milk = product("P-31", "حليب", 0.0);
  const qint64 bread = product("P-32", "خبز", 0.0);
  const Record invoice = purchases->complete_purchase(
      tarnu::testing::acting_administrator(), {{"supplier_id", supplier_id}, {"warehouse_id", 1}},
      {Record{{"product_id", milk}, {"product_name", "حليب"}, {"quantity", 24}, {"unit_cost", 4.8765}},
       Record{{"product_id", bread}, {"product_name", "خبز"}, {"quantity", 10}, {"unit_cost", 3.3333}}});
  const Translator ar("ar");
  const QString a4 = purchase_printing::invoice_html(purchases->get_invoice(invoice.value("id").toLongLong()), ar);
  EXPECT_TRUE(a4.contains("<td>4.8765</td>"));
  EXPECT_TRUE(a4.contains("<td>3.3333</td>"));

  const QVariantMap clerk = user_with({"purchase_returns.manage"});
  for (const QString& language : {QStringLiteral("en"), QStringLiteral("ar")}) {
    set_language(language);
    PurchaseReturnsPage page(purchases, clerk);
    ASSERT_EQ(page.items_table->rowCount(), 2);
    EXPECT_EQ(page.items_table->item(0, 4)->text(), "4.8765");
    EXPECT_EQ(page.items_table->item(1, 4)->text(), "3.3333");
    page._spin(0)->setValue(2);
    page.resize(1366, 768);
    page.show();
    testing::shoot_screen(page, "purchase_return_costs_" + language);
  }
  PurchaseReturnsPage page(purchases, clerk);
  page._spin(0)->setValue(2);
  QTest::mouseClick(page.action_buttons[0], Qt::LeftButton);
  EXPECT_EQ(prompts->count("warning"), 0) << prompts->last("warning").text.toStdString();
  ASSERT_EQ(prompts->opened_urls.size(), 1);
  const QString printed = read(prompts->opened_urls.last());
  EXPECT_TRUE(printed.contains("<td>4.8765</td>")) << printed.toStdString();
  EXPECT_DOUBLE_EQ(sql_value("SELECT total FROM purchase_returns").toDouble(), 9.75);  // 2 x 4.8765
}

// The grid names an item by its English name in English (its Arabic name
// when it has none); the return line keeps the name the invoice stores.
TEST_F(PurchaseReturnsPageTest, TheGridNamesItemsInTheInterfaceLanguageAndTheReturnKeepsTheInvoicedName) {
  const qint64 milk = product("P-41", "حليب", 0.0);
  const qint64 bread = product("P-42", "خبز", 0.0);
  sql_exec("UPDATE products SET name_en = 'Milk' WHERE id = ?", {milk});
  purchases->complete_purchase(
      tarnu::testing::acting_administrator(), {{"supplier_id", supplier_id}, {"warehouse_id", 1}},
      {Record{{"product_id", milk}, {"product_name", "حليب"}, {"quantity", 5}, {"unit_cost", 4}},
       Record{{"product_id", bread}, {"product_name", "خبز"}, {"quantity", 3}, {"unit_cost", 2}}});
  const QVariantMap clerk = user_with({"purchase_returns.manage"});
  const struct {
    const char* language;
    QString milk, bread;
  } cases[] = {{"ar", "حليب", "خبز"}, {"en", "Milk", "خبز"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    set_language(c.language);
    PurchaseReturnsPage page(purchases, clerk);
    ASSERT_EQ(page.items_table->rowCount(), 2);
    EXPECT_EQ(page.items_table->item(0, 1)->text(), c.milk);
    EXPECT_EQ(page.items_table->item(1, 1)->text(), c.bread);
    page._spin(0)->setValue(1);
    page.resize(1366, 768);
    page.show();
    testing::shoot_screen(page, QStringLiteral("purchase_return_names_") + c.language);
  }
  PurchaseReturnsPage page(purchases, clerk);  // English
  page._spin(0)->setValue(2);
  QTest::mouseClick(page.action_buttons[0], Qt::LeftButton);
  EXPECT_EQ(prompts->count("warning"), 0) << prompts->last("warning").text.toStdString();
  EXPECT_EQ(sql_value("SELECT product_name FROM purchase_return_items").toString(), "حليب");
  EXPECT_DOUBLE_EQ(sql_value("SELECT quantity FROM purchase_return_items").toDouble(), 2.0);
}

TEST_F(PurchaseReturnsPageTest, PrintoutsParseAndEscape) {
  SettingsService().save_store_settings(testing::acting_administrator(), {{"store_name", "متجر 'النور' <1>"}, {"address", "a&b"}, {"phone", ""}, {"tax_number", ""}});
  const Translator ar("ar");
  const QString invoice = purchase_printing::invoice_html(
      {{"invoice_no", "PINV-<1>"}, {"supplier_name", "x\"y"}, {"status", "open"}, {"items", QVariantList{}}}, ar);
  const QString returned = purchase_printing::return_html({{"return_no", "R&1"}}, Translator("en"));
  EXPECT_TRUE(invoice.contains("<td colspan=\"5\" class=\"no-data\">"));
  EXPECT_TRUE(returned.contains("<td colspan=\"4\" class=\"no-data\">"));
  EXPECT_TRUE(invoice.contains("متجر &#x27;النور&#x27; &lt;1&gt;"));
  EXPECT_TRUE(invoice.contains("<div class=\"store-sub\">a&amp;b</div>"));
  EXPECT_TRUE(invoice.contains("<span class=\"meta-value\">x&quot;y</span>"));
  EXPECT_TRUE(invoice.contains("<span class=\"meta-value\">open</span>"));
  EXPECT_TRUE(invoice.startsWith("<!DOCTYPE html>\n<html lang=\"ar\" dir=\"rtl\">"));
  EXPECT_TRUE(returned.contains("<html lang=\"en\" dir=\"ltr\">"));
  EXPECT_TRUE(returned.endsWith("</html>"));

  const QString xmllint = QStandardPaths::findExecutable("xmllint");
  if (!xmllint.isEmpty()) {
    for (const QString& html : {invoice, returned}) {
      QProcess lint;
      lint.start(xmllint, {"--html", "--noout", "-"});
      lint.write(html.toUtf8());
      lint.closeWriteChannel();
      ASSERT_TRUE(lint.waitForFinished(10000));
      EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardError().toStdString();
      EXPECT_TRUE(lint.readAllStandardError().isEmpty());
    }
  }

  const QString path = purchase_printing::write_report("purchase_invoice_../../x", "<html></html>");
  EXPECT_EQ(QFileInfo(path).fileName(), "purchase_invoice_______x.html");
  EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(purchase_printing::write_report("a", "")).absolutePath());
  EXPECT_EQ(QFile::permissions(QFileInfo(path).absolutePath()) &
                (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther),
            0);
}

// The return printout has its own dark reds, the invoice its blues; both ask
// the browser to print the coloured bands exactly, so the white header
// text is not lost on paper.
TEST_F(PurchaseReturnsPageTest, ReturnPrintoutHasItsOwnPaletteAndKeepsColoursOnPaper) {
  const QString returned = purchase_printing::return_html(
      {{"return_no", "R-1"}, {"items", QVariantList{QVariantMap{{"product_name", "أرز"}, {"quantity", 1}, {"unit_cost", 5}}}}},
      Translator("ar"));
  const QString invoice = purchase_printing::invoice_html({{"invoice_no", "P-1"}}, Translator("ar"));
  struct Case {
    const QString* html;
    QStringList present;
    QStringList absent;
  };
  const Case cases[] = {
      {&returned,
       {".header { background: linear-gradient(135deg, #7b1a1a 0%, #a52c2c 50%, #b03a3a 100%);",
        ".header-left b { color: #fbd5d5; }", ".meta-value { color: #7b1a1a;",
        ".total-card { flex: 1; min-width: 140px; background: linear-gradient(135deg, #fff5f5, #fff0f0); border: 1px solid #eab2b2;",
        ".total-label { font-size: 12px; color: #a52c2c;", ".total-value { font-size: 18px; font-weight: 800; color: #7b1a1a; }",
        "th { background: #7b1a1a;", "border: 1px solid #a52c2c; }", "tbody tr:hover { background: #fff5f5; }"},
       {"#1a365d", "#bee3f8", "#ebf8ff"}},
      {&invoice,
       {".header-left b { color: #bee3f8; }", "th { background: #1a365d;", "tbody tr:hover { background: #ebf8ff; }"},
       {"#7b1a1a", "#fbd5d5"}},
  };
  for (const Case& c : cases) {
    for (const QString& rule : c.present) EXPECT_TRUE(c.html->contains(rule)) << rule.toStdString();
    for (const QString& colour : c.absent) EXPECT_FALSE(c.html->contains(colour)) << colour.toStdString();
    for (const char* band : {".header", ".meta-row", ".totals-row", "th"}) {
      const QRegularExpression exact(QStringLiteral("\n  %1 \\{[^}]*-webkit-print-color-adjust: exact; print-color-adjust: exact; \\}")
                                         .arg(QRegularExpression::escape(QString::fromLatin1(band))));
      EXPECT_TRUE(exact.match(*c.html).hasMatch()) << band;
    }
    EXPECT_TRUE(c.html->contains("  .footer { padding: 10px 20px; font-size: 9pt; }"));
    EXPECT_TRUE(c.html->contains("@page { size: A4 portrait; margin: 10mm; }"));
  }
}

// What is printed (supplier figures, prices) is written where only its
// user reads it: never into a folder found under a name known beforehand,
// which another account may have made first.
TEST_F(PurchaseReturnsPageTest, PapersAreWrittenWhereOnlyTheirUserReads) {
  const testing::ForeignPaperFolders foreign;
  auto prompts = std::make_shared<testing::ScriptedPrompter>();
  ScopedPrompter scope(prompts);
  print_an_invoice_and_its_return();
  ASSERT_EQ(prompts->opened_urls.size(), 2);
  for (const QUrl& url : prompts->opened_urls) {
    SCOPED_TRACE(url.toString().toStdString());
    foreign.expect_written_privately(url.toLocalFile());
  }
}

// No program to open a printout: the user is told where the file is, for
// the purchase invoice and for the purchase return.
TEST_F(PurchaseReturnsPageTest, PrintingWithoutABrowserSaysWhereTheFileIs) {
  struct NoOpener : testing::ScriptedPrompter {
    bool open_url(const QUrl& url) override {
      opened_urls.append(url);
      return false;
    }
  };
  auto none = std::make_shared<NoOpener>();
  ScopedPrompter scope(none);
  const QStringList titles = print_an_invoice_and_its_return();

  ASSERT_EQ(none->opened_urls.size(), 2);
  ASSERT_EQ(none->count("warning"), 2);
  for (const QUrl& url : none->opened_urls) EXPECT_TRUE(QFileInfo(url.toLocalFile()).isFile());
  const QList<testing::PromptRecord> warnings = [&] {
    QList<testing::PromptRecord> found;
    for (const auto& record : none->seen)
      if (record.kind == "warning") found << record;
    return found;
  }();
  EXPECT_EQ(warnings[0].title, titles[0]);
  EXPECT_EQ(warnings[1].title, titles[1]);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(warnings[i].text.contains(none->opened_urls[i].toLocalFile())) << warnings[i].text.toStdString();
    EXPECT_TRUE(warnings[i].text.contains("لم يتوفر برنامج لفتحه"));
  }
}

}  // namespace
}  // namespace tarnu
