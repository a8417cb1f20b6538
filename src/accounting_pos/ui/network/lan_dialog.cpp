/*
 * Builds and runs the window in which a device becomes the main one, pairs with a main one or goes
 * back to working alone. Each role has a page in a stacked widget, and _refresh picks the page
 * from settings it reloads from storage, so a change of role is saved before the reload or restart
 * that follows it. Service access, discovery, pairing, pool reset, restart and the clock go
 * through one replaceable LanDialogSystem, which the dialogs and the search thread share. A search
 * runs on its own thread and reports back by a queued signal. A static initialiser at the end
 * installs the dialog's hooks.
 */
#include "accounting_pos/ui/network/lan_dialog.h"
#include "accounting_pos/ui/widgets/typed_figure.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdlib>

#include "accounting_pos/app.h"
#include "accounting_pos/core/logger.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/i18n.h"
#include "accounting_pos/network/client.h"
#include "accounting_pos/network/discovery.h"
#include "accounting_pos/network/service_integration.h"
#include "accounting_pos/platform/detached_process.h"
#include "accounting_pos/runtime.h"
#include "accounting_pos/ui/network/lan_device_dialogs.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/settings/settings_hosts.h"
#include "accounting_pos/ui/shell/style.h"

namespace tarnu {

using network::MessageMap;

// The keys are the strings kept in settings->mode, and also the endings of the
// "settings.lan_mode." translation keys. Standalone has to stay first, because mode_title falls
// back to the front entry.
const std::vector<std::pair<QString, QString>> MODE_TITLES = {
    {QStringLiteral("standalone"), QStringLiteral("جهاز مستقل")},
    {QStringLiteral("server"), QStringLiteral("جهاز رئيسي (يشارك بياناته مع أجهزة أخرى)")},
    {QStringLiteral("client"), QStringLiteral("جهاز فرعي (يعمل على بيانات الجهاز الرئيسي)")},
};

namespace {

Logger logger() { return get_logger(QStringLiteral("accounting_pos.ui.lan_dialog")); }

// Lets _refresh tell a stored mode it can show from any other text, which it then treats as
// standalone.
bool known_mode(const QString& mode) {
  for (const auto& [key, title] : MODE_TITLES)
    if (key == mode) return true;
  return false;
}

QString what(const std::exception& e) { return QString::fromUtf8(e.what()); }

// The dialog's captions are fixed Arabic; its explanations, hints and
// states read in the interface language.
Translator shown_language() { return Translator(interface_language()); }
// Makes a new Translator on each call, so a text built after the interface language changes is
// already in the new language.
QString shown_text(const char* key, const QVariantMap& values = {}) {
  return shown_language().text(QString::fromLatin1(key), values);
}
// Why the service failed, as a state line quotes it: read as every refusal
// is, so a library's words go to the log rather than to an Arabic reader.
QString shown_reason(const std::exception& e) { return shown_language().refusal(what(e)); }

const QString kSearch = QStringLiteral("بحث عن الجهاز الرئيسي");

// The one system shared by the dialogs, created on first use. The search thread reads this slot
// too and nothing here locks it, so replace the system only while no search is running.
LanDialogSystem& system_slot() {
  static LanDialogSystem system = default_lan_dialog_system();
  return system;
}

}  // namespace

// Looks the title up by its key: "server" gives the second title, while an unknown text such as
// "x" gives the standalone one.
QString mode_title(const QString& mode) {
  for (const auto& [key, title] : MODE_TITLES)
    if (key == mode) return title;
  return MODE_TITLES.front().second;
}

// The new process is started before this one begins to end. The first entry of
// executable_command() is the program and the rest are its arguments, so the list must not be
// empty.
void restart_application(const std::function<void(int)>& leave) {
  const QStringList command = executable_command();
  detached_process()->start(command.first(), command.mid(1));
  if (application_loop_running()) {
    // quit() only asks the event loop to end, so control still returns to the caller. The dialog's
    // own callers make the restart their last step for that reason.
    QApplication::quit();
    return;
  }
  // A box of the start-up: no event loop yet whose end would end us.
  if (leave) {
    leave(0);
    return;
  }
  // exit() does not unwind the stack: local objects of the calling functions are not destroyed.
  std::exit(0);
}

LanDialogSystem default_lan_dialog_system() {
  LanDialogSystem s;
  s.service = [] { return service_admin(network::service_port()); };
  s.discover = [](const QString& extra_host) {
    // An empty host becomes an empty list rather than a list holding one empty name.
    return network::discover_servers(2.5, network::discovery_port(),
                                     extra_host.isEmpty() ? QStringList() : QStringList{extra_host});
  };
  s.pair = [](const QString& host, int port, const QString& fingerprint, const QString& code,
              const network::NetworkSettings& settings) {
    return network::pair(host, port, fingerprint, code, settings);
  };
  s.reset_pool = [] { network::reset_pool(); };
  s.restart = [] { restart_application(); };
  s.clock_ms = [] {
    // The timer starts at the first call, so the first reading is about 0. That makes 0 a real
    // time, and last_start_ms_ uses -1 for "not started yet".
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    return clock.elapsed();
  };
  return s;
}

// Each empty member is filled from the defaults before the whole is stored, so callers of the slot
// need not test a member before calling it. Passing LanDialogSystem{} brings all the defaults
// back.
void set_lan_dialog_system(LanDialogSystem system) {
  LanDialogSystem d = default_lan_dialog_system();
  if (!system.service) system.service = d.service;
  if (!system.discover) system.discover = d.discover;
  if (!system.pair) system.pair = d.pair;
  if (!system.reset_pool) system.reset_pool = d.reset_pool;
  if (!system.restart) system.restart = d.restart;
  if (!system.clock_ms) system.clock_ms = d.clock_ms;
  system_slot() = std::move(system);
}

const LanDialogSystem& lan_dialog_system() { return system_slot(); }

// Goes through whole code points, so a digit outside the 16-bit range is read as one character.
// Arabic-Indic digits count as well: "٤٨-2 1" gives "4821". A text without digits gives an empty
// string.
QString pairing_code_digits(const QString& typed) {
  QString code;
  for (const char32_t c : typed.toUcs4()) {
    const int value = QChar::digitValue(c);
    if (value >= 0) code.append(QLatin1Char(char('0' + value)));
  }
  return code;
}

// ---------------------------------------------------------------- search worker

_DiscoverWorker::_DiscoverWorker(QString extra_host, QObject* parent)
    : QThread(parent), extra_host(std::move(extra_host)) {}

// Runs on the worker's thread and uses the host text copied at construction, not the input field.
// Whatever is thrown turns into an empty list, and `found` is emitted in both cases: _show_found
// needs it to enable the search button again.
void _DiscoverWorker::run() {
  QList<MessageMap> servers;
  try {
    servers = lan_dialog_system().discover(extra_host);
  } catch (...) {
    servers.clear();
  }
  emit found(servers);
}

// ---------------------------------------------------------------- window

LanDialog::LanDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("الشبكة المحلية — تشغيل أكثر من جهاز"));
  setLayoutDirection(shown_language().direction());
  setMinimumSize(560, 460);
  settings = network::load();

  auto* layout = new QVBoxLayout(this);
  current = new QLabel();
  current->setObjectName(QStringLiteral("sectionTitle"));
  current->setStyleSheet(QStringLiteral("font-weight: bold;"));
  current->setWordWrap(true);
  layout->addWidget(current);
  pages = new QStackedWidget();
  layout->addWidget(pages, 1);
  auto* close = new QPushButton(QStringLiteral("إغلاق"));
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(close, 0, Qt::AlignLeft);

  // The order fixes the page numbers used elsewhere: 0 standalone, 1 main device, 2 client device.
  pages->addWidget(_standalone_page());
  pages->addWidget(_server_page());
  pages->addWidget(_client_page());
  // Has to come after the three pages, because it writes to labels, buttons and the timer that
  // they create.
  _refresh();
}

