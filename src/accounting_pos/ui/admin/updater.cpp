/*
 * Asks the update server whether an update exists, shows the offer, then downloads, verifies and
 * installs it. An automatic check runs on a detached thread and posts its reply to the GUI thread,
 * where Updater opens the notice. An accepted offer goes to a DownloadWorker thread, which fetches
 * the archive, checks hash and signature, stages the files and stores them in prepared_ before
 * emitting finished_success. Updater then hands them to the installer and ends the process. The g_
 * overrides are shared between threads under g_hooks_mutex. An Updater must be built on the GUI
 * thread first, because that creates the relay for posted results.
 */
#include "accounting_pos/ui/admin/updater.h"
#include "accounting_pos/ui/widgets/typed_figure.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QMetaObject>
#include <QMutex>
#include <QProgressDialog>
#include <QPushButton>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>
#include <QWidget>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "accounting_pos/config.h"
#include "accounting_pos/core/logger.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/network/server.h"
#include "accounting_pos/network/service_integration.h"
#include "accounting_pos/runtime.h"
#include "accounting_pos/ui/shell/main_window.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "accounting_pos/utils/network.h"
#include "accounting_pos/utils/permission_checks.h"
#include "accounting_pos/version.h"
#include "accounting_pos/i18n.h"
#include "accounting_pos/ui/shell/prompter.h"

