/*
 * Opens, reuses and closes the database connections behind units of work, and implements the parts
 * of Row, Cursor and Connection that do not depend on the backend. A unit of work gets its
 * connection from session_connection and gives it back through end_session, which either parks it
 * in the shared pool or closes it. The pool's mutex guards the idle list and its path, and a
 * generation number marks connections opened before the pool was last emptied. On a client device
 * the connection comes from the registered remote factory and is never parked.
 */
#include "accounting_pos/database/connection.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "accounting_pos/config.h"
#include "accounting_pos/database/sqlite_connection.h"

#include <algorithm>

namespace tarnu {

namespace {

// Only A to Z are folded, by adding 32 ('A' 65 becomes 'a' 97). Other letters must match exactly,
// so "ID" equals "id" but "É" does not equal "é".
bool ascii_equal_ignoring_case(const QString& a, const QString& b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i) {
    char16_t x = a[i].unicode();
    char16_t y = b[i].unicode();
    if (x >= 'A' && x <= 'Z') x = static_cast<char16_t>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

QMutex g_factory_mutex;
ConnectionFactory g_remote_factory;

// ---- idle local connections kept between units of work ----
// One list for all threads, so that a restore can close every idle handle
// at once; a connection is only ever handed to the thread that opened it.
struct IdleConnection {
  std::thread::id thread;
  std::unique_ptr<SqliteConnection> connection;
};
constexpr int kIdlePerThread = 4;  // units of work nested inside each other

struct Pool {
  QMutex mutex;
  std::vector<IdleConnection> idle;
  QString path;  // the database file the idle connections belong to
  // Raised whenever the idle list is emptied. A connection in use at that moment still carries the
  // older number, which is how end_session knows to close it instead of parking it.
  std::atomic<quint64> generation{1};
};
Pool& pool() {
  static Pool instance;
  return instance;
}

// Idle connections of a thread that ends are closed with it.
struct ThreadExit {
  ~ThreadExit() {
    // Declared outside the locked block so that the handles are closed after the mutex is
    // released, and other threads do not wait for that.
    std::vector<IdleConnection> leaving;
    {
      QMutexLocker lock(&pool().mutex);
      auto& idle = pool().idle;
      const auto me = std::this_thread::get_id();
      for (auto it = idle.begin(); it != idle.end();) {
        if (it->thread == me) {
          leaving.push_back(std::move(*it));
          it = idle.erase(it);
        } else {
          ++it;
        }
      }
    }
  }
};
// A thread_local at namespace scope may stay unconstructed in a thread that never uses it, and
// then its destructor does not run; end_session therefore names it before parking a connection.
thread_local ThreadExit t_thread_exit;

}  // namespace

// ---- errors ----

void raise_database_error(const QString& kind, const QString& message) {
  // Each kind needs its own throw because handlers such as those in fit_after_error choose by C++
  // type. Names are compared exactly, including case.
  if (kind == QLatin1String("Error")) throw Error(message);
  if (kind == QLatin1String("InterfaceError")) throw InterfaceError(message);
  if (kind == QLatin1String("IntegrityError")) throw IntegrityError(message);
  if (kind == QLatin1String("OperationalError")) throw OperationalError(message);
  if (kind == QLatin1String("ProgrammingError")) throw ProgrammingError(message);
  if (kind == QLatin1String("NotSupportedError")) throw NotSupportedError(message);
  if (kind == QLatin1String("DataError")) throw DataError(message);
  if (kind == QLatin1String("InternalError")) throw InternalError(message);
  if (kind == QLatin1String("ServerUnavailableError")) throw ServerUnavailableError(message);
  throw DatabaseError(message);
}

// ---- rows ----

const QVariant& Row::operator[](int index) const {
  if (index < 0 || index >= values_.size())
    throw ProgrammingError(QStringLiteral("Row index out of range: %1").arg(index));
  return values_[index];
}

QVariant Row::operator[](const QString& name) const {
  if (names_) {
    // Names and values may differ in length, so only positions present in both are searched. Of
    // equal names the first column wins, as in to_map.
    const qsizetype n = std::min(names_->size(), values_.size());
    for (qsizetype i = 0; i < n; ++i) {
      if (ascii_equal_ignoring_case(names_->at(i), name)) return values_[i];
    }
  }
  throw ProgrammingError(QStringLiteral("No item with that key: ") + name);
}

bool Row::contains(const QString& name) const {
  if (!names_) return false;
  for (const QString& column : *names_) {
    if (ascii_equal_ignoring_case(column, name)) return true;
  }
  return false;
}

Record Row::to_map() const {
  Record record;
  // Map keys are case-sensitive, unlike lookup by name on the row: columns "Id" and "ID" become
  // two entries here.
  if (!names_) return record;
  // Later columns go in first, so that of equal names the first one stays.
  for (qsizetype i = std::min(names_->size(), values_.size()); i-- > 0;) record.insert(names_->at(i), values_[i]);
  return record;
}

// ---- cursors ----

std::optional<Row> Cursor::fetchone() {
  // A default-constructed cursor has no backend and behaves like a result already read to its end.
  if (!backend_) return std::nullopt;
  return backend_->fetchone();
}

void Connection::for_each_row(const QString& sql, const QVariantList& parameters,
                              const std::function<void(const RowView&)>& take) {
  class ListView final : public RowView {
   public:
    explicit ListView(const QVariantList& values) : values_(values) {}
    int size() const override { return static_cast<int>(values_.size()); }
    QVariant value(int column) const override { return values_.value(column); }
    qint64 integer(int column) const override { return values_.value(column).toLongLong(); }

   private:
    // Refers to the current row's values without copying them, so the view must not be kept after
    // `take` returns.
    const QVariantList& values_;
  };
  Cursor cursor = execute(sql, parameters);
  while (const std::optional<Row> row = cursor.fetchone()) take(ListView(row->values()));
}

QList<Row> Cursor::fetchall() {
  // Starts at the cursor's current position, so rows already fetched through this cursor or a copy
  // of it are not repeated.
  QList<Row> rows;
  while (auto row = fetchone()) rows.append(std::move(*row));
  return rows;
}

QList<Row> Cursor::fetchmany(int size) {
  QList<Row> rows;
  // A size of zero or less returns an empty list and leaves the cursor where it was.
  for (int i = 0; i < size; ++i) {
    auto row = fetchone();
    if (!row) break;
    rows.append(std::move(*row));
  }
  return rows;
}

qint64 Cursor::lastrowid() const { return backend_ ? backend_->lastrowid() : 0; }

qint64 Cursor::rowcount() const { return backend_ ? backend_->rowcount() : -1; }

std::optional<QList<QVariantList>> Cursor::description() const {
  if (!backend_) return std::nullopt;
  const auto names = backend_->column_names();
  if (!names) return std::nullopt;
  QList<QVariantList> entries;
  entries.reserve(names->size());
  for (const QString& name : *names) {
    entries.append(QVariantList{name, QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant()});
  }
  return entries;
}

void Cursor::close() {
  if (backend_) backend_->close();
}

std::optional<Record> Cursor::fetchone_map() {
  auto row = fetchone();
  if (!row) return std::nullopt;
  return row->to_map();
}

Records Cursor::fetchall_maps() {
  // Every row shares its cursor's names: their sorted order (the first of
  // equal names) is worked out once, and each record is filled in that
  // order without a search per column.
  Records records;
  QStringList names;
  std::vector<qsizetype> order;
  while (auto row = fetchone()) {
    const QStringList keys = row->keys();
    const QVariantList& values = row->values();
    // Columns b, a, b give the order 1, 0: "a" from position 1, then "b" from position 0, with the
    // second "b" left out. The order is rebuilt only when the names change.
    if (order.empty() || keys != names) {
      names = keys;
      order.clear();
      std::map<QString, qsizetype> first;
      for (qsizetype i = 0; i < names.size(); ++i) first.emplace(names[i], i);
      for (const auto& entry : first) order.push_back(entry.second);
    }
    // A row with fewer values than names cannot use the shared order, which might index past its
    // end; to_map stops at the shorter length.
    if (values.size() < names.size()) {
      records.append(row->to_map());
      continue;
    }
    std::map<QString, QVariant> record;
    // Keys arrive in ascending order, so the hint at the end is right each time and no insertion
    // has to search the tree.
    for (const qsizetype i : order) record.emplace_hint(record.end(), names[i], values[i]);
    records.append(Record(std::move(record)));
  }
  return records;
}

QVariant Cursor::scalar() {
  // This consumes a row: a second call reads the next row, not the same value again.
  auto row = fetchone();
  if (!row || row->size() == 0) return QVariant();
  return (*row)[0];
}

// ---- connections ----

void hold_write_lock(Connection& c) {
  // SQLite refuses BEGIN inside an open transaction, so this test lets several steps of one unit
  // ask for the lock.
  if (!c.in_transaction()) c.execute(QStringLiteral("BEGIN IMMEDIATE"));
}

ConnectionPtr open_sqlite_connection(const QString& path) { return SqliteConnection::open(path); }

ConnectionPtr get_local_connection() { return open_sqlite_connection(DB_PATH()); }

void set_remote_connection_factory(ConnectionFactory factory) {
  QMutexLocker lock(&g_factory_mutex);
  g_remote_factory = std::move(factory);
}

void drop_pooled_connections() {
  std::vector<IdleConnection> dropped;
  {
    QMutexLocker lock(&pool().mutex);
    // The number is raised and the list emptied under one lock. A connection being returned at the
    // same time is therefore either in the list and dropped, or meets the new number in
    // end_session and is closed.
    pool().generation.fetch_add(1);
    dropped.swap(pool().idle);
  }
  // Closed outside the lock; an idle handle is used by no thread.
}

namespace detail {

ConnectionPtr session_connection(bool local_only) {
  if (!local_only && is_network_client()) return get_connection();
  const QString path = DB_PATH();
  const auto me = std::this_thread::get_id();
  std::unique_ptr<SqliteConnection> found;
  std::vector<IdleConnection> dropped;
  quint64 generation = 0;
  {
    QMutexLocker lock(&pool().mutex);
    Pool& p = pool();
    if (p.path != path) {  // another data folder: nothing idle belongs to it
      p.generation.fetch_add(1);
      dropped.swap(p.idle);
      p.path = path;
    }
    // Read under the lock, before any file is opened. If the pool is emptied while the new
    // connection below is opening, that connection carries the old number and is not parked
    // afterwards.
    generation = p.generation.load();
    // Searched from the back, so a thread gets the connection it returned last.
    for (auto it = p.idle.rbegin(); it != p.idle.rend(); ++it) {
      if (it->thread == me) {
        found = std::move(it->connection);
        // erase needs a forward iterator, and base() of a reverse iterator points one element
        // further on. For the last of three, it.base() is position 3 and std::next(it).base() is
        // position 2, the element meant.
        p.idle.erase(std::next(it).base());
        break;
      }
    }
  }
  dropped.clear();
  // The fitness check runs after the lock is released, so it does not hold up other threads. A
  // connection that fails is closed and a new one opened.
  if (found && found->pool_generation() == generation && found->fit_for_reuse()) return found;
  found.reset();
  std::unique_ptr<SqliteConnection> fresh = SqliteConnection::open(path);
  // The tag is what makes a connection eligible for parking; end_session closes a local connection
  // whose pool path is empty.
  fresh->set_pool_tag(path, generation);
  return fresh;
}

// Runs from the destructor of the lease in run_session, possibly while another error is
// propagating, so no exception may leave it.
void end_session(ConnectionPtr connection, bool reusable) noexcept {
  if (!connection) return;
  auto* local = dynamic_cast<SqliteConnection*>(connection.get());
  if (reusable && local && !local->pool_path().isEmpty()) {
    try {
      if (local->fit_for_reuse(false)) {  // the file is looked at when it is taken again
        (void)&t_thread_exit;  // registers this thread's clean-up
        QMutexLocker lock(&pool().mutex);
        Pool& p = pool();
        const auto me = std::this_thread::get_id();
        const auto mine = std::count_if(p.idle.begin(), p.idle.end(), [&](const IdleConnection& i) { return i.thread == me; });
        // The count is taken before adding: with 0 to 3 already idle for this thread the
        // connection is parked, with 4 it is closed. The path is compared because the data folder
        // may have changed during the unit.
        if (local->pool_generation() == p.generation.load() && local->pool_path() == p.path && mine < kIdlePerThread) {
          local->begin_new_unit();
          connection.release();
          p.idle.push_back(IdleConnection{me, std::unique_ptr<SqliteConnection>(local)});
          return;
        }
      }
    } catch (...) {
    }
  }
  try {
    // The commit or rollback has already been attempted by now, so an error from closing is
    // dropped and does not replace the unit's own outcome.
    connection->close();
  } catch (...) {
  }
}

bool fit_after_error() noexcept {
  try {
    // Rethrows the error being handled just to sort it by type. It must be called from inside a
    // catch block; with no current exception this ends the program.
    throw;
  } catch (const IntegrityError&) {
    return true;  // a refused row: the statement ended cleanly
  } catch (const ProgrammingError&) {
    return true;
  } catch (const InterfaceError&) {
    return true;
  } catch (const DataError&) {
    return true;
  } catch (const Error&) {
    return false;  // busy, I/O, corruption, engine faults: start afresh
  } catch (...) {
    return true;  // the caller's own refusal; the rollback ended the transaction
  }
}

}  // namespace detail

ConnectionPtr get_connection() {
  if (is_network_client()) {
    ConnectionFactory factory;
    {
      QMutexLocker lock(&g_factory_mutex);
      // Copied under the lock and called after it, so a slow connection attempt does not block
      // set_remote_connection_factory or other threads.
      factory = g_remote_factory;
    }
    if (!factory) {
      throw ServerUnavailableError(
          QStringLiteral("تعذر الاتصال بالجهاز الرئيسي: وحدة الشبكة المحلية غير مهيأة في هذا البرنامج."));
    }
    return factory();
  }
  return get_local_connection();
}

void attach_lines(Connection& c, Records& documents, const QString& lines_sql) {
  // Runs the statement once per document and changes the documents in place. A document without
  // lines gets an empty list, and an earlier "items" value is replaced.
  for (Record& document : documents) {
    QVariantList items;
    for (const Record& line : c.execute(lines_sql, {document.value(QStringLiteral("id"))}).fetchall_maps())
      items.append(line);
    document.insert(QStringLiteral("items"), items);
  }
}

QString json_list(const QList<qint64>& ids) {
  // Ids 3 and 7 give "[3,7]". An empty list gives "[]", from which json_each yields no rows, so
  // the IN test matches nothing and the SQL stays valid.
  QJsonArray array;
  for (const qint64 id : ids) array.append(id);
  return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QString json_list(const QStringList& texts) {
  // Qt quotes and escapes each text, so one containing a quote or comma remains a single element.
  return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(texts)).toJson(QJsonDocument::Compact));
}

}  // namespace tarnu