// `_worker` is a QPointer and reads null once the worker has deleted itself. The disconnect names
// this dialog as the receiver, which leaves the worker's own link from finished to deleteLater in
// place.
LanDialog::~LanDialog() {
  // A search still running reports to nobody; the worker deletes itself when done.
  if (_worker) disconnect(_worker, nullptr, this, nullptr);
}

QFrame* LanDialog::_card(const QString& title, const QString& text, const QString& button,
                         std::function<void()> slot) {
  auto* card = new QFrame();
  // The style rule finds the frame by this name. QLabel derives from QFrame, so a rule for plain
  // QFrame would draw the border around the texts inside as well.
  card->setObjectName(QStringLiteral("card"));
  // The application's sheet has no rule for it: a light panel sets each choice apart.
  card->setStyleSheet(
      QStringLiteral("QFrame#card { background: #ffffff; border: 1px solid #d8dde3; border-radius: 8px; }"
                     "QFrame#card QLabel { background: transparent; }"));
  auto* layout = new QVBoxLayout(card);
  auto* heading = new QLabel(title);
  heading->setObjectName(QStringLiteral("fieldLabel"));
  heading->setStyleSheet(QStringLiteral("font-weight: bold;"));
  auto* body = new QLabel(text);
  body->setWordWrap(true);
  auto* action = new QPushButton(button);
  // The lambda owns the moved callback for as long as the button lives, and it drops the checked
  // flag that clicked sends.
  connect(action, &QPushButton::clicked, this, [slot = std::move(slot)] { slot(); });
  layout->addWidget(heading);
  layout->addWidget(body);
  layout->addWidget(action, 0, Qt::AlignLeft);
  return card;
}