namespace tarnu {

// Must keep the BEGIN PUBLIC KEY form with its line breaks, since PEM_read_bio_PUBKEY in
// rsa_sha256_verifies parses exactly this text.
const QByteArray PUBLIC_KEY_PEM = QByteArrayLiteral(
    "-----BEGIN PUBLIC KEY-----\n"
    "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEArKeEtm2Qj52yeYvTUtsP\n"
    "v5afEmW+RIdpGP9QJRuNZdQ0QPlWLxn5484b4Bz1IP4iLl/Bz72c+xGV4dbOYJpH\n"
    "KOHfF6a1y9zMhTD7CJZIuQtM6GJvZxk6Lj/rWMExeF4ZoE4CPNkh4+GhOqdHn4R9\n"
    "fDf9cBL5VZlfBt/0bbnfWFXrSq7yGKdRjAn0OWUYrQoG0tVrZD2cllGvUyUMdpi3\n"
    "D8VLFu1YKzoy296cYQ1bcoYZrKpf+QU5DSAMcX9woNyixTw+LwUlET+yUyrJKr1m\n"
    "xpRQtCbdeftKiOcQ5fIkqDFOFPUtB2CP/PlUQ5qCHEuesWl+19TTzu34wesFIcms\n"
    "yQIDAQAB\n"
    "-----END PUBLIC KEY-----");

namespace {


// The main device's service is this program started with --lan-server: it
// would go on running the old files. It is asked to stop through its admin
// channel, and the new program starts it again at its start-up. True when
// a service was stopped.
bool stop_local_service() {
  const int port = network::service_port();
  // False here tells on_success that there was no service, so a failed hand-over will not start
  // one that was not running before.
  if (!network::service_running(port)) return false;
  try {
    network::ServiceController(port).shutdown();
  } catch (const std::exception& e) {
    get_logger(QStringLiteral("accounting_pos.ui.updater"))
        .warning(QStringLiteral("تعذر إيقاف خدمة الجهاز الرئيسي قبل التحديث: ") + QString::fromUtf8(e.what()));
    return false;
  }
  // The stop is asynchronous, so the port is polled every 100 ms. 15000 / 100 gives at most 150
  // sleeps; the time spent inside service_running is not counted, so the real wait can be longer.
  // After that the update goes on regardless.
  for (int waited = 0; waited < 15000 && network::service_running(port); waited += 100)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return true;
}

const QString kNotHttps = QStringLiteral(
    "تحذير أمني: رابط تنزيل التحديث لا يستخدم اتصالاً آمناً (HTTPS)، تم رفض التثبيت لحمايتك.");
// The %1 takes the HTTP status. The text ends with an open "details" line, so the thrower appends
// the server's own words after it, as with kUnreachable.
const QString kHttpError = QStringLiteral(
    "السيرفر أرجع خطأ %1.\nيرجى التأكد من رفع ملف التحديث ZIP بالاسم الصحيح\nإلى المسار: storage/app/updates/ "
    "على السيرفر.\n\nتفاصيل: ");
const QString kUnreachable =
    QStringLiteral("تعذر الاتصال بسيرفر التحديثات.\nيرجى التحقق من اتصال الإنترنت.\n\nتفاصيل: ");
const QString kTooSmall =
    QStringLiteral("ملف التحديث المُنزّل فارغ أو تالف.\nيرجى التأكد من رفع ملف ZIP صحيح على السيرفر.");
const QString kUnsigned = QStringLiteral(
    "تحذير أمني: هذا التحديث غير موقّع رقمياً من السيرفر، تم رفض التثبيت لحمايتك.\nيرجى التأكد من إعداد مفتاح "
    "التوقيع على السيرفر ثم إعادة المحاولة.");
const QString kHashMismatch = QStringLiteral("تحذير أمني: ملف التحديث تم التلاعب به (Hash Mismatch)!");
const QString kBadSignature =
    QStringLiteral("تحذير أمني: التوقيع الرقمي لملف التحديث غير صالح (Signature Verification Failed)!");
const QString kSignatureNotBase64 = QStringLiteral("تعذر قراءة التوقيع الرقمي للتحديث: النص ليس Base64 صالحاً.");
const QString kKeyUnreadable = QStringLiteral("تعذر تحميل مفتاح التحقق من التحديثات.");
const QString kNotAnObject = QStringLiteral("رد سيرفر التحديثات ليس كائن JSON.");

// ---- test hooks ----

QMutex g_hooks_mutex;
// An empty string, or a negative delay, means "no override" and selects the normal value. Check
// threads, the download thread and the GUI thread read these, hence the mutex around each access.
QString g_server_url;
QByteArray g_public_key;
QString g_app_folder;
QString g_executable_name;
int g_auto_delay_ms = -1;

// Returns a copy made under the lock, so the caller can go on to a slow network request without
// holding it.
QString update_server_url() {
  QMutexLocker lock(&g_hooks_mutex);
  return g_server_url.isEmpty() ? SERVER_BASE_URL() : g_server_url;
}

QByteArray public_key_pem() {
  QMutexLocker lock(&g_hooks_mutex);
  return g_public_key.isEmpty() ? PUBLIC_KEY_PEM : g_public_key;
}

// A failure of the download whose text is the finished message.
class UpdateFailure : public TarnuException {
 public:
  using TarnuException::TarnuException;
};

// TarnuException carries its text as a QString; other exceptions offer only what(), whose bytes
// are read as UTF-8.
QString error_text(const std::exception& e) {
  if (const auto* own = dynamic_cast<const TarnuException*>(&e)) return own->message();
  return QString::fromUtf8(e.what());
}

// Lives on the GUI thread for the life of the process, so that detached
// check threads can always post their results to it.
QObject* gui_relay() {
  // The initialiser of a function-local static runs once, even with several threads calling. The
  // first call comes from the Updater constructor, so the object already belongs to the GUI thread
  // and check threads merely find it there.
  static QObject* relay = [] {
    auto* object = new QObject();
    if (QCoreApplication::instance()) object->moveToThread(QCoreApplication::instance()->thread());
    return object;
  }();
  return relay;
}

template <class Function>
void post_to_gui(Function function) {
  // A queued call returns at once and runs the function later from the GUI thread's event loop.
  // The function must therefore capture by value: the posting thread and its locals may be gone by
  // then.
  QMetaObject::invokeMethod(gui_relay(), std::move(function), Qt::QueuedConnection);
}

// Returns 64 lower-case hex digits. Reading in blocks keeps a large archive out of memory.
QString sha256_of_file(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw UpdateFailure(QStringLiteral("%1: %2").arg(path, file.errorString()));
  QCryptographicHash hash(QCryptographicHash::Sha256);
  while (true) {
    const QByteArray block = file.read(4096);
    if (block.isEmpty()) break;
    hash.addData(block);
  }
  // read() gives an empty block both at the end of the file and on a read error, so the loop
  // cannot tell them apart. Without this test a half-read file would yield a digest of its first
  // part.
  if (file.error() != QFileDevice::NoError) throw UpdateFailure(QStringLiteral("%1: %2").arg(path, file.errorString()));
  return QString::fromLatin1(hash.result().toHex());
}

// RSA PKCS#1 v1.5 with SHA-256 over `message`.
bool rsa_sha256_verifies(const QByteArray& public_pem, const QByteArray& message, const QByteArray& signature) {
  // The BIO reads straight from public_pem without copying it, so the byte array has to outlive
  // the BIO; the reference parameter ensures that here.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(public_pem.constData(), int(public_pem.size())),
                                                &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
  // A key of another type is refused before use, because the padding chosen below has a meaning
  // for RSA only. This throws, whereas a signature that does not match returns false, so the user
  // sees different messages for the two.
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    ERR_clear_error();
    throw UpdateFailure(kKeyUnreadable);
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Filled in by EVP_DigestVerifyInit and owned by the digest context, so it must not be freed
  // separately.
  EVP_PKEY_CTX* key_context = nullptr;
  // The chain stops at the first step that fails. OpenSSL returns 0 for a mismatch and can return
  // negative values for errors, so comparing with 1 is needed: a plain truth test would take a
  // negative result for success.
  const bool verified =
      context && EVP_DigestVerifyInit(context.get(), &key_context, EVP_sha256(), nullptr, key.get()) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(key_context, RSA_PKCS1_PADDING) == 1 &&
      EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                       size_t(signature.size()), reinterpret_cast<const unsigned char*>(message.constData()),
                       size_t(message.size())) == 1;
  // OpenSSL keeps its errors in a queue per thread. Emptying it stops a failed check from being
  // reported by a later, unrelated OpenSSL call on this thread.
  ERR_clear_error();
  return verified;
}

// Accepts Base64 broken over lines: white space is dropped first, since the strict decoding below
// would stop at it. Characters above 0x7f are refused before the narrowing to char, which could
// otherwise turn them into valid Base64 letters. A text that decodes to no bytes is refused too.
QByteArray decode_signature(const QString& text) {
  QByteArray ascii;
  for (const QChar c : text) {
    if (c.unicode() > 0x7f) throw UpdateFailure(kSignatureNotBase64);
    if (!c.isSpace()) ascii.append(char(c.unicode()));
  }
  const auto decoded = QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || decoded.decoded.isEmpty()) throw UpdateFailure(kSignatureNotBase64);
  return decoded.decoded;
}

}  // namespace

