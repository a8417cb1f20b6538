#pragma once

// Online updates of the program: the update check (automatic after every
// build of the main window's content, and on demand from the updates page),
// the notice of an offered update, and the download that is verified (size,
// SHA-256, the server's RSA signature over the digest text, the archive's
// member names), expanded into a staging folder and handed to the installer.
//
// Every check runs on a detached thread of its own and reaches the GUI thread
// only through the Updater's signals; the download runs on one QThread
// (DownloadWorker) per accepted update.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <optional>

#include "accounting_pos/i18n.h"
#include "accounting_pos/platform/update_installer.h"

class QProgressDialog;
class QWidget;

namespace tarnu {

class MainWindow;
using UserRecord = QVariantMap;

constexpr int AUTO_UPDATE_CHECK_DELAY_MS = 3000;
constexpr int AUTO_UPDATE_CHECK_TIMEOUT_S = 8;
constexpr int MANUAL_UPDATE_CHECK_TIMEOUT_S = 20;
constexpr int UPDATE_DOWNLOAD_TIMEOUT_S = 120;
constexpr qint64 UPDATE_MIN_FILE_BYTES = 1024;

// The public key of the key pair that signs update packages (X.509
// SubjectPublicKeyInfo PEM, RSA 2048). The private key stays with the
// release process.
extern const QByteArray PUBLIC_KEY_PEM;

// ---- reading the update server's reply ----

// Set: present and not null, false, zero, empty text, empty list or map.
bool is_json_set(const QVariant& value);
// A JSON number (fraction cut off) or a text of digits; anything else, and a
// negative size, is 0.
qint64 payload_file_size(const QVariant& value);
// "5.0 MB", "1.2 KB", or empty for 0 bytes (one decimal, ties to even).
QString format_file_size(qint64 size);

// The five values the download needs, plus what the notice shows.
struct UpdateOffer {
  QString version;
  QString download_url;
  qint64 file_size = 0;
  QString file_hash;
  QString signature;
  QString release_notes;
  bool is_mandatory = false;

  static UpdateOffer from_payload(const QVariantMap& payload);
};

// Sends the update check (POST SERVER_BASE_URL + "/api/check-update" with
// {"version": APP_VERSION}) and returns the parsed reply. Throws on any
// failure: connection, TLS, time-out, HTTP status, a body that is not UTF-8,
// not JSON, or not a JSON object.
QVariantMap fetch_update_info(int timeout_seconds);

// Installing needs settings.manage, except for a mandatory update.
bool may_install_update(const UserRecord& user, bool is_mandatory);

// The rich text of the update notice, in the translator's language (the
// server's release notes as they came).
QString update_notification_text(const UpdateOffer& offer, bool can_install,
                                 const Translator& translator = Translator(interface_language()));

// ---- test hooks ----
// Another update server address (empty: SERVER_BASE_URL()).
void set_update_server_url_for_tests(const QString& url);
// Another public key (empty: PUBLIC_KEY_PEM).
void set_update_public_key_for_tests(const QByteArray& pem);
// Another program folder and executable name (empty: app_dir() and
// update_executable_name()).
void set_update_target_for_tests(const QString& app_folder, const QString& executable_name);
// Another delay of the automatic check (negative: 3000 ms).
void set_auto_update_delay_for_tests(int ms);

// ---- the download ----

// Downloads, verifies and stages one update on its own thread. Reports only
// through its four signals; a stop request (cancel, or the thread's
// interruption request) ends the run silently at the next check point and
// removes what it made.
class DownloadWorker : public QThread {
  Q_OBJECT

 public:
  DownloadWorker(QString new_version, QString download_url, qint64 file_size, QString file_hash, QString signature,
                 QString app_folder, QString executable_name, QObject* parent = nullptr);

  // The staged update once finished_success has been emitted.
  const std::optional<PreparedUpdate>& prepared() const { return prepared_; }

  // Asks the run to stop. Unlike the thread's own interruption flag, the
  // request is still seen once the thread has ended, so a hand-over that is
  // already queued can honour it too.
  void cancel();
  bool is_cancelled() const;

 signals:
  void progress_changed(int percent);
  void status_changed(const QString& text);
  void finished_success();
  void finished_error(const QString& message);

 protected:
  void run() override;

 private:
  QString new_version_;
  QString download_url_;
  qint64 file_size_;
  QString file_hash_;
  QString signature_;
  QString app_folder_;
  QString executable_name_;
  QString language_;  // the interface's, taken when the download is asked for
  std::optional<PreparedUpdate> prepared_;
  std::atomic<bool> cancelled_{false};
};

// The update check, notice and download of one main window (or of any
// widget that plays its part in tests).
class Updater : public QObject {
  Q_OBJECT

 public:
  Updater(QWidget* window, UserRecord user);
  ~Updater() override;

  QWidget* window() const { return window_; }
  const UserRecord& user() const { return user_; }

  // Arms the automatic check, AUTO_UPDATE_CHECK_DELAY_MS from now.
  void schedule_check();
  // Starts the automatic check on a detached thread and returns at once.
  void _check_for_updates();
  // Starts a manual check on a detached thread and returns at once.
  void _run_manual_update_check();
  // Screens an automatic reply and shows the notice.
  void _show_update_from_payload(const QVariantMap& payload);
  // The notice; true when the download was started.
  bool _show_update_notification(const UpdateOffer& offer);
  // Starts a download behind a progress dialog and returns at once.
  void _download_and_apply_update(const QString& new_version, const QString& download_url, qint64 file_size,
                                  const QString& file_hash, const QString& signature);

  DownloadWorker* worker = nullptr;
  QPointer<QProgressDialog> _update_progress;

 signals:
  // Delivered on the GUI thread.
  void auto_update_available(const QVariantMap& payload);
  void manual_update_result(const QVariantMap& payload);
  void manual_update_error(const QString& message);

 private:
  void handle_cancel(DownloadWorker* cancelled, QProgressDialog* dialog);
  void on_success(DownloadWorker* worker, QProgressDialog* dialog);
  void on_error(QProgressDialog* dialog, const QString& message);
  void close_progress(QProgressDialog* dialog);

  QWidget* window_;
  UserRecord user_;
};

// The Updater of a main window (made when the window is constructed).
Updater* updater_of(MainWindow& window);

}  // namespace tarnu
