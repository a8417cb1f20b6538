/*
 * Frames one page at a time with a top bar, a menu strip and a status bar, and runs navigation,
 * warehouse switching, settings changes and the idle lock around it. A menu click goes through
 * _open_entry either to _show_page, which swaps the content of the workspace, or to _open_dialog,
 * which blocks until the dialog closes and may then refresh the page or apply settings. Applying
 * settings rebuilds the whole frame, so the widget pointers refer to the latest build, while the
 * user record, settings, translator and idle timer live on in the window. The user record is
 * shared state: the bars, the permission check and the lock read it, and the warehouse switcher
 * changes it.
 */
#include "accounting_pos/ui/shell/main_window.h"
#include "accounting_pos/ui/widgets/typed_figure.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cmath>

#include "accounting_pos/core/logger.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/database/link_wait.h"
#include "accounting_pos/ui/widgets/held_presses.h"
#include "accounting_pos/services/device_language.h"
#include "accounting_pos/ui/shell/lock_screen_dialog.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "accounting_pos/ui/shell/keyed_form.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/shell/shell_services.h"

namespace tarnu {

namespace {

// The stored name of a warehouse entry that shows it in the interface language.
constexpr int kStoredNameRole = Qt::UserRole + 1;

Logger logger() { return get_logger(QStringLiteral("accounting_pos.ui.main_window")); }

// The same line the process-wide hook writes for an uncaught error: a screen
// that fails to open is logged and the window goes on.
void log_unexpected(const std::exception& e) {
  logger().exception(QStringLiteral("خطأ غير متوقع في النظام:"), e);
}

// Milliseconds counted as one idle minute; minutes_to_ms multiplies by it, so a smaller value
// brings the lock sooner.
int g_idle_minute_ms = 60 * 1000;

// The workspace's usual least height, and the screen the tests stand in.
constexpr int kWorkspaceMinimumHeight = 680;
// When set, this rectangle stands in for the available area of the real screen in
// _fit_workspace_to_screen.
std::optional<QRect> g_screen_room_for_tests;

// Qt timers take at most INT_MAX milliseconds.
int minutes_to_ms(qint64 minutes) {
  // Zero means "no lock" to the callers. The product is formed in 64 bits and then capped: 30
  // minutes give 1,800,000 ms, while 40,000 minutes would give 2,400,000,000, more than an int
  // holds, and become INT_MAX, a little under 25 days.
  if (minutes <= 0) return 0;
  const qint64 ms = minutes * g_idle_minute_ms;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

// Zero or less restores the real minute. The new length counts from the next
// _apply_idle_lock_setting; until then _idle_lock_ms keeps the value worked out before.
void MainWindow::set_idle_minute_ms_for_tests(int ms) { g_idle_minute_ms = ms > 0 ? ms : 60 * 1000; }

void MainWindow::set_screen_room_for_tests(std::optional<QRect> room) { g_screen_room_for_tests = room; }

// Journals, cashier, audit and backup may be null and are then built here. The other services are
// stored as given, and settings_in must not be null because the body reads the store settings and
// the language from it at once. Both are needed before _build_ui, which takes its captions and
// direction from them.
MainWindow::MainWindow(UserRecord user_record, std::shared_ptr<SettingsService> settings_in,
                       std::shared_ptr<UserService> users, std::shared_ptr<ProductService> products,
                       std::shared_ptr<SalesService> sales, std::shared_ptr<CustomerService> customers,
                       std::shared_ptr<SupplierService> suppliers, std::shared_ptr<PurchaseService> purchases,
                       std::shared_ptr<InventoryService> inventory, std::shared_ptr<ExpenseService> expenses,
                       std::shared_ptr<ReceiptService> receipts, std::shared_ptr<PaymentService> payments,
                       std::shared_ptr<ReportService> reports, std::shared_ptr<JournalService> journals,
                       std::shared_ptr<CashierService> cashier, std::shared_ptr<AuditService> audit,
                       std::shared_ptr<BackupService> backup)
    : QMainWindow(nullptr),
      user(std::move(user_record)),
      settings_service(std::move(settings_in)),
      user_service(std::move(users)),
      product_service(std::move(products)),
      sales_service(std::move(sales)),
      customer_service(std::move(customers)),
      supplier_service(std::move(suppliers)),
      purchase_service(std::move(purchases)),
      inventory_service(std::move(inventory)),
      expense_service(std::move(expenses)),
      receipt_service(std::move(receipts)),
      payment_service(std::move(payments)),
      report_service(std::move(reports)),
      journal_service(journals ? std::move(journals) : build_service<JournalService>()),
      cashier_service(cashier ? std::move(cashier) : build_service<CashierService>()),
      audit_service(audit ? std::move(audit) : build_service<AuditService>()),
      backup_service(backup ? std::move(backup) : build_service<BackupService>()),
      activity_service(build_service<ActivityService>()) {
  settings = settings_service->get_store_settings();
  translator.set_language(device_language(*settings_service));
  setWindowTitle(translator.text(QStringLiteral("app.name")));
  setMinimumSize(980, 620);
  setLayoutDirection(translator.direction());
  active_page.reset();
  // on_construct finds the services, settings and language ready but no content built yet. Work on
  // the widgets belongs in on_build, which runs at the end of each _build_ui.
  for (const WindowExtension& extension : window_extensions()) {
    if (extension.on_construct) extension.on_construct(*this);
  }
  _build_ui();
  _init_idle_lock();
  // A request to the main device that outlasts a moment: every window says
  // it waits (its input is held meanwhile, see link_wait.h).
  aim_held_presses_at_widgets();
  // The callback captures no window and looks the open ones up on each call, so it holds no
  // pointer that could go stale when a window is destroyed.
  set_link_wait_indicator([](bool waiting) {
    if (waiting) {
      // Qt keeps override cursors on a stack, so each call with true needs one call with false, or
      // the wait cursor stays.
      QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
      QApplication::restoreOverrideCursor();
    }
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* window = qobject_cast<MainWindow*>(widget)) window->_show_link_wait(waiting);
  });
  // Saves left unconfirmed before the program stopped are told once it runs.
  QTimer::singleShot(0, this, [this] { _tell_settled_saves(); });
}

// Runs once from the event loop after construction and again from _open_entry. An error is only
// logged, so a failed check does not keep the chosen screen from opening.
void MainWindow::_tell_settled_saves() {
  try {
    tell_settled_saves(this, translator);
  } catch (const std::exception& e) {
    log_unexpected(e);
  }
}

// The filter is removed before the members are destroyed, so application events no longer reach
// eventFilter while the window is coming apart. qApp is null once the application object is gone.
MainWindow::~MainWindow() {
  if (qApp) qApp->removeEventFilter(this);
}

// ---------------------------------------------------------------- frame

void MainWindow::_build_ui() {
  // Runs at construction and again from _apply_saved_settings, each time with a completely new
  // root. _workspace renews workspace_page and workspace_layout, and the root must be the central
  // widget before the fitting below, which starts its search there.
  auto* root = new QWidget();
  root->setObjectName(QStringLiteral("classicRoot"));
  root->setLayoutDirection(translator.direction());
  auto* column = new QVBoxLayout(root);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(_top_bar());
  column->addWidget(_top_menu());

  auto* body = new QHBoxLayout();
  body->setDirection(translator.is_rtl() ? QBoxLayout::RightToLeft : QBoxLayout::LeftToRight);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
  body->addWidget(_workspace(), 1);
  column->addLayout(body, 1);
  column->addWidget(_status_bar());

  // The replaced content is deleted later by Qt: it may still hold the menu
  // button whose click is being handled.
  setCentralWidget(root);
  _fit_workspace_to_screen();
  _show_dashboard();
  // Comes last, so an extension finds the finished frame, and it is repeated on each rebuild
  // because the earlier content is on its way out by then.
  for (const WindowExtension& extension : window_extensions()) {
    if (extension.on_build) extension.on_build(*this);
  }
}

QScrollArea* MainWindow::_workspace() {
  auto* scroll = new QScrollArea();
  scroll->setObjectName(QStringLiteral("classicWorkspaceScroll"));
  // Lets the holder grow with the window; once the view is smaller than the holder's minimum size,
  // scroll bars appear instead of the page being squeezed further.
  scroll->setWidgetResizable(true);
  scroll->setLayoutDirection(translator.direction());

  auto* holder = new QWidget();
  holder->setObjectName(QStringLiteral("classicWorkspace"));
  holder->setLayoutDirection(translator.direction());
  holder->setMinimumSize(560, kWorkspaceMinimumHeight);
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(10, 10, 10, 10);
  // Fills the layout until a page arrives; _clear_workspace takes it out together with whatever
  // else is there.
  layout->addStretch();
  scroll->setWidget(holder);

  // Page changes and height fitting work through these two members, so each rebuild has to point
  // them at the new holder.
  workspace_page = holder;
  workspace_layout = layout;
  return scroll;
}

// Lowers the minimum height of the workspace on a low screen, so that the page is laid out in the
// room there is instead of having to scroll to reach 680 pixels. It runs on show, move and resize
// because the frame size and the screen can change with each of them.
void MainWindow::_fit_workspace_to_screen() {
  QWidget* root = centralWidget();
  // A scroll area places its widget inside a viewport, so the scroll area is the grandparent of
  // workspace_page. If one link of this chain is not there yet, nothing is changed.
  QWidget* viewport = workspace_page ? workspace_page->parentWidget() : nullptr;
  auto* scroll = viewport ? qobject_cast<QScrollArea*>(viewport->parentWidget()) : nullptr;
  if (!root || !root->layout() || !scroll) return;
  QRect room;
  if (g_screen_room_for_tests) {
    room = *g_screen_room_for_tests;
  } else if (const QScreen* shown_on = screen()) {
    room = shown_on->availableGeometry();
  }
  // Without a screen there is nothing to measure against, and the present minimum stays.
  if (room.isEmpty()) return;
  // What the window needs besides the workspace: its title bar and borders
  // (known once a window manager framed it), the header, menu and status bar.
  int used = std::max(0, frameGeometry().height() - geometry().height());
  QLayout* column = root->layout();
  // Adds up the rows around the workspace. The scroll area does not sit in the column itself but
  // in the nested body layout, hence the indexOf test that leaves that row out. The fixed bars
  // contribute 42, 92 and 24, together 158.
  for (int i = 0; i < column->count(); ++i) {
    QLayoutItem* item = column->itemAt(i);
    if (item->widget() == scroll || (item->layout() && item->layout()->indexOf(scroll) >= 0)) continue;
    used += item->minimumSize().height();
  }
  used += 2 * scroll->frameWidth();
  // With 768 pixels of room, 158 for the bars, 30 for the title bar and 2 for the scroll frame,
  // 578 remain and become the minimum. With 1080 the remainder is 890 and is capped at 680; a
  // negative remainder becomes 0.
  const int height = std::clamp(room.height() - used, 0, kWorkspaceMinimumHeight);
  // A new minimum can cause another layout and resize, which comes back here through resizeEvent;
  // with the value unchanged that round ends.
  if (workspace_page->minimumHeight() != height) workspace_page->setMinimumHeight(height);
}

// At construction the window has not been shown yet, so the height fitted then may rest on another
// screen or on no frame at all; it is measured again here.
void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  _fit_workspace_to_screen();
}

void MainWindow::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  _fit_workspace_to_screen();  // the frame is known, or the window went to another screen
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  _fit_workspace_to_screen();
}