// ---------------------------------------------------------------- reply

bool is_json_set(const QVariant& value) {
  // An absent key arrives as an invalid QVariant and a JSON null as a null one; both have to be
  // caught before the switch on the type.
  if (!value.isValid() || value.isNull()) return false;
  switch (value.typeId()) {
    case QMetaType::Bool:
      return value.toBool();
    case QMetaType::Double:
    case QMetaType::Float:
      return stored_number(value) != 0.0;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
      return stored_whole(value) != 0;
    case QMetaType::QString:
      // Only the length counts, not the meaning: the texts "0" and "false" are both set.
      return !value.toString().isEmpty();
    case QMetaType::QVariantList:
      return !value.toList().isEmpty();
    case QMetaType::QVariantMap:
      return !value.toMap().isEmpty();
    default:
      return true;
  }
}

// Feeds the notice and the progress scale, so a strange value becomes 0 instead of an error. The
// text " 5242880 " gives 5242880, the number 1536.7 gives 1536, while "-5", "5 MB" and true give
// 0.
qint64 payload_file_size(const QVariant& value) {
  if (!is_json_set(value)) return 0;
  qint64 size = 0;
  if (value.typeId() == QMetaType::QString) {
    const QString text = value.toString().trimmed();
    bool digits = !text.isEmpty();
    // Compares with the ASCII digits directly, so signs, decimal points, inner spaces and digits
    // of other scripts make the whole text count as 0.
    for (const QChar c : text) digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    if (!digits) return 0;
    const auto whole = written_whole(text);
    if (!whole) return 0;
    size = *whole;
  } else if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
    const double number = std::trunc(stored_number(value));
    // Converting a double outside the range of qint64 is undefined behaviour, so the limits are
    // tested before the cast. 9.2e18 lies just under the largest qint64, about 9.223e18.
    if (!std::isfinite(number) || number >= 9.2e18 || number <= -9.2e18) return 0;
    // std::trunc has already cut the fraction off, so the cast loses nothing more.
    size = static_cast<qint64>(number);
  } else if (value.canConvert<qlonglong>() && value.typeId() != QMetaType::Bool) {
    size = stored_whole(value);
  } else {
    return 0;
  }
  return std::max<qint64>(size, 0);
}

// The unit changes at 1048576 bytes (1024 * 1024): 5242880 gives "5.0 MB", while 1536 stays below
// it and gives "1.5 KB". Zero and negative sizes give an empty text, which makes the notice leave
// its size line out.
QString format_file_size(qint64 size) {
  if (size >= 1048576) return format_fixed(static_cast<double>(size) / 1048576.0, 1) + QStringLiteral(" MB");
  if (size > 0) return format_fixed(static_cast<double>(size) / 1024.0, 1) + QStringLiteral(" KB");
  return QString();
}

