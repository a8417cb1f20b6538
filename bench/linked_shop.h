#pragma once

// A shop for the benches of a till over a slow link: a data server on
// 127.0.0.1 over a prepared database, this process paired with it as a
// till, and a relay in front of the server that can delay every packet.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/network/client.h"
#include "accounting_pos/network/server.h"
#include "accounting_pos/network/settings.h"
#include "support/delayed_link.h"
#include "support/prepared_db.h"
#include "support/test_support.h"

namespace tarnu::bench {

struct LinkedShop {
  std::unique_ptr<tarnu::testing::TempAppDir> folder;
  std::unique_ptr<network::LanServer> server;
  std::unique_ptr<tarnu::testing::DelayedLink> delayed;
  network::ServerLink direct;
  QStringList codes;  // the goods' codes `fill` gives

  // Prepares the database, lets `fill` stock it, starts the server and
  // pairs with it; `remote` says whether this process works as a till.
  LinkedShop(const std::function<void(Connection&, QStringList& codes)>& fill, std::function<bool()> remote) {
    tarnu::testing::ensure_gui_app();
    folder = std::make_unique<tarnu::testing::TempAppDir>();
    tarnu::testing::prepare_test_database();
    local_session([&](Connection& c) { fill(c, codes); });
    set_network_client_probe(std::move(remote));
    server = std::make_unique<network::LanServer>(0, 0);
    server->start();
    auto settings = std::make_shared<network::NetworkSettings>();
    const auto paired = network::pair(QStringLiteral("127.0.0.1"), server->port, server->fingerprint,
                                      server->start_pairing(), *settings);
    direct = network::ServerLink{QStringLiteral("127.0.0.1"), server->port, server->fingerprint, paired.first,
                                 QStringLiteral("bench")};
    delayed = std::make_unique<tarnu::testing::DelayedLink>(server->port);
    settings->mode = QStringLiteral("client");
    settings->server = direct;
    network::save(settings);
    set_remote_connection_factory([] { return ConnectionPtr(std::make_unique<network::RemoteConnection>()); });
  }

  // The till reaches the server straight (`delay` 0) or through the relay,
  // which holds nothing until it is told a delay.
  void link_through(int delay) {
    delayed->set_delay(0, 0);
    auto settings = std::make_shared<network::NetworkSettings>(*network::load());
    settings->server = direct;
    settings->server.port = delay == 0 ? server->port : delayed->port();
    network::save(settings);
    network::reset_pool();
  }
};

}  // namespace tarnu::bench
