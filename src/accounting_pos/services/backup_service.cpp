#include "accounting_pos/services/backup_service.h"

#include <sqlite3.h>
#include <zip.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>

#include "accounting_pos/config.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/database/migrations.h"
#include "accounting_pos/database/preparation.h"
#include "accounting_pos/database/schema.h"
#include "accounting_pos/database/search_index.h"
#include "accounting_pos/database/sqlite_connection.h"
#include "accounting_pos/database/sync_tables.h"
#include "accounting_pos/helpers/sequences.h"
#include "accounting_pos/repositories/account_repository.h"
#include "accounting_pos/services/auth_service.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/utils/database_security.h"
#include "accounting_pos/utils/security.h"

namespace tarnu {

namespace {

QMutex g_remote_mutex;
BackupRemoteCall g_remote_call;
FreeSpaceProbe g_free_space_probe;

const QString kStatusSuccess = QStringLiteral("success");
const QString kStatusRestored = QStringLiteral("restored");
const QStringList kRestoreExtensions = {QStringLiteral(".sqlite"), QStringLiteral(".zip"), QStringLiteral(".sqlite3"),
                                        QStringLiteral(".db"), ENCRYPTED_BACKUP_SUFFIX};
const QStringList kMemberExtensions = {QStringLiteral(".db"), QStringLiteral(".sqlite3"), QStringLiteral(".sqlite")};
const QStringList kCoreTables = {QStringLiteral("users"), QStringLiteral("products"), QStringLiteral("system_settings"),
                                 QStringLiteral("sales_invoices")};
// Room left on the disk after a restore's database is extracted.
constexpr qint64 kSpareDiskBytes = 64LL * 1024 * 1024;
const QStringList kSideSuffixes = {QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")};

constexpr qint64 kSqliteHeaderSize = 100;

// The size a database file's header states (page size times page count), or
// none when the header does not vouch for it (as SQLite reads it).
std::optional<qint64> stated_database_size(QByteArrayView header) {
  if (header.size() < kSqliteHeaderSize) return std::nullopt;
  const auto big_endian = [&](int offset, int bytes) {
    quint64 value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | static_cast<quint8>(header[offset + i]);
    return value;
  };
  quint64 page_size = big_endian(16, 2);
  if (page_size == 1) page_size = 65536;
  if (page_size < 512 || (page_size & (page_size - 1)) != 0) return std::nullopt;
  const quint64 pages = big_endian(28, 4);
  if (pages == 0 || big_endian(24, 4) != big_endian(92, 4)) return std::nullopt;
  return static_cast<qint64>(page_size * pages);
}

const QRegularExpression& backup_name_pattern() {
  static const QRegularExpression pattern(QStringLiteral("^accounting_pos_\\d{8}_\\d{6}_\\d{6}(\\.zip|\\.tnenc)$"));
  return pattern;
}

// Local time with microseconds: "yyyyMMdd_HHmmss_ffffff".
QString backup_stamp() {
  const qint64 micros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return QDateTime::fromSecsSinceEpoch(micros / 1000000).toString(QStringLiteral("yyyyMMdd_HHmmss")) +
         QLatin1Char('_') + QStringLiteral("%1").arg(micros % 1000000, 6, 10, QLatin1Char('0'));
}

// The extension as a file-name suffix: from the last dot, "" for a name
// without one, ending in one, or a dot-file such as ".db".
QString suffix_of(const QString& file_name) {
  const qsizetype dot = file_name.lastIndexOf(QLatin1Char('.'));
  if (dot <= 0 || dot == file_name.size() - 1) return QString();
  return file_name.mid(dot);
}

// Absolute, with a leading "~" expanded and links resolved where the path exists.
QString resolve_path(const QString& path) {
  QString expanded = path;
  if (expanded == QLatin1String("~") || expanded.startsWith(QLatin1String("~/"))) {
    expanded = QDir::homePath() + expanded.mid(1);
  }
  const QFileInfo info(expanded);
  const QString canonical = info.canonicalFilePath();
  return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

bool is_inside(const QString& path, const QString& folder) {
  return !folder.isEmpty() && path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

void remove_quietly(const QString& path) { QFile::remove(path); }

void remove_with_side_files(const QString& path) {
  remove_quietly(path);
  for (const QString& suffix : kSideSuffixes) remove_quietly(path + suffix);
}

// Runs `cleanup` when the scope ends, whatever the outcome.
template <class F>
struct ScopeExit {
  F cleanup;
  ~ScopeExit() { cleanup(); }
};
template <class F>
ScopeExit(F) -> ScopeExit<F>;

// ---- SQLite outside the connection surface ----

struct RawDatabase {
  sqlite3* db = nullptr;
  RawDatabase() = default;
  RawDatabase(const RawDatabase&) = delete;
  RawDatabase& operator=(const RawDatabase&) = delete;
  ~RawDatabase() {
    if (db) sqlite3_close_v2(db);
  }
};

QString engine_message(sqlite3* db) { return QString::fromUtf8(sqlite3_errmsg(db)); }

// A plain connection without the program's pragmas.
void open_plain(RawDatabase& raw, const QString& path, int flags) {
  const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw.db, flags, nullptr);
  if (rc != SQLITE_OK) {
    const QString message = raw.db ? engine_message(raw.db) : QString::fromUtf8(sqlite3_errstr(rc));
    throw_sqlite_error(rc, message);
  }
}

// The first column of every row of one statement; null values stay null.
QVariantList first_column(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    throw_sqlite_error(rc, engine_message(db));
  }
  QVariantList values;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    if (sqlite3_column_type(stmt, 0) == SQLITE_NULL) {
      values.append(QVariant());
    } else {
      values.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))));
    }
  }
  const QString message = engine_message(db);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) throw_sqlite_error(rc, message);
  return values;
}