QFrame* MainWindow::_status_bar() {
  auto* frame = new QFrame();
  frame->setObjectName(QStringLiteral("classicStatusBar"));
  frame->setLayoutDirection(translator.direction());
  frame->setFixedHeight(24);
  auto* row = new QHBoxLayout(frame);
  row->setDirection(translator.is_rtl() ? QBoxLayout::RightToLeft : QBoxLayout::LeftToRight);
  row->setContentsMargins(8, 0, 8, 0);

  auto* version_label =
      new QLabel(translator.text(QStringLiteral("status.version"), {{QStringLiteral("version"), APP_VERSION}}));
  version_label->setObjectName(QStringLiteral("statusVersionLabel"));
  auto* user_label = new QLabel(_status_user_text());
  user_label->setObjectName(QStringLiteral("statusUserLabel"));
  // Kept so that a warehouse switch can rewrite this label without rebuilding the bar.
  status_user_label = user_label;

  auto* waiting = new QLabel(translator.text(QStringLiteral("status.waiting_main_device")));
  waiting->setObjectName(QStringLiteral("statusLinkWaitLabel"));
  waiting->setStyleSheet(QStringLiteral("color: #8a5a00; font-weight: bold;"));
  // A bar built in the middle of a wait has to ask for the present state, since the indicator
  // callback that announced the start reached only the label of that moment.
  waiting->setVisible(link_wait_shown());
  link_wait_label = waiting;

  row->addWidget(user_label);
  row->addStretch();
  row->addWidget(waiting);
  row->addSpacing(12);
  row->addWidget(version_label);
  return frame;
}

