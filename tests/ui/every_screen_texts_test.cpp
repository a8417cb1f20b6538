// Every page of the main menu and every dialog it opens, built for real in
// the main window at 1366x768, in Arabic and in English. In English no
// caption, button, header, tab or placeholder shows an Arabic letter except
// the texts that are fixed Arabic in both languages (listed below) and the
// shop's own data. With TARNU_SCREENSHOT_DIR set each one is also saved
// there as <language>_<screen>.png.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSet>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTextDocumentFragment>
#include <QFile>

#include "accounting_pos/ui/widgets/figure_spin_box.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/repositories/expense_repository.h"
#include "accounting_pos/repositories/product_repository.h"
#include "accounting_pos/services/cashier_service.h"
#include "accounting_pos/services/customer_service.h"
#include "accounting_pos/services/expense_service.h"
#include "accounting_pos/services/inventory_service.h"
#include "accounting_pos/services/product_service.h"
#include "accounting_pos/services/purchase_service.h"
#include "accounting_pos/services/receipt_service.h"
#include "accounting_pos/services/sales_service.h"
#include "accounting_pos/services/supplier_service.h"
#include "accounting_pos/repositories/product_repository.h"
#include "accounting_pos/ui/books/journals_page.h"
#include "accounting_pos/ui/network/transfers_page.h"
#include "accounting_pos/ui/purchases/purchase_returns_page.h"
#include "accounting_pos/ui/sales/sales_returns_page.h"
#include "accounting_pos/ui/sales/sales_invoices_page.h"
#include "accounting_pos/ui/cash/cashier_page.h"
#include "accounting_pos/ui/catalogue/units_dialog.h"
#include "accounting_pos/ui/catalogue/categories_dialog.h"
#include "accounting_pos/ui/books/reports_page.h"
#include "accounting_pos/ui/cash/expenses_page.h"
#include "accounting_pos/ui/cash/voucher_pages.h"
#include "accounting_pos/ui/catalogue/product_material_dialog.h"
#include "accounting_pos/ui/catalogue/warehouses_dialog.h"
#include "accounting_pos/ui/customers/customers_page.h"
#include "accounting_pos/ui/customers/suppliers_page.h"
#include "accounting_pos/ui/pos/held_invoices_dialog.h"
#include "accounting_pos/ui/pos/pos_dialog.h"
#include "accounting_pos/ui/pos/pos_settings_dialog.h"
#include "accounting_pos/ui/purchases/purchase_invoices_page.h"
#include "accounting_pos/ui/shell/lock_screen_dialog.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "accounting_pos/services/auth_service.h"
#include "accounting_pos/ui/catalogue/products_list_dialog.h"
#include "accounting_pos/ui/customers/loyalty_page.h"
#include "accounting_pos/ui/network/lan_device_dialogs.h"
#include "accounting_pos/ui/network/lan_dialog.h"
#include "accounting_pos/ui/pos/quick_payment_dialog.h"
#include "accounting_pos/ui/shell/change_password_dialog.h"
#include "accounting_pos/ui/shell/login_dialog.h"
#include "accounting_pos/ui/shell/setup_wizard.h"
#include "accounting_pos/ui/admin/log_pages.h"
#include "accounting_pos/utils/activity_logger.h"
#include "support/paced_keys.h"
#include "support/shown_text_check.h"
#include <QRegularExpression>
#include <cxxabi.h>
#include "accounting_pos/ui/shell/style.h"
#include "accounting_pos/ui/stock/inventory_page.h"
#include "support/sql_helpers.h"
#include "ui/shell/scripted_prompter.h"
#include "ui/window_sources.h"
#include "ui/shell/shell_test_support.h"
#include "ui/every_screen_fixture.h"

namespace tarnu::testing {
namespace {

// Reads the texts off live widget trees and fails where an English session still shows Arabic
// letters. captions_of gathers the shown lines, has_arabic_letter tests them and arabic_captions
// drops what the allow-lists permit; the tests then apply these to menu screens, report tabs,
// dialogs, prompts and written papers. The table in dialog_cases serves two tests: one reads each
// dialog's texts, the other compares their classes with the dialog classes found in the source
// tree. Tests that set off message boxes put a ScriptedPrompter in place first, load its answers,
// act, and then read what it recorded.
bool has_arabic_letter(const QString& text) {
  for (const QChar c : text) {
    // Goes by UTF-16 code unit, which is enough because the four ranges below fit in one unit. An
    // emoji such as the padlock in the backup screen's texts arrives as two surrogates, 0xD800 to
    // 0xDFFF, and these fall outside the ranges.
    const char16_t u = c.unicode();
    // Whole blocks are compared, not letters alone: the Arabic comma U+060C and the Arabic-Indic
    // digits from U+0660 count as Arabic too. A number written in those digits therefore fails an
    // English screen just as a word does.
    if ((u >= 0x0600 && u <= 0x06FF) || (u >= 0x0750 && u <= 0x077F) || (u >= 0xFB50 && u <= 0xFDFF) ||
        (u >= 0xFE70 && u <= 0xFEFF))
      return true;
  }
  return false;
}

// Texts shown in Arabic whatever the interface language: the screens write
// them in as fixed texts.
const QSet<QString>& fixed_arabic_texts() {
  // A function-local static is built at the first call and lives to the end of the program, so
  // callers may keep the returned reference. Entries are compared with a whole trimmed line, so a
  // caption that merely contains one of them is still reported.
  static const QSet<QString> texts = {
      // main window: two menu entries
      QStringLiteral("سجل حركات النظام"),
      QStringLiteral("التحويلات"),
  };
  return texts;
}

// The texts of a widget tree as a user reads them: labels, buttons, group
// titles, tabs, placeholders, the headers and the cells of the shown columns.
// Drop-down entries hold the shop's data and are left out.
QStringList captions_of(QWidget& root) {
  QStringList found;
  // isVisibleTo asks whether the widget would show once root shows, so the answer does not depend
  // on root being on the screen. Pages behind an unselected tab are hidden and are left out here,
  // which is why for_each_tab selects the tabs in turn.
  const auto shown = [&root](QWidget* w) { return w->isVisibleTo(&root) || w == &root; };
  const auto add = [&found](const QString& text) {
    // Labels may carry HTML. It is turned into plain text first, so that tags and attributes never
    // take part in the comparison with the allow-lists.
    const QString plain = Qt::mightBeRichText(text) ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
    // Each line becomes its own entry, so an allow-list names single lines. "First\n\nSecond "
    // gives "First" and "Second": the empty part is skipped and the ends are trimmed.
    for (const QString& line : plain.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) found << line.trimmed();
  };
  // findChildren returns the descendants at every depth but not root itself. Root is put in front
  // so that a dialog's own title is read as well.
  QList<QWidget*> widgets = root.findChildren<QWidget*>();
  widgets.prepend(&root);
  for (QWidget* w : widgets) {
    if (!shown(w)) continue;
    // A window title set on an embedded widget is not drawn anywhere, so it is read from top-level
    // windows alone.
    if (w->isWindow()) add(w->windowTitle());
    if (auto* label = qobject_cast<QLabel*>(w)) add(label->text());
    if (auto* button = qobject_cast<QAbstractButton*>(w)) add(button->text());
    if (auto* box = qobject_cast<QGroupBox*>(w)) add(box->title());
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      // An editable drop-down keeps a line edit of its own as a child. It belongs to the
      // drop-down, whose texts are left out. For the other line edits only the placeholder is
      // read, not what the field holds.
      if (!qobject_cast<QComboBox*>(w->parentWidget())) add(edit->placeholderText());
    }
    if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
      // The tab bar shows the captions of unselected tabs too, so they are read at once; the
      // contents of those tabs are read after they are selected.
      for (int i = 0; i < tabs->count(); ++i) add(tabs->tabText(i));
    }
    if (auto* view = qobject_cast<QTableView*>(w)) {
      // A table without a model, or with its column header hidden, is skipped with its cells.
      // QTableWidget derives from QTableView, so item-based tables pass through this branch as
      // well.
      if (!view->model() || view->horizontalHeader()->isHidden()) continue;
      for (int column = 0; column < view->model()->columnCount(); ++column) {
        if (view->isColumnHidden(column)) continue;
        add(view->model()->headerData(column, Qt::Horizontal).toString());
        // Cells are taken from the model's display data, not from what is scrolled into view, so a
        // row below the visible part of the table is read as well. Rows and columns the screen
        // hides are passed over.
        for (int row = 0; row < view->model()->rowCount(); ++row) {
          if (!view->isRowHidden(row)) add(view->model()->index(row, column).data().toString());
        }
      }
    }
  }
  return found;
}

// The shop's own data that is Arabic by nature: the Arabic name of an item
// and the stored names of the units as the units editor edits them.
const QSet<QString>& shop_data_texts() {
  static const QSet<QString> texts = {QStringLiteral("قهوة عربية")};
  return texts;
}

