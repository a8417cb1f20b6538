/*
 * Checks the loyalty page's Excel export at two levels: how export_cell sorts a text into integer,
 * real, text or empty, and what the finished workbook holds once another program opens it. The
 * workbook tests add customers, open a LoyaltyPage, queue a file name in prompts, run
 * _export_to_excel and pass the path to read_back. That runs an openpyxl script and returns its
 * report as JSON, with an object per sheet title beside the keys "sheets" and "active". Cells in
 * the report are arrays read by position, so the script and the expectations have to change
 * together.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QTableWidget>
#include <QTemporaryDir>

#include "accounting_pos/ui/customers/loyalty_page.h"
#include "ui/customers/customer_pages_test_support.h"

namespace tarnu {
namespace {

using testing::sql_exec;

TEST(LoyaltyExportCell, NumbersTextsAndPhones) {
  // number is compared for the two numeric kinds alone; the 0 in Text and Empty rows is a filler.
  struct Case {
    QString text;
    ExportCell::Kind kind;
    double number;
  };
  // A leading zero decides between number and text: "007" stays text, while "0" and "0.5" are
  // numbers. The twenty nines are past the qint64 limit of 9223372036854775807 and have to stay
  // text instead of becoming a rounded real. Arabic-Indic digits count as digits, so that row
  // gives 123.
  const Case cases[] = {
      {"1,000", ExportCell::Integer, 1000},
      {"1,234,567.89", ExportCell::Real, 1234567.89},
      {"-12.50", ExportCell::Real, -12.5},
      {" 42 ", ExportCell::Integer, 42},
      {QStringLiteral("١٢٣"), ExportCell::Integer, 123},
      {"1.5e3", ExportCell::Real, 1500},
      {"", ExportCell::Empty, 0},
      {QStringLiteral("\u200E+25"), ExportCell::Text, 0},
      {QStringLiteral("\u200E-40"), ExportCell::Text, 0},
      {"0551234567", ExportCell::Text, 0},  // phones keep the leading 0
      {"+966500000000", ExportCell::Text, 0},
      {"007", ExportCell::Text, 0},
      {"0", ExportCell::Integer, 0},
      {"0.5", ExportCell::Real, 0.5},
      {"1.2.3", ExportCell::Text, 0},
      {"2026-03-01 09:30:00", ExportCell::Text, 0},
      {"a,b", ExportCell::Text, 0},
      {"=SUM(1,2)", ExportCell::Text, 0},
      {"99999999999999999999", ExportCell::Text, 0},
      {"nan", ExportCell::Text, 0},
  };
  for (const Case& c : cases) {
    const ExportCell cell = export_cell(c.text);
    EXPECT_EQ(cell.kind, c.kind) << c.text.toStdString();
    // The expected integer sits in a double, which is exact for values this small, so the cast
    // back loses nothing. An Empty case has no branch here: its kind is all there is to check.
    if (c.kind == ExportCell::Integer) {
      EXPECT_EQ(cell.integer, static_cast<qint64>(c.number));
    } else if (c.kind == ExportCell::Real) {
      EXPECT_DOUBLE_EQ(cell.real, c.number);
    } else if (c.kind == ExportCell::Text) {
      EXPECT_EQ(cell.text, c.text) << "unchanged, commas included";
    }
  }
}

// Reads the workbook back with openpyxl and reports what a spreadsheet sees.
const char* const kReadBack = R"PY(
import json, sys
import openpyxl
wb = openpyxl.load_workbook(open(sys.argv[1], 'rb'))  # the name may lack .xlsx
out = {"sheets": wb.sheetnames, "active": wb.active.title}
for ws in wb.worksheets:
    s = {}
    s["rtl"] = bool(ws.sheet_view.rightToLeft)
    s["merged"] = [str(r) for r in ws.merged_cells.ranges]
    a1 = ws["A1"]
    s["title"] = [a1.value, bool(a1.font.b), float(a1.font.sz), a1.font.color.rgb, a1.alignment.horizontal]
    h = ws["A3"]
    s["header"] = [h.value, h.fill.fill_type, h.fill.fgColor.rgb, h.font.color.rgb, bool(h.font.b), float(h.font.sz),
                   h.border.left.style, h.alignment.horizontal, h.alignment.vertical]
    s["row2_empty"] = all(c.value is None for c in ws[2])
    s["widths"] = [ws.column_dimensions[openpyxl.utils.get_column_letter(i)].width for i in range(1, ws.max_column + 1)]
    rows = []
    for r in range(4, ws.max_row + 1):
        cells = []
        for c in range(1, ws.max_column + 1):
            cell = ws.cell(row=r, column=c)
            cells.append([cell.value, cell.data_type, cell.fill.fill_type, cell.fill.fgColor.rgb if cell.fill.fill_type else None,
                          cell.border.top.style, cell.alignment.horizontal, cell.number_format])
        rows.append(cells)
    s["rows"] = rows
    out[ws.title] = s
print(json.dumps(out, ensure_ascii=False))
)PY";

// Adds the way back from file to values. Sheet row 1 is the title, row 2 is blank and row 3 the
// header, so "rows" starts at sheet row 4. Each cell in it is an array: 0 value, 1 data type ("n"
// number, "s" string), 2 fill type, 3 fill colour or null, 4 top border, 5 horizontal alignment, 6
// number format.
class LoyaltyExportTest : public testing::CustomerPagesTest {
 protected:
  // Writes the script into the temporary folder, runs it with the workbook's path as its argument
  // and parses what it prints. The checks are EXPECTs because ASSERT can't be used in a function
  // that returns a value; if the script prints nothing, the caller gets an empty object and its
  // own checks fail too.
  QJsonObject read_back(const QString& path) {
    const QString script = dir.filePath("read_back.py");
    QFile file(script);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kReadBack);
    // Closing flushes the buffered text, so Python finds the whole script when it opens the file.
    file.close();
    QProcess python;
    python.start("/usr/bin/python3", {script, path});
    EXPECT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString()
                                    << "\n(python3-openpyxl comes with scripts/setup)";
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
  }
  // Deleted with its contents when the test object goes, taking the script and the workbooks
  // along.
  QTemporaryDir dir;
};

TEST_F(LoyaltyExportTest, WorkbookReadsBackWithSheetsStylesAndValues) {
  // Without decimals the 100000 points show their value as "1,000", which has to arrive in the
  // workbook as the number 1000.
  set_setting("currency_decimals", "0");
  const qint64 formula = customer("=SUM(1,2)", "0551234567", 100000);
  customer("دولي", "+966500000000", 40);
  // Set straight in the table, so that the log also carries a text that looks like a formula.
  sql_exec("UPDATE customer_points_transactions SET notes = '=1+1' WHERE customer_id = ?", {formula});
  auto page = std::make_unique<LoyaltyPage>(customers, settings, QVariantMap{{"id", 1}, {"role_id", 1}});
  ASSERT_EQ(page->customers_table->rowCount(), 2);
  ASSERT_EQ(page->transactions_table->rowCount(), 2);

  // Cancelled: nothing written, nothing said.
  page->_export_to_excel();
  EXPECT_EQ(prompts->seen.size(), 1u);

  const QString path = dir.filePath("نقاط");  // no extension: saved as typed
  prompts->texts = {path};
  page->_export_to_excel();
  EXPECT_EQ(prompts->last("information").text, QStringLiteral("تم تصدير إحصائيات النقاط إلى إكسل بنجاح!"));
  ASSERT_TRUE(QFile::exists(path));

  const QJsonObject book = read_back(path);
  EXPECT_EQ(book["sheets"].toVariant().toStringList(),
            (QStringList{QStringLiteral("أرصدة النقاط"), QStringLiteral("حركات النقاط")}));
  EXPECT_EQ(book["active"].toString(), QStringLiteral("أرصدة النقاط"));
  const QJsonObject balances = book[QStringLiteral("أرصدة النقاط")].toObject();
  const QJsonObject log = book[QStringLiteral("حركات النقاط")].toObject();
  for (const QJsonObject& sheet : {balances, log}) {
    EXPECT_TRUE(sheet["rtl"].toBool());
    EXPECT_TRUE(sheet["row2_empty"].toBool());
    // Position 0 is the header's own text, which differs by sheet; mid(1) leaves the eight style
    // values both sheets share.
    EXPECT_EQ(sheet["header"].toArray().toVariantList().mid(1),
              (QVariantList{"solid", "FF1F4E78", "FFFFFFFF", true, 12.0, "thin", "center", "center"}));
    for (const QJsonValue& width : sheet["widths"].toArray()) EXPECT_NEAR(width.toDouble(), 20.0, 0.72);
  }
  EXPECT_EQ(balances["merged"].toVariant().toStringList(), QStringList{"A1:H1"});
  EXPECT_EQ(log["merged"].toVariant().toStringList(), QStringList{"A1:I1"});
  EXPECT_EQ(balances["title"].toArray().toVariantList(),
            (QVariantList{QStringLiteral("إحصائيات أرصدة نقاط الولاء للعملاء"), true, 16.0, "FF1F4E78", "center"}));
  EXPECT_EQ(balances["header"].toArray()[0].toString(), page->tr_text("loyalty.col_code"));

  const QJsonArray rows = balances["rows"].toArray();
  ASSERT_EQ(rows.size(), 2);
  // The customer with 100000 points is expected ahead of the one with 40. Positions used below: 1
  // name, 2 phone, 4 points, 5 their value.
  const QJsonArray first = rows[0].toArray();
  // Name as a string (never a formula), phone as text, "1,000" as 1000.
  EXPECT_EQ(first[1].toArray()[0].toString(), "=SUM(1,2)");
  EXPECT_EQ(first[1].toArray()[1].toString(), "s");
  EXPECT_EQ(first[2].toArray()[0].toString(), "0551234567");
  EXPECT_EQ(first[4].toArray()[0].toInt(), 100000);
  EXPECT_EQ(first[5].toArray()[0].toDouble(), 1000.0);
  EXPECT_EQ(first[5].toArray()[1].toString(), "n");
  EXPECT_EQ(rows[1].toArray()[2].toArray()[0].toString(), "+966500000000");
  // Stripes on sheet rows 4, 6, ...; every data cell centred and bordered.
  EXPECT_EQ(first[0].toArray()[3].toString(), "FFF2F2F2");
  // rows[1] is sheet row 5, between two stripes, so it has no fill but keeps border and alignment.
  EXPECT_TRUE(rows[1].toArray()[0].toArray()[2].isNull());
  EXPECT_EQ(rows[1].toArray()[0].toArray()[4].toString(), "thin");
  EXPECT_EQ(rows[1].toArray()[0].toArray()[5].toString(), "center");

  const QJsonArray log_rows = log["rows"].toArray();
  ASSERT_EQ(log_rows.size(), 2);
  for (const QJsonValue& row : log_rows) {
    const QJsonArray cells = row.toArray();
    // Points are numbers Excel can add up, without the screen's direction mark.
    EXPECT_EQ(cells[4].toArray()[1].toString(), "n");
    EXPECT_GT(cells[4].toArray()[0].toDouble(), 0.0);
    EXPECT_EQ(cells[5].toArray()[1].toString(), "n");
  }
  // The customer with the formula name was added first, and the log lists the newest first, so its
  // row is the second one.
  EXPECT_EQ(log_rows[1].toArray()[8].toArray()[0].toString(), "=1+1");
  EXPECT_EQ(log_rows[1].toArray()[8].toArray()[1].toString(), "s");
}

// The points' value is an amount: its cells show the currency's decimals,
// striped or not; points and the rest keep the general form.
TEST_F(LoyaltyExportTest, AmountCellsShowTheCurrencysDecimals) {
  set_setting("currency_decimals", "2");
  // At 0.01 a point, 1234 points are worth 12.34 and 500 points 5.00. The second is a whole
  // number, so its decimals can come from the number format alone.
  set_setting("loyalty_point_value", "0.01");
  customer("هدى", "0550000001", 1234);
  customer("سالم", "0550000002", 500);
  auto page = std::make_unique<LoyaltyPage>(customers, settings, QVariantMap{{"id", 1}, {"role_id", 1}});
  ASSERT_EQ(page->customers_table->rowCount(), 2);
  const QString path = dir.filePath("amounts.xlsx");
  prompts->texts = {path};
  page->_export_to_excel();
  const QJsonArray rows = read_back(path)[QStringLiteral("أرصدة النقاط")].toObject()["rows"].toArray();
  ASSERT_EQ(rows.size(), 2);
  QList<double> values;
  for (const QJsonValue& row : rows) {
    const QJsonArray cells = row.toArray();
    const QJsonArray value = cells[5].toArray();
    EXPECT_EQ(value[1].toString(), "n");
    EXPECT_EQ(value[6].toString(), "0.00");
    values << value[0].toDouble();
    EXPECT_EQ(cells[4].toArray()[6].toString(), "General");  // points
  }
  // Sorted before the comparison, so the check doesn't rest on the order of the rows.
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (QList<double>{5.0, 12.34}));
  // The two rows are neighbours, so one has a solid fill and the other none. An amount style that
  // replaced the stripe would make them equal.
  EXPECT_NE(rows[0].toArray()[5].toArray()[2].toVariant(), rows[1].toArray()[5].toArray()[2].toVariant())
      << "the stripes stay on amount cells";
}

// The script reads rows from 4 to the last used one, so a sheet that ends at its header reports an
// empty list.
TEST_F(LoyaltyExportTest, EmptyTablesStillGiveBothSheetsAndAFailureIsReported) {
  auto page = std::make_unique<LoyaltyPage>(customers, settings, QVariantMap{{"id", 1}, {"role_id", 1}});
  const QString path = dir.filePath("empty.xlsx");
  prompts->texts = {path};
  page->_export_to_excel();
  const QJsonObject book = read_back(path);
  EXPECT_EQ(book["sheets"].toArray().size(), 2);
  EXPECT_TRUE(book[QStringLiteral("حركات النقاط")].toObject()["rows"].toArray().isEmpty());
  EXPECT_EQ(book[QStringLiteral("أرصدة النقاط")].toObject()["header"].toArray()[1].toString(), "solid");

  // The parent folder doesn't exist, so the file can't be created and the export has to end in an
  // error box.
  prompts->texts = {dir.filePath("missing-folder/x.xlsx")};
  page->_export_to_excel();
  const auto box = prompts->last("critical");
  EXPECT_EQ(box.title, QStringLiteral("خطأ"));
  EXPECT_TRUE(box.text.startsWith(QStringLiteral("حدث خطأ أثناء التصدير:\n"))) << box.text.toStdString();
  // Longer than the fixed opening words, so the box also has to give a cause.
  EXPECT_GT(box.text.size(), QStringLiteral("حدث خطأ أثناء التصدير:\n").size());
}

}  // namespace
}  // namespace tarnu