void MainWindow::_show_link_wait(bool waiting) {
  if (link_wait_label) link_wait_label->setVisible(waiting);
}

// The warehouse once, the one the user works in now.
QString MainWindow::_status_user_text() const {
  // The record holds stored names, so warehouse and role are translated for display only. A
  // missing warehouse name comes out empty and is shown as a dash.
  const QString warehouse = translator.seeded_name(user.value(QStringLiteral("default_warehouse_name")).toString());
  return translator.text(QStringLiteral("status.user"),
                         {{QStringLiteral("warehouse"), warehouse.isEmpty() ? QStringLiteral("—") : warehouse},
                          {QStringLiteral("name"), user.value(QStringLiteral("full_name")).toString()},
                          {QStringLiteral("role"), translator.seeded_name(user.value(QStringLiteral("role_name")).toString())}});
}

// ---------------------------------------------------------------- top bar

QFrame* MainWindow::_top_bar() {
  auto* frame = new QFrame();
  frame->setObjectName(QStringLiteral("classicTopBar"));
  frame->setAttribute(Qt::WA_StyledBackground, true);
  frame->setStyleSheet(
      QStringLiteral("QFrame#classicTopBar { background-color: #3f4300; border-bottom: 1px solid #2b2e00; }"));
  frame->setLayoutDirection(translator.direction());
  frame->setFixedHeight(42);

  auto* row = new QHBoxLayout(frame);
  row->setDirection(translator.is_rtl() ? QBoxLayout::RightToLeft : QBoxLayout::LeftToRight);
  row->setContentsMargins(12, 0, 12, 0);

  store_title = new QLabel(settings.value(QStringLiteral("store_name")).toString());
  store_title->setObjectName(QStringLiteral("classicStoreTitle"));
  store_title->setAlignment(Qt::AlignCenter);
  store_title->setLayoutDirection(translator.direction());

  auto* warehouse_area = new QHBoxLayout();
  warehouse_area->setSpacing(6);
  // Cleared first because a rebuild replaces the old bar. For a user without the right to all
  // warehouses it stays null, and only a plain label is made.
  warehouse_switcher = nullptr;
  if (is_truthy(user.value(QStringLiteral("can_view_all_warehouses")))) {
    auto* caption = new QLabel(translator.text(QStringLiteral("status.warehouse_caption")));
    caption->setStyleSheet(
        QStringLiteral("color: #edf7f1; font-weight: bold; font-size: 13px; background: transparent;"));
    auto* switcher = new QComboBox();
    switcher->setObjectName(QStringLiteral("warehouseSwitcher"));
    switcher->setFixedWidth(160);
    switcher->setStyleSheet(QStringLiteral(
        "QComboBox { background: rgba(255, 255, 255, 0.15); color: white; border: 1px solid rgba(255, 255, 255, 0.3);"
        " border-radius: 4px; padding: 4px 8px; font-size: 12px; font-weight: bold; }"
        "QComboBox:hover { background: rgba(255, 255, 255, 0.25); border: 1px solid rgba(255, 255, 255, 0.5); }"
        "QComboBox QAbstractItemView { background: #3f4300; color: white; selection-background-color: #2b2e00;"
        " selection-color: white; border: 1px solid #2b2e00; }"));
    for (const auto& warehouse : inventory_service->list_warehouses()) {
      const QString stored = warehouse.value(QStringLiteral("name")).toString();
      switcher->addItem(translator.seeded_name(stored), warehouse.value(QStringLiteral("id")));
      // The user keeps the stored name; only the entry reads in the language.
      switcher->setItemData(switcher->count() - 1, stored, kStoredNameRole);
    }
    // The entry is selected before the signal is connected; otherwise building the bar would count
    // as a switch and refresh the page.
    const int index = switcher->findData(user.value(QStringLiteral("default_warehouse_id")));
    if (index >= 0) switcher->setCurrentIndex(index);
    connect(switcher, &QComboBox::currentIndexChanged, this, [this](int) { _on_warehouse_switched(); });
    warehouse_switcher = switcher;
    warehouse_area->addWidget(caption);
    warehouse_area->addWidget(switcher);
  } else {
    // With no warehouse name in the record, a general caption takes its place.
    QString name = user.value(QStringLiteral("default_warehouse_name")).toString();
    const QString shown = name.isEmpty() ? translator.text(QStringLiteral("status.current_warehouse"))
                                         : translator.seeded_name(name);
    auto* label = new QLabel(translator.text(QStringLiteral("status.warehouse_caption")) + QLatin1Char(' ') + shown);
    label->setObjectName(QStringLiteral("warehouseLabel"));
    label->setStyleSheet(QStringLiteral(
        "color: white; font-weight: bold; padding: 4px 8px; background: rgba(255,255,255,0.15); border-radius: 4px;"));
    warehouse_area->addWidget(label);
  }

  row->addLayout(warehouse_area);
  row->addStretch();
  row->addWidget(store_title);
  row->addStretch();

  time_label = new QLabel();
  time_label->setObjectName(QStringLiteral("clockLabel"));
  time_label->setStyleSheet(QStringLiteral(
      "color: rgba(255, 255, 255, 0.9); font-weight: bold; font-size: 13px; background: rgba(0, 0, 0, 0.15);"
      " border-radius: 4px; padding: 4px 10px;"));
  time_label->setAlignment(Qt::AlignCenter);
  time_label->setMinimumWidth(220);
  // The clock belongs to this bar: it goes with the bar when the window
  // content is rebuilt, so rebuilds never pile up timers.
  time_timer = new QTimer(frame);
  connect(time_timer, &QTimer::timeout, this, &MainWindow::_update_time);
  time_timer->start(1000);
  // Fills the clock at once, since the first timeout comes only after a full second.
  _update_time();
  row->addWidget(time_label);
  return frame;
}

