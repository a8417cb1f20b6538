// Update check, notice, updates page and the verified download, against an
// HTTPS server on 127.0.0.1 with a test CA and a test signing key.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QVBoxLayout>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <zip.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "accounting_pos/config.h"
#include "accounting_pos/core/errors.h"
#include "accounting_pos/network/server.h"
#include "accounting_pos/network/service_integration.h"
#include "accounting_pos/network/settings.h"
#include "accounting_pos/platform/detached_process.h"
#include "accounting_pos/platform/update_installer.h"
#include "accounting_pos/ui/shell/main_window.h"
#include "accounting_pos/ui/shell/shell_services.h"
#include "accounting_pos/ui/admin/updater.h"
#include "accounting_pos/ui/admin/updates_page.h"
#include "accounting_pos/utils/network.h"
#include "accounting_pos/version.h"
#include "support/prepared_db.h"
#include "support/tls_test_server.h"

namespace tarnu::testing {
namespace {

// The window adds this to the worker's message in the failure box. A worker run on its own reports
// the message without it.
const QString kSuffix = QStringLiteral("\n\nيرجى المحاولة مرة أخرى لاحقاً.");
// Expected for a missing signature and for a missing hash alike.
const QString kUnsigned = QStringLiteral(
    "تحذير أمني: هذا التحديث غير موقّع رقمياً من السيرفر، تم رفض التثبيت لحمايتك.\nيرجى التأكد من إعداد مفتاح "
    "التوقيع على السيرفر ثم إعادة المحاولة.");
const QString kHashMismatch = QStringLiteral("تحذير أمني: ملف التحديث تم التلاعب به (Hash Mismatch)!");
const QString kBadSignature =
    QStringLiteral("تحذير أمني: التوقيع الرقمي لملف التحديث غير صالح (Signature Verification Failed)!");
const QString kTooSmall =
    QStringLiteral("ملف التحديث المُنزّل فارغ أو تالف.\nيرجى التأكد من رفع ملف ZIP صحيح على السيرفر.");
const QString kUnsafe = QStringLiteral("ملف التحديث يحتوي على مسار غير آمن");
const QString kOutside = QStringLiteral("ملف التحديث يحاول الكتابة خارج مجلد البرنامج");
const QString kNoExe =
    QStringLiteral("ملف التحديث على الخادم ليس حزمة للبرنامج (لا يحتوي Tarnu). تواصل مع الدعم الفني.");
// The three stages after the transfer, in the order the worker reports them. The cancel tests use
// the second one as the moment to act.
const QString kStatusSignature = QStringLiteral("جاري التحقق من التوقيع الرقمي للتحديث...");
const QString kStatusContents = QStringLiteral("جاري التحقق من سلامة محتويات التحديث...");
const QString kStatusPreparing = QStringLiteral("جاري تجهيز التحديث للمرحلة النهائية...");

// ---- keys and packages ----

struct KeyPair {
  // The private half signs packages; the PEM text of the public half is what the updater under
  // test is told to trust.
  EVP_PKEY* key = nullptr;
  QByteArray public_pem;
};

// Creates an RSA key and writes its public half as PEM into a memory buffer.
KeyPair make_key() {
  KeyPair pair;
  pair.key = EVP_RSA_gen(2048);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, pair.key);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // BIO_get_mem_data points into the buffer's own memory, so the text is copied before BIO_free
  // releases it.
  pair.public_pem = QByteArray(data, size);
  BIO_free(bio);
  return pair;
}

// The test stand-in for the release key, and a stranger's key.
const KeyPair& release_key() {
  // Made once, on first use, and kept: generating a key is slow, and the fixture and the packages
  // must use the same pair or each signature would be refused.
  static const KeyPair pair = make_key();
  return pair;
}
// A valid key of the same kind that the updater does not know. Signatures made with it are well
// formed and fail only the comparison with the release key.
const KeyPair& other_key() {
  static const KeyPair pair = make_key();
  return pair;
}

// Signs a message with RSA over SHA-256. OpenSSL is asked twice: first with no output buffer to
// learn the largest size, then to write the signature.
QByteArray sign(const KeyPair& pair, const QByteArray& message) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, pair.key);
  size_t length = 0;
  EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(message.constData()),
                 message.size());
  QByteArray signature(static_cast<qsizetype>(length), '\0');
  EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                 reinterpret_cast<const unsigned char*>(message.constData()), message.size());
  // The second call sets the length to the bytes really written, which may be less than the size
  // announced first.
  signature.resize(static_cast<qsizetype>(length));
  EVP_MD_CTX_free(context);
  return signature;
}

// The same seed gives the same bytes on each call, so a test can call noise(4096) again to compare
// an installed file. Random bytes hardly compress, which keeps a package about as large as its
// contents.
QByteArray noise(int size, unsigned seed = 7) {
  std::mt19937 random(seed);
  QByteArray bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

// Builds an archive with exactly the given member names, including names that climb out of the
// folder. The file is read back before the temporary folder disappears on return.
QByteArray zip_bytes(const QList<QPair<QString, QByteArray>>& members) {
  QTemporaryDir dir;
  const QString path = dir.filePath("p.zip");
  int error = 0;
  zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  for (const auto& [name, data] : members) {
    // libzip reads the data only when the archive is closed, so each member gets its own heap
    // copy, which the last argument of zip_source_buffer hands over to libzip. At least one byte
    // is requested so that an empty member also gets a real pointer.
    auto* copy = static_cast<char*>(malloc(std::max<qsizetype>(data.size(), 1)));
    memcpy(copy, data.constData(), data.size());
    zip_file_add(zip, name.toUtf8().constData(), zip_source_buffer(zip, copy, data.size(), 1), ZIP_FL_ENC_UTF_8);
  }
  // The archive is written here; reading the file before this call would find no contents.
  zip_close(zip);
  QFile file(path);
  file.open(QIODevice::ReadOnly);
  return file.readAll();
}

// What the server offers about one download. Tests fill the three parts separately to build
// mismatches; an empty hash or signature stands for one the server did not send.
struct Package {
  QByteArray bytes;
  QString hash;
  QString signature;
};

// The signature covers the hash written as lower-case hex text, not the archive's bytes and not
// the raw digest. The table of refused packages holds a case for each of the first two mix-ups:
// upper-case hex and signed archive bytes.
Package signed_package(const QByteArray& bytes, const KeyPair& key = release_key()) {
  Package package;
  package.bytes = bytes;
  package.hash = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
  package.signature = QString::fromLatin1(sign(key, package.hash.toUtf8()).toBase64());
  return package;
}

// Replaces both program files that the fixture installs and adds one in a new folder. The filler
// lifts the archive above the 1024 bytes below which a download is refused.
QByteArray good_zip(const QByteArray& filler = noise(4096)) {
  return zip_bytes({{"Tarnu", "new program"}, {"a.dll", "new a"}, {"lib/filler.bin", filler}});
}

// ---- helpers ----

template <class Predicate>
bool wait_until(Predicate predicate, int timeout_ms = 15000) {
  // Runs the event loop while waiting, because queued signals and the timer that answers boxes
  // work only in this thread. The condition is tested before the clock, so one that already holds
  // returns at once; false means that time ran out.
  QElapsedTimer clock;
  clock.start();
  while (!predicate()) {
    if (clock.elapsed() > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

// Lets events run for a fixed time. It serves tests that expect nothing to happen, where there is
// no condition to wait for.
void settle(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
}

// Everything the worker's thread sent before it ended has been delivered here:
// a call queued now runs after the last of it.
bool wait_for_the_last_signal(DownloadWorker* worker) {
  // Gives up if the thread is still running after the default 15 seconds, so a worker that ignores
  // a stop fails the test and does not hang it.
  if (!wait_until([worker] { return worker->isFinished(); })) return false;
  bool delivered = false;
  QObject here;
  QMetaObject::invokeMethod(&here, [&delivered] { delivered = true; }, Qt::QueuedConnection);
  return wait_until([&delivered] { return delivered; });
}

// Counts the times a widget is shown, from its making on.
class ShowCounter : public QObject {
 public:
  // Listens from outside through an event filter. Asking for visibility at the end would miss a
  // dialog that appeared briefly and was hidden again.
  explicit ShowCounter(QWidget* widget) { widget->installEventFilter(this); }
  int shown = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show) ++shown;
    // Passes the event on, so the watched widget behaves as if it were not watched.
    return false;
  }
};

// Maps each path under the folder to its content, so that comparing two maps finds added, removed
// and changed files. Hidden entries count too, as the installer keeps its backup in a folder whose
// name starts with a dot.
QMap<QString, QByteArray> snapshot(const QString& root) {
  QMap<QString, QByteArray> files;
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile f(path);
    // A folder cannot be opened for reading and is recorded as "<dir>". An empty map therefore
    // means that not even an empty folder was left.
    files.insert(QDir(root).relativeFilePath(path), f.open(QIODevice::ReadOnly) ? f.readAll() : "<dir>");
  }
  return files;
}

// Clicks the dialog's real button, so the whole path from click to worker is used. The caption is
// the Arabic one; the helper does not suit a test that switches the language. A failed ASSERT
// leaves only this helper, not the test.
void press_cancel(QProgressDialog* dialog) {
  auto* button = dialog->findChild<QPushButton*>();
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), "إلغاء");
  button->click();
}