// Never fails: a missing or null key leaves an empty text, 0 or false. The callers decide what is
// indispensable: _show_update_from_payload wants a version and an address, the download wants a
// hash and a signature.
UpdateOffer UpdateOffer::from_payload(const QVariantMap& payload) {
  const auto text = [&payload](const char* key) {
    const QVariant value = payload.value(QString::fromLatin1(key));
    return value.isNull() ? QString() : value.toString();
  };
  UpdateOffer offer;
  offer.version = text("version");
  offer.download_url = text("download_url");
  offer.file_size = payload_file_size(payload.value(QStringLiteral("file_size")));
  offer.file_hash = text("file_hash");
  offer.signature = text("signature");
  offer.release_notes = text("release_notes");
  offer.is_mandatory = is_json_set(payload.value(QStringLiteral("is_mandatory")));
  return offer;
}

// Blocks the calling thread until the reply is read, which is why Updater calls it from threads of
// its own.
QVariantMap fetch_update_info(int timeout_seconds) {
  HttpRequest request;
  request.url = update_server_url() + QStringLiteral("/api/check-update");
  request.method = "POST";
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  request.body = QJsonDocument(QJsonObject{{QStringLiteral("version"), APP_VERSION}}).toJson(QJsonDocument::Compact);
  HttpResponse response = secure_urlopen(request, timeout_seconds);
  const QByteArray body = response.read_all();
  response.close();

  // Stateless makes a character cut off at the end of the body count as an error; otherwise the
  // decoder would keep the partial bytes and wait for more.
  auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // decode() returns a lazy result and the conversion happens on assignment to QString, so
  // hasError() means something only after this line.
  const QString text = decoder.decode(body);
  if (decoder.hasError()) throw TarnuException(QStringLiteral("رد سيرفر التحديثات ليس نصاً بترميز UTF-8."));
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) {
    throw TarnuException(QStringLiteral("%1 (offset %2)").arg(error.errorString()).arg(error.offset));
  }
  if (!document.isObject()) throw TarnuException(kNotAnObject);
  return document.object().toVariantMap();
}

bool may_install_update(const UserRecord& user, bool is_mandatory) {
  return is_mandatory || has_permission(user, QStringLiteral("settings.manage"));
}

QString update_notification_text(const UpdateOffer& offer, bool can_install, const Translator& translator) {
  // Escapes the translated text after its values are filled in, so a version containing "<" is
  // shown as written and cannot alter the markup.
  const auto tr = [&translator](const char* key, const QVariantMap& values = {}) {
    return translator.text(QString::fromLatin1(key), values).toHtmlEscaped();
  };
  const QString size_text = format_file_size(offer.file_size);
  QString message = QStringLiteral("<b>") +
                    tr("message.update_offer_version", {{QStringLiteral("version"), offer.version}}) +
                    QStringLiteral("</b>");
  if (!size_text.isEmpty())
    message += QStringLiteral("<br><small>") + tr("message.update_offer_size", {{QStringLiteral("size"), size_text}}) +
               QStringLiteral("</small>");
  if (!offer.release_notes.isEmpty()) {
    message += QStringLiteral("<br><br><b>") + tr("message.update_offer_notes") + QStringLiteral("</b><br>") +
               QString(offer.release_notes).replace(QLatin1Char('\n'), QStringLiteral("<br>"));
  }
  // Mandatory is tested first because may_install_update answers true for it as well; the other
  // order would offer a choice that the user does not have.
  if (offer.is_mandatory) {
    message += QStringLiteral("<br><br><span style='color:#c0392b;font-weight:bold;'>") +
               tr("message.update_offer_mandatory") + QStringLiteral("</span>");
  } else if (can_install) {
    message += QStringLiteral("<br><br>") + tr("message.update_offer_install");
  } else {
    message += QStringLiteral("<br><br>") + tr("message.update_offer_ask_administrator");
  }
  return message;
}

void set_update_server_url_for_tests(const QString& url) {
  QMutexLocker lock(&g_hooks_mutex);
  g_server_url = url;
}

void set_update_public_key_for_tests(const QByteArray& pem) {
  QMutexLocker lock(&g_hooks_mutex);
  g_public_key = pem;
}

void set_update_target_for_tests(const QString& app_folder, const QString& executable_name) {
  QMutexLocker lock(&g_hooks_mutex);
  g_app_folder = app_folder;
  g_executable_name = executable_name;
}

void set_auto_update_delay_for_tests(int ms) {
  QMutexLocker lock(&g_hooks_mutex);
  g_auto_delay_ms = ms;
}

// ---------------------------------------------------------------- download

DownloadWorker::DownloadWorker(QString new_version, QString download_url, qint64 file_size, QString file_hash,
                               QString signature, QString app_folder, QString executable_name, QObject* parent)
    : QThread(parent),
      new_version_(std::move(new_version)),
      download_url_(std::move(download_url)),
      file_size_(file_size),
      file_hash_(std::move(file_hash)),
      signature_(std::move(signature)),
      app_folder_(std::move(app_folder)),
      executable_name_(std::move(executable_name)),
      language_(interface_language()) {}

