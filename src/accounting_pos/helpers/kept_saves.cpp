#include "accounting_pos/helpers/kept_saves.h"
#include "accounting_pos/i18n.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "accounting_pos/config.h"

namespace tarnu {

namespace {

const QString kKind = QStringLiteral("kind");
const QString kKey = QStringLiteral("key");
const QString kDigest = QStringLiteral("digest");
const QString kNumber = QStringLiteral("number");
const QString kSettled = QStringLiteral("settled");
const QString kStoredNumber = QStringLiteral("stored_number");

int g_write_failure = 0;

// A path inside a right-to-left sentence reads left to right as typed.
QString shown(const QString& path) { return ltr_isolated(path); }

// What the file holds: the saves this program reads, and any entry it does
// not (a newer program's kind), carried over unchanged whenever it writes.
struct KeptFile {
  QList<KeptSave> saves;
  QList<QJsonObject> others;
};

[[noreturn]] void refuse_link(const QString& path) {
  throw KeptSavesError(
      QStringLiteral("ملف الحفظ غير المؤكد على هذا الجهاز (%1) رابط إلى ملف آخر، والبرنامج لا يتبعه ولا يكتب فيه. "
                     "أُوقف الحفظ حتى لا يُحفظ مستند مرتين: احذف الرابط أو ضع مكانه الملف نفسه، ثم أعد الحفظ")
          .arg(shown(path)));
}

[[noreturn]] void refuse_unwritable(const QString& path, int error) {
  if (error == ENOSPC || error == EDQUOT)
    throw KeptSavesError(
        QStringLiteral("تعذرت الكتابة في ملف الحفظ غير المؤكد على هذا الجهاز (%1) لأن القرص ممتلئ. أُوقف الحفظ حتى لا "
                       "يُحفظ مستند مرتين: أفرغ مساحة على القرص، ثم أعد الحفظ")
            .arg(shown(path)));
  if (error == EACCES || error == EPERM || error == EROFS)
    throw KeptSavesError(
        QStringLiteral("تعذرت الكتابة في ملف الحفظ غير المؤكد على هذا الجهاز (%1) لعدم وجود صلاحية الكتابة فيه. أُوقف "
                       "الحفظ حتى لا يُحفظ مستند مرتين: أعد صلاحية الكتابة إلى الملف ومجلد البيانات، ثم أعد الحفظ")
            .arg(shown(path)));
  throw KeptSavesError(
      QStringLiteral("تعذرت الكتابة في ملف الحفظ غير المؤكد على هذا الجهاز (%1) لخطأ في القرص. أُوقف الحفظ حتى لا "
                     "يُحفظ مستند مرتين: افحص القرص، ثم أعد الحفظ")
          .arg(shown(path)));
}

[[noreturn]] void refuse_unreadable(const QString& path) {
  throw KeptSavesError(
      QStringLiteral("تعذرت قراءة ملف الحفظ غير المؤكد على هذا الجهاز (%1). أُوقف الحفظ حتى لا يُحفظ مستند مرتين: أعد "
                     "صلاحية القراءة إلى الملف أو افحص القرص، ثم أعد الحفظ")
          .arg(shown(path)));
}

// True when `path` is a link (or anything but a plain file); false when
// there is nothing there.
bool not_a_plain_file(const QString& path) {
  struct stat status {};
  if (::lstat(QFile::encodeName(path).constData(), &status) != 0) return false;
  return !S_ISREG(status.st_mode);
}

void write_kept(const KeptFile& file);
KeptFile entries_of(const QJsonArray& entries);

// What a damaged text still says of an entry, and where its text lies in
// the file (none for the text before the first entry).
struct EntryRead {
  QJsonObject members;
  qsizetype at = -1;
  qsizetype size = 0;
};

// What a damaged text still says of each entry: entries never nest, so
// each begins at a brace; a member counts when its text reads to its
// closing quote. Text before the first entry that is not the list's own
// opening is an entry of which nothing reads.
QList<EntryRead> entries_in(const QByteArray& text) {
  static const QRegularExpression member(QStringLiteral(R"re("(\w+)"\s*:\s*(?:"([^"\\]*)"|(true|false)))re"));
  static const QRegularExpression list_marks(QStringLiteral(R"(^[\[\s]*$)"));
  QList<EntryRead> found;
  const qsizetype first = text.indexOf('{');
  if (!QString::fromUtf8(text.left(first < 0 ? text.size() : first)).contains(list_marks)) found << EntryRead{};
  for (qsizetype at = first; at >= 0;) {
    const qsizetype next = text.indexOf('{', at + 1);
    const qsizetype size = (next < 0 ? text.size() : next) - at;
    const QString chunk = QString::fromUtf8(text.mid(at, size));
    QJsonObject entry;
    for (auto match = member.globalMatch(chunk); match.hasNext();) {
      const QRegularExpressionMatch one = match.next();
      if (one.hasCaptured(3)) entry.insert(one.captured(1), one.captured(3) == QLatin1String("true"));
      else entry.insert(one.captured(1), one.captured(2));
    }
    found << EntryRead{entry, at, size};
    at = next;
  }
  return found;
}

QList<QJsonObject> entries_read(const QByteArray& bytes) {
  QList<QJsonObject> found;
  for (const EntryRead& entry : entries_in(bytes)) found << entry.members;
  return found;
}

// Those of them that can go on under their key as kept saves (and be told
// by number once the main device answers for the key).
QJsonArray keepable(const QList<QJsonObject>& entries) {
  QJsonArray kept;
  for (const QJsonObject& entry : entries)
    if (entry.value(kKind).isString() && entry.value(kKey).isString())
      kept.append(entry);
  return kept;
}

const QString kAsidePattern = QStringLiteral("unconfirmed_saves.unreadable-*.json");

// The files set aside in the data folder, looked for once and not at every
// save: only this program moves one there while it runs (a kept-saves
// file is one program's at a time), and one its owner has deleted is let
// go when it is not found.
struct AsideFiles {
  QString folder;
  dev_t device = 0;
  ino_t inode = 0;
  QStringList names;
};
std::optional<AsideFiles> g_aside;

QStringList aside_files() {
  const QString folder = DATA_DIR();
  struct stat status {};
  if (::stat(QFile::encodeName(folder).constData(), &status) != 0) return {};
  if (!g_aside || g_aside->folder != folder || g_aside->device != status.st_dev || g_aside->inode != status.st_ino)
    g_aside = AsideFiles{folder, status.st_dev, status.st_ino,
                         QDir(folder).entryList({kAsidePattern}, QDir::Files | QDir::System, QDir::Name)};
  return g_aside->names;
}

// A text that does not read as kept saves is moved aside, never
// overwritten: it may hold the only trace of a save not yet confirmed. The
// entries whose kind and key still read are kept again, so that
// each goes on under its key and is told by number; the file set aside
// keeps guarding what did not read (kept_save_set_aside).
[[noreturn]] void move_aside(const QString& path, const QByteArray& text) {
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QString aside;
  for (int n = 0;; ++n) {
    aside = QDir(DATA_DIR()).filePath(QStringLiteral("unconfirmed_saves.unreadable-%1%2.json")
                                          .arg(stamp, n == 0 ? QString() : QStringLiteral("-%1").arg(n)));
    struct stat status {};
    if (::lstat(QFile::encodeName(aside).constData(), &status) != 0) break;
  }
  const QByteArray name = QFile::encodeName(path);
  g_aside.reset();
  if (::rename(name.constData(), QFile::encodeName(aside).constData()) != 0) refuse_unreadable(path);
  if (const QJsonArray readable = keepable(entries_read(text)); !readable.isEmpty()) {
    try {
      write_kept(entries_of(readable));
    } catch (const KeptSavesError&) {
      // Not kept again: the damaged file goes back, to be read next time.
      ::rename(QFile::encodeName(aside).constData(), name.constData());
      throw;
    }
  }
  throw KeptSavesError(
      QStringLiteral("ملف الحفظ غير المؤكد على هذا الجهاز (%1) تالف ولا يُقرأ، فنُقل كما هو إلى %2. قد يكون فيه حفظ "
                     "لم يتأكد بعد، فلم يُرسل شيء: ما قُرئ منه يُتابع بمفتاحه، ولا يُرسل حفظ قد يكون فيما لم يُقرأ منه "
                     "ما بقي الملف هناك: تحقق من آخر المستندات على الجهاز الرئيسي، ثم احذف ذلك الملف أو انقله من مجلد "
                     "البيانات، ثم أدخل ما لم يُحفظ منها وأعد الحفظ")
          .arg(shown(path), shown(aside)));
}

KeptFile read_kept() {
  const QString path = kept_saves_path();
  const QByteArray name = QFile::encodeName(path);
  const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    if (errno == ELOOP) refuse_link(path);
    refuse_unreadable(path);
  }
  QByteArray text;
  struct stat status {};
  bool plain = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  for (char buffer[16384]; plain;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      plain = false;
      break;
    }
    text.append(buffer, n);
  }
  ::close(fd);
  if (!S_ISREG(status.st_mode)) refuse_link(path);
  if (!plain) refuse_unreadable(path);

  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(text, &error);
  if (error.error != QJsonParseError::NoError || !document.isArray()) move_aside(path, text);
  for (const QJsonValue& value : document.array())
    if (!value.isObject()) move_aside(path, text);
  return entries_of(document.array());
}

KeptFile entries_of(const QJsonArray& entries) {
  KeptFile file;
  for (const QJsonValue& value : entries) {
    const QJsonObject entry = value.toObject();
    KeptSave save{entry.value(kKind).toString(),     entry.value(kKey).toString(),
                  entry.value(kDigest).toString(),   entry.value(kNumber).toString(),
                  entry.value(kSettled).toBool(),    entry.value(kStoredNumber).toString()};
    // A hand-edited entry names no table the program does not know: it is
    // neither asked for nor compared, but it is not dropped either.
    if (!keyed_kind(save.kind) || save.key.isEmpty() || save.key.size() > 64) {
      file.others << entry;
      continue;
    }
    file.saves << save;
  }
  return file;
}

// Put in place whole and flushed (put_private_file): a stop at any moment
// leaves the last whole list, and a save is on the disk before it is sent.
void write_kept(const KeptFile& file) {
  const QString path = kept_saves_path();
  if (!make_private_folder(DATA_DIR())) refuse_unwritable(path, errno != 0 ? errno : EACCES);
  if (not_a_plain_file(path)) refuse_link(path);
  const QByteArray name = QFile::encodeName(path);
  // A file made read-only is not replaced behind its owner's back.
  if (::access(name.constData(), F_OK) == 0 && ::access(name.constData(), W_OK) != 0)
    refuse_unwritable(path, errno);

  QJsonArray entries;
  for (const KeptSave& save : file.saves) {
    QJsonObject entry{{kKind, save.kind}, {kKey, save.key}, {kDigest, save.digest}, {kNumber, save.number}};
    if (save.settled) {
      entry.insert(kSettled, true);
      entry.insert(kStoredNumber, save.stored_number);
    }
    entries.append(entry);
  }
  for (const QJsonObject& other : file.others) entries.append(other);
  const QByteArray text = QJsonDocument(entries).toJson(QJsonDocument::Indented);

  if (g_write_failure != 0) refuse_unwritable(path, g_write_failure);
  if (!put_private_file(path, text)) refuse_unwritable(path, errno);
}

}  // namespace

QString kept_saves_path() { return QDir(DATA_DIR()).filePath(QStringLiteral("unconfirmed_saves.json")); }

void set_kept_saves_write_failure_for_tests(int error) { g_write_failure = error; }

const QList<KeyedDocuments>& keyed_kinds() {
  static const QList<KeyedDocuments> kinds{
      SALE_KEYS,           SALES_RETURN_KEYS,  PURCHASE_KEYS,       RECEIPT_KEYS,          PAYMENT_KEYS,
      EXPENSE_KEYS,        JOURNAL_KEYS,       CASHIER_SESSION_KEYS, CASH_MOVEMENT_KEYS,   STOCK_COUNT_KEYS,
      STOCK_TRANSFER_KEYS, PURCHASE_RETURN_KEYS, HELD_SALE_KEYS,    CUSTOMER_KEYS,         SUPPLIER_KEYS,
      PRODUCT_KEYS,        WAREHOUSE_KEYS,     BRANCH_TRANSFER_KEYS, POINTS_ADJUSTMENT_KEYS};
  return kinds;
}

const KeyedDocuments* keyed_kind(const QString& table) {
  for (const KeyedDocuments& kind : keyed_kinds())
    if (kind.table == table) return &kind;
  return nullptr;
}

QList<KeptSave> kept_saves() { return read_kept().saves; }

void keep_save(const KeptSave& save) {
  KeptFile file = read_kept();
  file.saves.removeIf([&](const KeptSave& kept) { return kept.key == save.key; });
  file.saves << save;
  write_kept(file);
}

void forget_save(const QString& key) {
  KeptFile file = read_kept();
  if (file.saves.removeIf([&](const KeptSave& kept) { return kept.key == key; }) == 0) return;
  write_kept(file);
}

std::optional<KeptSave> kept_save_set_aside(const QString& kind, const QString& digest) {
  const QDir data(DATA_DIR());
  std::optional<QSet<QString>> kept_keys;  // read when first needed
  for (const QString& name : aside_files()) {
    const QString path = data.filePath(name);
    QFile file(path);
    const bool readable = file.open(QIODevice::ReadOnly);
    if (!readable) {
      struct stat status {};
      if (::lstat(QFile::encodeName(path).constData(), &status) != 0 && errno == ENOENT) {
        if (g_aside) g_aside->names.removeAll(name);  // its owner has dealt with it
        continue;
      }
    }
    const QByteArray text = readable ? file.readAll() : QByteArray();
    file.close();
    // One that cannot be read may hold anything.
    const QList<EntryRead> entries = readable ? entries_in(text) : QList<EntryRead>{EntryRead{}};
    for (const EntryRead& read : entries) {
      const QJsonObject& entry = read.members;
      const QJsonValue said = entry.value(kDigest);
      if (said.isString() && said.toString() != digest) continue;  // another document
      const QJsonValue key = entry.value(kKey);
      if (entry.value(kKind).isString() && key.isString()) {
        // Kept again when the file was moved aside: it guards only while
        // its key is kept, not once its outcome is settled and forgotten.
        if (!kept_keys) {
          kept_keys.emplace();
          for (const KeptSave& save : kept_saves()) kept_keys->insert(save.key);
        }
        if (!kept_keys->contains(key.toString())) continue;
      }
      if (said.isString() && key.isString()) {
        // This very save: it goes on under the key it was sent with.
        const KeptSave save{kind, key.toString(), digest, entry.value(kNumber).toString()};
        if (!entry.value(kKind).isString()) {
          // Kept anew under its kind and taken out of the file set aside,
          // so that once it is settled the next save saying the same is
          // another document, not this one answered again.
          keep_save(save);
          QByteArray rest = text;
          rest.remove(read.at, read.size);
          if (!put_private_file(path, rest)) {
            const int error = errno;
            try {
              forget_save(save.key);  // still guarded by the file set aside
            } catch (const KeptSavesError&) {
            }
            refuse_unwritable(path, error);
          }
        }
        return save;
      }
      // What it said did not read: only another kind, where that reads, is let go.
      const QString other = entry.value(kKind).toString();
      if (!said.isString() && keyed_kind(other) && other != kind) continue;
      throw KeptSavesError(
          QStringLiteral("ملف الحفظ غير المؤكد على هذا الجهاز كان تالفًا فنُقل إلى %1، وقد يكون فيه هذا الحفظ لم يتأكد "
                         "بعد، فلم يُرسل شيء حتى لا يُحفظ مستند مرتين: تحقق من آخر المستندات على الجهاز الرئيسي، ثم "
                         "احذف ذلك الملف أو انقله من مجلد البيانات، ثم أدخل ما لم يُحفظ منها وأعد الحفظ")
              .arg(shown(path)));
    }
  }
  return std::nullopt;
}

std::optional<KeptSave> kept_save_saying(const QString& kind, const QString& digest) {
  for (const KeptSave& save : kept_saves())
    if (save.kind == kind && save.digest == digest) return save;
  return std::nullopt;
}

QString form_digest(const QString& kind, const Record& content, const QString& number_field) {
  Record said = content;
  if (!number_field.isEmpty()) said.remove(number_field);
  return record_digest(kind, said);
}

QList<SettledSave> settle_kept_saves() {
  QList<SettledSave> settled;
  bool away = false;
  for (const KeptSave& save : kept_saves()) {
    if (!save.settled) {
      if (away) continue;
      std::optional<Record> stored;
      try {
        stored = find_document(*keyed_kind(save.kind), save.key);
      } catch (const ServerUnavailableError&) {
        away = true;  // still away: the rest stay kept as they are
        continue;
      }
      KeptSave answered = save;
      answered.settled = true;
      answered.stored_number =
          stored ? stored->value(keyed_kind(save.kind)->number_column).toString() : QString();
      // Written down before it is told: a stop before the telling tells it
      // at the next start without asking again.
      KeptFile file = read_kept();
      for (KeptSave& kept : file.saves)
        if (kept.key == save.key) kept = answered;
      write_kept(file);
      settled << SettledSave{answered, stored ? std::optional<QString>(answered.stored_number) : std::nullopt};
      continue;
    }
    settled << SettledSave{save, save.stored_number.isEmpty() ? std::nullopt
                                                              : std::optional<QString>(save.stored_number)};
  }
  return settled;
}

}  // namespace tarnu