// Returns the distinct Arabic lines that no list permits, in the order they were met; an empty
// result is a pass. The allowed set is what one screen or dialog adds to the lists shared by all
// callers.
QStringList arabic_captions(QWidget& root, const QSet<QString>& allowed) {
  QStringList found;
  for (const QString& text : captions_of(root)) {
    // Equality is on the full line. Allowing a caption that ends in a colon does not allow the
    // same words without the colon, so an entry must be written exactly as the widget shows it
    // after trimming.
    if (!has_arabic_letter(text) || allowed.contains(text) || fixed_arabic_texts().contains(text) ||
        shop_data_texts().contains(text))
      continue;
    // The program's one list of fixed labels, and the shop's stored data.
    if (arabic_fault(text).isEmpty()) continue;
    // A text repeated down a table column is reported once, which keeps the failure message
    // readable.
    if (!found.contains(text)) found << text;
  }
  return found;
}

// The main device's pairing service with nothing paired and no code asked for.
network::PairingServer& idle_pairing_server() {
  // Answers each call with a constant and does nothing on stop or revoke, so the pairing dialogs
  // can be built without a device or a connection. The remaining time stays at 599 seconds however
  // often it is asked, so the code cannot run out while a test is reading the dialog.
  class Idle : public network::PairingServer {
   public:
    network::MessageList list_devices() override { return {}; }
    QString start_pairing() override { return QStringLiteral("482913"); }
    void stop_pairing() override {}
    int pairing_seconds_left() override { return 599; }
    void revoke_device(const QString&) override {}
  };
  // Static, so the reference handed to the dialogs stays valid after this function returns. The
  // object holds no state, so sharing it between dialogs and tests leaves nothing behind.
  static Idle server;
  return server;
}

// A dialog's own class, without its namespace, as the source names it.
QString class_of(const QDialog& dialog) {
  int status = 0;
  // typeid on a reference to a polymorphic object gives the class it was really created as, so a
  // factory returning QDialog* still yields the derived name. The demangled text is allocated with
  // malloc and belongs to the caller, hence the free below, which also accepts null.
  char* name = abi::__cxa_demangle(typeid(dialog).name(), nullptr, nullptr, &status);
  QString text = status == 0 && name ? QString::fromLatin1(name) : QString::fromLatin1(typeid(dialog).name());
  std::free(name);
  // Takes the part after the last "::". A name like a::b::SomeDialog becomes SomeDialog, and a
  // name without a namespace comes back whole. The names found in the source are compared in this
  // short form.
  return text.section(QStringLiteral("::"), -1);
}

// Shows each tab of every tab widget `root` shows, one after another (the
// screen as it opened first): a tab not opened by default is a screen too.
void for_each_tab(QWidget& root, const std::function<void(const QString& tab)>& visit) {
  // The first visit has an empty tab name and covers the screen as it opened, so a screen without
  // tabs is still visited once.
  visit(QString());
  for (QTabWidget* tabs : root.findChildren<QTabWidget*>()) {
    // Visibility is judged with the earlier tab widgets already back on their first tab. A tab
    // widget sitting on a page that is not shown at that point is not stepped through.
    if (!tabs->isVisibleTo(&root) && tabs != &root) continue;
    const int opened = tabs->currentIndex();
    for (int i = 0; i < tabs->count(); ++i) {
      // The opened tab was covered by the first visit, and a disabled tab cannot be reached by a
      // user.
      if (i == opened || !tabs->isTabEnabled(i)) continue;
      tabs->setCurrentIndex(i);
      // Runs the event loop briefly, so that what the tab change queued, such as layout and
      // painting, is done before the visitor reads the page.
      QTest::qWait(10);
      visit(tabs->tabText(i));
    }
    // Putting the first tab back means one tab widget varies at a time. Two side by side with
    // three and two enabled tabs give 1 + 2 + 1 = 4 visits, not the 6 combinations.
    tabs->setCurrentIndex(opened);
  }
}

// Adds two tables to the fixture: the Arabic lines each menu screen may keep in English, and the
// dialogs that can be built over a main window. A new fixed text of one screen belongs here and
// not in fixed_arabic_texts, which would permit it on every screen.
class EveryScreenTest : public EveryScreenFixture {
 protected:
  // The fixed Arabic texts of one screen, beyond the window's own.
  static QSet<QString> fixed_texts_of(const QString& screen) {
    // Keys are the screen names carried by the menu entries. The values are whole lines as
    // captions_of returns them, including the final colon or dots where the caption has them.
    static const QHash<QString, QSet<QString>> texts = {
        {"customers", {"تعديل البيانات", "تحديث الجدول"}},
        {"suppliers", {"تعديل البيانات", "تحديث الجدول", "كشف الحساب", "قائمة الموردين بالشركة"}},
        {"inventory", {"جرد وإدارة المستودع", "لا"}},
        // the units editor lists the stored names it edits
        {"units", {"حبة", "كرتون", "علبة", "كجم", "جرام", "متر", "لتر", "طقم", "درزن", "كيس", "صندوق"}},
        {"categories", {"الاسم الإنجليزي", "مشروبات"}},
        {"purchase_returns",
         {"استرجاع كامل الفاتورة", "طباعة مرتجع الشراء", "فاتورة الشراء:", "بحث سريع:",
          "ابحث برقم الفاتورة أو المورد...", "إجمالي المرتجع:", "إرجاع كامل",
          // an invoice line's product as the invoice stored it
          "شاي أخضر"}},
        {"expenses", {"إضافة مصروف", "معاينة/طباعة المحدد", "طباعة الكل"}},
        {"receipts", {"إضافة سند قبض"}},
        {"payments", {"إضافة سند صرف"}},
        {"journals", {"تعديل القيد", "عرض التفاصيل", "حذف القيد", "البنود"}},
        {"backup", {"فحص سلامة البيانات", "🔓 تشفير النسخ: معطّل"}},
        // the audit trail shows its rows' descriptions as they were logged
        {"audit_logs",
         {"تصدير (HTML)", "التحقق من السلامة", "أرشفة (أقدم من سنة)", "فتح وردية برصيد 100.00", "حذف مصروف",
          "إغلاق وردية بفرق 0.00", "حفظ فاتورة بيع بقيمة 5.75", "حفظ فاتورة بيع بقيمة 17.25",
          "تم توليد مفتاح توقيع فواتير جديد لهذا الجهاز وإعادة توقيع 0 فاتورة"}},
        {"settings", {"الفوترة الإلكترونية", "الجهة الضريبية: لا يوجد (فواتير عادية)", "الفوترة الإلكترونية…"}},
    };
    // QHash::value gives an empty set for a screen that is not listed, so a new menu screen starts
    // with no exceptions of its own.
    return texts.value(screen);
  }