QWidget* LanDialog::_standalone_page() {
  auto* page = new QWidget();
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(_card(QStringLiteral("هذا الجهاز هو مكان حفظ البيانات"),
                          shown_text("network.server_card_text"),
                          QStringLiteral("جعل هذا الجهاز رئيسياً"), [this] { _become_server(); }));
  // This card only turns to the client page. Nothing is stored until a pairing succeeds, so going
  // back leaves the device as it was.
  layout->addWidget(_card(QStringLiteral("هذا الجهاز يعمل على بيانات جهاز آخر"),
                          shown_text("network.client_card_text"),
                          QStringLiteral("ربط بجهاز رئيسي"), [this] { pages->setCurrentIndex(2); }));
  layout->addStretch();
  return page;
}

QWidget* LanDialog::_server_page() {
  auto* page = new QWidget();
  auto* layout = new QVBoxLayout(page);
  server_status = new QLabel();
  server_status->setWordWrap(true);
  layout->addWidget(server_status);

  auto* row = new QHBoxLayout();
  auto* add = new QPushButton(QStringLiteral("إضافة جهاز جديد"));
  auto* devices = new QPushButton(QStringLiteral("الأجهزة المقترنة"));
  connect(add, &QPushButton::clicked, this, &LanDialog::_show_pairing);
  connect(devices, &QPushButton::clicked, this, &LanDialog::_show_devices);
  row->addWidget(add);
  row->addWidget(devices);
  row->addStretch();
  layout->addLayout(row);

  firewall_button = new QPushButton(QStringLiteral("السماح عبر جدار الحماية (مرة واحدة)"));
  connect(firewall_button, &QPushButton::clicked, this, &LanDialog::_allow_firewall);
  layout->addWidget(firewall_button, 0, Qt::AlignLeft);
  layout->addStretch();
  auto* stop = new QPushButton(QStringLiteral("إيقاف وضع الجهاز الرئيسي"));
  connect(stop, &QPushButton::clicked, this, &LanDialog::_stop_server_mode);
  layout->addWidget(stop, 0, Qt::AlignLeft);

  // Created stopped; _refresh starts it when the stored mode is server, so the other roles do not
  // begin polling the service.
  _status_timer = new QTimer(this);
  connect(_status_timer, &QTimer::timeout, this, &LanDialog::_refresh_server_status);
  return page;
}