// The whole of `source` copied into `destination` in one pass of the online
// backup: one read transaction on the source, so the copy is its committed
// state however other connections write meanwhile.
void copy_database(sqlite3* source, sqlite3* destination) {
  sqlite3_backup* backup = sqlite3_backup_init(destination, "main", source, "main");
  if (!backup) throw_sqlite_error(sqlite3_errcode(destination), engine_message(destination));
  const int step = sqlite3_backup_step(backup, -1);
  const int finish = sqlite3_backup_finish(backup);
  if (step != SQLITE_DONE) throw_sqlite_error(step, QString::fromUtf8(sqlite3_errstr(step)));
  if (finish != SQLITE_OK) throw_sqlite_error(finish, engine_message(destination));
}

// Snapshot of the live database as a self-contained file (rollback journal,
// so the archive member needs no side files to open).
void snapshot_live_database(const QString& snapshot_path) {
  std::unique_ptr<SqliteConnection> live = SqliteConnection::open(DB_PATH());
  {
    // Made owner-only, empty, before SQLite opens it: SQLite would make it
    // with the process's usual mode.
    if (!put_private_file(snapshot_path, {}))
      throw FileAccessError(QStringLiteral("Cannot create %1: %2")
                                .arg(snapshot_path, QString::fromLocal8Bit(std::strerror(errno))));
    RawDatabase snapshot;
    open_plain(snapshot, snapshot_path, SQLITE_OPEN_READWRITE);
    copy_database(live->native_handle(), snapshot.db);
    // A backup holds the books, not the search index made from them: a
    // restore rebuilds it at the first search.
    const QString probe = QStringLiteral("SELECT 1 FROM sqlite_master WHERE name = '%1'").arg(PRODUCT_SEARCH_INDEX);
    if (!first_column(snapshot.db, probe.toUtf8().constData()).isEmpty()) {
      for (const QString& statement : drop_product_search_index_statements())
        first_column(snapshot.db, statement.toUtf8().constData());
      first_column(snapshot.db, "VACUUM");
    }
    first_column(snapshot.db, "PRAGMA journal_mode = DELETE");
  }  // the snapshot connection closes before the database connection
  live->close();
}

// ---- ZIP ----

// What a reader is told of a backup libzip cannot read; libzip's own words
// are English and name no fix.
const QString kNotAnArchive = QStringLiteral("ملف النسخة الاحتياطية تالف أو ليس ملف ZIP صالحاً");

// The archive is made in memory and written by put_private_file: the
// archive library would give the file the process's usual mode.
void write_archive(const QString& snapshot_path, const QString& archive_path) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = buffer ? zip_open_from_source(buffer, ZIP_TRUNCATE, &error) : nullptr;
  if (!archive) {
    if (buffer) zip_source_free(buffer);
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    throw BackupArchiveError(text);
  }
  zip_source_keep(buffer);  // read after the archive closes
  ScopeExit free_buffer{[buffer] { zip_source_free(buffer); }};
  const auto fail = [archive]() {
    const QString text = QString::fromUtf8(zip_strerror(archive));
    zip_discard(archive);
    throw BackupArchiveError(text);
  };
  zip_source_t* source = zip_source_file(archive, QFile::encodeName(snapshot_path).constData(), 0, -1);
  if (!source) fail();
  const zip_int64_t index =
      zip_file_add(archive, BACKUP_MEMBER_NAME.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (index < 0) {
    zip_source_free(source);
    fail();
  }
  if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) < 0) fail();
  if (zip_close(archive) < 0) fail();

  zip_stat_t stat;
  zip_stat_init(&stat);
  QByteArray bytes;
  bool read =
      zip_source_stat(buffer, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) && zip_source_open(buffer) == 0;
  if (read) {
    bytes.resize(static_cast<qsizetype>(stat.size));
    read = zip_source_read(buffer, bytes.data(), stat.size) == static_cast<zip_int64_t>(stat.size);
    zip_source_close(buffer);
  }
  if (!read) throw BackupArchiveError(QString::fromUtf8(zip_error_strerror(zip_source_error(buffer))));
  if (!put_private_file(archive_path, bytes))
    throw FileAccessError(QStringLiteral("Cannot write %1: %2")
                              .arg(archive_path, QString::fromLocal8Bit(std::strerror(errno))));
}

