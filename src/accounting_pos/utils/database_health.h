#pragma once

// Read-only inspection of the database that a unit of work reaches (on a
// client device, the main device's) and its short report.

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace tarnu {

class Translator;

// Tables whose absence makes the database unhealthy.
inline const QSet<QString> REQUIRED_TABLES = {
    QStringLiteral("customers"),         QStringLiteral("product_stocks"), QStringLiteral("products"),
    QStringLiteral("purchase_invoices"), QStringLiteral("sales_invoices"), QStringLiteral("suppliers"),
    QStringLiteral("system_settings"),   QStringLiteral("users"),
};

struct HealthCheckResult {
  bool ok = false;
  QString integrity;           // first row of PRAGMA integrity_check, case kept
  QString quick;               // first row of PRAGMA quick_check
  qint64 foreign_key_errors = 0;
  QStringList missing_tables;  // ascending
  qint64 tables_count = 0;     // distinct table names, SQLite's own included
  qint64 indexes_count = 0;    // automatic indexes included
  qint64 size_bytes = 0;       // page count times page size (WAL not counted)

  // Keys ok, integrity, quick, foreign_key_errors, missing_tables,
  // tables_count, indexes_count, size_bytes.
  QVariantMap to_map() const;
};

// Runs the checks in a unit of work of its own; writes nothing. Database
// errors (a file that is not a database, a malformed one) reach the caller.
HealthCheckResult check_database_health();

// Eight lines in the translator's language: verdict, the two checks,
// foreign-key errors, missing tables, table and index counts, approximate size.
QString format_health_report(const HealthCheckResult& result, const Translator& translator);

// Bytes as "0.5 KB" (one decimal) below 1 MiB, else "1.00 MB" (two decimals).
QString _format_size(qint64 bytes);

}  // namespace tarnu