QWidget* LanDialog::_client_page() {
  auto* page = new QWidget();
  auto* layout = new QVBoxLayout(page);
  client_status = new QLabel();
  client_status->setWordWrap(true);
  layout->addWidget(client_status);

  auto* search_row = new QHBoxLayout();
  search_button = new QPushButton(kSearch);
  connect(search_button, &QPushButton::clicked, this, &LanDialog::_search);
  manual_host = new QLineEdit();
  manual_host->setPlaceholderText(shown_text("network.host_hint"));
  search_row->addWidget(search_button);
  search_row->addWidget(manual_host, 1);
  layout->addLayout(search_row);

  // A double click makes its row current first, so it can share _pair_selected with the button,
  // which reads the current item.
  found_list = new QListWidget();
  connect(found_list, &QListWidget::itemDoubleClicked, this, [this] { _pair_selected(); });
  layout->addWidget(found_list, 1);

  auto* row = new QHBoxLayout();
  pair_button = new QPushButton(QStringLiteral("ربط بالجهاز المحدد"));
  unlink_button = new QPushButton(QStringLiteral("إلغاء الربط والعودة لجهاز مستقل"));
  auto* back = new QPushButton(QStringLiteral("رجوع"));
  connect(pair_button, &QPushButton::clicked, this, &LanDialog::_pair_selected);
  connect(unlink_button, &QPushButton::clicked, this, &LanDialog::_unlink);
  // Back means "show the stored role": a standalone device returns to page 0, while a linked
  // client stays on this page with its status renewed.
  connect(back, &QPushButton::clicked, this, &LanDialog::_refresh);
  row->addWidget(pair_button);
  row->addWidget(unlink_button);
  row->addWidget(back);
  row->addStretch();
  layout->addLayout(row);
  return page;
}

// Replaces `settings` with what is stored, so changes made in memory and not saved are dropped
// here.
void LanDialog::_refresh() {
  settings = network::load();
  // An unknown stored mode is shown as standalone, which also keeps the translation key built from
  // it to one of the three known endings.
  const QString mode = known_mode(settings->mode) ? settings->mode : QStringLiteral("standalone");
  // The mode by its name in the interface language, as the settings dialog names it.
  current->setText(
      shown_text("settings.lan_mode", {{"mode", shown_language().text(QStringLiteral("settings.lan_mode.") + mode)}}));
  if (mode == QLatin1String("server")) {
    pages->setCurrentIndex(1);
    unlink_button->setVisible(false);
    // Read once directly, since the timer's first tick comes only after STATUS_POLL_MS, three
    // seconds later.
    _refresh_server_status();
    _status_timer->start(STATUS_POLL_MS);
  } else if (mode == QLatin1String("client")) {
    pages->setCurrentIndex(2);
    const network::ServerLink& link = settings->server;
    // A link stored without a name is shown by its host.
    client_status->setText(shown_text("network.linked_to", {{"name", link.name.isEmpty() ? link.host : link.name}}));
    unlink_button->setVisible(true);
  } else {
    pages->setCurrentIndex(0);
    client_status->setText(shown_text("network.search_hint"));
    unlink_button->setVisible(false);
  }
}

void LanDialog::_start_service() {
  // Noted before the attempt, so a start that throws also counts towards the waiting time before
  // the next one.
  last_start_ms_ = lan_dialog_system().clock_ms();
  last_start_error_.clear();
  try {
    network::start_service_process();
  } catch (const std::exception& e) {
    last_start_error_ = shown_text("network.service_start_failed", {{"reason", shown_reason(e)}});
  }
}

// Runs at each poll. It looks at the firewall rule, then at whether the service is running,
// starting it if need be, and asks for its status only when it is running.
void LanDialog::_refresh_server_status() {
  const bool firewall_ok = network::firewall_rule_exists();
  firewall_button->setVisible(!firewall_ok);
  if (!network::service_running()) {
    // A service that cannot start would otherwise leave a failed process
    // behind at every poll: give each start time to answer.
    const qint64 now = lan_dialog_system().clock_ms();
    // A negative time means no start yet, so one is made at once. After a start at 10000 ms, a
    // poll at 37000 is 27000 ms later and only reports; one at 40000 reaches SERVICE_RESTART_MS
    // and starts the service again.
    if (last_start_ms_ < 0 || now - last_start_ms_ >= SERVICE_RESTART_MS) _start_service();
    // The error of the last start stays on show through the polls in between, until _start_service
    // clears it for a new attempt.
    server_status->setText(last_start_error_.isEmpty()
                               ? shown_text("network.service_stopped")
                               : last_start_error_);
    return;
  }
  QString text;
  try {
    // A service can be running and still not answer. That failure becomes the status text, so one
    // bad poll does not end the polling.
    const MessageMap status = lan_dialog_system().service()->status();
    text = shown_text("network.service_running", {{"count", status.value(QStringLiteral("connected")).to_int()}});
  } catch (const std::exception& e) {
    text = shown_text("network.service_state_unread", {{"reason", shown_reason(e)}});
  }
  if (!firewall_ok) text += u'\n' + shown_text("network.firewall_needed");
  server_status->setText(text);
}

