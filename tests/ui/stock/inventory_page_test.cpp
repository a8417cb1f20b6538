// The stock window driven as a user drives it: search, grid, colours and
// totals, sorting, selection, expiry view, item card, exports and the rights
// behind the two document buttons.

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include "accounting_pos/ui/shell/main_window.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "ui/stock/inventory_test_support.h"
#include "ui/shell/shell_test_support.h"

namespace tarnu::testing {
namespace {

class InventoryPageTest : public InventoryWindowTest {};

// Fires the search debounce timer now, as its time-out would.
void fire(QTimer* timer) {
  // The assertion shows that the caller's action armed the timer. On failure it ends only this
  // helper, not the calling test.
  ASSERT_TRUE(timer->isActive());
  // Stopped first, so the real time-out cannot fire a second search later. The signal is then
  // invoked by name, with a direct connection, so the connected slots have run when this returns.
  timer->stop();
  QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
}

TEST_F(InventoryPageTest, WorksInTheUsersWarehouseAndLanguage) {
  // Each warehouse holds one product, so the single name in the grid tells which warehouse was
  // read.
  const qint64 second = new_warehouse(QStringLiteral("فرع الشمال"));
  product({"A1", QStringLiteral("أرز"), 4, 2});
  product({"B1", QStringLiteral("بن"), 6, 3, 0, {}, 0, {}, 0, second});
  UserRecord without = admin();
  without.remove("default_warehouse_id");
  struct Case {
    UserRecord user;
    qint64 warehouse;
    QString shown;
  };
  // A missing key, a zero, a null value and an empty user record all fall back to warehouse 1;
  // only the last user carries a usable warehouse id.
  const Case cases[] = {{without, 1, QStringLiteral("أرز")},
                        {admin(0), 1, QStringLiteral("أرز")},
                        {admin(QVariant()), 1, QStringLiteral("أرز")},
                        {UserRecord(), 1, QStringLiteral("أرز")},
                        {admin(second), second, QStringLiteral("بن")}};
  for (const Case& c : cases) {
    InventoryPage& page = open(c.user);
    EXPECT_EQ(page.allowed_warehouse_id, c.warehouse);
    ASSERT_EQ(page.stock_table->rowCount(), 1);
    EXPECT_EQ(cell(page.stock_table, 0, 1), c.shown);
  }

  // English: the page runs left to right with English texts; the window
  // title and its own direction stay Arabic.
  set_setting(QStringLiteral("app_language"), QStringLiteral("en"));
  InventoryPage& page = open();
  EXPECT_EQ(window->windowTitle(), QStringLiteral("جرد وإدارة المستودع"));
  EXPECT_EQ(window->layoutDirection(), Qt::RightToLeft);
  EXPECT_EQ(page.layoutDirection(), Qt::LeftToRight);
  EXPECT_EQ(page.stock_table->horizontalHeaderItem(2)->text(), QStringLiteral("Approx. Qty"));
  EXPECT_NE(button(page, QStringLiteral("Show All")), nullptr);
  // The items count reads in the interface language.
  EXPECT_EQ(page.stock_items_count->text(), QStringLiteral("Items Count: 1"));
  set_setting(QStringLiteral("app_language"), QStringLiteral("fr"));
  // An unknown language code leaves the page right to left, as Arabic does.
  EXPECT_EQ(open().layoutDirection(), Qt::RightToLeft);
}

// The count under the grid reads in the interface language when the window
// opens and after each search the user types.
TEST_F(InventoryPageTest, TheItemsCountReadsInTheInterfaceLanguageAfterEverySearch) {
  product({"A1", QStringLiteral("أرز"), 4, 2});
  product({"A2", QStringLiteral("أرز بسمتي"), 1, 2});
  product({"B1", QStringLiteral("بن"), 6, 3});
  for (const QString language : {"ar", "en"}) {
    SCOPED_TRACE(language.toStdString());
    set_setting(QStringLiteral("app_language"), language);
    const Translator translator(language);
    const auto count = [&translator](int n) {
      return translator.text(QStringLiteral("inventory.items_count_format"), {{"count", n}});
    };
    InventoryPage& page = open();
    EXPECT_EQ(page.stock_items_count->text(), count(3));
    page.stock_search->setFocus();
    QTest::keyClicks(page.stock_search, QStringLiteral("A"), Qt::NoModifier, 120);  // the two A codes
    // Enter follows after 120 ms, less than the 220 ms the search timer waits, so the key loads
    // the rows and the timer has not yet run.
    QTest::keyClick(page.stock_search, Qt::Key_Return, Qt::NoModifier, 120);
    EXPECT_EQ(page.stock_items_count->text(), count(2));
    EXPECT_TRUE(reads_in(language, page.stock_items_count->text()));
    EXPECT_EQ(page.stock_items_count->text(),
              language == QLatin1String("ar") ? QStringLiteral("عدد المواد: 2") : QStringLiteral("Items Count: 2"));
    window->resize(1366, 768);
    window->show();
    shoot_screen(*window, QStringLiteral("stock_count_") + language);
    window->hide();
  }
}

TEST_F(InventoryPageTest, TypingLoadsOnceAfterTheBurstAndEnterLoadsAtOnce) {
  product({"P-100", QStringLiteral("حليب"), 5, 2});
  product({"Q-200", QStringLiteral("شاي"), 3, 4});
  InventoryPage& page = open();
  // Opening the page costs one search. The later checks count from here, so each step shows
  // exactly how many loads it added.
  const int at_open = repository->searches;
  EXPECT_EQ(at_open, 1);

  QTest::keyClicks(page.stock_search, QStringLiteral("Q-2"));
  EXPECT_EQ(repository->searches, at_open);  // nothing while typing
  EXPECT_EQ(page.stock_search_timer->interval(), 220);
  fire(page.stock_search_timer);
  EXPECT_EQ(repository->searches, at_open + 1);
  ASSERT_EQ(page.stock_table->rowCount(), 1);
  EXPECT_EQ(cell(page.stock_table, 0, 1), QStringLiteral("شاي"));

  QTest::keyClick(page.stock_search, Qt::Key_Return);
  EXPECT_EQ(repository->searches, at_open + 2);

  // Show all empties the field (which arms the timer again) and reloads.
  page.stock_search_timer->stop();
  QTest::mouseClick(button(page, QStringLiteral("عرض الكل")), Qt::LeftButton);
  // The timer was stopped just before the click, so finding it active afterwards proves that
  // clearing the field armed it. The click itself adds one search at once.
  EXPECT_EQ(repository->searches, at_open + 3);
  EXPECT_EQ(page.stock_table->rowCount(), 2);
  EXPECT_TRUE(page.stock_search_timer->isActive());
}

TEST_F(InventoryPageTest, GridShowsCellsColoursAndTotals) {
  // This item also tracks expiry and still has to show red: a negative balance outranks the expiry
  // colour.
  product({"R1", QStringLiteral("أ سالب"), -2, 5, 1, {}, 1, {}});
  product({"R2", QStringLiteral("ب صلاحية"), 4, 10, 2, QStringLiteral("6281000"), 1, QStringLiteral("2027-03-01")});
  // A date is stored but the expiry flag is 0, so the row gets neither the yellow colour nor a
  // date cell. The last argument marks the item blocked.
  product({"R3", QStringLiteral("ج عادي"), 3, 1, 0.5, {}, 0, QStringLiteral("2027-01-01"), 1});
  InventoryPage& page = open();
  QTableWidget* grid = page.stock_table;
  ASSERT_EQ(grid->rowCount(), 3);

  const int negative = row_of(grid, QStringLiteral("أ سالب"));
  const int dated = row_of(grid, QStringLiteral("ب صلاحية"));
  const int plain = row_of(grid, QStringLiteral("ج عادي"));
  // The colour has to cover the row from end to end, so every one of the twelve columns is
  // checked.
  for (int column = 0; column < 12; ++column) {
    EXPECT_EQ(grid->item(negative, column)->background().color(), QColor("#ffe3e3")) << column;
    EXPECT_EQ(grid->item(negative, column)->foreground().color(), QColor("#9b0000")) << column;
    EXPECT_EQ(grid->item(dated, column)->background().color(), QColor("#fff6cf")) << column;
    EXPECT_EQ(grid->item(plain, column)->background().style(), Qt::NoBrush) << column;
    EXPECT_FALSE(grid->item(plain, column)->flags() & Qt::ItemIsEditable);
  }
  EXPECT_EQ(grid->item(dated, 0)->foreground().style(), Qt::NoBrush);

  EXPECT_EQ(cell(grid, negative, 0), QStringLiteral("R1"));  // no barcode: the code
  EXPECT_EQ(cell(grid, dated, 0), QStringLiteral("6281000"));
  EXPECT_EQ(cell(grid, negative, 2), QStringLiteral("-2.000"));
  EXPECT_EQ(cell(grid, dated, 4), QStringLiteral("2"));  // a cost without its trailing zeros
  // Column 5 is the sale price less a tenth: 10.00 gives 9.00.
  EXPECT_EQ(cell(grid, dated, 5), QStringLiteral("9.00"));  // prices in the currency's decimals
  EXPECT_EQ(cell(grid, dated, 6), QStringLiteral("10.00"));
  EXPECT_EQ(cell(grid, dated, 8), QStringLiteral("2027-03-01"));
  EXPECT_EQ(cell(grid, plain, 8), QString());  // a date without the flag is not shown
  EXPECT_EQ(cell(grid, plain, 7), QStringLiteral("نعم"));  // blocked
  EXPECT_EQ(cell(grid, dated, 7), QStringLiteral("لا"));
  EXPECT_EQ(cell(grid, dated, 10), QStringLiteral("0"));

  // -2 x 5 + 4 x 10 + 3 x 1: the negative balance lowers the sale value by 10.
  EXPECT_EQ(page.total_sale_value->text(), QStringLiteral("33.00"));
  // Cost: -2 x 1 + 4 x 2 + 3 x 0.5 = 7.5. Quantity: -2 + 4 + 3 = 5. The negative balance lowers
  // these totals as well.
  EXPECT_EQ(page.total_cost_value->text(), QStringLiteral("7.50"));
  EXPECT_EQ(page.total_quantity_value->text(), QStringLiteral("5.000"));
  EXPECT_EQ(page.stock_items_count->text(), QStringLiteral("عدد المواد: 3"));

  // A zero balance without expiry shows grey; with expiry, yellow.
  page._render_stock_rows({Record{{"code", "Z"}, {"name_ar", "صفر"}, {"current_balance", 0}},
                           Record{{"code", "Y"}, {"name_ar", "صفر صلاحية"}, {"current_balance", 0},
                                  {"has_expiry_date", 1}}});
  // These records went straight to the renderer without a search and lack most fields, so missing
  // values must not stop a row from being drawn.
  EXPECT_EQ(grid->item(row_of(grid, "صفر"), 3)->background().color(), QColor("#f1f3f5"));
  EXPECT_EQ(grid->item(row_of(grid, "صفر"), 3)->foreground().color(), QColor("#6c757d"));
  EXPECT_EQ(grid->item(row_of(grid, "صفر صلاحية"), 3)->background().color(), QColor("#fff6cf"));

  // An empty result.
  QTest::keyClicks(page.stock_search, QStringLiteral("zzq"));
  QTest::keyClick(page.stock_search, Qt::Key_Return);
  EXPECT_EQ(grid->rowCount(), 0);
  EXPECT_EQ(page.total_sale_value->text(), QStringLiteral("0.00"));
  EXPECT_EQ(page.stock_items_count->text(), QStringLiteral("عدد المواد: 0"));
  EXPECT_EQ(page.stock_selection_label->text(), QStringLiteral("المحدد: 0"));
}

// An average cost is kept to four decimals: the grid, the card and the
// exports show it so; the cost value is the money it makes.
TEST_F(InventoryPageTest, CostsShowTheDecimalsTheyAreKeptIn) {
  // Four decimals in the cost make early rounding visible. Rounded to 2.33 before multiplying, the
  // total would be 23.30 + 36 = 59.30 instead of the 59.35 expected below.
  product({"K1", QStringLiteral("أ بن"), 10, 4, 2.3349});
  product({"K2", QStringLiteral("ب هيل"), 3, 20, 12});
  InventoryPage& page = open();
  QTableWidget* grid = page.stock_table;
  const int coffee = row_of(grid, QStringLiteral("أ بن"));
  const int cardamom = row_of(grid, QStringLiteral("ب هيل"));
  EXPECT_EQ(cell(grid, coffee, 4), QStringLiteral("2.3349"));
  EXPECT_EQ(cell(grid, cardamom, 4), QStringLiteral("12"));
  EXPECT_EQ(page.total_cost_value->text(), QStringLiteral("59.35"));  // 23.349 + 36
  grid->setCurrentCell(coffee, 1);
  QTest::mouseClick(button(page, QStringLiteral("كرت المادة المحددة")), Qt::LeftButton);
  EXPECT_TRUE(prompts->last("information").text.endsWith(QStringLiteral("سعر التكلفة: 2.3349")))
      << prompts->last("information").text.toStdString();
  const QString path = QDir(app_dir_.path()).filePath(QStringLiteral("costs.csv"));
  // Paths pushed here answer the next file box in turn; with none waiting, the box counts as
  // cancelled.
  prompts->texts.push_back(path);
  QTest::mouseClick(button(page, QStringLiteral("تصدير")), Qt::LeftButton);
  QFile csv(path);
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QString::fromUtf8(csv.readAll()).contains(QStringLiteral(",10.000,2.3349,4.00")));
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    // The setting may already have a row, as on the second pass, so the statement updates it when
    // the key exists.
    sql_exec(QStringLiteral("INSERT INTO system_settings (key, value) VALUES ('app_language', ?) "
                            "ON CONFLICT(key) DO UPDATE SET value = excluded.value"),
             {language});
    InventoryPage& shown = open();
    EXPECT_EQ(cell(shown.stock_table, row_of(shown.stock_table, QStringLiteral("أ بن")), 4), QStringLiteral("2.3349"));
    window->resize(1366, 768);
    window->show();
    shoot_screen(*window, QStringLiteral("stock_window_costs_") + language);
  }
}

