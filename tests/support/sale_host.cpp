// A second till for the tests of two processes selling from one file: sells
// through the real SalesService from the database of the application folder
// given as argument. Prints "ready" once its service is made, waits for a
// line on its standard input, then completes <count> one-line cash sales of
// the given products in turn (a line of 1 at 10). Prints "sold <count>" and
// exits 0, or prints the first error a sale let through and exits 1.

#include <QCoreApplication>

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "accounting_pos/config.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/services/sales_service.h"

int main(int argc, char* argv[]) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: tarnu_sale_host <application folder> <count> <seller id> <product id>...\n");
    return 2;
  }
  QCoreApplication app(argc, argv);
  tarnu::set_base_dir_for_tests(QString::fromLocal8Bit(argv[1]));
  tarnu::set_network_client_probe([] { return false; });
  const int count = std::atoi(argv[2]);
  const qint64 seller = std::atoll(argv[3]);
  QList<qint64> products;
  for (int i = 4; i < argc; ++i) products << std::atoll(argv[i]);

  tarnu::SalesService service;
  std::printf("ready\n");
  std::fflush(stdout);
  std::string line;
  std::getline(std::cin, line);
  for (int n = 0; n < count; ++n) {
    const tarnu::Records items{tarnu::Record{{"product_id", products[n % products.size()]},
                                             {"product_name", QStringLiteral("صنف")},
                                             {"quantity", 1.0},
                                             {"unit_price", 10.0}}};
    const tarnu::Record invoice{
        {"payment_method", tarnu::PAYMENT_CASH}, {"paid", 10.0}, {"created_by_user_id", seller}};
    try {
      service.complete_sale(seller, invoice, items);
    } catch (const std::exception& error) {
      std::printf("sale %d failed: %s\n", n + 1, error.what());
      return 1;
    }
  }
  std::printf("sold %d\n", count);
  return 0;
}