// ---------------------------------------------------------------- main device

void LanDialog::_become_server() {
  if (!prompter().question(
          this, Translator(interface_language()).text(QStringLiteral("network.main_device_title")),
          Translator(interface_language())
              .refusal(
                  QStringLiteral("سيعمل هذا الجهاز كمكان حفظ البيانات للأجهزة الأخرى، ويجب أن يبقى مشغّلاً "
                                 "أثناء العمل.\nسيُطلب منك مرة واحدة السماح عبر جدار حماية ويندوز. متابعة؟"))))
    return;
  // Saved before the service is started and before the delayed _refresh, which reloads the
  // settings and would otherwise turn back to the former page.
  settings->mode = QStringLiteral("server");
  network::save(settings);
  network::set_autostart(true);
  if (!network::firewall_rule_exists()) network::request_firewall_rule();
  // Has to be read before ensure_service_running, after which a service just started can no longer
  // be told from one that was there already.
  const bool was_running = network::service_running();
  network::ensure_service_running();
  if (!was_running) {
    // This dialog's start: the first polls leave it time to answer.
    last_start_ms_ = lan_dialog_system().clock_ms();
    last_start_error_.clear();
  }
  // The dialog is the timer's context object, so closing and destroying it within these 1.5
  // seconds cancels the call.
  QTimer::singleShot(1500, this, &LanDialog::_refresh);
}

namespace {

// Opens one of the service's dialogs over its admin channel; a service that
// cannot be reached is reported, nothing else changes.
template <class ServiceDialog>
void open_over_service(QWidget* parent) {
  try {
    // Declared before the dialog that is given `*service`, so it is destroyed after it. The try
    // covers opening the channel, building the dialog and running it.
    const std::unique_ptr<ServiceAdmin> service = lan_dialog_system().service();
    ServiceDialog dialog(*service, parent);
    prompter().exec_dialog(dialog);
  } catch (const std::exception& e) {
    const Translator translator(interface_language());
    prompter().warning(parent, translator.text(QStringLiteral("network.title")),
                       translator.refusal(QStringLiteral("تعذر الاتصال بالخدمة: ") + what(e)));
  }
}

}  // namespace

void LanDialog::_show_pairing() { open_over_service<PairingDialog>(this); }

void LanDialog::_show_devices() { open_over_service<DevicesDialog>(this); }

void LanDialog::_allow_firewall() {
  network::request_firewall_rule();
  // Looks again after three seconds, to give the request time to take effect. If the rule is still
  // missing then, the regular polls notice it later.
  QTimer::singleShot(3000, this, &LanDialog::_refresh_server_status);
}

void LanDialog::_stop_server_mode() {
  if (!prompter().question(
          this, Translator(interface_language()).text(QStringLiteral("network.stop_main_title")),
          Translator(interface_language())
              .refusal(QStringLiteral("ستتوقف الأجهزة الفرعية المرتبطة عن العمل. هل تريد المتابعة؟"))))
    return;
  try {
    // A failed shutdown request is logged and the change of role goes on, so the mode can also be
    // left when the service is not there to answer.
    lan_dialog_system().service()->shutdown();
  } catch (const std::exception& e) {
    logger().info(QStringLiteral("The service did not take the shutdown request: ") + what(e));
  }
  network::set_autostart(false);
  settings->mode = QStringLiteral("standalone");
  network::save(settings);
  // _refresh does not stop the timer for a standalone device. Left running, it would find the
  // service stopped and start it again.
  _status_timer->stop();
  // Forgets the last start, so that a return to main-device mode does not wait out the rest of the
  // 30 seconds.
  last_start_ms_ = -1;
  _refresh();
}

// ---------------------------------------------------------------- client device

void LanDialog::_search() {
  // The disabled button keeps a second search from starting; _show_found enables it again.
  search_button->setEnabled(false);
  search_button->setText(QStringLiteral("جارٍ البحث…"));
  found_list->clear();
  // Not the dialog's child: a dialog closed mid-search must not destroy a
  // running thread. The connection ends with the dialog.
  auto* worker = new _DiscoverWorker(manual_host->text().trimmed());
  // The signal is emitted on the worker's thread. The queued connection makes _show_found run on
  // the dialog's thread, where widgets may be touched.
  connect(worker, &_DiscoverWorker::found, this, &LanDialog::_show_found, Qt::QueuedConnection);
  connect(worker, &QThread::finished, worker, &QObject::deleteLater);
  _worker = worker;
  worker->start();
}

