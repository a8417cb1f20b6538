// The check every test program carries: an Arabic sentence that reaches an
// English user fails the test that showed it, naming where, whatever the
// code did to the sentence on its way; the shop's stored data, Arabic
// windows and the texts fixed in Arabic in both languages pass.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>
#include <functional>
#include <stdexcept>

#include "accounting_pos/config.h"
#include "accounting_pos/core/errors.h"
#include "accounting_pos/i18n.h"
#include "support/shown_text_check.h"
#include "support/test_support.h"

namespace tarnu::testing {
namespace {

// The shapes in which a program's sentence travels before it is shown.
QString why_refused() { return QStringLiteral("تعذر حفظ الصنف"); }
[[noreturn]] void refuse() { throw TarnuException(why_refused()); }
QString second_hand(const QString& text) { return text; }
QString first_hand(const QString& text) { return second_hand(text); }
struct SaveResult {
  bool ok = false;
  QString message;
};
SaveResult save_something() { return {false, QStringLiteral("الرصيد غير كاف")}; }

// An English window, shown, with a label, a button and a table.
struct EnglishWindow {
  QWidget window;
  QLabel* label = new QLabel(QStringLiteral("Ready"));
  QPushButton* button = new QPushButton(QStringLiteral("Save"));
  QTableWidget* table = new QTableWidget(1, 1);
  EnglishWindow() {
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(label);
    layout->addWidget(button);
    layout->addWidget(table);
    table->setHorizontalHeaderLabels({QStringLiteral("Item")});
    table->setItem(0, 0, new QTableWidgetItem(QStringLiteral("Tea")));
    window.setLayoutDirection(Qt::LeftToRight);
    window.show();
  }
  // A click, after which the screen shows what the click did.
  void click(const std::function<void()>& on_click) {
    QObject::connect(button, &QPushButton::clicked, button, on_click);
    QTest::mouseClick(button, Qt::LeftButton);
    QCoreApplication::processEvents();
  }
};

class ShownTextCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_gui_app();
    // The test shows English from here on.
    english = std::make_unique<Translator>(QStringLiteral("en"));
  }
  TempAppDir app_dir;
  std::unique_ptr<Translator> english;
};

// Each form a sentence can take fails the test, naming the widget it reached.
TEST_F(ShownTextCheckTest, EachFormOfAnUntranslatedSentenceFailsNamingWhere) {
  struct Case {
    const char* form;
    std::function<void(EnglishWindow&)> plant;
    const char* where;  // what the failure names
  };
  const QList<Case> cases = {
      {"a helper's sentence thrown elsewhere, shown in a label",
       [](EnglishWindow& w) {
         w.click([&w] {
           try {
             refuse();
           } catch (const TarnuException& e) {
             w.label->setText(e.message());
           }
         });
       },
       "QLabel: \"تعذر حفظ الصنف\""},
      {"std::runtime_error",
       [](EnglishWindow& w) {
         w.click([&w] {
           try {
             throw std::runtime_error("انتهت مهلة الاتصال");
           } catch (const std::exception& e) {
             w.label->setText(QString::fromUtf8(e.what()));
           }
         });
       },
       "QLabel: \"انتهت مهلة الاتصال\""},
      {"QInputDialog",
       [](EnglishWindow& w) {
         QInputDialog dialog(&w.window);
         dialog.setWindowTitle(QStringLiteral("Quantity"));
         dialog.setLabelText(QStringLiteral("أدخل الكمية"));
         dialog.show();
         dialog.hide();
       },
       "QInputDialog"},
      {"a label's setText",
       [](EnglishWindow& w) { w.click([&w] { w.label->setText(QStringLiteral("تم الحفظ بنجاح")); }); },
       "QLabel: \"تم الحفظ بنجاح\""},
      {"a sentence passed through two calls, in a box",
       [](EnglishWindow& w) {
         QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"), first_hand(QStringLiteral("الكمية غير صالحة")),
                         QMessageBox::Ok, &w.window);
         box.show();
         box.hide();
       },
       "QMessageBox"},
      {"a QStringList join, in a table cell",
       [](EnglishWindow& w) {
         w.click([&w] {
           w.table->item(0, 0)->setText(QStringList{QStringLiteral("Tea"), QStringLiteral("حليب")}.join(u'/'));
         });
       },
       "QTableWidget cell (0,0): \"Tea/حليب\""},
      {"a message in a result record, on a status bar",
       [](EnglishWindow& w) {
         auto* bar = new QStatusBar(&w.window);
         w.window.layout()->addWidget(bar);
         bar->show();
         w.click([bar] { bar->showMessage(save_something().message); });
       },
       "QStatusBar: \"الرصيد غير كاف\""},
      {"a box asked of the test's prompter",
       [](EnglishWindow& w) {
         note_box(&w.window, QStringLiteral("warning"), QStringLiteral("Warning"), QStringLiteral("اختر المورد"));
       },
       "warning box \"Warning\": \"اختر المورد\""},
      {"a paper",
       [](EnglishWindow&) {
         note_shown_document(QStringLiteral("purchase invoice"),
                             QStringLiteral("<html lang=\"en\"><body><div>Total</div><div>الإجمالي</div></body></html>"));
       },
       "paper purchase invoice: \"الإجمالي\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    EnglishWindow window;
    EXPECT_NONFATAL_FAILURE(c.plant(window), c.where);
  }
}