void MainWindow::_update_time() {
  if (!time_label) return;
  // The locale decides the language of the month name and of the am/pm mark.
  const QLocale locale(translator.is_rtl() ? QLocale::Arabic : QLocale::English);
  time_label->setText(QStringLiteral("📅 ") +
                      locale.toString(QDateTime::currentDateTime(), QStringLiteral("dd MMMM yyyy  |  hh:mm:ss ap")));
}

void MainWindow::_on_warehouse_switched() {
  if (!warehouse_switcher) return;
  const QVariant id = warehouse_switcher->currentData();
  const QString name = warehouse_switcher->currentData(kStoredNameRole).toString();
  // An empty box yields no valid id; the record then keeps its warehouse.
  if (!id.isValid() || id.isNull()) return;
  // The record has to change first: the status text is composed from it, and the refreshed page is
  // built by a factory that receives this window and with it the new warehouse.
  user.insert(QStringLiteral("default_warehouse_id"), id);
  user.insert(QStringLiteral("default_warehouse_name"), name);
  if (status_user_label) status_user_label->setText(_status_user_text());
  _refresh_current_page();
}

// ---------------------------------------------------------------- menu

bool MainWindow::_has_permission(const QString& permission) const {
  // Three steps, the first that fits wins: the dashboard is open to everyone, role 1 may do
  // everything, and the rest must be named in the permissions list of the record.
  if (permission == QStringLiteral("dashboard.view")) return true;
  const QVariant role = user.value(QStringLiteral("role_id"));
  if (role.isValid() && !role.isNull()) {
    bool ok = false;
    qint64 role_id = 0;
    // The role id may come as text, as a floating-point number or as an integer, and each form is
    // read in its own way. A text "1", a 1.0 and an integer 1 all lead to role 1; a value that
    // cannot be read leaves ok false and falls through to the list.
    if (role.typeId() == QMetaType::QString) {
      const auto whole = written_whole(role.toString());
      ok = whole.has_value();
      role_id = whole.value_or(0);
    } else if (role.typeId() == QMetaType::Double || role.typeId() == QMetaType::Float) {
      const double value = stored_number(role);
      // Infinity and NaN have no integer value, and converting them would be undefined behaviour,
      // so they are turned away before the cast.
      ok = std::isfinite(value);
      role_id = ok ? static_cast<qint64>(value) : 0;
    } else if (is_numeric_variant(role)) {
      role_id = stored_whole(role);
      ok = true;
    }
    if (ok && role_id == 1) return true;
  }
  // A record without this key gives an empty list, which refuses the permission.
  return user.value(QStringLiteral("permissions")).toStringList().contains(permission);
}

