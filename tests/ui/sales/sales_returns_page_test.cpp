// The sales returns page driven as a user would, on a real database.

#include "accounting_pos/ui/widgets/figure_spin_box.h"
#include "accounting_pos/ui/sales/sales_returns_page.h"
#include "accounting_pos/core/numbers.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPageSize>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <cmath>
#include <functional>
#include <optional>

#include "accounting_pos/repositories/customer_repository.h"
#include "accounting_pos/repositories/report_repository.h"
#include "accounting_pos/ui/sales/sales_invoices_page.h"
#include "accounting_pos/ui/printing/invoice_printing.h"
#include "accounting_pos/helpers/kept_saves.h"
#include "accounting_pos/ui/shell/keyed_form.h"
#include "support/stopping_main_device.h"
#include "ui/sales/sales_pages_test_support.h"

namespace tarnu {
namespace {

using testing::expect_whole_tool_bar;
using testing::make_product;
using testing::media_width;
using testing::sql_rows;
using testing::sql_exec;
using testing::sql_value;
using testing::sql_exec;

class SalesReturnsPageTest : public testing::SalesPagesTest {
 protected:
  std::unique_ptr<SalesReturnsPage> open(const QVariantMap& user) {
    auto page = std::make_unique<SalesReturnsPage>(sales, user);
    page->resize(1366, 700);
    return page;
  }
  static FigureSpinBox* spin(SalesReturnsPage& page, int row) {
    return qobject_cast<FigureSpinBox*>(page.items_table->cellWidget(row, 3));
  }
  static QString cell(SalesReturnsPage& page, int row, int column) { return page.items_table->item(row, column)->text(); }
  static QPushButton* action(SalesReturnsPage& page, const QString& text) {
    for (QPushButton* b : page.findChildren<QPushButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }
  // Previews are counted and dropped.
  int previews = 0;
  void count_previews() {
    prompts->on_dialog = [this](QDialog& dialog) {
      if (qobject_cast<QPrintPreviewDialog*>(&dialog)) ++previews;
      return int(QDialog::Rejected);
    };
  }
  qint64 returns_count() { return sql_value("SELECT COUNT(*) FROM sales_returns").toLongLong(); }
  // Two untaxed sales of one product, 5 and 3 of it.
  void sell_one_product_twice() {
    no_vat();
    const qint64 a = testing::make_product("A", "أ", 10);
    sell({line(a, 5, 10, 0, "أ")});
    sell({line(a, 3, 10, 0, "أ")});
  }
};

TEST(SalesReturnsPageUtilities, AmountsCarryGroupingAndReadBack) {
  const struct {
    double value;
    QString text;
  } formats[] = {{1234.5, "1,234.500"}, {999.9996, "1,000.000"}, {-0.0004, "-0.000"}, {2.0005, "2.001"},
                 {1.0005, "1.000"},     {5, "5.000"},             {1234567.891, "1,234,567.891"}};
  for (const auto& f : formats) EXPECT_EQ(SalesReturnsPage::_fmt(f.value), f.text);
  // The line rule: q x p - (q / Q) x d.
  const struct {
    double q, expected;
  } rule[] = {{1, 9.5}, {0, 0.0}, {4, 38.0}};
  for (const auto& r : rule) EXPECT_DOUBLE_EQ(SalesReturnsPage::line_amount(r.q, 4, 10, 2), r.expected);
}

TEST_F(SalesReturnsPageTest, TheGridFollowsTheLineRuleAndAFullyReturnedLineIsLocked) {
  no_vat();
  const qint64 p = make_product("P", "صنف", 10);
  sell({line(p, 4, 10, 2), line(p, 2, 5, 1)});
  auto page = open(admin);
  ASSERT_EQ(page->items_table->rowCount(), 2);
  EXPECT_TRUE(page->items_table->isColumnHidden(0));
  spin(*page, 0)->setValue(1);
  EXPECT_EQ(cell(*page, 0, 5), "9.50");
  spin(*page, 0)->setValue(4);
  EXPECT_EQ(cell(*page, 0, 5), "38.00");
  EXPECT_EQ(page->total_label->text(), "38.00");
  // The whole second line: 2 x 5 - 1, marked and locked.
  QTest::mouseClick(qobject_cast<QPushButton*>(page->items_table->cellWidget(1, 8)), Qt::LeftButton);
  EXPECT_EQ(cell(*page, 1, 5), "9.00");
  EXPECT_EQ(cell(*page, 1, 7), "مرتجع كامل");
  EXPECT_EQ(page->total_label->text(), "47.00");
  EXPECT_FALSE(spin(*page, 1)->isEnabled());
  EXPECT_EQ(page->items_table->item(1, 1)->background().color(), QColor("#ffe1e1"));
  // Clear unlocks and empties.
  QTest::mouseClick(action(*page, page->tr_text("action.clear")), Qt::LeftButton);
  EXPECT_TRUE(spin(*page, 1)->isEnabled());
  EXPECT_EQ(page->total_label->text(), "0.00");
  EXPECT_EQ(cell(*page, 1, 7), "");
  // The whole invoice.
  QTest::mouseClick(action(*page, "استرجاع كامل الفاتورة"), Qt::LeftButton);
  EXPECT_EQ(page->total_label->text(), "47.00");
}

// Slips typed with the keys into a line's return quantity, on a sale of 200
// (Qt's own box dropped the comma of "12,5" and saved 125): each stays as
// typed, shows no line total nor total, and the save refuses it naming the
// line and echoing it; nothing is stored. Arabic-Indic digits are returned as
// the number they are.
TEST_F(SalesReturnsPageTest, ATypedReturnQuantityIsStoredAsTheNumberItIsOrRefused) {
  const auto type = [](QWidget* field, const QString& text) {
    field->setFocus();
    QTest::keySequence(field, QKeySequence::SelectAll);
    for (const QChar ch : text)
      QTest::sendKeyEvent(QTest::Click, field, ch.unicode() < 128 ? Qt::Key(ch.toUpper().unicode()) : Qt::Key_unknown,
                          QString(ch), Qt::NoModifier);
  };
  no_vat();
  const qint64 a = make_product("A", "أ", 500);
  sell({line(a, 200, 10, 0, "أ")});
  auto page = open(admin);
  count_previews();
  const QString caption = page->tr_text("return.return_qty_edit") + " - " + QChar(0x2068) + "أ" + QChar(0x2069);
  for (const char* slip : {"12,5", "1,5", "1e5", "abc", "3x", "2 5", "5o", "12.3456", "1.0005", "6281234567890",
                           "1000000000000000000000"}) {
    SCOPED_TRACE(slip);
    type(spin(*page, 0), QString::fromLatin1(slip));
    EXPECT_EQ(spin(*page, 0)->text(), QString::fromLatin1(slip)) << "kept as typed";
    EXPECT_EQ(cell(*page, 0, 5), "—");
    EXPECT_EQ(page->total_label->text(), "—");
    const int warnings = prompts->count("warning");
    QTest::mouseClick(action(*page, page->tr_text("return.save")), Qt::LeftButton);
    ASSERT_EQ(prompts->count("warning"), warnings + 1);
    const QString refusal = prompts->last("warning").text;
    EXPECT_TRUE(refusal.startsWith(caption + ": ")) << refusal.toStdString();
    EXPECT_TRUE(refusal.contains(QString::fromLatin1(slip))) << refusal.toStdString();
    EXPECT_EQ(returns_count(), 0);
  }
  type(spin(*page, 0), QStringLiteral("١٢"));
  EXPECT_EQ(cell(*page, 0, 5), "120.00");
  QTest::mouseClick(action(*page, page->tr_text("return.save")), Qt::LeftButton);
  ASSERT_EQ(returns_count(), 1) << prompts->last("warning").text.toStdString();
  EXPECT_DOUBLE_EQ(sql_value("SELECT quantity FROM sales_return_items").toDouble(), 12.0);
}

// The grid shows everything returned so far (earlier returns plus what is
// added now), never less than what is stored, a line taken whole marked and
// locked; a save stores only the increase.
TEST_F(SalesReturnsPageTest, EarlierReturnsShowAndOnlyNewQuantitiesAreSaved) {
  no_vat();
  const qint64 a = make_product("A", "أ", 10);
  const qint64 b = make_product("B", "ب", 10);
  const Record sale = sell({line(a, 5, 10, 5, "أ"), line(b, 1, 4, 0, "ب")});
  const Record earlier = sales->create_sales_return(
      tarnu::testing::acting_administrator(), {{"invoice_id", sale["id"]}, {"notes", "تالف"}},
      {Record{{"product_id", a}, {"product_name", "أ"}, {"quantity", 2}, {"unit_price", 10}},
       Record{{"product_id", b}, {"product_name", "ب"}, {"quantity", 1}, {"unit_price", 4}}});
  auto page = open(admin);
  count_previews();
  EXPECT_DOUBLE_EQ(spin(*page, 0)->value(), 2.0);
  EXPECT_DOUBLE_EQ(spin(*page, 0)->lowest(), 2.0);
  EXPECT_DOUBLE_EQ(spin(*page, 0)->highest(), 5.0);
  EXPECT_EQ(cell(*page, 0, 5), "18.00");  // 2 x 10 - 2/5 x 5
  EXPECT_DOUBLE_EQ(spin(*page, 1)->value(), 1.0);
  EXPECT_EQ(cell(*page, 1, 7), "مرتجع كامل");
  EXPECT_FALSE(spin(*page, 1)->isEnabled());
  EXPECT_EQ(page->return_no_input->text(), earlier["return_no"].toString());
  EXPECT_EQ(page->notes_input->toPlainText(), "تالف");
  EXPECT_EQ(page->total_label->text(), "22.00");

  // Save with nothing changed reports the saved return and stores nothing.
  QTest::mouseClick(action(*page, page->tr_text("return.save")), Qt::LeftButton);
  EXPECT_EQ(prompts->last("information").text, page->tr_text("return.sales_saved", {{"number", earlier["return_no"]}}));
  EXPECT_EQ(returns_count(), 1);
  EXPECT_EQ(previews, 1);

  // One more of A: a new number, one line of 1 worth 9.
  spin(*page, 0)->setValue(3);
  EXPECT_NE(page->return_no_input->text(), earlier["return_no"].toString());
  EXPECT_EQ(cell(*page, 0, 5), "27.00");
  // The big total is this return's: the one added, not the grid's 31.
  EXPECT_EQ(page->total_label->text(), "9.00");
  EXPECT_TRUE(page->valuation_label->text().contains("9.00"));
  QTest::mouseClick(action(*page, page->tr_text("return.save")), Qt::LeftButton);
  ASSERT_EQ(returns_count(), 2);
  const Records lines = sql_rows("SELECT product_id, quantity, line_total FROM sales_return_items "
                                 "WHERE return_id = (SELECT MAX(id) FROM sales_returns)");
  ASSERT_EQ(lines.size(), 1);
  EXPECT_EQ(lines[0]["product_id"].toLongLong(), a);
  EXPECT_DOUBLE_EQ(lines[0]["quantity"].toDouble(), 1.0);
  EXPECT_DOUBLE_EQ(lines[0]["line_total"].toDouble(), 9.0);
  EXPECT_DOUBLE_EQ(page->_saved_return_quantities.value(a), 3.0);
  EXPECT_DOUBLE_EQ(page->_saved_return_quantities.value(b), 1.0);
  EXPECT_EQ(previews, 2);
  // The grid shows what is stored now: three of A, no less.
  EXPECT_DOUBLE_EQ(spin(*page, 0)->value(), 3.0);
  EXPECT_DOUBLE_EQ(spin(*page, 0)->lowest(), 3.0);
  EXPECT_EQ(page->return_no_input->text(), sql_value("SELECT MAX(return_no) FROM sales_returns").toString());

  // What is stored cannot be lowered: the lower quantity stays as typed and
  // the save refuses it in words.
  spin(*page, 0)->setValue(4);
  spin(*page, 0)->setValue(0);
  EXPECT_DOUBLE_EQ(spin(*page, 0)->value(), 0.0);
  QTest::mouseClick(action(*page, page->tr_text("return.save")), Qt::LeftButton);
  EXPECT_EQ(prompts->last("warning").text,
            page->tr_text("refusal.number_past_bounds", {{"field", page->tr_text("return.return_qty_edit") + " - " + QChar(0x2068) + "أ" + QChar(0x2069)},
                                                         {"value", "0.000"},
                                                         {"lowest", "3.000"},
                                                         {"highest", "5.000"}}));
  EXPECT_EQ(returns_count(), 2);
  // Nothing added gives nothing to save.
  spin(*page, 0)->setValue(3);
  QTest::mouseClick(action(*page, page->tr_text("return.save")), Qt::LeftButton);
  EXPECT_EQ(prompts->last("warning").text, "لا توجد كميات جديدة لحفظها");
  EXPECT_EQ(returns_count(), 2);
}

// The main device stored the return and its answer never came back: the
// page says the save is not confirmed yet and keeps the return with its
// key; saving again is answered with the stored return: one return, its
// goods back once.
// A shop without e-invoicing sends no credit note: while the return waits
// (here on another holder of the database's write lock), the page says it
// saves, in the interface language, and no more.
TEST_F(SalesReturnsPageTest, TheWaitOfAShopWithoutEInvoicingSaysItSaves) {
  no_vat();
  set_setting("app_language", "en");
  const qint64 a = make_product("A", "أ", 10);
  sell({line(a, 5, 10, 0, "أ")});
  auto page = open(admin);
  page->resize(1366, 768);
  page->show();
  spin(*page, 0)->setValue(2);
  ConnectionPtr holder = get_local_connection();
  holder->execute(QStringLiteral("BEGIN IMMEDIATE"));
  QString note;
  QTimer probe;
  probe.setInterval(20);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const auto* label = page->window()->findChild<QLabel*>(QStringLiteral("waitingNote"));
    if (!label || !note.isEmpty()) return;
    note = label->text();
    holder->execute(QStringLiteral("ROLLBACK"));
  });
  probe.start();
  QTest::mouseClick(action(*page, page->tr_text("return.save")), Qt::LeftButton);
  probe.stop();
  if (note.isEmpty()) holder->execute(QStringLiteral("ROLLBACK"));
  EXPECT_EQ(note, QStringLiteral("Saving the return… please wait"));
  EXPECT_EQ(returns_count(), 1);
}

TEST_F(SalesReturnsPageTest, AReturnWhoseAnswerWasLostIsStoredOnceWhenSavedAgain) {
  no_vat();
  const qint64 a = make_product("A", "أ", 10);
  const Record sale = sell({line(a, 5, 10, 0, "أ")});
  struct LosingRepository : SalesRepository {
    int losses = 1;
    QStringList keys;
    Record create_sales_return(Record& sales_return, const Records& items) override {
      keys << sales_return.value(QStringLiteral("client_key")).toString();
      Record stored = SalesRepository::create_sales_return(sales_return, items);
      if (losses-- > 0)
        throw OutcomeUnknownError(QStringLiteral(
            "انقطع الاتصال بالجهاز الرئيسي أثناء الحفظ، ولم يُعرف بعد هل حُفظ المستند. أبقِ السلة كما هي وأعد "
            "الحفظ حين يعود الجهاز الرئيسي: لن يُحفظ مرتين"));
      return stored;
    }
  };
  const auto repository = std::make_shared<LosingRepository>();
  sales->repository = repository;
  auto page = open(admin);
  count_previews();
  spin(*page, 0)->setValue(2);
  QTest::mouseClick(action(*page, page->tr_text("return.save")), Qt::LeftButton);
  EXPECT_EQ(prompts->last("warning").title, "لم يتأكد الحفظ بعد");
  EXPECT_EQ(returns_count(), 1);
  EXPECT_EQ(previews, 0);

  QTest::mouseClick(action(*page, page->tr_text("return.save")), Qt::LeftButton);
  EXPECT_EQ(returns_count(), 1);
  EXPECT_EQ(previews, 1);
  EXPECT_EQ(prompts->last("information").text,
            page->tr_text("return.sales_saved", {{"number", sql_value("SELECT return_no FROM sales_returns")}}));
  // Whatever answers the retry, it carries the key of the first save.
  ASSERT_FALSE(repository->keys.isEmpty());
  EXPECT_FALSE(repository->keys[0].isEmpty());
  for (const QString& key : repository->keys) EXPECT_EQ(key, repository->keys[0]);
  EXPECT_EQ(sql_value("SELECT client_key FROM sales_returns").toString(), repository->keys[0]);
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM stock_movements WHERE reference_type = 'sales_return'").toInt(), 1);
  EXPECT_DOUBLE_EQ(spin(*page, 0)->value(), 2.0);
  (void)sale;
}

// Over a real main device that stops while a return is saved: saving again
// while it is away is still not confirmed, never failed; another sale asks
// first and keeps the return on No; once it is back a stored return is
// finished on its own sale (saved, previewed, once) and one that never
// arrived is said to be unsaved.
TEST_F(SalesReturnsPageTest, AReturnWhoseSaveWasNotConfirmedStaysUntilTheMainDeviceSaysWhatItIs) {
  using testing::CommitLoss;
  using testing::StoppingMainDevice;
  sell_one_product_twice();
  const struct {
    const char* language;
    CommitLoss loss;
    QString title, still, away, not_stored;
  } cases[] = {
      {"ar", CommitLoss::AnswerLost, "لم يتأكد الحفظ بعد",
       "لم يُعرف بعد هل حُفظ هذا المرتجع: الجهاز الرئيسي (127.0.0.1) غير متاح. تأكد أنه يعمل وأنه متصل بنفس "
       "الشبكة. أبقِ الكميات كما هي وأعد الحفظ حين يعود الجهاز الرئيسي: لن يُحفظ مرتين",
       "لم يُعرف بعد هل تم حفظ مرتجع البيع. هل تترك النموذج رغم ذلك؟ يحتفظ هذا الجهاز بالحفظ ويخبرك بالرقم الذي "
       "حُفظ به حين يعود الجهاز الرئيسي. اختر «لا» لإبقاء النموذج وإعادة الحفظ.",
       ""},
      {"en", CommitLoss::NeverArrived, "Save Not Confirmed Yet",
       "It is not known yet whether this return was saved: The main device (127.0.0.1) cannot be reached. Make sure "
       "it is running and connected to the same network. Keep the quantities as they are and save again once the "
       "main device is back: it will not be saved twice",
       "It is not known yet whether the sales return was saved. Leave the form anyway? This device keeps the save "
       "and tells you the number it was stored under once the main device is back. Choose No to keep the form and "
       "save again.",
       "The main device says this return was not stored: nothing of it was returned."},
  };
  const StoppingMainDevice main_device;
  qint64 stored = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    set_setting("app_language", c.language);
    prompts->seen.clear();
    auto page = open(admin);
    count_previews();
    previews = 0;
    ASSERT_GE(page->invoice_combo->count(), 2);
    page->invoice_combo->setCurrentIndex(0);
    const QVariant sale = page->invoice_combo->currentData();
    const double quantity = spin(*page, 0)->value() + 1;
    spin(*page, 0)->setValue(quantity);
    const QString key = page->return_save_.key();
    StoppingMainDevice::lose_next_commit(c.loss);
    QTest::mouseClick(action(*page, page->tr_text("return.save")), Qt::LeftButton);
    EXPECT_EQ(prompts->last("warning").title, c.title);
    if (c.loss == CommitLoss::AnswerLost) ++stored;
    EXPECT_EQ(returns_count(), stored);

    QTest::mouseClick(action(*page, page->tr_text("return.save")), Qt::LeftButton);
    EXPECT_EQ(prompts->last("warning").title, c.title);
    EXPECT_EQ(prompts->last("warning").text, c.still);
    page->invoice_combo->setCurrentIndex(1);
    EXPECT_EQ(prompts->last("question").text, c.away);
    EXPECT_EQ(page->invoice_combo->currentData(), sale);
    EXPECT_EQ(page->current_invoice->value("id"), sale);
    EXPECT_DOUBLE_EQ(spin(*page, 0)->value(), quantity);
    EXPECT_EQ(page->return_save_.key(), key);
    if (const QString folder = qEnvironmentVariable("TARNU_SCREENSHOT_DIR"); !folder.isEmpty()) {
      page->show();
      QMessageBox box(QMessageBox::Question, c.title, c.away, QMessageBox::Yes | QMessageBox::No, page.get());
      box.setDefaultButton(QMessageBox::No);
      box.show();
      QTest::qWait(50);
      QDir().mkpath(folder);
      box.grab().save(QDir(folder).filePath(QStringLiteral("return_unconfirmed_away_%1.png").arg(c.language)));
      QMessageBox again(QMessageBox::Warning, c.title, c.still, QMessageBox::Ok, page.get());
      again.show();
      QTest::qWait(50);
      again.grab().save(QDir(folder).filePath(QStringLiteral("return_still_unconfirmed_%1.png").arg(c.language)));
      page->hide();
    }

    StoppingMainDevice::switch_on();
    const int questions = prompts->count("question");
    page->invoice_combo->setCurrentIndex(1);
    EXPECT_EQ(prompts->count("question"), questions);
    EXPECT_EQ(returns_count(), stored);
    if (c.loss == CommitLoss::AnswerLost) {
      EXPECT_EQ(prompts->last("information").text,
                page->tr_text("return.sales_saved",
                              {{"number", sql_value("SELECT return_no FROM sales_returns WHERE client_key = ?", {key})}}));
      EXPECT_EQ(previews, 1);
    } else {
      EXPECT_EQ(prompts->last("information").text, c.not_stored);
      EXPECT_EQ(previews, 0);
    }
    EXPECT_NE(page->invoice_combo->currentData(), sale);
    EXPECT_NE(page->current_invoice->value("id"), sale);
    EXPECT_NE(page->return_save_.key(), key);
  }
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM stock_movements WHERE reference_type = 'sales_return'").toInt(), stored);
}