TEST_F(InventoryPageTest, HeaderSortsNumbersByValueAndTheCardFollowsTheRowShown) {
  // As text these quantities would sort 10.000, 100.000, 9.000; by value they sort 9, 10, 100. The
  // barcodes 900 and 1000 set the same trap for column 0.
  product({"S1", QStringLiteral("أ عشرة"), 10, 1, 0, QStringLiteral("900")});
  product({"S2", QStringLiteral("ب تسعة"), 9, 2, 0, QStringLiteral("1000")});
  product({"S3", QStringLiteral("ج مئة"), 100, 3, 0, QStringLiteral("X-7")});
  InventoryPage& page = open();
  QTableWidget* grid = page.stock_table;
  QHeaderView* header = grid->horizontalHeader();
  const auto click_header = [&](int column) {
    // A header receives its mouse events through its viewport. The click lands in the middle of
    // the section, away from the edges that would resize the column.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, 10));
  };
  click_header(2);
  // A click on the sorted column reverses its order, so the second click is made only if the first
  // one ended in descending order.
  if (header->sortIndicatorOrder() != Qt::AscendingOrder) click_header(2);
  EXPECT_EQ(cell(grid, 0, 2), QStringLiteral("9.000"));
  EXPECT_EQ(cell(grid, 1, 2), QStringLiteral("10.000"));
  EXPECT_EQ(cell(grid, 2, 2), QStringLiteral("100.000"));

  // The card shows the product of the row the user sees, not the search order.
  grid->setCurrentCell(0, 1);
  QTest::mouseClick(button(page, QStringLiteral("كرت المادة المحددة")), Qt::LeftButton);
  // After the sort the top row is S2, while the search returned S1 first. The barcode 1000 on the
  // card shows that the visible row was used.
  const PromptRecord card = prompts->last("information");
  EXPECT_EQ(card.title, QStringLiteral("كرت المادة"));
  EXPECT_EQ(card.text, QStringLiteral("الرقم/الباركود: 1000\nالمادة: ب تسعة\nالمستودع: المستودع الرئيسي: 9.00\n"
                                      "الوحدة: %1\nالكمية: 9.000\nسعر البيع: 2.00\nسعر التكلفة: 0")
                           .arg(cell(grid, 0, 3)));

  // Barcodes: digits compare by value, a pair with text compares as text.
  click_header(0);
  if (header->sortIndicatorOrder() != Qt::AscendingOrder) click_header(0);
  // By value 900 comes before 1000, which text order would reverse. X-7 follows both because a
  // letter sorts after digits.
  EXPECT_EQ(cell(grid, 0, 0), QStringLiteral("900"));
  EXPECT_EQ(cell(grid, 1, 0), QStringLiteral("1000"));
  EXPECT_EQ(cell(grid, 2, 0), QStringLiteral("X-7"));

  // A new rendering keeps the chosen order.
  QTest::keyClick(page.stock_search, Qt::Key_Return);
  EXPECT_EQ(cell(grid, 0, 0), QStringLiteral("900"));
}

