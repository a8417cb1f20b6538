// A till for the tests with several client devices: its own application
// folder, paired with the main device by a real code, selling through the
// sales repository over the client connection.
//
// Usage: tarnu_lan_till <application folder> <port> <fingerprint> <code> <device id>
// Prints "ready" once paired, then reads one command a line:
//   sell <count> <product id> <quantity>   one line per sale: "sold <id> <number>"
//                                          or "refused <kind> <message>"
//   checkout <count> <product id> <quantity>
//                                          the same, each sale followed by its
//                                          activity row in a unit of work of
//                                          its own, as the sales service
//                                          completes a sale
//   hold <product id> <quantity>           sends a whole sale, prints "inside"
//                                          instead of committing and waits
//                                          (to be killed)
//   complete <product id> <quantity>       a cash sale through the sales
//                                          service, e-invoice included:
//                                          "completed <id> <e-invoice status>"
//                                          or "refused Other <message>"
//   give-back <sale id> <product id> <quantity> <cashier>
//                                          a return of the sale through the
//                                          sales service, e-invoice included:
//                                          "returned <id> <e-invoice status>"
//   buy <first product id> <lines> <supplier id>
//                                          a purchase on credit of that many
//                                          lines, one product each from the
//                                          first id on: "bought <id> <seconds>
//                                          <round trips>"
//                                          or "refused Other <message>"
//   pause-send                             the next sale's e-invoice call to
//                                          the main device prints "stored"
//                                          (the sale is committed) and waits
//                                          for a line first
//   cut-after-commit                       the next commit prints "committed"
//                                          once it is stored and waits for a
//                                          line first (the main device is
//                                          taken away meanwhile)
//   lose-answer                            the same, and then the commit's
//                                          answer is lost as when the link
//                                          drops before it arrives
//   key <text>                             the documents that follow carry
//                                          that key ("key -": none)
// and ends when its standard input closes.

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "accounting_pos/config.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/einvoicing/automatic_resend.h"
#include "accounting_pos/einvoicing/service.h"
#include "accounting_pos/network/client.h"
#include "accounting_pos/network/settings.h"
#include "accounting_pos/repositories/purchase_repository.h"
#include "accounting_pos/repositories/sales_repository.h"
#include "accounting_pos/utils/activity_logger.h"
#include "accounting_pos/services/lan_client_services.h"
#include "accounting_pos/services/sales_service.h"
#include "support/forwarding_connection.h"

