#pragma once

// Shared by the settings dialog tests: reading the database with the sqlite3
// command-line tool (what a support engineer would see), and the check that
// no text of a dialog is wider than the widget showing it.

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QProcess>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

#include "accounting_pos/app.h"
#include "accounting_pos/config.h"
#include "accounting_pos/ui/shell/style.h"
#include "support/sql_helpers.h"

namespace tarnu::testing {

// One value (or rows joined by newlines) from the sqlite3 tool.
inline QString sqlite_cli(const QString& sql) {
  QProcess process;
  process.start(QStringLiteral("sqlite3"), {DB_PATH(), sql});
  process.waitForFinished(30000);
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// "value|value_type" of a system setting, or empty when there is no row.
inline QString stored_setting(const QString& key) {
  return sqlite_cli(QStringLiteral("SELECT value || '|' || value_type FROM system_settings WHERE key = '%1'").arg(key));
}

// Everything the two dialogs may write, to compare before and after.
inline QString settings_snapshot() {
  return sqlite_cli(QStringLiteral("SELECT key, value, value_type FROM system_settings ORDER BY key")) +
         QStringLiteral("\n--\n") + sqlite_cli(QStringLiteral("SELECT * FROM store_settings"));
}

// A setting stored alone, and what confirming the dialog unchanged stores for it.
struct SaveCase {
  const char* key;
  const char* stored;
  const char* type;
  const char* saved;  // "value|value_type"
};

inline void expect_saved_as(const QList<SaveCase>& cases, const std::function<void()>& open_and_confirm) {
  for (const SaveCase& row : cases) {
    sql_exec(QStringLiteral("DELETE FROM system_settings"));
    sql_exec(QStringLiteral("INSERT INTO system_settings (key, value, value_type) VALUES (?, ?, ?)"),
             {QString::fromLatin1(row.key), QString::fromUtf8(row.stored), QString::fromLatin1(row.type)});
    open_and_confirm();
    EXPECT_EQ(stored_setting(QString::fromLatin1(row.key)), QString::fromUtf8(row.saved))
        << row.key << " stored " << row.stored;
  }
}

// The program's font and style sheet, so that sizes are the real ones.
// Put back after each test: each test that needs it applies it again.
inline void apply_program_look() {
  load_application_font();
  apply_application_style();
}

// Texts of `page` that do not fit their widget, as "class 'text' (needed > width)".
inline QStringList clipped_texts(QWidget* page) {
  QStringList clipped;
  for (QWidget* widget : page->findChildren<QWidget*>()) {
    if (!widget->isVisible()) continue;
    int needed = 0;
    QString text;
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      if (label->wordWrap() || label->text().isEmpty()) continue;
      text = label->text();
      needed = label->fontMetrics().horizontalAdvance(text);
      if (needed > label->contentsRect().width())
        clipped << QStringLiteral("label '%1' (%2 > %3)").arg(text).arg(needed).arg(label->contentsRect().width());
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      text = button->text();
      if (text.isEmpty()) continue;
      int room = button->width();
      if (qobject_cast<QCheckBox*>(button)) {
        needed = button->sizeHint().width();
      } else {
        // The room inside the style's padding and border.
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = text;
        room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
        needed = button->fontMetrics().horizontalAdvance(QString(text).remove('&'));
        if (!button->icon().isNull()) needed += button->iconSize().width() + 4;
      }
      if (needed > room) clipped << QStringLiteral("button '%1' (%2 > %3)").arg(text).arg(needed).arg(room);
    }
  }
  return clipped;
}

// Shows every tab of `tabs` in turn and collects what does not fit, tab
// titles included.
inline QStringList clipped_in_dialog(QWidget* dialog, QTabWidget* tabs) {
  QStringList clipped;
  QTabBar* bar = tabs->tabBar();
  // The bar's natural width (every tab at its full size) must fit the tab widget.
  if (bar->sizeHint().width() > tabs->width())
    clipped << QStringLiteral("tab bar (%1 > %2)").arg(bar->sizeHint().width()).arg(tabs->width());
  for (int i = 0; i < tabs->count(); ++i) {
    tabs->setCurrentIndex(i);
    QApplication::processEvents();
    if (bar->tabRect(i).width() < bar->fontMetrics().horizontalAdvance(tabs->tabText(i)))
      clipped << QStringLiteral("tab '%1'").arg(tabs->tabText(i));
    for (const QString& entry : clipped_texts(dialog)) {
      if (!clipped.contains(entry)) clipped << entry;
    }
  }
  tabs->setCurrentIndex(0);
  return clipped;
}

// Saves a picture of each tab of the dialog when TARNU_SCREENSHOT_DIR is set.
inline void screenshot_tabs(QWidget* dialog, QTabWidget* tabs, const QString& name) {
  const QString dir = qEnvironmentVariable("TARNU_SCREENSHOT_DIR");
  if (dir.isEmpty()) return;
  for (int i = 0; i < tabs->count(); ++i) {
    tabs->setCurrentIndex(i);
    QApplication::processEvents();
    dialog->grab().save(QStringLiteral("%1/%2_tab%3.png").arg(dir, name).arg(i));
  }
  tabs->setCurrentIndex(0);
}

}  // namespace tarnu::testing
