// The barcode label page driven as a user: the design form and its live
// preview, the queue, the checks on edited queue cells and on characters a
// barcode cannot carry, the right to print, the sheet layout's numbers, and
// labels printed to PDF read back by poppler and zbarimg.

#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPageLayout>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include "accounting_pos/ui/widgets/figure_spin_box.h"
#include "accounting_pos/ui/printing/barcode_transactions_page.h"
#include "ui/catalogue/catalog_screens_test_support.h"
#include "ui/printing/zbar_support.h"

namespace tarnu::testing {
namespace {

// Drives the page through its widgets. The prompts object stands in for message boxes and dialogs,
// so a test can read the warnings and answer a dialog without anyone at the screen.
class BarcodeLabelsTest : public CatalogScreenTest {
 protected:
  void SetUp() override {
    CatalogScreenTest::SetUp();
    // Holds the barcode right and no other, which shows that this right is enough for printing.
    printer_user = user_with({QStringLiteral("barcode.manage")}, QStringLiteral("labels"));
  }
  // Finds the button by its visible text, so a test must set the language that matches the text it
  // passes. A missing button is reported as a failure, but the test goes on.
  static void click(QWidget& page, const QString& text) {
    for (auto* b : page.findChildren<QPushButton*>())
      if (b->text() == text) return QTest::mouseClick(b, Qt::LeftButton);
    ADD_FAILURE() << "no button " << text.toStdString();
  }
  // Empties the field with a key press before typing, since the page opens with a label already
  // filled in. Typing straight away would add to that text.
  static void retype(QLineEdit* edit, const QString& text) {
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    type_into(edit, text);
  }
  // Selecting all first makes the digits replace the old number. Enter then commits the typed text
  // as the box's value.
  static void set_spin(FigureSpinBox* box, int value) {
    box->selectAll();
    QTest::keyClicks(box, QString::number(value));
    QTest::keyClick(box, Qt::Key_Enter);
  }
  static QStringList row_texts(const QTableWidget* table, int row) {
    QStringList texts;
    for (int c = 0; c < table->columnCount(); ++c) texts << table->item(row, c)->text();
    return texts;
  }
  // Writes to the item directly, which changes the cell without opening an editor or passing
  // through the form's own checks.
  static void edit_cell(QTableWidget* table, int row, int column, const QString& text) {
    table->item(row, column)->setText(text);
  }
  // Accepts the print dialog with a PDF file at `dpi` as the chosen printer.
  void print_to_pdf(const QString& file, int dpi) {
    // Only arms the answer; the dialog opens when a test clicks a button later. The file and
    // resolution are therefore captured by value. Another kind of dialog is rejected and not
    // counted, so the counter stands for print dialogs alone.
    prompts->on_dialog = [file, dpi, this](QDialog& dialog) {
      auto* chooser = qobject_cast<QPrintDialog*>(&dialog);
      if (!chooser) return int(QDialog::Rejected);
      ++dialogs;
      chooser->printer()->setOutputFormat(QPrinter::PdfFormat);
      chooser->printer()->setOutputFileName(file);
      chooser->printer()->setResolution(dpi);
      return int(QDialog::Accepted);
    };
  }
  QVariantMap printer_user;
  // Tests set this to zero before they click. Zero afterwards means the page refused before asking
  // for a printer.
  int dialogs = 0;
};

TEST_F(BarcodeLabelsTest, OpensInTheInterfaceLanguageWithTheDefaultLabelDrawn) {
  for (const auto& [language, direction, name] :
       {std::tuple{"ar", Qt::RightToLeft, "سرير إيطالي"}, std::tuple{"en", Qt::LeftToRight, "Italian Bed"}}) {
    set_language(QString::fromLatin1(language));
    // Built after the language is set, so the default name, the texts and the direction follow it.
    BarcodeTransactionsPage page(products, printer_user);
    EXPECT_EQ(page.layoutDirection(), direction);
    EXPECT_EQ(page.name_input->text(), QString::fromUtf8(name));
    EXPECT_EQ(page.barcode_input->text(), QStringLiteral("148503"));
    EXPECT_EQ(page.price_input->text(), QStringLiteral("7600.00"));
    // The number boxes stay left to right even on the Arabic page, and they show no step buttons.
    for (FigureSpinBox* box : {page.copies_input, page.label_width_input, page.label_height_input, page.columns_input}) {
      EXPECT_EQ(box->layoutDirection(), Qt::LeftToRight);
      EXPECT_EQ(box->buttonSymbols(), QAbstractSpinBox::NoButtons);
    }
    EXPECT_EQ(page.copies_input->highest(), 999);
    EXPECT_EQ(page.label_width_input->lowest(), 25);
    EXPECT_EQ(page.label_height_input->highest(), 70);
    EXPECT_EQ(page.columns_input->highest(), 4);
    EXPECT_EQ(page.preview->pixmap().size(), QSize(280, 130));
  }
}

TEST_F(BarcodeLabelsTest, PreviewFollowsTheBarcodeField) {
  BarcodeTransactionsPage page(products, printer_user);
  // Taken as an image copy, so later changes to the preview don't affect it.
  const QImage before = page.preview->pixmap().toImage();
  // The 230x64 bars of "148503" scaled to 176x49 at (52, 31).
  // The 230x64 bars of "148503" scaled to 176x49 at (52, 31): the start
  // bar follows the quiet zone at about x 63.
  EXPECT_LT(qGray(before.pixel(64, 31 + 20)), 128);
  // A point in the white zone left of the first bar, in the same pixel row as the dark one. The
  // next check looks two pixels above the top of the bars at 31.
  EXPECT_EQ(qGray(before.pixel(60, 31 + 20)), 255);
  EXPECT_EQ(qGray(before.pixel(64, 29)), 255);
  // Spaces alone count as no barcode, so the preview is emptied instead of keeping the last label.
  retype(page.barcode_input, QStringLiteral("   "));
  EXPECT_TRUE(page.preview->pixmap().isNull());
  type_into(page.barcode_input, QStringLiteral("9"));
  EXPECT_FALSE(page.preview->pixmap().isNull());
  const QImage drawn = page.preview->pixmap().toImage();
  // The number of columns belongs to the sheet and not to the label, so the preview must stay the
  // same pixel for pixel.
  set_spin(page.columns_input, 3);
  EXPECT_EQ(page.preview->pixmap().toImage(), drawn);
}

TEST_F(BarcodeLabelsTest, QueueRowsBecomeOneLabelPerCopy) {
  set_language(QStringLiteral("en"));
  BarcodeTransactionsPage page(products, printer_user);
  retype(page.barcode_input, QStringLiteral("  "));
  // A blank barcode is refused when it is added, before a row is made.
  click(page, QStringLiteral("Add to Queue"));
  EXPECT_EQ(prompts->last("warning").text, QStringLiteral("Enter barcode"));
  EXPECT_EQ(page.queue_table->rowCount(), 0);

  // The spaces around the texts are typed on purpose. The queue row checked below holds them
  // trimmed.
  retype(page.barcode_input, QStringLiteral(" 6281234567897 "));
  retype(page.name_input, QStringLiteral(" Tea "));
  retype(page.price_input, QStringLiteral(" 12.50 "));
  set_spin(page.copies_input, 3);
  click(page, QStringLiteral("Add to Queue"));
  // The form keeps its name, price and height after a row is added, so only the code, copies and
  // width are entered for the second row.
  retype(page.barcode_input, QStringLiteral("A-1"));
  set_spin(page.copies_input, 2);
  set_spin(page.label_width_input, 50);
  click(page, QStringLiteral("Add to Queue"));
  ASSERT_EQ(page.queue_table->rowCount(), 2);
  EXPECT_EQ(row_texts(page.queue_table, 0),
            (QStringList{"6281234567897", "Tea", "12.50", "3", "40", "25"}));
  QList<BarcodeLabel> labels = page._collect_labels();
  // Three copies of the first row and two of the second, in queue order. Index 2 is therefore the
  // last label of the first row, and index 3 the first of the second with its width of 50.
  ASSERT_EQ(labels.size(), 5);
  EXPECT_EQ(labels[2], (BarcodeLabel{{"barcode", "6281234567897"}, {"name", "Tea"}, {"price", "12.50"},
                                     {"width_mm", 40}, {"height_mm", 25}}));
  EXPECT_EQ(labels[3].value("width_mm").toInt(), 50);

  // A fraction of copies is cut toward zero.
  edit_cell(page.queue_table, 1, 3, QStringLiteral("2.9"));
  // "2.9" gives two copies, so the total stays at 3 + 2 = 5.
  EXPECT_EQ(page._collect_labels().size(), 5);

  // Selecting a row loads it into the form; adding again appends.
  page.queue_table->setCurrentCell(0, 1);
  EXPECT_EQ(page.barcode_input->text(), QStringLiteral("6281234567897"));
  EXPECT_EQ(page.copies_input->value(), 3);
  EXPECT_EQ(page.label_width_input->value(), 40);
  click(page, QStringLiteral("Add to Queue"));
  EXPECT_EQ(page.queue_table->rowCount(), 3);

  // Removes the A-1 row in the middle. The copy that was appended moves up to index 1, which is
  // why the first row's barcode is expected there.
  page.queue_table->setCurrentCell(1, 0);
  click(page, QStringLiteral("Remove Selected"));
  EXPECT_EQ(page.queue_table->rowCount(), 2);
  EXPECT_EQ(page.queue_table->item(1, 0)->text(), QStringLiteral("6281234567897"));

  // Clearing the fields resets the form to one copy and a width of 40 and empties the preview. The
  // queue has its own button.
  click(page, QStringLiteral("Clear Fields"));
  EXPECT_TRUE(page.barcode_input->text().isEmpty());
  EXPECT_EQ(page.copies_input->value(), 1);
  EXPECT_EQ(page.label_width_input->value(), 40);
  EXPECT_TRUE(page.preview->pixmap().isNull());
  click(page, QStringLiteral("Clear Queue"));
  EXPECT_EQ(page.queue_table->rowCount(), 0);
}

TEST_F(BarcodeLabelsTest, EditedQueueCellsOutsideTheFormRangesAreNamedAndNothingPrints) {
  set_language(QStringLiteral("en"));
  BarcodeTransactionsPage page(products, printer_user);
  // Two equal rows are queued and the second is spoiled, so the message has to name row 2, counted
  // from one.
  click(page, QStringLiteral("Add to Queue"));
  click(page, QStringLiteral("Add to Queue"));
  const struct {
    int column;
    QString text;
    QString message;
  } cases[] = {
      {3, "abc", "Queue row 2: \"Copies\" must be a whole number from 1 to 999"},
      {3, "0", "Queue row 2: \"Copies\" must be a whole number from 1 to 999"},
      {3, "1000000", "Queue row 2: \"Copies\" must be a whole number from 1 to 999"},
      {4, "", "Queue row 2: \"Width mm\" must be a whole number from 25 to 100"},
      {5, "71", "Queue row 2: \"Height mm\" must be a whole number from 15 to 70"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    const QString kept = page.queue_table->item(1, c.column)->text();
    // The form's boxes can't hold these values, but a queue cell is free text, so the page has to
    // check the cells again before printing. The value 71 is one past the highest height, and an
    // empty width is refused as well.
    edit_cell(page.queue_table, 1, c.column, c.text);
    dialogs = 0;
    // The answer would accept a print dialog, so a count of zero shows that none was opened and
    // not that one was cancelled.
    print_to_pdf(QDir::temp().filePath(QStringLiteral("never.pdf")), 600);
    click(page, QStringLiteral("Print Barcode"));
    EXPECT_EQ(prompts->last("warning").text, c.message);
    EXPECT_EQ(dialogs, 0);
    click(page, QStringLiteral("Print Preview"));
    EXPECT_EQ(prompts->last("warning").text, c.message);
    // Selecting the row keeps the form's value for the unreadable cell.
    page.queue_table->setCurrentCell(1, 0);
    EXPECT_GE(page.copies_input->value(), 1);
    // The good value goes back, so each case meets exactly one bad cell.
    edit_cell(page.queue_table, 1, c.column, kept);
  }
}

TEST_F(BarcodeLabelsTest, ArabicIndicDigitsPrintAsDigitsAndOtherLettersAreRefused) {
  set_language(QStringLiteral("en"));
  BarcodeTransactionsPage page(products, printer_user);
  retype(page.barcode_input, QStringLiteral("٦٢٨١٢٣٤٥٦٧٨٩٧"));
  click(page, QStringLiteral("Add to Queue"));
  ASSERT_EQ(page.queue_table->rowCount(), 1);
  // The digits are turned into ASCII when the row is added, so the queue already shows what the
  // bars will carry.
  EXPECT_EQ(page.queue_table->item(0, 0)->text(), QStringLiteral("6281234567897"));

  // The count is compared before and after, because the text of the last warning alone wouldn't
  // show that a new one was raised.
  const int warnings = prompts->count("warning");
  retype(page.barcode_input, QStringLiteral("12ب3"));
  click(page, QStringLiteral("Add to Queue"));
  EXPECT_EQ(prompts->count("warning"), warnings + 1);
  EXPECT_EQ(prompts->last("warning").text,
            QStringLiteral("The barcode \"12ب3\" holds the character \"ب\", which cannot be printed as bars"));
  EXPECT_EQ(page.queue_table->rowCount(), 1);

  // An edited cell, and the form printed alone, are checked as well.
  edit_cell(page.queue_table, 0, 0, QStringLiteral("12\t3"));
  dialogs = 0;
  print_to_pdf(QDir::temp().filePath(QStringLiteral("never.pdf")), 600);
  click(page, QStringLiteral("Print Barcode"));
  EXPECT_TRUE(prompts->last("warning").text.startsWith(QStringLiteral("The barcode \"12\t3\"")));
  // With the queue empty, printing falls back to the form, which still holds the refused barcode.
  click(page, QStringLiteral("Clear Queue"));
  click(page, QStringLiteral("Print Barcode"));
  EXPECT_TRUE(prompts->last("warning").text.startsWith(QStringLiteral("The barcode \"12ب3\"")));
  EXPECT_EQ(dialogs, 0);
}

// Tries a user with another right, an empty user map and an administrator. The refused ones are
// warned once for each of the two buttons.
TEST_F(BarcodeLabelsTest, PrintingNeedsTheBarcodeRight) {
  set_language(QStringLiteral("en"));
  for (const auto& [user, allowed] : {std::pair{user_with({"products.manage"}, "clerk"), false},
                                      std::pair{QVariantMap(), false}, std::pair{admin(), true}}) {
    BarcodeTransactionsPage page(products, user);
    dialogs = 0;
    print_to_pdf(QDir::temp().filePath(QStringLiteral("rights.pdf")), 300);
    // Drops the warnings of the pass before, so the counts below belong to this user alone.
    prompts->seen.clear();
    click(page, QStringLiteral("Print Barcode"));
    click(page, QStringLiteral("Print Preview"));
    // An allowed user opens both dialogs, but the preview isn't a print dialog, so the armed
    // answer rejects it without counting. That is why 1 is expected and not 2.
    EXPECT_EQ(dialogs, allowed ? 1 : 0);
    EXPECT_EQ(prompts->count("warning"), allowed ? 0 : 2);
    if (!allowed) {
      EXPECT_EQ(prompts->last("warning").text, QStringLiteral("You don't have permission to print barcodes"));
    }
  }
}

TEST_F(BarcodeLabelsTest, NothingToPrintWarnsAndCancellingPrintsNothing) {
  set_language(QStringLiteral("en"));
  BarcodeTransactionsPage page(products, printer_user);
  // The queue is empty as well, so neither source has a label. The two buttons word their warning
  // differently.
  page.barcode_input->clear();
  click(page, QStringLiteral("Print Barcode"));
  EXPECT_EQ(prompts->last("warning").text, QStringLiteral("Add at least one barcode to print"));
  click(page, QStringLiteral("Print Preview"));
  EXPECT_EQ(prompts->last("warning").text, QStringLiteral("Add at least one barcode to preview"));
  page.barcode_input->setText(QStringLiteral("148503"));
  prompts->seen.clear();
  int shown = 0;
  // Rejects whatever dialog opens and counts it. The counter is captured by reference, so it must
  // outlive the click.
  prompts->on_dialog = [&](QDialog&) {
    ++shown;
    return int(QDialog::Rejected);
  };
  click(page, QStringLiteral("Print Barcode"));
  EXPECT_EQ(shown, 1);
  // A cancelled dialog ends quietly, with no warning or other message.
  EXPECT_TRUE(prompts->seen.isEmpty());
}

// ---- sheet layout ----

QList<BarcodeLabel> labels_of(int count, int width_mm, int height_mm) {
  return QList<BarcodeLabel>(count, BarcodeLabel{{"barcode", "1"}, {"name", ""}, {"price", ""},
                                                 {"width_mm", width_mm}, {"height_mm", height_mm}});
}

// Lengths are scaled to the printer and cut to whole units: 40 mm at 600 dpi is 40 / 25.4 * 600 =
// 944.88, so 944. At 1200 dpi it is 1889.76, so 1889 and not twice 944; the expected rectangles
// can't be had by doubling.
TEST(LabelSheetLayout, PositionsAt600And1200Dpi) {
  const QRectF page(0, 0, 4760, 6776);
  struct Case {
    int dpi;
    QRectF first, second, third;
  } cases[] = {
      {600, {141, 165, 944, 590}, {1155, 165, 944, 590}, {141, 825, 944, 590}},
      {1200, {283, 330, 1889, 1181}, {2313, 330, 1889, 1181}, {283, 1652, 1889, 1181}},
  };
  for (const Case& c : cases) {
    // The page area grows with the resolution, so the paper stays the same size. At 1200 dpi its
    // width of 4760 becomes 9520.
    const QRectF area(0, 0, page.width() * c.dpi / 600, page.height() * c.dpi / 600);
    // Five labels in two columns fill three rows, with the last label alone. The gap between
    // columns is 1155 - 141 - 944 = 70 units at 600 dpi, and the rows have the same.
    const QList<LabelPlacement> placed = BarcodeTransactionsPage::_layout_labels(area, c.dpi, c.dpi, 2, labels_of(5, 40, 25));
    ASSERT_EQ(placed.size(), 5);
    EXPECT_EQ(placed[0].rect, c.first) << c.dpi;
    EXPECT_EQ(placed[1].rect, c.second) << c.dpi;
    EXPECT_EQ(placed[2].rect, c.third) << c.dpi;
    EXPECT_EQ(placed[4].rect.left(), c.first.left()) << "the fifth label starts the third row";
    for (const LabelPlacement& p : placed) EXPECT_EQ(p.page, 0);
  }
}

TEST(LabelSheetLayout, PageBreaksRowsAndRightEdge) {
  // A label whose bottom is exactly on the edge stays; one pixel lower it
  // starts a new page at the top left.
  const double bottom = 165 + 590;
  // The bottom edge is the top offset of 165 plus a label height of 590, so 755. A label that ends
  // exactly there still fits.
  EXPECT_EQ(BarcodeTransactionsPage::_layout_labels(QRectF(0, 0, 4760, bottom), 600, 600, 1, labels_of(1, 40, 25))[0].page, 0);
  // With a height of 754 the label moves to page 1. It doesn't fit there any better but is placed
  // all the same, so a page too short for its label causes one break and not an endless run of
  // them.
  const auto broken = BarcodeTransactionsPage::_layout_labels(QRectF(0, 0, 4760, bottom - 1), 600, 600, 2, labels_of(1, 40, 25));
  EXPECT_EQ(broken[0].page, 1);
  EXPECT_EQ(broken[0].rect.topLeft(), QPointF(141, 165));

  // A row moves down by its tallest label.
  QList<BarcodeLabel> mixed = labels_of(1, 40, 70) + labels_of(2, 40, 15);
  const auto rows = BarcodeTransactionsPage::_layout_labels(QRectF(0, 0, 4760, 6776), 600, 600, 2, mixed);
  // The first row holds a label of 70 mm beside one of 15 mm. The third label starts below the
  // taller one: 165 + 1653 + 70 = 1888.
  EXPECT_EQ(rows[2].rect.top(), 165 + std::trunc(70 / 25.4 * 600) + 70);

  // Four columns of 100 mm do not run past the right edge: a row takes as
  // many as fit, two on the whole A4 width, one inside printer margins.
  for (const auto& [width, per_row] : {std::pair{4960.0, 2}, std::pair{4960.0 - 2 * 118, 1}}) {
    const QRectF a4(0, 0, width, 7016);
    // A 100 mm label is 2362 units wide. Two of them end at 141 + 2362 + 70 + 2362 = 4935, which
    // fits in 4960 but not in 4724, so the second width takes one per row whatever number of
    // columns is asked for.
    const auto wide = BarcodeTransactionsPage::_layout_labels(a4, 600, 600, 4, labels_of(4, 100, 25));
    for (const LabelPlacement& p : wide) EXPECT_LE(p.rect.right(), a4.right());
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(wide[i].rect.left(), i % per_row == 0 ? 141 : 141 + 2362 + 70) << i;
      // Every full row moves the next one down by 590 + 70 = 660 units. With one label per row the
      // fourth starts at 165 + 3 * 660 = 2145.
      EXPECT_EQ(wide[i].rect.top(), 165 + (i / per_row) * (590 + 70)) << i;
    }
  }
}

// ---- printed to PDF ----

class PrintedLabelsTest : public BarcodeLabelsTest {
 protected:
  // The name also becomes the file name of the PDF, its page images and the cut labels, so sheets
  // checked in one test need different names.
  struct Sheet {
    QString name;
    int copies, width_mm, height_mm, columns;
  };
  // Prints the catalogue item's label as a user would and checks the file.
  void print_and_check(const Sheet& sheet, bool preview) {
    SCOPED_TRACE(sheet.name.toStdString());
    BarcodeTransactionsPage page(products, printer_user);
    retype(page.barcode_input, barcode);
    retype(page.name_input, QStringLiteral("Tea 500g"));
    retype(page.price_input, QStringLiteral("12.50"));
    set_spin(page.copies_input, sheet.copies);
    set_spin(page.label_width_input, sheet.width_mm);
    set_spin(page.label_height_input, sheet.height_mm);
    set_spin(page.columns_input, sheet.columns);
    // The queue row keeps the copies and the size. The columns are not part of a row and are taken
    // from the form when the page prints.
    click(page, QStringLiteral("Add to Queue"));
    const QString pdf = dir.filePath(sheet.name + (preview ? "_preview.pdf" : ".pdf"));
    QList<LabelPlacement> placed;
    if (preview) {
      // Captures by reference, which works because the answer runs while the click on the preview
      // button is still being handled and the locals are alive.
      prompts->on_dialog = [&](QDialog& dialog) {
        auto* window = qobject_cast<QPrintPreviewDialog*>(&dialog);
        if (!window) return int(QDialog::Rejected);
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Barcode Print Preview"));
        // What the preview's own print command does: ask for the pages.
        QPrinter printer(QPrinter::HighResolution);
        // The page layout is taken from the preview's own printer, so the pages painted to the PDF
        // have the same paper and margins.
        printer.setPageLayout(window->printer()->pageLayout());
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        printer.setResolution(600);
        emit window->paintRequested(&printer);
        return int(QDialog::Accepted);
      };
      click(page, QStringLiteral("Print Preview"));
    } else {
      print_to_pdf(pdf, 600);
      click(page, QStringLiteral("Print Barcode"));
    }
    // Checked before the file, so a refusal by the page shows its warning text and not just a
    // missing PDF.
    ASSERT_EQ(prompts->count("warning"), 0) << prompts->last("warning").text.toStdString();
    ASSERT_TRUE(QFile::exists(pdf));

    // The layout the page used, on a printer like the one chosen.
    QPrinter like(QPrinter::HighResolution);
    like.setPageSize(QPageSize(QPageSize::A4));
    like.setResolution(600);
    // The printable area is moved to the origin, because the painter counts from its corner and
    // not from the corner of the paper.
    const QRectF area(QPointF(0, 0), like.pageRect(QPrinter::DevicePixel).size());
    placed = BarcodeTransactionsPage::_layout_labels(area, 600, 600, sheet.columns, page._collect_labels());
    // Labels are placed in order, so the last one stands on the last page. Pages count from zero,
    // hence the one added.
    const int pages = placed.last().page + 1;
    for (const LabelPlacement& p : placed) EXPECT_LE(p.rect.right(), area.right());

    // A tool that fails gives an empty text, which then fails the checks below. A4 is about 595 by
    // 842 points, and the pattern allows for rounding by one.
    const QString info = run_tool(QStringLiteral("pdfinfo"), {pdf}).value_or(QString());
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Page size:\\s+59[45]\\S* x 84[12]\\S* pts \\(A4\\)"))))
        << info.toStdString();
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+%1\\n").arg(pages)))) << info.toStdString();

    // Each label cut from the 600 dpi pages where the layout put it (the
    // painter starts at the printable area's corner) decodes on its own.
    run_tool(QStringLiteral("pdftoppm"), {"-r", "600", "-gray", "-png", pdf, dir.filePath(sheet.name)});
    const QPointF corner = like.pageRect(QPrinter::DevicePixel).topLeft();
    QStringList crops;
    for (int p = 0; p < pages; ++p) {
      // The page number is padded to two digits once there are ten pages or more, to match the
      // names pdftoppm gives its files.
      const QString png = dir.filePath(QStringLiteral("%1-%2.png").arg(sheet.name).arg(p + 1, pages >= 10 ? 2 : 1, 10, QLatin1Char('0')));
      const QImage image(png);
      ASSERT_FALSE(image.isNull()) << png.toStdString();
      for (const LabelPlacement& l : placed) {
        if (l.page != p) continue;
        // Moves the rectangle from the printable area to the whole paper, which is what the image
        // shows. Two pixels are added on each side to allow for rounding.
        const QRect where = l.rect.translated(corner).toAlignedRect().adjusted(-2, -2, 2, 2);
        crops << dir.filePath(QStringLiteral("%1_label%2.png").arg(sheet.name).arg(crops.size()));
        ASSERT_TRUE(image.copy(where).save(crops.last()));
      }
      // Nothing is drawn outside the labels.
      QImage blank = image.convertToFormat(QImage::Format_Grayscale8);
      QPainter eraser(&blank);
      for (const LabelPlacement& l : placed)
        if (l.page == p) eraser.fillRect(l.rect.translated(corner).toAlignedRect().adjusted(-2, -2, 2, 2), Qt::white);
      eraser.end();
      bool clean = true;
      for (int y = 0; y < blank.height() && clean; ++y) {
        const uchar* line = blank.constScanLine(y);
        for (int x = 0; x < blank.width() && clean; ++x) clean = line[x] > 200;
      }
      EXPECT_TRUE(clean) << "page " << p + 1;
    }
    const QStringList codes = zbar_codes(crops);
    // One code is expected from each cut label, in order. A label that can't be read, or a cut
    // that holds bars of two labels, changes the list and fails.
    EXPECT_EQ(codes, QStringList(sheet.copies, barcode));
    const int decoded = int(codes.size());
    EXPECT_EQ(decoded, sheet.copies);
    // With TARNU_SHOT_DIR set the printed file is kept there, to be looked at.
    if (const QString keep = qEnvironmentVariable("TARNU_SHOT_DIR"); !keep.isEmpty()) {
      QDir().mkpath(keep);
      // QFile::copy doesn't overwrite an existing file, so the one kept from an earlier run is
      // removed first.
      QFile::remove(QDir(keep).filePath(QFileInfo(pdf).fileName()));
      QFile::copy(pdf, QDir(keep).filePath(QFileInfo(pdf).fileName()));
    }
    const QString text = run_tool(QStringLiteral("pdftotext"), {pdf, "-"}).value_or(QString());
    EXPECT_EQ(text.count(QStringLiteral("Tea 500g")), sheet.copies);
    EXPECT_EQ(text.count(QStringLiteral("12.50")), sheet.copies);
    EXPECT_EQ(text.count(barcode), sheet.copies) << "the code under the bars is printed whole";
  }

