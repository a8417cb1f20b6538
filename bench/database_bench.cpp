// Cost of the connection layer against bare SQLite calls:
//  - a unit of work (open, four pragmas, one insert, commit, close) against
//    the same insert through a prepared statement on one open connection;
//  - a claimed document number inside a transaction against a bare UPDATE.
// Run: tarnu_database_bench [--benchmark_min_time=0.2]

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QDir>
#include <QMap>
#include <QTemporaryDir>
#include <cstdio>
#include <stdexcept>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/helpers/sequences.h"

namespace {

using namespace tarnu;

QString database_path() {
  static QTemporaryDir dir;
  static const QString path = [] {
    const QString file = QDir(dir.path()).filePath(QStringLiteral("bench.sqlite3"));
    auto c = open_sqlite_connection(file);
    c->execute(QStringLiteral("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT, amount REAL)"));
    c->execute(QStringLiteral("CREATE TABLE sales_invoices (id INTEGER PRIMARY KEY, invoice_no TEXT NOT NULL UNIQUE)"));
    // The numbering scan needs every document table; empty ones will do.
    for (const DocumentSequence& s : DOCUMENT_SEQUENCES()) {
      c->execute(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (id INTEGER PRIMARY KEY, %2 TEXT)").arg(s.table, s.column));
    }
    ensure_document_sequences(*c);
    c->commit();
    c->close();
    return file;
  }();
  return path;
}

sqlite3* open_bare(const QString& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    throw std::runtime_error("open failed");
  sqlite3_exec(db, "PRAGMA busy_timeout = 10000; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL", nullptr,
               nullptr, nullptr);
  return db;
}

void BM_UnitOfWorkInsert(benchmark::State& state) {
  const QString path = database_path();
  for (auto _ : state) {
    auto c = open_sqlite_connection(path);
    c->execute(QStringLiteral("INSERT INTO notes (body, amount) VALUES (?, ?)"), {QStringLiteral("فاتورة"), 12.5});
    c->commit();
    c->close();
  }
}
BENCHMARK(BM_UnitOfWorkInsert);

// The same while another connection keeps the file open (a main device whose
// service process is running): closing is then not the last close, which
// would checkpoint and remove the WAL file.
void BM_UnitOfWorkInsertBesideOpenConnection(benchmark::State& state) {
  const QString path = database_path();
  auto resident = open_sqlite_connection(path);
  resident->execute(QStringLiteral("SELECT COUNT(*) FROM notes"));
  BM_UnitOfWorkInsert(state);
}
BENCHMARK(BM_UnitOfWorkInsertBesideOpenConnection);

void BM_BarePreparedInsert(benchmark::State& state) {
  sqlite3* db = open_bare(database_path());
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO notes (body, amount) VALUES (?, ?)", -1, &stmt, nullptr);
  const QByteArray body = QStringLiteral("فاتورة").toUtf8();
  for (auto _ : state) {
    sqlite3_bind_text(stmt, 1, body.constData(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(stmt, 2, 12.5);
    if (sqlite3_step(stmt) != SQLITE_DONE) state.SkipWithError("insert failed");
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_close_v2(db);
}
BENCHMARK(BM_BarePreparedInsert);

void BM_ClaimNumberInTransaction(benchmark::State& state) {
  auto c = open_sqlite_connection(database_path());
  for (auto _ : state) {
    benchmark::DoNotOptimize(claim_document_number(*c, QStringLiteral("sales_invoice"), QVariant()));
    c->commit();
  }
}
BENCHMARK(BM_ClaimNumberInTransaction);

void BM_BareCounterUpdate(benchmark::State& state) {
  sqlite3* db = open_bare(database_path());
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "UPDATE document_sequences SET next_number = next_number + 1 WHERE sequence_key = ?", -1,
                     &stmt, nullptr);
  for (auto _ : state) {
    sqlite3_bind_text(stmt, 1, "sales_invoice", -1, SQLITE_STATIC);
    if (sqlite3_step(stmt) != SQLITE_DONE) state.SkipWithError("update failed");
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_close_v2(db);
}
BENCHMARK(BM_BareCounterUpdate);

// Keeps each benchmark's time per iteration so the ratios can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0)
        times_[QString::fromStdString(run.benchmark_name())] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratio(const char* label, const char* slow, const char* fast) const {
    const double a = times_.value(QString::fromLatin1(slow));
    const double b = times_.value(QString::fromLatin1(fast));
    if (a > 0 && b > 0) std::printf("%s: %.1fx\n", label, a / b);
  }

 private:
  QMap<QString, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("unit of work / bare prepared insert", "BM_UnitOfWorkInsert", "BM_BarePreparedInsert");
  reporter.print_ratio("unit of work beside an open connection / bare prepared insert",
                       "BM_UnitOfWorkInsertBesideOpenConnection", "BM_BarePreparedInsert");
  reporter.print_ratio("claimed number in a transaction / bare UPDATE", "BM_ClaimNumberInTransaction",
                       "BM_BareCounterUpdate");
  benchmark::Shutdown();
  return 0;
}
