// One sale saved through SalesRepository::create_sale over the client
// connection to a data server on 127.0.0.1 (TLS, pooled channel) against
// the same sale saved on the local file: the time of each, their ratio, the
// round trips one sale costs on the link and the time each adds. And the
// longest writes a till makes over the same link, also with 10 ms added to
// each round trip as on a shop's Wi-Fi: a stock count of a large store, a
// purchase of a whole delivery, the return of a long sale and a long
// transfer to another branch, each of which must fit the main device's limit
// on holding the write lock (network::TX_TOTAL_SECONDS).
// And each kind of document saved the way the windows save it, from a till
// beside the main device's own save (BM_DocumentFromATillVsLocal).
// Run: tarnu_lan_client_bench [--benchmark_min_time=0.5]

#include <benchmark/benchmark.h>

#include <QVector>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "accounting_pos/config.h"
#include "accounting_pos/network/client.h"
#include "accounting_pos/network/server.h"
#include "accounting_pos/repositories/inventory_repository.h"
#include "accounting_pos/repositories/purchase_repository.h"
#include "accounting_pos/repositories/sales_repository.h"
#include "accounting_pos/services/branch_identity.h"
#include "accounting_pos/services/branch_transfer_service.h"
#include "accounting_pos/services/lan_rpc_services.h"
#include "accounting_pos/utils/database_security.h"
#include "bench_stock.h"
#include "support/delayed_link.h"
#include "support/every_document.h"
#include "support/forwarding_connection.h"
#include "support/prepared_db.h"
#include "support/test_support.h"

namespace {

using namespace tarnu;

// Counts the requests a remote connection sends (statements, and commit or
// rollback when a transaction is open), each delayed by `delay` as a slower
// link would.
class CountingConnection : public tarnu::testing::ForwardingConnection {
 public:
  using ForwardingConnection::ForwardingConnection;
  static inline qint64 trips = 0;
  static inline std::chrono::microseconds delay{0};

