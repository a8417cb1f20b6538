/*
 * Turns stored documents, drawer movements, stock balances and journal lines into report rows by
 * running SELECT statements and finishing the rows in memory. A report builds its SQL text and its
 * parameter list side by side: the period and warehouse helpers add a condition together with its
 * bound values, so the order of the calls has to be the order of the placeholders. The statement
 * then runs inside db_session, and afterwards dates are shifted to local time, customer names made
 * readable and totals derived. Document lists share one query builder, the two agings share one
 * routine, and the accounting statements rest on sums of journal debits and credits. No report
 * keeps state between calls; the only lasting data are constant lookup tables and the logger.
 */
#include "accounting_pos/repositories/report_repository.h"

#include "accounting_pos/repositories/expense_repository.h"

#include <QDate>
#include <QHash>
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "accounting_pos/core/local_time.h"
#include "accounting_pos/core/logger.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/repositories/customer_repository.h"
#include "accounting_pos/repositories/sales_repository.h"
#include "accounting_pos/utils/loose_values.h"

namespace tarnu {

namespace {

// Built on first use rather than at program start, so it does not depend on the order in which
// other translation units set up their static objects.
const Logger& log() {
  static const Logger logger = get_logger(QStringLiteral("accounting_pos.repositories.report_repository"));
  return logger;
}

// The journal statements log their failure, then pass it on: an empty trial
// balance or VAT return must never stand in for a failed one.
template <class F>
auto logged(F&& work) -> decltype(work()) {
  // The result type is whatever the work returns, so a whole db_session call can be wrapped
  // without changing its caller. Only exceptions derived from std::exception are logged; others
  // pass through unlogged.
  try {
    return work();
  } catch (const std::exception& error) {
    log().exception(QStringLiteral("فشل إعداد التقرير، يُبلَّغ بالخطأ ولا يُعرض التقرير"), error);
    // A bare throw passes on the same exception object with its real type; throwing `error` by
    // name would cut it down to std::exception.
    throw;
  }
}

// Which clock stamps each dated column: the database default (UTC) or the
// code that writes the row (local time). Period bounds are local; this is
// the one place that knows which columns they are compared with.
enum class TimeBase { Local, Utc };
const QHash<QString, TimeBase>& column_time_bases() {
  // Keys are "table.column", exactly as the callers compose them. Looking up a column that is not
  // listed yields the enum's zero value, Local, so a new UTC-stamped column left out here would be
  // compared and shown without conversion; period_condition asserts on that in debug builds.
  static const QHash<QString, TimeBase> bases{
      {QStringLiteral("sales_invoices.invoice_date"), TimeBase::Local},
      {QStringLiteral("sales_returns.return_date"), TimeBase::Local},
      {QStringLiteral("purchase_invoices.invoice_date"), TimeBase::Local},
      {QStringLiteral("journal_entries.entry_date"), TimeBase::Local},
      {QStringLiteral("expenses.expense_date"), TimeBase::Utc},
      {QStringLiteral("receipt_vouchers.receipt_date"), TimeBase::Utc},
      {QStringLiteral("payment_vouchers.payment_date"), TimeBase::Utc},
      {QStringLiteral("stock_movements.movement_date"), TimeBase::Utc},
      {QStringLiteral("cash_drawer_movements.movement_date"), TimeBase::Utc},
  };
  return bases;
}

// Rows whose `date` came from `column`, with UTC stamps shown in local time.
Records local_dates(Records rows, const QString& column) {
  // Rows of a local-time column go back untouched, which keeps them from being shifted twice.
  if (column_time_bases().value(column) != TimeBase::Utc) return rows;
  for (Record& row : rows) {
    // The value is found by the alias `date`, so a statement whose rows come through here must
    // select its date column under that name. A null date stays null.
    const QVariant date = row.value(QStringLiteral("date"));
    if (!date.isNull()) row.insert(QStringLiteral("date"), utc_text_to_local(date.toString()));
  }
  return rows;
}

// Bounds in local time as text, both inclusive because they feed a BETWEEN. When `active` is false
// the bounds are empty and no condition is written.
struct Period {
  bool active = false;
  QString start;
  QString end;
};

// Both bounds non-empty, or no period at all. A stored day without a time
// ("2024-05-01") sorts before "2024-05-01 00:00:00" as text, so a start at a
// day's midnight is compared as the bare day: the whole day is in.
Period period_of(const QVariant& start_date, const QVariant& end_date) {
  Period period;
  const QString start = start_date.isNull() ? QString() : start_date.toString();
  const QString end = end_date.isNull() ? QString() : end_date.toString();
  // One bound alone is not a half-open period: a start with a null end leaves the report
  // unfiltered.
  if (start.isEmpty() || end.isEmpty()) return period;
  period.active = true;
  // The suffix " 00:00:00" is nine characters long, so "2024-05-01 00:00:00" becomes "2024-05-01".
  // A start at any other time of day is kept whole.
  period.start = start.endsWith(QStringLiteral(" 00:00:00")) ? start.chopped(9) : start;
  // The end is used as given. As text "2024-05-31" sorts before "2024-05-31 10:00:00", so a caller
  // who wants the last day included must pass an end with a time such as 23:59:59.
  period.end = end;
  return period;
}

// A local period start in UTC. A start that falls on a UTC midnight is given
// as the bare day, so that a stored bare day (that day's start) is inside.
QString utc_start(const QString& local) {
  // On a clock three hours ahead of UTC, local "2024-05-01 03:00:00" is UTC "2024-05-01 00:00:00"
  // and is returned as "2024-05-01". Other starts keep their time of day.
  const QString utc = local_text_to_utc(local);
  return utc.endsWith(QStringLiteral(" 00:00:00")) ? utc.chopped(9) : utc;
}

// " <keyword> <column> BETWEEN ? AND ?" with the bounds appended, or nothing.
QString period_condition(const Period& period, const QString& column, QVariantList& params,
                         const QString& keyword = QStringLiteral("AND")) {
  // Without a period neither text nor parameters are added, so placeholders and values still match
  // in number.
  if (!period.active) return QString();
  Q_ASSERT(column_time_bases().contains(column));
  // Bounds are local; a UTC-stamped column is compared with them converted,
  // the column itself untouched so its index still serves.
  if (column_time_bases().value(column) == TimeBase::Utc) {
    // Start first, then end, in the order of the two question marks. Only the start may be
    // shortened to a bare day; shortening the end would drop rows stamped exactly at that
    // midnight.
    params << utc_start(period.start) << local_text_to_utc(period.end);
  } else {
    params << period.start << period.end;
  }
  // The text starts with a space and the keyword, so it can be added straight to a statement. A
  // caller whose statement has no WHERE yet passes "WHERE" as the keyword; the others rely on an
  // existing condition, if only 1=1.
  return QStringLiteral(" %1 %2 BETWEEN ? AND ?").arg(keyword, column);
}

// Whatever loose::is_falsy counts as empty means all warehouses. The helpers and the branches
// below ask through this one test, so they agree on when a report is for the whole shop.
bool warehouse_given(const QVariant& warehouse_id) { return !loose::is_falsy(warehouse_id); }

QString warehouse_condition(const QVariant& warehouse_id, const QString& column, QVariantList& params,
                            const QString& keyword = QStringLiteral("AND")) {
  // Adds one placeholder and one value, or nothing at all, by the same rule as period_condition.
  if (!warehouse_given(warehouse_id)) return QString();
  params << warehouse_id;
  return QStringLiteral(" %1 %2 = ?").arg(keyword, column);
}

// Null counts as zero, so sums over no rows and keys missing from a record can go straight into
// arithmetic.
double number(const QVariant& value) { return value.isNull() ? 0.0 : to_double(value, 0.0); }

// Reads the single value of a one-column, one-row statement, with null as 0.0.
double scalar(Connection& c, const QString& sql, const QVariantList& params = {}) {
  return number(c.execute(sql, params).scalar());
}

// A document list: its base ends in "WHERE 1=1"; period, warehouse, newest 500.
Records document_list(const QString& base, const QString& table, const QString& date_column,
                      const QVariant& start_date, const QVariant& end_date, const QVariant& warehouse_id,
                      const QString& order_column) {
  // The newest 500 are picked by their ids alone, from the date index, and
  // only their rows are then read: ordering the period's whole rows to
  // keep 500 of them cost more than the rows shown.
  QVariantList params;
  // Inside the subquery the table name refers to the subquery's own copy of the table, so the
  // conditions added next filter that copy and not the joined rows of the base. The parameter list
  // holds just those conditions' values, hence `base` must carry no placeholders of its own. The
  // limit counts rows of `table` before the base's joins are applied.
  QString sql = base + QStringLiteral(" AND %1 IN (SELECT %1 FROM %2 WHERE 1=1").arg(order_column, table);
  sql += period_condition(period_of(start_date, end_date), table + QLatin1Char('.') + date_column, params);
  sql += warehouse_condition(warehouse_id, table + QStringLiteral(".warehouse_id"), params);
  // Both orderings are needed: the inner one decides which 500 ids are kept, and the outer one
  // sorts the result, since IN says nothing about order.
  sql += QStringLiteral(" ORDER BY %1 DESC LIMIT 500) ORDER BY %1 DESC").arg(order_column);
  Records rows = db_session([&](Connection& c) { return c.execute(sql, params).fetchall_maps(); });
  // The same qualified name that chose the clock for the bounds chooses it for display, so a row
  // picked by a local period is also shown with a local date.
  return local_dates(std::move(rows), table + QLatin1Char('.') + date_column);
}

// Works on its own copy and returns it, so the caller must assign the result back. A key missing
// from the row is added by the insert, so pass just the keys that were selected.
Record readable(Record row, const QStringList& keys) {
  for (const QString& key : keys) row.insert(key, CustomerRepository::_readable(row.value(key)));
  return row;
}

}  // namespace

// ---------------------------------------------------------------- documents

Records ReportRepository::sales_report(const QVariant& start_date, const QVariant& end_date,
                                       const QVariant& warehouse_id) {
  // The status marks a cancelled sale, which the totals leave out; a
  // returned one is listed as the register lists it: the paper's total,
  // what the returns took, what is left, and partly or wholly returned.
  Records rows = document_list(QStringLiteral("SELECT invoice_no AS number, invoice_date AS date, total, tax, paid, "
                                              "remaining, payment_method, status, ") +
                                   sale_returns_columns(QStringLiteral("sales_invoices.id")) +
                                   QStringLiteral(" FROM sales_invoices WHERE 1=1"),
                               QStringLiteral("sales_invoices"), QStringLiteral("invoice_date"), start_date, end_date,
                               warehouse_id, QStringLiteral("sales_invoices.id"));
  // Read once for the whole list, not once for each sale.
  const int places = store_currency_decimals();
  for (Record& row : rows) {
    list_sale_with_returns(row, places);
    // Taken out rather than read, so this helper key does not reach the report. When it is empty
    // the row keeps the status it has, which is how a cancelled sale stays marked.
    const QString state = row.take(QStringLiteral("return_state")).toString();
    if (!state.isEmpty()) row.insert(QStringLiteral("status"), state);
    // These columns go after list_sale_with_returns has run, so the removal cannot move above that
    // call.
    for (const char* key : {"tax", "returns_count"}) row.remove(QString::fromLatin1(key));
  }
  return rows;
}

// The left join keeps a return whose invoice cannot be found; its `reference` is then null. The
// status is not selected, so the rows do not tell completed returns from others.
Records ReportRepository::sales_returns_report(const QVariant& start_date, const QVariant& end_date,
                                               const QVariant& warehouse_id) {
  return document_list(
      QStringLiteral("SELECT sales_returns.return_no AS number, sales_returns.return_date AS date, "
                     "sales_invoices.invoice_no AS reference, sales_returns.total AS total, "
                     "sales_returns.refund_amount AS refunded, sales_returns.notes AS notes FROM sales_returns "
                     "LEFT JOIN sales_invoices ON sales_invoices.id = sales_returns.invoice_id WHERE 1=1"),
      QStringLiteral("sales_returns"), QStringLiteral("return_date"), start_date, end_date, warehouse_id,
      QStringLiteral("sales_returns.id"));
}

// The inner join lists an expense only when its category row exists. The settled figure comes from
// the shared expense_settled_sql fragment, and the UTC expense date is turned to local time by
// document_list.
Records ReportRepository::expenses_report(const QVariant& start_date, const QVariant& end_date,
                                          const QVariant& warehouse_id) {
  return document_list(
      QStringLiteral("SELECT expenses.expense_no AS number, expenses.expense_date AS date, "
                     "expense_categories.name AS category, expenses.payee AS payee, expenses.amount AS amount, "
                     "expenses.tax AS tax, expenses.total AS total, expenses.payment_method AS payment_method, ") +
          expense_settled_sql() +
          QStringLiteral(" AS settled "
                         "FROM expenses JOIN expense_categories ON expense_categories.id = expenses.category_id "
                         "WHERE 1=1"),
      QStringLiteral("expenses"), QStringLiteral("expense_date"), start_date, end_date, warehouse_id,
      QStringLiteral("expenses.id"));
}

// The customer's name is readable only after CustomerRepository::_readable, so SQL cannot make the
// final choice of payer: both names are fetched and one is picked in the loop below. The left join
// keeps receipts from payers who are not customers.
Records ReportRepository::receipts_report(const QVariant& start_date, const QVariant& end_date,
                                          const QVariant& warehouse_id) {
  Records rows = document_list(
      QStringLiteral("SELECT receipt_vouchers.receipt_no AS number, receipt_vouchers.receipt_date AS date, "
                     "customers.name AS customer_name, receipt_vouchers.payer_name AS payer_name, "
                     "receipt_vouchers.amount AS amount, receipt_vouchers.payment_method AS payment_method, "
                     "receipt_vouchers.reference_no AS reference_no FROM receipt_vouchers "
                     "LEFT JOIN customers ON customers.id = receipt_vouchers.customer_id WHERE 1=1"),
      QStringLiteral("receipt_vouchers"), QStringLiteral("receipt_date"), start_date, end_date, warehouse_id,
      QStringLiteral("receipt_vouchers.id"));
  for (Record& row : rows) {
    // COALESCE(customer's name, payer_name, ''), the customer's name readable.
    const QVariant customer = row.take(QStringLiteral("customer_name"));
    // Both helper names are taken out of the row before `payer` is inserted, so the report shows
    // one name column. With neither name the payer is empty text, not null.
    const QVariant payer = row.take(QStringLiteral("payer_name"));
    row.insert(QStringLiteral("payer"), !customer.isNull() ? CustomerRepository::_readable(customer)
                                        : !payer.isNull()  ? payer
                                                           : QVariant(QString()));
  }
  return rows;
}

// Supplier names are shown as stored, so here the choice between supplier and payee can stay in
// SQL.
Records ReportRepository::payments_report(const QVariant& start_date, const QVariant& end_date,
                                          const QVariant& warehouse_id) {
  return document_list(
      QStringLiteral("SELECT payment_vouchers.payment_no AS number, payment_vouchers.payment_date AS date, "
                     "COALESCE(suppliers.name, payment_vouchers.payee_name, '') AS payee, "
                     "payment_vouchers.amount AS amount, payment_vouchers.payment_method AS payment_method, "
                     "payment_vouchers.reference_no AS reference_no FROM payment_vouchers "
                     "LEFT JOIN suppliers ON suppliers.id = payment_vouchers.supplier_id WHERE 1=1"),
      QStringLiteral("payment_vouchers"), QStringLiteral("payment_date"), start_date, end_date, warehouse_id,
      QStringLiteral("payment_vouchers.id"));
}

// ---------------------------------------------------------------- summary

Record ReportRepository::summary(const QVariant& start_date, const QVariant& end_date, const QVariant& warehouse_id) {
  const Period period = period_of(start_date, end_date);
  // Each entry describes one total as pieces of SQL pasted into the statement unescaped, so they
  // have to stay constants of the code and not come from input. `condition` cannot be empty,
  // because the period and warehouse tests are joined to it with AND; "1=1" stands for no
  // condition.
  struct Figure {
    const char* key;
    const char* table;
    const char* sum;
    const char* condition;
    const char* date_column;
  };
  // Sales and their returns are kept apart: a sale of 100 with 30 returned adds 100 to `sales` and
  // 30 to `sales_returns`, each in the period of its own date. A purchase of 100 with 30 returned
  // counts 70 in the purchase's period, whatever day the goods went back, and MAX with two
  // arguments keeps it from going below zero.
  static const Figure figures[] = {
      {"sales", "sales_invoices", "total", "status IN ('completed', 'returned')", "invoice_date"},
      {"sales_returns", "sales_returns", "total", "status = 'completed'", "return_date"},
      // A purchase counts what is left of it after its returns, as its
      // register and the supplier's account read it.
      {"purchases", "purchase_invoices",
       "MAX(total - (SELECT COALESCE(SUM(pr.total), 0) FROM purchase_returns pr "
       "WHERE pr.invoice_id = purchase_invoices.id AND pr.status != 'cancelled'), 0)",
       "status IN ('completed', 'returned')", "invoice_date"},
      {"expenses", "expenses", "total", "1=1", "expense_date"},
      {"receipts", "receipt_vouchers", "amount", "1=1", "receipt_date"},
      {"payments", "payment_vouchers", "amount", "1=1", "payment_date"},
  };
  // Every figure in one statement: one step through the database (one
  // round trip for a device on the local network) instead of one each.
  QVariantList params;
  QStringList columns;
  for (const Figure& figure : figures) {
    const QString table = QString::fromLatin1(figure.table);
    // Each figure is a complete scalar subquery with its own filter, so one with no matching rows
    // gives 0 and does not affect the others.
    QString sql = QStringLiteral("(SELECT COALESCE(SUM(%1), 0) FROM %2 WHERE %3")
                      .arg(QString::fromLatin1(figure.sum), table, QString::fromLatin1(figure.condition));
    // Values join the shared list in the order the subqueries will stand in the final SELECT, so
    // the columns must not be reordered after this loop.
    sql += period_condition(period, table + QLatin1Char('.') + QString::fromLatin1(figure.date_column), params);
    sql += warehouse_condition(warehouse_id, table + QStringLiteral(".warehouse_id"), params);
    columns << sql + QLatin1Char(')');
  }
  // This subquery has no condition before the warehouse test, hence the WHERE keyword. The period
  // is not applied: it values the stock as it stands now, at each product's average cost.
  columns << QStringLiteral("(SELECT COALESCE(SUM(product_stocks.current_balance * products.average_cost), 0) "
                            "FROM product_stocks JOIN products ON products.id = product_stocks.product_id") +
                 warehouse_condition(warehouse_id, QStringLiteral("product_stocks.warehouse_id"), params,
                                     QStringLiteral("WHERE")) +
                 QLatin1Char(')');
  // The sum of every customer's balance is the openings plus the whole
  // sub-ledger (its rows go with their customer): one pass over the
  // ledger instead of a look-up of each customer's rows, and the same
  // figure as the reconciliation's.
  columns << QStringLiteral(
      "(SELECT COALESCE(SUM(opening_balance), 0) FROM customers) + "
      "(SELECT COALESCE(SUM(debit - credit), 0) FROM customer_transactions)");
  const QString sql = QStringLiteral("SELECT ") + columns.join(QStringLiteral(", "));
  // The values are moved out of the row while the session is open, so nothing tied to the
  // connection outlives it.
  const QVariantList values = db_session([&](Connection& c) {
    std::optional<Row> row = c.execute(sql, params).fetchone();
    return row ? row->take_values() : QVariantList();
  });
  // A column that is not there reads as 0.0, so a missing row gives zero figures instead of an
  // index out of range.
  const auto figure_at = [&values](qsizetype column) {
    return column < values.size() ? number(values.at(column)) : 0.0;
  };
  Record result;
  qsizetype column = 0;
  // The running index repeats the order in which the columns were added: the table of figures,
  // then stock value, then customers' balance. A new column must be read at the same place in this
  // sequence, or the later figures shift under the wrong keys.
  for (const Figure& figure : figures) result.insert(QString::fromLatin1(figure.key), figure_at(column++));
  result.insert(QStringLiteral("net_sales"),
                result.value(QStringLiteral("sales")).toDouble() - result.value(QStringLiteral("sales_returns")).toDouble());
  result.insert(QStringLiteral("stock_value"), figure_at(column++));
  // Neither the period nor the warehouse narrows this figure; it is what all customers owe now.
  result.insert(QStringLiteral("customers_balance"), figure_at(column++));
  return result;
}

// ---------------------------------------------------------------- employees

Records ReportRepository::employee_sales_report(const QVariant& start_date, const QVariant& end_date,
                                                const QVariant& warehouse_id) {
  const Period period = period_of(start_date, end_date);
  // Whether a payment method is a card or transfer: tested once for each
  // employee's method, on the sums of that method's invoices, rather than
  // on every invoice.
  const QString card = QStringLiteral(
      "(LOWER(COALESCE(g.method, '')) LIKE '%شبكة%' "
      "OR LOWER(COALESCE(g.method, '')) LIKE '%mada%' "
      "OR LOWER(COALESCE(g.method, '')) LIKE '%card%' "
      "OR LOWER(COALESCE(g.method, '')) LIKE '%visa%' "
      "OR LOWER(COALESCE(g.method, '')) LIKE '%bank%' "
      "OR LOWER(COALESCE(g.method, '')) LIKE '%تحويل%')");
  // Both fragments refer to fixed aliases, `users` here and `g` in the card test, so a query that
  // uses them has to name its tables that way. A sale with no known user ends up under user id 0
  // with the last of these names.
  const QString employee = QStringLiteral("COALESCE(users.full_name, users.username, 'غير محدد')");

  // Sales with returns are read one by one, to count what is left of each
  // as the sales list does; the others are summed by the database.
  const QString with_returns = QStringLiteral(
      "sales_invoices.id IN (SELECT sr.invoice_id FROM sales_returns sr WHERE sr.status = 'completed')");
  QVariantList sales_params;
  // One row for each user and payment method. `paid_in` adds only the positive payments and feeds
  // the cash column, while `paid` adds them all and feeds the card column. The NOT before
  // `with_returns` mirrors the test in the second query, so no invoice is counted by both.
  QString methods_sql = QStringLiteral(
      "SELECT sales_invoices.created_by_user_id AS user_ref, sales_invoices.payment_method AS method, "
      "COUNT(sales_invoices.id) AS invoices, "
      "SUM(CASE WHEN COALESCE(sales_invoices.paid, 0) > 0 THEN sales_invoices.paid ELSE 0 END) AS paid_in, "
      "SUM(COALESCE(sales_invoices.paid, 0)) AS paid, SUM(sales_invoices.remaining) AS remaining, "
      "SUM(sales_invoices.total) AS total FROM sales_invoices "
      "WHERE sales_invoices.status IN ('completed', 'returned') AND NOT ") + with_returns;
  methods_sql += period_condition(period, QStringLiteral("sales_invoices.invoice_date"), sales_params);
  methods_sql += warehouse_condition(warehouse_id, QStringLiteral("sales_invoices.warehouse_id"), sales_params);
  methods_sql += QStringLiteral(" GROUP BY sales_invoices.created_by_user_id, sales_invoices.payment_method");
  QVariantList returned_params;
  // Returns one row for each sale that has completed returns, carrying the columns that
  // list_after_returns works on. The card test is selected as `is_card`, so these sales are sorted
  // into cash and card by the same rule as the summed ones.
  QString returned_sql =
      QStringLiteral(
          "SELECT COALESCE(users.id, 0) AS user_id, %1 AS employee, %2 AS is_card, g.total, g.tax, g.paid, "
          "g.remaining, g.returns_count, g.returned_total, g.returned_tax, g.refunded FROM (SELECT "
          "sales_invoices.created_by_user_id AS user_ref, sales_invoices.payment_method AS method, "
          "sales_invoices.total AS total, sales_invoices.tax AS tax, COALESCE(sales_invoices.paid, 0) AS paid, "
          "sales_invoices.remaining AS remaining, ")
          .arg(employee, card) +
      sale_returns_columns(QStringLiteral("sales_invoices.id")) +
      QStringLiteral(" FROM sales_invoices WHERE sales_invoices.status IN ('completed', 'returned') AND ") +
      with_returns;
  // The filters go in while the inner SELECT is still open; once the closing bracket and alias `g`
  // are added, sales_invoices can no longer be named.
  returned_sql += period_condition(period, QStringLiteral("sales_invoices.invoice_date"), returned_params);
  returned_sql += warehouse_condition(warehouse_id, QStringLiteral("sales_invoices.warehouse_id"), returned_params);
  returned_sql += QStringLiteral(") g LEFT JOIN users ON users.id = g.user_ref");
  // A single arg() call fills its markers in one pass, so the percent signs inside the inserted
  // LIKE patterns are not read as markers. The outer grouping folds a user's methods into one row:
  // a cash sale of 100 with 60 paid gives cash_sales 60, credit_sales 40 and total_sales 100.
  const QString sales_sql =
      QStringLiteral(
          "SELECT COALESCE(users.id, 0) AS user_id, %1 AS employee, SUM(g.invoices) AS invoices_count, "
          "COALESCE(SUM(CASE WHEN NOT %2 THEN g.paid_in ELSE 0 END), 0) AS cash_sales, "
          "COALESCE(SUM(CASE WHEN %2 THEN g.paid ELSE 0 END), 0) AS card_sales, "
          "COALESCE(SUM(g.remaining), 0) AS credit_sales, COALESCE(SUM(g.total), 0) AS total_sales "
          "FROM (%3) g LEFT JOIN users ON users.id = g.user_ref GROUP BY COALESCE(users.id, 0), employee")
          .arg(employee, card, methods_sql);

  // The movements are read in one pass and each finds its shift and user
  // by key: reached from the users through their shifts, every movement
  // ever made was looked up one by one before the period was tested.
  QVariantList movement_params;
  // In SQLite a CROSS JOIN fixes the join order, so the movements stay the outer loop. Sessions
  // are counted DISTINCT because one shift has many movements. A movement type not named in the
  // CASE lists adds no amount, though its shift is still counted.
  QString movement_sql =
      QStringLiteral(
          "SELECT users.id AS user_id, %1 AS employee, COUNT(DISTINCT cashier_sessions.id) AS sessions_count, "
          "COALESCE(SUM(CASE WHEN cash_drawer_movements.movement_type = 'opening' "
          "THEN cash_drawer_movements.amount ELSE 0 END), 0) AS opening_amount, "
          "COALESCE(SUM(CASE WHEN cash_drawer_movements.movement_type IN ('sale', 'receipt', 'cash_in') "
          "THEN cash_drawer_movements.amount ELSE 0 END), 0) AS cash_received, "
          "COALESCE(SUM(CASE WHEN cash_drawer_movements.movement_type IN ('payment', 'cash_out') "
          "THEN cash_drawer_movements.amount ELSE 0 END), 0) AS cash_paid_out "
          "FROM cash_drawer_movements CROSS JOIN cashier_sessions ON cashier_sessions.id = "
          "cash_drawer_movements.session_id CROSS JOIN users ON users.id = cashier_sessions.user_id WHERE 1=1")
          .arg(employee);
  // Only the period is applied here, so the shift and drawer columns cover a user's movements
  // whatever warehouse was asked for.
  movement_sql += period_condition(period, QStringLiteral("cash_drawer_movements.movement_date"), movement_params);
  movement_sql += QStringLiteral(" GROUP BY users.id, employee");

  Records returned_rows;
  int places = 2;
  // The decimals and the three result sets are read in one session over the same connection;
  // `places` and `returned_rows` are filled by reference, the other two come back as the pair.
  const auto [sales_rows, movement_rows] = db_session([&](Connection& c) {
    places = store_currency_decimals(c);
    returned_rows = c.execute(returned_sql, returned_params).fetchall_maps();
    return std::make_pair(c.execute(sales_sql, sales_params).fetchall_maps(),
                          c.execute(movement_sql, movement_params).fetchall_maps());
  });

  // A QHash has no dependable order, so the users are also remembered in the order they first
  // appear; that order settles ties in the final sort.
  QList<qint64> order;
  QHash<qint64, Record> by_user;
  // Gives a row all its columns at zero, so a user with only sales or only drawer movements still
  // has a complete row.
  const auto blank = [](const QVariant& employee_name) {
    Record row{{"employee", employee_name}, {"sessions_count", 0}, {"invoices_count", 0}};
    for (const char* key : {"cash_sales", "card_sales", "credit_sales", "total_sales", "opening_amount",
                            "cash_received", "cash_paid_out", "cash_to_deliver"}) {
      row.insert(QString::fromLatin1(key), 0.0);
    }
    return row;
  };
  for (const Record& sales : sales_rows) {
    const qint64 user = to_int(sales.value(QStringLiteral("user_id")));
    Record row = blank(sales.value(QStringLiteral("employee")));
    row.insert(QStringLiteral("invoices_count"), to_int(sales.value(QStringLiteral("invoices_count"))));
    for (const char* key : {"cash_sales", "card_sales", "credit_sales", "total_sales"}) {
      row.insert(QString::fromLatin1(key), number(sales.value(QString::fromLatin1(key))));
    }
    if (!by_user.contains(user)) order.append(user);
    by_user.insert(user, row);
  }
  // Iterates over copies because list_after_returns changes the sale in place.
  for (Record sale : returned_rows) {
    const qint64 user = to_int(sale.value(QStringLiteral("user_id")));
    if (!by_user.contains(user)) {
      order.append(user);
      by_user.insert(user, blank(sale.value(QStringLiteral("employee"))));
    }
    // Its total too, so that the row's total is its split.
    list_after_returns(sale, places, true);
    // The reference stays valid because nothing is inserted into `by_user` before the loop's next
    // round; keep new insertions above this line.
    Record& row = by_user[user];
    const auto add = [&row](const char* key, double amount) {
      const QString name = QString::fromLatin1(key);
      row.insert(name, number(row.value(name)) + amount);
    };
    row.insert(QStringLiteral("invoices_count"), to_int(row.value(QStringLiteral("invoices_count"))) + 1);
    // Paid, remaining and total are read after list_after_returns has run, and added to what the
    // summed query gave this user. The invoice count rises by one for each such sale, since the
    // summed query left it out.
    add(to_int(sale.value(QStringLiteral("is_card"))) != 0 ? "card_sales" : "cash_sales",
        number(sale.value(QStringLiteral("paid"))));
    add("credit_sales", number(sale.value(QStringLiteral("remaining"))));
    add("total_sales", number(sale.value(QStringLiteral("total"))));
  }
  for (const Record& movements : movement_rows) {
    const qint64 user = to_int(movements.value(QStringLiteral("user_id")));
    // Users who had a shift but made no sale in the period get a row here.
    if (!by_user.contains(user)) {
      order.append(user);
      by_user.insert(user, blank(movements.value(QStringLiteral("employee"))));
    }
    Record& row = by_user[user];
    row.insert(QStringLiteral("sessions_count"), to_int(movements.value(QStringLiteral("sessions_count"))));
    const double opening = number(movements.value(QStringLiteral("opening_amount")));
    const double received = number(movements.value(QStringLiteral("cash_received")));
    const double paid_out = number(movements.value(QStringLiteral("cash_paid_out")));
    row.insert(QStringLiteral("opening_amount"), opening);
    row.insert(QStringLiteral("cash_received"), received);
    row.insert(QStringLiteral("cash_paid_out"), paid_out);
    // What the drawer should hold: an opening of 200, 900 received and 150 paid out leave 950 to
    // deliver.
    row.insert(QStringLiteral("cash_to_deliver"), opening + received - paid_out);
  }
  Records result;
  for (const qint64 user : order) result.append(by_user.value(user));
  // Highest sales first. The sort is stable, so users with equal totals, such as those with none,
  // keep the order in which they were met.
  std::stable_sort(result.begin(), result.end(), [](const Record& a, const Record& b) {
    return a.value(QStringLiteral("total_sales")).toDouble() > b.value(QStringLiteral("total_sales")).toDouble();
  });
  return result;
}

// ---------------------------------------------------------------- customers and stock

Records ReportRepository::customers_report() {
  // The left join keeps customers without transactions, whose balance is then the opening alone.
  // The opening stands outside the sums, so it is not repeated for each joined row: 50 opening,
  // 200 debit and 120 credit give 130 owed. The first 500 customers by id are listed.
  Records rows = db_session([](Connection& c) {
    return c
        .execute(QStringLiteral(
            "SELECT customers.code AS code, customers.name AS name, customers.phone AS phone, "
            "customers.opening_balance + COALESCE(SUM(customer_transactions.debit), 0) - "
            "COALESCE(SUM(customer_transactions.credit), 0) AS balance FROM customers "
            "LEFT JOIN customer_transactions ON customer_transactions.customer_id = customers.id "
            "GROUP BY customers.id ORDER BY customers.id LIMIT 500"))
        .fetchall_maps();
  });
  // Done after the query because these two columns are not readable as stored, so SQL could not
  // usefully sort or search by them.
  for (Record& row : rows) row = readable(row, {QStringLiteral("name"), QStringLiteral("phone")});
  return rows;
}

// Shows balances as they stand now, with no period. Lines at zero are left out, while negative
// balances are listed and give a negative value.
Records ReportRepository::inventory_report(const QVariant& warehouse_id) {
  QVariantList params;
  QString sql = QStringLiteral(
      "SELECT products.code AS code, products.name_ar AS product, warehouses.name AS warehouse, "
      "COALESCE(product_stocks.current_balance, 0) AS quantity, products.average_cost AS average_cost, "
      "COALESCE(product_stocks.current_balance, 0) * products.average_cost AS value FROM product_stocks "
      "JOIN products ON products.id = product_stocks.product_id "
      "JOIN warehouses ON warehouses.id = product_stocks.warehouse_id "
      "WHERE COALESCE(product_stocks.current_balance, 0) <> 0");
  sql += warehouse_condition(warehouse_id, QStringLiteral("warehouses.id"), params);
  sql += QStringLiteral(" ORDER BY products.name_ar, warehouses.id LIMIT 1000");
  return db_session([&](Connection& c) { return c.execute(sql, params).fetchall_maps(); });
}

Records ReportRepository::product_stock_card(qint64 product_id, const QVariant& start_date, const QVariant& end_date,
                                             const QVariant& warehouse_id) {
  // The product id is the first placeholder in the text, so it goes in before the period and
  // warehouse values.
  QVariantList params{product_id};
  // A movement's quantity is signed and is split into two columns that are never negative: -3
  // shows as 0 in and 3 out. There is no row limit, since a missing line would break a balance
  // carried down from stock_card_opening.
  QString sql = QStringLiteral(
      "SELECT stock_movements.movement_date AS date, stock_movements.movement_type AS type, "
      "stock_movements.notes AS reference, warehouses.name AS warehouse, "
      "CASE WHEN stock_movements.quantity > 0 THEN stock_movements.quantity ELSE 0 END AS qty_in, "
      "CASE WHEN stock_movements.quantity < 0 THEN -stock_movements.quantity ELSE 0 END AS qty_out "
      "FROM stock_movements JOIN warehouses ON warehouses.id = stock_movements.warehouse_id "
      "WHERE stock_movements.product_id = ?");
  sql += period_condition(period_of(start_date, end_date), QStringLiteral("stock_movements.movement_date"), params);
  sql += warehouse_condition(warehouse_id, QStringLiteral("stock_movements.warehouse_id"), params);
  // Sorted on the stored stamps before they are turned to local time, with the id deciding between
  // movements of the same moment.
  sql += QStringLiteral(" ORDER BY stock_movements.movement_date, stock_movements.id");
  Records rows = db_session([&](Connection& c) { return c.execute(sql, params).fetchall_maps(); });
  return local_dates(std::move(rows), QStringLiteral("stock_movements.movement_date"));
}

// Gives the balance to carry into product_stock_card. Pass the same start and warehouse to both:
// this takes movements strictly before the start and the card takes those from the start on, so a
// movement falls on one side only.
double ReportRepository::stock_card_opening(qint64 product_id, const QVariant& start_date,
                                            const QVariant& warehouse_id) {
  QVariantList params{product_id};
  QString sql = QStringLiteral("SELECT COALESCE(SUM(opening_balance), 0) FROM product_stocks WHERE product_id = ?");
  sql += warehouse_condition(warehouse_id, QStringLiteral("warehouse_id"), params);
  const QString start = start_date.isNull() ? QString() : start_date.toString();
  return db_session([&](Connection& c) {
    double opening = scalar(c, sql, params);
    // With no start nothing comes before the card, so the stored opening balance is the whole
    // answer.
    if (start.isEmpty()) return opening;
    QVariantList before{product_id, utc_start(start)};
    QString earlier = QStringLiteral(
        "SELECT COALESCE(SUM(quantity), 0) FROM stock_movements WHERE product_id = ? AND movement_date < ?");
    earlier += warehouse_condition(warehouse_id, QStringLiteral("warehouse_id"), before);
    // A stored opening of 10 with earlier movements of +5 and -3 gives 12. Quantities are signed,
    // so one sum covers both directions.
    return opening + scalar(c, earlier, before);
  });
}

// ---------------------------------------------------------------- journal primitives

double _debit_balance(const AccountTotals& totals) {
  // Floored at zero: debit 120 and credit 50 give 70, the reverse gives 0. Empty totals, as for an
  // account without postings, give 0.
  return std::max(number(totals.value(QStringLiteral("debit"))) - number(totals.value(QStringLiteral("credit"))), 0.0);
}

// For the same totals at most one of the two helpers is above zero, so subtracting one from the
// other brings back the signed balance.
double _credit_balance(const AccountTotals& totals) {
  return std::max(number(totals.value(QStringLiteral("credit"))) - number(totals.value(QStringLiteral("debit"))), 0.0);
}

// Runs on the caller's connection, so it takes part in the caller's session. An account without
// postings in the period has no entry; callers look it up with value(), which gives empty totals
// that read as zero.
QMap<QString, AccountTotals> ReportRepository::_account_balances(Connection& c, const QVariant& start_date,
                                                                 const QVariant& end_date) {
  QVariantList params;
  QString sql = QStringLiteral(
      "SELECT accounts.code AS code, COALESCE(SUM(journal_items.debit), 0) AS debit, "
      "COALESCE(SUM(journal_items.credit), 0) AS credit FROM journal_items "
      "JOIN journal_entries ON journal_entries.id = journal_items.entry_id "
      "JOIN accounts ON accounts.id = journal_items.account_id");
  // Nothing before this tests anything, so the period opens the WHERE itself; without a period all
  // postings are summed.
  sql += period_condition(period_of(start_date, end_date), QStringLiteral("journal_entries.entry_date"), params,
                          QStringLiteral("WHERE"));
  sql += QStringLiteral(" GROUP BY accounts.id");
  QMap<QString, AccountTotals> totals;
  for (const Row& row : c.execute(sql, params)) {
    // The key is the first selected column, so the account code must stay first in the SELECT.
    totals.insert(row[0].toString(), row.to_map());
  }
  return totals;
}

double ReportRepository::_account_activity(Connection& c, const QVariant& account_code,
                                           const QString& reference_type, const QString& side,
                                           const QVariant& start_date, const QVariant& end_date,
                                           const QVariant& warehouse_id) {
  // The side names the summed column, so no other text may reach the SQL.
  if (side != QStringLiteral("debit") && side != QStringLiteral("credit")) {
    throw std::invalid_argument("side must be debit or credit");
  }
  // The values follow the text of the WHERE: code, reference type, then warehouse, then period.
  // The document join added in between has no placeholder.
  QVariantList params{account_code.toString(), reference_type};
  QString sql = QStringLiteral(
                    "SELECT COALESCE(SUM(journal_items.%1), 0) FROM journal_items "
                    "JOIN journal_entries ON journal_entries.id = journal_items.entry_id "
                    "JOIN accounts ON accounts.id = journal_items.account_id")
                    .arg(side);
  // Journal entries carry no warehouse in this query, so it is taken from the document they refer
  // to. Only these two reference types are mapped; for another type the warehouse is not applied.
  // The inner join also drops entries whose document row is gone, but only when a warehouse was
  // asked for.
  QString document;
  if (warehouse_given(warehouse_id)) {
    if (reference_type == QStringLiteral("sales_invoice")) document = QStringLiteral("sales_invoices");
    if (reference_type == QStringLiteral("sales_return")) document = QStringLiteral("sales_returns");
  }
  if (!document.isEmpty()) {
    sql += QStringLiteral(" JOIN %1 ON %1.id = journal_entries.reference_id ").arg(document);
  }
  sql += QStringLiteral(" WHERE accounts.code = ? AND journal_entries.reference_type = ?");
  if (!document.isEmpty()) sql += warehouse_condition(warehouse_id, document + QStringLiteral(".warehouse_id"), params);
  sql += period_condition(period_of(start_date, end_date), QStringLiteral("journal_entries.entry_date"), params);
  return scalar(c, sql, params);
}

// ---------------------------------------------------------------- journal statements

Records ReportRepository::trial_balance() {
  // Covers the whole journal without a period. The two sides are tested separately, not by their
  // difference, so an account with 100 debit and 100 credit is still listed; it drops out only
  // when both sums are practically zero.
  return logged([] {
    return db_session([](Connection& c) {
      return c
          .execute(QStringLiteral(
              "SELECT accounts.code AS code, accounts.name_ar AS name, COALESCE(SUM(journal_items.debit), 0) AS debit, "
              "COALESCE(SUM(journal_items.credit), 0) AS credit FROM journal_items "
              "JOIN accounts ON accounts.id = journal_items.account_id GROUP BY accounts.id "
              "HAVING ABS(COALESCE(SUM(journal_items.debit), 0)) > 0.0001 "
              "OR ABS(COALESCE(SUM(journal_items.credit), 0)) > 0.0001 ORDER BY accounts.code"))
          .fetchall_maps();
    });
  });
}

Record ReportRepository::income_statement(const QVariant& start_date, const QVariant& end_date,
                                          const QVariant& warehouse_id) {
  return db_session([&](Connection& c) {
    const QMap<QString, AccountTotals> totals = _account_balances(c, start_date, end_date);
    const auto activity = [&](const QString& code, const QString& reference_type, const QString& side) {
      return _account_activity(c, code, reference_type, side, start_date, end_date, warehouse_id);
    };
    // One account holds sales and their returns, told apart by reference type and side: credits
    // from invoices are the gross sales, debits from returns are what came back. The cost of goods
    // is handled the same way with the sides swapped.
    const double gross_sales = activity(ACCOUNT_SALES, QStringLiteral("sales_invoice"), QStringLiteral("credit"));
    const double returns = activity(ACCOUNT_SALES, QStringLiteral("sales_return"), QStringLiteral("debit"));
    const double cogs = activity(ACCOUNT_COGS, QStringLiteral("sales_invoice"), QStringLiteral("debit")) -
                        activity(ACCOUNT_COGS, QStringLiteral("sales_return"), QStringLiteral("credit"));
    double expenses = 0.0;
    double other_income = 0.0;
    // The two branches find expenses and other income differently. One warehouse needs the
    // documents behind the postings, since accounts are shared by all; the whole shop can start
    // from the account totals.
    if (warehouse_given(warehouse_id)) {
      // The expense amounts without their tax, as account 5201 holds them.
      QVariantList params{warehouse_id};
      const QString sql = QStringLiteral("SELECT COALESCE(SUM(amount), 0) FROM expenses WHERE warehouse_id = ?") +
                          period_condition(period_of(start_date, end_date), QStringLiteral("expenses.expense_date"),
                                           params);
      // These are the expense documents themselves; the query below leaves their postings to the
      // expenses account out, so they are not counted twice.
      expenses = scalar(c, sql, params);
      // Every other revenue and expense posting of the period at its net,
      // as the whole shop's statement counts it, where its document is of
      // this warehouse. A posting whose document names no warehouse (a cost
      // typed on a product, a manual entry) is the main warehouse's, so the
      // warehouses' statements add up to the shop's.
      QVariantList other_params{ACCOUNT_SALES, ACCOUNT_COGS, ACCOUNT_EXPENSES};
      // The two NOT conditions remove exactly what was counted above: sales and cost postings of
      // invoices and returns, and expense documents on the expenses account. Everything else on a
      // revenue or expense account stays in, even a posting to the sales account by another kind
      // of entry. The codes fill the first three placeholders in this order.
      QString other_sql = QStringLiteral(
          "SELECT COALESCE(SUM(CASE WHEN accounts.account_type = 'Revenue' "
          "THEN journal_items.credit - journal_items.debit ELSE 0 END), 0), "
          "COALESCE(SUM(CASE WHEN accounts.account_type = 'Expense' "
          "THEN journal_items.debit - journal_items.credit ELSE 0 END), 0) "
          "FROM journal_items JOIN journal_entries ON journal_entries.id = journal_items.entry_id "
          "JOIN accounts ON accounts.id = journal_items.account_id "
          "WHERE accounts.account_type IN ('Revenue', 'Expense') "
          "AND NOT (accounts.code IN (?, ?) AND journal_entries.reference_type IN ('sales_invoice', 'sales_return')) "
          "AND NOT (accounts.code = ? AND journal_entries.reference_type = 'expense') "
          "AND COALESCE(CASE journal_entries.reference_type "
          "WHEN 'sales_invoice' THEN (SELECT warehouse_id FROM sales_invoices WHERE id = journal_entries.reference_id) "
          "WHEN 'sales_return' THEN (SELECT warehouse_id FROM sales_returns WHERE id = journal_entries.reference_id) "
          "WHEN 'purchase_invoice' THEN (SELECT warehouse_id FROM purchase_invoices "
          "WHERE id = journal_entries.reference_id) "
          "WHEN 'purchase_return' THEN (SELECT warehouse_id FROM purchase_returns "
          "WHERE id = journal_entries.reference_id) "
          "WHEN 'inventory_adjustment' THEN (SELECT warehouse_id FROM inventory_adjustments "
          "WHERE id = journal_entries.reference_id) "
          "WHEN 'receipt_voucher' THEN (SELECT warehouse_id FROM receipt_vouchers "
          "WHERE id = journal_entries.reference_id) "
          "WHEN 'payment_voucher' THEN (SELECT warehouse_id FROM payment_vouchers "
          "WHERE id = journal_entries.reference_id) "
          "WHEN 'expense' THEN (SELECT warehouse_id FROM expenses WHERE id = journal_entries.reference_id) "
          "END, 1) = ?");
      // Bound as an integer on purpose: COALESCE has no column type, so SQLite would not convert a
      // text "1" to match the number 1, and the comparison would find nothing.
      other_params << to_int(warehouse_id);
      other_sql += period_condition(period_of(start_date, end_date), QStringLiteral("journal_entries.entry_date"),
                                    other_params);
      const std::optional<Row> other = c.execute(other_sql, other_params).fetchone();
      other_income = other ? number((*other)[0]) : 0.0;
      expenses += other ? number((*other)[1]) : 0.0;
    } else {
      // Every revenue and expense account of the period counts, so the
      // profit is the balance sheet's: expenses are every expense account
      // less the cost of sales above, other income every revenue account
      // less the net sales above.
      double revenue = 0.0;
      // Revenue grows on the credit side, so the debit-minus-credit net is subtracted from it,
      // while expense accounts add theirs. Accounts of other types are read but change neither
      // sum.
      double spent = 0.0;
      for (const Row& row : c.execute(QStringLiteral("SELECT code, account_type FROM accounts"))) {
        const AccountTotals account = totals.value(row[0].toString());
        const double net = number(account.value(QStringLiteral("debit"))) -
                           number(account.value(QStringLiteral("credit")));
        if (row[1].toString() == QLatin1String("Revenue")) revenue -= net;
        if (row[1].toString() == QLatin1String("Expense")) spent += net;
      }
      // With net sales 900, cost 500, revenue accounts at 950 and expense accounts at 700,
      // expenses become 200 and other income 50. The profit is 900 - 500 + 50 - 200 = 250, the
      // same as 950 - 700.
      expenses = spent - cogs;
      other_income = revenue - (gross_sales - returns);
    }
    const double net_sales = gross_sales - returns;
    const double gross_profit = net_sales - cogs;
    return Record{{"gross_sales", gross_sales},   {"sales_returns", returns},
                  {"net_sales", net_sales},       {"cogs", cogs},
                  {"gross_profit", gross_profit}, {"other_income", other_income},
                  {"total_expenses", expenses},   {"net_profit", gross_profit + other_income - expenses}};
  });
}

Records ReportRepository::balance_sheet() {
  // Only the read is wrapped for logging; the rows are built after the session has closed, from
  // records already copied out.
  const Records accounts = logged([] {
    return db_session([](Connection& c) {
      return c
          .execute(QStringLiteral(
              "SELECT accounts.code AS code, accounts.name_ar AS name, accounts.account_type AS account_type, "
              "COALESCE(SUM(journal_items.debit), 0) AS debit, COALESCE(SUM(journal_items.credit), 0) AS credit "
              "FROM journal_items JOIN accounts ON accounts.id = journal_items.account_id "
              "GROUP BY accounts.id ORDER BY accounts.code"))
          .fetchall_maps();
    });
  });
  static const QHash<QString, QString> sections{
      {QStringLiteral("Asset"), QStringLiteral("الأصول")},
      {QStringLiteral("Liability"), QStringLiteral("الالتزامات")},
      {QStringLiteral("Equity"), QStringLiteral("حقوق الملكية")},
  };
  // Keyed by the English account type, while the rows show the Arabic section name. Sums are kept
  // unrounded and rounded only when a row is made, so roundings do not add up in the totals.
  QHash<QString, double> section_totals;
  double net_profit = 0.0;
  Records rows;
  for (const Record& account : accounts) {
    const QString type = account.value(QStringLiteral("account_type")).toString();
    const double debit = number(account.value(QStringLiteral("debit")));
    const double credit = number(account.value(QStringLiteral("credit")));
    // Revenue and expense accounts get no row of their own; they fold into one profit figure that
    // is later shown under equity.
    if (type == QStringLiteral("Revenue")) {
      net_profit += credit - debit;
      continue;
    }
    if (type == QStringLiteral("Expense")) {
      net_profit -= debit - credit;
      continue;
    }
    // An account of an unknown type is left out of both the rows and the totals.
    if (!sections.contains(type)) continue;
    // Each section is shown positive on its natural side: assets by debit, liabilities and equity
    // by credit. An overdrawn asset therefore appears as a negative balance.
    const double balance = type == QStringLiteral("Asset") ? debit - credit : credit - debit;
    if (std::abs(balance) < 0.0001) continue;
    section_totals[type] += balance;
    rows.append(Record{{"section", sections.value(type)},
                       {"code", account.value(QStringLiteral("code")).toString()},
                       {"name", account.value(QStringLiteral("name"))},
                       {"balance", round3(balance)}});
  }
  const auto fixed_row = [](const QString& section, const QString& name, double balance) {
    return Record{{"section", section}, {"code", QString()}, {"name", name}, {"balance", round3(balance)}};
  };
  rows.append(fixed_row(QStringLiteral("حقوق الملكية"), QStringLiteral("صافي الربح (الأرباح المحتجزة)"), net_profit));
  // Profit has to join equity before the closing total is made, or the two totals would differ by
  // it. Assets 1000, liabilities 300, equity 500 and profit 200 give 1000 on both sides.
  section_totals[QStringLiteral("Equity")] += net_profit;
  rows.append(fixed_row(QStringLiteral("الإجمالي"), QStringLiteral("إجمالي الأصول"),
                        section_totals.value(QStringLiteral("Asset"))));
  rows.append(fixed_row(QStringLiteral("الإجمالي"), QStringLiteral("إجمالي الالتزامات وحقوق الملكية"),
                        section_totals.value(QStringLiteral("Liability")) +
                            section_totals.value(QStringLiteral("Equity"))));
  return rows;
}

Records ReportRows::records() const {
  Records records;
  records.reserve(rows.size());
  for (const QVariantList& values : rows) {
    Record record;
    // A row shorter than the column list gets invalid values for the missing cells, so each record
    // still has all the keys.
    for (qsizetype c = 0; c < columns.size(); ++c) record.insert(columns[c], values.value(c));
    records.append(std::move(record));
  }
  return records;
}

// The table form of the ledger: column names once and bare values per row, which
// ReportRows::records can turn into keyed records.
ReportRows ReportRepository::general_ledger_rows(const QVariant& start_date, const QVariant& end_date) {
  // Ordered by account code, then entry date and entry. The lines are read
  // in their entries' stored order (one pass, where the date index would
  // jump about the table for each entry); the entries, far fewer than their
  // lines, are then put in date order once (entries of one date keeping
  // theirs) and their lines counted out to the accounts in that order, so
  // each account's lines come out in date order without sorting them. A
  // line keeps only its own values while it is read; its row is made once,
  // in the table's order, sharing its entry's number and date and its
  // account's code and name with the other rows that show them.
  QVariantList params;
  // In SQLite NOT INDEXED rules out the date index and CROSS JOIN keeps the entries as the outer
  // loop, which together give the single pass in id order. A line without a description of its own
  // takes its entry's.
  QString sql = QStringLiteral(
      "SELECT journal_entries.entry_no, journal_entries.entry_date, journal_items.account_id, "
      "journal_entries.id, COALESCE(journal_items.description, journal_entries.description), "
      "journal_items.debit, journal_items.credit FROM journal_entries NOT INDEXED "
      "CROSS JOIN journal_items ON journal_items.entry_id = journal_entries.id");
  sql += period_condition(period_of(start_date, end_date), QStringLiteral("journal_entries.entry_date"), params,
                          QStringLiteral("WHERE"));
  sql += QStringLiteral(" ORDER BY journal_entries.id");
  // The positions of the selected columns; a change to the SELECT list must be repeated here. The
  // finished rows also have seven values, so ColumnCount serves for their reserve as well.
  enum Column { EntryNo, Date, AccountId, EntryId, Description, Debit, Credit, ColumnCount };
  return logged([&] {
    return db_session([&](Connection& c) {
      struct Line {
        qint64 account;  // its id as read, then its place among the accounts
        QVariant description;
        double debit;  // real columns: always read as a double
        double credit;
      };
      std::vector<Line> lines;
      // Each entry's number and date and its lines, which follow each other.
      struct Entry {
        QVariant number;
        QVariant date;
        size_t first;
        size_t end;
      };
      std::vector<Entry> entries;
      qint64 last_entry = 0;
      c.for_each_row(sql, params, [&](const RowView& row) {
        if (row.size() < ColumnCount) return;
        const qint64 entry = row.integer(EntryId);
        // Works because the rows arrive ordered by entry id: a changed id means a new entry. The
        // emptiness test covers the first row, whose id has nothing real to be compared with.
        if (entries.empty() || entry != last_entry) {
          entries.push_back(Entry{row.value(EntryNo), row.value(Date), lines.size(), 0});
          last_entry = entry;
        }
        lines.push_back(
            Line{row.integer(AccountId), row.value(Description), row.value(Debit).toDouble(), row.value(Credit).toDouble()});
        // Moved forward after each line, so the entry's lines are the half-open range from `first`
        // to `end`.
        entries.back().end = lines.size();
      });
      // Entries are mostly stored in date order already.
      const auto earlier = [](const Entry& a, const Entry& b) { return a.date.toString() < b.date.toString(); };
      if (!std::is_sorted(entries.begin(), entries.end(), earlier))
        std::stable_sort(entries.begin(), entries.end(), earlier);

      struct Account {
        QVariant code;
        QVariant name;
        size_t end = 0;  // past its last row once counted out
      };
      // Read after the lines: every account a line names exists by then
      // (a line keeps its account), and a line without one is left out.
      std::vector<Account> accounts;
      // Maps an account id to its position in code order, which is also the order of the accounts
      // in the finished table.
      std::unordered_map<qint64, size_t> slot;
      for (const Row& row : c.execute(QStringLiteral("SELECT id, code, name_ar FROM accounts ORDER BY code"))) {
        slot.emplace(row[0].toLongLong(), accounts.size());
        accounts.push_back(Account{row[1], row[2]});
      }
      // Each line's account, then each account's rows counted out: its rows
      // start where the accounts before it end.
      constexpr qint64 kNoAccount = -1;
      for (Line& line : lines) {
        const auto found = slot.find(line.account);
        // From here on the field holds a position in `accounts`, no longer a database id, and -1
        // marks a line whose account was not found. Those lines are not counted and are skipped
        // again when the order is filled.
        line.account = found == slot.end() ? kNoAccount : static_cast<qint64>(found->second);
        if (line.account != kNoAccount) ++accounts[found->second].end;
      }
      size_t total = 0;
      // Turns counts into end positions: accounts with 2, 0 and 3 lines get the ends 2, 2 and 5,
      // and the total becomes 5.
      for (Account& account : accounts) total = account.end += total;
      // Filled from the back: each account's last row first.
      std::vector<std::pair<size_t, size_t>> order(total);  // (entry, line)
      // Going backwards, each line takes the last free place of its account. With ends 2, 2 and 5,
      // the latest line of the third account goes to place 4, the one before it to 3. Each `end`
      // thus runs down to its account's first row, and the dates within an account stay ascending.
      // Testing before decrementing keeps the unsigned counters from wrapping below zero.
      for (auto entry = entries.size(); entry-- > 0;) {
        for (size_t i = entries[entry].end; i-- > entries[entry].first;) {
          if (lines[i].account == kNoAccount) continue;
          order[--accounts[static_cast<size_t>(lines[i].account)].end] = {entry, i};
        }
      }
      ReportRows table{{QStringLiteral("entry_no"), QStringLiteral("date"), QStringLiteral("account_code"),
                        QStringLiteral("account_name"), QStringLiteral("description"), QStringLiteral("debit"),
                        QStringLiteral("credit")},
                       {}};
      table.rows.reserve(static_cast<qsizetype>(total));
      // Each counted line stands in `order` exactly once, which is why its description can be
      // moved out instead of copied. The order of the values must match the column names above.
      for (const auto& [e, i] : order) {
        const Entry& entry = entries[e];
        const Account& account = accounts[static_cast<size_t>(lines[i].account)];
        Line& line = lines[i];
        QVariantList values;
        values.reserve(ColumnCount);
        values << entry.number << entry.date << account.code << account.name << std::move(line.description)
               << QVariant(line.debit) << QVariant(line.credit);
        table.rows.append(std::move(values));
      }
      return table;
    });
  });
}

Records ReportRepository::vat_return(const QVariant& start_date, const QVariant& end_date) {
  const QMap<QString, AccountTotals> totals =
      logged([&] { return db_session([&](Connection& c) { return _account_balances(c, start_date, end_date); }); });
  // Tax on sales collects as a credit, tax on purchases as a debit. Each is floored at zero, so an
  // account standing on its opposite side shows as 0 and not as a negative tax.
  const double output_vat = _credit_balance(totals.value(ACCOUNT_VAT_PAYABLE));
  const double input_vat = _debit_balance(totals.value(ACCOUNT_VAT_RECEIVABLE));
  // Output 150 and input 90 give 60 due; the reverse gives -60, shown as a positive 60 under the
  // refundable label. The sign is carried by the label alone.
  const double net = output_vat - input_vat;
  return Records{
      Record{{"item", QStringLiteral("ضريبة القيمة المضافة على المبيعات (مخرجات)")}, {"amount", round3(output_vat)}},
      Record{{"item", QStringLiteral("ضريبة القيمة المضافة على المشتريات (مدخلات)")}, {"amount", round3(input_vat)}},
      Record{{"item", net < 0 ? QStringLiteral("صافي الضريبة القابلة للاسترداد") : QStringLiteral("صافي الضريبة المستحقة")},
             {"amount", round3(std::abs(net))}},
  };
}

// ---------------------------------------------------------------- agings

namespace {

// Describes a ledger so that customers and suppliers can share one routine. The names are pasted
// into the SQL, so they must be constants. `charge_side` is the column that raises the debt and
// `settling_side` the one that lowers it.
struct AgingLedger {
  const char* parties;
  const char* transactions;
  const char* party_column;
  const char* charge_side;
  const char* settling_side;
  bool decrypt_name;
};

// The upper bounds are inclusive: 30 days is still "current", 31 to 60 is "30_days", 61 to 90
// "60_days", 91 to 120 "90_days", and 121 and up "over_90". A date in the future gives a negative
// age and counts as current.
QString bucket_of(qint64 age) {
  if (age <= 30) return QStringLiteral("current");
  if (age <= 60) return QStringLiteral("30_days");
  if (age <= 90) return QStringLiteral("60_days");
  if (age <= 120) return QStringLiteral("90_days");
  return QStringLiteral("over_90");
}

Records aging(const AgingLedger& ledger) {
  return logged([&] {
    return db_session([&](Connection& c) {
      const QList<Row> parties =
          c.execute(QStringLiteral("SELECT id, name, code, opening_balance FROM %1").arg(QString::fromLatin1(ledger.parties)))
              .fetchall();
      // Every ledger row in one ordered pass, grouped by party in memory.
      QHash<qint64, QList<Row>> transactions;
      // Column positions are used below: party, date, charge, settlement. The ordering puts each
      // party's charges oldest first, which the settling loop depends on.
      for (const Row& row :
           c.execute(QStringLiteral("SELECT %1, transaction_date AS date, %2, %3 FROM %4 ORDER BY %1, transaction_date, id")
                         .arg(QString::fromLatin1(ledger.party_column), QString::fromLatin1(ledger.charge_side),
                              QString::fromLatin1(ledger.settling_side), QString::fromLatin1(ledger.transactions)))) {
        transactions[row[0].toLongLong()].append(row);
      }
      const QDate today = QDate::currentDate();
      Records result;
      for (const Row& party : parties) {
        const QList<Row> rows = transactions.value(party[0].toLongLong());
        const double opening = number(party[3]);
        // A party in credit at the start holds that credit against its charges.
        double credit = opening < 0 ? -opening : 0.0;
        QList<QPair<QString, double>> charges;
        // Placed first and dated far back, so an opening debt is the first to be settled and what
        // remains of it lands in the oldest bucket.
        if (opening > 0) charges.append({QStringLiteral("2000-01-01"), opening});
        for (const Row& row : rows) {
          // Settlements are pooled regardless of their date or of which charge they were meant
          // for, so the pool must be complete before the next loop spends it.
          credit += number(row[3]);
          // Dated by the database's UTC clock; aged in the shop's own days.
          if (number(row[2]) > 0) charges.append({utc_text_to_local(row[1].toString()), number(row[2])});
        }
        // The pool pays the oldest charges first: with charges of 100, 50 and 80 and a credit of
        // 120, what stays open is 0, 30 and 80. Once it is used up, the later charges are left
        // whole. Credit beyond the last charge is dropped, since this report shows debts only.
        for (auto& charge : charges) {
          if (credit >= charge.second) {
            credit -= charge.second;
            charge.second = 0;
          } else {
            charge.second -= credit;
            credit = 0;
          }
        }
        Record buckets{{"current", 0.0}, {"30_days", 0.0}, {"60_days", 0.0}, {"90_days", 0.0}, {"over_90", 0.0}};
        for (const auto& charge : charges) {
          // A remainder of a hundredth or less is treated as settled, which absorbs the rounding
          // noise of the subtractions.
          if (charge.second <= 0.01) continue;
          // Only the day part counts. A date that cannot be read is aged as today, so its amount
          // stays in the report, under "current".
          QDate date = QDate::fromString(charge.first.left(10), QStringLiteral("yyyy-MM-dd"));
          if (!date.isValid()) date = today;
          const QString bucket = bucket_of(date.daysTo(today));
          buckets.insert(bucket, buckets.value(bucket).toDouble() + charge.second);
        }
        double total = 0.0;
        for (const char* key : {"current", "30_days", "60_days", "90_days", "over_90"}) {
          total += buckets.value(QString::fromLatin1(key)).toDouble();
        }
        // Parties who owe nothing, or who are in credit, get no row.
        if (total <= 0.01) continue;
        buckets.insert(QStringLiteral("code"), party[2]);
        buckets.insert(QStringLiteral("name"), ledger.decrypt_name ? CustomerRepository::_readable(party[1]) : party[1]);
        buckets.insert(QStringLiteral("total"), total);
        result.append(buckets);
      }
      return result;
    });
  });
}

}  // namespace

// A customer's debt grows by debits and is settled by credits. The names need
// CustomerRepository::_readable before they are shown, hence the last value.
Records ReportRepository::customer_aging_report() {
  return aging({"customers", "customer_transactions", "customer_id", "debit", "credit", true});
}

// The mirror of the customers: a supplier's credits raise what is owed, debits settle it, and
// names are shown as stored.
Records ReportRepository::supplier_aging_report() {
  return aging({"suppliers", "supplier_transactions", "supplier_id", "credit", "debit", false});
}

// ---------------------------------------------------------------- reconciliation

Records ReportRepository::ar_ap_reconciliation() {
  struct Figures {
    double customers = 0.0;
    double suppliers = 0.0;
    QMap<QString, AccountTotals> totals;
  };
  const Figures figures = logged([] {
    return db_session([](Connection& c) {
      Figures read;
      // Openings plus all ledger rows, customers as debit minus credit and suppliers as credit
      // minus debit, so both come out positive when money is owed.
      read.customers = scalar(c, QStringLiteral(
                                     "SELECT (SELECT COALESCE(SUM(opening_balance), 0) FROM customers) + "
                                     "(SELECT COALESCE(SUM(debit - credit), 0) FROM customer_transactions)"));
      read.suppliers = scalar(c, QStringLiteral(
                                     "SELECT (SELECT COALESCE(SUM(opening_balance), 0) FROM suppliers) + "
                                     "(SELECT COALESCE(SUM(credit - debit), 0) FROM supplier_transactions)"));
      // The two control accounts alone, along the account index: the whole
      // journal's balances are not needed here.
      const QVariantList codes{ACCOUNT_AR, ACCOUNT_AP};
      for (const Row& row : c.execute(
               QStringLiteral("SELECT accounts.code AS code, COALESCE(SUM(journal_items.debit), 0) AS debit, "
                              "COALESCE(SUM(journal_items.credit), 0) AS credit FROM accounts "
                              "JOIN journal_items ON journal_items.account_id = accounts.id "
                              "WHERE accounts.code IN (?, ?) GROUP BY accounts.id"),
               codes)) {
        // An account without postings returns no row because of the inner join; the lookups below
        // then give empty totals and a ledger balance of 0.
        read.totals.insert(row[0].toString(), row.to_map());
      }
      return read;
    });
  });
  const AccountTotals receivable = figures.totals.value(ACCOUNT_AR);
  const AccountTotals payable = figures.totals.value(ACCOUNT_AP);
  const auto row = [](const QString& item, double subledger, double ledger) {
    // Taken from the unrounded figures and rounded once. A gap of 0.004 still counts as matching,
    // while 0.01 does not.
    const double difference = round3(subledger - ledger);
    return Record{{"item", item},
                  {"subledger", round3(subledger)},
                  {"ledger", round3(ledger)},
                  {"difference", difference},
                  {"status", std::abs(difference) < 0.005 ? QStringLiteral("متطابق ✓") : QStringLiteral("غير متطابق ✗")}};
  };
  // Subtracting the two floored balances gives a signed ledger figure: receivables with 40 more
  // credit than debit read as -40, not 0, so they compare properly with a sub-ledger that can also
  // go negative.
  return Records{
      row(QStringLiteral("العملاء (حساب 1201)"), figures.customers, _debit_balance(receivable) - _credit_balance(receivable)),
      row(QStringLiteral("الموردون (حساب 2101)"), figures.suppliers, _credit_balance(payable) - _debit_balance(payable)),
  };
}

}  // namespace tarnu