TEST_F(InventoryPageTest, CardWithoutACurrentRowWarns) {
  InventoryPage& page = open();
  QTest::mouseClick(button(page, QStringLiteral("كرت المادة المحددة")), Qt::LeftButton);
  EXPECT_EQ(prompts->last("information").title, QStringLiteral("تنبيه"));
  EXPECT_EQ(prompts->last("information").text, QStringLiteral("اختر مادة من الجدول أولاً."));
}

TEST_F(InventoryPageTest, SelectionCountFollowsTheGridAndTheSwitch) {
  for (int i = 0; i < 12; ++i) product({QStringLiteral("C%1").arg(i), QStringLiteral("صنف %1").arg(i), 1.0 + i, 1});
  InventoryPage& page = open();
  // The grid has to be laid out before the row clicks below, since their positions come from the
  // item rectangles.
  window->show();
  QTest::mouseClick(page.select_all_check, Qt::LeftButton);
  EXPECT_TRUE(page.select_all_check->isChecked());
  EXPECT_EQ(page.stock_selection_label->text(), QStringLiteral("المحدد: 12"));
  // Unchecking from code clears the selection too, so the page reacts to the change of state and
  // not just to a mouse click.
  page.select_all_check->setChecked(false);
  EXPECT_EQ(page.stock_selection_label->text(), QStringLiteral("المحدد: 0"));

  QTableWidget* grid = page.stock_table;
  const auto click_row = [&](int row, Qt::KeyboardModifiers modifiers) {
    // visualItemRect() answers in viewport coordinates, so the click goes to the viewport and not
    // to the table.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, modifiers, grid->visualItemRect(grid->item(row, 1)).center());
  };
  click_row(1, Qt::NoModifier);
  // Ctrl adds row 3 to row 1. The label counts rows, not cells, and a partial selection leaves the
  // switch off.
  click_row(3, Qt::ControlModifier);
  EXPECT_EQ(page.stock_selection_label->text(), QStringLiteral("المحدد: 2"));
  EXPECT_FALSE(page.select_all_check->isChecked());
}

