// The main device for tests that run as a client device: the real data
// server on 127.0.0.1 over the database of the folder given as argument, on
// the port given after it (none: one the system chooses).
// Prints "<port> <fingerprint> <pairing code>" once it listens, then serves
// until its standard input closes. Commands on standard input: "pair" prints
// a new pairing code; "revoke <device id>" revokes that device and prints
// "revoked".
// TARNU_LAN_HOST_LIMITS="<handshake> <first message>" shortens those limits (seconds);
// TARNU_LAN_HOST_TX_TOTAL="<seconds>" the time a session may hold the write lock.

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "accounting_pos/config.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/network/server.h"
#include "accounting_pos/services/lan_rpc_services.h"

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tarnu_lan_host <application folder> [port]\n");
    return 2;
  }
  QCoreApplication app(argc, argv);
  tarnu::set_base_dir_for_tests(QString::fromLocal8Bit(argv[1]));
  // The client's own network.json may share this folder: this process is
  // the main device whatever it says.
  tarnu::set_network_client_probe([] { return false; });
  tarnu::install_lan_rpc_services();
  tarnu::network::LanServer server(argc > 2 ? std::atoi(argv[2]) : 0, 0);
  // Shorter connection limits for the tests that need them:
  // TARNU_LAN_HOST_LIMITS="<handshake seconds> <first message seconds>".
  const QStringList limits = qEnvironmentVariable("TARNU_LAN_HOST_LIMITS").split(' ', Qt::SkipEmptyParts);
  if (limits.size() == 2) {
    server.limits.handshake = limits[0].toDouble();
    server.limits.first_message = limits[1].toDouble();
  }
  if (qEnvironmentVariableIsSet("TARNU_LAN_HOST_TX_TOTAL"))
    server.limits.tx_total = qEnvironmentVariable("TARNU_LAN_HOST_TX_TOTAL").toDouble();
  server.start();
  const QString code = server.start_pairing();
  std::printf("%d %s %s\n", server.port, server.fingerprint.toUtf8().constData(), code.toUtf8().constData());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "pair") {
      std::printf("%s\n", server.start_pairing().toUtf8().constData());
      std::fflush(stdout);
    } else if (line.rfind("revoke ", 0) == 0) {
      server.revoke_device(QString::fromStdString(line.substr(7)));
      std::printf("revoked\n");
      std::fflush(stdout);
    }
  }
  server.stop();
  return 0;
}
