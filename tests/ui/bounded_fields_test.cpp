// Every number field with a range is made the one way (ui/widgets/
// figure_spin_box.h): the program's source holds no other spin box, range or
// number validator, and on every screen of the menu, in both languages, a
// number typed past a field's range stays as typed and the screen's save
// check refuses it in words naming the field.

#include <gtest/gtest.h>

#include <QDateTimeEdit>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <QDialogButtonBox>
#include <QPushButton>

#include "accounting_pos/ui/books/journals_page.h"
#include "accounting_pos/ui/customers/loyalty_page.h"
#include "accounting_pos/ui/network/transfers_page.h"
#include "accounting_pos/ui/pos/pos_settings_dialog.h"
#include "accounting_pos/ui/printing/barcode_transactions_page.h"
#include "accounting_pos/ui/settings/settings_dialog.h"
#include "accounting_pos/ui/widgets/figure_spin_box.h"
#include "ui/every_screen_fixture.h"
#include "ui/shell/scripted_prompter.h"
#include "ui/window_sources.h"

namespace tarnu::testing {
namespace {

TEST(BoundedFieldsSource, NoNumberFieldWithARangeIsMadeAnyOtherWay) {
  const QRegularExpression other_way(QStringLiteral(
      R"(\bQ(Double)?SpinBox\b|:\s*public\s+QAbstractSpinBox\b|(->|\.)set(Range|Minimum|Maximum)\s*\(|)"
      R"(\bQ(Int|Double)Validator\b)"));
  QStringList found;
  int files = 0;
  QDirIterator it(QStringLiteral(TARNU_SOURCE_TREE), {"*.cpp", "*.h"}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (path.contains(QStringLiteral("/widgets/figure_spin_box."))) continue;
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    ++files;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (int n = 0; n < lines.size(); ++n) {
      const QString code = lines[n].section(QStringLiteral("//"), 0, 0);
      if (other_way.match(code).hasMatch()) found << path.section(QStringLiteral("/src/"), 1) + ":" + QString::number(n + 1) + ": " + lines[n].trimmed();
    }
  }
  EXPECT_GT(files, 50) << "the source tree was not found";
  EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}

// The number a key press past the field's range gives: one below its
// lowest when that is 0 or more (a minus sign Qt would drop), else one
// above its highest. Whole numbers only, so no decimal sign is typed.
template <typename Box>
QString past_the_range(const Box& box) {
  if (box.lowest() >= 0) return QStringLiteral("-1");
  return QString::number(qint64(std::floor(box.highest())) + 1);
}

class BoundedFieldsTest : public EveryScreenFixture {
 protected:
  // Types past the range of `box` with the keys; the typed number stays and
  // the screen refuses it naming the field. The field is then put back.
  template <typename Box>
  void check_field(QWidget& screen, Box& box, const Translator& translator, int& checked) {
    if (!box.isEnabled() || box.isReadOnly()) return;
    SCOPED_TRACE(box.caption().toStdString());
    EXPECT_FALSE(box.caption().isEmpty()) << "a field a refusal can name";
    const auto before = box.value();
    const QString typed = past_the_range(box);
    box.setFocus();
    box.selectAll();
    QTest::keyClicks(&box, typed);
    EXPECT_DOUBLE_EQ(double(box.value()), typed.toDouble()) << box.text().toStdString();
    EXPECT_FALSE(box.within_bounds());
    const auto refusal = typed_figures_refusal(screen, translator);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_TRUE(refusal->startsWith(box.caption() + QLatin1Char(':'))) << refusal->toStdString();
    EXPECT_NE(*refusal, translator.text(QStringLiteral("refusal.number_past_bounds"))) << "filled in";
    box.setValue(before);
    EXPECT_FALSE(typed_figures_refusal(screen, translator).has_value());
    ++checked;
  }
};

TEST_F(BoundedFieldsTest, OnEveryScreenANumberPastItsRangeStaysAsTypedAndIsRefusedInWords) {
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    const ShownWindow shown_window(language);
    const Translator translator(language);
    int checked = 0;
    for_each_menu_screen(*shown_window.window, [&](const MenuEntry& entry, QWidget& shown) {
      SCOPED_TRACE(language.toStdString() + " " + entry.screen.toStdString());
      for (QAbstractSpinBox* field : shown.findChildren<QAbstractSpinBox*>()) {
        // Dates, and Qt's own parts (a calendar's year), are no number fields of the program's.
        if (qobject_cast<QDateTimeEdit*>(field) || field->objectName().startsWith(QStringLiteral("qt_"))) continue;
        if (auto* figure = qobject_cast<FigureSpinBox*>(field)) {
          check_field(shown, *figure, translator, checked);
        } else {
          ADD_FAILURE() << "a number field made another way: " << field->metaObject()->className() << " "
                        << field->objectName().toStdString();
        }
      }
    });
    // The settings, the till's settings, the loyalty rules, the labels and the returns pages at least.
    EXPECT_GE(checked, 15) << language.toStdString();
  }
}

// The classes of the program that make a bounded field, read from its source:
// the class of each function that writes "new FigureSpinBox".
QSet<QString> classes_making_bounded_fields() {
  static const QRegularExpression made(QStringLiteral(R"(\bnew\s+FigureSpinBox\b)"));
  QSet<QString> classes;
  QDirIterator it(QStringLiteral(TARNU_SOURCE_TREE "/accounting_pos/ui"), {"*.cpp"}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (path.contains(QStringLiteral("/widgets/figure_spin_box."))) continue;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QString code = code_of(QString::fromUtf8(file.readAll()));
    for (auto match = made.globalMatch(code); match.hasNext();) {
      const QString function = function_at(code, match.next().capturedStart());
      classes.insert(function.contains(QStringLiteral("::")) ? function.section(QStringLiteral("::"), 0, 0)
                                                             : path.section(QLatin1Char('/'), -1) + " " + function);
    }
  }
  return classes;
}

// Every whole row of every table of the shop's file, to tell that a refused
// save wrote nothing.
QStringList stored_rows() {
  QStringList rows;
  for (const Record& table : sql_rows(QStringLiteral(
           "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name"))) {
    const QString name = table.value(QStringLiteral("name")).toString();
    for (const Record& row : sql_rows(QStringLiteral("SELECT * FROM \"%1\"").arg(name))) {
      QStringList values;
      for (auto it = row.cbegin(); it != row.cend(); ++it) values << it.key() + "=" + it.value().toString();
      rows << name + ": " + values.join(QLatin1Char(' '));
    }
  }
  return rows;
}

// How a form with bounded fields is opened and its save pressed.
struct SavingForm {
  std::function<QWidget*(MainWindow&)> open;
  std::function<void(QWidget&)> save;
};

template <typename Form>
Form* as(QWidget& form) {
  return qobject_cast<Form*>(&form);
}

// The forms whose save is pressed here, by the class the source names.
const QMap<QString, SavingForm>& saving_forms() {
  static const QMap<QString, SavingForm> forms{
      {QStringLiteral("PosSettingsDialog"),
       {[](MainWindow& w) -> QWidget* {
          return new PosSettingsDialog(w.settings_service, w.user.value(QStringLiteral("id")).toLongLong(), &w);
        },
        [](QWidget& f) { QTest::mouseClick(as<PosSettingsDialog>(f)->save_button, Qt::LeftButton); }}},
      {QStringLiteral("JournalEntryDialog"),
       {[](MainWindow& w) -> QWidget* { return new JournalEntryDialog(w.journal_service, w.translator, w.user, &w); },
        [](QWidget& f) { QTest::mouseClick(as<JournalEntryDialog>(f)->save_btn, Qt::LeftButton); }}},
      {QStringLiteral("LoyaltyPage"),
       {[](MainWindow& w) -> QWidget* { return new LoyaltyPage(w.customer_service, w.settings_service, w.user, &w); },
        [](QWidget& f) { QTest::mouseClick(as<LoyaltyPage>(f)->save_button, Qt::LeftButton); }}},
      // The labels are checked before they are printed.
      {QStringLiteral("BarcodeTransactionsPage"),
       {[](MainWindow& w) -> QWidget* { return new BarcodeTransactionsPage(w.product_service, w.user, &w); },
        [](QWidget& f) { as<BarcodeTransactionsPage>(f)->_print_queue(); }}},
      // The box of a points adjustment for the stored customers: OK is its save.
      {QStringLiteral("AdjustPointsDialog"),
       {[](MainWindow& w) -> QWidget* {
          auto* page = new LoyaltyPage(w.customer_service, w.settings_service, w.user, &w);
          QVariantList customers;
          for (const Record& record : w.customer_service->loyalty_summary(QString())) customers.append(record);
          return new AdjustPointsDialog(page, customers, QVariant());
        },
        [](QWidget& f) {
          QTest::mouseClick(f.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        }}},
      // A transfer of the coffee to a branch as the cloud lists it.
      {QStringLiteral("TransfersPage"),
       {[](MainWindow& w) -> QWidget* {
          auto* page = new TransfersPage(w.inventory_service, w.product_service, w.user, &w);
          page->target_combo->addItem(QStringLiteral("North (B2)"),
                                      QVariantMap{{"id", 2}, {"code", "B2"}, {"name", "North"}});
          page->product_input->setText(QStringLiteral("C1"));
          QTest::keyClick(page->product_input, Qt::Key_Return);
          return page;
        },
        [](QWidget& f) { as<TransfersPage>(f)->_send(); }}},
      {QStringLiteral("SettingsDialog"),
       {[](MainWindow& w) -> QWidget* { return new SettingsDialog(w.settings_service, w.user, &w); },
        [](QWidget& f) {
          QTest::mouseClick(f.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save), Qt::LeftButton);
        }}},
  };
  return forms;
}

TEST_F(BoundedFieldsTest, EveryFormWithNumberFieldsRefusesItsSavePastABoundAndStoresNothing) {
  const QSet<QString> made = classes_making_bounded_fields();
  // Those whose fields stand in the lines of a returned invoice first
  // loaded are driven past their bounds on their own pages' tests.
  const QSet<QString> on_their_own_pages{QStringLiteral("SalesReturnsPage"), QStringLiteral("PurchaseReturnsPage")};
  ASSERT_GE(made.size(), 8) << QStringList(made.values()).join(", ").toStdString();
  for (const QString& name : made)
    EXPECT_TRUE(saving_forms().contains(name) || on_their_own_pages.contains(name))
        << "a form with number fields whose save no test presses: " << name.toStdString();
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    const ShownWindow shown_window(language);
    const Translator translator(language);
    for (auto form = saving_forms().cbegin(); form != saving_forms().cend(); ++form) {
      SCOPED_TRACE(language.toStdString() + " " + form.key().toStdString());
      EXPECT_TRUE(made.contains(form.key())) << "no longer makes bounded fields";
      std::unique_ptr<QWidget> shown(form->open(*shown_window.window));
      shown->show();
      int checked = 0;
      for (QAbstractSpinBox* field : shown->findChildren<QAbstractSpinBox*>()) {
        auto* figure = qobject_cast<FigureSpinBox*>(field);
        if (!figure || !field->isEnabled() || field->isReadOnly()) continue;
        SCOPED_TRACE(figure->caption().toStdString());
        const QString typed = past_the_range(*figure);
        const QString before = QString::number(figure->value(), 'f', figure->decimals());
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, typed);
        const QStringList stored = stored_rows();
        auto prompts = std::make_shared<ScriptedPrompter>();
        {
          const ScopedPrompter scoped(prompts);
          form->save(*shown);
        }
        const auto expected = typed_figures_refusal(*field, translator);
        ASSERT_TRUE(expected.has_value());
        EXPECT_EQ(prompts->count("warning"), 1);
        EXPECT_EQ(prompts->last("warning").text, *expected);
        EXPECT_TRUE(field->text().startsWith(typed)) << "kept as typed: " << field->text().toStdString();
        EXPECT_EQ(stored_rows(), stored) << "nothing stored";
        field->selectAll();
        QTest::keyClicks(field, before);
        ++checked;
      }
      EXPECT_GE(checked, 1);
    }
  }
}