TEST_F(InventoryPageTest, ExpiryViewListsTrackedItemsEarliestFirst) {
  // E3 and E5 share the earliest date, E2 is tracked without a date and goes last, and E4 has a
  // date but no flag and is left out.
  product({"E1", QStringLiteral("أ"), 1, 1, 0, {}, 1, QStringLiteral("2027-05-01")});
  product({"E2", QStringLiteral("ب"), 1, 1, 0, {}, 1, {}});
  product({"E3", QStringLiteral("ت"), 1, 1, 0, {}, 1, QStringLiteral("2026-12-31")});
  product({"E4", QStringLiteral("ث"), 1, 1, 0, {}, 0, QStringLiteral("2020-01-01")});
  product({"E5", QStringLiteral("ج"), 2, 1, 0, {}, 1, QStringLiteral("2026-12-31")});
  InventoryPage& page = open();
  QTest::mouseClick(button(page, QStringLiteral("المواد المنتهية")), Qt::LeftButton);
  QStringList names;
  for (const Record& row : page.rendered_stock_rows) names << row.value("name_ar").toString();
  EXPECT_EQ(names, (QStringList{"ت", "ج", "أ", "ب"}));  // ties keep the search order
  EXPECT_EQ(page.stock_items_count->text(), QStringLiteral("عدد المواد: 4"));
  // Only the listed rows are totalled: 1 + 1 + 1 + 2 = 5, without the untracked E4.
  EXPECT_EQ(page.total_quantity_value->text(), QStringLiteral("5.000"));

  // Nothing tracked: a notice, and the grid stays.
  sql_exec("UPDATE products SET has_expiry_date = 0");
  // Enter reloads the rows, so the page sees the cleared flags and the grid holds all five
  // products again. The refused view must leave those five in place.
  QTest::keyClick(page.stock_search, Qt::Key_Return);
  QTest::mouseClick(button(page, QStringLiteral("المواد المنتهية")), Qt::LeftButton);
  EXPECT_EQ(prompts->last("information").text, QStringLiteral("لا توجد مواد مسجلة بتاريخ صلاحية في هذا المستودع."));
  EXPECT_EQ(page.stock_table->rowCount(), 5);
}