  // A dialog the pages, the till or the start-up open, made over the main window.
  using Factory = std::function<QDialog*(MainWindow&, const Translator&)>;
  // The name goes into the failure trace and the screenshot's file name, so it has to be unique in
  // the table. The pointer returned by make belongs to the caller; null means the dialog could not
  // be built, and both tests that use the table stop on it. The fixed lines matter in the English
  // pass alone.
  struct DialogCase {
    const char* name;
    Factory make;
    QSet<QString> fixed;
  };
  static const QList<DialogCase>& dialog_cases() {
  // The factories capture nothing and get the window and translator as arguments, so one table
  // built once serves windows of either language. A factory must not keep a pointer to a window
  // from an earlier call.
  static const QList<DialogCase> cases = {
      {"customer_editor",
       [](MainWindow& w, const Translator& t) {
         return new CustomerDialog(w.customer_service, {}, w.user, t, &w);
       },
       {}},
      {"supplier_editor",
       [](MainWindow& w, const Translator& t) {
         // The empty braces stand where a stored supplier would go, so the editor opens for adding
         // one; the first permitted text is the caption for a new supplier.
         return new SupplierDialog(w.supplier_service, {}, w.user, t, &w);
       },
       {"إضافة مورد جديد", "حفظ البيانات"}},
      {"item_editor",
       [](MainWindow& w, const Translator&) {
         // nullopt opens the editor without a stored item. The message-box test passes tea_id in
         // the same place to edit an existing one.
         return new ProductMaterialDialog(w.product_service, w.user, std::nullopt, 1,
                                          &w);
       },
       {"إعفاء هذه المادة من الضريبة"}},
      {"journal_editor",
       [](MainWindow& w, const Translator& t) {
         return new JournalEntryDialog(w.journal_service, t, w.user, &w);
       },
       {"حذف", "حذف السطر"}},
      {"expense_editor",
       [](MainWindow& w, const Translator& t) {
         return new AddExpenseDialog(w.expense_service, w.cashier_service, w.user, t, &w);
       },
       {"تصنيف جديد..."}},
      {"receipt_editor",
       [](MainWindow& w, const Translator& t) {
         return new AddReceiptDialog(&w, w.receipt_service, w.customer_service, w.settings_service, w.cashier_service,
                                     w.user, w.settings, t);
       },
       {}},
      {"payment_editor",
       [](MainWindow& w, const Translator& t) {
         return new AddPaymentDialog(&w, w.payment_service, w.supplier_service, w.cashier_service, w.user, t);
       },
       {}},
      {"purchase_editor",
       [](MainWindow& w, const Translator&) {
         // The braces mean no stored invoice. Another test fills the same argument from
         // get_invoice to open an invoice that already exists.
         return new PurchaseInvoiceDialog(w.product_service, w.supplier_service, w.purchase_service,
                                          w.cashier_service, w.user, {}, false, &w);
       },
       {}},
      {"warehouses",
       [](MainWindow& w, const Translator&) { return new WarehousesDialog(w.inventory_service, w.user, &w); },
       {}},
      {"held_sales",
       [](MainWindow& w, const Translator&) { return new HeldInvoicesDialog(w.sales_service, w.user, &w); },
       {}},
      {"pos_settings",
       [](MainWindow& w, const Translator&) {
         return new PosSettingsDialog(w.settings_service, w.user.value(QStringLiteral("id")).toLongLong(),
                                      &w);
       },
       {}},
      {"lock",
       [](MainWindow& w, const Translator& t) { return new LockScreenDialog(w.user, t, nullptr, &w); },
       {}},
      {"products_list",
       [](MainWindow& w, const Translator&) { return new ProductsListDialog(w.product_service, w.user, &w); },
       {}},
      {"supplier_statement",
       [](MainWindow& w, const Translator& t) {
         return new SupplierStatementDialog(QStringLiteral("Tea House"), {}, t, &w);
       },
       {"كشف حساب المورد \u2014 Tea House"}},
      {"adjust_points",
       [](MainWindow& w, const Translator&) -> QDialog* {
         // The dialog takes the loyalty page as its parent, so that page must be the one in the
         // workspace before it is fetched. If another widget is there the cast gives null, the
         // factory returns null and the test stops on that case.
         w._show_page(QStringLiteral("loyalty"));
         auto* page = qobject_cast<LoyaltyPage*>(workspace_widget(w));
         return page ? new AdjustPointsDialog(page, {}, QVariant()) : nullptr;
       },
       {}},
      {"quick_payment",
       [](MainWindow& w, const Translator&) -> QDialog* {
         // The sale window's payment pad, over the sale window itself.
         auto* till = dynamic_cast<PosDialog*>(dialog_factory(QStringLiteral("pos"))(w));
         // The lambda states its return type because this branch returns a bare nullptr and the
         // last one a derived pointer, from which no common type could be deduced.
         if (!till) return nullptr;
         // The present flags are handed over again, since giving a widget a parent without them
         // turns a window into an embedded child. With the parent set, the main window deletes the
         // till later, after the caller has already deleted the payment dialog returned here.
         if (!till->parent()) till->setParent(&w, till->windowFlags());  // goes with the window
         return new QuickPaymentDialog(till);
       },
       {}},
      {"login",
       [](MainWindow& w, const Translator&) { return new LoginWindow(std::make_shared<AuthService>(), w.settings_service); },
       {"العربية", "اللغة / Language:", "Language / اللغة:"}},
      {"change_password",
       [](MainWindow& w, const Translator&) {
         return new ChangePasswordDialog(w.user_service, w.user.value(QStringLiteral("id")).toLongLong(), &w);
       },
       {}},
      {"startup_wizard", [](MainWindow& w, const Translator&) { return new StartupWizard(&w); }, {}},
      {"local_network", [](MainWindow& w, const Translator&) { return new LanDialog(&w); }, {}},
      {"pairing",
       [](MainWindow& w, const Translator&) { return new PairingDialog(idle_pairing_server(), &w); },
       {}},
      {"paired_devices",
       [](MainWindow& w, const Translator&) { return new DevicesDialog(idle_pairing_server(), &w); },
       {}},
  };
    return cases;
  }
};

TEST_F(EveryScreenTest, EnglishShowsNoArabicBeyondTheFixedTextsAndEveryScreenIsShot) {
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    // Made inside the loop, so the Arabic window is destroyed before the English one is built and
    // each language starts from a freshly built window.
    const ShownWindow shown_window(language);
    for_each_menu_screen(*shown_window.window, [&](const MenuEntry& entry, QWidget& shown) {
      SCOPED_TRACE(language.toStdString() + " " + entry.screen.toStdString());
      QTest::qWait(30);
      // Shot before the tabs are walked, so the picture shows the screen as it opens. Both
      // languages reach this line, while the text checks below run for English alone.
      shoot_screen(shown, language + QLatin1Char('_') + entry.screen);
      if (language == QLatin1String("en")) {
        for_each_tab(shown, [&](const QString& tab) {
          // Collected inside the visitor, once for each tab, because the set of visible widgets
          // changes with the selected tab. The list of permitted lines stays that of the whole
          // screen.
          const QStringList arabic = arabic_captions(shown, fixed_texts_of(entry.screen));
          EXPECT_TRUE(arabic.isEmpty()) << tab.toStdString() << ": " << arabic.join(QStringLiteral(" || ")).toStdString();
          // The lines above read the subtree of the shown screen; this check gets the top-level
          // window around it, which for a page includes the menu and the header.
          check_window(shown.window() ? *shown.window() : shown);
        });
      }
    });
  }
}

// The general ledger lists the day's entries by their accounts and
// descriptions: in English each reads in English.
TEST_F(EveryScreenTest, TheGeneralLedgerReadsInEnglish) {
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    SCOPED_TRACE(language.toStdString());
    const ShownWindow shown_window(language);
    shown_window.window->_show_page("reports");
    auto* reports = qobject_cast<ReportsPage*>(workspace_widget(*shown_window.window));
    ASSERT_NE(reports, nullptr);
    QTableWidget* ledger = reports->tables.value(QStringLiteral("general_ledger"));
    ASSERT_NE(ledger, nullptr);
    for (int g = 0; g < reports->group_report_keys.size(); ++g) {
      // tabs, group_tabs and group_report_keys run in parallel by group index. indexOf gives -1
      // for a group without the ledger, and that group is skipped.
      const int i = int(reports->group_report_keys[g].indexOf(QStringLiteral("general_ledger")));
      if (i < 0) continue;
      // The group's tab is selected first and the report's tab inside it second, as the report is
      // shown only when both are current.
      reports->tabs->setCurrentIndex(g);
      reports->group_tabs[g]->setCurrentIndex(i);
    }
    QTest::qWait(30);
    shoot_screen(*shown_window.window, language + QStringLiteral("_general_ledger"));
    const QStringList keys = reports->column_keys.value(QStringLiteral("general_ledger"));
    const auto column_texts = [&](const char* key) {
      QStringList texts;
      // The column is looked up by key, so the test survives a change in column order. An unknown
      // key gives -1, the loop below then never runs and the result is an empty list.
      const int column = int(keys.indexOf(QString::fromLatin1(key)));
      for (int row = 0; column >= 0 && row < ledger->rowCount(); ++row)
        if (ledger->item(row, column)) texts << ledger->item(row, column)->text();
      return texts;
    };
    const QStringList descriptions = column_texts("description");
    const QStringList accounts = column_texts("account_name");
    // With no rows the letter check further down would pass without having looked at anything, so
    // an empty ledger stops the test here.
    ASSERT_FALSE(accounts.isEmpty());
    // The sentence is matched as a whole cell, including the item code and how the two costs are
    // written: 0 and 2.5, without padding zeros.
    const QString revaluation = language == QLatin1String("ar")
                                    ? QStringLiteral("إعادة تقييم مخزون الصنف C1: التكلفة من 0 إلى 2.5")
                                    : QStringLiteral("Stock revaluation of item C1: cost from 0 to 2.5");
    EXPECT_TRUE(descriptions.contains(revaluation)) << descriptions.join(" || ").toStdString();
    if (language == QLatin1String("en")) {
      // No allow-list is applied here: a description or account name with one Arabic letter fails,
      // even if it is a text other screens may show.
      for (const QString& text : descriptions + accounts) EXPECT_FALSE(has_arabic_letter(text)) << text.toStdString();
    }
  }
}