void LanDialog::_show_found(const QList<MessageMap>& servers) {
  // Restored before the early returns, so that an empty result also leaves the button usable.
  search_button->setEnabled(true);
  search_button->setText(kSearch);
  if (!isVisible()) return;  // closed while searching: nobody to tell
  if (servers.isEmpty()) {
    prompter().information(
        this, Translator(interface_language()).text(QStringLiteral("network.no_main_found_title")),
        Translator(interface_language())
            .refusal(QStringLiteral("تأكد أن:\n• الجهاز الرئيسي مشغّل وأيقونة Tarnu ظاهرة بجانب الساعة\n• "
                                    "الجهازان على نفس الشبكة\n• السماح عبر جدار الحماية مفعّل على الجهاز "
                                    "الرئيسي\nيمكنك أيضاً كتابة اسم الجهاز الرئيسي في الخانة ثم البحث.")));
    return;
  }
  for (const MessageMap& record : servers) {
    // Name and address isolated, so that a Latin name stays before the address.
    auto isolated = [&record](const char* key) {
      // U+2068 and U+2069 are the Unicode marks that open and close an isolated run whose
      // direction follows its own first strong letter.
      return QChar(0x2068) + record.value(QString::fromLatin1(key)).to_variant().toString() + QChar(0x2069);
    };
    auto* item = new QListWidgetItem(
        shown_text("network.found_device",
                   {{"name", isolated("name")},
                    {"address", isolated("address")},
                    {"version", record.value(QStringLiteral("app_version")).to_variant().toString()}}));
    // The whole record travels with its row, so _pair_selected gets address, port and fingerprint
    // back from the item without a second list to keep in step.
    item->setData(Qt::UserRole, network::MessageValue(record).to_variant());
    found_list->addItem(item);
  }
  // Selecting the first device lets the pairing button work straight after a search.
  found_list->setCurrentRow(0);
}

// Takes the chosen record through code entry, the warning about local sales and the pairing call.
// Settings are changed only after pairing has succeeded, so each earlier return leaves the
// device's role as it was.
void LanDialog::_pair_selected() {
  QListWidgetItem* item = found_list->currentItem();
  if (!item) {
    prompter().information(this, Translator(interface_language()).text(QStringLiteral("network.title")),
                           Translator(interface_language())
                               .refusal(QStringLiteral("ابحث أولاً ثم اختر الجهاز الرئيسي من القائمة.")));
    return;
  }
  const MessageMap record = network::MessageValue::from_variant(item->data(Qt::UserRole)).to_map();
  const QString fingerprint = record.value(QStringLiteral("fingerprint")).to_text();
  // Discovery answers are not authenticated: the user compares the
  // fingerprint with the one the main device shows before giving the code.
  const std::optional<QString> typed = prompter().text_input(
      this, shown_text("network.pairing_code_title"),
      shown_text("network.pairing_code_prompt", {{"fingerprint", short_fingerprint(fingerprint)}}));
  if (!typed || typed->trimmed().isEmpty()) return;
  const QString code = pairing_code_digits(*typed);
  // The question is put only when there are invoices to lose sight of; && skips it otherwise.
  if (_has_local_sales() &&
      !prompter().question(this, Translator(interface_language()).text(QStringLiteral("common.warning")),
                           Translator(interface_language())
                               .refusal(QStringLiteral(
                                   "هذا الجهاز يحتوي فواتير محفوظة محلياً، ولن تظهر بعد الربط لأن العمل سيتم "
                                   "على بيانات الجهاز الرئيسي. تبقى محفوظة في ملفها ولا تُحذف. متابعة؟"))))
    return;

  const QString host = record.value(QStringLiteral("address")).to_text();
  const int port = static_cast<int>(stored_whole(record.value(QStringLiteral("port")).to_variant()));
  QPair<QString, MessageMap> paired;
  try {
    paired = lan_dialog_system().pair(host, port, fingerprint, code, *settings);
  } catch (const std::exception& e) {
    const Translator translator(interface_language());
    prompter().warning(this, translator.text(QStringLiteral("network.pairing_failed")), translator.refusal(what(e)));
    return;
  }
  network::ServerLink link;
  link.host = host;
  link.port = port;
  link.fingerprint = fingerprint;
  link.token = paired.first;
  link.name = paired.second.value(QStringLiteral("name")).to_text();
  // The name given in the pairing answer comes first; the one from discovery fills in when that is
  // empty.
  if (link.name.isEmpty()) link.name = record.value(QStringLiteral("name")).to_variant().toString();
  settings->mode = QStringLiteral("client");
  settings->server = link;
  // Saved before the pool reset and the restart, because the new process has only the stored
  // settings to learn its role from.
  network::save(settings);
  lan_dialog_system().reset_pool();
  prompter().information(
      this, Translator(interface_language()).text(QStringLiteral("network.linked_title")),
      Translator(interface_language())
          .refusal(QStringLiteral("تم الربط بالجهاز الرئيسي. سيُعاد تشغيل البرنامج الآن.")));
  lan_dialog_system().restart();
}