// Reads a CSV file with python3's csv module and prints what it found.
QString python_read_back(const QString& path) {
  // An empty result means python3 was not found; the tests that compare the output skip themselves
  // before they get here.
  const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
  if (python.isEmpty()) return QString();
  // The script reads the raw bytes for the byte order mark and the line ends, then parses the
  // decoded text. newline='' leaves the line ends to the csv module. Equal counts of CR LF and LF
  // mean that no line ends in LF alone.
  const QString script = QStringLiteral(
      "import csv, json, sys\n"
      "raw = open(sys.argv[1], 'rb').read()\n"
      "rows = list(csv.reader(open(sys.argv[1], encoding='utf-8-sig', newline='')))\n"
      "body = raw[3:]\n"
      "print(json.dumps({'bom': raw[:3].hex(), 'crlf': body.count(b'\\r\\n'), 'lf': body.count(b'\\n'),"
      " 'rows': rows}, ensure_ascii=False))\n");
  QProcess process;
  process.start(python, {QStringLiteral("-c"), script, path});
  process.waitForFinished(30000);
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// An export's box opens in the user's documents folder, never the folder
// the program was started in; then in the folder last chosen on this device.
TEST_F(InventoryPageTest, ExportsProposeTheDocumentsFolderThenTheLastOneChosen) {
  product({"X1", QStringLiteral("زيت"), 2, 7.5, 3.25});
  const QString home = QDir(app_dir_.path()).filePath(QStringLiteral("home"));
  const QString documents = QDir(home).filePath(QStringLiteral("Documents"));
  const QString elsewhere = QDir(app_dir_.path()).filePath(QStringLiteral("elsewhere"));
  ASSERT_TRUE(QDir().mkpath(documents) && QDir().mkpath(elsewhere));
  // Qt takes the home folder from HOME and looks for the user's folder settings under
  // XDG_CONFIG_HOME. With HOME moved and the other unset, Documents resolves inside the test's own
  // folder.
  qputenv("HOME", home.toLocal8Bit());
  qunsetenv("XDG_CONFIG_HOME");
  InventoryPage& page = open();

  prompts->texts.push_back(QDir(elsewhere).filePath(QStringLiteral("stock.csv")));
  QTest::mouseClick(button(page, QStringLiteral("تصدير")), Qt::LeftButton);
  // This is the path the box was opened with, not the one chosen in it.
  const QString first = prompts->last("save").path;
  EXPECT_EQ(first, QDir(documents).filePath(QStringLiteral("inventory_report.csv")));
  EXPECT_FALSE(first.startsWith(QDir::currentPath())) << first.toStdString();
  ASSERT_TRUE(QFileInfo::exists(QDir(elsewhere).filePath(QStringLiteral("stock.csv"))));

  QTest::mouseClick(button(page, QStringLiteral("نموذج الأسعار")), Qt::LeftButton);  // cancelled
  // The folder is shared between the two exports, so the price file is proposed where the stock
  // file went; the file name stays the export's own.
  EXPECT_EQ(prompts->last("save").path, QDir(elsewhere).filePath(QStringLiteral("price_model.csv")));

  // The folder chosen has gone: the documents folder again, else the home folder.
  ASSERT_TRUE(QDir(elsewhere).removeRecursively());
  QTest::mouseClick(button(page, QStringLiteral("تصدير")), Qt::LeftButton);
  // No answer was queued, so this box is cancelled too and no new folder takes the place of the
  // removed one.
  EXPECT_EQ(prompts->last("save").path, QDir(documents).filePath(QStringLiteral("inventory_report.csv")));
  ASSERT_TRUE(QDir(documents).removeRecursively());
  QTest::mouseClick(button(page, QStringLiteral("تصدير")), Qt::LeftButton);
  EXPECT_EQ(prompts->last("save").path, QDir(home).filePath(QStringLiteral("inventory_report.csv")));
}

TEST_F(InventoryPageTest, ExportsReadBackWithPythonsCsvModule) {
  if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty()) GTEST_SKIP() << "python3 is missing";
  // The comma and the quotes force the name to be quoted, with the inner quotes doubled, so
  // reading it back tests the escaping.
  product({"X1", QStringLiteral("زيت, \"ممتاز\""), 2, 7.5, 3.25, QStringLiteral("111")});
  // A spreadsheet would take cells starting with = or @ as formulas. The files carry them with an
  // apostrophe in front, while the negative quantity -1.000 stays a plain number.
  product({"=1+1", QStringLiteral("@SUM(A1)"), -1, 2, 1});
  InventoryPage& page = open();
  const QString stock_path = QDir(app_dir_.path()).filePath(QStringLiteral("stock.csv"));
  const QString price_path = QDir(app_dir_.path()).filePath(QStringLiteral("prices.csv"));

  prompts->texts.push_back(stock_path);
  QTest::mouseClick(button(page, QStringLiteral("تصدير")), Qt::LeftButton);
  EXPECT_EQ(prompts->last("save").title, QStringLiteral("تصدير الى ملف"));
  EXPECT_EQ(prompts->last("information").title, QStringLiteral("تم التصدير"));
  EXPECT_EQ(prompts->last("information").text, QStringLiteral("تم حفظ الملف:\n") + stock_path);
  prompts->texts.push_back(price_path);
  QTest::mouseClick(button(page, QStringLiteral("نموذج الأسعار")), Qt::LeftButton);

  // The unit is whatever product() gives by default, so it is read from the grid and put into both
  // expected texts.
  const QString unit = cell(page.stock_table, 0, 3);
  const QString stock = python_read_back(stock_path);
  // Rows in search (Arabic name) order: "@SUM(A1)" sorts before the Arabic name.
  const QString expected_stock =
      QStringLiteral(
          "{\"bom\": \"efbbbf\", \"crlf\": 3, \"lf\": 3, \"rows\": ["
          "[\"الباركود\", \"المادة\", \"الوحدة\", \"المستودع\", \"الكمية\", \"سعر التكلفة\", \"سعر البيع\"], "
          "[\"'=1+1\", \"'@SUM(A1)\", \"%1\", \"المستودع الرئيسي: -1.00\", \"-1.000\", \"1\", \"2.00\"], "
          "[\"111\", \"زيت, \\\"ممتاز\\\"\", \"%1\", \"المستودع الرئيسي: 2.00\", \"2.000\", \"3.25\", \"7.50\"]]}")
          .arg(unit);
  // Three line ends stand for the header and two rows, and the equal LF count shows that each one
  // is CR LF.
  EXPECT_EQ(stock, expected_stock);
  const QString prices = python_read_back(price_path);
  const QString expected_prices = QStringLiteral(
                                      "{\"bom\": \"efbbbf\", \"crlf\": 3, \"lf\": 3, \"rows\": ["
                                      "[\"الباركود\", \"المادة\", \"الوحدة\", \"سعر التكلفة\", \"سعر البيع\", "
                                      "\"السعر المخفض\"], "
                                      "[\"'=1+1\", \"'@SUM(A1)\", \"%1\", \"1\", \"2.00\", \"1.80\"], "
                                      "[\"111\", \"زيت, \\\"ممتاز\\\"\", \"%1\", \"3.25\", \"7.50\", \"6.75\"]]}")
                                      .arg(unit);
  EXPECT_EQ(prices, expected_prices);

  // Cancelled: nothing written, nothing said.
  const int boxes = prompts->count("information");
  // The path queue is empty by now, so the box returns nothing and the export has to end in
  // silence.
  QTest::mouseClick(button(page, QStringLiteral("تصدير")), Qt::LeftButton);
  EXPECT_EQ(prompts->count("information"), boxes);

  // An unwritable target: the system's reason, no success message.
  prompts->texts.push_back(QDir(app_dir_.path()).filePath(QStringLiteral("missing/folder/stock.csv")));
  // The export does not create missing folders, so opening the file fails. The wording of the
  // reason comes from the system, so only its presence is checked.
  QTest::mouseClick(button(page, QStringLiteral("تصدير")), Qt::LeftButton);
  EXPECT_EQ(prompts->last("warning").title, QStringLiteral("تعذر التصدير"));
  EXPECT_FALSE(prompts->last("warning").text.isEmpty());
  EXPECT_EQ(prompts->count("information"), boxes);
}