// Every report of every group tab, as the day left it (a sale by card
// returned in two parts, a credit sale, a purchase return, a revaluation):
// in English no cell, header or caption shows Arabic, the shop's Arabic
// item names included, as their English names are stored.
TEST_F(EveryScreenTest, EveryReportTabReadsInEnglish) {
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    const ShownWindow shown_window(language);
    shown_window.window->_show_page("reports");
    auto* reports = qobject_cast<ReportsPage*>(workspace_widget(*shown_window.window));
    ASSERT_NE(reports, nullptr);
    for (int g = 0; g < reports->group_report_keys.size(); ++g) {
      reports->tabs->setCurrentIndex(g);
      // Goes through the report tabs of the current group. The group's own tab is already
      // selected, so setting the inner tab is enough to bring the report up.
      for (int i = 0; i < reports->group_report_keys[g].size(); ++i) {
        const QString key = reports->group_report_keys[g][i];
        SCOPED_TRACE(language.toStdString() + " " + key.toStdString());
        reports->group_tabs[g]->setCurrentIndex(i);
        QTest::qWait(20);
        shoot_screen(*shown_window.window, language + QStringLiteral("_report_") + key);
        // The Arabic pass ends here for each report: it opens and shoots the report but checks no
        // text.
        if (language != QLatin1String("en")) continue;
        QStringList arabic;
        // Stricter than arabic_captions: only fixed_arabic_texts is excused. The Arabic item name
        // in shop_data_texts counts as a failure, because a report is expected to print the item's
        // English name. The whole window is read, the menu included.
        for (const QString& text : captions_of(*shown_window.window))
          if (has_arabic_letter(text) && !fixed_arabic_texts().contains(text) && !arabic.contains(text)) arabic << text;
        EXPECT_TRUE(arabic.isEmpty()) << arabic.join(QStringLiteral(" || ")).toStdString();
      }
    }
  }
}

// The dialogs the pages open: the editors of a customer, a supplier, an
// item, a journal entry, an expense, the two vouchers and a purchase
// invoice, the warehouses, the till's held sales and settings, the lock.
TEST_F(EveryScreenTest, ThePagesDialogsShowNoArabicInEnglishBeyondTheFixedTexts) {
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    const ShownWindow shown_window(language);
    MainWindow* window = shown_window.window.get();
    // Declared outside the dialog loop, so it outlives each dialog that was given a reference to
    // it.
    const Translator translator(language);
    for (const DialogCase& c : dialog_cases()) {
      SCOPED_TRACE(language.toStdString() + " " + c.name);
      // The dialog also has the window as its parent in most cases. Deleting it here, before the
      // window, is sound in Qt, since a destroyed child takes itself off its parent's list and is
      // not deleted twice.
      std::unique_ptr<QDialog> dialog(c.make(*window, translator));
      ASSERT_NE(dialog, nullptr);
      // show() returns at once where exec() would wait for an answer, so the test can read the
      // dialog and close it itself.
      dialog->show();
      QTest::qWait(30);
      shoot_screen(*dialog, language + QLatin1Char('_') + QString::fromLatin1(c.name));
      if (language == QLatin1String("en")) {
        for_each_tab(*dialog, [&](const QString& tab) {
          const QStringList arabic = arabic_captions(*dialog, c.fixed);
          EXPECT_TRUE(arabic.isEmpty()) << tab.toStdString() << ": " << arabic.join(QStringLiteral(" || ")).toStdString();
          check_window(*dialog);
        });
      }
      dialog->close();
    }
  }
}

// The first-run wizard and the activity log say what they say in the
// interface language: the wizard's sentence, hints and country choices (the
// country, its currency and its tax), the log's actions, kinds and the
// descriptions the program wrote, found by what the page shows; their
// captions stay fixed Arabic and a text a user typed reads as stored.
TEST_F(EveryScreenTest, TheFirstRunWizardAndTheActivityLogReadInTheInterfaceLanguage) {
  const QString typed = QStringLiteral("ملاحظة كتبها المدير");
  // Written to the log before any window opens, so both languages meet the same row. It stands for
  // a text the program has no translation for.
  log_activity(std::nullopt, QStringLiteral("ملاحظة"), QStringLiteral("يدوي"), std::nullopt, typed);
  // Log descriptions are stored in Arabic whatever language the page is shown in, so this one
  // query gives the expected row count for both passes.
  const int sales_logged =
      sql_value("SELECT COUNT(*) FROM activity_logs WHERE description LIKE 'إنشاء فاتورة مبيعات برقم %'").toInt();
  ASSERT_GE(sales_logged, 2);
  // Holds what one language must show. The sale_start text is the beginning of a description,
  // since an invoice number follows it, and search is what gets typed into the page's search
  // field.
  struct Case {
    QString language;
    QStringList countries;  // the first two and the last
    QString subtitle, optional_hint, action, kind, sale_start, search;
    Qt::LayoutDirection direction;
  };
  const QList<Case> cases = {
      {"ar",
       {"السعودية  (ر.س — ضريبة 15%)", "عُمان  (ر.ع — ضريبة 5%)", "دولة أخرى"},
       "يبدو أن هذه هي المرة الأولى لتشغيل النظام.\nيرجى إدخال البيانات الأساسية للبدء.",
       "اختياري", "إنشاء", "فاتورة مبيعات", "إنشاء فاتورة مبيعات برقم ", "فاتورة", Qt::RightToLeft},
      {"en",
       {"Saudi Arabia  (SAR — VAT 15%)", "Oman  (OMR — VAT 5%)", "Another country"},
       "This seems to be the system's first run.\nPlease enter the basic data to begin.",
       "Optional", "Create", "Sales invoice", "Sales invoice ", "sales inv", Qt::LeftToRight},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language.toStdString());
    const ShownWindow shown_window(c.language);
    {
      // The braces around the wizard end its life before the log page is opened, so the later
      // checks see the main window without it.
      StartupWizard wizard(shown_window.window.get());
      wizard.show();
      QTest::qWait(30);
      EXPECT_EQ(wizard.layoutDirection(), c.direction);
      EXPECT_EQ(wizard.windowTitle(), QStringLiteral("الإعداد الأولي للنظام"));
      EXPECT_EQ(wizard.save_button->text(), QStringLiteral("حفظ والبدء"));
      // The count is fixed because the last entry is read by index: 16 entries put the choice for
      // another country at index 15. A country added to the list changes both numbers.
      ASSERT_EQ(wizard.country_combo->count(), 16);
      EXPECT_EQ(wizard.country_combo->itemText(0), c.countries[0]);
      EXPECT_EQ(wizard.country_combo->itemText(1), c.countries[1]);
      EXPECT_EQ(wizard.country_combo->itemText(15), c.countries[2]);
      // The entry's data is the country code, which must stay OM in both languages; the visible
      // label is the part that changes.
      EXPECT_EQ(wizard.country_combo->itemData(1).toString(), QStringLiteral("OM"));
      EXPECT_EQ(wizard.tax_number_input->placeholderText(), c.optional_hint);
      QStringList labels;
      for (const QLabel* label : wizard.findChildren<QLabel*>()) labels << label->text();
      // contains on a string list looks for an equal element, so the subtitle must be the full
      // text of a single label, line break included.
      EXPECT_TRUE(labels.contains(c.subtitle)) << labels.join(" || ").toStdString();
      EXPECT_TRUE(labels.contains(QStringLiteral("الدولة:"))) << labels.join(" || ").toStdString();
      check_window(wizard);
    }
    shown_window.window->_show_page("activity_logs");
    auto* page = qobject_cast<ActivityLogsPage*>(workspace_widget(*shown_window.window));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->layoutDirection(), c.direction);
    EXPECT_EQ(page->table->horizontalHeaderItem(5)->text(), QStringLiteral("الوصف"));
    // Reads the table afresh at each call, so the same lambda gives the filtered rows once a
    // search has been typed. It expects an item in each cell of the column.
    const auto column = [page](int at) {
      QStringList texts;
      for (int row = 0; row < page->table->rowCount(); ++row) texts << page->table->item(row, at)->text();
      return texts;
    };
    // An exact count, not a minimum. The caption must appear in as many rows as there are logged
    // sales, so another logged event shown with the same action would fail here too.
    EXPECT_EQ(column(3).count(c.action), sales_logged) << column(3).join(" || ").toStdString();
    EXPECT_EQ(column(4).count(c.kind), sales_logged) << column(4).join(" || ").toStdString();
    int sales_shown = 0;
    // Only the start is compared because the invoice number after it differs from row to row.
    for (const QString& text : column(5)) sales_shown += text.startsWith(c.sale_start) ? 1 : 0;
    EXPECT_EQ(sales_shown, sales_logged) << column(5).join(" || ").toStdString();
    // The Arabic note must appear unchanged in the English pass as well, which shows that a
    // description the program did not write is not altered on display.
    EXPECT_TRUE(column(5).contains(typed)) << column(5).join(" || ").toStdString();
    check_window(*shown_window.window);
    // Found by what the page shows, typed as a hand types.
    page->search_input->setFocus();
    // The keys go through the widget one by one at a typing pace, not through setText, so the
    // search field reacts as it does to a user.
    PacedKeys keys;
    keys.type(c.search, kHandKeyMs, false, page->search_input);
    QTest::qWait(20);
    EXPECT_EQ(page->search_input->text(), c.search);
    // The English search "sales inv" cannot match the stored Arabic description; it finds rows
    // only if the page searches the text it displays. The typed note and the other rows must drop
    // out, leaving exactly the logged sales.
    EXPECT_EQ(page->table->rowCount(), sales_logged) << column(5).join(" || ").toStdString();
    shoot_screen(*shown_window.window, c.language + QStringLiteral("_activity_log_search"));
  }
}

