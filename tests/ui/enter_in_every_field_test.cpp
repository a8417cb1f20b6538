// Enter in the fields of every page and dialog the main window opens, and of
// the editors and child windows they open, in Arabic and in English. One
// Enter in each shown line edit is recorded (every button pressed, box
// shown, window opened or closed) and compared with what that field is for:
// a button that deletes, copies, transfers or closes is never pressed by it.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>
#include <QRegularExpression>

#include "accounting_pos/ui/admin/users_dialog.h"
#include "accounting_pos/ui/books/journals_page.h"
#include "accounting_pos/ui/cash/cashier_page.h"
#include "accounting_pos/ui/cash/expenses_page.h"
#include "accounting_pos/ui/cash/voucher_pages.h"
#include "accounting_pos/ui/catalogue/product_material_dialog.h"
#include "accounting_pos/ui/catalogue/products_list_dialog.h"
#include "accounting_pos/ui/catalogue/units_dialog.h"
#include "accounting_pos/ui/catalogue/warehouses_dialog.h"
#include "accounting_pos/ui/customers/customers_page.h"
#include "accounting_pos/ui/customers/loyalty_page.h"
#include "accounting_pos/ui/customers/suppliers_page.h"
#include "accounting_pos/ui/network/lan_device_dialogs.h"
#include "accounting_pos/ui/network/lan_dialog.h"
#include "accounting_pos/ui/pos/held_invoices_dialog.h"
#include "accounting_pos/ui/pos/pos_dialog.h"
#include "accounting_pos/ui/pos/pos_settings_dialog.h"
#include "accounting_pos/ui/pos/quick_payment_dialog.h"
#include "accounting_pos/ui/purchases/purchase_invoices_page.h"
#include "accounting_pos/ui/sales/sales_invoices_page.h"
#include "accounting_pos/ui/shell/change_password_dialog.h"
#include "accounting_pos/ui/shell/lock_screen_dialog.h"
#include "accounting_pos/ui/shell/login_dialog.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "accounting_pos/ui/shell/setup_wizard.h"
#include "accounting_pos/ui/shell/startup_dialogs.h"
#include "accounting_pos/ui/stock/inventory_page.h"
#include "accounting_pos/ui/widgets/figure_spin_box.h"
#include "accounting_pos/services/auth_service.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/services/user_service.h"
#include "ui/every_screen_fixture.h"
#include "ui/shell/scripted_prompter.h"
#include "ui/window_sources.h"

namespace tarnu::testing {
namespace {

// What one Enter did, in order: "click <caption>" for a button pressed, the
// kind of each box ("warning", "question", ...), "dialog" for a window run
// through the prompter, "modal" for one a screen ran past it, "closed" when
// the screen's window closed, "page left" when the workspace lost the page.
using Events = QStringList;

// The scripted prompter of the widget tests (every question answered No,
// every dialog rejected), writing each box and dialog into `log` while an
// Enter is recorded. Otherwise a dialog that a screen runs goes to
// `open_child`, so that a test can work inside it.
class RecordingPrompter : public ScriptedPrompter {
 public:
  Events* log = nullptr;
  QStringList* titles = nullptr;  // the same events with the windows' titles, for the failure text
  std::function<int(QDialog&)> open_child;

  void information(QWidget* p, const QString& title, const QString& text) override {
    note("information", title);
    ScriptedPrompter::information(p, title, text);
  }
  void warning(QWidget* p, const QString& title, const QString& text) override {
    note("warning", title + QStringLiteral(": ") + text);
    ScriptedPrompter::warning(p, title, text);
  }
  void critical(QWidget* p, const QString& title, const QString& text) override {
    note("critical", title + QStringLiteral(": ") + text);
    ScriptedPrompter::critical(p, title, text);
  }
  bool question(QWidget* p, const QString& title, const QString& text, bool yes) override {
    note("question", text);
    return ScriptedPrompter::question(p, title, text, yes);
  }
  std::optional<QString> text_input(QWidget* p, const QString& title, const QString& label, const QString& initial,
                                    bool password) override {
    note("text input", title);
    return ScriptedPrompter::text_input(p, title, label, initial, password);
  }
  std::optional<QString> choose_item(QWidget* p, const QString& title, const QString& label,
                                     const QStringList& items, int current) override {
    note("choice", title);
    return ScriptedPrompter::choose_item(p, title, label, items, current);
  }
  int exec_dialog(QDialog& dialog) override {
    if (log) {
      note("dialog", dialog.windowTitle());
      return QDialog::Rejected;
    }
    if (!open_child) return QDialog::Rejected;
    const auto run = open_child;  // the hook may be replaced while it runs
    return run(dialog);
  }