// The English window writes its files in English: the headers, the item by
// its English name and the seeded warehouse by its English name.
TEST_F(InventoryPageTest, TheEnglishExportNamesHeadersItemsAndWarehousesInEnglish) {
  if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty()) GTEST_SKIP() << "python3 is missing";
  const qint64 oil = product({"X1", QStringLiteral("زيت"), 2, 7.5, 3.25, QStringLiteral("111")});
  // The English name is written by SQL before the window opens, since the name given to product()
  // above is the Arabic one.
  sql_exec(QStringLiteral("UPDATE products SET name_en = 'Oil' WHERE id = ?"), {oil});
  set_setting(QStringLiteral("app_language"), QStringLiteral("en"));
  InventoryPage& page = open();
  const QString stock_path = QDir(app_dir_.path()).filePath(QStringLiteral("stock.csv"));
  prompts->texts.push_back(stock_path);
  page._export_stock_file();
  const QString stock = python_read_back(stock_path);
  EXPECT_TRUE(stock.contains(QStringLiteral(
      "[\"Barcode\", \"Item\", \"Unit\", \"Warehouse\", \"Qty\", \"Cost Price\", \"Sale Price\"]")))
      << stock.toStdString();
  EXPECT_TRUE(stock.contains(QStringLiteral("[\"111\", \"Oil\", ")) && stock.contains("\"Main Warehouse: 2.00\""))
      << stock.toStdString();
}

