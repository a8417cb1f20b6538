// Every number field with a range is made the one way (ui/widgets/
// bounded_number.h): the program's source holds no other spin box, range or
// number validator, and on every screen of the menu, in both languages, a
// number typed past a field's range stays as typed and the screen's save
// check refuses it in words naming the field.

#include <gtest/gtest.h>

#include <QDateTimeEdit>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include "accounting_pos/ui/widgets/bounded_number.h"
#include "ui/every_screen_fixture.h"

namespace tarnu::testing {
namespace {

TEST(BoundedFieldsSource, NoNumberFieldWithARangeIsMadeAnyOtherWay) {
  const QRegularExpression other_way(QStringLiteral(
      R"(\bnew\s+Q(Double)?SpinBox\b|\bQ(Double)?SpinBox\s+\w+\s*[({;]|(->|\.)set(Range|Minimum|Maximum)\s*\(|)"
      R"(\bQ(Int|Double)Validator\b)"));
  QStringList found;
  int files = 0;
  QDirIterator it(QStringLiteral(TARNU_SOURCE_TREE "/accounting_pos/ui"), {"*.cpp", "*.h"}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (path.contains(QStringLiteral("/widgets/bounded_number."))) continue;
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    ++files;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (int n = 0; n < lines.size(); ++n) {
      const QString code = lines[n].section(QStringLiteral("//"), 0, 0);
      if (other_way.match(code).hasMatch()) found << path.section(QStringLiteral("/ui/"), 1) + ":" + QString::number(n + 1) + ": " + lines[n].trimmed();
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
    const auto refusal = bounds_refusal(screen, translator);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_TRUE(refusal->startsWith(box.caption() + QLatin1Char(':'))) << refusal->toStdString();
    EXPECT_NE(*refusal, translator.text(QStringLiteral("refusal.number_past_bounds"))) << "filled in";
    box.setValue(before);
    EXPECT_FALSE(bounds_refusal(screen, translator).has_value());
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
        if (auto* whole = qobject_cast<BoundedSpinBox*>(field)) {
          check_field(shown, *whole, translator, checked);
        } else if (auto* decimal = qobject_cast<BoundedDoubleSpinBox*>(field)) {
          check_field(shown, *decimal, translator, checked);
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

}  // namespace
}  // namespace tarnu::testing