QScrollArea* MainWindow::_top_menu() {
  auto* scroll = new QScrollArea();
  scroll->setObjectName(QStringLiteral("classicTopMenuScroll"));
  scroll->setWidgetResizable(true);
  // The strip has a fixed height and scrolls sideways only, when the entries are wider than the
  // window.
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setFixedHeight(92);
  scroll->setLayoutDirection(Qt::LeftToRight);
  scroll->setAlignment(translator.is_rtl() ? Qt::AlignRight : Qt::AlignLeft);

  auto* container = new QWidget();
  container->setObjectName(QStringLiteral("classicTopMenu"));
  container->setLayoutDirection(Qt::LeftToRight);
  auto* layout = new QHBoxLayout(container);
  layout->setDirection(QBoxLayout::LeftToRight);
  layout->setContentsMargins(6, 4, 6, 4);
  layout->setSpacing(0);

  QList<QList<MenuEntry>> groups = MENU_GROUPS();
  // The strip itself runs left to right; in Arabic the groups and their
  // entries are reversed so that the first entry stands at the right end.
  if (translator.is_rtl()) {
    // Groups [A, B] and [C] become [C] and [B, A], so reading from the right still gives A, B, C.
    // The stretch goes in front here and pushes the entries to the right end; for left-to-right
    // languages it is added after them.
    std::reverse(groups.begin(), groups.end());
    for (auto& group : groups) std::reverse(group.begin(), group.end());
    layout->addStretch(1);
  }

  bool first_group = true;
  for (const auto& group : std::as_const(groups)) {
    QList<MenuEntry> shown;
    for (const MenuEntry& entry : group) {
      // An entry needs both a registered screen and the user's permission. The choice is made
      // while the strip is built, so a registration made later shows only after the next build.
      if (is_screen_registered(entry.screen) && _has_permission(entry.permission)) shown.append(entry);
    }
    // Skipping an empty group before the separator is added keeps separators strictly between
    // visible groups, with none at the start and no two in a row.
    if (shown.isEmpty()) continue;
    if (!first_group) layout->addWidget(_top_menu_separator());
    first_group = false;
    for (const MenuEntry& entry : std::as_const(shown)) {
      const QString text = entry.fixed_text.isEmpty() ? translator.text(entry.label_key) : entry.fixed_text;
      // A copy for the click handler: the handler lives as long as the button, while entry belongs
      // to a list that ends with this loop pass.
      const QString screen = entry.screen;
      auto* button = _top_menu_button(entry.icon, text, [this, screen] { _open_entry(screen); });
      button->setProperty("screen", screen);
      layout->addWidget(button);
    }
  }
  if (!translator.is_rtl()) layout->addStretch(1);

  scroll->setWidget(container);
  if (translator.is_rtl()) {
    // The range of the scroll bar is known only after the strip is laid out, so the jump to the
    // right end, where the first Arabic entry stands, waits for the event loop. The scroll area is
    // also the timer's context, so the call is dropped if the strip is deleted first.
    QPointer<QScrollArea> guard(scroll);
    QTimer::singleShot(0, scroll, [guard] {
      if (guard) guard->horizontalScrollBar()->setValue(guard->horizontalScrollBar()->maximum());
    });
  }
  return scroll;
}