  void note(const char* kind, const QString& title) {
    if (!log) return;
    *log << QString::fromLatin1(kind);
    if (titles) *titles << QString::fromLatin1(kind) + QStringLiteral(" \"") + title + QLatin1Char('"');
  }
};

QString plain(QString caption) { return caption.remove(QLatin1Char('&')); }

// The shown line edits of a screen, spin boxes' and editable drop-downs'
// included, in the order the screen made them.
QList<QLineEdit*> shown_line_edits(QWidget& screen) {
  QList<QLineEdit*> edits;
  for (QLineEdit* edit : screen.findChildren<QLineEdit*>())
    if (edit->isVisible() && edit->isEnabled() && edit->window() == screen.window()) edits << edit;
  return edits;
}

QString describe(QLineEdit* edit, int index) {
  QWidget* owner = edit;
  if (qobject_cast<QAbstractSpinBox*>(edit->parentWidget()) || qobject_cast<QComboBox*>(edit->parentWidget()))
    owner = edit->parentWidget();
  QString text = QStringLiteral("#%1 %2").arg(index).arg(QString::fromLatin1(owner->metaObject()->className()));
  if (!owner->objectName().isEmpty()) text += QLatin1Char(' ') + owner->objectName();
  if (!edit->placeholderText().isEmpty()) text += QStringLiteral(" \"") + edit->placeholderText() + QLatin1Char('"');
  return text;
}

struct Pressed {
  Events events;
  QStringList titled;  // the events with their windows' titles
};

// Focuses `field` as a user does, presses Enter once and records what follows.
Pressed press_enter_in(QLineEdit* field, QWidget& screen, RecordingPrompter& prompts) {
  Pressed pressed;
  Events& events = pressed.events;
  const auto add = [&pressed](const QString& event, const QString& title = QString()) {
    pressed.events << event;
    pressed.titled << (title.isEmpty() ? event : event + QStringLiteral(" \"") + title + QLatin1Char('"'));
  };
  QWidget* window = screen.window();
  QList<QMetaObject::Connection> links;
  // On pressed, so that the button's press comes before the boxes its click opens.
  for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
    links << QObject::connect(button, &QAbstractButton::pressed,
                              [add, button] { add(QStringLiteral("click ") + plain(button->text())); });
  }
  if (auto* dialog = qobject_cast<QDialog*>(window))
    links << QObject::connect(dialog, &QDialog::finished, [add] { add(QStringLiteral("closed")); });
  // A box or window that a screen runs itself, past the prompter, is
  // recorded and closed from inside its own event loop.
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [add, window] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == window) return;
    add(QStringLiteral("modal"), modal->windowTitle());
    if (auto* dialog = qobject_cast<QDialog*>(modal))
      dialog->reject();
    else
      modal->close();
  });
  watcher.start(10);
  QPointer<QWidget> page = &screen;

  // The window that closed last hands the activation back to the main
  // window from the event loop: the screen asks for it until it has it.
  const auto has_focus = [field] {
    QWidget* focus = QApplication::focusWidget();
    return focus && (focus == field || focus->isAncestorOf(field) || field->focusProxy() == focus);
  };
  for (int attempt = 0; attempt < 5 && !has_focus(); ++attempt) {
    QCoreApplication::processEvents();
    window->activateWindow();
    if (!QTest::qWaitFor([window] { return QApplication::activeWindow() == window; }, 2000)) continue;
    field->setFocus(Qt::TabFocusReason);
  }
  EXPECT_TRUE(has_focus()) << "the field did not take the focus";
  QWidget* target = QApplication::focusWidget();
  if (!has_focus()) target = field;
  prompts.log = &events;
  prompts.titles = &pressed.titled;
  QTest::keyClick(target, Qt::Key_Return);
  QCoreApplication::processEvents();
  prompts.log = nullptr;
  prompts.titles = nullptr;
  watcher.stop();
  for (const auto& link : links) QObject::disconnect(link);
  if (!page) add(QStringLiteral("page left"));
  return pressed;
}

// What Enter in a field does, in the texts of `t`; nothing unless the table says.
using Expected = std::function<Events(const Translator& t)>;
Expected nothing() {
  return [](const Translator&) { return Events{}; };
}
Events clicked(const QString& caption) { return {QStringLiteral("click ") + plain(caption)}; }

using Body = std::function<void(QWidget& screen)>;

struct FieldCase {
  std::function<QWidget*(QWidget& screen)> find;
  Expected expected;
};

struct ScreenCase {
  QString name;
  // Builds the screen afresh and runs `body` on it while it is shown.
  std::function<void(MainWindow&, RecordingPrompter&, const Body& body)> with;
  // The state the screen is tried in (a row selected, a code scanned).
  std::function<void(QWidget&)> prepare = nullptr;
  // What Enter does in each field the cases below do not name.
  Expected every_field = nothing();
  QList<FieldCase> fields = {};
  // A plain QDialog has no class of its own: the function that builds it.
  QString built_in = {};
};

template <class T>
T* as(QWidget& screen) {
  T* typed = qobject_cast<T*>(&screen);
  return typed ? typed : screen.findChild<T*>();
}

// A field of the screen of type T, by a member of T.
template <class T, class F>
std::function<QWidget*(QWidget&)> member(F T::*field) {
  return [field](QWidget& screen) -> QWidget* {
    T* typed = as<T>(screen);
    return typed ? typed->*field : nullptr;
  };
}

void select_row_with(QTableWidget* table, int column, const QString& text) {
  for (int row = 0; row < table->rowCount(); ++row)
    if (table->item(row, column) && table->item(row, column)->text() == text) table->selectRow(row);
}

// A dialog built by `make`, shown beside the main window.
auto dialog_made_by(std::function<QDialog*(MainWindow&)> make) {
  return [make](MainWindow& w, RecordingPrompter&, const Body& body) {
    std::unique_ptr<QDialog> dialog(make(w));
    dialog->show();
    body(*dialog);
    dialog->close();
  };
}

// A page of the main menu in the window's workspace.
auto page_named(const QString& screen) {
  return [screen](MainWindow& w, RecordingPrompter&, const Body& body) {
    w._show_page(screen);
    QCoreApplication::processEvents();  // the workspace shows its new page from the event loop
    QWidget* page = workspace_widget(w);
    ASSERT_NE(page, nullptr);
    body(*page);
  };
}

// A window that `open` makes a screen run, worked on while it runs.
void inside_child(RecordingPrompter& prompts, const Body& body, const std::function<void()>& open) {
  prompts.open_child = [&body](QDialog& child) {
    child.show();
    body(child);
    return int(QDialog::Rejected);
  };
  open();
  prompts.open_child = nullptr;
}

auto page_child(const QString& screen, std::function<void(QWidget& page)> open) {
  return [screen, open](MainWindow& w, RecordingPrompter& prompts, const Body& body) {
    w._show_page(screen);
    QCoreApplication::processEvents();
    QWidget* page = workspace_widget(w);
    ASSERT_NE(page, nullptr);
    inside_child(prompts, body, [&] { open(*page); });
  };
}

// The window a page opens for the first row of its table.
template <class T>
auto first_row_then(const QString& screen, QTableWidget* T::*table, void (T::*open)()) {
  return page_child(screen, [table, open](QWidget& page) {
    T* typed = as<T>(page);
    (typed->*table)->setCurrentCell(0, 1);
    (typed->*open)();
  });
}

// The stock count or the warehouse transfer of the stock window.
auto stock_child(void (InventoryPage::*open)()) {
  return [open](MainWindow& w, RecordingPrompter& prompts, const Body& body) {
    InventoryDialog stock(w.inventory_service, w.product_service, w.user, &w);
    stock.show();
    inside_child(prompts, body, [&] { (stock.page()->*open)(); });
  };
}

