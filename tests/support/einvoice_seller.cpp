// A second till on the same database file for the e-invoicing tests: sells
// one unit of a product a number of times through the sales service, each
// sale sent to the authority at the given address. Prints the e-invoicing
// status of each sale, one a line. It says "ready" and waits for a line on
// its standard input before the first sale, so both tills start together.
// Usage: tarnu_einvoice_seller <application folder> <authority url> <authority CA file> <product id> <count>

#include <QCoreApplication>

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "accounting_pos/config.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/einvoicing_zatca/api_client.h"
#include "accounting_pos/services/sales_service.h"
#include "accounting_pos/utils/network.h"

int main(int argc, char* argv[]) {
  if (argc < 7) {
    std::fprintf(
        stderr,
        "usage: tarnu_einvoice_seller <folder> <authority url> <CA file> <product id> <count> <seller id>\n");
    return 2;
  }
  QCoreApplication app(argc, argv);
  tarnu::set_base_dir_for_tests(QString::fromLocal8Bit(argv[1]));
  tarnu::set_network_client_probe([] { return false; });
  tarnu::set_zatca_gateway_for_tests(QString::fromLocal8Bit(argv[2]));
  tarnu::set_extra_ca_file_for_tests(QString::fromLocal8Bit(argv[3]));
  const qint64 product = QString::fromLocal8Bit(argv[4]).toLongLong();
  const int count = QString::fromLocal8Bit(argv[5]).toInt();
  const qint64 seller = QString::fromLocal8Bit(argv[6]).toLongLong();
  try {
    tarnu::SalesService sales;
    std::printf("ready\n");
    std::fflush(stdout);
    std::string go;
    std::getline(std::cin, go);
    for (int i = 0; i < count; ++i) {
      const tarnu::Record sold = sales.complete_sale(seller, {},
                                                     {tarnu::Record{{"product_id", product},
                                                                    {"product_name", QStringLiteral("صنف")},
                                                                    {"quantity", 1.0},
                                                                    {"unit_price", 10.0},
                                                                    {"discount", 0.0}}});
      std::printf("%s\n", sold.value(QStringLiteral("einvoicing_status")).toString().toUtf8().constData());
      std::fflush(stdout);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