// A return whose answer was lost is kept by the device (through a restart,
// told by number later) and its box names the sales return, not a cart, in
// either language; Clear and another screen ask before it goes, and No
// keeps its quantities and its key.
TEST_F(SalesReturnsPageTest, AnUnconfirmedReturnIsKeptNamedAndAskedAboutBeforeClearOrAnotherScreen) {
  using testing::CommitLoss;
  using testing::StoppingMainDevice;
  sell_one_product_twice();
  const StoppingMainDevice main_device;
  for (const char* language : {"ar", "en"}) {
    SCOPED_TRACE(language);
    set_setting("app_language", language);
    auto page = open(admin);
    count_previews();
    const double quantity = spin(*page, 0)->value() + 1;
    spin(*page, 0)->setValue(quantity);
    const QString key = page->return_save_.key();
    StoppingMainDevice::lose_next_commit(CommitLoss::AnswerLost);
    QTest::mouseClick(action(*page, page->tr_text("return.save")), Qt::LeftButton);
    const QString document = page->tr_text("kept_save.sales_returns");
    EXPECT_EQ(prompts->last("warning").title, page->tr_text("network.save_unconfirmed"));
    EXPECT_EQ(prompts->last("warning").text, page->tr_text("kept_save.unconfirmed_text", {{"document", document}}));
    ASSERT_EQ(kept_saves().size(), 1);
    EXPECT_EQ(kept_saves()[0].kind, "sales_returns");
    EXPECT_EQ(kept_saves()[0].key, key);
    StoppingMainDevice::switch_on();

    prompts->answers = {false, false};
    const int asked = prompts->count("question");
    EXPECT_FALSE(may_leave_page(page.get()));
    QTest::mouseClick(action(*page, page->tr_text("action.clear")), Qt::LeftButton);
    EXPECT_EQ(prompts->count("question"), asked + 2);
    EXPECT_EQ(prompts->last("question").text, page->tr_text("kept_save.leave_question", {{"document", document}}));
    EXPECT_DOUBLE_EQ(spin(*page, 0)->value(), quantity);
    EXPECT_EQ(page->return_save_.key(), key);

    // Saved again it is the stored return, and nothing is kept any more.
    QTest::mouseClick(action(*page, page->tr_text("return.save")), Qt::LeftButton);
    EXPECT_EQ(prompts->last("information").text,
              page->tr_text("return.sales_saved",
                            {{"number", sql_value("SELECT return_no FROM sales_returns WHERE client_key = ?", {key})}}));
    EXPECT_TRUE(kept_saves().isEmpty());
  }
  EXPECT_EQ(returns_count(), 2);
}