// Slips of a hand or a scanner typed with the keys into each number field of
// every form with a save: each stays as typed, the save is refused in words
// naming the field and echoing what was typed, and nothing is stored. Qt's own
// boxes dropped the keys they did not take and saved the rest ("12,5" as 125,
// "1e5" as 15).
TEST_F(BoundedFieldsTest, EverySlipTypedIntoANumberFieldIsRefusedAtTheSaveAndStoresNothing) {
  const QStringList slips{"12,5", "1,5", "1e5", "abc", "3x", "2 5", "5o", "12.3456", "6281234567890",
                          "1000000000000000000000"};
  const QString language = QStringLiteral("en");
  const ShownWindow shown_window(language);
  const Translator translator(language);
  for (auto form = saving_forms().cbegin(); form != saving_forms().cend(); ++form) {
    std::unique_ptr<QWidget> shown(form->open(*shown_window.window));
    shown->show();
    int checked = 0;
    for (QAbstractSpinBox* field : shown->findChildren<QAbstractSpinBox*>()) {
      auto* figure = qobject_cast<FigureSpinBox*>(field);
      if (!figure || !field->isEnabled() || field->isReadOnly()) continue;
      const QString before = QString::number(figure->value(), 'f', figure->decimals());
      // One place more than the field holds: a third decimal in money.
      QStringList typed = slips;
      typed << QStringLiteral("1.") + QString(figure->decimals(), QLatin1Char('0')) + QStringLiteral("5");
      for (const QString& slip : typed) {
        SCOPED_TRACE(form.key().toStdString() + " " + figure->caption().toStdString() + " " + slip.toStdString());
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, slip);
        EXPECT_TRUE(field->text().startsWith(slip)) << "kept as typed: " << field->text().toStdString();
        const QStringList stored = stored_rows();
        auto prompts = std::make_shared<ScriptedPrompter>();
        {
          const ScopedPrompter scoped(prompts);
          form->save(*shown);
        }
        ASSERT_EQ(prompts->count("warning"), 1);
        const QString refusal = prompts->last("warning").text;
        EXPECT_TRUE(refusal.startsWith(figure->caption() + QStringLiteral(": "))) << refusal.toStdString();
        EXPECT_TRUE(refusal.contains(slip)) << "echoed as typed: " << refusal.toStdString();
        EXPECT_EQ(stored_rows(), stored) << "nothing stored";
      }
      field->selectAll();
      QTest::keyClicks(field, before);
      ++checked;
    }
    EXPECT_GE(checked, 1) << form.key().toStdString();
  }
}

