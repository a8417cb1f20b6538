// Telling a scanner's keys from a hand's, by when each key was made.

#include "accounting_pos/ui/widgets/scan_pace.h"

#include "accounting_pos/database/link_wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <optional>
#include <vector>

#include "support/test_support.h"

namespace tarnu {
namespace {

struct Key {
  int key;
  QString text;
  quint64 at;  // made at, ms
};

void press(QWidget* widget, const Key& key) {
  QKeyEvent event(QEvent::KeyPress, key.key, Qt::NoModifier, key.text);
  event.setTimestamp(key.at);
  QApplication::sendEvent(widget, &event);
}

std::vector<Key> typed(const QString& text, quint64 start, quint64 gap, quint64 enter_gap) {
  std::vector<Key> keys;
  quint64 at = start;
  for (const QChar ch : text) {
    keys.push_back({ch.unicode(), QString(ch), at});
    at += gap;
  }
  keys.push_back({Qt::Key_Return, QStringLiteral("\r"), at - gap + enter_gap});
  return keys;
}

// The keys with a stall of `ms` after key `after` (counted from 1; the
// Enter is a key too), as a loaded machine gives.
std::vector<Key> stall(std::vector<Key> keys, int after, quint64 ms) {
  for (std::size_t i = static_cast<std::size_t>(after); i < keys.size(); ++i) keys[i].at += ms;
  return keys;
}
std::vector<Key> scanned_with_stall(const QString& code, int after, quint64 ms) {
  return stall(typed(code, 1000, 5, 5), after, ms);
}

// `first` without its Enter (`enter` false) or with it, then `then`.
std::vector<Key> then(std::vector<Key> first, bool enter, const std::vector<Key>& next) {
  if (!enter) first.pop_back();
  first.insert(first.end(), next.begin(), next.end());
  return first;
}

TEST(ScanPace, AnEnterEndingABurstOfKeysIsAScanAndAHandsIsNot) {
  testing::ensure_gui_app();
  struct Case {
    const char* name;
    std::vector<Key> keys;
    std::optional<QString> scanned;
  };
  const std::vector<Key> hand_then_scan =
      then(typed(QStringLiteral("7"), 1000, 0, 400), false, typed(QStringLiteral("6281000000011"), 1500, 5, 5));
  std::vector<Key> with_backspace = typed(QStringLiteral("628"), 1000, 5, 5);
  with_backspace.insert(with_backspace.end() - 1, Key{Qt::Key_Backspace, QString(), 1012});
  const Case cases[] = {
      {"a 13-digit scan", typed(QStringLiteral("6281000000011"), 1000, 5, 5), QStringLiteral("6281000000011")},
      {"a short shop code scanned", typed(QStringLiteral("24"), 1000, 5, 5), QStringLiteral("24")},
      {"the same code by hand", typed(QStringLiteral("24"), 1000, 150, 150), std::nullopt},
      {"a fast hand's Enter after slow digits", typed(QStringLiteral("24"), 1000, 150, 10), std::nullopt},
      {"a scanner's digits left, Enter by hand", typed(QStringLiteral("24"), 1000, 5, 400), std::nullopt},
      {"a one-key code scanned", typed(QStringLiteral("7"), 1000, 5, 5), QStringLiteral("7")},
      {"a one-key code scanned after a hand's count and Enter",
       then(typed(QStringLiteral("14"), 1000, 150, 150), true, typed(QStringLiteral("7"), 2000, 5, 5)),
       QStringLiteral("7")},
      {"a hand's key and a hand's Enter", typed(QStringLiteral("7"), 1000, 5, 150), std::nullopt},
      {"a hand's key, then a scan", hand_then_scan, QStringLiteral("6281000000011")},
      {"a hand's keys, then at once a scan",
       then(typed(QStringLiteral("20"), 1000, 150, 0), false, typed(QStringLiteral("2000001"), 1250, 5, 5)),
       QStringLiteral("2000001")},
      {"a Backspace inside", with_backspace, std::nullopt},
      {"a stall after the 1st key", scanned_with_stall(QStringLiteral("2000005"), 1, 100), QStringLiteral("2000005")},
      {"a hand's figure with two keys pressed at once, Enter a moment later",
       {{Qt::Key_2, QStringLiteral("2"), 1000}, {Qt::Key_3, QStringLiteral("3"), 1150},
        {Qt::Key_4, QStringLiteral("4"), 1165}, {Qt::Key_Return, QStringLiteral("\r"), 1365}},
       std::nullopt},
      {"a stall after the 2nd key", scanned_with_stall(QStringLiteral("2000005"), 2, 60), QStringLiteral("2000005")},
      {"a stall after the 3rd key", scanned_with_stall(QStringLiteral("200005"), 3, 200), QStringLiteral("200005")},
      {"a stall after the 5th key", scanned_with_stall(QStringLiteral("6281000000011"), 5, 120),
       QStringLiteral("6281000000011")},
      {"a stall before the Enter", scanned_with_stall(QStringLiteral("2000005"), 7, 150), QStringLiteral("2000005")},
      {"stalls after the 2nd and the 5th key of 20",
       stall(scanned_with_stall(QStringLiteral("20000050000000000001"), 2, 80), 5, 90),
       QStringLiteral("20000050000000000001")},
      {"a pause past any stall begins a new code", scanned_with_stall(QStringLiteral("200005"), 3, 600),
       QStringLiteral("005")},
  };
  for (const Case& c : cases) {
    QLineEdit field;
    ScanPace pace(&field);
    for (const Key& key : c.keys) press(&field, key);
    EXPECT_EQ(pace.scanned(), c.scanned) << c.name;
  }
}

TEST(ScanPace, KeysHandledLateStillReadAsTheyWereMade) {
  testing::ensure_gui_app();
  // Keys made 150 ms apart but handled together after a wait are a hand's;
  // keys made 5 ms apart are a scanner's, however late they are handled.
  QLineEdit field;
  ScanPace pace(&field);
  for (const Key& key : typed(QStringLiteral("2000006"), 1000, 150, 150)) press(&field, key);
  EXPECT_EQ(pace.scanned(), std::nullopt);
  for (const Key& key : typed(QStringLiteral("2000006"), 5000, 5, 5)) press(&field, key);
  EXPECT_EQ(pace.scanned(), QStringLiteral("2000006"));
}

TEST(ScanPace, AKeyHandedOnToAnEditorIsCountedOnce) {
  testing::ensure_gui_app();
  QLineEdit table;  // stands for a view that hands its first key to the editor it opens
  QLineEdit editor;
  ScanPace pace(&table);
  pace.watch(&editor);
  const std::vector<Key> keys = typed(QStringLiteral("24"), 1000, 5, 5);
  {
    QKeyEvent first(QEvent::KeyPress, keys[0].key, Qt::NoModifier, keys[0].text);
    first.setTimestamp(keys[0].at);
    QApplication::sendEvent(&table, &first);
    QApplication::sendEvent(&editor, &first);
  }
  press(&editor, keys[1]);
  press(&editor, keys[2]);
  EXPECT_EQ(pace.scanned(), QStringLiteral("24"));
}

// Keys the window system gives no stamp, made while the window waits (a
// pause of the application's thread) and handed on together after it: a
// hand's stay a hand's, a scanner's a scanner's, and every one lands once,
// in order.
TEST(ScanPace, UnstampedKeysHeldDuringAWaitReadAsTheyWereMade) {
  testing::ensure_gui_app();
  const struct {
    int gap_ms;
    std::optional<QString> scanned;
  } cases[] = {{120, std::nullopt}, {0, QStringLiteral("2000006")}};  // a scanner faster than the loop turns
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gap_ms);
    QLineEdit field;
    ScanPace pace(&field);
    std::optional<QString> at_enter;
    bool entered = false;
    QObject::connect(&field, &QLineEdit::returnPressed, [&] {
      at_enter = pace.scanned();
      entered = true;
    });
    const QString code = QStringLiteral("2000006");
    for (int i = 0; i <= code.size(); ++i) {
      QTimer::singleShot(20 + i * c.gap_ms, Qt::PreciseTimer, &field, [&field, &code, i] {
        if (i < code.size()) QTest::keyClick(&field, code.at(i).toLatin1());
        else QTest::keyClick(&field, Qt::Key_Return);
      });
    }
    pause_awake(20 + (static_cast<int>(code.size()) + 1) * c.gap_ms + 100);
    EXPECT_FALSE(entered);  // nothing while it waited
    EXPECT_TRUE(QTest::qWaitFor([&entered] { return entered; }, 2000));
    EXPECT_EQ(field.text(), code);
    EXPECT_EQ(at_enter, c.scanned);
  }
}

}  // namespace
}  // namespace tarnu