struct SeenBox {
  QString title;
  QString text;
  QMessageBox::StandardButtons buttons;
  QMessageBox::StandardButton default_button;
};

// Answers every message box that comes up, in order, and records it. An
// empty answer closes the box as its title bar's close button would;
// Default presses Enter.
class BoxAnswerer : public QObject {
 public:
  // The timer also fires inside the nested loop of a modal box. That is how a test can answer a
  // box while its own call into the updater is still blocked by it.
  BoxAnswerer() {
    connect(&timer_, &QTimer::timeout, this, &BoxAnswerer::poll);
    timer_.start(10);
  }
  // Answers are used in the order given, one for each box, and should be queued before the call
  // that opens the box.
  void answer(QMessageBox::StandardButton button) { answers_.append(button); }
  QList<SeenBox> seen;

 private:
  void poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // Waits for the next tick when no message box is on top, as with the progress dialog, or when
    // the box is not on screen yet.
    if (!box || !box->isVisible()) return;
    // Recorded before the box is answered, since its text and buttons may be gone once it closes.
    seen.append({box->windowTitle(), box->text(), box->standardButtons(), box->standardButton(box->defaultButton())});
    // With no answer left the box is closed, so an unexpected box shows up in the list of seen
    // ones and does not block the test.
    const auto button = answers_.isEmpty() ? QMessageBox::NoButton : answers_.takeFirst();
    if (button == QMessageBox::Default) {
      QTest::keyClick(box, Qt::Key_Return);
    } else if (button == QMessageBox::NoButton) {
      box->close();
    } else {
      // The queued button must be one the box really has, because the returned pointer is used
      // without a check.
      box->button(button)->click();
    }
  }
  QTimer timer_;
  QList<QMessageBox::StandardButton> answers_;
};

// The administrator has no listed permission, so installing is allowed by role alone; the clerk
// has a permission that does not allow it.
UserRecord admin() { return {{"id", 1}, {"username", "owner"}, {"role_id", 1}, {"permissions", QStringList()}}; }
UserRecord clerk() {
  return {{"id", 2}, {"username", "clerk"}, {"role_id", 2}, {"permissions", QStringList{"sales.create"}}};
}

// ---- fixture ----

class UpdaterTest : public ::testing::Test {
 protected:
  // Surrounds the updater with replacements: its own server, certificate authority, signing key,
  // program folder, process starter and port. Nothing on the machine outside the temporary folder
  // is updated or started by the plain tests.
  void SetUp() override {
    ensure_gui_app();
    old_tmpdir_ = qgetenv("TMPDIR");
    QDir().mkpath(dir_.filePath("tmp"));
    // Temporary files of a download land in a folder that belongs to the test, so anything left
    // behind can be seen there.
    qputenv("TMPDIR", QFile::encodeName(dir_.filePath("tmp")));
    ca_ = std::make_unique<TestCertificateAuthority>(dir_.filePath("ca"));
    QDir().mkpath(dir_.filePath("ca"));
    set_extra_ca_file_for_tests(ca_->ca_file());
    server_ = std::make_unique<TlsTestServer>(ca_->localhost(), [this](const TestHttpRequest& r) { return route(r); });
    server_->start();

    app_ = dir_.filePath("program");
    QDir().mkpath(app_);
    put(app_ + "/Tarnu", "old program");
    put(app_ + "/a.dll", "old a");
    // Stands for data that is not part of any package and must survive an installation unchanged.
    put(app_ + "/data/accounting_pos.sqlite3", "the shop's data");

    set_update_server_url_for_tests(server_->url());
    set_update_public_key_for_tests(release_key().public_pem);
    set_update_target_for_tests(app_, "Tarnu");
    // Records what would be started. The fixture keeps the pointer it shares with the installer,
    // so tests can read the list afterwards.
    process_ = std::make_shared<RecordingDetachedProcess>();
    set_update_installer(std::make_shared<LinuxUpdateInstaller>(process_));
    // A successful hand-over ends the program. Here the status is stored instead, as the test
    // program would otherwise end with it; tests wait for this value as the last step.
    set_end_process_for_tests([this](int status) { exit_status_ = status; });
    window_ = std::make_unique<QWidget>();
    // No service of this machine is reached: the hand-over looks on a port of the test's own.
    service_port_ = free_port_pair();
    // The variable is read by the code that looks for a running service, and the same port is
    // given to the real service in the hand-over tests.
    qputenv(network::PORT_ENV, QByteArray::number(service_port_));
  }

  // The order matters: first the windows that own the updaters, then the held requests, then the
  // server, then the threads that were waiting for it.
  void TearDown() override {
    // Collected before the window is deleted, as they could not be found afterwards. The guarded
    // pointers turn null for workers that are deleted along with it.
    QList<QPointer<DownloadWorker>> workers;
    for (Updater* u : window_->findChildren<Updater*>()) {
      for (DownloadWorker* w : u->findChildren<DownloadWorker*>()) workers.append(w);
    }
    window_.reset();
    // A request may still be waiting in route() for a test that ended early; it has to be let go
    // before the server is stopped.
    release();
    server_->stop();
    for (const auto& w : workers) {
      // Stopping the server breaks off stalled transfers, so a worker can reach its end within
      // this time. No thread should run on into the next test.
      if (w) w->wait(30000);
    }
    // No event loop runs between tests, so objects waiting for a deferred deletion are deleted
    // here by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // These settings belong to the process and not to the fixture. Left in place, they would steer
    // the tests that run next.
    set_update_server_url_for_tests(QString());
    set_update_public_key_for_tests(QByteArray());
    set_update_target_for_tests(QString(), QString());
    set_update_installer(nullptr);
    set_end_process_for_tests(nullptr);
    set_auto_update_delay_for_tests(-1);
    set_extra_ca_file_for_tests(QString());
    qunsetenv(network::PORT_ENV);
    // qgetenv returns a null array for an unset variable, which keeps "not set" apart from "set to
    // nothing".
    if (old_tmpdir_.isNull()) {
      qunsetenv("TMPDIR");
    } else {
      qputenv("TMPDIR", old_tmpdir_);
    }
  }

  static void put(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(data);
  }

  // Answers on the server's side while the test runs in its own thread, so replies, counters and
  // the hold flag are read under the mutex.
  TestHttpResponse route(const TestHttpRequest& r) {
    // The wait below has to give the mutex back while it sleeps, or release() and the reply
    // setters could not get in. After 20 seconds it answers anyway, so a forgotten release does
    // not block for good.
    std::unique_lock<std::mutex> lock(mutex_);
    // A test may hold the server back until it is ready to watch.
    released_.wait_for(lock, std::chrono::seconds(20), [this] { return !hold_; });
    if (r.path == "/api/check-update") {
      last_check_ = r;
      ++checks_;
      return check_reply_;
    }
    if (r.path == "/pkg.zip") {
      // Counted before the reply is chosen, so refused and broken packages count as fetched too.
      ++downloads_;
      return package_reply_;
    }
    // Tests use an address that ends up here when they need a download to fail at once; the word
    // "missing" reappears in the error details.
    return TestHttpResponse{404, {}, "missing"};
  }

