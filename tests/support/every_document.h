#pragma once

// One document of each kind a till saves, through the service call its
// window makes, for the tests and benchmarks that save them from a paired
// device and on the main device itself. What they need is made on the
// local database first; a kind's `prepare` may store what its document
// refers to (the sale a return gives back), through the same services and
// so on the side the test chose, and gives the save itself.

#include <QString>
#include <QVector>

#include <functional>
#include <vector>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/helpers/document_keys.h"
#include "accounting_pos/services/branch_identity.h"
#include "accounting_pos/services/branch_transfer_service.h"
#include "accounting_pos/services/expense_service.h"
#include "accounting_pos/services/inventory_service.h"
#include "accounting_pos/services/journal_service.h"
#include "accounting_pos/services/payment_service.h"
#include "accounting_pos/services/purchase_service.h"
#include "accounting_pos/services/receipt_service.h"
#include "accounting_pos/services/sales_service.h"

namespace tarnu::testing {

struct DocumentShop {
  qint64 user = 0;  // the administrator, who may do everything
  QVector<qint64> products;
  qint64 supplier = 0, customer = 0, category = 0, cash_account = 0, capital_account = 0;
};

// Products 1..`lines` stocked in warehouse 1 (at a cost, so that sales
// post one), a second warehouse, a supplier, a customer, an expense
// category; on the local database.
inline DocumentShop make_document_shop(qint64 user, int lines) {
  DocumentShop shop;
  shop.user = user;
  local_session([&](Connection& c) {
    for (int n = 1; n <= lines; ++n) {
      const qint64 id = c.execute(QStringLiteral("INSERT INTO products (code, name_ar, average_cost, public_sale_price) "
                                                 "VALUES (?, ?, 4.25, 10)"),
                                  {QStringLiteral("D%1").arg(n), QStringLiteral("صنف %1").arg(n)})
                            .lastrowid();
      c.execute(QStringLiteral("INSERT INTO product_stocks (product_id, warehouse_id, opening_balance, "
                               "current_balance) VALUES (?, 1, 1000, 1000)"),
                {id});
      shop.products << id;
    }
    c.execute(QStringLiteral("INSERT OR IGNORE INTO warehouses (id, name) VALUES (2, 'الفرعي')"));
    shop.supplier = c.execute(QStringLiteral("INSERT INTO suppliers (code, name) VALUES ('S-D', 'مورد')")).lastrowid();
    shop.customer = c.execute(QStringLiteral("INSERT INTO customers (code, name) VALUES ('C-D', 'عميل')")).lastrowid();
    shop.category =
        c.execute(QStringLiteral("INSERT INTO expense_categories (name) VALUES ('إيجار المحل')")).lastrowid();
    shop.cash_account = c.execute(QStringLiteral("SELECT id FROM accounts WHERE code = '1101'")).scalar().toLongLong();
    shop.capital_account = c.execute(QStringLiteral("SELECT id FROM accounts WHERE code = '3101'")).scalar().toLongLong();
  });
  // A branch of the cloud whose server cannot be reached: a branch transfer
  // is stored and waits to be pushed. Apart: the token's encryption may
  // read the field key in a unit of its own, which must not wait for this one.
  db_session([](Connection& c) {
    _set_secret(c, QStringLiteral("branch_token"), QStringLiteral("token-1"));
    _set_setting(c, QStringLiteral("branch_registered_code"), QStringLiteral("BR-1"));
    _set_setting(c, QStringLiteral("api_base_url"), QStringLiteral("https://127.0.0.1:9"));
  });
  return shop;
}

using DocumentSave = std::function<Record()>;

struct DocumentKind {
  const char* name;
  // The save of a document of `lines` lines under `key` (`key` + "-0" for
  // what it refers to).
  std::function<DocumentSave(const DocumentShop&, int lines, const QString& key)> prepare;
};

inline Record with_key(Record document, const QString& key) {
  document.insert(DOCUMENT_KEY, key);
  return document;
}

// `lines` lines of the shop's products in order, each its id and name
// beside what `rest` gives line i.
inline Records product_lines(const DocumentShop& shop, int lines, const std::function<Record(int i)>& rest) {
  Records made;
  for (int i = 0; i < lines; ++i) {
    Record line = rest(i);
    line.insert(QStringLiteral("product_id"), shop.products[i]);
    line.insert(QStringLiteral("product_name"), QStringLiteral("صنف %1").arg(i + 1));
    made << line;
  }
  return made;
}

inline Records sale_lines(const DocumentShop& shop, int lines) {
  return product_lines(shop, lines, [](int i) {
    return Record{{"product_code", QStringLiteral("D%1").arg(i + 1)},
                  {"quantity", 2},
                  {"unit_price", 10.5},
                  {"discount", i % 3 == 0 ? 1.0 : 0.0}};
  });
}

inline Record sell(const DocumentShop& shop, int lines, const QString& key) {
  return SalesService().complete_sale(
      shop.user,
      with_key({{"warehouse_id", 1}, {"customer_id", shop.customer}, {"payment_method", PAYMENT_CASH},
                {"paid", 10000}, {"created_by_user_id", shop.user}},
               key),
      sale_lines(shop, lines));
}

inline Record buy(const DocumentShop& shop, int lines, const QString& key) {
  const Records items = product_lines(
      shop, lines, [](int i) { return Record{{"quantity", 3}, {"unit_cost", 4.5 + (i % 4) * 0.25}, {"discount", 0}}; });
  return PurchaseService().complete_purchase(
      shop.user,
      with_key({{"supplier_id", shop.supplier}, {"warehouse_id", 1}, {"payment_method", PAYMENT_CASH},
                {"paid", 100000}},
               key),
      items, shop.user);
}

// Sale, sales return, purchase, purchase return, stock count, warehouse
// and branch transfers, receipt and payment vouchers, expense, journal entry.
inline const std::vector<DocumentKind>& every_document_kind() {
  static const std::vector<DocumentKind> kinds{
      {"sale",
       [](const DocumentShop& shop, int lines, const QString& key) -> DocumentSave {
         return [&shop, lines, key] { return sell(shop, lines, key); };
       }},
      {"sales return",
       [](const DocumentShop& shop, int lines, const QString& key) -> DocumentSave {
         const QVariant sale = sell(shop, lines, key + QStringLiteral("-0")).value(QStringLiteral("id"));
         return [&shop, lines, key, sale] {
           const Records back =
               product_lines(shop, lines, [](int) { return Record{{"quantity", 1}, {"unit_price", 10.5}}; });
           return SalesService().create_sales_return(
               shop.user, with_key({{"invoice_id", sale}, {"created_by_user_id", shop.user}}, key), back);
         };
       }},
      {"purchase",
       [](const DocumentShop& shop, int lines, const QString& key) -> DocumentSave {
         return [&shop, lines, key] { return buy(shop, lines, key); };
       }},
      {"purchase return",
       [](const DocumentShop& shop, int lines, const QString& key) -> DocumentSave {
         const QVariant purchase = buy(shop, lines, key + QStringLiteral("-0")).value(QStringLiteral("id"));
         return [&shop, lines, key, purchase] {
           const Records back = product_lines(shop, lines, [](int) { return Record{{"quantity", 1}}; });
           return PurchaseService().create_purchase_return(shop.user, with_key({{"invoice_id", purchase}}, key),
                                                           back, shop.user);
         };
       }},
      {"stock count",
       [](const DocumentShop& shop, int lines, const QString& key) -> DocumentSave {
         return [&shop, lines, key] {
           const Records counted = product_lines(shop, lines, [](int i) {
             return Record{{"system_quantity", 1000}, {"counted_quantity", 990 + i % 3}};
           });
           Record count = with_key({{"warehouse_id", 1}, {"notes", QStringLiteral("جرد")}}, key);
           return InventoryService().create_adjustment(shop.user, count, counted);
         };
       }},
      {"transfer",
       [](const DocumentShop& shop, int lines, const QString& key) -> DocumentSave {
         return [&shop, lines, key] {
           const Records moved = product_lines(shop, lines, [](int i) { return Record{{"quantity", 1 + i % 2}}; });
           Record transfer = with_key({{"from_warehouse_id", 1}, {"to_warehouse_id", 2}}, key);
           return InventoryService().create_transfer(shop.user, transfer, moved);
         };
       }},
      {"branch transfer",
       [](const DocumentShop& shop, int lines, const QString& key) -> DocumentSave {
         return [&shop, lines, key] {
           QVariantList items;
           for (const Record& line : product_lines(shop, lines, [](int i) { return Record{{"quantity", 1 + i % 3}}; }))
             items << line;
           return BranchTransferService().send(shop.user, QVariantMap{{QStringLiteral("code"), QStringLiteral("BR-2")}},
                                               1, items, QStringLiteral("إلى الفرع"), key);
         };
       }},
      {"receipt voucher",
       [](const DocumentShop& shop, int, const QString& key) -> DocumentSave {
         return [&shop, key] {
           return ReceiptService().create_receipt(
               shop.user, with_key({{"customer_id", shop.customer}, {"amount", 25.5}, {"notes", "دفعة"}}, key),
               shop.user);
         };
       }},
      {"payment voucher",
       [](const DocumentShop& shop, int, const QString& key) -> DocumentSave {
         return [&shop, key] {
           return PaymentService().create_payment(
               shop.user, with_key({{"supplier_id", shop.supplier}, {"amount", 12.25}}, key), shop.user);
         };
       }},
      {"expense",
       [](const DocumentShop& shop, int, const QString& key) -> DocumentSave {
         return [&shop, key] {
           return ExpenseService().create_expense(
               shop.user, with_key({{"category_id", shop.category}, {"amount", 40}, {"tax", 6}, {"payee", "المالك"}}, key),
               shop.user);
         };
       }},
      {"journal entry",
       [](const DocumentShop& shop, int, const QString& key) -> DocumentSave {
         return [&shop, key] {
           return JournalService().create_journal_entry(
               shop.user, QStringLiteral("رأس مال"),
               {Record{{"account_id", shop.cash_account}, {"debit", 500}, {"description", "نقد"}},
                Record{{"account_id", shop.capital_account}, {"credit", 500}}},
               QString(), key);
         };
       }},
  };
  return kinds;
}

}  // namespace tarnu::testing