// The shop's own data (a name it typed, stored in the database) passes, also
// inside a sentence of English; a stored text the program wrote (a seeded
// unit name) does not.
TEST_F(ShownTextCheckTest, TheShopsStoredNamesPassAndTheProgramsOwnStoredTextsDoNot) {
  QDir().mkpath(DATA_DIR());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(DB_PATH().toUtf8().constData(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE products (name_ar TEXT); INSERT INTO products VALUES ('قهوة عربية');"
                         "CREATE TABLE units (name TEXT); INSERT INTO units VALUES ('حبة');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  struct Case {
    QString shown;
    bool passes;
  };
  const QList<Case> cases = {
      {QStringLiteral("قهوة عربية"), true},
      {QStringLiteral("Item: قهوة عربية"), true},
      {QStringLiteral("قهوة عربية طازجة"), false},
      {QStringLiteral("حبة"), false},
      {QStringLiteral("Piece"), true},
  };
  for (const Case& c : cases) EXPECT_EQ(arabic_fault(c.shown).isEmpty(), c.passes) << c.shown.toStdString();
}

// Only English screens are read: the same sentence passes in a window laid
// out right to left, and in a test that made no English translator.
TEST(ShownTextCheckScope, ArabicWindowsAndArabicTestsAreNotRead) {
  ensure_gui_app();
  const TempAppDir app_dir;
  QWidget arabic_window;
  arabic_window.setLayoutDirection(Qt::RightToLeft);
  new QLabel(QStringLiteral("تم الحفظ"), &arabic_window);
  EXPECT_FALSE(test_shows_english());
  arabic_window.show();
  check_window(arabic_window);
  const Translator english(QStringLiteral("en"));
  EXPECT_TRUE(test_shows_english());
  // Still right to left: an Arabic window of a test of both languages.
  arabic_window.hide();
  check_window(arabic_window);
}

// A text fixed in Arabic in both languages passes; one character more does not.
TEST(ShownTextCheckScope, OnlyTheFixedTextsPassAsArabic) {
  EXPECT_TRUE(arabic_fault(QStringLiteral("العربية")).isEmpty());
  EXPECT_TRUE(arabic_fault(QStringLiteral("سجل حركات النظام")).isEmpty());
  EXPECT_FALSE(arabic_fault(QStringLiteral("العربية:")).isEmpty());
  EXPECT_TRUE(arabic_fault(QStringLiteral("English")).isEmpty());
}

// The list of fixed texts holds labels: a sentence (a prompt, a note, an
// explanation) follows the interface language, so one that shows Arabic on
// an English screen is a fault, whether or not it was put on the list.
TEST(ShownTextCheckScope, TheFixedTextsAreLabelsAndASentenceIsNeverLetThrough) {
  EXPECT_TRUE(fixed_texts_read_as_sentences().isEmpty())
      << fixed_texts_read_as_sentences().join(QStringLiteral(" || ")).toStdString();
  struct Case {
    const char* text;
    bool sentence;
  };
  const Case cases[] = {
      {"أعد إدخال كلمة المرور للتأكيد:", true},
      {"هذه النسخة الاحتياطية مشفّرة، يرجى إدخال كلمة المرور:", true},
      {"هذا هو الفرع الرئيسي: الأصناف والأسعار تُدار من هنا وتصل لبقية الفروع.", true},
      {"يمكن إضافة الأصناف البديلة في مرحلة المنتجات.", true},
      {"هل تريد المتابعة؟", true},
      {"على الجهاز الجديد:\n١. افتح البرنامج", true},
      {"اختره على الجهاز الذي توجد عليه بيانات الفرع وتعمل عليه الأجهزة الأخرى كلها", true},
      {"فاتورة الشراء:", false},
      {"مجموع الكمية في المستودعات :", false},
      {"ابحث برقم الفاتورة أو المورد...", false},
      {"بحث في الوصف، النوع، الإجراء...", false},
      {"الجهة الضريبية: السعودية — هيئة الزكاة والضريبة والجمارك (ZATCA)", false},
      {"تفعيل الربط المباشر (إرسال الفواتير للهيئة تلقائياً)", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(reads_as_sentence(QString::fromUtf8(c.text)), c.sentence) << c.text;
}

// Sentences the list once let through are faults on an English screen.
TEST(ShownTextCheckScope, PromptsAndExplanationsOnceListedAreFaultsInEnglish) {
  for (const char* sentence :
       {"أعد إدخال كلمة المرور للتأكيد:", "هذه النسخة الاحتياطية مشفّرة، يرجى إدخال كلمة المرور:",
        "سجّل الفرع ليحصل على رمز من الخادم. أول فرع يُسجَّل هو الفرع الرئيسي الذي تُدار منه الأصناف والأسعار لكل "
        "الفروع.",
        "يمكن إضافة الأصناف البديلة في مرحلة المنتجات.", "عدد المواد: 2"})
    EXPECT_FALSE(arabic_fault(QString::fromUtf8(sentence)).isEmpty()) << sentence;
  // A label keeps passing.
  EXPECT_TRUE(arabic_fault(QStringLiteral("فاتورة الشراء:")).isEmpty());
}

}  // namespace
}  // namespace tarnu::testing
