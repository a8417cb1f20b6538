// Runs one branch operation on one data folder, the way a separate branch
// installation would: the data folder, the key caches and the branch
// identity are process-wide, so each branch of a test gets its own process.
//
//   tarnu_branch_driver <folder> <ca file> prepare <url> <api key>
//   tarnu_branch_driver <folder> <ca file> register <name>
//   tarnu_branch_driver <folder> <ca file> full
//   tarnu_branch_driver <folder> <ca file> send <to code> <warehouse> <items json>
//   tarnu_branch_driver <folder> <ca file> sync
//   tarnu_branch_driver <folder> <ca file> receive <uid> <warehouse>
//   tarnu_branch_driver <folder> <ca file> reject|cancel <uid>
//   tarnu_branch_driver <folder> <ca file> catalog_changes
//   tarnu_branch_driver <folder> <ca file> save_product <product json with barcodes, unit_prices>
//   tarnu_branch_driver <folder> <ca file> delete_product <id>
//   tarnu_branch_driver <folder> <ca file> purchase <product> <warehouse> <quantity> <unit cost>
//
// Prints one JSON object: {"ok": true, "result": ...} or
// {"ok": false, "message": "..."}; the exit status is 0 either way unless the
// arguments are wrong.

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "accounting_pos/config.h"
#include "accounting_pos/database/preparation.h"
#include "accounting_pos/repositories/account_repository.h"
#include "accounting_pos/services/branch_service.h"
#include "accounting_pos/services/branch_transfer_service.h"
#include "accounting_pos/services/catalog_lock.h"
#include "accounting_pos/services/product_service.h"
#include "accounting_pos/services/purchase_service.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/services/supplier_service.h"
#include "accounting_pos/services/sync_service.h"
#include "accounting_pos/utils/network.h"

using namespace tarnu;