// ---- restore steps ----

// Runs the layout script, the migrations, the change-tracking triggers and
// the chart of accounts on a database file, as the start-up preparation
// does: an older copy may lack an account added since.
void bring_to_current_schema(const QString& path) {
  ConnectionPtr connection = open_sqlite_connection(path);
  connection->execute_script(QString::fromUtf8(SCHEMA_SQL));
  run_migrations(*connection);
  connection->execute(QStringLiteral("BEGIN IMMEDIATE"));
  ensure_sync_triggers(*connection);
  ensure_standard_accounts(*connection);
  connection->commit();
  connection->close();
}

// The product search index is made from the books again at the first
// search. A copy may hold the index of another build (a plain database
// file, say), whose layout this build's would not recognise as its own.
void drop_search_index(const QString& path) {
  ConnectionPtr connection = open_sqlite_connection(path);
  connection->execute(QStringLiteral("BEGIN IMMEDIATE"));
  for (const QString& statement : drop_product_search_index_statements()) connection->execute(statement);
  connection->commit();
  connection->close();
}

// Writes the content of `restore_path` into the live database through the
// online backup, so connections that hold the live file open (this
// process's, the local-network service's) see the new content at their next
// transaction instead of a file replaced under them.
void install_into_live_database(const QString& restore_path) {
  std::unique_ptr<SqliteConnection> live = SqliteConnection::open(DB_PATH());
  std::unique_ptr<SqliteConnection> source = SqliteConnection::open(restore_path);
  // A WAL destination accepts only pages of its own size.
  const qint64 live_page = to_int(live->execute(QStringLiteral("PRAGMA page_size")).scalar());
  const qint64 source_page = to_int(source->execute(QStringLiteral("PRAGMA page_size")).scalar());
  if (live_page != source_page) {
    source->execute(QStringLiteral("PRAGMA journal_mode = DELETE"));
    source->execute(QStringLiteral("PRAGMA page_size = %1").arg(live_page));
    source->execute(QStringLiteral("VACUUM"));
  }
  copy_database(source->native_handle(), live->native_handle());
  live->execute(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
  source->close();
  live->close();
}

// ---- the schema a restored database may hold ----

// One column as the program reads and writes it: its name, its type
// affinity (what SQLite makes of the declared type), whether it refuses
// null without a default, and its place in the primary key.
struct ColumnShape {
  QString name;
  QChar affinity;
  bool required = false;
  int key = 0;
};

struct SchemaObject {
  QString type;
  QString table;
  QString sql;
  QList<ColumnShape> columns;  // tables only; empty when not known
};

// SQLite's rules for the affinity of a declared column type.
QChar affinity_of(const QString& declared) {
  const QString type = declared.toUpper();
  if (type.contains(QLatin1String("INT"))) return QLatin1Char('I');
  if (type.contains(QLatin1String("CHAR")) || type.contains(QLatin1String("CLOB")) ||
      type.contains(QLatin1String("TEXT")))
    return QLatin1Char('T');
  if (type.isEmpty() || type.contains(QLatin1String("BLOB"))) return QLatin1Char('B');
  if (type.contains(QLatin1String("REAL")) || type.contains(QLatin1String("FLOA")) ||
      type.contains(QLatin1String("DOUB")))
    return QLatin1Char('R');
  return QLatin1Char('N');
}

QList<ColumnShape> column_shapes(sqlite3* db, const QString& table) {
  QList<ColumnShape> columns;
  QString quoted = table;
  quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
  const QByteArray sql = QStringLiteral("PRAGMA table_info(\"%1\")").arg(quoted).toUtf8();
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    throw_sqlite_error(sqlite3_errcode(db), engine_message(db));
  }
  const auto text = [statement](int column) {
    const auto* raw = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return raw ? QString::fromUtf8(raw) : QString();
  };
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
    const bool not_null = sqlite3_column_int(statement, 3) != 0;
    const bool has_default = sqlite3_column_type(statement, 4) != SQLITE_NULL;
    columns.append(ColumnShape{text(1), affinity_of(text(2)), not_null && !has_default, sqlite3_column_int(statement, 5)});
  }
  sqlite3_finalize(statement);
  if (step != SQLITE_DONE) throw_sqlite_error(step, engine_message(db));
  return columns;
}