  // A signed package of which the server sends the first part, then stalls
  // until it is stopped; returned once its dialog shows progress.
  struct StalledDownload {
    // Guarded pointers, because a cancelled dialog and a finished worker may be deleted while a
    // test still looks at them.
    QPointer<QProgressDialog> dialog;
    QPointer<DownloadWorker> worker;
  };
  StalledDownload start_stalling_download(Updater& updater) {
    // Noise keeps the archive near 400000 bytes. The server stops after 100000, so the download
    // has visible progress and still cannot finish.
    const Package good = signed_package(good_zip(noise(400000)));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      package_reply_ = TestHttpResponse{200, {}, good.bytes, false, 100000};
    }
    updater._download_and_apply_update("2.3.0", server_->url("/pkg.zip"), 0, good.hash, good.signature);
    StalledDownload download{updater._update_progress, updater.worker};
    // A function with a return value cannot use ASSERT, so callers ask HasFailure() before they
    // use the pointers.
    EXPECT_TRUE(wait_until([&] { return download.dialog && download.dialog->value() > 0; }));
    return download;
  }

  void reply_json(const QVariantMap& reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    check_reply_ = TestHttpResponse{200, {{"Content-Type", "application/json"}},
                                    QJsonDocument(QJsonObject::fromVariantMap(reply)).toJson()};
  }
  void reply_raw(int status, const QByteArray& body) {
    std::lock_guard<std::mutex> lock(mutex_);
    check_reply_ = TestHttpResponse{status, {}, body};
  }
  void serve_package(const QByteArray& bytes, int status = 200) {
    std::lock_guard<std::mutex> lock(mutex_);
    package_reply_ = TestHttpResponse{status, {}, bytes};
  }
  void hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = true;
  }
  // Opens the gate under the mutex but wakes the waiting threads after unlocking, so they can take
  // the mutex straight away.
  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      hold_ = false;
    }
    released_.notify_all();
  }
  int checks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return checks_;
  }
  int downloads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return downloads_;
  }

  // Does two things: makes the server deliver this package and returns the matching reply. Tests
  // that change the address afterwards leave the package in place.
  QVariantMap offer(const Package& package) {
    serve_package(package.bytes);
    return {{"update_available", true},
            {"version", "2.3.0"},
            {"download_url", server_->url("/pkg.zip")},
            {"file_size", package.bytes.size()},
            {"file_hash", package.hash},
            {"signature", package.signature},
            {"release_notes", "أسرع\nوأدق"}};
  }

  // What a download run reported through its signals.
  struct Run {
    QList<int> progress;
    QStringList statuses;
    bool success = false;
    std::optional<QString> error;
    std::optional<PreparedUpdate> prepared;
  };

  // Runs a worker without a window and blocks until its thread has ended. No event loop runs
  // meanwhile, so queued signals would not arrive; direct connections call the lambdas in the
  // worker's thread. The results are read only after wait() has returned, when that thread can no
  // longer write.
  Run run_worker(const QString& url, const Package& package, std::function<void(DownloadWorker&)> hook = {}) {
    Run run;
    DownloadWorker worker("2.3.0", url, 0, package.hash, package.signature, app_, "Tarnu");
    QObject::connect(&worker, &DownloadWorker::progress_changed, &worker, [&run](int p) { run.progress << p; },
                     Qt::DirectConnection);
    QObject::connect(&worker, &DownloadWorker::status_changed, &worker, [&run](const QString& s) { run.statuses << s; },
                     Qt::DirectConnection);
    QObject::connect(&worker, &DownloadWorker::finished_success, &worker, [&run] { run.success = true; },
                     Qt::DirectConnection);
    QObject::connect(&worker, &DownloadWorker::finished_error, &worker,
                     [&run](const QString& message) { run.error = message; }, Qt::DirectConnection);
    // Called before the start, so connections made by the hook miss no signal.
    if (hook) hook(worker);
    worker.start();
    EXPECT_TRUE(worker.wait(60000));
    run.prepared = worker.prepared();
    return run;
  }

  // Nothing of the program changed and nothing was left behind.
  void expect_untouched(const QMap<QString, QByteArray>& before) {
    EXPECT_EQ(snapshot(app_), before);
    EXPECT_TRUE(snapshot(dir_.filePath("tmp")).isEmpty()) << snapshot(dir_.filePath("tmp")).keys().join(", ").toStdString();
    EXPECT_TRUE(process_->started().isEmpty());
    EXPECT_FALSE(exit_status_.has_value());
  }

  // A free TCP port whose discovery port (the one below) is free too.
  static int free_port_pair() {
    for (int attempt = 0; attempt < 50; ++attempt) {
      const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      socklen_t size = sizeof address;
      ::bind(tcp, reinterpret_cast<sockaddr*>(&address), size);
      ::getsockname(tcp, reinterpret_cast<sockaddr*>(&address), &size);
      const int port = ntohs(address.sin_port);
      const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      address.sin_port = htons(static_cast<uint16_t>(port - 1));
      const bool free = ::bind(udp, reinterpret_cast<sockaddr*>(&address), size) == 0;
      ::close(udp);
      ::close(tcp);
      if (free) return port;
    }
    return 0;
  }

  int service_port_ = 0;
  // Declared before the certificates and the server, so it is destroyed after them and their files
  // exist as long as they do.
  QTemporaryDir dir_;
  QByteArray old_tmpdir_;
  std::unique_ptr<TestCertificateAuthority> ca_;
  std::unique_ptr<TlsTestServer> server_;
  QString app_;
  std::shared_ptr<RecordingDetachedProcess> process_;
  // Empty until the updater asks to end the program, which separates "did not end" from "ended
  // with status 0".
  std::optional<int> exit_status_;
  std::unique_ptr<QWidget> window_;

  std::mutex mutex_;
  std::condition_variable released_;
  bool hold_ = false;
  TestHttpRequest last_check_;
  int checks_ = 0;
  int downloads_ = 0;
  // Until a test sets a reply, the server says nothing about an update and has no package.
  TestHttpResponse check_reply_{200, {}, "{}"};
  TestHttpResponse package_reply_{404, {}, "missing"};
};

// ---------------------------------------------------------------- reply

TEST(UpdatePayload, SizesFlagsAndNoticeText) {
  // One decimal with exact halves going to the even digit: 1280 / 1024 is 1.25 and gives 1.2. The
  // unit changes at 1048576 bytes, so one byte less reads 1024.0 KB. Unknown or negative sizes
  // give no text, and there is no unit above MB.
  const QList<QPair<qint64, QString>> sizes = {
      {0, ""},           {-3, ""},          {1, "0.0 KB"},        {256, "0.2 KB"},
      {1280, "1.2 KB"},  {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}, {5242880, "5.0 MB"},
      {2147483648LL, "2048.0 MB"}};
  for (const auto& [size, text] : sizes) EXPECT_EQ(format_file_size(size), text) << size;

  // The size may come as a number or as text. Fractions are cut off, so 2048.9 gives 2048, and
  // unreadable, negative or missing values give 0, which means unknown.
  EXPECT_EQ(payload_file_size(QVariant(2048.9)), 2048);
  EXPECT_EQ(payload_file_size(QVariant(QStringLiteral("2048"))), 2048);
  EXPECT_EQ(payload_file_size(QVariant(QStringLiteral("20x"))), 0);
  EXPECT_EQ(payload_file_size(QVariant(-5.0)), 0);
  EXPECT_EQ(payload_file_size(QVariant()), 0);

  // A value counts as set unless it is null, false, zero or empty. The text "no" and a list
  // holding a zero are therefore set.
  for (const QVariant& unset : {QVariant(), QVariant::fromValue(nullptr), QVariant(false), QVariant(0.0),
                                QVariant(QString()), QVariant(QVariantList()), QVariant(QVariantMap())}) {
    EXPECT_FALSE(is_json_set(unset)) << unset.typeName();
  }
  for (const QVariant& set : {QVariant(true), QVariant(1.0), QVariant(QStringLiteral("no")), QVariant(QVariantList{0})}) {
    EXPECT_TRUE(is_json_set(set)) << set.typeName();
  }

  // The mandatory flag arrives as the number 0 and must be read as false. Line breaks in the notes
  // turn into <br>, because the notice is HTML.
  UpdateOffer offer = UpdateOffer::from_payload(
      {{"version", "2.3.0"}, {"file_size", 1280}, {"release_notes", "أسرع\nوأدق"}, {"is_mandatory", 0}});
  EXPECT_EQ(update_notification_text(offer, true),
            "<b>يوجد إصدار جديد من النظام: v2.3.0</b><br><small>حجم الملف: 1.2 KB</small>"
            "<br><br><b>أبرز التحديثات:</b><br>أسرع<br>وأدق<br><br>هل ترغب في تنزيل التحديث وتثبيته الآن؟");
  // With size and notes gone their lines disappear entirely, and a mandatory update replaces the
  // question by a statement, whoever the user is.
  offer.file_size = 0;
  offer.release_notes.clear();
  offer.is_mandatory = true;
  EXPECT_EQ(update_notification_text(offer, false),
            "<b>يوجد إصدار جديد من النظام: v2.3.0</b><br><br><span style='color:#c0392b;font-weight:bold;'>⚠️ هذا "
            "التحديث إجباري — يلزم تثبيته لمتابعة استخدام النظام.</span>");
  offer.is_mandatory = false;
  EXPECT_TRUE(update_notification_text(offer, false).endsWith("<br><br>يرجى إبلاغ مدير النظام لتنزيل التحديث وتثبيته."));

  // Three ways lead to an installation: the administrator role, the settings.manage permission, or
  // an update that is mandatory for everybody.
  EXPECT_TRUE(may_install_update(admin(), false));
  EXPECT_FALSE(may_install_update(clerk(), false));
  EXPECT_TRUE(may_install_update(clerk(), true));
  UserRecord manager = clerk();
  manager.insert("permissions", QStringList{"settings.manage"});
  EXPECT_TRUE(may_install_update(manager, false));
}