// Every dialog class of the program is one of the screens walked above, a
// menu dialog or a case of the dialogs' table, so that one added later is
// read in English too (a base class is walked through its subclasses).
TEST_F(EveryScreenTest, EveryDialogTheProgramDefinesIsWalked) {
  const WindowSources sources = window_sources(QStringLiteral(TARNU_SOURCE_TREE));
  const QStringList defined = sources.classes.values();
  // If the source tree were not found, the list would be empty, nothing would be missing and the
  // test would pass. The lower bound rules that out.
  ASSERT_GT(defined.size(), 20) << "the source was not read";
  const ShownWindow shown_window(QStringLiteral("en"));
  MainWindow& window = *shown_window.window;
  QSet<QString> walked;
  // Menu entries that open a page inside the main window are not dialogs; the cast leaves them
  // out. What is stored is the class the dialog was created as, not the base it is handled
  // through.
  for_each_menu_screen(window, [&](const MenuEntry&, QWidget& shown) {
    if (auto* dialog = qobject_cast<QDialog*>(&shown)) walked.insert(class_of(*dialog));
  });
  const Translator translator(QStringLiteral("en"));
  for (const DialogCase& c : dialog_cases()) {
    // Built and destroyed without being shown, because the class name is all this test needs.
    std::unique_ptr<QDialog> dialog(c.make(window, translator));
    ASSERT_NE(dialog, nullptr) << c.name;
    walked.insert(class_of(*dialog));
  }
  QStringList missing;
  for (const QString& name : defined) {
    // A base is walked when a class derived from it is.
    const bool seen = std::any_of(walked.begin(), walked.end(),
                                  [&](const QString& shown) { return derives_from(sources, shown, name); });
    // The relation runs from the walked class up to the defined one, so opening one subclass also
    // covers its base. Opening the base does not cover a subclass.
    if (!seen) missing << name;
  }
  // Sorted so that the failure message lists the classes in the same order on each run.
  missing.sort();
  EXPECT_TRUE(missing.isEmpty()) << "not walked in English: " << missing.join(QStringLiteral(", ")).toStdString();
}

// The message boxes the pages raise, as a user meets them: each action of
// the table, in both languages, says what it says in the interface
// language, and in English shows no Arabic beyond the fixed texts.
TEST_F(EveryScreenTest, ThePagesMessageBoxesSpeakTheInterfaceLanguage) {
  using Action = std::function<void(MainWindow&)>;
  // Deletes the first row of a page's table, confirming the question.
  const auto delete_first_row = [](const QString& screen) {
    // The screen name is captured by value, because the returned action runs long after this call
    // and its temporary argument are gone.
    return [screen](MainWindow& window) {
      window._show_page(screen);
      QWidget* page = workspace_widget(window);
      // Two kinds of page are handled: expenses and the voucher pages, the latter through their
      // shared base VoucherPage. A different page in the workspace fails the case by name instead
      // of deleting nothing unnoticed.
      if (auto* expenses = qobject_cast<ExpensesPage*>(page)) {
        expenses->expenses_table->setCurrentCell(0, 1);
        expenses->_delete_selected();
      } else if (auto* vouchers = qobject_cast<VoucherPage*>(page)) {
        vouchers->table->setCurrentCell(0, 1);
        vouchers->_delete_selected();
      } else {
        ADD_FAILURE() << "no such page " << screen.toStdString();
      }
    };
  };
  struct Case {
    const char* name;
    Action act;
    QString arabic;   // the box's text in Arabic
    QString english;  // and in English
  };
  // Shared between the test, the actions that install a dialog hook and the ScopedPrompter. The
  // boxes raised by the actions are answered from its answers and recorded in seen.
  auto prompts = std::make_shared<ScriptedPrompter>();
  ScopedPrompter scripted(prompts);
  const QList<Case> cases = {
      // the shift that paid them is closed: the cash cannot be taken back
      {"expense_delete", delete_first_row("expenses"), "لا توجد وردية مفتوحة", "There is no open shift"},
      {"receipt_delete", delete_first_row("receipts"), "لا توجد وردية مفتوحة", "There is no open shift"},
      {"customer_country",
       [](MainWindow& window) {
         CustomerDialog dialog(window.customer_service, {}, window.user, Translator(window.translator.language()),
                               &window);
         dialog.name_input->setText("New Buyer");
         // Five letters where a two-letter code is expected, so saving is refused. The customer
         // count checked at the end confirms that nobody was added.
         dialog.country_input->setText("Saudi");
         dialog._save_customer();
       },
       "رمز دولة العميل يجب أن يكون حرفين لاتينيين مثل SA",
       "The customer's country code must be two Latin letters, such as SA"},
      // the tea a purchase brought in was counted gone: the purchase cannot be cancelled
      {"purchase_cancel_stock_floor",
       [this](MainWindow& window) {
         window._show_page("purchase_invoices");
         auto* page = qobject_cast<PurchaseInvoicesPage*>(workspace_widget(window));
         ASSERT_NE(page, nullptr);
         // The table shows invoice numbers, while the fixture keeps the id. The number is looked
         // up first, and the row holding it in column 2 becomes the current one for the cancel
         // action.
         const QString number = sql_value("SELECT invoice_no FROM purchase_invoices WHERE id = ?",
                                          {counted_purchase_id}).toString();
         for (int row = 0; row < page->invoices_table->rowCount(); ++row)
           if (page->invoices_table->item(row, 2)->text() == number) page->invoices_table->setCurrentCell(row, 2);
         page->_cancel_invoice();
       },
       "المخزون غير كاف للصنف شاي أخضر في المستودع المستودع الرئيسي، المتوفر 1.000",
       "Not enough stock of Green Tea in warehouse Main Warehouse; available: 1.000"},
      {"purchase_edit_with_returns",
       [this](MainWindow& window) {
         // Opens the stored invoice that already has a return and saves it without a change. The
         // refusal therefore comes from the returns, not from anything edited.
         PurchaseInvoiceDialog dialog(window.product_service, window.supplier_service, window.purchase_service,
                                      window.cashier_service, window.user,
                                      window.purchase_service->get_invoice(returned_purchase_id), false, &window);
         dialog._save();
       },
       "لا يمكن تعديل فاتورة شراء لها مرتجعات. قم بإلغاء المرتجعات أولاً",
       "A purchase invoice with returns cannot be edited. Cancel its returns first"},
      {"transfer_short",
       [this, prompts](MainWindow& window) {
         InventoryDialog stock(window.inventory_service, window.product_service, window.user, &window);
         InventoryPage* page = stock.page();
         // The page's fields for a transfer are used while its dialog is open, so the work is done
         // in this hook, which the prompter calls with the dialog. Returning Rejected tells the
         // page that the dialog was dismissed.
         prompts->on_dialog = [this, page](QDialog&) {
           QTableWidget* picker = page->product_tables.value(0);
           for (int row = 0; picker && row < picker->rowCount(); ++row)
             if (picker->item(row, 0)->text() == QString::number(tea_id)) picker->setCurrentCell(row, 0);
           page->_add_transfer_product();
           // Asks for 5 where 1.000 is in stock, so the transfer must be refused and the message
           // must name the available quantity. The line has to be added before its quantity cell
           // exists.
           page->transfer_table->item(0, 2)->setText("5");
           // The warehouses are chosen by the id stored with each entry, not by position or
           // caption, because the captions differ between the languages.
           page->from_warehouse_combo->setCurrentIndex(page->from_warehouse_combo->findData(1));
           page->to_warehouse_combo->setCurrentIndex(page->to_warehouse_combo->findData(back_store_id));
           page->_save_transfer();
           return int(QDialog::Rejected);
         };
         page->_open_transfer_dialog();
         // The hook holds a pointer to a page that dies with the local dialog. Left in place, it
         // would run on a dead page at the next dialog.
         prompts->on_dialog = nullptr;
       },
       "الرصيد غير كافٍ للصنف شاي أخضر في المستودع، المتوفر 1.000",
       "Not enough stock of Green Tea in the source warehouse; available: 1.000"},
      {"item_below_zero",
       [this](MainWindow& window) {
         ProductMaterialDialog dialog(window.product_service, window.user, tea_id, 1,
                                      &window);
         // The stock stands at 1.000 and the edit would make it -4.000; both figures appear in the
         // expected message. The balance read at the end must still be 1.0.
         dialog.quantity_input->setText("-4");
         dialog._save();
       },
       "لا يمكن أن يصبح رصيد الصنف شاي أخضر في المستودع المستودع الرئيسي سالباً: الرصيد الحالي 1.000 والرصيد بعد "
       "التعديل -4.000",
       "The balance of Green Tea in warehouse Main Warehouse cannot become negative: it is 1.000 and would be -4.000"},
  };
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    const ShownWindow shown_window(language);
    MainWindow* window = shown_window.window.get();
    for (const Case& c : cases) {
      SCOPED_TRACE(language.toStdString() + " " + c.name);
      // Cleared before each case so that last() cannot return a warning left by the case before
      // it.
      prompts->seen.clear();
      // One yes, enough for the delete question. Assigning a new list also drops an answer that
      // the previous case did not use.
      prompts->answers = {true};
      c.act(*window);
      // Picks the last warning, so a confirmation question asked before the refusal does not get
      // in the way.
      const PromptRecord box = prompts->last(QStringLiteral("warning"));
      EXPECT_EQ(box.text.toStdString(), (language == QLatin1String("ar") ? c.arabic : c.english).toStdString());
      if (language == QLatin1String("en")) {
        // Goes through each box of the case, the question included, and looks at titles as well as
        // texts; the comparison above covers the text of the final warning alone.
        for (const PromptRecord& seen : prompts->seen) {
          EXPECT_FALSE(has_arabic_letter(seen.title) || has_arabic_letter(seen.text))
              << seen.title.toStdString() << ": " << seen.text.toStdString();
        }
      }
    }
  }
  // Nothing was deleted or stored.
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM expenses").toInt(), 3);  // the cash expense and the paid credit ones
  EXPECT_EQ(sql_value("SELECT status FROM purchase_invoices WHERE id = ?", {counted_purchase_id}).toString(),
            "completed");
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM stock_transfers").toInt(), 0);
  EXPECT_DOUBLE_EQ(sql_value("SELECT current_balance FROM product_stocks WHERE product_id = ? AND warehouse_id = 1",
                             {tea_id})
                       .toDouble(),
                   1.0);
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM receipt_vouchers").toInt(), 1);
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM customers").toInt(), 2);
}