QHash<QString, SchemaObject> schema_objects(sqlite3* db) {
  QHash<QString, SchemaObject> objects;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT type, name, tbl_name, sql FROM sqlite_master", -1, &statement, nullptr) != SQLITE_OK)
    throw_sqlite_error(sqlite3_errcode(db), engine_message(db));
  const auto text = [statement](int column) {
    const auto* raw = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return raw ? QString::fromUtf8(raw) : QString();
  };
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(statement)) == SQLITE_ROW)
    objects.insert(text(1), SchemaObject{text(0), text(2), text(3), {}});
  sqlite3_finalize(statement);
  if (step != SQLITE_DONE) throw_sqlite_error(step, engine_message(db));
  return objects;
}

// What this build makes in a database: the layout, the migrations, the
// change tracking and the product search index, made once in a scratch file;
// and the tables the program adds when it first needs them.
const QHash<QString, SchemaObject>& own_schema_objects() {
  static const QHash<QString, SchemaObject> objects = [] {
    QTemporaryDir folder;
    if (!folder.isValid()) throw FileAccessError(QStringLiteral("Cannot create a temporary folder"));
    const QString path = folder.filePath(QStringLiteral("schema.sqlite3"));
    bring_to_current_schema(path);
    {
      ConnectionPtr connection = open_sqlite_connection(path);
      ensure_document_sequences(*connection);
      ensure_product_search_index(*connection);
      // The audit archive, made with the database, and the tracking of its
      // rows that the next start adds, as for every table that syncs.
      ensure_audit_archive(*connection);
      ensure_sync_triggers(*connection);
      connection->commit();
      connection->close();
    }
    RawDatabase raw;
    open_plain(raw, path, SQLITE_OPEN_READONLY);
    QHash<QString, SchemaObject> found = schema_objects(raw.db);
    for (auto it = found.begin(); it != found.end(); ++it)
      if (it->type == QLatin1String("table")) it->columns = column_shapes(raw.db, it.key());
    for (const char* table : {"local_secrets", "audit_logs_archive"}) {
      const QString name = QString::fromLatin1(table);
      if (!found.contains(name)) found.insert(name, SchemaObject{QStringLiteral("table"), name, {}, {}});
    }
    // An archive made by an older build follows the audit log of its time.
    found[QStringLiteral("audit_logs_archive")].columns.clear();
    return found;
  }();
  return objects;
}

// The columns of a restored table the program could not work with: one of
// its own missing or of another type or key, one that refuses the nulls the
// program leaves to it, or an extra one that refuses to be left out.
QStringList unfit_columns(const QString& table, const QList<ColumnShape>& own, const QList<ColumnShape>& restored) {
  QStringList unfit;
  QHash<QString, ColumnShape> by_name;
  for (const ColumnShape& column : restored) by_name.insert(column.name.toLower(), column);
  for (const ColumnShape& mine : own) {
    const auto found = by_name.constFind(mine.name.toLower());
    const bool fits = found != by_name.constEnd() && found->affinity == mine.affinity && found->key == mine.key &&
                      (!found->required || mine.required);
    if (!fits) unfit << table + QLatin1Char('.') + mine.name;
    by_name.remove(mine.name.toLower());
  }
  for (const ColumnShape& extra : std::as_const(by_name))
    if (extra.required || extra.key != 0) unfit << table + QLatin1Char('.') + extra.name;
  return unfit;
}

// A restored database holds the program's own schema objects only: its
// tables by name with the columns the program uses, its indexes by name,
// its triggers, views and virtual tables with the very same text. Anything
// else (a trigger planted in a backup, say) would run inside the books from
// the next sale on, and a table of the same name but other columns would
// fail the program's first statement on it.
void check_schema_objects(const QString& path) {
  QHash<QString, SchemaObject> restored;
  {
    RawDatabase raw;
    open_plain(raw, path, SQLITE_OPEN_READONLY);
    restored = schema_objects(raw.db);
    for (auto it = restored.begin(); it != restored.end(); ++it)
      if (it->type == QLatin1String("table")) it->columns = column_shapes(raw.db, it.key());
  }
  const QHash<QString, SchemaObject>& own = own_schema_objects();
  QStringList foreign;
  for (auto it = restored.constBegin(); it != restored.constEnd(); ++it) {
    if (it.key().startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive)) continue;  // the engine's own
    const SchemaObject& object = it.value();
    const auto mine = own.constFind(it.key());
    bool fits = mine != own.constEnd() && mine->type == object.type;
    if (fits && object.type == QLatin1String("index")) fits = mine->table == object.table;
    const bool code = object.type == QLatin1String("trigger") || object.type == QLatin1String("view") ||
                      object.sql.startsWith(QLatin1String("CREATE VIRTUAL"), Qt::CaseInsensitive);
    if (fits && code) fits = mine->sql == object.sql;
    if (!fits) {
      foreign << it.key();
    } else if (object.type == QLatin1String("table") && !code && !mine->columns.isEmpty()) {
      foreign << unfit_columns(it.key(), mine->columns, object.columns);
    }
  }
  if (foreign.isEmpty()) return;
  foreign.sort();
  throw UserError(QStringLiteral("لا يمكن استعادة هذه النسخة: قاعدة البيانات فيها عناصر ليست من بنية البرنامج (%1). "
                                 "لم يتغير شيء في البيانات الحالية.")
                      .arg(foreign.join(QStringLiteral("، "))));
}