TEST_F(UpdaterTest, CheckSendsTheVersionAndReadsTheReply) {
  reply_json({{"update_available", true}, {"version", "2.3.0"}, {"file_size", 10}});
  const QVariantMap reply = fetch_update_info(5);
  EXPECT_EQ(reply.value("version").toString(), "2.3.0");
  EXPECT_EQ(last_check_.method, "POST");
  EXPECT_EQ(last_check_.header("Content-Type"), "application/json");
  EXPECT_EQ(last_check_.header("Accept"), "application/json");
  const QJsonObject body = QJsonDocument::fromJson(last_check_.body).object();
  // Compares the whole object, so sending anything besides the version would fail.
  EXPECT_EQ(body, (QJsonObject{{"version", APP_VERSION}}));

  reply_raw(500, "down");
  EXPECT_THROW(fetch_update_info(5), HttpError);
  // Three answers with status 200 that are still unusable: no JSON, JSON that is not an object,
  // and an object whose text contains a byte that UTF-8 does not allow.
  for (const QByteArray& bad : {QByteArray("not json"), QByteArray("[1, 2]"), QByteArray("{\"a\": \"\xff\"}")}) {
    reply_raw(200, bad);
    EXPECT_THROW(fetch_update_info(5), TarnuException) << bad.constData();
  }
}

// ---------------------------------------------------------------- download

TEST_F(UpdaterTest, DownloadReportsProgressAndStagesAVerifiedPackage) {
  // Large enough to arrive in several pieces, as at least two progress values are expected below.
  const Package package = signed_package(good_zip(noise(300000)));
  const QVariantMap reply = offer(package);
  const Run run = run_worker(reply.value("download_url").toString(), package);

  ASSERT_TRUE(run.success) << run.error.value_or("").toStdString();
  EXPECT_GE(run.progress.size(), 2);
  EXPECT_TRUE(std::is_sorted(run.progress.begin(), run.progress.end()));
  // The transfer ends at 90 and not at 100; the remaining checks are told through the status
  // texts.
  EXPECT_EQ(run.progress.last(), 90);
  EXPECT_EQ(run.statuses, QStringList({kStatusSignature, kStatusContents, kStatusPreparing}));
  ASSERT_TRUE(run.prepared.has_value());
  EXPECT_EQ(run.prepared->files, QStringList({"Tarnu", "a.dll", "lib/filler.bin"}));
  // The staged copy can be read although the temporary folder is empty, so staging happens
  // somewhere other than TMPDIR.
  EXPECT_EQ(snapshot(run.prepared->staging_dir).value("Tarnu"), "new program");
  // The archive itself is gone; only the staged files remain.
  EXPECT_TRUE(snapshot(dir_.filePath("tmp")).isEmpty());
  // A verified package changes nothing yet. Replacing the files is the installer's job, so the
  // staged copy is discarded here.
  EXPECT_EQ(snapshot(app_).value("Tarnu"), "old program");
  discard_update(*run.prepared);
}

// Each case breaks one rule and keeps the earlier ones, so its message also proves how far the
// checks got: size, presence of hash and signature, hash, signature, then contents.
TEST_F(UpdaterTest, EveryRefusedPackageChangesNothing) {
  const Package good = signed_package(good_zip());
  // The two sides of the size limit. 1023 bytes are refused although properly signed; 1024 bytes
  // without a signature are refused as unsigned, so the limit lets them pass and is tested first.
  const QByteArray small = noise(1023);
  const QByteArray at_limit = noise(1024);
  QString upper = good.hash;
  struct Case {
    const char* what;
    Package package;
    QString path;  // on the test server
    QString expected;
    bool prefix = false;
  };
  // The packages with bad member names are signed correctly and padded with 2000 bytes, otherwise
  // the size or signature check would refuse them first. A foreign hash beside a valid signature
  // gives the hash message, so the hash is compared before the signature.
  const QList<Case> cases = {
      {"unsigned", {good.bytes, good.hash, ""}, "/pkg.zip", kUnsigned},
      {"no hash", {good.bytes, "", good.signature}, "/pkg.zip", kUnsigned},
      {"upper-case hash", {good.bytes, good.hash.toUpper(), good.signature}, "/pkg.zip", kHashMismatch},
      {"another file's hash", {good.bytes, signed_package(at_limit).hash, good.signature}, "/pkg.zip", kHashMismatch},
      {"signature over the archive bytes",
       {good.bytes, good.hash, QString::fromLatin1(sign(release_key(), good.bytes).toBase64())},
       "/pkg.zip",
       kBadSignature},
      {"stranger's signature", signed_package(good.bytes, other_key()), "/pkg.zip", kBadSignature},
      {"signature not Base64", {good.bytes, good.hash, "@@not base64@@"}, "/pkg.zip",
       QStringLiteral("تعذر قراءة التوقيع الرقمي للتحديث: النص ليس Base64 صالحاً.")},
      {"1023 bytes", signed_package(small), "/pkg.zip", kTooSmall},
      {"1024 bytes reach the signature stage", {at_limit, "", ""}, "/pkg.zip", kUnsigned},
      {"parent path", signed_package(zip_bytes({{"Tarnu", "x"}, {"../x.dll", noise(2000)}})), "/pkg.zip", kUnsafe},
      {"backslash root", signed_package(zip_bytes({{"Tarnu", "x"}, {"\\x.dll", noise(2000)}})), "/pkg.zip", kUnsafe},
      {"drive", signed_package(zip_bytes({{"Tarnu", "x"}, {"C:/Windows/x.dll", noise(2000)}})), "/pkg.zip",
       kOutside},
      {"no executable at the root", signed_package(zip_bytes({{"app/Tarnu", noise(2000)}})), "/pkg.zip", kNoExe},
      {"not a zip", signed_package(noise(4000)), "/pkg.zip", QString()},
      {"server error", good, "/absent.zip",
       QStringLiteral("السيرفر أرجع خطأ 404.\nيرجى التأكد من رفع ملف التحديث ZIP بالاسم الصحيح\nإلى المسار: "
                      "storage/app/updates/ على السيرفر.\n\nتفاصيل: missing")},
  };
  // Taken once for the whole table, so something left behind by an earlier case is noticed as
  // well.
  const auto before = snapshot(app_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    serve_package(c.package.bytes);
    const Run run = run_worker(server_->url(c.path), c.package);
    EXPECT_FALSE(run.success);
    ASSERT_TRUE(run.error.has_value());
    // An empty expectation means that some message must come, but its wording is left open.
    if (c.expected.isEmpty()) {
      EXPECT_FALSE(run.error->isEmpty());
    } else {
      EXPECT_EQ(*run.error, c.expected);
    }
    expect_untouched(before);
  }

  // Addresses that are refused or that lead nowhere.
  Run plain = run_worker("http://127.0.0.1:" + QString::number(server_->port()) + "/pkg.zip", good);
  EXPECT_EQ(plain.error.value_or(""),
            QStringLiteral("تحذير أمني: رابط تنزيل التحديث لا يستخدم اتصالاً آمناً (HTTPS)، تم رفض التثبيت لحمايتك."));
  // Of the 15 cases, 14 fetched the package and one asked for the absent file. The plain HTTP
  // address must not have added a request.
  EXPECT_EQ(downloads(), cases.size() - 1);
  // Nothing listens on this port, so the connection fails at once. Only the start of the message
  // is compared, because the details that follow depend on the system.
  Run nowhere = run_worker("https://127.0.0.1:1/pkg.zip", good);
  EXPECT_TRUE(nowhere.error.value_or("").startsWith(
      QStringLiteral("تعذر الاتصال بسيرفر التحديثات.\nيرجى التحقق من اتصال الإنترنت.\n\nتفاصيل: ")));
  expect_untouched(before);
}

// Clears the test key, so the key built into the program is used. The package is correctly signed,
// but by the test key, and must end at the signature check.
TEST_F(UpdaterTest, BuiltInKeyIsAReadableRsaKeyThatRejectsOtherSigners) {
  set_update_public_key_for_tests(QByteArray());
  const Package package = signed_package(good_zip());
  serve_package(package.bytes);
  const auto before = snapshot(app_);
  const Run run = run_worker(server_->url("/pkg.zip"), package);
  EXPECT_EQ(run.error.value_or(""), kBadSignature);
  expect_untouched(before);
}

