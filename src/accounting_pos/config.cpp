#include "accounting_pos/config.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "accounting_pos/runtime.h"

namespace tarnu {

namespace {

// The maker's cloud server; the environment variable TARNU_SERVER_URL overrides it.
const QString kDefaultServerUrl = QStringLiteral("https://cloud.tarnu.app");

QString strip_trailing_slashes(QString text) {
  while (text.endsWith(QLatin1Char('/'))) text.chop(1);
  return text;
}

QMutex g_base_mutex;
QString g_base_override;
QString g_base_default;

}  // namespace

const QString LEGACY_SERVER_HOST = QStringLiteral("pos-legacy.tarnu.net");

QString SERVER_BASE_URL() {
  static const QString value = [] {
    QString env = qEnvironmentVariable("TARNU_SERVER_URL");
    if (env.isEmpty()) env = kDefaultServerUrl;
    return strip_trailing_slashes(env);
  }();
  return value;
}

QString BASE_DIR() {
  QMutexLocker lock(&g_base_mutex);
  if (!g_base_override.isEmpty()) return g_base_override;
  if (g_base_default.isEmpty()) g_base_default = app_dir();
  return g_base_default;
}

namespace {

// The data folder and database paths of the last base folder: every unit of
// work asks for them.
struct DataPaths {
  QString base;
  QString data;
  QString database;
};

DataPaths data_paths() {
  static QMutex mutex;
  static DataPaths last;
  const QString base = BASE_DIR();
  QMutexLocker lock(&mutex);
  if (last.data.isEmpty() || last.base != base) {
    last.base = base;
    last.data = QDir(base).filePath(QStringLiteral("data"));
    last.database = QDir(last.data).filePath(QStringLiteral("accounting_pos.sqlite3"));
  }
  return last;
}

}  // namespace

QString DATA_DIR() { return data_paths().data; }
QString BACKUP_DIR() { return QDir(BASE_DIR()).filePath(QStringLiteral("backups")); }
QString DB_PATH() { return data_paths().database; }

namespace {

// Gives one entry an owner-only mode. A link is left alone unless it is the
// shop's folder itself (a data folder moved to another disk).
bool restrict_entry(const QString& path, mode_t mode, bool follow_link = false) {
  const QByteArray name = QFile::encodeName(path);
  struct stat st {};
  if ((follow_link ? ::stat(name.constData(), &st) : ::lstat(name.constData(), &st)) != 0) return false;
  if (S_ISLNK(st.st_mode)) return false;
  if ((st.st_mode & 07777) == mode) return true;
  return ::chmod(name.constData(), mode) == 0;
}

constexpr mode_t kPrivateFolder = S_IRWXU;
constexpr mode_t kPrivateFile = S_IRUSR | S_IWUSR;

}  // namespace

void keep_shop_files_private() {
  ::umask(S_IRWXG | S_IRWXO);
  const QDir base(BASE_DIR());
  for (const QString& name : {QStringLiteral("data"), QStringLiteral("backups"), QStringLiteral("logs")}) {
    const QString folder = base.filePath(name);
    if (!QFileInfo(folder).isDir()) continue;
    restrict_entry(folder, kPrivateFolder, true);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QFileInfo entry(it.next());
      if (entry.isSymLink()) continue;
      if (entry.isDir()) restrict_entry(entry.filePath(), kPrivateFolder);
      else if (entry.isFile()) restrict_entry(entry.filePath(), kPrivateFile);
    }
  }
}

bool make_private_folder(const QString& path) {
  // Each missing folder is made owner-only as it is made (QDir::mkpath
  // would give it the umask's mode until the chmod below).
  const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
  for (qsizetype at = absolute.indexOf(QLatin1Char('/'), 1);; at = absolute.indexOf(QLatin1Char('/'), at + 1)) {
    const QByteArray part = QFile::encodeName(at < 0 ? absolute : absolute.left(at));
    if (::mkdir(part.constData(), kPrivateFolder) != 0 && errno != EEXIST) return false;
    if (at < 0) break;
  }
  if (!QFileInfo(absolute).isDir()) return false;
  // A folder the user cannot change the mode of still serves.
  restrict_entry(path, kPrivateFolder, true);
  return true;
}

bool make_private_file(const QString& path) { return restrict_entry(path, kPrivateFile); }

bool put_private_file(const QString& path, const QByteArray& data) {
  const QString folder = QFileInfo(path).absolutePath();
  const QByteArray name = QFile::encodeName(path);
  QByteArray temporary = name + ".XXXXXX";
  // mkostemp() makes it 0600 whatever the umask.
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;
  const auto fail = [&](bool open) {
    const int error = errno;
    if (open) ::close(fd);
    ::unlink(temporary.constData());
    errno = error;
    return false;
  };
  for (qsizetype written = 0; written < data.size();) {
    const ssize_t n = ::write(fd, data.constData() + written, static_cast<size_t>(data.size() - written));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(true);
    }
    written += n;
  }
  if (::fsync(fd) != 0) return fail(true);
  if (::close(fd) != 0) return fail(false);
  if (::rename(temporary.constData(), name.constData()) != 0) return fail(false);
  const int directory = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    const int synced = ::fsync(directory);
    const int error = errno;
    ::close(directory);
    // Some file systems cannot flush a folder; the file itself is on the disk.
    if (synced != 0 && error != EINVAL) {
      errno = error;
      return false;
    }
  }
  return true;
}

QString server_url(const QString& custom) {
  QString value = strip_trailing_slashes(custom.trimmed());
  if (value.isEmpty()) return SERVER_BASE_URL();
  if (value.toLower().contains(LEGACY_SERVER_HOST)) return SERVER_BASE_URL();
  return value;
}

void set_base_dir_for_tests(const QString& path) {
  QMutexLocker lock(&g_base_mutex);
  g_base_override = path.isEmpty() ? QString() : QDir(path).absolutePath();
}

}  // namespace tarnu