// Refuses to write `needed` bytes into `target`'s folder unless the disk
// keeps some room after them.
void require_room_for(qint64 needed, const QString& target) {
  const QString folder = QFileInfo(target).absolutePath();
  FreeSpaceProbe probe;
  {
    QMutexLocker lock(&g_remote_mutex);
    probe = g_free_space_probe;
  }
  qint64 available = -1;
  if (probe) {
    available = probe(folder);
  } else {
    const QStorageInfo volume(folder);
    if (volume.isValid()) available = volume.bytesAvailable();
  }
  if (available >= 0 && needed > available - kSpareDiskBytes) {
    throw UserError(QStringLiteral("لا توجد مساحة كافية على القرص لاستعادة هذه النسخة (تحتاج %1 ميغابايت).")
                        .arg((needed + kSpareDiskBytes) / (1024 * 1024) + 1));
  }
}

// Makes the file `out` names anew, owner-only from its creation: a file
// left there goes first, as it would keep its own mode.
void create_private_file(QFile& out) {
  remove_quietly(out.fileName());
  if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
    throw FileAccessError(QStringLiteral("Cannot write %1: %2").arg(out.fileName(), out.errorString()));
}

// A copy made owner-only as it is made, not given the chosen file's mode.
void copy_plain_file(const QString& source, const QString& target) {
  require_room_for(QFileInfo(source).size(), target);
  QFile in(source);
  const auto refuse = [&](const QFile& file) {
    throw FileAccessError(QStringLiteral("Cannot copy %1 to %2: %3").arg(source, target, file.errorString()));
  };
  if (!in.open(QIODevice::ReadOnly)) refuse(in);
  QFile out(target);
  create_private_file(out);
  QByteArray buffer(1 << 16, Qt::Uninitialized);
  for (qint64 read; (read = in.read(buffer.data(), buffer.size())) != 0;) {
    if (read < 0) refuse(in);
    if (out.write(buffer.constData(), read) != read) refuse(out);
  }
  if (!out.flush()) refuse(out);
}

}  // namespace

void set_backup_remote_call(BackupRemoteCall call) {
  QMutexLocker lock(&g_remote_mutex);
  g_remote_call = std::move(call);
}

void set_free_space_probe(FreeSpaceProbe probe) {
  QMutexLocker lock(&g_remote_mutex);
  g_free_space_probe = std::move(probe);
}

bool is_managed_backup_file(const QString& path) {
  if (path.isEmpty()) return false;
  const QFileInfo info(path);
  if (info.isSymLink() || !info.isFile()) return false;
  const QString canonical = info.canonicalFilePath();
  if (!is_inside(canonical, QFileInfo(BACKUP_DIR()).canonicalFilePath())) return false;
  return backup_name_pattern().match(QFileInfo(canonical).fileName()).hasMatch();
}

BackupService::BackupService(std::shared_ptr<BackupRepository> repository_)
    : repository(repository_ ? std::move(repository_) : std::make_shared<BackupRepository>()) {}

QString BackupService::backup_directory() {
  const QString folder = BACKUP_DIR();
  if (!make_private_folder(folder)) throw FileAccessError(QStringLiteral("Cannot create the backup folder: ") + folder);
  return folder;
}

BackupResult BackupService::create_backup(qint64 acting_user_id, const QString& notes) {
  // A client device hands the user on: the main device checks him there.
  if (!is_network_client()) require_right(acting_user_id, QStringLiteral("backup.manage"));
  return _take_backup(notes, acting_user_id);
}

BackupResult BackupService::create_automatic_backup(const QString& notes) {
  return _take_backup(notes, std::nullopt);
}