TEST_F(UpdaterTest, StopDuringTheDownloadEndsSilently) {
  const Package package = signed_package(good_zip(noise(400000)));
  serve_package(package.bytes);
  const auto before = snapshot(app_);
  // The stop is requested inside the first progress signal, in the worker's own thread. Exactly
  // one progress value may follow from that: the worker has to notice the request before it
  // reports again.
  const Run run = run_worker(server_->url("/pkg.zip"), package, [](DownloadWorker& worker) {
    QObject::connect(&worker, &DownloadWorker::progress_changed, &worker, [&worker] { worker.requestInterruption(); },
                     Qt::DirectConnection);
  });
  EXPECT_EQ(run.progress.size(), 1);
  EXPECT_FALSE(run.success);
  // A stop is no failure; an error here would put a box in front of a user who has just cancelled.
  EXPECT_FALSE(run.error.has_value());
  EXPECT_TRUE(run.statuses.isEmpty());
  expect_untouched(before);
}

// ---------------------------------------------------------------- through the window

TEST_F(UpdaterTest, OfferedUpdateIsDownloadedVerifiedInstalledAndStarted) {
  reply_json(offer(signed_package(good_zip())));
  BoxAnswerer boxes;
  boxes.answer(QMessageBox::Yes);
  Updater updater(window_.get(), admin());
  updater._check_for_updates();

  // The end of the program is the last step, so once its status is known the files and the list of
  // started programs are final. On a timeout the number of boxes shows how far it got.
  ASSERT_TRUE(wait_until([&] { return exit_status_.has_value(); })) << boxes.seen.size();
  EXPECT_EQ(*exit_status_, 0);
  // Just the offer: success is not announced in a second box.
  ASSERT_EQ(boxes.seen.size(), 1);
  EXPECT_EQ(boxes.seen[0].title, "تحديث جديد متوفر 🔄");
  EXPECT_EQ(boxes.seen[0].buttons, QMessageBox::Yes | QMessageBox::No);
  EXPECT_TRUE(boxes.seen[0].text.contains("<br>أسرع<br>وأدق"));

  const auto after = snapshot(app_);
  EXPECT_EQ(after.value("Tarnu"), "new program");
  EXPECT_EQ(after.value("a.dll"), "new a");
  EXPECT_EQ(after.value("lib/filler.bin"), noise(4096));
  EXPECT_EQ(after.value("data/accounting_pos.sqlite3"), "the shop's data");
  // The replaced program is kept beside the new one, under its old relative path.
  EXPECT_EQ(after.value(".tarnu_update/backup/Tarnu"), "old program");
  ASSERT_EQ(process_->started().size(), 1);
  EXPECT_EQ(process_->started()[0].first, app_ + "/Tarnu");
  EXPECT_TRUE(snapshot(dir_.filePath("tmp")).isEmpty());
}

// The main device's service, the real program started with --lan-server on
// the test's port, from a folder of its own.
class ServiceUnderUpdate {
 public:
  // Puts the program into a folder of its own before starting it, because its files, such as the
  // secret of the admin channel, must not mix with those of the build.
  explicit ServiceUnderUpdate(int port) : port_(port) {
    const QString program = QDir(folder_.path()).filePath("Tarnu");
    // A hard link costs no time or space; copying is the way out where linking is refused, for
    // instance across file systems.
    if (::link(TARNU_PROGRAM, QFile::encodeName(program).constData()) != 0) QFile::copy(TARNU_PROGRAM, program);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(network::PORT_ENV), QString::number(port));
    // The child process must work without a display and must not read or write the settings of the
    // account that runs the tests.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", QDir(folder_.path()).filePath("config"));
    process_.setProcessEnvironment(env);
    process_.start(program, {"--lan-server"});
    // The admin channel's secret and certificate are the service's.
    set_base_dir_for_tests(folder_.path());
  }
  // Normally the updater has stopped the service by now. If a test ended early, it is killed here,
  // so that its port and folder are free again.
  ~ServiceUnderUpdate() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
    set_base_dir_for_tests(QString());
  }
  // Tries for up to a minute. Waiting for the process to finish serves as the 100 ms pause and
  // also notices a service that ended instead of starting, which returns false without using up
  // the time.
  bool listening() {
    for (int waited = 0; waited < 60000; waited += 100) {
      if (network::service_running(port_)) return true;
      if (process_.waitForFinished(100)) return false;
    }
    return false;
  }
  QProcess& process() { return process_; }
  bool ended() { return process_.state() == QProcess::NotRunning || process_.waitForFinished(30000); }

 private:
  int port_;
  // Created next to the program, so both are normally on one file system and can be linked. It is
  // declared before the process and therefore removed after it.
  QTemporaryDir folder_{QFileInfo(QStringLiteral(TARNU_PROGRAM)).absolutePath() + "/update-service-XXXXXX"};
  QProcess process_;
};

// Records each start, and whether the service still answered at that moment.
class WatchingProcess : public DetachedProcess {
 public:
  // Stands between the installer and the system to catch the order of events, which could not be
  // told from the final state.
  explicit WatchingProcess(int port) : port_(port) {}
  qint64 start(const QString& program, const QStringList& arguments) override {
    started.append({program, arguments});
    // Asked at the very moment of the start. A service that stopped a little later would be
    // recorded as still answering.
    service_answered.append(network::service_running(port_));
    return 4242;
  }
  QList<QPair<QString, QStringList>> started;
  QList<bool> service_answered;

 private:
  int port_;
};