// The main device's service as its pairing dialogs see it: one code, no device.
struct QuietPairing : network::PairingServer {
  network::MessageList list_devices() override { return {}; }
  QString start_pairing() override { return QStringLiteral("482913"); }
  void stop_pairing() override {}
  int pairing_seconds_left() override { return 599; }
  void revoke_device(const QString&) override {}
};
QuietPairing& quiet_pairing() {
  static QuietPairing server;
  return server;
}

// The sale window as the payment pad sees it: a paid field and the sales
// it was asked to finish.
struct PadHost : QuickPaymentHost {
  QWidget* window = nullptr;
  Translator translator{QStringLiteral("ar")};
  QVariantMap settings;
  QLineEdit paid;
  int finished = 0;
  QWidget* sale_window() override { return window; }
  const Translator& sale_translator() const override { return translator; }
  const QVariantMap& sale_pos_settings() const override { return settings; }
  QString net_total_text() const override { return QStringLiteral("15.00"); }
  QString current_payment_method() const override { return QStringLiteral("نقد"); }
  QLineEdit* paid_field() override { return &paid; }
  void set_paid_touched(bool) override {}
  bool paid_touched() const override { return false; }
  void refuse_scanned_code(const QString&, const QString&) override {}
  void recalculate_totals() override {}
  void finish_sale() override { ++finished; }
  void focus_barcode_input() override {}
};
PadHost& pad_host() {
  static PadHost host;
  return host;
}

// The clerk the fixture adds, whose password the forced change sets.
qint64 clerk_id() { return sql_value(QStringLiteral("SELECT id FROM users WHERE username = 'clerk1'")).toLongLong(); }

// Every screen of the menu, then the editors and windows they open.
QList<ScreenCase> every_screen() {
  QList<ScreenCase> screens;
  for (const auto& group : MENU_GROUPS()) {
    for (const MenuEntry& entry : group) {
      if (entry.is_dialog ? !dialog_factory(entry.screen) : !page_factory(entry.screen)) continue;
      ScreenCase screen{entry.screen, nullptr};
      if (entry.is_dialog)
        screen.with = dialog_made_by([factory = dialog_factory(entry.screen)](MainWindow& w) { return factory(w); });
      else
        screen.with = page_named(entry.screen);
      screens << screen;
    }
  }
  const auto editor = [](const char* name, std::function<QDialog*(MainWindow&)> make) {
    return ScreenCase{QString::fromLatin1(name), dialog_made_by(std::move(make))};
  };
  screens
      << editor("customer_editor",
                [](MainWindow& w) { return new CustomerDialog(w.customer_service, {}, w.user, w.translator, &w); })
      << editor("supplier_editor",
                [](MainWindow& w) { return new SupplierDialog(w.supplier_service, {}, w.user, w.translator, &w); })
      << editor("item_editor",
                [](MainWindow& w) { return new ProductMaterialDialog(w.product_service, w.user, std::nullopt, 1, &w); })
      << editor("journal_editor",
                [](MainWindow& w) { return new JournalEntryDialog(w.journal_service, w.translator, w.user, &w); })
      << editor("expense_editor",
                [](MainWindow& w) {
                  return new AddExpenseDialog(w.expense_service, w.cashier_service, w.user, w.translator, &w);
                })
      << editor("receipt_editor",
                [](MainWindow& w) {
                  return new AddReceiptDialog(&w, w.receipt_service, w.customer_service, w.settings_service,
                                              w.cashier_service, w.user, w.settings, w.translator);
                })
      << editor("payment_editor",
                [](MainWindow& w) {
                  return new AddPaymentDialog(&w, w.payment_service, w.supplier_service, w.cashier_service, w.user,
                                              w.translator);
                })
      << editor("purchase_editor",
                [](MainWindow& w) {
                  return new PurchaseInvoiceDialog(w.product_service, w.supplier_service, w.purchase_service,
                                                   w.cashier_service, w.user, {}, false, &w);
                })
      << editor("warehouses", [](MainWindow& w) { return new WarehousesDialog(w.inventory_service, w.user, &w); })
      << editor("held_sales", [](MainWindow& w) { return new HeldInvoicesDialog(w.sales_service, w.user, &w); })
      << editor("pos_settings",
                [](MainWindow& w) {
                  return new PosSettingsDialog(w.settings_service, w.user.value(QStringLiteral("id")).toLongLong(), &w);
                })
      << editor("lock", [](MainWindow& w) { return new LockScreenDialog(w.user, w.translator, nullptr, &w); })
      << editor("network", [](MainWindow& w) { return new LanDialog(&w); })
      // the windows before the main window: it stands beside them here
      << editor("sign_in",
                [](MainWindow&) {
                  return new LoginWindow(std::make_shared<AuthService>(), std::make_shared<SettingsService>());
                })
      << editor("password_change",
                [](MainWindow& w) {
                  return new ChangePasswordDialog(std::make_shared<UserService>(), clerk_id(), &w);
                })
      << editor("setup", [](MainWindow& w) { return new StartupWizard(&w); })
      << editor("products_list", [](MainWindow& w) { return new ProductsListDialog(w.product_service, w.user, &w); })
      << editor("quick_payment",
                [](MainWindow& w) {
                  pad_host().window = &w;
                  pad_host().translator = w.translator;
                  return new QuickPaymentDialog(&pad_host());
                })
      << editor("pairing_code", [](MainWindow& w) { return new PairingDialog(quiet_pairing(), &w); })
      << editor("paired_devices", [](MainWindow& w) { return new DevicesDialog(quiet_pairing(), &w); });
  const auto built_in = [](const char* name, auto with, const char* function) {
    ScreenCase screen{QString::fromLatin1(name), std::move(with)};
    screen.built_in = QString::fromLatin1(function);
    return screen;
  };
  const auto customer_history = [](void (CustomersPage::*open)()) {
    return page_child(QStringLiteral("customers"), [open](QWidget& page) {
      auto* customers = as<CustomersPage>(page);
      QTableWidget* table = customers->customers_table;
      for (int row = 0; row < table->rowCount(); ++row)
        if (table->item(row, 2)->text() == QLatin1String("Ali Buyer")) table->setCurrentCell(row, 2);
      (customers->*open)();
    });
  };
  screens << built_in("stock_count", stock_child(&InventoryPage::_open_adjustment_dialog),
                      "InventoryPage::_run_child_dialog")
          << built_in("stock_transfer", stock_child(&InventoryPage::_open_transfer_dialog),
                      "InventoryPage::_run_child_dialog")
          << built_in("shift_editor",
                      first_row_then(QStringLiteral("cashier"), &CashierPage::sessions_table,
                                     &CashierPage::_edit_selected_session),
                      "CashierPage::_edit_selected_session")
          << built_in("invoice_details",
                      first_row_then(QStringLiteral("sales_invoices"), &SalesInvoicesPage::invoices_table,
                                     &SalesInvoicesPage::_show_invoice_details),
                      "SalesInvoicesPage::_show_invoice_details")
          << built_in("customer_statement", customer_history(&CustomersPage::_show_statement_dialog),
                      "CustomersPage::_history_window")
          << built_in("points_history", customer_history(&CustomersPage::_show_points_dialog),
                      "CustomersPage::_history_window")
          << ScreenCase{QStringLiteral("supplier_statement"),
                        page_child(QStringLiteral("suppliers"),
                                   [](QWidget& page) { as<SuppliersPage>(page)->_show_statement(); })}
          << ScreenCase{QStringLiteral("points_adjustment"),
                        page_child(QStringLiteral("loyalty"), [](QWidget& page) { as<LoyaltyPage>(page)->_adjust_points(); })};
  return screens;
}