TEST_F(InventoryPageTest, ImportOnlyReportsTheChosenFile) {
  InventoryPage& page = open();
  QTest::mouseClick(button(page, QStringLiteral("استيراد")), Qt::LeftButton);
  EXPECT_EQ(prompts->count("information"), 0);  // cancelled
  prompts->texts.push_back(QStringLiteral("/tmp/anything.csv"));
  QTest::mouseClick(button(page, QStringLiteral("استيراد")), Qt::LeftButton);
  EXPECT_EQ(prompts->last("open").title, QStringLiteral("استيراد ملف"));
  EXPECT_EQ(prompts->last("information").title, QStringLiteral("استيراد"));
}

TEST_F(InventoryPageTest, DocumentButtonsRefuseWithoutTheirRight) {
  int dialogs = 0;
  // Counts the dialogs that really open and closes each as cancelled. A refused click must not get
  // this far.
  prompts->on_dialog = [&](QDialog&) {
    ++dialogs;
    return int(QDialog::Rejected);
  };
  struct Case {
    QStringList permissions;
    QString button;
    QString refusal;
  };
  const QString no_count = QStringLiteral("You do not have the right to settle stock balances (stock management)");
  const QString no_transfer = QStringLiteral("You do not have the right to move stock between warehouses");
  // Each user holds the right to view and one of the two document rights, so one button refuses
  // and the other works. The button names here are Arabic and are turned into the English texts
  // inside the loop.
  const Case cases[] = {{{"inventory.view", "inventory.transfer"}, "جرد وتعديل الرصيد (الاتلاف)", no_count},
                        {{"inventory.view", "inventory.manage"}, "تحويل مستودع", no_transfer}};
  set_setting(QStringLiteral("app_language"), QStringLiteral("en"));
  for (const Case& c : cases) {
    InventoryPage& page = open(clerk(c.permissions));
    const QString text = c.button == QStringLiteral("تحويل مستودع") ? QStringLiteral("Warehouse Transfer")
                                                                    : QStringLiteral("Inventory & Adjust Balance (Spoilage)");
    const QList<QPushButton*> found = buttons(page, text);
    ASSERT_FALSE(found.isEmpty());
    // Several buttons may carry the same text, so each of them must refuse. The counters are read
    // again for each button, which ties one warning to one click.
    for (QPushButton* target : found) {
      const int searches = repository->searches;
      const int before = prompts->count("warning");
      QTest::mouseClick(target, Qt::LeftButton);
      EXPECT_EQ(prompts->count("warning"), before + 1);
      EXPECT_EQ(prompts->last("warning").title, QStringLiteral("Warning"));
      EXPECT_EQ(prompts->last("warning").text, c.refusal);
      EXPECT_EQ(repository->searches, searches);  // nothing reloaded
      EXPECT_TRUE(page.findChildren<QDialog*>().isEmpty());
    }
    // The other right opens its dialog.
    const QString other = text == QStringLiteral("Warehouse Transfer") ? QStringLiteral("Inventory & Adjust Balance (Spoilage)")
                                                                       : QStringLiteral("Warehouse Transfer");
    QTest::mouseClick(button(page, other), Qt::LeftButton);
  }
  // One dialog per user, from the permitted button. A higher number would mean that a refused
  // click had opened one as well.
  EXPECT_EQ(dialogs, 2);
}

TEST_F(InventoryPageTest, CloseButtonAcceptsTheWindow) {
  InventoryPage& page = open();
  window->show();
  QTest::mouseClick(button(page, QStringLiteral("اغلاق")), Qt::LeftButton);
  // Closing counts as accepted, which a caller running the window with exec() would see as its
  // result.
  EXPECT_EQ(window->result(), QDialog::Accepted);
  EXPECT_FALSE(window->isVisible());
}

TEST_F(InventoryPageTest, MenuEntryOpensTheWindowWithTheWindowsServicesAndUser) {
  const qint64 second = new_warehouse(QStringLiteral("فرع"));
  // The product lies only in the second warehouse, so the one row at the end shows that the user's
  // own warehouse reached the page.
  product({"M1", QStringLiteral("ملح"), 3, 1, 0, {}, 0, {}, 0, second});
  ASSERT_TRUE(is_screen_registered(QStringLiteral("inventory")));
  UserRecord user = admin(second);
  user["full_name"] = QStringLiteral("المدير");
  auto main_window = make_main_window(user);
  // The dialog also has the main window as its parent. Declared later, this pointer is destroyed
  // first and takes the dialog out of the parent's children, so it is deleted once.
  std::unique_ptr<QDialog> dialog(dialog_factory(QStringLiteral("inventory"))(*main_window));
  auto* stock = qobject_cast<InventoryDialog*>(dialog.get());
  ASSERT_NE(stock, nullptr);
  EXPECT_EQ(stock->parent(), main_window.get());
  EXPECT_EQ(stock->page()->inventory_service, main_window->inventory_service);
  EXPECT_EQ(stock->page()->allowed_warehouse_id, second);
  EXPECT_EQ(stock->page()->stock_table->rowCount(), 1);
}