TEST_F(UpdaterTest, HandOverStopsTheRunningServiceBeforeTheNewProgramStarts) {
  ServiceUnderUpdate service(service_port_);
  ASSERT_TRUE(service.listening());
  auto watching = std::make_shared<WatchingProcess>(service_port_);
  // Replaces the installer from the fixture, so this test reads its starts from here and not from
  // process_.
  set_update_installer(std::make_shared<LinuxUpdateInstaller>(watching));

  reply_json(offer(signed_package(good_zip())));
  BoxAnswerer boxes;
  boxes.answer(QMessageBox::Yes);
  Updater updater(window_.get(), admin());
  updater._check_for_updates();
  // Stopping a real service takes longer than the default wait allows for.
  ASSERT_TRUE(wait_until([&] { return exit_status_.has_value(); }, 60000));
  EXPECT_EQ(*exit_status_, 0);

  // Stopped through its admin channel (a normal end), before the new program.
  ASSERT_TRUE(service.ended());
  // A killed process would be reported as a crash, so a normal exit with code 0 shows that the
  // service ended by itself when asked.
  EXPECT_EQ(service.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(service.process().exitCode(), 0);
  ASSERT_EQ(watching->started.size(), 1);
  EXPECT_EQ(watching->started[0].first, app_ + "/Tarnu");
  // The list must hold a single false: one start, and no answer from the service at that moment.
  EXPECT_EQ(watching->service_answered, QList<bool>{false});
  EXPECT_EQ(snapshot(app_).value("Tarnu"), "new program");
}

// When the installation fails after the service was stopped, the shop must not be left without it:
// the old program stays and the service is started again.
TEST_F(UpdaterTest, FailedHandOverStartsTheStoppedServiceAgain) {
  ServiceUnderUpdate service(service_port_);
  ASSERT_TRUE(service.listening());
  auto installer = std::make_shared<RecordingUpdateInstaller>();
  installer->set_failing(true);
  set_update_installer(installer);
  auto starts = std::make_shared<RecordingDetachedProcess>();
  // Starting the service again uses the general process starter and not the one inside the
  // installer, so a recorder is set here as well.
  set_detached_process(starts);

  reply_json(offer(signed_package(good_zip())));
  BoxAnswerer boxes;
  boxes.answer(QMessageBox::Yes);
  Updater updater(window_.get(), admin());
  updater._check_for_updates();
  // The first box is the offer, the second the failure. No answer is queued for the second, so it
  // is closed like a window.
  ASSERT_TRUE(wait_until([&] { return boxes.seen.size() == 2; }, 60000));
  // Put back before the checks below, since a failing ASSERT would leave the test early with the
  // recorder still in place.
  set_detached_process(nullptr);
  EXPECT_EQ(boxes.seen[1].title, "فشل التحديث ❌");
  EXPECT_FALSE(exit_status_.has_value());
  ASSERT_TRUE(service.ended());
  ASSERT_EQ(starts->started().size(), 1);
  EXPECT_EQ(starts->started()[0].second.value(0), "--lan-server");
}

TEST_F(UpdaterTest, RefusedDownloadShowsItsMessageAndTheProgramStaysAsItWas) {
  const Package good = signed_package(good_zip());
  serve_package(good.bytes);
  const auto before = snapshot(app_);
  BoxAnswerer boxes;
  Updater updater(window_.get(), admin());
  // The hash is right and the signature is a stranger's, so the download completes and the refusal
  // comes from the signature check.
  updater._download_and_apply_update("2.3.0", server_->url("/pkg.zip"), 0, good.hash,
                                     QString::fromLatin1(sign(other_key(), good.hash.toUtf8()).toBase64()));
  // No events have run yet, so the dialog must be created within the call and not by the first
  // progress signal.
  ASSERT_TRUE(updater._update_progress);
  EXPECT_EQ(updater._update_progress->windowTitle(), "تحديث النظام 🔄");
  EXPECT_EQ(updater._update_progress->labelText(), "جاري تنزيل التحديث v2.3.0 من السيرفر...");
  EXPECT_EQ(updater._update_progress->windowModality(), Qt::WindowModal);

  ASSERT_TRUE(wait_until([&] { return !boxes.seen.isEmpty(); }));
  EXPECT_EQ(boxes.seen[0].title, "فشل التحديث ❌");
  EXPECT_EQ(boxes.seen[0].text, kBadSignature + kSuffix);
  // The dialog may be hidden or already deleted; both count as gone.
  EXPECT_FALSE(updater._update_progress && updater._update_progress->isVisible());
  expect_untouched(before);
}

// The notice, the progress and its checks, and a refused download read in
// the interface language.
TEST_F(UpdaterTest, TheNoticeTheProgressAndTheFailureReadInTheInterfaceLanguage) {
  const Package good = signed_package(good_zip());
  // What a user reads from the offer to the refusal, once for each language.
  struct Case {
    const char* language;
    QString notice;
    QString progress_title;
    QString progress_label;
    QString cancel;
    QStringList statuses;
    QString failure_title;
    QString failure;
  };
  const QList<Case> cases = {
      {"ar",
       QStringLiteral("<b>يوجد إصدار جديد من النظام: v2.3.0</b><br><br><b>أبرز التحديثات:</b><br>Faster<br><br>"
                      "هل ترغب في تنزيل التحديث وتثبيته الآن؟"),
       QStringLiteral("تحديث النظام 🔄"), QStringLiteral("جاري تنزيل التحديث v2.3.0 من السيرفر..."),
       QStringLiteral("إلغاء"), {kStatusSignature, kStatusContents, kStatusPreparing}, QStringLiteral("فشل التحديث ❌"),
       kBadSignature + kSuffix},
      {"en",
       QStringLiteral("<b>A new version of the system is available: v2.3.0</b><br><br><b>What is new:</b><br>Faster"
                      "<br><br>Download and install the update now?"),
       QStringLiteral("System Update 🔄"), QStringLiteral("Downloading update v2.3.0 from the server..."),
       QStringLiteral("Cancel"),
       {QStringLiteral("Checking the update's digital signature..."),
        QStringLiteral("Checking that the update's contents are intact..."),
        QStringLiteral("Preparing the update for its last step...")},
       QStringLiteral("Update Failed ❌"),
       QStringLiteral("Security warning: the update file's digital signature is not valid (signature verification "
                      "failed)!\n\nPlease try again later.")},
  };
  // The interface language is the process's: given back whatever fails.
  struct ResetLanguage {
    ~ResetLanguage() { reset_qt_catalogue_for_tests(); }
  } reset_language;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    apply_qt_catalogue(QString::fromLatin1(c.language));
    QVariantMap reply = offer(good);
    reply.insert("release_notes", "Faster");
    // Without a size the notice leaves out the line with it, which keeps the expected text to the
    // parts compared here.
    reply.remove("file_size");
    {
      // The block ends the first box answerer before the next one is made; two timers would
      // compete for the same box.
      BoxAnswerer boxes;
      boxes.answer(QMessageBox::No);
      Updater updater(window_.get(), admin());
      updater._show_update_from_payload(reply);
      // The call returns after the box was answered, so no waiting is needed here.
      ASSERT_EQ(boxes.seen.size(), 1);
      EXPECT_EQ(boxes.seen[0].text, c.notice);
    }
    // The worker words its status lines itself, so they are compared without a window, using a
    // package that passes all stages.
    EXPECT_EQ(run_worker(reply.value("download_url").toString(), good).statuses, c.statuses);

    BoxAnswerer boxes;
    Updater updater(window_.get(), admin());
    updater._download_and_apply_update("2.3.0", server_->url("/pkg.zip"), 0, good.hash,
                                       QString::fromLatin1(sign(other_key(), good.hash.toUtf8()).toBase64()));
    ASSERT_TRUE(updater._update_progress);
    EXPECT_EQ(updater._update_progress->windowTitle(), c.progress_title);
    EXPECT_EQ(updater._update_progress->labelText(), c.progress_label);
    QStringList buttons;
    for (const QPushButton* button : updater._update_progress->findChildren<QPushButton*>()) buttons << button->text();
    // Comparing the full list also proves that the dialog has no button besides Cancel.
    EXPECT_EQ(buttons, QStringList{c.cancel});
    ASSERT_TRUE(wait_until([&] { return !boxes.seen.isEmpty(); }));
    EXPECT_EQ(boxes.seen[0].title, c.failure_title);
    EXPECT_EQ(boxes.seen[0].text, c.failure);
    // The box may appear before the thread has quite ended. Waiting here keeps it from outliving
    // the updater, which goes out of scope next.
    updater.worker->wait();
  }
}

TEST_F(UpdaterTest, CancelPressedDuringTheChecksStopsBeforeTheHandOver) {
  const Package good = signed_package(good_zip());
  serve_package(good.bytes);
  const auto before = snapshot(app_);
  BoxAnswerer boxes;
  Updater updater(window_.get(), admin());
  // Holds the server back so that the pointers are taken and the signal is connected before a
  // download this small can finish.
  hold();
  updater._download_and_apply_update("2.3.0", server_->url("/pkg.zip"), 0, good.hash, good.signature);
  QPointer<QProgressDialog> dialog = updater._update_progress;
  QPointer<DownloadWorker> worker = updater.worker;
  // The window as context makes the lambda run in the main thread. The worker may be further ahead
  // by then, so Cancel must prevent the hand-over even when the checks have already succeeded.
  QObject::connect(worker, &DownloadWorker::status_changed, window_.get(), [dialog](const QString& status) {
    if (status == kStatusContents && dialog) press_cancel(dialog);
  });
  release();

  ASSERT_TRUE(wait_for_the_last_signal(worker));
  // Neither a failure box nor any other may follow a cancelled update.
  EXPECT_TRUE(boxes.seen.isEmpty());
  expect_untouched(before);
}

TEST_F(UpdaterTest, CancelDuringTheDownloadHidesTheDialogAndLeavesNothing) {
  const auto before = snapshot(app_);
  BoxAnswerer boxes;
  Updater updater(window_.get(), admin());
  const auto [dialog, worker] = start_stalling_download(updater);
  // The helper reports a missing dialog only as a failed EXPECT, so the test stops here before it
  // uses the pointers.
  ASSERT_FALSE(HasFailure());
  // Created after the dialog was first shown, so the count covers only what happens from Cancel
  // on.
  ShowCounter after_cancel(dialog);
  press_cancel(dialog);
  EXPECT_FALSE(dialog && dialog->isVisible());

  server_->stop();  // the stalled read breaks off
  ASSERT_TRUE(wait_for_the_last_signal(worker));
  EXPECT_FALSE(dialog && dialog->isVisible());
  // Checked in addition to visibility, because a dialog shown for a moment while the worker was
  // ending would be hidden again by now.
  EXPECT_EQ(after_cancel.shown, 0);
  EXPECT_TRUE(boxes.seen.isEmpty());
  expect_untouched(before);
}

TEST_F(UpdaterTest, ProgressSentBeforeCancelArrivesAfterItAndDoesNotShowTheDialogAgain) {
  BoxAnswerer boxes;
  Updater updater(window_.get(), admin());
  const auto [dialog, worker] = start_stalling_download(updater);
  ASSERT_FALSE(HasFailure());
  // As the download thread does: sent from another thread, queued for the
  // dialog, and still waiting when Cancel is pressed.
  std::thread([&] {
    // The signals come from another thread, so they are queued for the main one. Joining first
    // makes sure that both are waiting before Cancel is pressed.
    emit worker->progress_changed(60);
    emit worker->status_changed(kStatusContents);
  }).join();
  ShowCounter after_cancel(dialog);
  press_cancel(dialog);
  bool delivered = false;
  // A marker placed in the same queue behind both signals: when it has run, they have been
  // handled. A late value given to a progress dialog could bring it back on screen.
  QMetaObject::invokeMethod(window_.get(), [&delivered] { delivered = true; }, Qt::QueuedConnection);
  ASSERT_TRUE(wait_until([&] { return delivered; }));
  EXPECT_FALSE(dialog && dialog->isVisible());
  EXPECT_EQ(after_cancel.shown, 0);

  server_->stop();
  ASSERT_TRUE(wait_for_the_last_signal(worker));
  EXPECT_FALSE(dialog && dialog->isVisible());
  EXPECT_EQ(after_cancel.shown, 0);
  EXPECT_TRUE(boxes.seen.isEmpty());
}