// A stray Enter on the question "it may be stored: are you sure it was
// not?" answers No, the box's default button: the unconfirmed return stays
// on the page with its quantities and its key.
TEST_F(SalesReturnsPageTest, EnterOnTheUnconfirmedReturnQuestionKeepsTheReturn) {
  using testing::CommitLoss;
  using testing::StoppingMainDevice;
  sell_one_product_twice();
  const StoppingMainDevice main_device;
  auto page = open(admin);
  ASSERT_GE(page->invoice_combo->count(), 2);
  page->invoice_combo->setCurrentIndex(0);
  const QVariant sale = page->invoice_combo->currentData();
  spin(*page, 0)->setValue(spin(*page, 0)->value() + 1);
  const QString key = page->return_save_.key();
  StoppingMainDevice::lose_next_commit(CommitLoss::NeverArrived);  // and it stays away
  QTest::mouseClick(action(*page, page->tr_text("return.save")), Qt::LeftButton);

  auto boxes = std::make_shared<testing::BoxAskingPrompter>();
  {
    const ScopedPrompter real_boxes(boxes);
    const auto box = testing::press_enter_on_next_box();
    page->invoice_combo->setCurrentIndex(1);
    ASSERT_TRUE(box->shown);
    EXPECT_EQ(box->text, page->tr_text("kept_save.leave_question",
                                       {{"document", page->tr_text("kept_save.sales_returns")}}));
    EXPECT_EQ(box->default_button, QMessageBox::No);
  }
  StoppingMainDevice::switch_on();
  EXPECT_EQ(page->invoice_combo->currentData(), sale);
  EXPECT_EQ(page->return_save_.key(), key);
  EXPECT_EQ(returns_count(), 0);
}

