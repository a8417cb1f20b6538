/*
 * Serves reports to users whose stored account holds the viewing right, either through a direct
 * repository call or by key from a registry built once. Each registry entry ties a key and its
 * ordered columns to a pointer to a repository method, and the pointer's type tells which filters
 * the query takes. A request by key finds its entry, lets the loader's type choose the call, and
 * lays the rows out in the entry's columns. The right is checked at the start of every service
 * method, before the repository is touched.
 */
#include "accounting_pos/services/report_service.h"

#include "accounting_pos/core/errors.h"
#include "accounting_pos/services/auth_service.h"

namespace tarnu {

namespace {

// Inherits from every lambda it is given and brings all their call operators into one overload
// set, so std::visit picks the lambda whose parameter matches the loader held.
template <class... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};
// Lets the braces in report_data deduce the lambda types, which have no names to write out.
template <class... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

// Column names must match the keys of the loaded records exactly, since a misspelt one gives a
// column of nulls, not an error. Naming the loader type around each method pointer makes a
// signature that does not fit fail to compile. To add a report with an existing filter shape, an
// entry here is enough; a new shape also needs a variant alternative, a lambda in report_data and
// a look at the two takes_ methods.
QList<ReportDefinition> build_registry() {
  const QStringList aging{"code", "name", "total", "current", "30_days", "60_days", "90_days", "over_90"};
  using R = ReportRepository;
  return {
      {"sales",
       {"number", "date", "total", "returned", "total_after_returns", "paid", "remaining", "payment_method", "status"},
       PeriodAndWarehouseLoader{&R::sales_report}},
      {"sales_returns", {"number", "date", "reference", "total", "refunded", "notes"},
       PeriodAndWarehouseLoader{&R::sales_returns_report}},
      {"expenses", {"number", "date", "category", "payee", "amount", "tax", "total", "payment_method", "settled"},
       PeriodAndWarehouseLoader{&R::expenses_report}},
      {"receipts", {"number", "date", "payer", "amount", "payment_method", "reference_no"},
       PeriodAndWarehouseLoader{&R::receipts_report}},
      {"payments", {"number", "date", "payee", "amount", "payment_method", "reference_no"},
       PeriodAndWarehouseLoader{&R::payments_report}},
      {"employee_sales",
       {"employee", "sessions_count", "invoices_count", "cash_sales", "card_sales", "credit_sales", "total_sales",
        "opening_amount", "cash_received", "cash_paid_out", "cash_to_deliver"},
       PeriodAndWarehouseLoader{&R::employee_sales_report}},
      {"customers", {"code", "name", "phone", "balance"}, UnfilteredLoader{&R::customers_report}},
      {"customer_aging", aging, UnfilteredLoader{&R::customer_aging_report}},
      {"supplier_aging", aging, UnfilteredLoader{&R::supplier_aging_report}},
      {"inventory", {"code", "product", "warehouse", "quantity", "average_cost", "value"},
       WarehouseLoader{&R::inventory_report}},
      {"trial_balance", {"code", "name", "debit", "credit"}, UnfilteredLoader{&R::trial_balance}},
      {"balance_sheet", {"section", "code", "name", "balance"}, UnfilteredLoader{&R::balance_sheet}},
      {"general_ledger", {"entry_no", "date", "account_code", "account_name", "description", "debit", "credit"},
       PeriodTableLoader{&R::general_ledger_rows}},
      {"vat_return", {"item", "amount"}, PeriodLoader{&R::vat_return}},
      {"ar_ap_reconciliation", {"item", "subledger", "ledger", "difference", "status"},
       UnfilteredLoader{&R::ar_ap_reconciliation}},
  };
}

// The records' values in the columns' order (a missing key gives null).
ReportTable table_of(const QStringList& columns, const Records& records) {
  ReportTable table{columns, {}};
  table.rows.reserve(records.size());
  for (const Record& record : records) {
    QVariantList values;
    values.reserve(columns.size());
    // Values are looked up by key, so the record's own order does not matter and keys outside the
    // columns are dropped: columns code, name with a record of name "A", phone "5", code "7" give
    // the row "7", "A".
    for (const QString& column : columns) values.append(record.value(column));
    table.rows.append(std::move(values));
  }
  return table;
}

}  // namespace

// Answers from the loader's type, so it cannot disagree with the call report_data makes. For
// example, sales takes both period and warehouse, vat_return only a period, inventory only a
// warehouse and trial_balance neither.
bool ReportDefinition::takes_period() const {
  return std::holds_alternative<PeriodAndWarehouseLoader>(loader) || std::holds_alternative<PeriodLoader>(loader) ||
         std::holds_alternative<PeriodTableLoader>(loader);
}