// Goes through who is asked, which buttons appear and what each way of leaving the box means. A
// download started by the answer is recognised by its worker.
TEST_F(UpdaterTest, NoticeOffersInstallationOnlyToThoseAllowed) {
  const Package good = signed_package(good_zip());
  // Every accepted download is sent to an address that fails at once.
  QVariantMap reply = offer(good);
  // The address gives a 404, so accepted offers end in a second box and no case installs anything.
  reply.insert("download_url", server_->url("/absent.zip"));
  struct Case {
    const char* what;
    UserRecord user;
    bool mandatory;
    QMessageBox::StandardButton answer;  // NoButton: the title bar's close
    QMessageBox::StandardButtons buttons;
    bool downloads;
  };
  // With Yes and No, closing the box or pressing Enter declines. A mandatory update has a single
  // OK button, and closing that box starts the download too, for a clerk as for an administrator.
  const QList<Case> cases = {
      {"administrator says no", admin(), false, QMessageBox::No, QMessageBox::Yes | QMessageBox::No, false},
      {"administrator closes the box", admin(), false, QMessageBox::NoButton, QMessageBox::Yes | QMessageBox::No,
       false},
      {"administrator says yes", admin(), false, QMessageBox::Yes, QMessageBox::Yes | QMessageBox::No, true},
      // Installing replaces the program: Enter leaves it for later.
      {"administrator presses Enter", admin(), false, QMessageBox::Default, QMessageBox::Yes | QMessageBox::No,
       false},
      {"clerk is only told", clerk(), false, QMessageBox::Ok, QMessageBox::Ok, false},
      {"mandatory closed with the title bar", admin(), true, QMessageBox::NoButton, QMessageBox::Ok, true},
      {"mandatory for a clerk too", clerk(), true, QMessageBox::Ok, QMessageBox::Ok, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reply.insert("is_mandatory", c.mandatory);
    BoxAnswerer boxes;
    boxes.answer(c.answer);
    Updater updater(window_.get(), c.user);
    updater._show_update_from_payload(reply);
    ASSERT_GE(boxes.seen.size(), 1);
    EXPECT_EQ(boxes.seen[0].buttons, c.buttons);
    // Where there is a choice, No is preselected, so a stray Enter does not replace the program.
    EXPECT_EQ(boxes.seen[0].default_button,
              c.buttons == QMessageBox::Ok ? QMessageBox::Ok : QMessageBox::No);
    // The worker is created before the call returns, so an absent one means the offer was declined
    // and not that it is late.
    EXPECT_EQ(updater.worker != nullptr, c.downloads);
    if (c.downloads) {
      ASSERT_TRUE(wait_until([&] { return boxes.seen.size() == 2; }));
      EXPECT_TRUE(boxes.seen[1].text.startsWith(QStringLiteral("السيرفر أرجع خطأ 404.")));
      updater.worker->wait();
    }
  }
}

// The automatic check runs without being asked for, so an incomplete offer, a bad reply or a
// failed connection must not disturb the user with a box.
TEST_F(UpdaterTest, AutomaticCheckStaysSilentUnlessAnUpdateCanBeOffered) {
  const QList<QPair<const char*, std::function<void()>>> replies = {
      {"up to date", [this] { reply_json({{"update_available", false}, {"message", "latest"}}); }},
      {"no download address", [this] { reply_json({{"update_available", true}, {"version", "2.3.0"}}); }},
      {"no version", [this] { reply_json({{"update_available", true}, {"download_url", server_->url("/pkg.zip")}}); }},
      {"not JSON", [this] { reply_raw(200, "<html>"); }},
      {"not an object", [this] { reply_raw(200, "[true]"); }},
      {"server error", [this] { reply_raw(503, "busy"); }},
  };
  BoxAnswerer boxes;
  Updater updater(window_.get(), admin());
  for (const auto& [what, set_reply] : replies) {
    SCOPED_TRACE(what);
    set_reply();
    const int before = checks();
    updater._check_for_updates();
    // Shows that the request reached the server. The pause after it gives the reply time to be
    // read, without which an unwanted box could come after the check.
    ASSERT_TRUE(wait_until([&] { return checks() == before + 1; }));
    settle(150);
    EXPECT_TRUE(boxes.seen.isEmpty());
  }
  // No request can be counted for an address where nobody listens, so the test can only let time
  // pass.
  set_update_server_url_for_tests("https://127.0.0.1:1");
  updater._check_for_updates();
  settle(300);
  EXPECT_TRUE(boxes.seen.isEmpty());
}

// ---------------------------------------------------------------- updates page

TEST_F(UpdaterTest, UpdatesPageShowsEachResultOfAManualCheck) {
  Updater updater(window_.get(), admin());
  UpdatesPage page(updater, Qt::RightToLeft);
  EXPECT_EQ(page.layoutDirection(), Qt::RightToLeft);
  EXPECT_EQ(page.update_current_label->text(), "النسخة الحالية: v" + APP_VERSION);
  EXPECT_EQ(page.update_status_label->text(), "اضغط فحص التحديثات لمعرفة آخر إصدار متاح.");
  EXPECT_EQ(page.update_notes->toPlainText(), "لا توجد نتيجة فحص بعد.");
  EXPECT_TRUE(page.update_check_btn->isEnabled());
  EXPECT_FALSE(page.update_install_btn->isEnabled());

  // One manual check. The waiting state is compared before any event has run, so the click itself
  // must lock both buttons and drop the previous result. The check button is enabled again after
  // success and failure alike, which marks the end.
  const auto check = [&] {
    page.update_check_btn->click();
    EXPECT_FALSE(page.update_check_btn->isEnabled());
    EXPECT_FALSE(page.update_install_btn->isEnabled());
    EXPECT_EQ(page.update_status_label->text(), "جاري الاتصال بسيرفر التحديثات...");
    EXPECT_EQ(page.update_notes->toPlainText(), "يرجى الانتظار.");
    EXPECT_FALSE(page.available_update_data.has_value());
    return wait_until([&] { return page.update_check_btn->isEnabled(); });
  };

  QVariantMap reply = offer(signed_package(good_zip()));
  // Size 0 has its own wording on this page, while the notice box leaves the size out.
  reply.insert("file_size", 0);
  reply.insert("is_mandatory", true);
  reply_json(reply);
  ASSERT_TRUE(check());
  EXPECT_EQ(page.update_status_label->text(), "يوجد تحديث متاح: v2.3.0");
  EXPECT_EQ(page.update_notes->toPlainText(),
            "الإصدار: v2.3.0\nالحجم: غير معروف أو الملف غير مرفوع\nإجباري: نعم\n\nملاحظات التحديث:\nأسرع\nوأدق");
  EXPECT_TRUE(page.update_install_btn->isEnabled());
  EXPECT_TRUE(page.available_update_data.has_value());

  // An update without a download address is still reported, but there is nothing to install and
  // the button stays off.
  reply.remove("download_url");
  reply.insert("file_size", 1280);
  reply.remove("release_notes");
  reply.remove("is_mandatory");
  reply_json(reply);
  ASSERT_TRUE(check());
  EXPECT_EQ(page.update_notes->toPlainText(),
            "الإصدار: v2.3.0\nالحجم: 1.2 KB\nإجباري: لا\n\nملاحظات التحديث:\nلا توجد ملاحظات.");
  EXPECT_FALSE(page.update_install_btn->isEnabled());

  reply_json({{"update_available", false}, {"message", "أنت على آخر إصدار"}});
  ASSERT_TRUE(check());
  EXPECT_EQ(page.update_status_label->text(), "النظام محدث. النسخة الحالية v" + APP_VERSION + ".");
  EXPECT_EQ(page.update_notes->toPlainText(), "أنت على آخر إصدار");
  // The number 0 counts as "no update", and with no message from the server the page uses its own
  // text.
  reply_json({{"update_available", 0}});
  ASSERT_TRUE(check());
  EXPECT_EQ(page.update_notes->toPlainText(), "لا توجد تحديثات جديدة.");

  reply_raw(500, "down");
  ASSERT_TRUE(check());
  EXPECT_EQ(page.update_status_label->text(), "تعذر فحص التحديثات.");
  EXPECT_EQ(page.update_notes->toPlainText(),
            "لم يتمكن النظام من الاتصال بسيرفر التحديثات أو قراءة الرد.\n\nتفاصيل الخطأ:\n"
            "تعذر إتمام العملية بسبب خطأ في النظام");
  // The failed check leaves nothing to install, although earlier checks on the same page had found
  // an update.
  EXPECT_FALSE(page.update_install_btn->isEnabled());
  EXPECT_FALSE(page.available_update_data.has_value());
}

// What the check says reads in the interface language; the page's title,
// version caption and buttons stay fixed Arabic.
TEST_F(UpdaterTest, UpdatesPageSaysWhatTheCheckFoundInTheInterfaceLanguage) {
  // Covers the Arabic block of Unicode. One letter from it is enough to recognise a line as
  // Arabic, while an English line may not contain any.
  const QRegularExpression arabic_letter(QStringLiteral("[\\x{0600}-\\x{06FF}]"));
  for (const QString language : {"ar", "en"}) {
    SCOPED_TRACE(language.toStdString());
    apply_qt_catalogue(language);
    const bool arabic = language == QLatin1String("ar");
    Updater updater(window_.get(), admin());
    UpdatesPage page(updater, arabic ? Qt::RightToLeft : Qt::LeftToRight);
    page.resize(1366, 768);
    page.show();
    EXPECT_EQ(page.update_check_btn->text(), QStringLiteral("فحص التحديثات"));
    // Collects the texts of each state and judges them together at the end, so a state that was
    // not translated is found without spelling out its wording.
    QStringList said{page.update_status_label->text(), page.update_notes->toPlainText()};
    QVariantMap reply = offer(signed_package(good_zip()));
    reply.insert("is_mandatory", true);
    // The offer's notes are Arabic text from the server and would be found in the English run as
    // well.
    reply.remove("release_notes");
    reply_json(reply);
    page.update_check_btn->click();
    said << page.update_status_label->text() << page.update_notes->toPlainText();
    ASSERT_TRUE(wait_until([&] { return page.update_check_btn->isEnabled(); }));
    // Split into lines because each line must pass by itself; one Arabic line would otherwise
    // cover for an English one beside it.
    said << page.update_status_label->text() << page.update_notes->toPlainText().split('\n', Qt::SkipEmptyParts);
    reply_json({{"update_available", false}});
    page.update_check_btn->click();
    ASSERT_TRUE(wait_until([&] { return page.update_check_btn->isEnabled(); }));
    said << page.update_status_label->text() << page.update_notes->toPlainText();
    // A check that failed: the program's own reason in the same language, a
    // library's words never inside an Arabic sentence.
    const struct {
      int status;
      QByteArray body;
      QString ar;
      QString en;
    } failures[] = {
        {200, "[1, 2]", "رد سيرفر التحديثات ليس كائن JSON.", "The update server's answer is not a JSON object."},
        {200, "{\"a\": \"\xff\"}", "رد سيرفر التحديثات ليس نصاً بترميز UTF-8.",
         "The update server's answer is not UTF-8 text."},
        {500, "down", "تعذر إتمام العملية بسبب خطأ في النظام", "HTTP Error 500"},
    };
    for (const auto& failure : failures) {
      SCOPED_TRACE(failure.body.toStdString());
      reply_raw(failure.status, failure.body);
      page.update_check_btn->click();
      ASSERT_TRUE(wait_until([&] { return page.update_check_btn->isEnabled(); }));
      const QString notes = page.update_notes->toPlainText();
      // The line break in front requires the reason to start a line of its own and not to be woven
      // into another sentence.
      EXPECT_TRUE(notes.contains(u'\n' + (arabic ? failure.ar : failure.en))) << notes.toStdString();
      said << page.update_status_label->text() << notes.split('\n', Qt::SkipEmptyParts);
    }
    for (const QString& line : said) EXPECT_EQ(line.contains(arabic_letter), arabic) << line.toStdString();
  }
  // The language belongs to the process, so the tests that follow would otherwise read English.
  apply_qt_catalogue(QStringLiteral("ar"));
}

TEST_F(UpdaterTest, UpdatesPageInstallsTheUpdateFoundAndIgnoresLateReplies) {
  const Package good = signed_package(good_zip());
  reply_json(offer(good));
  BoxAnswerer boxes;
  Updater updater(window_.get(), admin());
  // The spy listens to the updater itself and so sees the result even when the page that asked for
  // it no longer exists.
  QSignalSpy results(&updater, &Updater::manual_update_result);

  // A reply that arrives after its page has gone touches nothing.
  auto gone = std::make_unique<UpdatesPage>(updater, Qt::RightToLeft);
  // Keeps the reply back until the page has been deleted; otherwise it could arrive in time and
  // the case would not be tested.
  hold();
  gone->update_check_btn->click();
  gone.reset();
  release();
  ASSERT_TRUE(wait_until([&] { return results.size() == 1; }));

  UpdatesPage page(updater, Qt::LeftToRight);
  page.update_check_btn->click();
  ASSERT_TRUE(wait_until([&] { return page.update_install_btn->isEnabled(); }));
  page.update_install_btn->click();
  ASSERT_TRUE(wait_until([&] { return exit_status_.has_value(); }));
  // The user has already chosen on the page, so pressing Install starts without asking again, and
  // a success shows no box either.
  EXPECT_TRUE(boxes.seen.isEmpty());
  EXPECT_EQ(snapshot(app_).value("Tarnu"), "new program");
}

// ---------------------------------------------------------------- main window

class UpdaterWindowTest : public PreparedDbTest {
 protected:
  void SetUp() override {
    PreparedDbTest::SetUp();
    ensure_gui_app();
    ca_ = std::make_unique<TestCertificateAuthority>(ca_dir_.path());
    set_extra_ca_file_for_tests(ca_->ca_file());
    server_ = std::make_unique<TlsTestServer>(ca_->localhost(), [this](const TestHttpRequest&) {
      // Counted in the server's code while the test reads the value from its own thread, hence the
      // atomic.
      checks_.fetch_add(1);
      // The address is not fetched in this fixture, because the tests decline the offer; it only
      // makes the reply complete enough to be offered.
      const QVariantMap reply = {{"update_available", true},
                                 {"version", "2.3.0"},
                                 {"download_url", "https://127.0.0.1/pkg.zip"}};
      return TestHttpResponse{200, {}, QJsonDocument(QJsonObject::fromVariantMap(reply)).toJson()};
    });
    server_->start();
    set_update_server_url_for_tests(server_->url());
    // No delay: the check starts as soon as events run, and the test need not wait for the usual
    // moment after opening the window.
    set_auto_update_delay_for_tests(0);
    insert_test_user("boss", "Secret123", 1, "Boss");
  }
  void TearDown() override {
    server_->stop();
    set_update_server_url_for_tests(QString());
    set_auto_update_delay_for_tests(-1);
    set_extra_ca_file_for_tests(QString());
  }

  // Signs in through the real service, so the window gets the same kind of user record as in the
  // program. The account must exist already, as the result is used without a check.
  std::unique_ptr<MainWindow> make_window() {
    const auto user = AuthService().authenticate("boss", "Secret123");
    return std::make_unique<MainWindow>(
        *user, build_service<SettingsService>(), build_service<UserService>(), build_service<ProductService>(),
        build_service<SalesService>(), build_service<CustomerService>(), build_service<SupplierService>(),
        build_service<PurchaseService>(), build_service<InventoryService>(), build_service<ExpenseService>(),
        build_service<ReceiptService>(), build_service<PaymentService>(), build_service<ReportService>());
  }

  QTemporaryDir ca_dir_;
  std::unique_ptr<TestCertificateAuthority> ca_;
  std::unique_ptr<TlsTestServer> server_;
  std::atomic<int> checks_{0};
};

TEST_F(UpdaterWindowTest, WindowChecksAfterEveryBuildAndOpensTheUpdatesPage) {
  BoxAnswerer boxes;
  // One answer for each time the window's content is built.
  boxes.answer(QMessageBox::No);
  boxes.answer(QMessageBox::No);
  auto window = make_window();
  Updater* updater = updater_of(*window);
  ASSERT_NE(updater, nullptr);
  // Connected after the window was made. This is early enough, because the check waits for the
  // event loop, which first runs in the wait below.
  QSignalSpy announced(window.get(), &MainWindow::auto_update_available);

  ASSERT_TRUE(wait_until([&] { return boxes.seen.size() == 1; }));
  EXPECT_EQ(checks_.load(), 1);
  EXPECT_EQ(announced.size(), 1);
  EXPECT_EQ(updater->worker, nullptr);

  window->_show_page("updates");
  // The workspace holds one page at a time, so opening this one must have replaced the previous
  // page.
  ASSERT_EQ(window->workspace_layout->count(), 1);
  auto* page = qobject_cast<UpdatesPage*>(window->workspace_layout->itemAt(0)->widget());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(window->active_page.value_or(""), "updates");

  // Accepted settings rebuild the content, and the check runs again.
  window->_apply_saved_settings();
  ASSERT_TRUE(wait_until([&] { return boxes.seen.size() == 2; }));
  EXPECT_EQ(checks_.load(), 2);
  // Rebuilding keeps the updater. A second one would check for itself as well, and the server
  // would have counted more than two requests.
  EXPECT_EQ(updater_of(*window), updater);
}

}  // namespace
}  // namespace tarnu::testing