void DownloadWorker::cancel() {
  cancelled_.store(true);
  requestInterruption();
}

// Both flags are needed: cancel() sets both, but code that knows the worker just as a QThread may
// use requestInterruption() alone.
bool DownloadWorker::is_cancelled() const { return cancelled_.load() || isInterruptionRequested(); }

void DownloadWorker::run() {
  // temp_path, private_dir and staged record what exists on disk at any moment. Each step sets or
  // empties its variable as it creates or gives up something, so clean_up can be called from every
  // exit.
  QString temp_path;
  std::unique_ptr<QTemporaryDir> private_dir;
  std::optional<PreparedUpdate> staged;
  // Removes everything this run made; the program folder is left as it was.
  const auto clean_up = [&] {
    if (!temp_path.isEmpty()) QFile::remove(temp_path);
    private_dir.reset();
    if (staged) discard_update(*staged);
    staged.reset();
  };
  const auto stopped = [this] { return is_cancelled(); };
  const Translator translator(language_);

  try {
    if (!download_url_.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive)) throw UpdateFailure(kNotHttps);

    {
      // Used to reserve a unique name. Auto-removal is off so that the file survives the end of
      // this block, which closes it before it is opened again for writing; from then on clean_up
      // has to delete it.
      QTemporaryFile temp(QDir::tempPath() + QStringLiteral("/tarnu_update_XXXXXX.zip"));
      temp.setAutoRemove(false);
      if (!temp.open()) throw UpdateFailure(temp.errorString());
      temp_path = temp.fileName();
    }

    // Held in an optional so that it can be built inside the inner try, used after it and released
    // before the checks begin.
    std::optional<HttpResponse> response;
    try {
      response.emplace(secure_urlopen(download_url_, UPDATE_DOWNLOAD_TIMEOUT_S));
    } catch (const HttpError& e) {
      QString details = QString::fromUtf8(e.body());  // invalid bytes replaced
      if (details.isEmpty()) details = e.message();
      // The details are appended after arg() has run, so a percent sign followed by a digit in the
      // server's reply is not mistaken for a placeholder.
      throw UpdateFailure(kHttpError.arg(e.status()) + details);
    } catch (const NetworkConnectionError& e) {
      throw UpdateFailure(kUnreachable + e.reason());
    }

    // Scale of the progress bar: the Content-Length header if it is a positive number, else the
    // size from the offer, else 1 so that the division below has a divisor. It is not used to
    // judge whether the download is complete.
    qint64 total = written_whole(QString::fromLatin1(response->header("Content-Length"))).value_or(0);
    if (total <= 0) total = file_size_ > 0 ? file_size_ : 1;

    {
      QFile out(temp_path);
      if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw UpdateFailure(QStringLiteral("%1: %2").arg(temp_path, out.errorString()));
      qint64 downloaded = 0;
      while (true) {
        // An empty chunk is taken as the end of the body. A body that ended early is not noticed
        // here but by the size and hash checks further down.
        const QByteArray chunk = response->read(65536);
        if (chunk.isEmpty()) break;
        if (out.write(chunk) != chunk.size())
          throw UpdateFailure(QStringLiteral("%1: %2").arg(temp_path, out.errorString()));
        downloaded += chunk.size();
        const double share = static_cast<double>(downloaded) / static_cast<double>(std::max<qint64>(total, 1));
        // The download fills the bar up to 90: with 5 MB of 10 MB received, 0.5 * 90 gives 45.
        // Staying below 100 also matters because a QProgressDialog resets and hides itself by
        // default on reaching its maximum, while the checks are still to come.
        emit progress_changed(std::min(90, static_cast<int>(share * 90.0)));
        if (stopped()) {
          // The file is closed before clean_up deletes it, since Windows does not normally let an
          // open file be removed.
          out.close();
          response->close();
          clean_up();
          return;
        }
      }
    }
    response->close();
    response.reset();

    // Everything from here on reads a copy in a folder only this program
    // may enter, so the file checked is the file expanded.
    private_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tarnu_update_XXXXXX"));
    if (!private_dir->isValid()) throw UpdateFailure(private_dir->errorString());
    const QString archive = private_dir->filePath(QStringLiteral("package.zip"));
    if (QFileInfo(temp_path).exists() && !QFile::copy(temp_path, archive))
      throw UpdateFailure(QStringLiteral("%1: cannot copy the update file").arg(archive));
    QFile::remove(temp_path);
    // Emptied so that clean_up no longer tries to remove a file that this run has given up.
    temp_path.clear();

    const QFileInfo info(archive);
    // Also catches a download that vanished before the copy, which was skipped above. 1023 bytes
    // are refused, 1024 go on to the hash.
    if (!info.exists() || info.size() < UPDATE_MIN_FILE_BYTES) throw UpdateFailure(kTooSmall);

    emit status_changed(translator.text(QStringLiteral("message.update_checking_signature")));
    if (file_hash_.isEmpty() || signature_.isEmpty()) throw UpdateFailure(kUnsigned);
    // The digest is computed from the private copy and then used twice: against the hash in the
    // offer, and as the signed message. This ties the signature to the file and not just to the
    // offer. The comparison is exact, so the offer has to give lower-case hex.
    const QString digest = sha256_of_file(archive);
    if (digest != file_hash_) throw UpdateFailure(kHashMismatch);
    const QByteArray signature = decode_signature(signature_);
    if (!rsa_sha256_verifies(public_key_pem(), digest.toUtf8(), signature)) throw UpdateFailure(kBadSignature);
    if (stopped()) return clean_up();

    emit status_changed(translator.text(QStringLiteral("message.update_checking_contents")));
    // Runs before stage_update, so the member names are examined before anything is expanded.
    validate_update_zip_paths(archive, app_folder_, executable_name_);
    if (stopped()) return clean_up();

    emit status_changed(translator.text(QStringLiteral("message.update_preparing")));
    // Kept in the local variable until the last stop check has passed, so that clean_up can still
    // discard it after a cancel or an exception.
    staged = stage_update(archive, app_folder_, executable_name_);
    private_dir.reset();  // the expanded files are all that is needed now
    if (stopped()) return clean_up();

    // Must be set before the signal, because on_success reads prepared() when the signal reaches
    // the GUI thread. A moved-from optional still counts as holding a value, so staged is reset as
    // well; otherwise a later clean_up would discard an update that now belongs to prepared_.
    prepared_ = std::move(staged);
    staged.reset();
    emit finished_success();
  } catch (const std::exception& e) {
    clean_up();
    // A download already cancelled ends silently, however it broke off.
    if (!stopped()) emit finished_error(error_text(e));
  }
}