// A clerk deactivated while signed in: every page's action is refused by
// the service, and the page tells it in the interface language (English on
// the English program; in Arabic no English sentence of a library).
TEST_F(EveryScreenTest, ADeactivatedUsersActionIsRefusedInTheInterfaceLanguageOnEveryPage) {
  using Action = std::function<void(MainWindow&)>;
  struct Case {
    const char* name;
    Action act;
  };
  auto prompts = std::make_shared<ScriptedPrompter>();
  ScopedPrompter scripted(prompts);
  // The factory hands over a bare pointer; wrapping it here makes each action delete its dialog on
  // return, also when an assertion leaves the action early.
  const auto dialog_of = [](MainWindow& window, const char* screen) {
    return std::unique_ptr<QDialog>(dialog_factory(QString::fromLatin1(screen))(window));
  };
  const QList<Case> cases = {
      {"cashier_open",
       [](MainWindow& window) {
         window._show_page("cashier");
         auto* page = qobject_cast<CashierPage*>(workspace_widget(window));
         // Inside a lambda an ASSERT leaves the lambda and not the test. The case then shows no
         // refusal, and the check for an empty list in the loop below ends the test.
         ASSERT_NE(page, nullptr);
         page->opening_amount->setText("50");
         page->_open_session();
       }},
      {"category_add",
       [&](MainWindow& window) {
         auto dialog = dialog_of(window, "categories");
         auto* categories = qobject_cast<CategoriesDialog*>(dialog.get());
         ASSERT_NE(categories, nullptr);
         categories->name_input->setText("وجبات");
         categories->name_en_input->setText("Snacks");
         categories->_add_category();
       }},
      {"unit_add",
       [&](MainWindow& window) {
         auto dialog = dialog_of(window, "units");
         auto* units = qobject_cast<UnitsDialog*>(dialog.get());
         ASSERT_NE(units, nullptr);
         units->name_input->setText("صينية");
         units->symbol_input->setText("tr");
         units->_add_unit();
       }},
      {"sale_cancel",
       [this](MainWindow& window) {
         window._show_page("sales_invoices");
         auto* page = qobject_cast<SalesInvoicesPage*>(workspace_widget(window));
         ASSERT_NE(page, nullptr);
         // Here the number is searched for in all columns, so the case does not depend on where
         // the page places it. Cells without an item are skipped.
         const QString number =
             sql_value("SELECT invoice_no FROM sales_invoices WHERE id = ?", {credit_sale_id}).toString();
         for (int row = 0; row < page->invoices_table->rowCount(); ++row)
           for (int column = 0; column < page->invoices_table->columnCount(); ++column)
             if (page->invoices_table->item(row, column) && page->invoices_table->item(row, column)->text() == number)
               page->invoices_table->setCurrentCell(row, column);
         page->_delete_selected_invoice();
       }},
      {"sale_return",
       [this](MainWindow& window) {
         window._show_page("sales_returns");
         auto* page = qobject_cast<SalesReturnsPage*>(workspace_widget(window));
         ASSERT_NE(page, nullptr);
         page->invoice_combo->setCurrentIndex(page->invoice_combo->findData(credit_sale_id));
         // Called directly, because choosing an index that is already current sends no change
         // signal. It has to run before the cell widget is fetched, as the invoice's lines are
         // what fill the table.
         page->_invoice_changed();
         auto* quantity = qobject_cast<FigureSpinBox*>(page->items_table->cellWidget(0, 3));
         ASSERT_NE(quantity, nullptr);
         // A return needs a quantity above zero to get as far as the service; with 1 the refusal
         // can be traced to the user's state.
         quantity->setValue(1);
         page->_save_return();
       }},
      {"customer_save",
       [](MainWindow& window) {
         CustomerDialog dialog(window.customer_service, {}, window.user, Translator(window.translator.language()),
                               &window);
         dialog.name_input->setText("New Buyer");
         dialog._save_customer();
       }},
  };
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    const ShownWindow shown_window(language);
    MainWindow* window = shown_window.window.get();
    // Done after the window is built with its signed-in user. The pages stay open and usable, and
    // the refusal has to come when an action is carried out.
    sql_exec("UPDATE users SET is_active = 0 WHERE username = 'boss'");
    for (const Case& c : cases) {
      SCOPED_TRACE(language.toStdString() + " " + c.name);
      prompts->seen.clear();
      // Two answers cover actions that ask more than one question before they reach the service.
      prompts->answers = {true, true};
      c.act(*window);
      // Questions are recorded in the same list, so warnings and errors are picked out first. The
      // last of them is taken as the refusal shown to the user.
      QList<PromptRecord> refusals;
      for (const PromptRecord& seen : prompts->seen)
        if (seen.kind == QLatin1String("warning") || seen.kind == QLatin1String("critical")) refusals << seen;
      ASSERT_FALSE(refusals.isEmpty());
      const PromptRecord& box = refusals.last();
      EXPECT_EQ(box.text.toStdString(),
                (language == QLatin1String("ar") ? "هذا الحساب معطل" : "This account is deactivated"));
      // The two languages are checked differently. In English no Arabic letter may appear in title
      // or text; in Arabic both must contain some, which catches an English sentence passed
      // through from a library.
      for (const PromptRecord& seen : prompts->seen) {
        if (language == QLatin1String("en"))
          EXPECT_FALSE(has_arabic_letter(seen.title) || has_arabic_letter(seen.text))
              << seen.title.toStdString() << ": " << seen.text.toStdString();
        else
          EXPECT_TRUE(has_arabic_letter(seen.title) && has_arabic_letter(seen.text))
              << seen.title.toStdString() << ": " << seen.text.toStdString();
      }
    }
    // Activates the user again so that the window of the next language can be opened with the same
    // account.
    sql_exec("UPDATE users SET is_active = 1 WHERE username = 'boss'");
  }
  // Nothing was stored for the refused user.
  EXPECT_EQ(sql_value("SELECT status FROM sales_invoices WHERE id = ?", {credit_sale_id}).toString(), "completed");
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM sales_returns WHERE invoice_id = ?", {credit_sale_id}).toInt(), 0);
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM customers").toInt(), 2);
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM categories WHERE name_en = 'Snacks'").toInt(), 0);
}


// The entries of a drop-down, as a user opens it.
QStringList choices_of(const QComboBox* combo) {
  QStringList texts;
  // A null drop-down gives an empty list, so a failed cast at the caller turns into a missing
  // expected text and not a crash.
  for (int i = 0; combo && i < combo->count(); ++i) texts << combo->itemText(i);
  return texts;
}

