// At 1366x768, in Arabic and in English, no text of the sales register, its
// details dialog and the sales returns page is cut off. With TARNU_SHOT_DIR
// set the test also saves what it checked as PNG files, to be looked at.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QTableWidget>

#include "support/application_look.h"
#include "accounting_pos/ui/widgets/figure_spin_box.h"
#include "accounting_pos/repositories/customer_repository.h"
#include "accounting_pos/ui/printing/invoice_printing.h"
#include "accounting_pos/ui/sales/sales_invoices_page.h"
#include "accounting_pos/ui/sales/sales_returns_page.h"
#include "accounting_pos/ui/shell/style.h"
#include "ui/sales/sales_pages_test_support.h"
#include "ui/shell/shell_test_support.h"

namespace tarnu {
namespace {

using testing::make_product;

// Texts that do not fit their widget or their table cell.
QStringList clipped_texts(QWidget* root) {
  // Problems are collected instead of asserted one by one, so a single failure names each text
  // found too long, with the width or height it needs and what it has.
  QStringList clipped;
  const auto report = [&clipped](const char* kind, const QString& text, int need, int have) {
    clipped << QStringLiteral("%1 '%2' needs %3 has %4").arg(QString::fromLatin1(kind), text).arg(need).arg(have);
  };
  for (QLabel* label : root->findChildren<QLabel*>()) {
    if (!label->isVisible() || label->text().trimmed().isEmpty()) continue;
    // A wrapping label trades width for height, so its width proves nothing. It is cut off when
    // the height its text takes at the present width exceeds the label's own. A need of 41 against
    // 40 passes, since one pixel is allowed for rounding; 42 is reported.
    if (label->wordWrap()) {
      const int need = label->heightForWidth(label->width());
      if (need > label->height() + 1) report("wrapped label", label->text(), need, label->height());
    } else if (label->minimumSizeHint().width() > label->width() + 1) {
      report("label", label->text(), label->minimumSizeHint().width(), label->width());
    }
  }
  for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
    if (!button->isVisible() || button->text().isEmpty()) continue;
    if (button->sizeHint().width() > button->width() + 1)
      report("button", button->text(), button->sizeHint().width(), button->width());
  }
  for (QComboBox* combo : root->findChildren<QComboBox*>()) {
    if (combo->isVisible() && combo->sizeHint().width() > combo->width() + 1)
      report("combo", combo->currentText(), combo->sizeHint().width(), combo->width());
  }
  for (QLineEdit* edit : root->findChildren<QLineEdit*>()) {
    if (!edit->isVisible()) continue;
    // An empty field shows its placeholder, so that text has to fit as well. The search is
    // recursive, so the line edits inside spin boxes and editable combos are measured here too.
    const QString text = edit->text().isEmpty() ? edit->placeholderText() : edit->text();
    // The advance covers the glyphs alone; 8 pixels are added as an allowance for the space the
    // field keeps around its text.
    const int need = edit->fontMetrics().horizontalAdvance(text) + 8;
    if (!text.isEmpty() && need > edit->contentsRect().width()) report("line edit", text, need, edit->contentsRect().width());
  }
  for (QTableWidget* table : root->findChildren<QTableWidget*>()) {
    if (!table->isVisible()) continue;
    const QHeaderView* header = table->horizontalHeader();
    for (int c = 0; c < table->columnCount(); ++c) {
      // A hidden column can have width 0 and would be reported although nobody sees it.
      if (table->isColumnHidden(c)) continue;
      if (header->sectionSizeHint(c) > header->sectionSize(c))
        report("header", table->horizontalHeaderItem(c)->text(), header->sectionSizeHint(c), header->sectionSize(c));
      for (int r = 0; r < table->rowCount(); ++r) {
        const QTableWidgetItem* item = table->item(r, c);
        // An embedded widget covers the item's text, so the item is not measured. The widget is a
        // descendant of the table, and the loops above have already looked at it if it is of a
        // kind they know.
        if (!item || item->text().isEmpty() || table->cellWidget(r, c)) continue;
        const int need = table->fontMetrics().horizontalAdvance(item->text()) + 6;
        if (need > table->columnWidth(c)) report("cell", item->text(), need, table->columnWidth(c));
      }
    }
  }
  return clipped;
}

// Does nothing unless the variable names a folder, so an ordinary run writes no files. The folder
// is created on demand.
void save_shot(QWidget* widget, const QString& name) {
  const QString dir = qEnvironmentVariable("TARNU_SHOT_DIR");
  if (dir.isEmpty()) return;
  QDir().mkpath(dir);
  widget->grab().save(QDir(dir).filePath(name + ".png"));
}

// The parameter is the interface language code. The fixture stores sales with long and short
// texts, and check() measures whatever widget a test hands it.
class SalesPagesLayoutTest : public testing::SalesPagesTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    SalesPagesTest::SetUp();
    apply_application_look();
    // The language is a row in the database, so it can be set only after the base set-up has
    // prepared that database, and it must be there before a test builds its page.
    set_language(QString::fromLatin1(GetParam()));
    const qint64 a = make_product("A", "عصير برتقال طبيعي طازج 1 لتر", 500);
    const qint64 b = make_product("B", "خبز", 500);
    Record customer{{"name", "عبدالرحمن بن محمد الشهري"}};
    const qint64 buyer = CustomerRepository().create_customer(customer);
    // The wide case: a long Arabic name and a six-digit amount, 120 x 1250.75 = 150,090.00 before
    // discounts. This is also the one sale with two lines.
    sell({line(a, 120, 1250.75, 10, "عصير برتقال طبيعي طازج 1 لتر"), line(b, 3, 2.5, 0, "خبز")}, {{"discount", 50}});
    sell({line(b, 2, 2.5, 0, "خبز")}, {{"customer_id", buyer}, {"payment_method", PAYMENT_CREDIT}});
    const Record card = sell({line(a, 1, 12.5, 0, "عصير برتقال طبيعي طازج 1 لتر")}, {{"payment_method", PAYMENT_CARD}});
    // Cancelling the card sale gives the test data a cancelled invoice beside the cash and credit
    // ones.
    sales->cancel_sale_invoice(card["id"], admin.value("id").toLongLong());
  }
  QString lang() const { return QString::fromLatin1(GetParam()); }
  void check(QWidget* widget, const QString& name) {
    widget->show();
    // Sizes are final only after the show and layout events have run; measured earlier, widgets
    // could still have provisional widths.
    QTest::qWait(30);
    // The picture is taken before the expectation, so a failing layout is saved as well.
    save_shot(widget, name + "_" + lang());
    const QStringList clipped = clipped_texts(widget);
    EXPECT_TRUE(clipped.isEmpty()) << name.toStdString() << " " << GetParam() << ":\n" << clipped.join('\n').toStdString();
  }
  // The size a page gets in the main window's workspace at 1366x768.
  static constexpr QSize kWorkspace{1366, 600};
};