// ---------------------------------------------------------------- updater

Updater::Updater(QWidget* window, UserRecord user) : QObject(window), window_(window), user_(std::move(user)) {
  gui_relay();  // made here, on the GUI thread
  // Automatic replies open the notice from here. The results of a manual check are merely emitted
  // and left to whoever listens for them.
  connect(this, &Updater::auto_update_available, this, &Updater::_show_update_from_payload);
}

Updater::~Updater() {
  // A download still running ends on its own; it must not outlive us as a child.
  for (DownloadWorker* running : findChildren<DownloadWorker*>(QString(), Qt::FindDirectChildrenOnly)) {
    // The loop covers direct children, so it also reaches earlier workers that are still winding
    // down after a cancel. Workers that have ended are left to be deleted with their parent.
    if (!running->isRunning()) continue;
    running->cancel();
    // Disconnected before the parent is cleared, so that a late success or error cannot call into
    // an Updater that is being destroyed. Afterwards the worker belongs to nobody and deletes
    // itself when its thread finishes.
    running->disconnect(this);
    running->setParent(nullptr);
    connect(running, &QThread::finished, running, &QObject::deleteLater);
  }
}

void Updater::schedule_check() {
  int delay = AUTO_UPDATE_CHECK_DELAY_MS;
  {
    QMutexLocker lock(&g_hooks_mutex);
    // 0 is a valid override meaning "as soon as the event loop runs", so the test is >= 0 and the
    // initial -1 keeps the 3000 ms.
    if (g_auto_delay_ms >= 0) delay = g_auto_delay_ms;
  }
  // Passing this as context drops the check if the Updater is destroyed before the timer fires.
  // Each call arms a timer of its own.
  QTimer::singleShot(delay, this, &Updater::_check_for_updates);
}

void Updater::_check_for_updates() {
  // The thread only carries this pointer along and tests it inside the posted function, on the GUI
  // thread. Since the Updater is destroyed there too, it cannot disappear between the test and the
  // emit.
  QPointer<Updater> self(this);
  try {
    std::thread([self] {
      // An exception that leaves the function of a std::thread ends the whole process, so
      // everything is caught inside it. The outer try serves another case: the std::thread
      // constructor throws when no thread can be started.
      try {
        const QVariantMap reply = fetch_update_info(AUTO_UPDATE_CHECK_TIMEOUT_S);
        if (!is_json_set(reply.value(QStringLiteral("update_available")))) return;
        post_to_gui([self, reply] {
          if (self) emit self->auto_update_available(reply);
        });
      } catch (...) {
        // The automatic check stays silent.
      }
    }).detach();
  } catch (const std::exception&) {
    // No thread: no check this time.
  }
}

