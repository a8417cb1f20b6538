// Opening a screen (the expenses page) on a till over a data server on
// 127.0.0.1, beside the same opening while the main device hangs: it takes
// the connection and never answers (a port that nobody accepts on). The
// first opening after the hang waits for the connection's time-outs; the
// ones after it find the main device known not to answer and tell it at
// once, until it answers again.
// Run: tarnu_main_device_outage_bench [--benchmark_min_time=0.5]

#include <benchmark/benchmark.h>

#include <QApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/database/link_wait.h"
#include "accounting_pos/network/client.h"
#include "accounting_pos/network/server.h"
#include "accounting_pos/services/cashier_service.h"
#include "accounting_pos/services/expense_service.h"
#include "accounting_pos/ui/cash/expenses_page.h"
#include "support/prepared_db.h"
#include "support/test_support.h"

namespace {

using namespace tarnu;

bool g_remote = false;

struct Shop {
  std::unique_ptr<tarnu::testing::TempAppDir> folder;
  std::unique_ptr<network::LanServer> server;
  network::ServerLink live;
  network::ServerLink hung;
  int silent = -1;  // listens, never accepts
  std::shared_ptr<ExpenseService> expenses = std::make_shared<ExpenseService>();
  std::shared_ptr<CashierService> cashier = std::make_shared<CashierService>();
  QVariantMap user{{"id", 1}, {"username", "admin"}, {"role_id", 1}, {"can_view_all_warehouses", 1}};
};

Shop& shop() {
  static Shop instance = [] {
    Shop s;
    tarnu::testing::ensure_gui_app();
    s.folder = std::make_unique<tarnu::testing::TempAppDir>();
    tarnu::testing::prepare_test_database();
    set_network_client_probe([] { return g_remote; });
    s.server = std::make_unique<network::LanServer>(0, 0);
    s.server->start();
    auto settings = std::make_shared<network::NetworkSettings>();
    const auto paired = network::pair(QStringLiteral("127.0.0.1"), s.server->port, s.server->fingerprint,
                                      s.server->start_pairing(), *settings);
    s.live = network::ServerLink{QStringLiteral("127.0.0.1"), s.server->port, s.server->fingerprint, paired.first,
                                 QStringLiteral("bench")};
    s.silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s.silent, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(s.silent, 4096);
    socklen_t length = sizeof address;
    ::getsockname(s.silent, reinterpret_cast<sockaddr*>(&address), &length);
    s.hung = s.live;
    s.hung.port = ntohs(address.sin_port);
    settings->mode = QStringLiteral("client");
    settings->server = s.live;
    network::save(settings);
    set_remote_connection_factory([] { return ConnectionPtr(std::make_unique<network::RemoteConnection>()); });
    return s;
  }();
  return instance;
}

void link_to(const network::ServerLink& link) {
  auto settings = std::make_shared<network::NetworkSettings>(*network::load());
  settings->server = link;
  network::save(settings);
  network::reset_pool();
}

// Builds the page once; true when it opened, false when it told the outage.
bool open_page() {
  Shop& s = shop();
  try {
    ExpensesPage page(s.expenses, s.cashier, s.user);
    benchmark::DoNotOptimize(&page);
    return true;
  } catch (const ServerUnavailableError&) {
    return false;
  }
}

void BM_OpenScreenLiveMainDevice(benchmark::State& state) {
  shop();
  link_to(shop().live);
  g_remote = true;
  for (auto _ : state) {
    if (!open_page()) state.SkipWithError("the live main device did not answer");
  }
  g_remote = false;
}
BENCHMARK(BM_OpenScreenLiveMainDevice)->Unit(benchmark::kMillisecond);

// The first opening after the main device hung: the connection is taken,
// its TLS set-up never answered.
void BM_OpenScreenHungMainDeviceFirst(benchmark::State& state) {
  shop();
  g_remote = true;
  for (auto _ : state) {
    state.PauseTiming();
    link_to(shop().hung);  // forgets what was known of it
    state.ResumeTiming();
    if (open_page()) state.SkipWithError("a hung main device opened the page");
  }
  g_remote = false;
  link_to(shop().live);
}
BENCHMARK(BM_OpenScreenHungMainDeviceFirst)->Iterations(3)->Unit(benchmark::kMillisecond);

// The openings after it: the main device is known not to answer.
void BM_OpenScreenHungMainDeviceKnown(benchmark::State& state) {
  shop();
  g_remote = true;
  link_to(shop().hung);
  open_page();  // learns it
  if (!main_device_not_answering()) state.SkipWithError("the hang went unnoticed");
  for (auto _ : state) {
    if (open_page()) state.SkipWithError("a hung main device opened the page");
  }
  g_remote = false;
  link_to(shop().live);
}
BENCHMARK(BM_OpenScreenHungMainDeviceKnown)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