// After a partial return the whole invoice returns what is left of it: the
// grid shows every line whole, the new quantities are what was left and
// their worth is what the page offers, and that is what is saved.
TEST_F(SalesReturnsPageTest, TheWholeInvoiceAfterAPartialReturnIsWhatIsLeft) {
  const qint64 coffee = make_product("C", "قهوة", 10);
  const qint64 dates = make_product("D", "تمر", 10);
  const Record sale = sell({line(coffee, 2, 45.5, 1, "قهوة"), line(dates, 1, 31.45, 0, "تمر")});
  sales->create_sales_return(
      tarnu::testing::acting_administrator(), {{"invoice_id", sale["id"]}},
      {Record{{"product_id", coffee}, {"product_name", "قهوة"}, {"quantity", 1}, {"unit_price", 45.5}}});
  auto page = open(admin);
  count_previews();
  EXPECT_DOUBLE_EQ(spin(*page, 0)->value(), 1.0);
  QTest::mouseClick(action(*page, "استرجاع كامل الفاتورة"), Qt::LeftButton);
  EXPECT_DOUBLE_EQ(spin(*page, 0)->value(), 2.0);
  EXPECT_DOUBLE_EQ(spin(*page, 1)->value(), 1.0);
  EXPECT_EQ(cell(*page, 0, 5), "90.00");
  EXPECT_EQ(cell(*page, 1, 5), "31.45");
  const QList<QVariantMap> delta = page->_collect_items(true);
  ASSERT_EQ(delta.size(), 2);
  EXPECT_DOUBLE_EQ(delta[0]["quantity"].toDouble(), 1.0);
  EXPECT_DOUBLE_EQ(delta[1]["quantity"].toDouble(), 1.0);
  // Offered: one coffee (45.5 less half the line's discount) and the dates, with their VAT.
  const Record rest = sales->value_sales_return(sale["id"].toLongLong(), {Record{{"product_id", coffee}, {"quantity", 1}},
                                                                          Record{{"product_id", dates}, {"quantity", 1}}});
  EXPECT_DOUBLE_EQ(rest["subtotal"].toDouble(), 76.45);
  // What this return refunds, VAT included: not the grid's 121.45 before VAT.
  EXPECT_EQ(page->total_label->text(), page->_money(rest["total"].toDouble()));
  EXPECT_TRUE(page->valuation_label->text().contains(page->_money(rest["total"].toDouble())))
      << page->valuation_label->text().toStdString();
  QTest::mouseClick(action(*page, page->tr_text("return.save")), Qt::LeftButton);
  EXPECT_DOUBLE_EQ(sql_value("SELECT SUM(quantity) FROM sales_return_items").toDouble(), 3.0);
  // All of it is back now: every line marked, the whole sale returned.
  EXPECT_EQ(cell(*page, 0, 7), "مرتجع كامل");
  EXPECT_EQ(cell(*page, 1, 7), "مرتجع كامل");
  EXPECT_EQ(page->total_label->text(), page->_money(rest["total"].toDouble()));
  EXPECT_TRUE(page->_collect_items(true).isEmpty());
}

// In a 15 % VAT shop the big red total is what the return refunds: the
// stored return's total, the refund and the cash that leaves the drawer,
// to the halala. Each case changes one thing of the first one.
TEST_F(SalesReturnsPageTest, TheBigTotalIsWhatTheReturnRefundsInAVatShop) {
  set_setting("default_tax_rate", "15", "number");
  const qint64 a = make_product("A", "أ", 50);
  const qint64 b = make_product("B", "ب", 50);
  const qint64 shift = open_shift(500);
  enum class Act { OneOfTheFirstLine, WholeInvoice };
  const struct {
    const char* name;
    double earlier;           // of the first line, returned before
    double invoice_discount;  // of the sale
    Act act;
  } cases[] = {
      {"a first return of one line", 0, 0, Act::OneOfTheFirstLine},
      {"the rest of a partly returned sale", 1, 0, Act::WholeInvoice},
      {"the whole invoice", 0, 0, Act::WholeInvoice},
      {"a line of a sale with an invoice discount", 0, 2, Act::OneOfTheFirstLine},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Record sale = sell({line(a, 3, 6, 0, "أ"), line(b, 2, 4.5, 0, "ب")}, {{"discount", c.invoice_discount}});
    if (c.earlier > 0)
      sales->create_sales_return(
          tarnu::testing::acting_administrator(), {{"invoice_id", sale["id"]}, {"created_by_user_id", admin["id"]}},
          {Record{{"product_id", a}, {"product_name", "أ"}, {"quantity", c.earlier}, {"unit_price", 6}}});
    auto page = open(admin);
    count_previews();
    ASSERT_EQ(page->invoice_combo->currentData().toLongLong(), sale["id"].toLongLong());
    if (c.act == Act::OneOfTheFirstLine) {
      FigureSpinBox* box = spin(*page, 0);
      box->setFocus();
      box->selectAll();
      QTest::keyClicks(box, "1");
      QTest::keyClick(box, Qt::Key_Tab);
      ASSERT_DOUBLE_EQ(box->value(), 1.0);
    } else {
      QTest::mouseClick(action(*page, page->tr_text("return.whole_invoice")), Qt::LeftButton);
    }
    const QString shown = page->total_label->text();
    QTest::mouseClick(action(*page, page->tr_text("return.save")), Qt::LeftButton);
    const Records stored = sql_rows("SELECT id, total, refund_amount FROM sales_returns ORDER BY id DESC LIMIT 1");
    ASSERT_EQ(stored.size(), 1);
    ASSERT_EQ(sql_value("SELECT invoice_id FROM sales_returns WHERE id = ?", {stored[0]["id"]}).toLongLong(),
              sale["id"].toLongLong())
        << "saved";
    const double paid_out = sql_value("SELECT COALESCE(SUM(amount), 0) FROM cash_drawer_movements WHERE "
                                      "movement_type = 'cash_out' AND reference_type = 'sales_return' AND "
                                      "reference_id = ? AND session_id = ?",
                                      {stored[0]["id"], shift})
                                .toDouble();
    EXPECT_EQ(shown.toStdString(), page->_money(stored[0]["total"].toDouble()).toStdString());
    EXPECT_EQ(shown.toStdString(), page->_money(stored[0]["refund_amount"].toDouble()).toStdString());
    EXPECT_EQ(shown.toStdString(), page->_money(paid_out).toStdString());
    // The paper of the return says the same.
    const Records saved = sales->list_returns_for_invoice(sale["id"].toLongLong());
    ASSERT_FALSE(saved.isEmpty());
    EXPECT_EQ(page->_money(page->_credit_note_print_data(saved.last())["total"].toDouble()).toStdString(),
              shown.toStdString());
    // Saved, the page still shows what that return refunded.
    EXPECT_EQ(page->total_label->text().toStdString(), shown.toStdString());
  }
}