BackupResult BackupService::_take_backup(const QString& notes, std::optional<qint64> acting_user_id) {
  if (is_network_client()) {
    BackupRemoteCall call;
    {
      QMutexLocker lock(&g_remote_mutex);
      call = g_remote_call;
    }
    if (!call) {
      throw ServerUnavailableError(
          QStringLiteral("تعذر الاتصال بالجهاز الرئيسي: وحدة الشبكة المحلية غير مهيأة في هذا البرنامج."));
    }
    QVariantList args{notes.isNull() ? QStringLiteral("") : notes};
    if (acting_user_id) args << *acting_user_id;
    return call(QStringLiteral("backup.create"), args).toMap();
  }

  const QString folder = backup_directory();
  if (!QFileInfo::exists(DB_PATH())) throw BackupFileNotFoundError(QStringLiteral("ملف قاعدة البيانات غير موجود"));

  // Claim a file name no other backup uses; two backups in the same
  // microsecond take the next stamp.
  QString archive_path;
  QString encrypted_path;
  QString snapshot_path;
  for (;;) {
    const QString stamp = backup_stamp();
    archive_path = folder + QStringLiteral("/accounting_pos_") + stamp + QStringLiteral(".zip");
    encrypted_path = archive_path.chopped(4) + ENCRYPTED_BACKUP_SUFFIX;
    snapshot_path = folder + QStringLiteral("/.snapshot_") + stamp + QStringLiteral(".sqlite3");
    if (QFileInfo::exists(encrypted_path) || QFileInfo::exists(snapshot_path)) continue;
    QFile claim(archive_path);
    if (claim.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner))
      break;
    if (!claim.exists()) {
      throw FileAccessError(QStringLiteral("Cannot create %1: %2").arg(archive_path, claim.errorString()));
    }
  }

  QString path = archive_path;
  qint64 size = 0;
  qint64 id = 0;
  try {
    {
      ScopeExit drop_snapshot{[&snapshot_path] { remove_with_side_files(snapshot_path); }};
      snapshot_live_database(snapshot_path);
      write_archive(snapshot_path, archive_path);
    }
    const QString password = get_backup_password();
    if (!password.isEmpty()) {
      encrypt_backup_file(archive_path, encrypted_path, password);
      remove_quietly(archive_path);
      path = encrypted_path;
    }
    size = QFileInfo(path).size();
    id = repository->add_log(path, size, kStatusSuccess, notes.trimmed());
  } catch (...) {
    // Nothing this call made stays behind unlisted.
    remove_quietly(archive_path);
    remove_quietly(encrypted_path);
    throw;
  }

  _cleanup_old_backups(BACKUP_KEEP_LAST);
  return BackupResult{{QStringLiteral("id"), id}, {QStringLiteral("path"), path}, {QStringLiteral("file_size"), size}};
}

void BackupService::_cleanup_old_backups(int keep_last) {
  try {
    const QStringList paths = repository->delete_old_logs(keep_last);
    for (const QString& path : paths) {
      if (is_managed_backup_file(path)) QFile::remove(QFileInfo(path).canonicalFilePath());
    }
  } catch (...) {
    // Retention never spoils the backup that was just made.
  }
}

QString BackupService::get_backup_password() {
  const QVariant value = SettingsService().get_system_settings().value(BACKUP_PASSWORD_SETTING);
  if (!value.isValid() || value.isNull()) return QString();
  const int type = value.typeId();
  if (type == QMetaType::Bool && !value.toBool()) return QString();
  if ((type == QMetaType::Double || type == QMetaType::LongLong || type == QMetaType::Int) && to_double(value) == 0.0) {
    return QString();
  }
  return value.toString().trimmed();
}

void BackupService::set_backup_password(qint64 acting_user_id, const QString& password) {
  const QString trimmed = password.trimmed();
  SettingsService().save_system_settings(
      acting_user_id, {{BACKUP_PASSWORD_SETTING, trimmed.isNull() ? QStringLiteral("") : trimmed}});
}

void BackupService::clear_backup_password(qint64 acting_user_id) {
  SettingsService().save_system_settings(acting_user_id, {{BACKUP_PASSWORD_SETTING, QStringLiteral("")}});
}

bool BackupService::is_backup_encrypted(const QString& backup_path) { return is_encrypted_backup(backup_path); }

QList<BackupLogRow> BackupService::list_backups() { return repository->list_logs(); }