// A device that is already a client is not asked about. If the count fails, the error is logged
// and the answer is false, so pairing goes on without the question.
bool LanDialog::_has_local_sales() {
  if (settings->is_client()) return false;
  try {
    return local_session([](Connection& c) {
      return stored_whole(c.execute(QStringLiteral("SELECT COUNT(*) FROM sales_invoices")).scalar()) > 0;
    });
  } catch (const std::exception& e) {
    logger().info(QStringLiteral("No local sales could be counted: ") + what(e));
    return false;
  }
}

void LanDialog::_unlink() {
  if (!prompter().question(
          this, Translator(interface_language()).text(QStringLiteral("network.unlink_title")),
          Translator(interface_language())
              .refusal(QStringLiteral("سيعود هذا الجهاز للعمل على بياناته المحلية فقط. هل تريد المتابعة؟"))))
    return;
  settings->mode = QStringLiteral("standalone");
  // An empty link replaces the old one, so host, token and fingerprint are not kept in the saved
  // settings.
  settings->server = network::ServerLink();
  network::save(settings);
  lan_dialog_system().reset_pool();
  prompter().information(
      this, Translator(interface_language()).text(QStringLiteral("network.title")),
      Translator(interface_language()).refusal(QStringLiteral("سيُعاد تشغيل البرنامج الآن.")));
  lan_dialog_system().restart();
}

// ---------------------------------------------------------------- hooks

void install_lan_dialog_hooks() {
  // Starts from the hooks already set and puts back the changed copy. Only run_setup_dialog is
  // replaced outright; the next two are filled in when empty.
  LocalNetworkHooks hooks = local_network_hooks();
  hooks.run_setup_dialog = [] {
    LanDialog dialog(QApplication::activeModalWidget());
    if (qApp->styleSheet().isEmpty()) {
      // Opened from the start-up's box, before the program has its look:
      // the dialog and its boxes (Arabic whatever the language) get it here.
      load_application_font();
      apply_qt_catalogue(QStringLiteral("ar"));
      dialog.setStyleSheet(QString::fromUtf8(APP_STYLESHEET));
    }
    prompter().exec_dialog(dialog);
  };
  // The start-up's own steps, unless the service module put its own.
  if (!hooks.is_server) hooks.is_server = [] { return network::load()->is_server(); };
  if (!hooks.ensure_service_running) hooks.ensure_service_running = [] { network::ensure_service_running(); };
  set_local_network_hooks(std::move(hooks));
  ensure_pool_reset_hook();

  LanHost host;
  // Reads the stored settings at each call, so the host sees a role changed after this
  // installation.
  host.current_mode = [] { return network::load()->mode; };
  for (const auto& [mode, title] : MODE_TITLES) host.mode_titles.insert(mode, title);
  set_lan_host(std::move(host));
}

namespace {
// Runs the installation during static initialisation. It reads MODE_TITLES, which is ready because
// objects in one source file are initialised in the order they are defined; that table must stay
// above this line.
[[maybe_unused]] const bool lan_dialog_hooked = (install_lan_dialog_hooks(), true);
}

}  // namespace tarnu
