/*
 * Two modal dialogs drive device pairing through a PairingServer reference that the caller owns
 * and must keep alive while a dialog is open. PairingDialog requests a code, then polls the server
 * from a timer until the device list grows or the dialog closes; closing it ends the pairing.
 * DevicesDialog rebuilds its table from the server's list after a confirmed unlinking. The desktop
 * program gets its server from service_admin(), while the tray reaches the same dialogs through
 * callbacks registered when this unit's statics are initialised.
 */
#include "accounting_pos/ui/network/lan_device_dialogs.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "accounting_pos/core/local_time.h"
#include "accounting_pos/core/logger.h"
#include "accounting_pos/i18n.h"
#include "accounting_pos/network/server.h"
#include "accounting_pos/network/tls.h"
#include "accounting_pos/ui/shell/prompter.h"

namespace tarnu {

namespace {

Logger logger() { return get_logger(QStringLiteral("accounting_pos.ui.lan_devices")); }

// Adapts a ServiceController, which it owns, to the interface the dialogs expect; results and
// exceptions pass through unchanged, so callers decide how to handle a failed call.
class AdminChannel final : public ServiceAdmin {
 public:
  explicit AdminChannel(int port) : controller_(port) {}
  network::MessageList list_devices() override { return controller_.list_devices(); }
  QString start_pairing() override { return controller_.start_pairing(); }
  void stop_pairing() override { controller_.stop_pairing(); }
  int pairing_seconds_left() override { return controller_.pairing_seconds_left(); }
  void revoke_device(const QString& device_id) override { controller_.revoke_device(device_id); }
  network::MessageMap status() override { return controller_.status(); }
  void shutdown() override { controller_.shutdown(); }