void BackupService::_extract_database_from_zip(const QString& source, const QString& target) {
  int code = 0;
  zip_t* archive = zip_open(QFile::encodeName(source).constData(), ZIP_RDONLY, &code);
  if (!archive) throw BackupArchiveError(kNotAnArchive);
  ScopeExit close_archive{[archive] { zip_discard(archive); }};

  std::optional<zip_uint64_t> kept;
  int database_members = 0;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw_name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!raw_name) throw BackupArchiveError(kNotAnArchive);
    const QString name = QString::fromUtf8(raw_name);
    if (name.endsWith(QLatin1Char('/'))) continue;  // a folder entry
    QString normalized = name;
    normalized.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Only top-level members: no folder part, parent step, root or drive.
    if (normalized != normalized.section(QLatin1Char('/'), -1) || normalized.contains(QLatin1Char(':'))) continue;
    if (!kMemberExtensions.contains(suffix_of(normalized).toLower())) continue;
    ++database_members;
    kept = static_cast<zip_uint64_t>(i);
  }
  if (database_members != 1) {
    throw UserError(QStringLiteral("ملف ZIP يجب أن يحتوي على ملف قاعدة بيانات واحد فقط"));
  }

  // The member is written up to the size it declares, and only when the
  // disk has room for it; a member that inflates past its declared size,
  // or does not begin as a database, is refused with nothing more written.
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, *kept, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
    throw BackupArchiveError(kNotAnArchive);
  const qint64 declared = static_cast<qint64>(std::min<zip_uint64_t>(stat.size, std::numeric_limits<qint64>::max()));
  require_room_for(declared, target);
  const QString kDamaged = QStringLiteral("ملف قاعدة البيانات داخل ملف ZIP تالف أو لا يطابق حجمه المعلن");
  zip_file_t* member = zip_fopen_index(archive, *kept, 0);
  if (!member) throw BackupArchiveError(kNotAnArchive);
  ScopeExit close_member{[member] { zip_fclose(member); }};
  QFile out(target);
  create_private_file(out);
  static const QByteArray kDatabaseHeader("SQLite format 3", 16);
  QByteArray buffer(1 << 16, Qt::Uninitialized);
  const auto read_into = [&](char* data, qint64 size) {
    const zip_int64_t read = zip_fread(member, data, static_cast<zip_uint64_t>(size));
    if (read < 0) throw BackupArchiveError(kNotAnArchive);
    return static_cast<qint64>(read);
  };
  // The first chunk holds at least the database header (or the whole member).
  qint64 pending = 0;
  while (pending < kSqliteHeaderSize) {
    const qint64 read = read_into(buffer.data() + pending, buffer.size() - pending);
    if (read == 0) break;
    pending += read;
  }
  if (pending < kDatabaseHeader.size() || !QByteArrayView(buffer).startsWith(kDatabaseHeader))
    throw UserError(QStringLiteral("ملف النسخة الاحتياطية غير صالح"));
  // The database states its own size; a member that holds more (or less) than
  // that is refused before anything past it is inflated.
  qint64 limit = declared;
  if (const auto stated = stated_database_size(QByteArrayView(buffer.constData(), pending))) {
    if (*stated != declared) throw UserError(kDamaged);
    limit = *stated;
  }
  qint64 written = 0;
  while (pending > 0) {
    if (pending > limit - written) throw UserError(kDamaged);
    if (out.write(buffer.constData(), pending) != pending) {
      throw FileAccessError(QStringLiteral("Cannot write %1: %2").arg(target, out.errorString()));
    }
    written += pending;
    pending = read_into(buffer.data(), buffer.size());
  }
  if (written != limit) throw UserError(kDamaged);
  if (!out.flush()) throw FileAccessError(QStringLiteral("Cannot write %1: %2").arg(target, out.errorString()));
}

void BackupService::_validate_sqlite_file(const QString& path) {
  QVariantList integrity;
  QSet<QString> tables;
  QVariant version;
  try {
    RawDatabase raw;
    open_plain(raw, path, SQLITE_OPEN_READWRITE);
    integrity = first_column(raw.db, "PRAGMA integrity_check");
    for (const QVariant& name : first_column(raw.db, "SELECT name FROM sqlite_master WHERE type = 'table'")) {
      tables.insert(name.toString());
    }
    if (tables.contains(MIGRATIONS_TABLE)) {
      const QVariantList highest = first_column(raw.db, "SELECT MAX(version) FROM schema_migrations");
      if (!highest.isEmpty()) version = highest.first();
    }
  } catch (const Error&) {
    throw UserError(QStringLiteral("ملف النسخة الاحتياطية غير صالح"));
  }
  if (integrity.isEmpty() || integrity.first().toString().toLower() != QLatin1String("ok")) {
    throw UserError(QStringLiteral("فشل فحص سلامة قاعدة البيانات"));
  }
  for (const QString& table : kCoreTables) {
    if (!tables.contains(table)) {
      throw UserError(QStringLiteral("ملف الاستعادة لا يحتوي على جداول نظام Tarnu الأساسية"));
    }
  }
  // This build can bring an older database up to its schema, never back down.
  const qint64 backup_version = version.isNull() ? 0 : to_int(version);
  if (backup_version > schema_version()) {
    throw UserError(QStringLiteral("لا يمكن استعادة هذه النسخة لأنها من إصدار أحدث من البرنامج (إصدار قاعدة البيانات "
                                   "%1، وأعلى إصدار يدعمه البرنامج %2). حدّث البرنامج ثم أعد المحاولة.")
                        .arg(backup_version)
                        .arg(schema_version()));
  }
}

