// Runs one synchronisation operation on one data folder, the way a separate
// device would: the data folder and the key caches are process-wide, so each
// database of a test gets its own process.
//
//   tarnu_sync_driver <folder> prepare
//   tarnu_sync_driver <folder> push|pull|count <url> <api key> <branch code> <token> <ca file>
//
// Prints one JSON object: {"ok": true, "result": {...}} or
// {"ok": false, "message": "..."}; the exit status is 0 either way unless the
// arguments are wrong.

#include <QCoreApplication>
#include <QJsonObject>
#include <QTextStream>

#include <cstdio>

#include "accounting_pos/config.h"
#include "accounting_pos/core/ordered_json.h"
#include "accounting_pos/database/preparation.h"
#include "accounting_pos/repositories/account_repository.h"
#include "accounting_pos/services/sync_service.h"
#include "accounting_pos/utils/network.h"

using namespace tarnu;

namespace {

OrderedJsonObject counts_json(const OrderedCounts& counts) {
  OrderedJsonObject out;
  for (const auto& [key, value] : counts.entries()) out.insert(key, value);
  return out;
}

void print(const OrderedJsonObject& object) {
  const QByteArray text = object.to_json() + "\n";
  std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 3) {
    std::fprintf(stderr, "usage: tarnu_sync_driver <folder> <operation> [url key code token ca]\n");
    return 2;
  }
  set_base_dir_for_tests(args[1]);
  const QString operation = args[2];
  OrderedJsonObject reply;
  try {
    if (operation == QLatin1String("prepare")) {
      initialize_database();
      AccountRepository().initialize_standard_accounts();
      reply.insert(QStringLiteral("ok"), true);
      print(reply);
      return 0;
    }
    if (args.size() < 8) {
      std::fprintf(stderr, "missing server arguments\n");
      return 2;
    }
    set_extra_ca_file_for_tests(args[7]);
    SyncService service(args[3], args[4], args[5], args[6]);
    OrderedCounts result;
    if (operation == QLatin1String("push")) {
      result = service.sync_push();
    } else if (operation == QLatin1String("pull")) {
      result = service.sync_pull();
    } else if (operation == QLatin1String("count")) {
      result = service.count_pending_sync_records();
    } else {
      std::fprintf(stderr, "unknown operation\n");
      return 2;
    }
    reply.insert(QStringLiteral("ok"), true);
    reply.insert(QStringLiteral("result"), counts_json(result));
  } catch (const std::exception& e) {
    reply = OrderedJsonObject();
    reply.insert(QStringLiteral("ok"), false);
    reply.insert(QStringLiteral("message"), QString::fromUtf8(e.what()));
  }
  print(reply);
  return 0;
}