ScreenCase& screen_named(QList<ScreenCase>& screens, const char* name) {
  for (ScreenCase& s : screens)
    if (s.name == QLatin1String(name)) return s;
  ADD_FAILURE() << "no screen " << name;
  static ScreenCase none;
  return none;
}

class EnterInEveryField : public EveryScreenFixture {
 protected:
  void SetUp() override {
    EveryScreenFixture::SetUp();
    insert_test_user("clerk1", "Secret123", 2, "First Clerk");
    prompts = std::make_shared<RecordingPrompter>();
    scripted = std::make_unique<ScopedPrompter>(prompts);
  }
  void TearDown() override {
    scripted.reset();
    EveryScreenFixture::TearDown();
  }

  std::shared_ptr<RecordingPrompter> prompts;
  std::unique_ptr<ScopedPrompter> scripted;
};

TEST_F(EnterInEveryField, DoesWhatItsFieldIsForAndPressesNoOtherButton) {
  QList<ScreenCase> screens = every_screen();
  // The state that matters: a user and a unit selected, a code scanned into
  // the stock search, the network dialog on its page for another device.
  screen_named(screens, "users").prepare = [](QWidget& s) {
    select_row_with(as<UsersDialog>(s)->table, 1, QStringLiteral("clerk1"));
  };
  screen_named(screens, "units").prepare = [](QWidget& s) { as<UnitsDialog>(s)->table->selectRow(0); };
  screen_named(screens, "inventory").prepare = [](QWidget& s) {
    QTest::keyClicks(as<InventoryPage>(s)->stock_search, QStringLiteral("C1"));
  };
  screen_named(screens, "network").prepare = [](QWidget& s) { as<LanDialog>(s)->pages->setCurrentIndex(2); };
  // What Enter is for where it does something.
  screen_named(screens, "settings").every_field = [](const Translator& t) {
    // its Part's standard Save and Cancel box: Save is the dialog's Enter
    return clicked(t.text(QStringLiteral("settings.save"))) << QStringLiteral("information") << QStringLiteral("closed");
  };
  screen_named(screens, "points_adjustment").every_field = [](const Translator& t) {
    // a standard OK and Cancel box: OK adjusts, and without the reason it asks for says so
    return clicked(t.text(QStringLiteral("common.ok"))) << QStringLiteral("warning");
  };
  // the name field saves: without a name it says so, once
  screen_named(screens, "warehouses").fields = {
      {member(&WarehousesDialog::name_input), [](const Translator&) { return Events{QStringLiteral("warning")}; }}};
  // the open button is the held sales' default: with none held it asks to choose one
  screen_named(screens, "held_sales").fields = {
      {member(&HeldInvoicesDialog::search_input), [](const Translator& t) {
         return clicked(t.text(QStringLiteral("held.open_invoice"))) << QStringLiteral("warning");
       }}};
  // the payment pad's one action: Enter anywhere in it finishes the sale
  screen_named(screens, "quick_payment").every_field = [](const Translator&) {
    return Events{QStringLiteral("closed")};
  };
  // The idle lock, the sign-in, the forced password change and the set-up
  // act on Enter once they are filled in (below); as they open, a stray
  // Enter does nothing and counts as no attempt.

  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    const ShownWindow shown(language);
    MainWindow& window = *shown.window;
    const Translator translator(language);
    for (const ScreenCase& screen : screens) {
      // How many fields the screen shows; then each one on a screen of its own.
      int count = -1;
      screen.with(window, *prompts, [&](QWidget& s) {
        if (screen.prepare) screen.prepare(s);
        count = int(shown_line_edits(s).size());
      });
      ASSERT_GE(count, 0) << screen.name.toStdString() << " did not open";
      for (int index = 0; index < count; ++index) {
        screen.with(window, *prompts, [&](QWidget& s) {
          if (screen.prepare) screen.prepare(s);
          const QList<QLineEdit*> edits = shown_line_edits(s);
          ASSERT_EQ(edits.size(), count) << screen.name.toStdString();
          QLineEdit* field = edits[index];
          Events expected = screen.every_field(translator);
          for (const FieldCase& c : screen.fields) {
            QWidget* named = c.find(s);
            if (named && (named == field || named->isAncestorOf(field))) expected = c.expected(translator);
          }
          const Pressed pressed = press_enter_in(field, s, *prompts);
          if (pressed.events != expected)
            ADD_FAILURE() << language.toStdString() << " " << screen.name.toStdString() << " "
                          << describe(field, index).toStdString()
                          << "\n  did:      " << pressed.titled.join(QStringLiteral(" | ")).toStdString()
                          << "\n  expected: " << expected.join(QStringLiteral(" | ")).toStdString();
        });
      }
    }
  }
}