namespace {

// A stored administrator for the deletions, which need a stored right.
qint64 administrator() {
  return db_session([](Connection& c) {
    const QVariant stored = c.execute(QStringLiteral("SELECT id FROM users WHERE username = 'driver_admin'")).scalar();
    if (stored.isValid() && !stored.isNull()) return stored.toLongLong();
    return c
        .execute(QStringLiteral("INSERT INTO users (username, full_name, password_hash, salt, role_id) "
                                "VALUES ('driver_admin', 'المدير', 'x', '00', 1)"))
        .lastrowid();
  });
}

// The storekeeper who moves the goods: a stored account of a role without
// rights, holding inventory.transfer alone.
qint64 storekeeper() {
  return db_session([](Connection& c) {
    const QVariant stored = c.execute(QStringLiteral("SELECT id FROM users WHERE username = 'storekeeper'")).scalar();
    if (stored.isValid() && !stored.isNull()) return stored.toLongLong();
    c.execute(QStringLiteral("INSERT OR IGNORE INTO roles (id, name, permissions) VALUES (3, 'بلا صلاحيات', '[]')"));
    return c
        .execute(QStringLiteral("INSERT INTO users (username, full_name, password_hash, salt, role_id, "
                                "extra_permissions) VALUES ('storekeeper', 'أمين المستودع', 'x', '00', 3, "
                                "'[\"inventory.transfer\"]')"))
        .lastrowid();
  });
}

Records records_of(const QJsonValue& list) {
  Records out;
  for (const QJsonValue& item : list.toArray()) out << item.toObject().toVariantMap();
  return out;
}

// The eleven catalogue changes in an order that works on an editable
// catalogue; each outcome is "ok", "locked" or the error's message.
QJsonArray catalog_changes() {
  ProductService catalogue;
  qint64 category = 0, unit = 0, product = 0, first = 0, second = 0;
  const QList<std::function<void()>> changes{
      [&] { category = catalogue.create_category(administrator(), QStringLiteral("فئة التجربة")); },
      [&] { catalogue.update_category(administrator(), category, QStringLiteral("فئة معدلة")); },
      [&] {
        unit = catalogue.create_unit(administrator(), QStringLiteral("وحدة التجربة"), QStringLiteral("وت"));
      },
      [&] {
        catalogue.update_unit(administrator(), unit, QStringLiteral("وحدة معدلة"), QStringLiteral("وت"));
      },
      [&] {
        Record record{{QStringLiteral("code"), QStringLiteral("LOCK-1")}, {QStringLiteral("name_ar"), QStringLiteral("صنف التجربة")}};
        product = catalogue.save_product(administrator(), record, {});
      },
      [&] {
        first = catalogue.add_barcode(administrator(), product, QStringLiteral("LOCK-B1"), std::nullopt);
        second = catalogue.add_barcode(administrator(), product, QStringLiteral("LOCK-B2"), std::nullopt);
      },
      [&] { catalogue.set_primary_barcode(administrator(), first); },
      [&] { catalogue.delete_barcode(administrator(), second); },
      [&] { catalogue.delete_product(product, administrator()); },
      [&] { catalogue.delete_unit(unit, administrator()); },
      [&] { catalogue.delete_category(category, administrator()); },
  };
  QJsonArray outcomes;
  for (const auto& change : changes) {
    try {
      change();
      outcomes.append(QStringLiteral("ok"));
    } catch (const CatalogLockedError&) {
      outcomes.append(QStringLiteral("locked"));
    } catch (const std::exception& e) {
      outcomes.append(QString::fromUtf8(e.what()));
    }
  }
  return outcomes;
}

QJsonValue run(const QString& operation, const QStringList& a) {
  if (operation == QLatin1String("catalog_changes") && a.isEmpty()) return catalog_changes();
  if (operation == QLatin1String("save_product") && a.size() == 1) {
    const QJsonObject object = QJsonDocument::fromJson(a[0].toUtf8()).object();
    Record product = object.toVariantMap();
    product.remove(QStringLiteral("barcodes"));
    product.remove(QStringLiteral("unit_prices"));
    return QJsonValue(static_cast<double>(ProductService().save_product(
        administrator(), product, {}, records_of(object.value(QStringLiteral("barcodes"))),
        records_of(object.value(QStringLiteral("unit_prices"))))));
  }
  if (operation == QLatin1String("delete_product") && a.size() == 1) {
    ProductService().delete_product(a[0].toLongLong(), administrator());
    return QJsonValue(true);
  }
  if (operation == QLatin1String("purchase") && a.size() == 4) {
    // On credit, without tax.
    Record supplier{{QStringLiteral("name"), QStringLiteral("المورد")}};
    const qint64 supplier_id = SupplierService().save_supplier(administrator(), supplier);
    const double quantity = a[2].toDouble(), cost = a[3].toDouble();
    const Record invoice{{QStringLiteral("supplier_id"), supplier_id},
                         {QStringLiteral("warehouse_id"), a[1].toLongLong()},
                         {QStringLiteral("payment_method"), QStringLiteral("آجل")}};
    const Records items{Record{{QStringLiteral("product_id"), a[0].toLongLong()},
                               {QStringLiteral("product_name"), QStringLiteral("صنف")},
                               {QStringLiteral("quantity"), quantity},
                               {QStringLiteral("unit_cost"), cost}}};
    return QJsonObject::fromVariantMap(PurchaseService().complete_purchase(administrator(), invoice, items));
  }
  if (operation == QLatin1String("prepare") && a.size() == 2) {
    initialize_database();
    AccountRepository().initialize_standard_accounts();
    SettingsService().save_system_setting(QStringLiteral("api_base_url"), a[0]);
    SettingsService().save_system_setting(QStringLiteral("cloud_api_key"), a[1]);
    return QJsonValue(true);
  }
  if (operation == QLatin1String("register") && a.size() == 1)
    return QJsonObject::fromVariantMap(BranchService().register_branch(a[0]));
  if (operation == QLatin1String("full") && a.isEmpty()) {
    install_branch_sync_steps();
    install_transfer_sync_step();
    const BranchInfo me = current_branch();
    const SyncRunResult run = SyncService(CloudClient::base_url(), SettingsService().get_system_settings().value(
                                                                       QStringLiteral("cloud_api_key")).toString(),
                                          me.code, me.token)
                                  .perform_full_sync();
    QJsonObject pulled;
    for (const auto& [key, value] : run.pulled.entries()) pulled.insert(key, value);
    return QJsonObject{{QStringLiteral("status"), run.status},
                       {QStringLiteral("message"), run.message},
                       {QStringLiteral("warnings"), QJsonArray::fromStringList(run.warnings)},
                       {QStringLiteral("pulled"), pulled}};
  }
  BranchTransferService service;
  if (operation == QLatin1String("send") && a.size() == 3) {
    const QVariantList items = QJsonDocument::fromJson(a[2].toUtf8()).array().toVariantList();
    return QJsonObject::fromVariantMap(
        service.send(storekeeper(), {{QStringLiteral("code"), a[0]}}, a[1].toLongLong(), items, QString()));
  }
  if (operation == QLatin1String("sync") && a.isEmpty()) return QJsonObject::fromVariantMap(service.sync());
  if (operation == QLatin1String("receive") && a.size() == 2) {
    service.receive(storekeeper(), a[0], a[1].toLongLong());
    return QJsonValue(true);
  }
  if (operation == QLatin1String("reject") && a.size() == 1) {
    service.reject(storekeeper(), a[0]);
    return QJsonValue(true);
  }
  if (operation == QLatin1String("cancel") && a.size() == 1) {
    service.cancel(storekeeper(), a[0]);
    return QJsonValue(true);
  }
  std::fprintf(stderr, "unknown operation or wrong arguments\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 4) {
    std::fprintf(stderr, "usage: tarnu_branch_driver <folder> <ca file> <operation> [arguments]\n");
    return 2;
  }
  set_base_dir_for_tests(args[1]);
  set_extra_ca_file_for_tests(args[2]);
  QJsonObject reply;
  try {
    reply.insert(QStringLiteral("result"), run(args[3], args.mid(4)));
    reply.insert(QStringLiteral("ok"), true);
  } catch (const std::exception& e) {
    reply = QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("message"), QString::fromUtf8(e.what())}};
  }
  const QByteArray text = QJsonDocument(reply).toJson(QJsonDocument::Compact) + "\n";
  std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
  std::fflush(stdout);
  return 0;
}