namespace {

using namespace tarnu;

void say(const QString& line) {
  std::printf("%s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

bool g_hold = false;
bool g_pause_send = false;
bool g_cut_after_commit = false;
bool g_lose_answer = false;
QString g_key;  // the key of the documents that follow; empty for none

// The document with the key given, if any.
Record keyed(Record document) {
  if (!g_key.isEmpty()) document.insert(QStringLiteral("client_key"), g_key);
  return document;
}

// Stops a sale right before its commit: every statement ran on the main
// device, which holds the open transaction and the write lock.
class HoldingConnection : public testing::ForwardingConnection {
 public:
  using ForwardingConnection::ForwardingConnection;
  static inline std::atomic<qint64> requests = 0;  // sent to the main device

 protected:
  void sent() override { ++requests; }
  void committing() override {
    sent();
    // TARNU_LAN_TILL_LATE="<seconds>": each commit comes that much later.
    static const double late = qEnvironmentVariable("TARNU_LAN_TILL_LATE").toDouble();
    if (late > 0) std::this_thread::sleep_for(std::chrono::duration<double>(late));
    if (!g_hold) return;
    say(QStringLiteral("inside"));
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }

 public:
  void commit() override {
    const bool open = in_transaction();
    ForwardingConnection::commit();
    if (!open || !(g_cut_after_commit || g_lose_answer)) return;
    g_cut_after_commit = false;
    say(QStringLiteral("committed"));
    std::string go;
    std::getline(std::cin, go);
    if (!std::exchange(g_lose_answer, false)) return;
    // What the remote connection says when the link drops before the answer.
    throw OutcomeUnknownError(QStringLiteral("انقطع الاتصال بالجهاز الرئيسي: closed"));
  }
};

Record sell(qint64 product_id, double quantity) {
  const double net = quantity * 10.0, tax = net * 0.15, total = net + tax;
  const Records items{Record{{"product_id", product_id}, {"product_name", QStringLiteral("صنف")},
                             {"quantity", quantity},     {"unit_price", 10.0},
                             {"discount", 0.0},          {"line_total", net}}};
  const Records payments{Record{{"method", QStringLiteral("نقد")}, {"amount", total}}};
  Record invoice{{"warehouse_id", 1}, {"subtotal", net}, {"discount", 0.0},  {"tax", tax},
                 {"total", total},    {"paid", total},   {"remaining", 0.0}, {"payment_method", QStringLiteral("نقد")},
                 {"enforce_stock", true}};
  return SalesRepository().create_sale(invoice, items, payments);
}

// "<word> <id> <e-invoice status>" of a document the sales service stored,
// or "refused Other <message>".
void say_document(const QString& word, const std::function<Record()>& store) {
  try {
    const Record document = store();
    say(QStringLiteral("%1 %2 %3")
            .arg(word)
            .arg(document.value("id").toLongLong())
            .arg(document.value("einvoicing_status").toString()));
  } catch (const std::exception& error) {
    say(QStringLiteral("refused Other ") + QString::fromUtf8(error.what()));
  }
}

// A delivery of `lines` products, each 2 at 4.5, on credit.
Record buy(qint64 first_product, int lines, qint64 supplier) {
  Records items;
  for (int i = 0; i < lines; ++i)
    items << Record{{"product_id", first_product + i}, {"product_name", QStringLiteral("صنف")}, {"quantity", 2.0},
                    {"unit_cost", 4.5},                {"discount", 0.0},                       {"line_total", 9.0}};
  const double total = lines * 9.0;
  Record invoice = keyed({{"supplier_id", supplier}, {"warehouse_id", 1}, {"subtotal", total},    {"discount", 0.0},
                 {"tax", 0.0},              {"total", total},    {"paid", 0.0},          {"remaining", total},
                 {"payment_method", QStringLiteral("آجل")}});
  return PurchaseRepository().create_purchase(invoice, items);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: tarnu_lan_till <application folder> <port> <fingerprint> <code> <device id>\n");
    return 2;
  }
  QCoreApplication app(argc, argv);
  set_base_dir_for_tests(QString::fromLocal8Bit(argv[1]));
  install_lan_client();
  set_einvoicing_remote_call([](const QString& name, const QVariantList& args) {
    if (g_pause_send && name == QLatin1String("einvoice.send")) {
      g_pause_send = false;
      say(QStringLiteral("stored"));
      std::string go;
      std::getline(std::cin, go);
    }
    network::MessageList wire;
    for (const QVariant& value : args) wire.append(network::MessageValue::from_variant(value));
    return network::rpc(name, wire).to_variant();
  });
  set_remote_connection_factory(
      [] { return ConnectionPtr(std::make_unique<HoldingConnection>(std::make_unique<network::RemoteConnection>())); });

  auto settings = std::make_shared<network::NetworkSettings>();
  settings->device_id = QString::fromLocal8Bit(argv[5]);
  settings->device_name = settings->device_id;
  const int port = QByteArray(argv[2]).toInt();
  const QString fingerprint = QString::fromLocal8Bit(argv[3]);
  try {
    const auto paired = network::pair(QStringLiteral("127.0.0.1"), port, fingerprint, QString::fromLocal8Bit(argv[4]),
                                      *settings);
    settings->mode = QStringLiteral("client");
    settings->server = network::ServerLink{QStringLiteral("127.0.0.1"), port, fingerprint, paired.first,
                                           QStringLiteral("main")};
    network::save(settings);
  } catch (const std::exception& error) {
    say(QStringLiteral("unpaired ") + QString::fromUtf8(error.what()));
    return 1;
  }
  // As the program starts on every device: here it hands over what the
  // till kept while the main device was away. TARNU_LAN_TILL_RESEND_MS
  // sets the first wait between tries.
  set_automatic_resend_first_wait_for_tests(qEnvironmentVariable("TARNU_LAN_TILL_RESEND_MS").toLongLong());
  start_automatic_resend();
  say(QStringLiteral("ready"));

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "sell" || command == "checkout") {
      int count = 0;
      qint64 product = 0;
      double quantity = 0;
      words >> count >> product >> quantity;
      for (int i = 0; i < count; ++i) {
        try {
          const Record sale = sell(product, quantity);
          if (command == "checkout") {
            log_activity(std::nullopt, QStringLiteral("إنشاء"), QStringLiteral("فاتورة مبيعات"),
                         sale.value("id").toLongLong(),
                         QStringLiteral("إنشاء فاتورة مبيعات برقم ") + sale.value("invoice_no").toString());
          }
          say(QStringLiteral("sold %1 %2").arg(sale.value("id").toLongLong()).arg(sale.value("invoice_no").toString()));
        } catch (const Error& error) {
          say(QStringLiteral("refused ") + error.kind() + QLatin1Char(' ') + error.message());
        } catch (const UserError& error) {
          say(QStringLiteral("refused UserError ") + error.message());
        } catch (const std::exception& error) {
          say(QStringLiteral("refused Other ") + QString::fromUtf8(error.what()));
        }
      }
      say(QStringLiteral("done"));
    } else if (command == "complete") {
      qint64 product = 0, cashier = 0;
      double quantity = 0;
      words >> product >> quantity >> cashier;  // the cashier's account on the main device
      say_document(QStringLiteral("completed"), [&] {
        return SalesService().complete_sale(
            cashier, keyed({}), {Record{{"product_id", product}, {"product_name", QStringLiteral("صنف")}, {"quantity", quantity},
                        {"unit_price", 10.0}, {"discount", 0.0}}});
      });
    } else if (command == "give-back") {
      qint64 sale = 0, product = 0, cashier = 0;
      double quantity = 0;
      words >> sale >> product >> quantity >> cashier;
      say_document(QStringLiteral("returned"), [&] {
        return SalesService().create_sales_return(
            cashier, keyed({{"invoice_id", sale}}), {Record{{"product_id", product}, {"product_name", QStringLiteral("صنف")},
                                                    {"quantity", quantity}, {"unit_price", 10.0}}});
      });
    } else if (command == "lose-answer") {
      g_lose_answer = true;
      say(QStringLiteral("armed"));
    } else if (command == "key") {
      std::string key;
      words >> key;
      g_key = key == "-" ? QString() : QString::fromStdString(key);
      say(QStringLiteral("keyed"));
    } else if (command == "cut-after-commit") {
      g_cut_after_commit = true;
      say(QStringLiteral("armed"));
    } else if (command == "buy") {
      qint64 first = 0, supplier = 0;
      int lines = 0;
      words >> first >> lines >> supplier;
      try {
        const auto start = std::chrono::steady_clock::now();
        const qint64 before = HoldingConnection::requests;
        const Record purchase = buy(first, lines, supplier);
        say(QStringLiteral("bought %1 %2 %3")
                .arg(purchase.value("id").toLongLong())
                .arg(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count())
                .arg(HoldingConnection::requests - before));
      } catch (const std::exception& error) {
        say(QStringLiteral("refused Other ") + QString::fromUtf8(error.what()));
      }
    } else if (command == "pause-send") {
      g_pause_send = true;
      say(QStringLiteral("paused"));
    } else if (command == "hold") {
      qint64 product = 0;
      double quantity = 0;
      words >> product >> quantity;
      g_hold = true;
      sell(product, quantity);
    }
  }
  stop_automatic_resend();
  network::reset_pool();
  return 0;
}