// The statement printed after a return gives the points the customer holds
// once the return took back what its goods earned.
TEST_F(SalesReturnsPageTest, TheStatementAfterAReturnShowsThePointsStoredNow) {
  no_vat();
  set_setting("loyalty_enabled", "1");
  const qint64 a = make_product("A", "أ", 10);
  Record record{{"name", "سالم"}};
  const qint64 buyer = CustomerRepository().create_customer(record);
  sell({line(a, 5, 20, 0, "أ")}, {{"customer_id", buyer}});
  const qint64 earned = sql_value("SELECT loyalty_points_balance FROM customers WHERE id = ?", {buyer}).toLongLong();
  ASSERT_GT(earned, 0);
  auto page = open(admin);
  count_previews();
  spin(*page, 0)->setValue(2);
  QTest::mouseClick(action(*page, page->tr_text("return.save")), Qt::LeftButton);
  ASSERT_EQ(returns_count(), 1);
  const qint64 now = sql_value("SELECT loyalty_points_balance FROM customers WHERE id = ?", {buyer}).toLongLong();
  ASSERT_LT(now, earned);
  EXPECT_EQ(page->_adjusted_invoice_print_data("SRET-X")["customer_points"].toLongLong(), now);
  // What is left of the sale earns what it earned less what the return took back.
  EXPECT_EQ(page->_adjusted_invoice_print_data("SRET-X")["points_earned"].toLongLong(), now);
  spin(*page, 0)->setValue(5);
  QTest::mouseClick(action(*page, page->tr_text("return.save")), Qt::LeftButton);
  ASSERT_EQ(returns_count(), 2);
  EXPECT_EQ(sql_value("SELECT loyalty_points_balance FROM customers WHERE id = ?", {buyer}).toLongLong(), 0);
  EXPECT_EQ(page->_adjusted_invoice_print_data("SRET-Y")["points_earned"].toLongLong(), 0);
}

TEST_F(SalesReturnsPageTest, AProductOnTwoRowsGetsItsSavedQuantitySpreadOverThem) {
  no_vat();
  const qint64 a = make_product("A", "أ", 10);
  const Record sale = sell({line(a, 2, 10), line(a, 3, 10)});
  sales->create_sales_return(
      tarnu::testing::acting_administrator(), {{"invoice_id", sale["id"]}},
      {Record{{"product_id", a}, {"product_name", "أ"}, {"quantity", 3}, {"unit_price", 10}}});
  auto page = open(admin);
  count_previews();
  EXPECT_EQ(cell(*page, 0, 7), "مرتجع كامل");
  EXPECT_DOUBLE_EQ(spin(*page, 0)->value(), 2.0);
  EXPECT_DOUBLE_EQ(spin(*page, 1)->value(), 1.0);
  EXPECT_DOUBLE_EQ(spin(*page, 1)->lowest(), 1.0);
  EXPECT_DOUBLE_EQ(spin(*page, 1)->highest(), 3.0);
  EXPECT_EQ(page->total_label->text(), "30.00");
  // One more on the second row is one new unit, not the product's whole quantity again.
  spin(*page, 1)->setValue(2);
  ASSERT_EQ(page->_collect_items(true).size(), 1);
  EXPECT_DOUBLE_EQ(page->_collect_items(true)[0]["quantity"].toDouble(), 1.0);
  QTest::mouseClick(action(*page, page->tr_text("return.save")), Qt::LeftButton);
  EXPECT_DOUBLE_EQ(sql_value("SELECT SUM(quantity) FROM sales_return_items").toDouble(), 4.0);
}

TEST_F(SalesReturnsPageTest, TheAdjustedPrintShowsWhatIsLeftWithItsVatAndPaymentAndNoCode) {
  no_vat();
  const qint64 p = make_product("P", "صنف", 10);
  const qint64 q = make_product("Q", "آخر", 10);
  const Record sale = sell({line(p, 4, 2.5, 1, "صنف"), line(q, 1, 3, 0, "آخر")});
  auto page = open(admin);
  spin(*page, 0)->setValue(1);
  const QVariantMap printable = page->_adjusted_invoice_print_data("SRET-000009");
  EXPECT_EQ(printable["invoice_no"].toString(), sale["invoice_no"].toString() + " / بعد المرتجع SRET-000009");
  const QVariantList lines = printable["items"].toList();
  EXPECT_DOUBLE_EQ(lines[0].toMap()["quantity"].toDouble(), 3.0);
  EXPECT_DOUBLE_EQ(lines[0].toMap()["discount"].toDouble(), 0.75);
  EXPECT_DOUBLE_EQ(lines[0].toMap()["line_total"].toDouble(), 6.75);
  EXPECT_EQ(lines[0].toMap()["status"].toString(), "مسترجع");
  EXPECT_EQ(lines[1].toMap()["status"].toString(), "");
  EXPECT_DOUBLE_EQ(printable["subtotal"].toDouble(), 10.5);
  EXPECT_DOUBLE_EQ(printable["discount"].toDouble(), 0.75);
  EXPECT_DOUBLE_EQ(printable["total"].toDouble(), 9.75);
  // Paid in cash: the 2.25 going back leaves 9.75 paid, nothing owed.
  EXPECT_DOUBLE_EQ(printable["paid"].toDouble(), 9.75);
  EXPECT_DOUBLE_EQ(printable["remaining"].toDouble(), 0.0);
  EXPECT_FALSE(printable["print_qr"].toBool());

  // The preview is the till's (its whole tool bar shows) and paints the
  // marked names on a fresh copy each time, at the configured size even on
  // a printer whose page Qt's print dialog reset.
  QTemporaryDir dir;
  const struct {
    const char* size;
    double width;
  } sizes[] = {{"58mm", 164.41}, {"80mm", 226.77}, {"A5", 419.53}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(s.size);
    set_setting("invoice_print_size", s.size);
    int paints = 0;
    prompts->on_dialog = [&](QDialog& dialog) {
      auto& preview = dynamic_cast<QPrintPreviewDialog&>(dialog);
      EXPECT_EQ(preview.windowTitle(), "طباعة الفاتورة بعد المرتجع");
      expect_whole_tool_bar(preview);
      for (int i = 0; i < 2; ++i) {
        const QString path = dir.filePath(QString::fromLatin1(s.size) + QString::number(i) + ".pdf");
        QPrinter target(QPrinter::ScreenResolution);
        target.setOutputFormat(QPrinter::PdfFormat);
        target.setOutputFileName(path);
        target.setPageSize(QPageSize(QPageSize::Letter));
        emit preview.paintRequested(&target);
        paints += QFileInfo(path).size() > 0;
        EXPECT_NEAR(media_width(path), s.width, 0.5);
      }
      return int(QDialog::Rejected);
    };
    QTest::mouseClick(action(*page, page->tr_text("sales.print_invoice")), Qt::LeftButton);
    EXPECT_EQ(paints, 2);
  }
}