// Digits a scanner sends into a money field are kept whole, and a whole
// number field keeps a fraction as typed: both refused, never cut.
TEST_F(BoundedFieldsTest, ANumberTheFieldCannotHoldIsKeptAsTypedAndRefusedInWords) {
  struct Case {
    const char* name;
    bool whole;
    int decimals;
    const char* typed;
    const char* refusal_en;
  };
  const QList<Case> cases{
      {"10^18 into a money field", false, 2, "1000000000000000000",
       "Debit: 1000000000000000000 is outside what this field takes (0.00 to 1000000000.00), so nothing was saved"},
      {"a scanned 13-digit code", false, 2, "6281234567890",
       "Debit: 6281234567890 is outside what this field takes (0.00 to 1000000000.00), so nothing was saved"},
      {"three decimals into two", false, 2, "1.234",
       "Debit: 1.234 has more decimal places than this field takes (2), so nothing was saved"},
      {"a fraction of a point", true, 0, "2.5",
       "Debit: 2.5 is not a whole number, and this field takes whole numbers only, so nothing was saved"},
      {"past a whole field's limit", true, 0, "99999999999",
       "Debit: 99999999999 is outside what this field takes (0 to 1000), so nothing was saved"},
  };
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    const Translator translator(language);
    for (const Case& c : cases) {
      SCOPED_TRACE(language.toStdString() + " " + c.name);
      auto box = std::make_unique<FigureSpinBox>();
      box->setDecimals(c.whole ? 0 : c.decimals);
      box->set_bounds(0, c.whole ? 1000 : 1e9);
      name_figure_field(box.get(), translator.language() == QLatin1String("en") ? "Debit:" : "مدين:");
      box->show();
      box->setFocus();
      box->selectAll();
      QTest::keyClicks(box.get(), QString::fromLatin1(c.typed));
      EXPECT_EQ(box->text(), QString::fromLatin1(c.typed));
      // Leaving the field does not put it back to a number it can hold.
      box->clearFocus();
      QMetaObject::invokeMethod(box.get(), "editingFinished");
      EXPECT_EQ(box->text(), QString::fromLatin1(c.typed));
      const auto refusal = typed_figures_refusal(*box, translator);
      ASSERT_TRUE(refusal.has_value());
      if (language == QLatin1String("en")) {
        EXPECT_EQ(*refusal, QString::fromLatin1(c.refusal_en));
      } else {
        EXPECT_TRUE(refusal->startsWith(QStringLiteral("مدين: الرقم ") + QString::fromLatin1(c.typed)))
            << refusal->toStdString();
      }
    }
  }
}

}  // namespace
}  // namespace tarnu::testing