// Works like _check_for_updates but reports every reply, including "no update", and passes
// failures on, because somebody is waiting for an answer.
void Updater::_run_manual_update_check() {
  QPointer<Updater> self(this);
  try {
    std::thread([self] {
      try {
        const QVariantMap reply = fetch_update_info(MANUAL_UPDATE_CHECK_TIMEOUT_S);
        post_to_gui([self, reply] {
          if (self) emit self->manual_update_result(reply);
        });
      } catch (const std::exception& e) {
        // Turned into a text here because the exception object is gone by the time the posted
        // function runs.
        const QString message = error_text(e);
        post_to_gui([self, message] {
          if (self) emit self->manual_update_error(message);
        });
      }
    }).detach();
  } catch (const std::exception& e) {
    // Without a thread this still runs in the caller's thread, so the signal is emitted directly
    // and arrives before the function returns.
    emit manual_update_error(error_text(e));
  }
}

void Updater::_show_update_from_payload(const QVariantMap& payload) {
  const UpdateOffer offer = UpdateOffer::from_payload(payload);
  // An offer without a version or an address is dropped without a message. A missing hash or
  // signature does not stop the notice; the worker refuses such an update later with kUnsigned.
  if (offer.version.isEmpty() || offer.download_url.isEmpty()) return;
  _show_update_notification(offer);
}

bool Updater::_show_update_notification(const UpdateOffer& offer) {
  // Three cases follow. Mandatory: a plain notice, then the download, whatever the user's
  // permissions. Optional without permission: a plain notice and nothing more. Optional with
  // permission: a question whose answer decides.
  const bool can_install = may_install_update(user_, offer.is_mandatory);
  const Translator translator(interface_language());
  const QString text = update_notification_text(offer, can_install, translator);
  const QString title = translator.text(QStringLiteral("message.update_available"));
  // Installing replaces the program: a stray Enter leaves it for later. A
  // mandatory update goes ahead however its notice was closed.
  bool install = offer.is_mandatory;
  if (offer.is_mandatory || !can_install)
    prompter().information(window_, title, text);
  else
    install = prompter().question(window_, title, text);
  if (install) {
    _download_and_apply_update(offer.version, offer.download_url, offer.file_size, offer.file_hash,
                               offer.signature);
  }
  return install;
}

void Updater::_download_and_apply_update(const QString& new_version, const QString& download_url, qint64 file_size,
                                         const QString& file_hash, const QString& signature) {
  QString folder;
  QString executable;
  {
    // The overrides are copied under the lock and resolved after it, so app_dir() and
    // update_executable_name() run without holding the mutex.
    QMutexLocker lock(&g_hooks_mutex);
    folder = g_app_folder;
    executable = g_executable_name;
  }
  if (folder.isEmpty()) folder = app_dir();
  if (executable.isEmpty()) executable = update_executable_name();

  const Translator translator(interface_language());
  auto* dialog = new QProgressDialog(
      translator.text(QStringLiteral("message.update_downloading"), {{QStringLiteral("version"), new_version}}),
      translator.text(QStringLiteral("settings.cancel")), 0, 100, window_);
  dialog->setWindowTitle(translator.text(QStringLiteral("message.update_progress_title")));
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setMinimumDuration(0);
  dialog->setValue(0);
  dialog->show();
  _update_progress = dialog;

  // The previous worker goes once its thread has ended.
  if (worker) {
    if (worker->isRunning()) {
      connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    } else {
      worker->deleteLater();
    }
  }
  // Made a child of the Updater, which is how the destructor finds workers that are still running.
  auto* current = new DownloadWorker(new_version, download_url, file_size, file_hash, signature, folder, executable,
                                     this);
  worker = current;
  // A cancelled dialog is deleted while the worker may still have a signal queued. The guarded
  // pointer then reads as null, which close_progress accepts.
  const QPointer<QProgressDialog> guarded(dialog);

  connect(dialog, &QProgressDialog::canceled, this, [this, current, dialog] { handle_cancel(current, dialog); });
  // Progress the thread sent before Cancel arrives after it: a cancelled
  // dialog would show itself again on a new value.
  connect(current, &DownloadWorker::progress_changed, dialog, [dialog](int percent) {
    if (!dialog->wasCanceled()) dialog->setValue(percent);
  });
  connect(current, &DownloadWorker::status_changed, dialog, [dialog](const QString& text) {
    if (!dialog->wasCanceled()) dialog->setLabelText(text);
  });
  const QPointer<DownloadWorker> guarded_worker(current);
  // The worker emits from its own thread while the Updater lives on the GUI thread, so these
  // connections are queued and on_success and on_error may use widgets.
  connect(current, &DownloadWorker::finished_success, this,
          [this, guarded_worker, guarded] { on_success(guarded_worker, guarded); });
  connect(current, &DownloadWorker::finished_error, this,
          [this, guarded](const QString& message) { on_error(guarded, message); });
  // Started after all connections are made, so that an early failure, such as a refused address,
  // is not lost.
  current->start();
}