// After a save, the print is the saved returns plus what is new, however
// the grid was changed since (Clear, a quantity taken back): its lines, totals
// and discount agree with each other and with the stored sale and returns.
TEST_F(SalesReturnsPageTest, TheAdjustedPrintKeepsWhatIsSavedAfterClearOrALowerQuantity) {
  const qint64 p = make_product("P", "صنف", 10);
  const qint64 q = make_product("Q", "آخر", 10);
  const Record sale = sell({line(p, 4, 10, 2, "صنف"), line(q, 2, 5, 0, "آخر")}, {{"discount", 3}});
  open_shift();
  auto page = open(admin);
  count_previews();
  spin(*page, 0)->setValue(2);
  QTest::mouseClick(action(*page, page->tr_text("return.save")), Qt::LeftButton);
  ASSERT_EQ(returns_count(), 1);
  const double left = round3(sql_value("SELECT total FROM sales_invoices WHERE id = ?", {sale["id"]}).toDouble() -
                             sql_value("SELECT SUM(total) FROM sales_returns").toDouble());
  const double left_tax = round3(sql_value("SELECT tax FROM sales_invoices WHERE id = ?", {sale["id"]}).toDouble() -
                                 sql_value("SELECT SUM(tax) FROM sales_returns").toDouble());

  auto check = [&](const char* step, double extra_q) {
    SCOPED_TRACE(step);
    const QVariantMap printable = page->_adjusted_invoice_print_data("SRET-X");
    const QVariantList lines = printable["items"].toList();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_DOUBLE_EQ(lines[0].toMap()["quantity"].toDouble(), 2.0);
    EXPECT_DOUBLE_EQ(lines[0].toMap()["discount"].toDouble(), 1.0);
    EXPECT_EQ(lines[0].toMap()["status"].toString(), "مسترجع");
    EXPECT_DOUBLE_EQ(lines[1].toMap()["quantity"].toDouble(), 2.0 - extra_q);
    double sum = 0.0;
    for (const QVariant& l : lines) sum += l.toMap()["line_total"].toDouble();
    const double subtotal = printable["subtotal"].toDouble();
    const double discount = printable["discount"].toDouble();
    const double tax = printable["tax"].toDouble();
    const double total = printable["total"].toDouble();
    EXPECT_NEAR(subtotal, 20 + 5 * (2 - extra_q), 1e-9);
    if (extra_q == 0) {
      EXPECT_NEAR(total, left, 1e-9);
      EXPECT_NEAR(tax, left_tax, 1e-9);
    }
    EXPECT_NEAR(subtotal - discount + tax, total, 0.0011);
    // What the lines leave plus the invoice discount's share, no more.
    EXPECT_GE(discount, subtotal - sum - 1e-9);
    EXPECT_LT(discount - (subtotal - sum), 3.0);
    EXPECT_TRUE(printable["after_returns"].toBool());
    EXPECT_FALSE(printable["print_qr"].toBool());
  };
  check("as saved", 0);
  QTest::mouseClick(action(*page, page->tr_text("action.clear")), Qt::LeftButton);
  check("after Clear", 0);
  EXPECT_DOUBLE_EQ(spin(*page, 0)->value(), 2.0);  // Clear goes back to what is stored
  // What is stored cannot be taken back: the lower figure stays as typed
  // (a save refuses it) and the print still counts what is stored.
  spin(*page, 0)->setValue(0);
  EXPECT_DOUBLE_EQ(spin(*page, 0)->value(), 0.0);
  check("a quantity taken back", 0);
  spin(*page, 1)->setValue(1);
  check("a new quantity on another line", 1);
}

// The amount printed beside `label` on an A4 statement read back with
// pdftotext: the nearest figure on its left (the value cell stands left of
// its label) on the first line that has one; NaN when the row is missing.
double printed_amount(const QString& text, const QString& label) {
  static const QRegularExpression figure(QStringLiteral("-?\\d[\\d,]*\\.\\d+"));
  const QRegularExpression word(QStringLiteral("\\b%1\\b").arg(label));
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    const QRegularExpressionMatch at = word.match(line);
    if (!at.hasMatch()) continue;
    double found = std::nan("");
    for (auto it = figure.globalMatch(line); it.hasNext();) {
      const QRegularExpressionMatch m = it.next();
      if (m.capturedEnd() <= at.capturedStart()) found = m.captured().remove(QLatin1Char(',')).toDouble();
    }
    if (!std::isnan(found)) return found;
  }
  return std::nan("");
}