// Enter in forms filled in as a user does: it adds or saves what its own
// field is for, or nothing, and never deletes, asks to delete or adds twice.
TEST_F(EnterInEveryField, InAFilledFormItDoesTheFieldsOwnActionOnce) {
  QList<ScreenCase> screens = every_screen();
  const auto count_of = [](const char* sql) { return sql_value(QString::fromLatin1(sql)).toInt(); };
  const auto type_into = [](QLineEdit* field, const char* text) {
    field->clear();
    QTest::keyClicks(field, QString::fromUtf8(text));
  };
  const auto new_user = [type_into](QWidget& s) {
    auto* users = as<UsersDialog>(s);
    users->_clear_user_form();
    type_into(users->username, "clerk2");
    type_into(users->full_name, "Second Clerk");
    type_into(users->password, "Secret12345");
  };
  // The new user is added, or nothing happens; no user is deleted or asked
  // about, and the delete button is never pressed.
  const auto users_kept = [count_of](const Events& events, QWidget& s) {
    const bool added = count_of("SELECT COUNT(*) FROM users WHERE username = 'clerk2'") == 1;
    EXPECT_TRUE(events.isEmpty() || added) << events.join(QStringLiteral(" | ")).toStdString();
    EXPECT_FALSE(events.contains(clicked(as<UsersDialog>(s)->delete_btn->text()).first()));
    EXPECT_FALSE(events.contains(QStringLiteral("question")));
    EXPECT_EQ(count_of("SELECT COUNT(*) FROM users WHERE username = 'clerk1' AND is_deleted = 0"), 1);
    EXPECT_LE(count_of("SELECT COUNT(*) FROM users WHERE username = 'clerk2'"), 1);
  };
  // The stock window behind one of its documents, with one line added.
  const auto page_of = [](QWidget& document) { return qobject_cast<InventoryPage*>(document.parentWidget()); };
  const auto one_line = [page_of](void (InventoryPage::*add)()) {
    return [page_of, add](QWidget& s) {
      InventoryPage* page = page_of(s);
      page->product_tables.value(0)->setCurrentCell(0, 1);
      (page->*add)();
    };
  };
  const auto still_one_line = [page_of](QPointer<QTableWidget> InventoryPage::*lines) {
    return [page_of, lines](const Events& e, QWidget& s) {
      EXPECT_TRUE(e.isEmpty()) << e.join(QStringLiteral(" | ")).toStdString();
      EXPECT_EQ((page_of(s)->*lines)->rowCount(), 1);
    };
  };
  // The one-action forms: Enter in a field acts once the form is complete.
  const auto acted_once = [](const char* button, std::initializer_list<const char*> after) {
    // The list's own array lives only as long as the call: keep a copy.
    QStringList then;
    for (const char* event : after) then << QString::fromLatin1(event);
    return [button, then](const Events& e, QWidget& s) {
      Events expected = clicked(s.findChild<QPushButton*>(QString::fromLatin1(button))->text());
      expected << then;
      EXPECT_EQ(e.join(QStringLiteral(" | ")).toStdString(), expected.join(QStringLiteral(" | ")).toStdString());
    };
  };
  const auto did_nothing = [](const Events& e, QWidget&) {
    EXPECT_TRUE(e.isEmpty()) << e.join(QStringLiteral(" | ")).toStdString();
  };
  auto signed_in = std::make_shared<int>(0);
  const auto sign_in_form = [type_into, signed_in](QWidget& s) {
    auto* login = as<LoginWindow>(s);
    *signed_in = 0;
    QObject::connect(login, &LoginWindow::login_successful, login, [signed_in] { ++*signed_in; });
    type_into(login->username_input, "boss");
    type_into(login->password_input, "Secret123");
  };
  const auto signed_in_once = [signed_in](const Events& e, QWidget& s) {
    EXPECT_EQ(e.join(QStringLiteral(" | ")).toStdString(), clicked(as<LoginWindow>(s)->login_button->text()).first().toStdString());
    EXPECT_EQ(*signed_in, 1);
  };
  // A new password for each case, so that each change is one of its own.
  auto changes = std::make_shared<int>(0);
  const auto new_password = [changes] { return QStringLiteral("Fresh%1pass").arg(*changes); };
  const auto both_passwords = [type_into, changes, new_password](QWidget& s) {
    ++*changes;
    auto* change = as<ChangePasswordDialog>(s);
    type_into(change->password, new_password().toUtf8().constData());
    type_into(change->confirm, new_password().toUtf8().constData());
  };
  const auto password_changed_once = [acted_once, new_password](const Events& e, QWidget& s) {
    acted_once("savePasswordButton", {"closed"})(e, s);
    EXPECT_TRUE(AuthService().authenticate(QStringLiteral("clerk1"), new_password()).has_value());
  };
  const auto setup_filled = [type_into](QWidget& s) {
    auto* setup = as<StartupWizard>(s);
    type_into(setup->store_name_input, "Corner Shop");
    type_into(setup->admin_name_input, "Shop Owner");
    type_into(setup->admin_username_input, "owner");
    type_into(setup->password_input, "Owner2026pass");
    // a confirmation that differs: the set-up goes on to its check and stops there
    type_into(setup->confirm_password_input, "Owner2026past");
  };
  struct Case {
    const char* name;
    const char* screen;
    std::function<void(QWidget&)> fill;
    std::function<QLineEdit*(QWidget&)> field;
    std::function<void(const Events&, QWidget&)> check;
  };
  const QList<Case> cases = {
      {"new user, Enter in the user name", "users", new_user, [](QWidget& s) { return as<UsersDialog>(s)->username; },
       users_kept},
      {"new user, Enter in the full name", "users", new_user, [](QWidget& s) { return as<UsersDialog>(s)->full_name; },
       users_kept},
      {"new user, Enter in the password", "users", new_user, [](QWidget& s) { return as<UsersDialog>(s)->password; },
       users_kept},
      {"chosen user renamed", "users",
       [type_into](QWidget& s) {
         auto* users = as<UsersDialog>(s);
         select_row_with(users->table, 1, QStringLiteral("clerk1"));
         type_into(users->full_name, "Renamed Clerk");
       },
       [](QWidget& s) { return as<UsersDialog>(s)->full_name; },
       users_kept},
      {"chosen unit given another English name", "units",
       [type_into](QWidget& s) {
         auto* units = as<UnitsDialog>(s);
         units->table->selectRow(0);
         type_into(units->name_en_input, "Another Name");
       },
       [](QWidget& s) { return as<UnitsDialog>(s)->name_en_input; },
       [count_of](const Events& e, QWidget&) {
         EXPECT_TRUE(e.isEmpty()) << e.join(QStringLiteral(" | ")).toStdString();
         EXPECT_EQ(count_of("SELECT COUNT(*) FROM units"), 11);  // the ten seeded and the crate
       }},
      {"warehouse named", "warehouses",
       [type_into](QWidget& s) { type_into(as<WarehousesDialog>(s)->name_input, "Cold Room"); },
       [](QWidget& s) { return as<WarehousesDialog>(s)->name_input; },
       [count_of](const Events& e, QWidget&) {
         EXPECT_EQ(e, Events{QStringLiteral("information")});
         EXPECT_EQ(count_of("SELECT COUNT(*) FROM warehouses WHERE name = 'Cold Room'"), 1);
         sql_exec("DELETE FROM warehouses WHERE name = 'Cold Room'");
       }},
      {"new expense category named", "expense_editor",
       [type_into](QWidget& s) { type_into(as<AddExpenseDialog>(s)->new_category_input, "Fuel"); },
       [](QWidget& s) { return as<AddExpenseDialog>(s)->new_category_input; },
       [count_of](const Events& e, QWidget& s) {
         EXPECT_TRUE(e.isEmpty()) << e.join(QStringLiteral(" | ")).toStdString();
         EXPECT_EQ(count_of("SELECT COUNT(*) FROM expense_categories WHERE name = 'Fuel'"), 1);
         EXPECT_EQ(as<AddExpenseDialog>(s)->category_combo->currentText(), QStringLiteral("Fuel"));
         sql_exec("DELETE FROM expense_categories WHERE name = 'Fuel'");
       }},
      {"journal entry described", "journal_editor",
       [type_into](QWidget& s) { type_into(as<JournalEntryDialog>(s)->desc_edit, "Rent of May"); },
       [](QWidget& s) { return as<JournalEntryDialog>(s)->desc_edit; },
       [](const Events& e, QWidget& s) {
         EXPECT_TRUE(e.isEmpty()) << e.join(QStringLiteral(" | ")).toStdString();
         EXPECT_EQ(as<JournalEntryDialog>(s)->table->rowCount(), 2);  // the two lines it opens with
       }},
      {"stock count with a line, Enter in its number", "stock_count", one_line(&InventoryPage::_add_adjustment_product),
       [page_of](QWidget& s) { return page_of(s)->adjustment_no_input.data(); },
       still_one_line(&InventoryPage::adjustment_table)},
      {"transfer with a line, Enter in its number", "stock_transfer", one_line(&InventoryPage::_add_transfer_product),
       [page_of](QWidget& s) { return page_of(s)->transfer_no_input.data(); },
       still_one_line(&InventoryPage::transfer_table)},
      {"sign-in filled, Enter in the user name", "sign_in", sign_in_form,
       [](QWidget& s) { return as<LoginWindow>(s)->username_input; }, signed_in_once},
      {"sign-in filled, Enter in the password", "sign_in", sign_in_form,
       [](QWidget& s) { return as<LoginWindow>(s)->password_input; }, signed_in_once},
      {"sign-in without a password, Enter in the user name", "sign_in",
       [type_into](QWidget& s) { type_into(as<LoginWindow>(s)->username_input, "boss"); },
       [](QWidget& s) { return as<LoginWindow>(s)->username_input; }, did_nothing},
      {"both new passwords typed, Enter in the first", "password_change", both_passwords,
       [](QWidget& s) { return as<ChangePasswordDialog>(s)->password; }, password_changed_once},
      {"both new passwords typed, Enter in the confirmation", "password_change", both_passwords,
       [](QWidget& s) { return as<ChangePasswordDialog>(s)->confirm; }, password_changed_once},
      {"only the new password typed, Enter in it", "password_change",
       [type_into](QWidget& s) { type_into(as<ChangePasswordDialog>(s)->password, "Fresh0pass"); },
       [](QWidget& s) { return as<ChangePasswordDialog>(s)->password; }, did_nothing},
      {"lock with the password typed", "lock",
       [type_into](QWidget& s) { type_into(as<LockScreenDialog>(s)->password_input, "Secret123"); },
       [](QWidget& s) { return as<LockScreenDialog>(s)->password_input; },
       [acted_once](const Events& e, QWidget& s) {
         acted_once("posFinishButton", {"closed"})(e, s);
         EXPECT_EQ(as<LockScreenDialog>(s)->result(), int(QDialog::Accepted));
       }},
      {"set-up filled, Enter in the store name", "setup", setup_filled,
       [](QWidget& s) { return as<StartupWizard>(s)->store_name_input; }, acted_once("setupSaveButton", {"warning"})},
      {"set-up filled, Enter in the confirmation", "setup", setup_filled,
       [](QWidget& s) { return as<StartupWizard>(s)->confirm_password_input; },
       acted_once("setupSaveButton", {"warning"})},
      {"set-up without the confirmation, Enter in the password", "setup",
       [setup_filled](QWidget& s) {
         setup_filled(s);
         as<StartupWizard>(s)->confirm_password_input->clear();
       },
       [](QWidget& s) { return as<StartupWizard>(s)->password_input; }, did_nothing},
  };
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    const ShownWindow shown(language);
    for (const Case& c : cases) {
      SCOPED_TRACE(language.toStdString() + " " + c.name);
      bool opened = false;
      screen_named(screens, c.screen).with(*shown.window, *prompts, [&](QWidget& s) {
        opened = true;
        c.fill(s);
        // a look at the filled form, its default button marked, when asked for
        if (qEnvironmentVariableIsSet("TARNU_SHOT_DIR"))
          s.window()->grab().save(QDir(qEnvironmentVariable("TARNU_SHOT_DIR"))
                                      .filePath(language + QLatin1Char('_') + QLatin1String(c.screen) +
                                                QStringLiteral(".png")));
        const Pressed pressed = press_enter_in(c.field(s), s, *prompts);
        SCOPED_TRACE(pressed.titled.join(QStringLiteral(" | ")).toStdString());
        c.check(pressed.events, s);
      });
      EXPECT_TRUE(opened);
    }
  }
}