  void SetUp() override {
    BarcodeLabelsTest::SetUp();
    QImageReader::setAllocationLimit(512);  // a 600 dpi A4 page
    set_language(QStringLiteral("en"));
    // Asks each tool for its version to see whether it runs at all. A skip in SetUp keeps the test
    // body from running, so a machine without the tools reports a skip and not a failure.
    for (const char* tool : {"pdfinfo", "pdftoppm", "pdftotext", "zbarimg"})
      if (!run_tool(QString::fromLatin1(tool), {QStringLiteral("-v")})) GTEST_SKIP() << tool << " not installed";
    product(barcode, QStringLiteral("قهوة بالهيل"), 5, 1, {{"barcode", barcode}});
  }
  const QString barcode = QStringLiteral("6281234567897");
  // The folder and its files are deleted with the fixture after each test.
  QTemporaryDir dir;
};

TEST_F(PrintedLabelsTest, TwoColumnsOfDefaultLabelsOverTwoPages) {
  // Twenty-five labels in two columns make 13 rows of 590 + 70 units, 8580 in all. That is more
  // than the 7016 units of an A4 page at 600 dpi, so the sheet has to break.
  print_and_check({QStringLiteral("default"), 25, 40, 25, 2}, false);
}

TEST_F(PrintedLabelsTest, SmallestLabelsInFourColumns) {
  // Takes the smallest size the form allows. Seventy labels in four columns make 18 rows, the last
  // with two labels, and at 354 + 70 units a row they also run past one page.
  print_and_check({QStringLiteral("small"), 70, 25, 15, 4}, false);
}

TEST_F(PrintedLabelsTest, FourColumnsOfWideLabelsStayOnThePaper) {
  // Asks for more columns of 100 mm than the paper can hold, so the layout has to put fewer in a
  // row. The shared check fails if a label passes the right edge.
  print_and_check({QStringLiteral("wide"), 6, 100, 25, 4}, false);
}

TEST_F(PrintedLabelsTest, ALongNameIsElidedAtItsEndOnPaper) {
  BarcodeTransactionsPage page(products, printer_user);
  const QString pdf = dir.filePath(QStringLiteral("long.pdf"));
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(pdf);
  printer.setResolution(600);
  QPainter painter(&printer);
  const QString name = QStringLiteral("Cardamom Coffee with Saffron and Rose 500g");
  // Draws one label directly, without the queue or a dialog. The rectangle is the place the layout
  // gives the first label of 40 by 25 mm at 600 dpi.
  page._draw_label(painter, QRectF(141, 165, 944, 590),
                   {{"barcode", barcode}, {"name", name}, {"price", "9.75"}, {"width_mm", 40}, {"height_mm", 25}});
  // The PDF is complete only once the painter has ended, so this must come before the text is read
  // back.
  painter.end();
  const QString text = run_tool(QStringLiteral("pdftotext"), {pdf, "-"}).value_or(QString());
  // The name is printed above the rest of the label, so it comes first in the extracted text.
  const QString first_line = text.section(QLatin1Char('\n'), 0, 0).trimmed();
  // The font may set "ff" as one ligature glyph, which the extractor gives back as U+FB00.
  EXPECT_TRUE(QString(first_line).replace(QChar(0xFB00), QStringLiteral("ff")).startsWith(QStringLiteral("Cardamom Cof"))) << first_line.toStdString();
  // The name must end in the single ellipsis character, not in three points. Together with the
  // start checked above, this shows that the cut is made at the end and not in the middle.
  EXPECT_TRUE(first_line.endsWith(QChar(0x2026))) << first_line.toStdString();
  EXPECT_LT(first_line.size(), name.size());
}

TEST_F(PrintedLabelsTest, ThePreviewPaintsTheSamePages) {
  // Uses the same sheet as the two-column test, but the pages are painted through the preview's
  // paint request. They go through the same checks of layout, codes and text.
  print_and_check({QStringLiteral("default"), 25, 40, 25, 2}, true);
}

}  // namespace
}  // namespace tarnu::testing