// The statement opened after each save is what is left of the sale: its
// goods, VAT, total, paid and balance are the service's valuation of what
// is left (the rest of the sale valued as if returned now) and what the
// stored returns refunded; on credit the balance is what the customer still
// owes on it. Cash, card and credit, with an exempt line, a line discount
// and an invoice discount, returned in three saves down to nothing.
TEST_F(SalesReturnsPageTest, TheStatementAfterEachSaveIsWhatIsLeftOfTheSale) {
  if (QStandardPaths::findExecutable("pdftotext").isEmpty()) GTEST_SKIP() << "poppler-utils missing";
  set_setting("default_tax_rate", "15", "number");
  set_setting("invoice_print_size", "A4");
  const qint64 book = make_product("B", "كتاب", 100);
  const qint64 milk = make_product("M", "حليب", 100);
  const qint64 juice = make_product("J", "عصير", 100);
  sql_exec("UPDATE products SET is_tax_exempt = 1 WHERE id = ?", {book});
  Record record{{"name", "سالم"}};
  const qint64 buyer = CustomerRepository().create_customer(record);
  open_shift(500);

  QTemporaryDir dir;
  QStringList statements;
  prompts->on_dialog = [&](QDialog& dialog) {
    if (auto* preview = qobject_cast<QPrintPreviewDialog*>(&dialog)) {
      const QString path = dir.filePath(QStringLiteral("statement%1.pdf").arg(statements.size()));
      QPrinter target(QPrinter::ScreenResolution);
      target.setOutputFormat(QPrinter::PdfFormat);
      target.setOutputFileName(path);
      emit preview->paintRequested(&target);
      QProcess tool;
      tool.start("pdftotext", {"-layout", path, "-"});
      tool.waitForFinished(30000);
      statements << QString::fromUtf8(tool.readAllStandardOutput());
    }
    return int(QDialog::Rejected);
  };

  const struct {
    QString method;
    qint64 customer;
    std::optional<double> paid;  // none: what the method pays
  } sales_cases[] = {{PAYMENT_CASH, 1, {}}, {PAYMENT_CARD, 1, {}}, {PAYMENT_CREDIT, buyer, {}},
                     // A named buyer paid part in cash and owes the rest: the first
                     // return refunds cash and still leaves a debt.
                     {PAYMENT_CASH, buyer, 25.0}};
  for (const auto& c : sales_cases) {
    SCOPED_TRACE(c.method.toStdString() + (c.paid ? " paid in part" : ""));
    Record header{{"discount", 2}, {"payment_method", c.method}, {"customer_id", c.customer}};
    if (c.paid) header.insert("paid", *c.paid);
    const Record sale = sell({line(book, 2, 10, 0, "كتاب"), line(milk, 3, 2.5, 0.5, "حليب"), line(juice, 1, 5, 0, "عصير")},
                             header);
    const qint64 id = sale["id"].toLongLong();
    const Record stored = sql_rows("SELECT * FROM sales_invoices WHERE id = ?", {id}).first();
    auto page = open(admin);
    page->invoice_combo->setCurrentIndex(page->invoice_combo->findData(id));
    statements.clear();
    // The book and one milk; one more milk; then the whole invoice.
    const std::function<void()> steps[] = {
        [&] {
          QTest::mouseClick(qobject_cast<QPushButton*>(page->items_table->cellWidget(0, 8)), Qt::LeftButton);
          spin(*page, 1)->setValue(1);
        },
        [&] { spin(*page, 1)->setValue(2); },
        [&] { QTest::mouseClick(action(*page, "استرجاع كامل الفاتورة"), Qt::LeftButton); },
    };
    for (int step = 0; step < 3; ++step) {
      SCOPED_TRACE(step);
      steps[step]();
      QTest::mouseClick(action(*page, page->tr_text("return.save")), Qt::LeftButton);
      ASSERT_EQ(statements.size(), step + 1) << prompts->last("warning").text.toStdString();
      const QString& paper = statements.last();

      // What is left of each line, valued by the service as if returned now.
      Records left;
      double goods = 0.0;
      for (const Record& item : sql_rows("SELECT product_id, quantity, unit_price FROM sales_invoice_items "
                                         "WHERE invoice_id = ?", {id})) {
        const double returned = sql_value("SELECT COALESCE(SUM(ri.quantity), 0) FROM sales_return_items ri JOIN "
                                          "sales_returns r ON r.id = ri.return_id WHERE r.invoice_id = ? "
                                          "AND ri.product_id = ?",
                                          {id, item["product_id"]})
                                    .toDouble();
        const double rest = item["quantity"].toDouble() - returned;
        goods += rest * item["unit_price"].toDouble();
        if (rest > 1e-9) left << Record{{"product_id", item["product_id"]}, {"quantity", rest}};
      }
      const Record worth = left.isEmpty() ? Record{{"total", 0.0}, {"tax", 0.0}} : sales->value_sales_return(id, left);
      const double refunded =
          sql_value("SELECT COALESCE(SUM(refund_amount), 0) FROM sales_returns WHERE invoice_id = ?", {id}).toDouble();
      const double total = worth["total"].toDouble();
      const double paid = std::min(std::max(stored["paid"].toDouble() - refunded, 0.0), total);

      EXPECT_NEAR(printed_amount(paper, "Subtotal"), goods, 0.001) << paper.toStdString();
      EXPECT_NEAR(printed_amount(paper, "Tax"), worth["tax"].toDouble(), 0.001) << paper.toStdString();
      EXPECT_NEAR(printed_amount(paper, "Total"), total, 0.001) << paper.toStdString();
      EXPECT_NEAR(printed_amount(paper, "Paid"), paid, 0.001) << paper.toStdString();
      EXPECT_NEAR(printed_amount(paper, "Balance"), total - paid, 0.001) << paper.toStdString();
      // The register's list and the reports' sales list read the sale the same way.
      SalesInvoicesPage register_page(sales, settings, admin);
      bool listed = false;
      for (int r = 0; r < register_page.invoices_table->rowCount(); ++r) {
        if (register_page.invoices_table->item(r, 0)->text().toLongLong() != id) continue;
        listed = true;
        EXPECT_NEAR(written_number(register_page.invoices_table->item(r, 12)->text()).value_or(-1), paid, 0.001);
        EXPECT_NEAR(written_number(register_page.invoices_table->item(r, 13)->text()).value_or(-1), total - paid, 0.001);
      }
      EXPECT_TRUE(listed);
      listed = false;
      for (const Record& row : ReportRepository().sales_report(QVariant(), QVariant(), QVariant())) {
        if (row.value("number").toString() != stored["invoice_no"].toString()) continue;
        listed = true;
        EXPECT_NEAR(row.value("paid").toDouble(), paid, 0.001);
        EXPECT_NEAR(row.value("remaining").toDouble(), total - paid, 0.001);
      }
      EXPECT_TRUE(listed);
      if (c.paid && step == 0) {
        // Both a cash refund and a debt left: the case where the refund must leave "paid".
        EXPECT_GT(refunded, 0.0);
        EXPECT_GT(total - paid, 0.0);
      }
      // Goods less the discounts left plus VAT is the total.
      EXPECT_NEAR(printed_amount(paper, "Subtotal") - printed_amount(paper, "Discount") + printed_amount(paper, "Tax"),
                  printed_amount(paper, "Total"), 0.006);
      if (c.customer == buyer) {
        const double owed = sql_value("SELECT COALESCE(SUM(debit - credit), 0) FROM customer_transactions "
                                      "WHERE customer_id = ?",
                                      {buyer})
                                .toDouble();
        EXPECT_NEAR(printed_amount(paper, "Balance"), owed, 0.001);
        // The points of what is left: earned less what the returns took back.
        const qint64 left_points =
            sql_value("SELECT COALESCE(SUM(p.points), 0) FROM customer_points_transactions p WHERE "
                      "(p.reference_type = 'sales_invoice' AND p.reference_id = ? AND p.transaction_type = 'earn') "
                      "OR (p.reference_type = 'sales_return' AND p.reference_id IN "
                      "(SELECT id FROM sales_returns WHERE invoice_id = ?))",
                      {id, id})
                .toLongLong();
        if (step == 2) EXPECT_EQ(left_points, 0);
        if (left_points > 0) EXPECT_TRUE(paper.contains(QStringLiteral("+%1").arg(left_points))) << paper.toStdString();
        else EXPECT_FALSE(paper.contains(QRegularExpression("\\+\\d"))) << paper.toStdString();
      }
    }
    EXPECT_NEAR(printed_amount(statements.last(), "Total"), 0.0, 1e-9);
  }
}

// A return of a card sale goes back to the card, of a cash sale in cash:
// the page says which, as the books record it.
TEST_F(SalesReturnsPageTest, TheRefundLabelFollowsTheWayTheSaleWasPaid) {
  no_vat();
  const qint64 a = make_product("A", "أ", 10);
  const struct {
    QString method;
    const char* label;
    const char* other;
  } cases[] = {{PAYMENT_CARD, "return.refund_card", "return.refund_cash"},
               {PAYMENT_CASH, "return.refund_cash", "return.refund_card"}};
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    set_language(language);
    for (const auto& c : cases) {
      SCOPED_TRACE((language + " " + c.method).toStdString());
      const Record sale = sell({line(a, 2, 10)}, {{"payment_method", c.method}});
      auto page = open(admin);
      page->invoice_combo->setCurrentIndex(page->invoice_combo->findData(sale["id"]));
      spin(*page, 0)->setValue(1);
      EXPECT_EQ(page->valuation_label->text(),
                page->tr_text("return.valuation_text", {{"tax", "0.00"},
                                                        {"total", "10.00"},
                                                        {"refund_way", page->tr_text(c.label)},
                                                        {"refund", "10.00"},
                                                        {"credit", "0.00"}}));
      EXPECT_TRUE(page->valuation_label->text().contains(page->tr_text(c.label)));
      EXPECT_FALSE(page->valuation_label->text().contains(page->tr_text(c.other)));
      const QString folder = qEnvironmentVariable("TARNU_SCREENSHOT_DIR");
      if (!folder.isEmpty() && c.method == PAYMENT_CARD) {
        page->show();
        QTest::qWait(50);
        QDir().mkpath(folder);
        page->grab().save(QDir(folder).filePath(QStringLiteral("sales_returns_card_") + language + ".png"));
      }
    }
  }
}