// Runs `open`, which shows a box of Qt's and waits for its answer; types
// `typed` into the box's field, if any, and presses Enter once in it.
template <class F>
auto enter_in_the_box(F open, const QString& typed = QString()) {
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&answer, typed] {
    QWidget* box = QApplication::activeModalWidget();
    if (!box || !box->isVisible() || QApplication::activeWindow() != box) return;
    answer.stop();
    if (!typed.isNull()) {
      if (auto* field = box->findChild<QLineEdit*>()) {
        field->selectAll();
        QTest::keyClicks(field, typed);
      }
    }
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus && focus->window() == box ? focus : box, Qt::Key_Return);
  });
  answer.start(10);
  return open();
}

// Qt's own boxes that the program builds in a function: Enter gives the
// answer each names as its default, or confirms what was typed.
struct BoxCase {
  const char* name;
  QString built_in;  // the function that builds it and the box's Qt class
  std::function<QString(MainWindow&)> enter;  // the answer after one Enter
  QString answer;
};

QList<BoxCase> every_box() {
  const auto text_of = [](const std::optional<QString>& value) {
    return value ? *value : QStringLiteral("(none)");
  };
  return {
      {"a code box confirms the code", QStringLiteral("Prompter::text_input QInputDialog"),
       [text_of](MainWindow& w) {
         return text_of(enter_in_the_box(
             [&w] { return prompter().text_input(&w, QStringLiteral("Code"), QStringLiteral("Code:")); },
             QStringLiteral("482 913")));
       },
       QStringLiteral("482 913")},
      {"a password box confirms the password", QStringLiteral("Prompter::text_input QInputDialog"),
       [text_of](MainWindow& w) {
         return text_of(enter_in_the_box(
             [&w] {
               return prompter().text_input(&w, QStringLiteral("Password"), QStringLiteral("Password:"), QString(),
                                            true);
             },
             QStringLiteral("Backup-2026")));
       },
       QStringLiteral("Backup-2026")},
      {"a choice confirms the chosen item", QStringLiteral("item_choice_dialog QInputDialog"),
       [text_of](MainWindow& w) {
         return text_of(enter_in_the_box([&w] {
           return prompter().choose_item(&w, QStringLiteral("Pick"), QStringLiteral("Pick:"),
                                         {QStringLiteral("First"), QStringLiteral("Second")}, 1);
         }));
       },
       QStringLiteral("Second")},
      {"an amount box confirms the amount", QStringLiteral("PosPrompts::amount_input QInputDialog"),
       [](MainWindow& w) {
         const std::optional<double> amount = enter_in_the_box(
             [&w] { return PosPrompts().amount_input(&w, QStringLiteral("Paid"), QStringLiteral("Paid:"), 2); },
             QStringLiteral("12.50"));
         return amount ? QString::number(*amount) : QStringLiteral("(none)");
       },
       QStringLiteral("12.5")},
      {"a question answers its default No", QStringLiteral("run_box QMessageBox"),
       [](MainWindow& w) {
         return enter_in_the_box([&w] { return prompter().question(&w, QStringLiteral("Q"), QStringLiteral("Go?")); })
                    ? QStringLiteral("yes")
                    : QStringLiteral("no");
       },
       QStringLiteral("no")},
      {"a question answers its default Yes", QStringLiteral("run_box QMessageBox"),
       [](MainWindow& w) {
         return enter_in_the_box(
                    [&w] { return prompter().question(&w, QStringLiteral("Q"), QStringLiteral("Go?"), true); })
                    ? QStringLiteral("yes")
                    : QStringLiteral("no");
       },
       QStringLiteral("yes")},
      {"the start-up retry box tries again", QStringLiteral("ask_database_retry QMessageBox"),
       [](MainWindow&) {
         return enter_in_the_box([] { return ask_database_retry(QStringLiteral("no answer")); }) ==
                        DatabaseRetryChoice::Retry
                    ? QStringLiteral("retry")
                    : QStringLiteral("other");
       },
       QStringLiteral("retry")},
      {"after a sale, Enter prints", QStringLiteral("PosPrompts::after_sale_print QMessageBox"),
       [](MainWindow& w) {
         return enter_in_the_box([&w] {
                  return PosPrompts().after_sale_print(&w, QStringLiteral("Done"), QStringLiteral("Saved"),
                                                       QStringLiteral("Print"), QStringLiteral("Preview"),
                                                       QStringLiteral("New"));
                }) == PosPrompts::PrintChoice::Print
                    ? QStringLiteral("print")
                    : QStringLiteral("other");
       },
       QStringLiteral("print")},
      {"the lock's leave question stays", QStringLiteral("LockScreenDialog::_exit_application QMessageBox"),
       [](MainWindow& w) {
         QString ended = QStringLiteral("stayed");
         LockScreenDialog::set_exit_handler_for_tests([&ended](int) { ended = QStringLiteral("left"); });
         LockScreenDialog lock(w.user, w.translator, nullptr, &w);
         lock.show();
         enter_in_the_box([&lock] {
           lock._exit_application();
           return 0;
         });
         lock.done(QDialog::Rejected);
         LockScreenDialog::set_exit_handler_for_tests(nullptr);
         return ended;
       },
       QStringLiteral("stayed")},
  };
}