QToolButton* MainWindow::_top_menu_button(QStyle::StandardPixmap icon_type, const QString& text,
                                          std::function<void()> handler) {
  auto* button = new QToolButton();
  button->setObjectName(QStringLiteral("classicTopMenuButton"));
  button->setText(text);
  button->setIcon(style()->standardIcon(icon_type));
  button->setIconSize(QSize(24, 24));
  button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  button->setLayoutDirection(translator.direction());
  button->setCursor(Qt::PointingHandCursor);
  button->setFixedSize(118, 76);
  // Without a handler the button is shown but does nothing when clicked; calling an empty
  // std::function would throw.
  if (handler) connect(button, &QToolButton::clicked, this, [handler] { handler(); });
  return button;
}

QFrame* MainWindow::_top_menu_separator() {
  auto* separator = new QFrame();
  separator->setObjectName(QStringLiteral("classicTopMenuSeparator"));
  separator->setFrameShape(QFrame::VLine);
  separator->setFrameShadow(QFrame::Plain);
  separator->setFixedSize(10, 70);
  return separator;
}

// ---------------------------------------------------------------- navigation

void MainWindow::_open_entry(const QString& screen) {
  // The menu entry decides whether the screen is a page or a dialog; a name with no entry is
  // ignored.
  const MenuEntry* entry = menu_entry(screen);
  if (!entry) return;
  // Each screen opened asks the main device again for what it left unconfirmed.
  _tell_settled_saves();
  if (entry->is_dialog) {
    _open_dialog(screen);
  } else {
    _show_page(screen);
  }
}