TEST_F(InventoryPageTest, LocalizedNamesFollowTheLanguage) {
  struct Case {
    const char* language;
    Record row;
    QString name;
  };
  // The Arabic interface ignores the English name, and a record without the field gives an empty
  // text.
  const Case cases[] = {
      {"en", {{"unit_name", "حبة"}, {"unit_name_en", "Piece"}}, "Piece"},
      // a seeded unit without an English name reads by the one it was seeded for
      {"en", {{"unit_name", "حبة"}, {"unit_name_en", ""}}, "Piece"},
      {"en", {{"unit_name", "حبة"}}, "Piece"},
      // a unit of the shop's own without one keeps its name
      {"en", {{"unit_name", "ربطة"}}, "ربطة"},
      {"ar", {{"unit_name", "حبة"}, {"unit_name_en", "Piece"}}, "حبة"},
      {"en", {}, ""},
  };
  for (const Case& c : cases) {
    // The language is stored before open(), so each case gets a page opened in its own language.
    set_setting(QStringLiteral("app_language"), QString::fromLatin1(c.language));
    EXPECT_EQ(open()._localized_name(c.row, QStringLiteral("unit_name")), c.name) << c.language;
  }
}

// ---------------------------------------------------------------- cells

TEST(InventoryCells, FormatAndReadNumbers) {
  struct Fmt {
    QVariant value;
    QString text;
  };
  // _fmt() writes three decimals and turns what is not a finite number into 0.000. It does not
  // accept a thousands separator, while _to_float() below does: 1,234 becomes 0.000 here, and
  // 1,234.50 reads as 1234.5 there.
  const Fmt formats[] = {{1234.5, "1234.500"},
                         {-2, "-2.000"},
                         {QVariant(), "0.000"},
                         {QString(), "0.000"},
                         {QStringLiteral("1,234"), "0.000"},
                         {QStringLiteral(" 7.5 "), "7.500"},
                         {QStringLiteral("abc"), "0.000"},
                         {std::numeric_limits<double>::infinity(), "0.000"},
                         {QStringLiteral("nan"), "0.000"},
                         {0.0005, "0.001"},   // just above the half way
                         {0.0625, "0.062"}};  // exactly half way: to even
  for (const Fmt& f : formats) EXPECT_EQ(InventoryPage::_fmt(f.value), f.text) << f.value.toString().toStdString();

  struct Read {
    QVariant value;
    double number;
  };
  // Arabic-Indic digits are read like Western ones, so ١٢٥ gives 125. Blank, unreadable and
  // infinite input gives 0.
  const Read reads[] = {{QStringLiteral("1,234.50"), 1234.5}, {QStringLiteral("   "), 0.0},
                        {QString(), 0.0},                     {QStringLiteral("abc"), 0.0},
                        {QStringLiteral("١٢٥"), 125.0},       {QVariant(), 0.0},
                        {3, 3.0},                             {QStringLiteral("inf"), 0.0},
                        {QStringLiteral("-2.5"), -2.5}};
  for (const Read& r : reads) EXPECT_EQ(InventoryPage::_to_float(r.value), r.number) << r.value.toString().toStdString();
}

TEST(InventoryCells, SetRowWritesKindsAlignmentAndFlags) {
  // Widgets need a running application object, and a plain TEST has no fixture to create one.
  ensure_gui_app();
  QTableWidget table(1, 5);
  // Only four values are passed below, so this fifth cell must survive untouched.
  table.setItem(0, 4, new QTableWidgetItem(QStringLiteral("keep")));
  // With false, the set names the columns that are locked: 0, 1 and 3 lose the editable flag and
  // column 2 keeps it.
  InventoryPage::_set_row(&table, 0, {qint64(7), 2.5, QStringLiteral("1,000"), QVariant()}, false, {0, 1, 3});
  EXPECT_EQ(table.item(0, 0)->text(), QStringLiteral("7"));
  EXPECT_EQ(table.item(0, 1)->text(), QStringLiteral("2.5"));
  EXPECT_EQ(table.item(0, 2)->text(), QStringLiteral("1,000"));
  EXPECT_EQ(table.item(0, 3)->text(), QString());
  EXPECT_EQ(table.item(0, 4)->text(), QStringLiteral("keep"));
  // Text that reads as a number, separator included, gets the numeric item that sorts by value; a
  // null gets an ordinary item with empty text.
  EXPECT_NE(dynamic_cast<NumericTableWidgetItem*>(table.item(0, 2)), nullptr);
  EXPECT_EQ(dynamic_cast<NumericTableWidgetItem*>(table.item(0, 3)), nullptr);
  EXPECT_EQ(table.item(0, 1)->textAlignment(), int(Qt::AlignCenter));
  EXPECT_FALSE(table.item(0, 0)->flags() & Qt::ItemIsEditable);
  EXPECT_FALSE(table.item(0, 1)->flags() & Qt::ItemIsEditable);
  EXPECT_TRUE(table.item(0, 2)->flags() & Qt::ItemIsEditable);
  EXPECT_FALSE(table.item(0, 3)->flags() & Qt::ItemIsEditable);

  // Numbers compare by value with either cell asked first; text pairs as text.
  NumericTableWidgetItem nine(QStringLiteral("9.000")), ten(QStringLiteral("10.000"));
  QTableWidgetItem word(QStringLiteral("abc"));
  // As text 10.000 would come before 9.000, so these two checks fail if the comparison falls back
  // to text.
  EXPECT_TRUE(nine < ten);
  EXPECT_FALSE(ten < nine);
  // One side is not a number, so the result has to match the plain item's text comparison.
  EXPECT_EQ(NumericTableWidgetItem(QStringLiteral("10")) < word, QTableWidgetItem(QStringLiteral("10")) < word);
}

}  // namespace
}  // namespace tarnu::testing
