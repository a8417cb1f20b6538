// A second process for the local-network tests:
//   network_probe device-id <application folder>
//   network_probe ensure-identity <application folder> [host name]
// prints the device id, or the fingerprint of the identity it ensured.

#include <QCoreApplication>
#include <QTextStream>

#include <memory>

#include "accounting_pos/config.h"
#include "accounting_pos/network/settings.h"
#include "accounting_pos/network/tls.h"
#include "accounting_pos/platform/host_network.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 3) return 2;
  tarnu::set_base_dir_for_tests(args[2]);
  QTextStream out(stdout);
  try {
    if (args[1] == QLatin1String("device-id")) {
      out << tarnu::network::load()->device_id << '\n';
      return 0;
    }
    if (args[1] == QLatin1String("ensure-identity")) {
      if (args.size() > 3)
        tarnu::set_host_network(std::make_shared<tarnu::FixedHostNetwork>(args[3], QStringList()));
      out << tarnu::network::server_fingerprint() << '\n';
      return 0;
    }
  } catch (const std::exception& error) {
    QTextStream(stderr) << error.what() << '\n';
    return 1;
  }
  return 2;
}