 private:
  network::ServiceController controller_;
};

// Runs a step of a dialog that is already open: an error is logged and the
// dialog stays as it was.
template <class F>
void logged(const char* what, F&& step) {
  // Only exceptions derived from std::exception are caught; anything else still leaves the Qt
  // slot. A step that throws is abandoned at that point, with nothing rolled back.
  try {
    step();
  } catch (const std::exception& e) {
    logger().exception(QString::fromLatin1(what), e);
  }
}

// Follows QVariant's conversion, so a flag may arrive as a bool or a number: 0 reads as false and
// 1 as true.
bool flag(const network::MessageValue& value) { return value.to_variant().toBool(); }

// The service's tray opens the same dialogs, without a parent window.
const bool kTrayDialogs = [] {
  // The constant exists so that this lambda runs during static initialisation; its value carries
  // no information. Each callback builds its dialog on the stack, so the dialog is gone once
  // exec_dialog returns.
  network::TrayDialogs dialogs;
  dialogs.show_pairing = [](network::PairingServer& server) {
    PairingDialog dialog(server);
    prompter().exec_dialog(dialog);
  };
  dialogs.show_devices = [](network::PairingServer& server) {
    DevicesDialog dialog(server);
    prompter().exec_dialog(dialog);
  };
  network::set_tray_dialogs(std::move(dialogs));
  return true;
}();

}  // namespace

// The caller owns the result and must destroy it after any dialog built on it, since the dialogs
// keep only a reference.
std::unique_ptr<ServiceAdmin> service_admin(int port) { return std::make_unique<AdminChannel>(port); }

QString short_fingerprint(const QString& fingerprint) {
  // For example, "ab12cd34ef567890ffff" is cut to sixteen characters and becomes "AB12 CD34 EF56
  // 7890". Shorter input gives fewer or shorter groups.
  const QString head = fingerprint.left(16).toUpper();
  QStringList groups;
  for (int i = 0; i < head.size(); i += 4) groups.append(head.mid(i, 4));
  // Kept left to right inside Arabic text.
  return ltr_isolated(groups.join(QLatin1Char(' ')));
}

// ---------------------------------------------------------------- pairing

PairingDialog::PairingDialog(network::PairingServer& server, QWidget* parent) : QDialog(parent), server(server) {
  setWindowTitle(QStringLiteral("إضافة جهاز جديد"));
  // Captions fixed Arabic; the steps and the code's state in the interface language.
  setLayoutDirection(Translator(interface_language()).direction());
  setMinimumWidth(420);
  // The baseline that _tick() compares against, read before the first code is issued so that a
  // device joining with that code counts as new. It is the raw list size, including the revoked
  // entries that DevicesDialog::refresh() filters out.
  _devices_before = static_cast<int>(server.list_devices().size());

  auto* layout = new QVBoxLayout(this);
  auto* steps = new QLabel(Translator(interface_language()).text(QStringLiteral("network.pairing_steps")));
  steps->setWordWrap(true);
  layout->addWidget(steps);

  code_label = new QLabel();
  // Through the style sheet: the application's sheet sets the labels' font.
  code_label->setStyleSheet(QStringLiteral("font-size: 36pt; font-weight: bold; letter-spacing: 8px;"));
  code_label->setAlignment(Qt::AlignCenter);
  code_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(code_label);

  timer_label = new QLabel();
  timer_label->setAlignment(Qt::AlignCenter);
  layout->addWidget(timer_label);

  // The new device shows the fingerprint it found; the user compares them
  // before typing the code, so a look-alike on the network gets no code.
  fingerprint_label = new QLabel(Translator(interface_language())
                                     .text(QStringLiteral("network.pairing_fingerprint"),
                                           {{"fingerprint", short_fingerprint(network::server_fingerprint())}}));
  fingerprint_label->setWordWrap(true);
  fingerprint_label->setAlignment(Qt::AlignCenter);
  fingerprint_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(fingerprint_label);

  auto* buttons = new QHBoxLayout();
  auto* new_code = new QPushButton(QStringLiteral("رمز جديد"));
  auto* close = new QPushButton(QStringLiteral("إغلاق"));
  connect(new_code, &QPushButton::clicked, this, [this] { logged("New pairing code failed", [this] { _new_code(); }); });
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(new_code);
  buttons->addWidget(close);
  layout->addLayout(buttons);

  _timer = new QTimer(this);
  connect(_timer, &QTimer::timeout, this, [this] { logged("Pairing countdown failed", [this] { _tick(); }); });
  _timer->start(1000);
  // Comes last because it fills code_label and timer_label, and the _tick() it triggers may stop
  // _timer.
  _new_code();
}

void PairingDialog::_new_code() {
  const QString code = server.start_pairing();
  // A code "123456" is displayed as "123 456"; the space is only for reading.
  code_label->setText(code.left(3) + QLatin1Char(' ') + code.mid(3));
  // Updates the countdown at once instead of leaving the previous text until the next timeout,
  // which also replaces an expired notice.
  _tick();
}

void PairingDialog::_tick() {
  // The message box below can process events while it is open, so a late tick must not announce
  // the same pairing twice.
  if (_paired) return;
  // Success is inferred from growth: with two entries at opening, a third means a device has
  // joined. This is tested before the remaining time, so a pairing completed just before expiry is
  // still reported as a success.
  if (server.list_devices().size() > _devices_before) {
    _paired = true;
    _timer->stop();
    server.stop_pairing();
    prompter().information(
        this, Translator(interface_language()).text(QStringLiteral("common.done_title")),
        Translator(interface_language()).refusal(QStringLiteral("تم ربط الجهاز الجديد بنجاح.")));
    accept();
    return;
  }
  const int left = server.pairing_seconds_left();
  // The timer keeps running after expiry, so the list is still checked and a new code resumes the
  // countdown without restarting anything.
  if (left <= 0) {
    code_label->setText(QStringLiteral("— — —"));
    timer_label->setText(Translator(interface_language()).text(QStringLiteral("network.pairing_expired")));
    return;
  }
  // With 125 seconds left, the minutes are 2 and the seconds "05", padded to two digits.
  timer_label->setText(Translator(interface_language())
                           .text(QStringLiteral("network.pairing_valid"),
                                 {{"minutes", left / 60}, {"seconds", QStringLiteral("%1").arg(left % 60, 2, 10, QLatin1Char('0'))}}));
}

void PairingDialog::done(int result) {
  // accept() and reject() both end here, so every such way of closing stops the polling first.
  // After a success the server is told to stop pairing a second time.
  _timer->stop();
  // The dialog closes even when the service is gone.
  logged("Ending the pairing failed", [this] { server.stop_pairing(); });
  QDialog::done(result);
}

// ---------------------------------------------------------------- devices

DevicesDialog::DevicesDialog(network::PairingServer& server, QWidget* parent) : QDialog(parent), server(server) {
  setWindowTitle(QStringLiteral("الأجهزة المقترنة"));
  setLayoutDirection(Translator(interface_language()).direction());
  resize(620, 340);

  auto* layout = new QVBoxLayout(this);
  table = new QTableWidget(0, 4);
  table->setHorizontalHeaderLabels(
      {QStringLiteral("الجهاز"), QStringLiteral("الحالة"), QStringLiteral("آخر اتصال"), QString()});
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  table->verticalHeader()->setVisible(false);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Rows are filled by index, so sorting during the fill could move a row between its cells and
  // attach a button to the wrong device.
  table->setSortingEnabled(false);
  layout->addWidget(table);
  auto* close = new QPushButton(QStringLiteral("إغلاق"));
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(close);
  refresh();
}

void DevicesDialog::refresh() {
  QList<network::MessageMap> devices;
  for (const network::MessageValue& entry : server.list_devices()) {
    const network::MessageMap device = entry.to_map();
    if (!flag(device.value(QStringLiteral("revoked")))) devices.append(device);
  }
  // The row count needs the filtered list, hence the separate pass above. Surplus rows are
  // dropped, and setItem() and setCellWidget() replace what the remaining rows held.
  table->setRowCount(static_cast<int>(devices.size()));
  for (int row = 0; row < devices.size(); ++row) {
    const network::MessageMap& device = devices[row];
    // Stamped from the UTC clock, like the database's own stamps.
    const QString last_seen = utc_text_to_local(device.value(QStringLiteral("last_seen_at")).to_variant().toString());
    const QString cells[] = {
        device.value(QStringLiteral("device_name")).to_variant().toString(),
        flag(device.value(QStringLiteral("online"))) ? QStringLiteral("متصل الآن") : QStringLiteral("غير متصل"),
        last_seen.isEmpty() ? QStringLiteral("—") : last_seen,
    };
    for (int column = 0; column < 3; ++column) table->setItem(row, column, new QTableWidgetItem(cells[column]));
    auto* unlink = new QPushButton(QStringLiteral("إلغاء الربط"));
    // The handler captures its own copy of the device, because the local list is gone by the time
    // the button is clicked.
    connect(unlink, &QPushButton::clicked, this,
            [this, device] { logged("Revoking a device failed", [&] { _revoke(device); }); });
    table->setCellWidget(row, 3, unlink);
  }
  table->resizeRowsToContents();  // room for the buttons
}

void DevicesDialog::_revoke(const network::MessageMap& device) {
  const QString name = device.value(QStringLiteral("device_name")).to_variant().toString();
  if (!prompter().question(this,
                           Translator(interface_language()).text(QStringLiteral("network.unlink_title")),
                           Translator(interface_language())
                               .refusal(QStringLiteral("إلغاء ربط (") + name +
                                        QStringLiteral(")؟ لن يستطيع العمل حتى يُقترن من جديد."))))
    return;
  // The server identifies the device by id; the name serves only the question. If this call
  // throws, refresh() is skipped and the row stays in the table.
  server.revoke_device(device.value(QStringLiteral("device_id")).to_text());
  refresh();
}

}  // namespace tarnu