QVariantMap BackupService::restore_backup(qint64 acting_user_id, const QString& backup_path, const QString& password) {
  if (is_network_client()) {
    throw UserError(QStringLiteral("الاستعادة تتم من الجهاز الرئيسي فقط، لأن قاعدة البيانات موجودة عليه."));
  }
  require_right(acting_user_id, QStringLiteral("backup.manage"));
  const QString chosen = resolve_path(backup_path);
  const QString folder = resolve_path(BACKUP_DIR());
  const QFileInfo chosen_info(chosen);
  if (!chosen_info.exists()) throw BackupFileNotFoundError(QStringLiteral("ملف النسخة الاحتياطية غير موجود"));
  if (!chosen_info.isFile() || !kRestoreExtensions.contains(suffix_of(chosen_info.fileName()).toLower())) {
    throw UserError(QStringLiteral("ملف الاستعادة يجب أن يكون قاعدة بيانات SQLite أو ملف ZIP أو نسخة مشفّرة"));
  }
  if (!is_inside(chosen, folder)) {
    throw UserError(QStringLiteral("لا يمكن الاستعادة إلا من مجلد النسخ الاحتياطية الخاص بالنظام"));
  }
  // Read now: the safety backup's retention may delete the chosen file.
  const qint64 chosen_size = chosen_info.size();

  const QFileInfo live(DB_PATH());
  const QString temp_base = live.absolutePath() + QLatin1Char('/') + live.completeBaseName();
  const QString restore_path = temp_base + QStringLiteral(".restore_tmp");
  const QString decrypted_path = temp_base + QStringLiteral(".restore_decrypted_tmp.zip");

  QString source = chosen;
  bool decrypted = false;
  if (is_encrypted_backup(chosen)) {
    const QString key = password.isEmpty() ? get_backup_password() : password;
    if (key.isEmpty()) throw BackupPasswordRequired();
    try {
      decrypt_backup_file(chosen, decrypted_path, key);
    } catch (...) {
      remove_quietly(decrypted_path);
      throw;
    }
    source = decrypted_path;
    decrypted = true;
  }
  const bool is_zip = decrypted || suffix_of(chosen_info.fileName()).toLower() == QLatin1String(".zip");

  QString safety_path;
  QList<BackupLogRow> replaced_log;
  {
    ScopeExit drop_temporaries{[&] {
      remove_with_side_files(restore_path);
      if (decrypted) remove_quietly(decrypted_path);
    }};
    // Side files an interrupted restore left would be replayed onto the new file.
    remove_with_side_files(restore_path);
    if (is_zip) {
      _extract_database_from_zip(source, restore_path);
    } else {
      copy_plain_file(source, restore_path);
    }
    _validate_sqlite_file(restore_path);
    bring_to_current_schema(restore_path);
    drop_search_index(restore_path);
    check_schema_objects(restore_path);

    safety_path = create_automatic_backup(SAFETY_BACKUP_NOTE).value(QStringLiteral("path")).toString();
    replaced_log = repository->list_all_logs();
    // No idle connection of this process outlives the old contents.
    drop_pooled_connections();
    install_into_live_database(restore_path);

    // Both caches go first, so the secret is read with the restored field key.
    reset_cache();
    reset_secret_cache();
    try {
      db_session([](Connection& connection) {
        ensure_field_key(connection);
        ensure_invoice_signing_secret(connection);
      });
    } catch (...) {
      // The unit rolled back: a key or secret it made is in no database.
      reset_cache();
      reset_secret_cache();
      throw;
    }
  }

  // The restored log lacks the backups made after it was taken, the safety
  // backup among them; without rows they would never be listed or pruned.
  QList<BackupLogRow> carried;
  for (const BackupLogRow& row : replaced_log) {
    if (row.value(QStringLiteral("status")).toString() != kStatusSuccess) continue;
    if (!QFileInfo::exists(row.value(QStringLiteral("backup_path")).toString())) continue;
    carried.append(row);
  }
  repository->carry_over_logs(carried);
  repository->add_log(chosen, chosen_size, kStatusRestored,
                      QStringLiteral("تمت الاستعادة. نسخة الأمان قبل الاستعادة: ") + safety_path);

  return QVariantMap{{QStringLiteral("restored_from"), chosen}, {QStringLiteral("safety_backup"), safety_path}};
}

}  // namespace tarnu