// The lines of a written paper as a reader reads them.
QStringList paper_lines(const QString& path) {
  QFile file(path);
  // Returns a line with the path in place of an empty list, so the failed expectation prints which
  // paper could not be read.
  if (!file.open(QIODevice::ReadOnly)) return {QStringLiteral("(no paper at ") + path + QLatin1Char(')')};
  QString html = QString::fromUtf8(file.readAll());
  // The style block is cut out before the HTML is turned into text, so no style rule can be taken
  // for printed words. The dot has to match line breaks because the block spans lines, and the
  // short match stops at the first closing tag.
  html.remove(QRegularExpression(QStringLiteral("<style>.*?</style>"), QRegularExpression::DotMatchesEverythingOption));
  QStringList lines;
  for (const QString& line : QTextDocumentFragment::fromHtml(html).toPlainText().split(QLatin1Char('\n')))
    if (!line.trimmed().isEmpty()) lines << line.trimmed();
  return lines;
}

// The rows the set-up seeded (the main warehouse, the walk-in customer, the
// chart of accounts) and a product with its English name stored, wherever
// a screen, a choice or a paper names them: in English each reads by its
// English name; a name the shop typed ("Back Store", "Tea House") as typed.
TEST_F(EveryScreenTest, SeededRowsAndProductsReadByTheirEnglishNamesOnScreensChoicesAndPapers) {
  auto prompts = std::make_shared<ScriptedPrompter>();
  ScopedPrompter scripted(prompts);
  const qint64 boss = sql_value("SELECT id FROM users WHERE username = 'boss'").toLongLong();
  // Stores one held sale for the seeded customer 1, with the product name in Arabic as a document
  // keeps it. The held_sales case reads it back and expects the customer's name in the interface
  // language.
  SalesService().hold_sale(boss, {{"customer_id", 1}, {"warehouse_id", 1}},
                           {Record{{"product_id", tea_id}, {"product_name", "شاي أخضر"}, {"quantity", 1},
                                   {"unit_price", 4}}});
  // Copying the balances of warehouse 1 also writes a journal entry that names both warehouses.
  // The journal_of_the_warehouse_copy case looks for that entry through the name "Spare Room".
  InventoryService().create_warehouse(boss, QStringLiteral("Spare Room"), 1, QStringLiteral("all_balances"));
  insert_test_user("clerk", "Secret123", 2, "Clerk Person");
  // Gives the clerk warehouse 1 as default, so the header of the clerk's window has a seeded
  // warehouse name to show.
  sql_exec("UPDATE users SET default_warehouse_id = 1 WHERE username = 'clerk'");

  using Read = std::function<QStringList(MainWindow&)>;
  // Each case returns the texts it read, and the loop at the end does the checking. The Arabic
  // list may be shorter than the English one, since a name the shop typed itself reads alike in
  // both.
  struct Case {
    const char* name;
    Read read;
    QStringList english;  // what it must show in English
    QStringList arabic;   // and in Arabic
  };
  const auto selected_purchase_paper = [this, prompts](MainWindow& window) {
    window._show_page("purchase_invoices");
    auto* page = qobject_cast<PurchaseInvoicesPage*>(workspace_widget(window));
    // ASSERT cannot be used in a function that returns a value, so a marker text is returned
    // instead. It fails the expectations and shows up in their message.
    if (!page) return QStringList{"no page"};
    const QString number =
        sql_value("SELECT invoice_no FROM purchase_invoices WHERE id = ?", {returned_purchase_id}).toString();
    for (int row = 0; row < page->invoices_table->rowCount(); ++row)
      if (page->invoices_table->item(row, 2)->text() == number) page->invoices_table->setCurrentCell(row, 2);
    // Emptied before printing, so that a paper from an earlier case cannot be read in place of one
    // that was not produced.
    prompts->opened_urls.clear();
    page->_print_placeholder();
    return prompts->opened_urls.isEmpty() ? QStringList{"not printed"}
                                          : paper_lines(prompts->opened_urls.last().toLocalFile());
  };
  const QList<Case> cases = {
      {"header_of_a_clerk",
       [](MainWindow& window) {
         // A second main window, signed in as the clerk, stands beside the one under test. The
         // latter is used here only for the language in the file name.
         const auto clerk_window = make_main_window(signed_in(QStringLiteral("clerk"), QStringLiteral("Secret123")));
         const ShopScreen screen(*clerk_window);
         clerk_window->show();
         QTest::qWait(30);
         shoot_screen(*clerk_window, window.translator.language() + QStringLiteral("_header_of_a_clerk"));
         auto* label = clerk_window->findChild<QLabel*>(QStringLiteral("warehouseLabel"));
         // The caption is fixed Arabic in both languages; the name follows it.
         return label ? QStringList{label->text().remove(QStringLiteral("المستودع: "))} : QStringList{"no label"};
       },
       {"Main Warehouse"},
       {"المستودع الرئيسي"}},
      {"transfers_from_warehouse",
       [](MainWindow& window) {
         window._show_page("transfers");
         auto* page = qobject_cast<TransfersPage*>(workspace_widget(window));
         QTest::qWait(30);
         shoot_screen(window, window.translator.language() + QStringLiteral("_transfers_send"));
         return page ? choices_of(page->source_warehouse) : QStringList{"no page"};
       },
       {"Main Warehouse", "Back Store"},
       {"المستودع الرئيسي", "Back Store"}},
      {"purchase_paper", selected_purchase_paper, {"Main Warehouse", "Green Tea", "Tea House"}, {"المستودع الرئيسي", "شاي أخضر"}},
      {"purchase_return_paper",
       [this, prompts](MainWindow& window) {
         window._show_page("purchase_returns");
         auto* page = qobject_cast<PurchaseReturnsPage*>(workspace_widget(window));
         if (!page) return QStringList{"no page"};
         page->invoice_combo->setCurrentIndex(page->invoice_combo->findData(returned_purchase_id));
         page->_invoice_changed();
         // The paper needs a returned quantity, so the first line is set to 1. Nothing is saved:
         // the return is printed from what the page holds at that moment.
         if (FigureSpinBox* quantity = page->_spin(0)) quantity->setValue(1);
         prompts->opened_urls.clear();
         page->_print_return();
         return prompts->opened_urls.isEmpty() ? QStringList{"not printed"}
                                               : paper_lines(prompts->opened_urls.last().toLocalFile());
       },
       {"Main Warehouse", "Green Tea"},
       {"المستودع الرئيسي", "شاي أخضر"}},
      {"warehouse_transfer_items",
       [this, prompts](MainWindow& window) {
         InventoryDialog stock(window.inventory_service, window.product_service, window.user, &window);
         InventoryPage* page = stock.page();
         QStringList texts;
         // Capturing by reference works because the hook runs while _open_transfer_dialog is on
         // the stack, and it is removed before the lambda returns.
         prompts->on_dialog = [&](QDialog& dialog) {
           QTableWidget* picker = page->product_tables.value(0);
           for (int row = 0; picker && row < picker->rowCount(); ++row)
             if (picker->item(row, 0)->text() == QString::number(tea_id)) picker->setCurrentCell(row, 0);
           page->_add_transfer_product();
           dialog.show();
           QTest::qWait(30);
           shoot_screen(dialog, window.translator.language() + QStringLiteral("_warehouse_transfer"));
           // captions_of leaves drop-down entries out, so the choices of both warehouse lists are
           // added by hand.
           texts = captions_of(dialog) + choices_of(page->from_warehouse_combo) + choices_of(page->to_warehouse_combo);
           // Sent in English, the line keeps the product's stored name.
           if (window.translator.language() == QLatin1String("en")) {
             // Only the English pass stores the transfer. That leaves exactly one stored line,
             // which the query after the loop joins into a single name; a second line would appear
             // there after a comma.
             page->to_warehouse_combo->setCurrentIndex(page->to_warehouse_combo->findData(back_store_id));
             page->_save_transfer();
           }
           return int(QDialog::Rejected);
         };
         page->_open_transfer_dialog();
         prompts->on_dialog = nullptr;
         return texts;
       },
       {"Green Tea", "Main Warehouse"},
       {"شاي أخضر", "المستودع الرئيسي"}},
      {"sale_details",
       [this, prompts](MainWindow& window) {
         window._show_page("sales_invoices");
         auto* page = qobject_cast<SalesInvoicesPage*>(workspace_widget(window));
         if (!page) return QStringList{"no page"};
         const QString number =
             sql_value("SELECT invoice_no FROM sales_invoices WHERE id = ?", {credit_sale_id}).toString();
         for (int row = 0; row < page->invoices_table->rowCount(); ++row)
           for (int column = 0; column < page->invoices_table->columnCount(); ++column)
             if (page->invoices_table->item(row, column) && page->invoices_table->item(row, column)->text() == number)
               page->invoices_table->setCurrentCell(row, column);
         QStringList texts;
         prompts->on_dialog = [&texts, &window](QDialog& dialog) {
           dialog.show();
           QTest::qWait(30);
           shoot_screen(dialog, window.translator.language() + QStringLiteral("_sale_details"));
           texts = captions_of(dialog);
           return int(QDialog::Accepted);
         };
         page->_show_invoice_details();
         // The hook writes into a local list and must not be called after this function has
         // returned.
         prompts->on_dialog = nullptr;
         return texts;
       },
       {"Arabic Coffee"},
       {"قهوة عربية"}},
      {"receipt_voucher_customers",
       [](MainWindow& w) {
         AddReceiptDialog dialog(&w, w.receipt_service, w.customer_service, w.settings_service, w.cashier_service,
                                 w.user, w.settings, Translator(w.translator.language()));
         return choices_of(dialog.party_combo);
       },
       {"CASH - Cash Customer", "C-2 - Ali Buyer"},
       {"CASH - عميل نقدي"}},
      {"journal_entry_accounts",
       [](MainWindow& w) {
         JournalEntryDialog dialog(w.journal_service, Translator(w.translator.language()), w.user, &w);
         // Reads the account list in the first cell of the first row. If that cell holds no
         // drop-down, the cast gives null, the list comes back empty and the expected account is
         // reported as missing.
         return choices_of(qobject_cast<QComboBox*>(dialog.table->cellWidget(0, 0)));
       },
       {"1101 - Cash"},
       {"1101 - الصندوق"}},
      {"journal_of_the_warehouse_copy",
       [](MainWindow& window) {
         window._show_page("journals");
         QWidget* page = workspace_widget(window);
         QStringList texts;
         // Keeps only the lines that mention the copied warehouse, so other entries of the journal
         // cannot fail this case. If the entry is absent the list is empty and the expectation
         // fails.
         for (const QString& text : page ? captions_of(*page) : QStringList())
           if (text.contains(QStringLiteral("Spare Room"))) texts << text;
         return texts;
       },
       {"Opening stock of warehouse Spare Room, copied from warehouse Main Warehouse"},
       {"رصيد افتتاحي للمستودع Spare Room بنسخ أرصدة المستودع المستودع الرئيسي"}},
      {"held_sales",
       [](MainWindow& w) {
         HeldInvoicesDialog dialog(w.sales_service, w.user, &w);
         dialog.show();
         QTest::qWait(30);
         shoot_screen(dialog, w.translator.language() + QStringLiteral("_held_sales_with_one"));
         return captions_of(dialog);
       },
       {"Held Invoices", "Cash Customer", "Open Invoice"},
       {"عميل نقدي"}},
  };
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    const ShownWindow shown_window(language);
    for (const Case& c : cases) {
      SCOPED_TRACE(language.toStdString() + " " + c.name);
      const QStringList texts = c.read(*shown_window.window);
      const QStringList& expected = language == QLatin1String("en") ? c.english : c.arabic;
      for (const QString& text : expected) {
        // A part of a line is enough: "1101 - Cash" would be found in a longer entry that contains
        // it. The Arabic check below still looks at the full lines.
        const bool named = std::any_of(texts.begin(), texts.end(), [&](const QString& t) { return t.contains(text); });
        EXPECT_TRUE(named) << text.toStdString() << " in " << texts.join(" || ").toStdString();
      }
      if (language != QLatin1String("en")) continue;
      QStringList arabic;
      // Only the shop's own data is excused here. A case that reads a fixed Arabic caption has to
      // remove it itself, as header_of_a_clerk does with the text in front of the warehouse name.
      for (const QString& text : texts)
        if (has_arabic_letter(text) && !shop_data_texts().contains(text)) arabic << text;
      EXPECT_TRUE(arabic.isEmpty()) << arabic.join(" || ").toStdString();
    }
  }
  // What the documents store stays the names as they were stored.
  EXPECT_EQ(sql_value("SELECT group_concat(product_name) FROM stock_transfer_items").toString(), "شاي أخضر");
  // Guards against a screen or paper that writes a translated name back to the database while
  // showing it.
  EXPECT_EQ(sql_value("SELECT name FROM warehouses WHERE id = 1").toString(), "المستودع الرئيسي");
}