TEST_F(EnterInEveryField, QtsBoxesTheProgramBuildsGiveTheirNamedAnswer) {
  const ScopedPrompter real(std::make_shared<Prompter>());
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    const ShownWindow shown(language);
    for (const BoxCase& c : every_box()) {
      SCOPED_TRACE(language.toStdString() + " " + c.name);
      EXPECT_EQ(c.enter(*shown.window), c.answer);
    }
  }
}

// Qt's windows whose Enter is Qt's alone: the printer's and the file
// system's, and the updater's progress, with no field of the program's. A
// message box no table answers must at least name its default button.
const QStringList& kept_to_qt() {
  static const QStringList kinds = {QStringLiteral("QPrintDialog"), QStringLiteral("QPrintPreviewDialog"),
                                    QStringLiteral("QFileDialog"), QStringLiteral("QProgressDialog")};
  return kinds;
}

// A figure field's refusal names it as its screen does, in the screen's
// language alone: a word of the other script in an Arabic caption (a unit
// written "mm") turns the box's sentence around its colon and quotes.
TEST_F(EnterInEveryField, AFigureFieldsRefusalNamesItInTheScreensOwnLanguage) {
  static const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
  static const QRegularExpression arabic(QStringLiteral("[\\x{0600}-\\x{06FF}]"));
  QList<ScreenCase> screens = every_screen();
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    const ShownWindow shown(language);
    const Translator translator(language);
    int fields = 0;
    for (const ScreenCase& screen : screens) {
      screen.with(*shown.window, *prompts, [&](QWidget& s) {
        QList<FigureSpinBox*> boxes = s.findChildren<FigureSpinBox*>();
        if (auto* self = qobject_cast<FigureSpinBox*>(&s)) boxes.prepend(self);
        for (FigureSpinBox* box : boxes) {
          ++fields;
          QLineEdit* edit = box->findChild<QLineEdit*>();
          ASSERT_NE(edit, nullptr);
          edit->setText(QStringLiteral("12,5"));
          const std::optional<QString> why = box->refusal(translator);
          const std::string where = language.toStdString() + " " + screen.name.toStdString() + " " +
                                    box->caption().toStdString();
          ASSERT_TRUE(why.has_value()) << where;
          EXPECT_FALSE(box->caption().isEmpty()) << where;
          EXPECT_TRUE(why->startsWith(box->caption() + QLatin1Char(':'))) << where << ": " << why->toStdString();
          EXPECT_FALSE(box->caption().contains(language == QLatin1String("ar") ? latin : arabic)) << where;
        }
      });
    }
    EXPECT_GT(fields, 20) << language.toStdString() << ": the screens' figure fields were not reached";
  }
}

