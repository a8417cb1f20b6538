// The four administration screens in the 1366x768 main window, in Arabic
// and in English, with the application's style sheet and font: no label,
// button, check box, tab, header, chooser or placeholder text is wider than
// the widget that shows it. With TARNU_SCREENSHOT_DIR set (and a real
// display) each state is also saved as a picture of the screen.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include "accounting_pos/app.h"
#include "accounting_pos/services/activity_service.h"
#include "accounting_pos/services/audit_service.h"
#include "accounting_pos/services/backup_service.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "accounting_pos/ui/shell/style.h"
#include "accounting_pos/ui/admin/users_dialog.h"
#include "ui/admin/admin_screens_test_support.h"
#include "ui/shell/shell_test_support.h"

namespace tarnu::testing {
namespace {

// Measures the texts of every visible widget with that widget's own font and collects a
// description of each one that needs more room than it has. The fixture fills the database with
// Arabic and Latin rows and applies the font and style, because both change the measured widths.
// The test then stores a language, builds the main window, steps through three pages and the tabs
// of the users dialog, and expects an empty list at each stop. Hidden widgets are skipped, so a
// page or tab must be shown and laid out before it is measured.
int widest_line(const QFontMetrics& metrics, const QString& text) {
  int widest = 0;
  for (const QString& line : text.split('\n')) widest = std::max(widest, metrics.horizontalAdvance(line));
  return widest;
}

// The class name comes from the meta-object, so a finding names the widget's real class even
// though `w` is a plain QWidget pointer. A label 60 pixels wide whose text takes 80 reads: QLabel
// 'Total': needs 80, has 60.
QString describe(const QWidget* w, const QString& text, int needed, int available) {
  return QStringLiteral("%1 '%2': needs %3, has %4")
      .arg(QString::fromLatin1(w->metaObject()->className()), text)
      .arg(needed)
      .arg(available);
}

// Every visible text of `root` that does not fit its widget.
QStringList clipped_texts(QWidget* root) {
  QStringList found;
  QList<QWidget*> widgets = root->findChildren<QWidget*>();
  // findChildren returns descendants only, so the root is added by hand.
  widgets.prepend(root);
  for (QWidget* w : widgets) {
    // isVisibleTo is false for widgets on a tab page that is not current, which is why the test
    // selects each tab before it calls this function.
    if (!w->isVisibleTo(root->window()) || w->width() <= 0) continue;
    const QFontMetrics metrics(w->font());
    if (auto* label = qobject_cast<QLabel*>(w)) {
      // A wrapping label can break its text over several lines, so the width of one line proves
      // nothing. Rich text is left out because the metrics would count its tags as visible
      // characters.
      if (label->wordWrap() || label->text().isEmpty() || Qt::mightBeRichText(label->text())) continue;
      const int needed = widest_line(metrics, label->text());
      // contentsRect already leaves out the frame, while QLabel applies its margin inside that on
      // both sides: contents 100 wide with a margin of 4 leave 92 for text.
      const int available = label->contentsRect().width() - 2 * label->margin();
      if (needed > available) found << describe(w, label->text(), needed, available);
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      // Buttons without text have nothing to clip, and buttons placed directly in a tab bar belong
      // to the bar, whose tabs are measured in the next branch.
      if (button->text().isEmpty() || qobject_cast<QTabBar*>(w->parentWidget())) continue;
      // The size hint covers text, icon and style padding together, so no extra allowance is added
      // as it is in the branches that measure bare text.
      if (button->sizeHint().width() > button->width()) {
        found << describe(w, button->text(), button->sizeHint().width(), button->width());
      }
    } else if (auto* bar = qobject_cast<QTabBar*>(w)) {
      for (int i = 0; i < bar->count(); ++i) {
        const QFontMetrics bar_metrics(bar->font());
        // A doubled ampersand is drawn as a single one, so it is reduced before measuring. A text
        // of 60 pixels then needs a tab at least 64 wide.
        const int needed = bar_metrics.horizontalAdvance(QString(bar->tabText(i)).replace("&&", "&")) + 4;
        if (bar->tabRect(i).width() < needed) found << describe(w, bar->tabText(i), needed, bar->tabRect(i).width());
        // A tab can be wide enough and still lie partly outside the bar when the tabs together
        // need more room than it has. No width describes that case, hence the two zeros.
        if (!bar->rect().contains(bar->tabRect(i))) found << describe(w, bar->tabText(i) + " (off the bar)", 0, 0);
      }
    } else if (auto* header = qobject_cast<QHeaderView*>(w)) {
      if (header->orientation() != Qt::Horizontal || !header->model()) continue;
      const QFontMetrics header_metrics(header->font());
      for (int i = 0; i < header->count(); ++i) {
        // A hidden section has size 0 and would otherwise be reported for any title.
        if (header->isSectionHidden(i)) continue;
        const QString text = header->model()->headerData(i, Qt::Horizontal).toString();
        const int needed = header_metrics.horizontalAdvance(text) + 8;
        if (header->sectionSize(i) < needed) found << describe(w, text, needed, header->sectionSize(i));
      }
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
      // Only the current entry is measured, not the whole list. A text of 100 pixels passes in a
      // chooser 124 wide and fails in one 123 wide.
      const int needed = metrics.horizontalAdvance(combo->currentText()) + 24;
      if (needed > combo->width()) found << describe(w, combo->currentText(), needed, combo->width());
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      // A placeholder is drawn only while the field is empty. The inner field of an editable
      // chooser is skipped because the chooser branch measures its text.
      if (!edit->text().isEmpty() || edit->placeholderText().isEmpty() || qobject_cast<QComboBox*>(w->parentWidget())) {
        continue;
      }
      const int needed = metrics.horizontalAdvance(edit->placeholderText()) + 8;
      if (needed > edit->width()) found << describe(w, edit->placeholderText(), needed, edit->width());
    }
  }
  return found;
}

class AdminScreensLayoutTest : public AdminScreenTest {
 protected:
  void SetUp() override {
    // The base set-up must come first: it creates the application object that the font and style
    // calls work on, and fills boss_id_, which the log entries below use.
    AdminScreenTest::SetUp();
    load_application_font();
    apply_application_style();
    sql_exec("INSERT INTO warehouses (id, name) VALUES (2, 'فرع الشمال')");
    const qint64 clerk = insert_test_user("clerk", "Clerk1234", 2, "Clerk Adams");
    insert_test_user("sara", "Sara12345", 2, "سارة أحمد");
    // The end of the ban is reckoned from the current local time, so it still lies ahead whenever
    // the test runs.
    sql_exec("UPDATE users SET banned_until = datetime('now', 'localtime', '+3 days') WHERE username = 'sara'");
    // Entries by both the administrator and the clerk, with and without an id, give the log pages
    // varied rows to show.
    AuditService audit;
    audit.log("delete", "user", clerk, "temp", QStringLiteral("حذف مستخدم"), boss_id_);
    audit.log("update_setting", "system", std::nullopt, "", QStringLiteral("تعديل نسبة الضريبة"), boss_id_,
              "15", "16");
    audit.log("create", "product", 4, "P-4", QStringLiteral("إضافة منتج"), clerk);
    ActivityService activity;
    activity.log(boss_id_, "login", "user", boss_id_, QStringLiteral("تسجيل دخول"));
    activity.log(clerk, QStringLiteral("إنشاء"), QStringLiteral("فاتورة مبيعات"), 12,
                 QStringLiteral("إنشاء فاتورة مبيعات برقم 12 بقيمة 115.0"));
    BackupService().create_backup(tarnu::testing::acting_administrator(), QStringLiteral("نسخة قبل الجرد"));
  }
  void TearDown() override {
    // The style sheet belongs to the application object and not to the fixture, so it would carry
    // over into later tests of the same process.
    qApp->setStyleSheet(QString());
    AdminScreenTest::TearDown();
  }