TEST_P(SalesPagesLayoutTest, RegisterAndItsDetails) {
  SalesInvoicesPage page(sales, settings, admin);
  page.resize(kWorkspace);
  check(&page, "sales_invoices");
  // The details are those of a sale in the register, so a row is made current before they are
  // asked for.
  page.invoices_table->setCurrentCell(1, 1);
  // The prompter hands the dialog over instead of waiting for a user, so it must be measured
  // inside this callback, while it exists. Accepted then ends it.
  prompts->on_dialog = [&](QDialog& dialog) {
    check(&dialog, "sales_invoice_details");
    return int(QDialog::Accepted);
  };
  page._show_invoice_details();
}

TEST_P(SalesPagesLayoutTest, ReturnsPage) {
  SalesReturnsPage page(sales, admin);
  page.resize(kWorkspace);
  // The steps below use item rows 0 and 1, so the chosen invoice needs two lines.
  page.invoice_combo->setCurrentIndex(2);
  qobject_cast<FigureSpinBox*>(page.items_table->cellWidget(0, 3))->setValue(7);
  page._mark_dirty_after_saved();
  page._mark_row_deleted(1);
  check(&page, "sales_returns");
  // The adjusted print, to be looked at beside the screens.
  const QString dir = qEnvironmentVariable("TARNU_SHOT_DIR");
  // What follows produces PDFs for the eye and asserts nothing, so without a folder the test is
  // finished here.
  if (dir.isEmpty()) return;
  const QVariantMap printable = page._adjusted_invoice_print_data(page.return_no_input->text());
  for (const QString size : {"80mm", "A4"}) {
    auto printer = invoice_printer(size);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(QDir(dir).filePath("adjusted_" + size + "_" + lang() + ".pdf"));
    page._render_adjusted_invoice(*printer, printable, size);
  }
}

// In the main window on the shop's screen both pages show every button,
// the register's totals strip and actions included, without scrolling.
TEST_P(SalesPagesLayoutTest, BothPagesAreWholeInTheMainWindow) {
  auto window = testing::make_main_window(testing::signed_in("boss", "Secret#2024"));
  const testing::ShopScreen shop(*window);
  window->show();
  // The name serves twice: as the key of the page to show and as the start of the picture's file
  // name.
  for (const QString name : {"sales_invoices", "sales_returns"}) {
    window->_show_page(name);
    QTest::qWait(30);
    testing::shoot_screen(*window, name + "_" + lang());
    const QStringList hidden = testing::out_of_sight(*window);
    EXPECT_TRUE(hidden.isEmpty()) << name.toStdString() << ":\n" << hidden.join('\n').toStdString();
  }
}

// Runs each test of the suite once per language, with its own fixture and database set-up.
INSTANTIATE_TEST_SUITE_P(Languages, SalesPagesLayoutTest, ::testing::Values("ar", "en"));

}  // namespace
}  // namespace tarnu
