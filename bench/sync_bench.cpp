// Cloud synchronisation against the fake cloud on 127.0.0.1: uploading
// 10,000 pending rows (time and requests) beside one SELECT of those rows,
// and downloading them into a fresh database beside bare inserts.

#include <benchmark/benchmark.h>

#include <memory>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/services/sync_service.h"
#include "accounting_pos/utils/network.h"
#include "support/fake_cloud_server.h"
#include "support/prepared_db.h"

using namespace tarnu;
namespace tt = tarnu::testing;

namespace {

constexpr int kRows = 10000;
const QString kKey = QStringLiteral("bench-key");
const QString kCode = QStringLiteral("BR-1");
const QString kToken = QStringLiteral("bench-token");

// The status is the literal 'pending', so inserted rows are both due for upload and matched by the
// IN list in BM_SelectPendingRows.
const QString kInsert = QStringLiteral(
    "INSERT INTO products (code, name_ar, name_en, barcode, average_cost, public_sale_price, reorder_limit, "
    "sync_status) VALUES (?, ?, ?, ?, ?, ?, ?, 'pending')");

// The values follow the placeholder order of kInsert. The modulo terms only vary the prices: for i
// = 10 the cost is 2.5 + 3 = 5.5, the price 4.0 + 10 = 14.0 and the barcode "629000000010", the
// number padded to nine digits.
QVariantList product_values(int i) {
  return {QStringLiteral("P%1").arg(i), QStringLiteral("صنف رقم %1").arg(i), QStringLiteral("Item %1").arg(i),
          QStringLiteral("629%1").arg(i, 9, 10, QLatin1Char('0')), 2.5 + i % 7, 4.0 + i % 11, 3.0};
}

void insert_products(Connection& c) {
  for (int i = 0; i < kRows; ++i) c.execute(kInsert, product_values(i));
}

// The branch is registered with the same key, code and token that service() passes on, so the two
// ends agree. The server's CA file is set before a SyncService is made.
struct Cloud {
  Cloud() {
    server.add_branch(kKey, kCode, kToken);
    set_extra_ca_file_for_tests(server.ca_file());
  }
  SyncService service() { return SyncService(server.url(), kKey, kCode, kToken); }
  tt::FakeCloudServer server;
};

void BM_UploadPendingRows(benchmark::State& state) {
  tt::TempAppDir dir;
  tt::prepare_test_database();
  local_session([](Connection& c) { insert_products(c); });
  Cloud cloud;
  SyncService service = cloud.service();
  service.sync_push();  // the prepared rows go once; each run then sends the products
  int requests = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Marking the rows pending again happens with the timer stopped, so the update is not measured
    // and the three runs start from the same state.
    local_session([](Connection& c) { c.execute("UPDATE products SET sync_status = 'pending', sync_rev = sync_rev + 1"); });
    const int before = cloud.server.push_count();
    state.ResumeTiming();
    benchmark::DoNotOptimize(service.sync_push());
    // Overwritten on each pass, so the counter reports the requests of the last run, not a sum.
    requests = cloud.server.push_count() - before;
  }
  state.counters["requests"] = requests;
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_UploadPendingRows)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SelectPendingRows(benchmark::State& state) {
  tt::TempAppDir dir;
  tt::prepare_test_database();
  local_session([](Connection& c) { insert_products(c); });
  // Opened before the loop, so the figure covers the query and fetching its rows but not opening a
  // connection.
  ConnectionPtr c = get_local_connection();
  for (auto _ : state) {
    const QList<Row> rows =
        c->execute("SELECT * FROM products WHERE sync_status IN (?, ?, ?) ORDER BY rowid", {"local", "pending", "modified"})
            .fetchall();
    benchmark::DoNotOptimize(rows.size());
  }
  c->close();
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SelectPendingRows)->Unit(benchmark::kMillisecond);

void BM_DownloadIntoFreshDatabase(benchmark::State& state) {
  Cloud cloud;
  {
    tt::TempAppDir source;
    tt::prepare_test_database();
    local_session([](Connection& c) { insert_products(c); });
    // The upload fills the cloud from a source folder that goes at the end of this block. The
    // Cloud object outlives it and serves the same rows to the downloads below.
    cloud.service().sync_push();
  }
  for (auto _ : state) {
    state.PauseTiming();
    // Held by pointer so that the folder can be removed by reset() while the timer is stopped; a
    // plain local would be destroyed inside the timed part.
    auto dir = std::make_unique<tt::TempAppDir>();
    tt::prepare_test_database();
    SyncService service = cloud.service();
    state.ResumeTiming();
    benchmark::DoNotOptimize(service.sync_pull());
    state.PauseTiming();
    dir.reset();
    // The timer has to be running when the pass ends, because the next pass begins by pausing it
    // and the library stops it after the last one.
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_DownloadIntoFreshDatabase)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BareInsertsIntoFreshDatabase(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<tt::TempAppDir>();
    tt::prepare_test_database();
    state.ResumeTiming();
    // Times the whole session around the 10,000 inserts, with the same fresh database set-up as
    // the download benchmark.
    local_session([](Connection& c) { insert_products(c); });
    state.PauseTiming();
    dir.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_BareInsertsIntoFreshDatabase)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
