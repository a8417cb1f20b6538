/*
 * Runs ReportService on a repository double that answers with the name of the query and logs its
 * arguments, so a test can tell which query ran, how often and with which filters. A report key
 * leads through the registry to one repository query, whose rows come back cut to the registry's
 * columns. The expected registry is written out here by hand and compared entry by entry, in
 * order. Reports with their own service method are checked separately for arguments and errors.
 * The last fixture uses a default-built service on a database without bookings.
 */
#include "accounting_pos/services/report_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <utility>

#include "support/user_error.h"
#include "utils/protected_db.h"

namespace tarnu {
namespace {

using testing::user_error_of;

// Answers every query with one row naming the query, and keeps each call
// with its arguments by parameter name. `failing` makes that query throw.
class RecordingReportRepository : public ReportRepository {
 public:
  struct Call {
    QString method;
    Record arguments;
  };
  // Calls are kept in the order they were made and pile up until a test clears them, so tests that
  // count or index them depend on what ran before.
  QList<Call> calls;
  // Compared with the name given to `answer`, which is not always the method's own:
  // `general_ledger_rows` fails under "general_ledger".
  QString failing;

// `#name` turns the method name into text, so the logged name always matches the overridden query,
// and `override` stops the build if the base signature changes.
#define TARNU_PERIOD_AND_WAREHOUSE(name)                                                                  \
  Records name(const QVariant& s, const QVariant& e, const QVariant& w) override {                        \
    return answer(#name, {{"start_date", s}, {"end_date", e}, {"warehouse_id", w}});                      \
  }
  TARNU_PERIOD_AND_WAREHOUSE(sales_report)
  TARNU_PERIOD_AND_WAREHOUSE(sales_returns_report)
  TARNU_PERIOD_AND_WAREHOUSE(expenses_report)
  TARNU_PERIOD_AND_WAREHOUSE(receipts_report)
  TARNU_PERIOD_AND_WAREHOUSE(payments_report)
  TARNU_PERIOD_AND_WAREHOUSE(employee_sales_report)
#undef TARNU_PERIOD_AND_WAREHOUSE
#define TARNU_UNFILTERED(name) \
  Records name() override { return answer(#name, {}); }
  TARNU_UNFILTERED(customers_report)
  TARNU_UNFILTERED(customer_aging_report)
  TARNU_UNFILTERED(supplier_aging_report)
  TARNU_UNFILTERED(trial_balance)
  TARNU_UNFILTERED(balance_sheet)
  TARNU_UNFILTERED(ar_ap_reconciliation)
#undef TARNU_UNFILTERED
  Records inventory_report(const QVariant& w) override { return answer("inventory_report", {{"warehouse_id", w}}); }
  // Keys and values of the row come in the same order, so each cell sits under its column. The
  // table carries the columns of all reports plus "from", so the service has to narrow it to the
  // seven that the ledger report declares.
  ReportRows general_ledger_rows(const QVariant& s, const QVariant& e) override {
    const Record row = answer("general_ledger", {{"start_date", s}, {"end_date", e}}).first();
    ReportRows table;
    table.columns = row.keys();
    table.rows.append(row.values());
    return table;
  }
  Records vat_return(const QVariant& s, const QVariant& e) override {
    return answer("vat_return", {{"start_date", s}, {"end_date", e}});
  }
  Records product_stock_card(qint64 p, const QVariant& s, const QVariant& e, const QVariant& w) override {
    return answer("product_stock_card", {{"product_id", p}, {"start_date", s}, {"end_date", e}, {"warehouse_id", w}});
  }
  // `answer` returns exactly one row or throws, so taking the first is valid.
  Record summary(const QVariant& s, const QVariant& e, const QVariant& w) override {
    return answer("summary", {{"start_date", s}, {"end_date", e}, {"warehouse_id", w}}).first();
  }
  Record income_statement(const QVariant& s, const QVariant& e, const QVariant& w) override {
    return answer("income_statement", {{"start_date", s}, {"end_date", e}, {"warehouse_id", w}}).first();
  }

 private:
  Records answer(const QString& method, const Record& arguments) {
    // Logged before the throw below, so a failing query still counts as a call. The test against
    // retries depends on this order.
    calls.append({method, arguments});
    if (method == failing) throw std::runtime_error("database is locked");
    // Every column of every report names the query that answered, so the
    // served row shows where it came from whatever its columns.
    Record row{{"from", method}};
    for (const ReportDefinition& report : report_registry()) {
      for (const QString& column : report.columns) row.insert(column, method);
    }
    return {row};
  }
};

class ReportServiceTest : public testing::ProtectedDbTest {
 protected:
  // The base set-up runs before the user is inserted. `viewer` stays 0 until then, so calls to the
  // service belong in the test bodies.
  void SetUp() override {
    ProtectedDbTest::SetUp();
    viewer = testing::insert_test_user("viewer", "Secret#2024", 2);  // the role holds reports.view
  }
  qint64 viewer = 0;
  // Must stay declared above `service`: members are initialised in declaration order, and the
  // service takes this pointer in its own initialiser.
  std::shared_ptr<RecordingReportRepository> repo = std::make_shared<RecordingReportRepository>();
  ReportService service{repo};
  const QVariant start = QStringLiteral("2026-01-01 00:00:00");
  const QVariant end = QStringLiteral("2026-01-31 23:59:59");
};

// The registry as the reports page relies on it: key, columns in order, the
// query and exactly the filters that query takes, by name.
struct Expected {
  QString key;
  QStringList columns;
  // The name the double logs for the query, not always the repository method's own name.
  QString loader;
  // Listed alphabetically, because they are compared with the keys of the logged arguments, which
  // come out sorted.
  QStringList filters;
};
// Customer and supplier aging share this list. It and the two filter lists must stay above
// `kRegistry`, which copies them while it is initialised.
const QStringList kAging{"code", "name", "total", "current", "30_days", "60_days", "90_days", "over_90"};
const QStringList kPeriodAndWarehouse{"end_date", "start_date", "warehouse_id"};
const QStringList kPeriod{"end_date", "start_date"};
// Order matters: entry i is compared with entry i of the real registry, so a new report goes in at
// the same position in both.
const QList<Expected> kRegistry{
    {"sales", {"number", "date", "total", "returned", "total_after_returns", "paid", "remaining", "payment_method", "status"},
     "sales_report",
     kPeriodAndWarehouse},
    {"sales_returns", {"number", "date", "reference", "total", "refunded", "notes"}, "sales_returns_report",
     kPeriodAndWarehouse},
    {"expenses", {"number", "date", "category", "payee", "amount", "tax", "total", "payment_method", "settled"},
     "expenses_report", kPeriodAndWarehouse},
    {"receipts", {"number", "date", "payer", "amount", "payment_method", "reference_no"}, "receipts_report",
     kPeriodAndWarehouse},
    {"payments", {"number", "date", "payee", "amount", "payment_method", "reference_no"}, "payments_report",
     kPeriodAndWarehouse},
    {"employee_sales",
     {"employee", "sessions_count", "invoices_count", "cash_sales", "card_sales", "credit_sales", "total_sales",
      "opening_amount", "cash_received", "cash_paid_out", "cash_to_deliver"},
     "employee_sales_report", kPeriodAndWarehouse},
    {"customers", {"code", "name", "phone", "balance"}, "customers_report", {}},
    {"customer_aging", kAging, "customer_aging_report", {}},
    {"supplier_aging", kAging, "supplier_aging_report", {}},
    {"inventory", {"code", "product", "warehouse", "quantity", "average_cost", "value"}, "inventory_report",
     {"warehouse_id"}},
    {"trial_balance", {"code", "name", "debit", "credit"}, "trial_balance", {}},
    {"balance_sheet", {"section", "code", "name", "balance"}, "balance_sheet", {}},
    {"general_ledger", {"entry_no", "date", "account_code", "account_name", "description", "debit", "credit"},
     "general_ledger", kPeriod},
    {"vat_return", {"item", "amount"}, "vat_return", kPeriod},
    {"ar_ap_reconciliation", {"item", "subledger", "ledger", "difference", "status"}, "ar_ap_reconciliation", {}},
};

TEST_F(ReportServiceTest, EveryRegistryReportGetsExactlyItsOwnFilters) {
  // Stops the test on a mismatch, since the loop uses one index for both lists.
  ASSERT_EQ(report_registry().size(), kRegistry.size());
  for (int i = 0; i < kRegistry.size(); ++i) {
    const Expected& expected = kRegistry[i];
    SCOPED_TRACE(expected.key.toStdString());
    const ReportDefinition& definition = report_registry()[i];
    EXPECT_EQ(definition.key, expected.key);
    // The period is recognised by "start_date" alone here; the comparison of argument names
    // further down covers "end_date" too.
    EXPECT_EQ(definition.takes_period(), expected.filters.contains("start_date"));
    EXPECT_EQ(definition.takes_warehouse(), expected.filters.contains("warehouse_id"));

    repo->calls.clear();
    // Every report is offered a period and a warehouse, whether it takes them or not. The service
    // must drop the rest: "customers" should reach its query with no arguments, "inventory" with
    // the warehouse alone.
    const auto [columns, rows] = service.report_data(viewer, expected.key, start, end, 2);
    EXPECT_EQ(columns, expected.columns);
    // Fatal on purpose, because `first()` must not be called on an empty list.
    ASSERT_EQ(repo->calls.size(), 1);
    const auto& call = repo->calls.first();
    EXPECT_EQ(call.method, expected.loader);
    EXPECT_EQ(call.arguments.keys(), expected.filters);
    if (expected.filters.contains("start_date")) {
      EXPECT_EQ(call.arguments.value("start_date"), start);  // dates reach the query unchanged
      EXPECT_EQ(call.arguments.value("end_date"), end);
    }
    if (expected.filters.contains("warehouse_id")) {
      EXPECT_EQ(call.arguments.value("warehouse_id"), 2);
    }
    ASSERT_EQ(rows.size(), 1);
    // One copy of the query's name per column: for "vat_return" that is two cells, both
    // "vat_return". A cell the service failed to find in the row would differ.
    EXPECT_EQ(rows.first(), QVariantList(expected.columns.size(), expected.loader)) << expected.key.toStdString();
  }
}

TEST_F(ReportServiceTest, UnknownKeysAreRefusedBeforeAnyQuery) {
  // Keys match exactly, so a capital letter or a trailing space makes them unknown.
  // "income_statement" and "summary" have service methods of their own but are not registry keys.
  for (const QString key : {"stock_card", "income_statement", "Sales", "sales ", "", "summary"}) {
    EXPECT_EQ(user_error_of([&] { service.report_data(viewer, key, start, end, 2); }), "التقرير غير معروف")
        << key.toStdString();
  }
  EXPECT_TRUE(repo->calls.isEmpty());
}

TEST_F(ReportServiceTest, ChangingTheReturnedColumnsChangesNothingElse) {
  auto [columns, rows] = service.report_data(viewer, "supplier_aging");
  // These edits touch only the caller's own list. Asking again and reading the registry directly
  // show that neither was altered.
  columns.removeFirst();
  columns[0] = "changed";
  columns.append("extra");
  EXPECT_EQ(service.report_data(viewer, "supplier_aging").columns, kAging);
  // Index 8 is "supplier_aging", counting from 0 in the order of `kRegistry`.
  EXPECT_EQ(report_registry()[8].columns, kAging);
}

// A failed query is never answered again with fewer filters: a list asked
// for one warehouse must not come back for all of them.
TEST_F(ReportServiceTest, AFailedQueryReachesTheCallerWithoutARetry) {
  for (const QString& loader : {QString("sales_report"), QString("inventory_report"), QString("vat_return"),
                                QString("customers_report")}) {
    repo->failing = loader;
    repo->calls.clear();
    // Cuts the seven characters of "_report" to get the key, so "sales_report" gives "sales".
    // "vat_return" has no such ending and is its own key.
    const QString key = loader == "vat_return" ? "vat_return" : loader.chopped(7);
    EXPECT_THROW(service.report_data(viewer, key, start, end, 2), std::runtime_error) << loader.toStdString();
    EXPECT_EQ(repo->calls.size(), 1) << loader.toStdString();
  }
}

TEST_F(ReportServiceTest, DirectReportsPassTheirArgumentsAndErrorsThrough) {
  EXPECT_EQ(service.summary(viewer, start, end, 3).value("from").toString(), "summary");
  // The warehouse is left out here, and the second logged call shows that it arrives as an invalid
  // QVariant, not as 0 or a default warehouse.
  EXPECT_EQ(service.income_statement(viewer, start, end).value("from").toString(), "income_statement");
  service.product_stock_card(viewer, 7, start, end, 3);
  EXPECT_EQ(service.customer_aging(viewer).first().value("from").toString(), "customer_aging_report");
  EXPECT_EQ(service.supplier_aging(viewer).first().value("from").toString(), "supplier_aging_report");
  // Fatal, because the calls are then read by position, in the order made above.
  ASSERT_EQ(repo->calls.size(), 5);
  EXPECT_EQ(repo->calls[0].arguments, (Record{{"start_date", start}, {"end_date", end}, {"warehouse_id", 3}}));
  EXPECT_EQ(repo->calls[1].arguments, (Record{{"start_date", start}, {"end_date", end}, {"warehouse_id", QVariant()}}));
  EXPECT_EQ(repo->calls[2].arguments,
            (Record{{"product_id", 7}, {"start_date", start}, {"end_date", end}, {"warehouse_id", 3}}));

  // Each name is the one the double logs for that query, so setting it as `failing` makes the
  // paired call throw. The optional arguments are left out.
  const std::pair<QString, std::function<void()>> direct[] = {
      {"summary", [&] { service.summary(viewer); }},
      {"income_statement", [&] { service.income_statement(viewer); }},
      {"product_stock_card", [&] { service.product_stock_card(viewer, 1); }},
      {"customer_aging_report", [&] { service.customer_aging(viewer); }},
      {"supplier_aging_report", [&] { service.supplier_aging(viewer); }},
  };
  for (const auto& [failing, call] : direct) {
    repo->failing = failing;
    EXPECT_THROW(call(), std::runtime_error) << failing.toStdString();
  }
}

// On a real database with nothing in it: the full column list, no rows.
class ReportServiceOnEmptyBooks : public testing::ProtectedDbTest {};

TEST_F(ReportServiceOnEmptyBooks, AnEmptyListKeepsItsColumns) {
  ReportService service;
  const qint64 viewer = testing::insert_test_user("viewer", "Secret#2024", 2);
  // The viewer, the period and warehouse 1 are valid, so the empty result comes from there being
  // nothing to list.
  for (const QString key : {"sales", "expenses", "payments", "inventory", "general_ledger", "customer_aging"}) {
    const auto [columns, rows] = service.report_data(viewer, key, "2026-01-01 00:00:00", "2026-01-31 23:59:59", 1);
    EXPECT_FALSE(columns.isEmpty()) << key.toStdString();
    EXPECT_TRUE(rows.isEmpty()) << key.toStdString();
  }
  // Asked for without a period, and only the columns are compared; nothing is claimed about its
  // rows.
  EXPECT_EQ(service.report_data(viewer, "vat_return").columns, (QStringList{"item", "amount"}));
}

}  // namespace
}  // namespace tarnu