  void shoot(QWidget& window, const QString& name) {
    const QString dir = qEnvironmentVariable("TARNU_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    QDir().mkpath(dir);
    QTest::qWait(150);
    // Window id 0 grabs the whole screen, with everything around the window. The offscreen
    // platform has no such picture, so there the window is rendered by itself.
    QPixmap picture = window.screen()->grabWindow(0);
    if (picture.isNull() || QGuiApplication::platformName() == QLatin1String("offscreen")) picture = window.grab();
    picture.save(QDir(dir).filePath(name + ".png"));
  }
};

TEST_F(AdminScreensLayoutTest, NoTextIsWiderThanItsWidgetInEitherLanguage) {
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    SCOPED_TRACE(language.toStdString());
    // The setting is stored before the window is made, and each language gets a new window, so no
    // text from the previous pass remains.
    put_setting("app_language", language);
    auto window = make_main_window(signed_in("boss", "Secret123"));
    window->resize(1366, 768);
    window->show();
    // The short waits run the event loop so that pending layout work is done; widths read earlier
    // could be those from before the resize.
    QTest::qWait(50);
    for (const QString& page : {QStringLiteral("backup"), QStringLiteral("audit_logs"), QStringLiteral("activity_logs")}) {
      SCOPED_TRACE(page.toStdString());
      window->_show_page(page);
      QTest::qWait(50);
      QWidget* shown = workspace_widget(*window);
      ASSERT_NE(shown, nullptr);
      EXPECT_EQ(shown->layoutDirection(), language == "ar" ? Qt::RightToLeft : Qt::LeftToRight);
      const QStringList clipped = clipped_texts(shown);
      EXPECT_TRUE(clipped.isEmpty()) << clipped.join('\n').toStdString();
      shoot(*window, page + "_" + language);
    }
    // Declared after the window, the dialog is destroyed before it at the end of each pass.
    std::unique_ptr<QDialog> dialog(dialog_factory("users")(*window));
    auto* users = qobject_cast<UsersDialog*>(dialog.get());
    ASSERT_NE(users, nullptr);
    // As opened on a 1366x768 screen (the offscreen screen is smaller).
    const QRect room = users->screen()->availableGeometry();
    // With a panel taking 40 pixels, a 1366x768 screen offers only 728 in height and goes to the
    // other branch. There the size is forced, so the texts are measured at 1120x720 either way.
    if (room.width() >= 1366 && room.height() >= 768) {
      EXPECT_EQ(users->size(), QSize(1120, 720));
    } else {
      users->resize(1120, 720);
    }
    users->show();
    QTest::qWait(50);
    for (int tab = 0; tab < users->main_tabs->count(); ++tab) {
      SCOPED_TRACE(tab);
      users->main_tabs->setCurrentIndex(tab);
      if (tab == 0) users->table->setCurrentCell(1, 1);
      QTest::qWait(50);
      const QStringList clipped = clipped_texts(users);
      EXPECT_TRUE(clipped.isEmpty()) << clipped.join('\n').toStdString();
      shoot(*users, QStringLiteral("users_tab%1_").arg(tab) + language);
      if (tab == 0) {
        // The lower half of the form panel: ban status and ban controls.
        for (auto* area : users->findChildren<QScrollArea*>()) {
          // Only the scroll area that holds the unban button is moved; other areas in the dialog
          // keep their position.
          if (area->isAncestorOf(users->unban_btn)) area->ensureWidgetVisible(users->unban_btn);
        }
        QTest::qWait(50);
        const QStringList lower = clipped_texts(users);
        EXPECT_TRUE(lower.isEmpty()) << lower.join('\n').toStdString();
        shoot(*users, QStringLiteral("users_tab0_lower_") + language);
      }
    }
    users->close();
  }
}

}  // namespace
}  // namespace tarnu::testing