// The boxes the program raises itself, as a cashier meets them: each names
// its buttons in the language the settings were switched to, without a
// restart, and never with the toolkit's own words.
TEST_F(EveryScreenTest, EveryBoxsButtonsReadInTheLanguageSwitchedToWithoutARestart) {
  const QString started_in = interface_language();
  // The toolkit's translations belong to the whole process, so they would carry over into later
  // tests. The destructor puts them back also when an assertion ends the test early.
  struct Restore {
    QString language;
    ~Restore() { apply_qt_catalogue(language); }
  } restore{started_in};
  apply_qt_catalogue(QStringLiteral("ar"));
  const qint64 boss = sql_value("SELECT id FROM users WHERE username = 'boss'").toLongLong();
  ExpenseService expenses;
  // Creates an expense of 12 with the stored Arabic word for the credit payment method, so it
  // starts out unpaid and the pay action has something to ask about. Its category is added in the
  // same expression because the id is needed there.
  const qint64 owed = expenses
                          .create_expense(boss,
                                          {{"category_id", expenses.add_category(boss, QStringLiteral("Rent"))},
                                           {"amount", 12},
                                           {"payment_method", "آجل"},
                                           {"payee", "Owner"}},
                                          boss)
                          .value("id")
                          .toLongLong();
  // The buttons of the next box that opens, which is then closed unanswered.
  const auto buttons_of_next_box = [](const std::function<void()>& open) {
    auto texts = std::make_shared<QStringList>();
    // The handler is set before open() is called, because a modal box does not return control
    // until it is closed. It notes the visible buttons, and reject() then lets open() return.
    on_modal<QDialog>([texts](QDialog* box) {
      for (QAbstractButton* button : box->findChildren<QAbstractButton*>())
        if (button->isVisible()) *texts << button->text().remove(QLatin1Char('&'));
      box->reject();
    });
    open();
    return *texts;
  };
  struct Case {
    const char* name;
    std::function<void(MainWindow&)> open;
    QStringList english;
    QStringList arabic;
  };
  const QList<Case> cases = {
      {"credit_expense_pay",
       [owed](MainWindow& window) {
         window._show_page("expenses");
         auto* page = qobject_cast<ExpensesPage*>(workspace_widget(window));
         ASSERT_NE(page, nullptr);
         for (int row = 0; row < page->expenses_table->rowCount(); ++row)
           if (page->expenses_table->item(row, 0)->text() == QString::number(owed)) page->expenses_table->setCurrentCell(row, 1);
         page->_pay_selected();
       },
       {"OK", "Cancel"},
       {"موافق", "إلغاء"}},
      {"open_shift",
       [](MainWindow& window) { PosPrompts().amount_input(&window, "Open Shift", "Opening amount", 2); },
       {"OK", "Cancel"},
       {"موافق", "إلغاء"}},
      {"held_sales_none_chosen",
       [](MainWindow& window) {
         HeldInvoicesDialog dialog(window.sales_service, window.user, &window);
         // The dialog is created but not run modally, and no sale is chosen in it. The click
         // therefore raises a box of its own, and that is the one the handler catches.
         dialog.open_button->click();
       },
       {"OK"},
       {"موافق"}},
  };
  // Built once, outside the language loop, unlike in the other tests: the point is that one
  // running window changes its language.
  const ShownWindow shown_window(QStringLiteral("ar"));
  MainWindow* window = shown_window.window.get();
  // The window starts in Arabic, so English comes first to make a real change; the second round
  // then switches the same window back.
  for (const QString& language : {QStringLiteral("en"), QStringLiteral("ar")}) {
    // The settings dialog saved another language: the window takes it up.
    put_setting(QStringLiteral("app_language"), language);
    window->_apply_saved_settings();
    QCoreApplication::processEvents();  // the toolkit's own change of language reaches every widget
    for (const Case& c : cases) {
      SCOPED_TRACE(language.toStdString() + " " + c.name);
      QStringList shown = buttons_of_next_box([&] { c.open(*window); });
      // Both lists are sorted because the order of the buttons in a box depends on the style and
      // the platform, and only their wording matters here.
      shown.sort();
      QStringList expected = language == QLatin1String("en") ? c.english : c.arabic;
      expected.sort();
      EXPECT_EQ(shown, expected);
    }
  }
  // The pay box was closed unanswered: the expense is still owed.
  EXPECT_EQ(sql_value("SELECT " + expense_settled_sql() + " FROM expenses WHERE id = ?", {owed}).toInt(), 0);
}

}  // namespace
}  // namespace tarnu::testing