void Updater::close_progress(QProgressDialog* dialog) {
  if (!dialog) return;
  // Closing a progress dialog emits canceled(); that is no stop request.
  disconnect(dialog, &QProgressDialog::canceled, this, nullptr);
  dialog->close();
  dialog->deleteLater();
}

void Updater::handle_cancel(DownloadWorker* cancelled, QProgressDialog* dialog) {
  // The dialog has hidden itself; nothing else is shown.
  cancelled->disconnect(dialog);
  // Returns without waiting for the thread, so the interface does not freeze; the run stops at its
  // next check. The link from finished_success to the Updater is left in place on purpose: if
  // success was already queued, on_success still runs and discards the staged files.
  cancelled->cancel();
  dialog->deleteLater();
}

void Updater::on_success(DownloadWorker* finished, QProgressDialog* dialog) {
  close_progress(dialog);
  // The worker pointer is null if the worker was deleted before this queued call arrived; there is
  // then nothing to install.
  if (!finished || !finished->prepared()) return;
  const PreparedUpdate update = *finished->prepared();
  // A Cancel pressed while the checks ran is honoured here, before anything
  // of the program changes.
  if (finished->is_cancelled()) {
    discard_update(update);
    return;
  }
#ifdef _WIN32
  const bool service_stopped = false;  // the update script ends every copy of the program
#else
  // Done before the hand-over, so the service is not running from files that are being replaced.
  // The result is remembered so that a failure below restarts just what was stopped.
  const bool service_stopped = stop_local_service();
#endif
  try {
    update_installer()->hand_over(update);
  } catch (const std::exception& e) {
    // The old files are back: so is their service.
    if (service_stopped) {
      // A service that fails to start again is ignored here, so that the hand-over's own error
      // still reaches the user.
      try {
        network::ensure_service_running();
      } catch (const std::exception&) {
      }
    }
    // The dialog was closed at the top of this function, hence the null.
    on_error(nullptr, error_text(e));
    return;
  }
  // Reached only when hand_over returned without an exception. The running process still holds the
  // old program, so it ends here.
  end_process_now(0);
}

void Updater::on_error(QProgressDialog* dialog, const QString& message) {
  close_progress(dialog);
  // A download's or an installer's own words go to the log; the box says what failed.
  const Translator translator(interface_language());
  prompter().critical(window_, translator.text(QStringLiteral("message.update_failed")),
                      translator.text(QStringLiteral("refusal.update_failed_retry"),
                                      {{QStringLiteral("reason"), translator.refusal(message)}}));
}

// Gives null if the window has no Updater yet. The search stops at direct children, so an Updater
// that belongs to a nested object is not returned.
Updater* updater_of(MainWindow& window) {
  return window.findChild<Updater*>(QString(), Qt::FindDirectChildrenOnly);
}

namespace {

// The main window gets its Updater when it is built and arms the automatic
// check after every build of its content.
const bool kWindowExtensionRegistered = [] {
  // Runs while static objects are initialised, so the window code learns of the updates extension
  // without naming it. The bool exists just to give the registration an initialiser to run in.
  register_window_extension(
      QStringLiteral("updates"),
      WindowExtension{
          [](MainWindow& window) {
            // Keeps the window at one Updater if this callback runs again; a second one would show
            // each notice twice.
            if (updater_of(window)) return;
            auto* updater = new Updater(&window, window.user);
            // Signals are chained to signals of the same name on the window, so pages can listen
            // to the window without knowing the Updater.
            QObject::connect(updater, &Updater::auto_update_available, &window, &MainWindow::auto_update_available);
            QObject::connect(updater, &Updater::manual_update_result, &window, &MainWindow::manual_update_result);
            QObject::connect(updater, &Updater::manual_update_error, &window, &MainWindow::manual_update_error);
          },
          [](MainWindow& window) {
            if (Updater* updater = updater_of(window)) updater->schedule_check();
          },
      });
  return true;
}();

}  // namespace

}  // namespace tarnu