// Every window class of the program and every dialog a function builds is
// a row of the tables above: a window added tomorrow fails here until its
// Enter is tried.
TEST_F(EnterInEveryField, EveryWindowOfTheProgramIsInTheTables) {
  const WindowSources sources = window_sources(QStringLiteral(TARNU_SOURCE_ROOT "/src"));
  ASSERT_FALSE(sources.classes.isEmpty());
  QSet<QString> tried;
  const ShownWindow shown(QStringLiteral("en"));
  for (const ScreenCase& screen : every_screen()) {
    screen.with(*shown.window, *prompts, [&](QWidget& s) {
      const QString type = QString::fromLatin1(s.window()->metaObject()->className()).section(QStringLiteral("::"), -1);
      if (type == QLatin1String("QDialog")) {
        EXPECT_FALSE(screen.built_in.isEmpty()) << screen.name.toStdString() << " opens a plain QDialog";
        tried << screen.built_in + QStringLiteral(" QDialog");
      } else {
        EXPECT_TRUE(screen.built_in.isEmpty()) << screen.name.toStdString() << " opens " << type.toStdString();
        // its class and the program's classes it derives from
        for (const QMetaObject* meta = s.window()->metaObject(); meta; meta = meta->superClass())
          tried << QString::fromLatin1(meta->className()).section(QStringLiteral("::"), -1);
      }
    });
  }
  for (const BoxCase& c : every_box()) tried << c.built_in;
  QStringList missing;
  for (const QString& where : sources.where) {
    const QString window = where.section(QStringLiteral(" at "), 0, 0);
    const QString kind = window.section(QLatin1Char(' '), -1);
    if (tried.contains(window) || kept_to_qt().contains(kind)) continue;
    if (kind == QLatin1String("QMessageBox") && sources.naming_default.contains(window)) continue;
    missing << where;
  }
  missing.sort();
  EXPECT_TRUE(missing.isEmpty()) << "windows whose Enter no table tries:\n  "
                                 << missing.join(QStringLiteral("\n  ")).toStdString();
}

// The reading of the sources finds each way a window is made.
TEST(WindowSources, FindsEveryWayAWindowIsMade) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  QFile file(root.filePath(QStringLiteral("planted.cpp")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(R"src(
class Planted : public QDialog {};
class Later final : public QObject, public Planted {};
struct NotAWindow : public QWidget {};
// class Commented : public QDialog {};
void Page::_local() {
  QDialog dialog(this);
}
QDialog* Page::_made() {
  auto* dialog = new QDialog(this);
  const QString text = "QMessageBox box(this)";
  return dialog;
}
void ask() {
  QMessageBox box;
}
void Page::_confirm() {
  QMessageBox box(this);
  box.setDefaultButton(QMessageBox::No);
}
std::unique_ptr<QInputDialog> choice(QWidget* parent) {
  return std::make_unique<QInputDialog>(parent);
}
void Page::_pick() {
  QFileDialog::getOpenFileName(this);
}
namespace inner {
inline void open_planted(QWidget* parent) {
  QDialog planted(parent);
  planted.exec();
}
}  // namespace inner
)src");
  file.close();
  const WindowSources found = window_sources(root.path());
  EXPECT_EQ(found.classes, (QSet<QString>{QStringLiteral("Planted"), QStringLiteral("Later")}));
  EXPECT_EQ(found.built_in,
            (QSet<QString>{QStringLiteral("Page::_local QDialog"), QStringLiteral("Page::_made QDialog"),
                           QStringLiteral("ask QMessageBox"), QStringLiteral("choice QInputDialog"),
                           QStringLiteral("Page::_pick QFileDialog"), QStringLiteral("Page::_confirm QMessageBox"),
                           QStringLiteral("open_planted QDialog")}));
  EXPECT_EQ(found.naming_default, QSet<QString>{QStringLiteral("Page::_confirm QMessageBox")});
}

}  // namespace
}  // namespace tarnu::testing