bool ReportDefinition::takes_warehouse() const {
  return std::holds_alternative<PeriodAndWarehouseLoader>(loader) || std::holds_alternative<WarehouseLoader>(loader);
}

// Built on the first call and kept until the program ends, so references to the list and its
// entries stay valid. Initialization of a local static is thread-safe, and the list is const
// afterwards.
const QList<ReportDefinition>& report_registry() {
  static const QList<ReportDefinition> registry = build_registry();
  return registry;
}

ReportService::ReportService(std::shared_ptr<ReportRepository> repository)
    : repository(repository ? std::move(repository) : std::make_shared<ReportRepository>()) {}

namespace {

// The account record that require_right returns is not needed here; the call matters only for its
// refusal.
void require_reports_right(qint64 acting_user_id) { require_right(acting_user_id, QStringLiteral("reports.view")); }

}  // namespace

// Filters left out arrive as null variants and are passed on as they are; the repository gives
// them their meaning.
Record ReportService::summary(qint64 acting_user_id, const QVariant& start_date, const QVariant& end_date,
                              const QVariant& warehouse_id) {
  require_reports_right(acting_user_id);
  return repository->summary(start_date, end_date, warehouse_id);
}

Record ReportService::income_statement(qint64 acting_user_id, const QVariant& start_date, const QVariant& end_date,
                                       const QVariant& warehouse_id) {
  require_reports_right(acting_user_id);
  return repository->income_statement(start_date, end_date, warehouse_id);
}

Records ReportService::product_stock_card(qint64 acting_user_id, qint64 product_id, const QVariant& start_date,
                                          const QVariant& end_date, const QVariant& warehouse_id) {
  require_reports_right(acting_user_id);
  return repository->product_stock_card(product_id, start_date, end_date, warehouse_id);
}

double ReportService::stock_card_opening(qint64 acting_user_id, qint64 product_id, const QVariant& start_date,
                                         const QVariant& warehouse_id) {
  require_reports_right(acting_user_id);
  return repository->stock_card_opening(product_id, start_date, warehouse_id);
}

// Gives the repository's records whole, whereas report_data with the key customer_aging returns
// only the registry's columns, as a table.
Records ReportService::customer_aging(qint64 acting_user_id) {
  require_reports_right(acting_user_id);
  return repository->customer_aging_report();
}

Records ReportService::supplier_aging(qint64 acting_user_id) {
  require_reports_right(acting_user_id);
  return repository->supplier_aging_report();
}

ReportTable ReportService::report_data(qint64 acting_user_id, const QString& report_key, const QVariant& start_date,
                                       const QVariant& end_date, const QVariant& warehouse_id) {
  // Comes before the key lookup, so a user without the right is refused in the same way for known
  // and unknown keys.
  require_reports_right(acting_user_id);
  for (const ReportDefinition& report : report_registry()) {
    if (report.key != report_key) continue;
    ReportRepository& source = *repository;
    // The columns are a copy: the caller may reorder or trim them.
    return std::visit(
        Overloaded{
            [&](PeriodAndWarehouseLoader load) {
              // The parentheses around source.*load are required, because a call binds tighter
              // than the member pointer operator.
              return table_of(report.columns, (source.*load)(start_date, end_date, warehouse_id));
            },
            [&](PeriodLoader load) { return table_of(report.columns, (source.*load)(start_date, end_date)); },
            [&](WarehouseLoader load) { return table_of(report.columns, (source.*load)(warehouse_id)); },
            [&](UnfilteredLoader load) { return table_of(report.columns, (source.*load)()); },
            [&](PeriodTableLoader load) {
              ReportRows loaded = (source.*load)(start_date, end_date);
              // Rows in a table carry no keys, so they can be used directly only when the query's
              // columns equal the registry's in both names and order. If the query gave date
              // before entry_no, the rows would sit under the wrong headings, so they are turned
              // into records and laid out again by key.
              if (loaded.columns != report.columns) return table_of(report.columns, loaded.records());
              // Moves the loaded rows instead of copying them, which counts for a large ledger.
              // The columns are copied because the registry's entry is shared by all calls.
              return ReportTable{QStringList(report.columns), std::move(loaded.rows)};
            },
        },
        report.loader);
  }
  // Reached only when no entry has the key, since a match returns from inside the loop.
  throw UserError(QStringLiteral("التقرير غير معروف"));
}

}  // namespace tarnu