// In English nothing of the page's own is left in Arabic: labels, buttons,
// the search hint, headers and the status a whole line gets. Only data (the
// item's own name) may be Arabic.
// The grid names an item by its English name in English (its Arabic name
// when it has none); the return stores the sale's own name either way.
TEST_F(SalesReturnsPageTest, TheGridNamesItemsInTheInterfaceLanguageAndTheReturnKeepsTheSoldName) {
  no_vat();
  const qint64 tea = make_product("T", "شاي", 10);
  const qint64 salt = make_product("S", "ملح", 4);
  sql_exec("UPDATE products SET name_en = 'Tea' WHERE id = ?", {tea});
  sell({line(tea, 2, 10, 0, "شاي"), line(salt, 1, 4, 0, "ملح")});
  const struct {
    const char* language;
    QString tea, salt;
  } cases[] = {{"ar", "شاي", "ملح"}, {"en", "Tea", "ملح"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    set_language(c.language);
    auto page = open(admin);
    ASSERT_EQ(page->items_table->rowCount(), 2);
    EXPECT_EQ(cell(*page, 0, 1), c.tea);
    EXPECT_EQ(cell(*page, 1, 1), c.salt);
  }
  auto page = open(admin);  // English
  count_previews();
  spin(*page, 0)->setValue(1);
  QTest::mouseClick(action(*page, page->tr_text("return.save")), Qt::LeftButton);
  ASSERT_EQ(returns_count(), 1);
  EXPECT_EQ(sql_value("SELECT product_name FROM sales_return_items").toString(), "شاي");
}

TEST_F(SalesReturnsPageTest, TheEnglishPageHasNoArabicOfItsOwn) {
  no_vat();
  const qint64 a = make_product("A", "صنف عربي", 10);
  sell({line(a, 2, 10), line(a, 1, 10)});
  const auto arabic = [](const QString& text) {
    for (const QChar ch : text)
      if (ch.unicode() >= 0x0600 && ch.unicode() <= 0x06FF) return true;
    return false;
  };
  for (const QString& language : {QStringLiteral("en"), QStringLiteral("ar")}) {
    SCOPED_TRACE(language.toStdString());
    set_language(language);
    auto page = open(admin);
    ASSERT_EQ(page->items_table->rowCount(), 2);
    QTest::mouseClick(qobject_cast<QPushButton*>(page->items_table->cellWidget(1, 8)), Qt::LeftButton);
    spin(*page, 0)->setValue(1);
    QStringList shown;
    for (const QLabel* label : page->findChildren<QLabel*>()) shown << label->text();
    for (const QPushButton* button : page->findChildren<QPushButton*>()) shown << button->text();
    for (const QLineEdit* edit : page->findChildren<QLineEdit*>()) shown << edit->placeholderText();
    for (int c = 0; c < page->items_table->columnCount(); ++c)
      shown << page->items_table->horizontalHeaderItem(c)->text();
    shown << cell(*page, 1, 7);
    EXPECT_FALSE(cell(*page, 1, 7).isEmpty());
    shown.removeAll(QString());
    QStringList arabic_texts;
    for (const QString& text : shown)
      if (arabic(text)) arabic_texts << text;
    if (language == QLatin1String("en")) {
      EXPECT_TRUE(arabic_texts.isEmpty()) << arabic_texts.join(" | ").toStdString();
    } else {
      // The Arabic page keeps its Arabic texts.
      for (const char* text : {"إجمالي المرتجع:", "الحالة", "استرجاع كامل الفاتورة", "مرتجع كامل", "إرجاع كامل"})
        EXPECT_TRUE(shown.contains(QString::fromUtf8(text))) << text;
    }
    // A whole line stays locked after clear and total are read back in either language.
    EXPECT_FALSE(spin(*page, 1)->isEnabled());
    EXPECT_EQ(page->total_label->text(), "20.00");
  }
}

TEST_F(SalesReturnsPageTest, ATaxedCashSaleReturnedInTwoSavesThenInFullBalancesTheBooks) {
  set_setting("currency_decimals", "3", "number");  // a currency of three decimals
  const qint64 a = make_product("A", "أ", 10);
  const qint64 b = make_product("B", "ب", 10);
  const qint64 shift = open_shift(100);
  const double vat_before = account("2201");
  const Record sale = sell({line(a, 4, 10, 0, "أ"), line(b, 3, 5, 0, "ب")}, {{"discount", 5}});
  const double sale_total = sql_value("SELECT total FROM sales_invoices WHERE id = ?", {sale["id"]}).toDouble();
  auto page = open(admin);
  count_previews();

  spin(*page, 0)->setValue(1);
  // The page shows the service's figures: 10.455 with 1.364 VAT, all refunded in cash.
  EXPECT_EQ(page->valuation_label->text(), page->tr_text("return.valuation_text", {{"tax", "1.364"},
                                                                                  {"total", "10.455"},
                                                                                  {"refund_way", page->tr_text("return.refund_cash")},
                                                                                  {"refund", "10.455"},
                                                                                  {"credit", "0.000"}}));
  QTest::mouseClick(action(*page, page->tr_text("return.save")), Qt::LeftButton);
  spin(*page, 1)->setValue(2);
  QTest::mouseClick(action(*page, page->tr_text("return.save")), Qt::LeftButton);
  QTest::mouseClick(action(*page, "استرجاع كامل الفاتورة"), Qt::LeftButton);
  QTest::mouseClick(action(*page, page->tr_text("return.save")), Qt::LeftButton);
  ASSERT_EQ(returns_count(), 3);
  EXPECT_EQ(prompts->count("warning"), 0);
  EXPECT_DOUBLE_EQ(round3(sql_value("SELECT SUM(total) FROM sales_returns").toDouble()), sale_total);
  EXPECT_DOUBLE_EQ(round3(sql_value("SELECT SUM(tax) FROM sales_returns").toDouble()), 7.5);
  EXPECT_DOUBLE_EQ(round3(account("2201") - vat_before), 0.0);
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM cash_drawer_movements WHERE movement_type = 'cash_out' "
                      "AND reference_type = 'sales_return' AND session_id = ?",
                      {shift})
                .toInt(),
            3);
  EXPECT_DOUBLE_EQ(sql_value("SELECT expected_amount FROM cashier_sessions WHERE id = ?", {shift}).toDouble(), 100.0);
  EXPECT_DOUBLE_EQ(reconciliation(), 0.0);
}

TEST_F(SalesReturnsPageTest, ACreditSaleIsCreditedAndACashRefundWithoutAShiftIsWarned) {
  const qint64 a = make_product("A", "أ", 10);
  Record customer{{"name", "سالم"}};
  const qint64 buyer = CustomerRepository().create_customer(customer);
  const Record credit = sell({line(a, 2, 10)}, {{"customer_id", buyer}, {"payment_method", PAYMENT_CREDIT}});
  auto page = open(admin);
  count_previews();
  spin(*page, 0)->setValue(1);
  EXPECT_TRUE(page->valuation_label->text().contains("11.50"));
  QTest::mouseClick(action(*page, page->tr_text("return.save")), Qt::LeftButton);
  EXPECT_EQ(prompts->count("warning"), 0);  // nothing went out of a drawer
  EXPECT_DOUBLE_EQ(sql_value("SELECT credit FROM customer_transactions WHERE reference_type = 'sales_return'").toDouble(),
                   11.5);
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM cash_drawer_movements").toInt(), 0);
  EXPECT_DOUBLE_EQ(reconciliation(), 0.0);

  const Record cash = sell({line(a, 1, 10)});
  page->_load_invoices();  // keeps the chosen sale while it is listed
  page->invoice_combo->setCurrentIndex(page->invoice_combo->findData(cash["id"]));
  ASSERT_EQ(page->current_invoice->value("id").toLongLong(), cash["id"].toLongLong());
  spin(*page, 0)->setValue(1);
  QTest::mouseClick(action(*page, page->tr_text("return.save")), Qt::LeftButton);
  EXPECT_EQ(prompts->last("warning").text, page->tr_text("pos.cashier_not_recorded").trimmed());
  EXPECT_EQ(returns_count(), 2);
  (void)credit;
}

TEST_F(SalesReturnsPageTest, AnAlteredSaleRaisesTheAlarmAndTakesNoReturn) {
  const qint64 a = make_product("A", "أ", 10);
  const Record sale = sell({line(a, 2, 10)});
  tamper(sale["id"].toLongLong());
  auto page = open(admin);
  EXPECT_EQ(prompts->last("critical").title, "اختراق قاعدة البيانات!");
  EXPECT_FALSE(page->current_invoice.has_value());
  EXPECT_EQ(page->items_table->rowCount(), 0);
  QTest::mouseClick(action(*page, page->tr_text("return.save")), Qt::LeftButton);
  EXPECT_EQ(prompts->last("warning").text, page->tr_text("return.select_invoice"));
  EXPECT_EQ(returns_count(), 0);
}

}  // namespace
}  // namespace tarnu
