#include "accounting_pos/database/connection.h"

#include <QMutex>
#include <QMutexLocker>

#include "accounting_pos/config.h"
#include "accounting_pos/database/sqlite_connection.h"

namespace tarnu {

namespace {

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

}  // namespace

// ---- errors ----

void raise_database_error(const QString& kind, const QString& message) {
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
  if (!names_) return record;
  const qsizetype n = std::min(names_->size(), values_.size());
  for (qsizetype i = 0; i < n; ++i) {
    if (!record.contains(names_->at(i))) record.insert(names_->at(i), values_[i]);
  }
  return record;
}

// ---- cursors ----

std::optional<Row> Cursor::fetchone() {
  if (!backend_) return std::nullopt;
  return backend_->fetchone();
}

QList<Row> Cursor::fetchall() {
  QList<Row> rows;
  while (auto row = fetchone()) rows.append(std::move(*row));
  return rows;
}

QList<Row> Cursor::fetchmany(int size) {
  QList<Row> rows;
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
  Records records;
  while (auto row = fetchone()) records.append(row->to_map());
  return records;
}

QVariant Cursor::scalar() {
  auto row = fetchone();
  if (!row || row->size() == 0) return QVariant();
  return (*row)[0];
}

// ---- connections ----

void hold_write_lock(Connection& c) {
  if (!c.in_transaction()) c.execute(QStringLiteral("BEGIN IMMEDIATE"));
}

ConnectionPtr open_sqlite_connection(const QString& path) { return SqliteConnection::open(path); }

ConnectionPtr get_local_connection() { return open_sqlite_connection(DB_PATH()); }

void set_remote_connection_factory(ConnectionFactory factory) {
  QMutexLocker lock(&g_factory_mutex);
  g_remote_factory = std::move(factory);
}

ConnectionPtr get_connection() {
  if (is_network_client()) {
    ConnectionFactory factory;
    {
      QMutexLocker lock(&g_factory_mutex);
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

}  // namespace tarnu