void MainWindow::_clear_workspace() {
  if (!workspace_layout) return;
  while (workspace_layout->count() > 0) {
    // takeAt moves the remaining items down, so index 0 is right on each pass, and it hands the
    // item over, which must then be deleted here. The widget goes through deleteLater because a
    // page may have started this change from one of its own signals and still be running.
    QLayoutItem* item = workspace_layout->takeAt(0);
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
}

void MainWindow::_show_page(const QString& name) {
  // A page whose save is unconfirmed asks before it goes (No keeps it).
  if (workspace_layout) {
    // All pages are asked before anything is changed, so a refusal leaves active_page and the
    // workspace exactly as they were.
    for (int i = 0; i < workspace_layout->count(); ++i) {
      if (!may_leave_page(workspace_layout->itemAt(i)->widget())) return;
    }
  }
  // Set before the page is built, so after a failed attempt _refresh_current_page tries the same
  // page again.
  active_page = name;
  _clear_workspace();
  const PageFactory factory = page_factory(name);
  if (!factory) return;
  try {
    // A factory may return null, and the workspace then stays empty.
    if (QWidget* page = factory(*this)) workspace_layout->addWidget(page);
  } catch (const ServerUnavailableError& e) {
    // This failure is told to the user; the other exceptions caught here go only to the log.
    _say_main_device_away(e);
  } catch (const std::exception& e) {
    log_unexpected(e);
  }
}

void MainWindow::_say_main_device_away(const ServerUnavailableError& error) {
  // A screen that cannot be built while the main device is away says so:
  // the cashier must not be left with nothing and no word why.
  prompter().warning(this, translator.text(QStringLiteral("network.main_device_away_title")),
                     translator.refusal(error.message()));
}

void MainWindow::_open_dialog(const QString& name) {
  const MenuEntry* entry = menu_entry(name);
  const DialogFactory factory = dialog_factory(name);
  if (!entry || !factory) return;
  try {
    // exec runs its own event loop, in which the dialog may delete itself. The QPointer turns null
    // in that case, and deleting null does nothing; otherwise the dialog is deleted here.
    QPointer<QDialog> dialog = factory(*this);
    if (!dialog) return;
    const int result = dialog->exec();
    delete dialog.data();  // null when the dialog deleted itself on close
    // RefreshPage rebuilds the page however the dialog was closed, even after a cancel, while
    // ApplySettings acts only on acceptance. The result is kept in its own variable because the
    // dialog no longer exists at this point.
    if (entry->after == AfterDialog::RefreshPage) {
      _refresh_current_page();
    } else if (entry->after == AfterDialog::ApplySettings && result == QDialog::Accepted) {
      _apply_saved_settings();
    }
  } catch (const ServerUnavailableError& e) {
    _say_main_device_away(e);
  } catch (const std::exception& e) {
    log_unexpected(e);
  }
}

void MainWindow::_refresh_current_page() {
  // Nothing happens before a page has been opened or when the name does not belong to a page
  // entry. Otherwise the page is built anew through _show_page, so a page with an unconfirmed save
  // can still refuse to go.
  if (!active_page || active_page->isEmpty()) return;
  const MenuEntry* entry = menu_entry(*active_page);
  if (!entry || entry->is_dialog) return;
  _show_page(*active_page);
}

void MainWindow::_apply_saved_settings() {
  // Settings, language and direction come before _build_ui, which reads them for the new content.
  // The idle lock is set again at the end because its minutes may have changed as well.
  settings = settings_service->get_store_settings();
  translator.set_language(device_language(*settings_service));
  // The boxes and Qt's own dialogs follow the language switched to, without a restart.
  apply_interface_language(translator.language());
  setLayoutDirection(translator.direction());
  setWindowTitle(translator.text(QStringLiteral("app.name")));
  _build_ui();
  if (store_title) store_title->setText(settings.value(QStringLiteral("store_name")).toString());
  _apply_idle_lock_setting();
}

// ---------------------------------------------------------------- idle lock

void MainWindow::_init_idle_lock() {
  _is_locked = false;
  _idle_timer = new QTimer(this);
  _idle_timer->setSingleShot(true);
  connect(_idle_timer, &QTimer::timeout, this, &MainWindow::_trigger_idle_lock);
  // A filter on the application object sees input for the widgets of other windows and dialogs
  // too, so work in a dialog also counts as activity. The timer is created first because
  // eventFilter restarts it.
  qApp->installEventFilter(this);
  _apply_idle_lock_setting();
}

void MainWindow::_apply_idle_lock_setting() {
  // A missing key means 30 minutes, whereas a key that is present but empty goes through the
  // conversion below and turns the lock off.
  const QVariantMap system_settings = settings_service->get_system_settings();
  const QVariant value = system_settings.contains(QStringLiteral("idle_lock_minutes"))
                             ? system_settings.value(QStringLiteral("idle_lock_minutes"))
                             : QVariant(30);
  // Whole minutes, the fraction dropped toward zero (2.9 -> 2, 0.5 -> off);
  // an empty, false or unreadable value turns the lock off.
  const double minutes = std::clamp(to_double(value, 0.0), -1.0, 1e9);
  // The bounds applied above keep the conversion within range: 1e9 minutes of 60,000 ms make 6e13,
  // far inside qint64. Negative values end as 0 in minutes_to_ms.
  _idle_lock_ms = minutes_to_ms(static_cast<qint64>(std::trunc(minutes)));
  if (_idle_lock_ms > 0) {
    // Starting a running timer begins the period again, so a changed setting counts from now.
    _idle_timer->start(_idle_lock_ms);
  } else {
    _idle_timer->stop();
  }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // While the lock is up, typing the password must not start the timer again; with the lock turned
  // off there is nothing to start.
  if (!_is_locked && _idle_lock_ms > 0) {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseMove:
      case QEvent::KeyPress:
      case QEvent::Wheel:
        // Restarting moves the lock a full idle period away from this input.
        _idle_timer->start(_idle_lock_ms);
        break;
      default:
        break;
    }
  }
  // The event is only observed here and goes on to its receiver as the base class decides.
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::_trigger_idle_lock() {
  if (_is_locked) return;
  // Not inside a wait (on the main device, or a sale's save): the lock's own
  // loop would keep the waiting code (and its transaction there) from going
  // on until unlocked.
  if (window_thread_waits()) {
    // Tries again each second until the wait is over; input seen in the meantime sets the full
    // idle period again.
    _idle_timer->start(1000);
    return;
  }
  // Set before exec, because the dialog's event loop sends its input through eventFilter, which
  // would otherwise start the timer behind the lock.
  _is_locked = true;
  _idle_timer->stop();
  {
    // With a null service the dialog makes its own AuthService. The block destroys the dialog
    // before the flag is cleared, so its closing events still count as locked.
    LockScreenDialog dialog(user, translator, nullptr, this);
    dialog.exec();
  }
  _is_locked = false;
  // Reads the minutes afresh and starts a new idle period; without this call the stopped timer
  // would wait for the next input.
  _apply_idle_lock_setting();
}

}  // namespace tarnu