 protected:
  void sent() override {
    ++trips;
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
  }
};

struct Shop {
  std::unique_ptr<tarnu::testing::TempAppDir> folder;
  std::unique_ptr<network::LanServer> server;
  QVector<qint64> products;
};

// Which side the next sale is saved on.
bool g_remote = false;

// A prepared database with 5 stocked products, served by a data server in
// this process, and this process paired with it as a client device.
Shop& shop() {
  static Shop instance = [] {
    Shop s;
    install_protection_preparation_steps();
    s.folder = std::make_unique<tarnu::testing::TempAppDir>();
    tarnu::testing::prepare_test_database();
    local_session([&](Connection& c) { s.products = tarnu::bench::insert_stocked_products(c, 5, QStringLiteral("L")); });
    set_network_client_probe([] { return g_remote; });
    s.server = std::make_unique<network::LanServer>(0, 0);
    s.server->start();
    auto settings = std::make_shared<network::NetworkSettings>();
    const auto paired = network::pair(QStringLiteral("127.0.0.1"), s.server->port, s.server->fingerprint,
                                      s.server->start_pairing(), *settings);
    settings->mode = QStringLiteral("client");
    settings->server = network::ServerLink{QStringLiteral("127.0.0.1"), s.server->port, s.server->fingerprint,
                                           paired.first, QStringLiteral("bench")};
    network::save(settings);
    set_remote_connection_factory(
        [] { return ConnectionPtr(std::make_unique<CountingConnection>(std::make_unique<network::RemoteConnection>())); });
    return s;
  }();
  return instance;
}

double save_one_sale(int lines) {
  Shop& s = shop();
  Records items;
  for (int i = 0; i < lines; ++i) {
    items << Record{{"product_id", s.products[i]}, {"product_name", QStringLiteral("صنف")}, {"quantity", 2.0},
                    {"unit_price", 10.0},         {"discount", 0.0},                       {"line_total", 20.0}};
  }
  const double net = lines * 20.0, tax = net * 0.15, total = net + tax;
  const Records payments{Record{{"method", QStringLiteral("نقد")}, {"amount", total}}};
  Record invoice{{"warehouse_id", 1}, {"subtotal", net}, {"discount", 0.0},    {"tax", tax},
                 {"total", total},    {"paid", total},   {"remaining", 0.0},   {"payment_method", QStringLiteral("نقد")},
                 {"enforce_stock", true}};
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(SalesRepository().create_sale(invoice, items, payments));
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// Alternates a local and a remote sale; reports both times, the ratio and
// the round trips of one remote sale.
void BM_SaleOverClientConnectionVsLocal(benchmark::State& state) {
  shop();
  const int lines = static_cast<int>(state.range(0));
  double local_us = 0, remote_us = 0;
  qint64 trips = 0, sales = 0;
  for (auto _ : state) {
    g_remote = false;
    local_us += save_one_sale(lines);
    g_remote = true;
    const qint64 before = CountingConnection::trips;
    remote_us += save_one_sale(lines);
    trips += CountingConnection::trips - before;
    ++sales;
  }
  g_remote = false;
  state.counters["local_us"] = local_us / static_cast<double>(sales);
  state.counters["remote_us"] = remote_us / static_cast<double>(sales);
  state.counters["ratio"] = remote_us / local_us;
  state.counters["round_trips"] = static_cast<double>(trips) / static_cast<double>(sales);
  // What the link adds to one request: the extra time over the local sale,
  // spread over its round trips.
  if (trips > 0) state.counters["us_per_trip"] = (remote_us - local_us) / static_cast<double>(trips);
}
BENCHMARK(BM_SaleOverClientConnectionVsLocal)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

// Stocked products enough for a document of `lines` lines, made on the
// local file the first time they are asked for.
const QVector<qint64>& products_for(int lines) {
  static QVector<qint64> made;
  if (made.size() < lines) {
    g_remote = false;
    local_session([&](Connection& c) {
      made << tarnu::bench::insert_stocked_products(c, lines - static_cast<int>(made.size()),
                                                    QStringLiteral("C%1-").arg(made.size()));
    });
  }
  return made;
}

// Times one long document saved from a till (`make(lines)`, run on the
// main device's own file first, gives the call that saves it), the second
// argument adding that many milliseconds to each round trip, and reports
// its round trips and seconds against the limit.
template <class Make>
void time_over_client_connection(benchmark::State& state, Make make) {
  shop();
  const int lines = static_cast<int>(state.range(0));
  products_for(lines);
  qint64 trips = 0, saves = 0;
  double seconds = 0;
  for (auto _ : state) {
    g_remote = false;
    auto save = make(lines);
    g_remote = true;
    CountingConnection::delay = std::chrono::milliseconds(state.range(1));
    const qint64 before = CountingConnection::trips;
    const auto start = std::chrono::steady_clock::now();
    save();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    trips += CountingConnection::trips - before;
    ++saves;
    CountingConnection::delay = std::chrono::microseconds(0);
    g_remote = false;
  }
  state.counters["round_trips"] = static_cast<double>(trips) / static_cast<double>(saves);
  state.counters["seconds"] = seconds / static_cast<double>(saves);
  state.counters["limit_seconds"] = network::TX_TOTAL_SECONDS;
}

// A stock count of a large store saved over the client connection: the
// longest write a till makes, which the main device's limit on holding the
// write lock must leave room for.
void BM_StockCountOverClientConnection(benchmark::State& state) {
  time_over_client_connection(state, [](int lines) {
    const QVector<qint64>& counted = products_for(lines);
    Records items;
    for (int i = 0; i < lines; ++i) {
      items << Record{{"product_id", counted[i]}, {"product_name", QStringLiteral("صنف")}, {"system_quantity", 100.0},
                      {"counted_quantity", 99.0 + (i % 3)}};
    }
    return [items] {
      Record header{{"warehouse_id", 1}, {"notes", QStringLiteral("جرد")}};
      benchmark::DoNotOptimize(InventoryRepository().create_adjustment(header, items));
    };
  });
}
BENCHMARK(BM_StockCountOverClientConnection)
    ->Args({2000, 0})
    ->Args({10000, 0})
    ->Args({10000, 10})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A purchase of a whole delivery on credit saved from a till.
void BM_PurchaseOverClientConnection(benchmark::State& state) {
  shop();
  static const qint64 supplier = local_session([](Connection& c) {
    return c.execute(QStringLiteral("INSERT INTO suppliers (code, name) VALUES ('S-BENCH', 'مورد')")).lastrowid();
  });
  time_over_client_connection(state, [](int lines) {
    const QVector<qint64>& products = products_for(lines);
    Records items;
    double goods = 0;
    for (int i = 0; i < lines; ++i) {
      const double quantity = 1 + i % 3, cost = 4 + (i % 7) * 0.25;
      items << Record{{"product_id", products[i]}, {"product_name", QStringLiteral("صنف")}, {"quantity", quantity},
                      {"unit_cost", cost}, {"discount", 0.0}, {"line_total", quantity * cost}};
      goods += quantity * cost;
    }
    const double tax = std::round(goods * 15) / 100, total = goods + tax;
    Record invoice{{"supplier_id", supplier}, {"warehouse_id", 1},      {"subtotal", goods},
                   {"discount", 0.0},         {"tax", tax},             {"total", total},
                   {"paid", 0.0},             {"remaining", total},     {"payment_method", QStringLiteral("آجل")}};
    return [invoice, items]() mutable { benchmark::DoNotOptimize(PurchaseRepository().create_purchase(invoice, items)); };
  });
}
BENCHMARK(BM_PurchaseOverClientConnection)
    ->Args({10000, 0})
    ->Args({10000, 10})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The return of every line of a long sale, saved from a till; the sale is
// saved on the main device beforehand, outside the time.
void BM_SalesReturnOverClientConnection(benchmark::State& state) {
  time_over_client_connection(state, [](int lines) {
    const QVector<qint64>& products = products_for(lines);
    Records sold, back;
    for (int i = 0; i < lines; ++i) {
      sold << Record{{"product_id", products[i]}, {"product_name", QStringLiteral("صنف")}, {"quantity", 2.0},
                     {"unit_price", 10.0},        {"discount", 0.0},                       {"line_total", 20.0}};
      back << Record{{"product_id", products[i]}, {"product_name", QStringLiteral("صنف")}, {"quantity", 1.0},
                     {"unit_price", 10.0},        {"line_total", 10.0}};
    }
    const double total = lines * 20.0, refund = lines * 10.0;
    Record invoice{{"warehouse_id", 1}, {"subtotal", total}, {"discount", 0.0},   {"tax", 0.0},
                   {"total", total},    {"paid", total},     {"remaining", 0.0}, {"payment_method", QStringLiteral("نقد")}};
    const QVariant sale = SalesRepository()
                              .create_sale(invoice, sold, {Record{{"method", QStringLiteral("نقد")}, {"amount", total}}})
                              .value(QStringLiteral("id"));
    Record sales_return{{"invoice_id", sale}, {"warehouse_id", 1}, {"subtotal", refund}, {"tax", 0.0},
                        {"total", refund},    {"refund_amount", refund}};
    return [sales_return, back]() mutable {
      benchmark::DoNotOptimize(SalesRepository().create_sales_return(sales_return, back));
    };
  });
}
BENCHMARK(BM_SalesReturnOverClientConnection)
    ->Args({2000, 0})
    ->Args({2000, 10})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A transfer of a long list of goods to another branch, sent from a till.
// The cloud is out of reach: the transfer waits for a later push, which is
// a failed connection on 127.0.0.1 and adds nothing worth measuring.
void BM_BranchTransferOverClientConnection(benchmark::State& state) {
  shop();
  static const qint64 keeper = local_session([](Connection& c) {
    _set_setting(c, QStringLiteral("branch_registered_code"), QStringLiteral("BR-1"));
    _set_setting(c, QStringLiteral("branch_is_main"), QStringLiteral("1"));
    _set_secret(c, QStringLiteral("branch_token"), QStringLiteral("bench-token"));
    _set_setting(c, QStringLiteral("api_base_url"), QStringLiteral("https://127.0.0.1:1"));
    return c
        .execute(QStringLiteral("INSERT INTO users (username, full_name, password_hash, salt, role_id) "
                                "VALUES ('bench_keeper', 'أمين المستودع', 'x', '00', 1)"))
        .lastrowid();
  });
  time_over_client_connection(state, [](int lines) {
    const QVector<qint64>& products = products_for(lines);
    QVariantList items;
    for (int i = 0; i < lines; ++i)
      items << QVariantMap{{QStringLiteral("product_id"), products[i]},
                           {QStringLiteral("product_name"), QStringLiteral("صنف")},
                           {QStringLiteral("quantity"), 1 + i % 3}};
    return [items] {
      benchmark::DoNotOptimize(BranchTransferService().send(
          keeper, QVariantMap{{QStringLiteral("code"), QStringLiteral("BR-2")}}, 1, items));
    };
  });
}
BENCHMARK(BM_BranchTransferOverClientConnection)
    ->Args({1000, 0})
    ->Args({1000, 10})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// ---- documents saved as the windows save them ----
// Each kind of document a till saves, through the service call its window
// makes: from the till, sent whole to the main device whose own service
// saves it, beside the same document saved on the main device's own file.
// Both times, their ratio, and the round trips of the till's save as a
// relay in front of the data server counts them (each answer following a
// request, on every connection). The second argument delays every packet
// each way by that many milliseconds, as a slow Wi-Fi does.
struct Documents {
  tarnu::testing::DocumentShop shop;
  std::unique_ptr<tarnu::testing::DelayedLink> link;
};

Documents& documents() {
  static Documents instance = [] {
    Documents d;
    shop();
    install_lan_rpc_services();  // the main device's services save what the till sends
    d.shop = tarnu::testing::make_document_shop(tarnu::testing::acting_administrator(), 60);
    d.link = std::make_unique<tarnu::testing::DelayedLink>(shop().server->port);
    d.link->carry_the_pairing();
    return d;
  }();
  return instance;
}

double timed_us(const tarnu::testing::DocumentSave& save) {
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(save());
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

void BM_DocumentFromATillVsLocal(benchmark::State& state, const tarnu::testing::DocumentKind& kind) {
  Documents& d = documents();
  // The till's own connection, as the program makes it.
  network::register_client_hooks();
  const int lines = static_cast<int>(state.range(0));
  const int delay = static_cast<int>(state.range(1));
  double local_us = 0, remote_us = 0;
  qint64 trips = 0, saves = 0;
  for (auto _ : state) {
    const QString key = new_document_key();
    g_remote = false;
    local_us += timed_us(kind.prepare(d.shop, lines, key + QStringLiteral("-L")));
    g_remote = true;
    const tarnu::testing::DocumentSave save = kind.prepare(d.shop, lines, key + QStringLiteral("-R"));
    d.link->set_delay(delay, delay);
    const int before = d.link->round_trips();
    remote_us += timed_us(save);
    trips += d.link->round_trips() - before;
    d.link->set_delay(0, 0);
    g_remote = false;
    ++saves;
  }
  set_remote_connection_factory(
      [] { return ConnectionPtr(std::make_unique<CountingConnection>(std::make_unique<network::RemoteConnection>())); });
  state.counters["local_ms"] = local_us / 1000.0 / static_cast<double>(saves);
  state.counters["till_ms"] = remote_us / 1000.0 / static_cast<double>(saves);
  state.counters["ratio"] = remote_us / local_us;
  state.counters["round_trips"] = static_cast<double>(trips) / static_cast<double>(saves);
}

const bool g_documents_registered = [] {
  for (const tarnu::testing::DocumentKind& kind : tarnu::testing::every_document_kind()) {
    const QString name = QStringLiteral("BM_DocumentFromATillVsLocal/") + QString::fromLatin1(kind.name).replace(' ', '_');
    const std::string named = name.toStdString();
    auto* bench = benchmark::RegisterBenchmark(
        named.c_str(), [&kind](benchmark::State& state) { BM_DocumentFromATillVsLocal(state, kind); });
    bench->Unit(benchmark::kMillisecond)->ArgNames({"lines", "delay_ms"});
    if (QString::fromLatin1(kind.name) == QLatin1String("sale")) {
      bench->Args({1, 0})->Args({5, 0})->Args({20, 0})->Args({60, 0})->Args({1, 50})->Args({20, 50});
      bench->Iterations(20);
    } else {
      bench->Args({20, 0})->Args({20, 50})->Iterations(10);
    }
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
