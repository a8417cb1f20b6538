#pragma once

// Every report query of the books: document lists, the period summary,
// employee sales and cash, customers, stock and the stock card, the journal
// statements (trial balance, income statement, balance sheet, general
// ledger, VAT return), the agings and the receivables/payables
// reconciliation. Read only; each public method is one unit of work.
//
// Periods and warehouses: the period applies only when both bounds are
// non-empty texts (inclusive, compared as text); a warehouse only when it is
// neither null nor 0. A stored date without a time counts as that day's
// start. Amounts come back as the database sums them; only the balance
// sheet, the VAT return and the reconciliation round what they show.
//
// The document lists, summary, employee, customer, stock, stock-card and
// income-statement reports pass any error on as it comes; the agings, trial
// balance, balance sheet, general ledger, VAT return and reconciliation log
// "فشل إعداد التقرير، يُبلَّغ بالخطأ ولا يُعرض التقرير" with the error first, then pass it on.

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "accounting_pos/database/connection.h"

namespace tarnu {

// One account's unrounded journal totals: {code, debit, credit}.
using AccountTotals = Record;

// The one-sided balances of an account's totals (never negative; an empty
// record gives 0).
double _debit_balance(const AccountTotals& totals);
double _credit_balance(const AccountTotals& totals);

// A report as a table: its column keys and, for each row, the values in the
// columns' order. Lighter than one record per row where a report has many.
struct ReportRows {
  QStringList columns;
  QList<QVariantList> rows;

  // The rows as records keyed by column.
  Records records() const;
};

class ReportRepository {
 public:
  ReportRepository() = default;
  virtual ~ReportRepository() = default;

  // sales, sales_returns, net_sales, purchases, expenses, receipts, payments,
  // stock_value, customers_balance.
  virtual Record summary(const QVariant& start_date = {}, const QVariant& end_date = {},
                         const QVariant& warehouse_id = {});
  // The five document lists: newest 500 by row id.
  virtual Records sales_report(const QVariant& start_date = {}, const QVariant& end_date = {},
                               const QVariant& warehouse_id = {});
  virtual Records sales_returns_report(const QVariant& start_date = {}, const QVariant& end_date = {},
                                       const QVariant& warehouse_id = {});
  virtual Records expenses_report(const QVariant& start_date = {}, const QVariant& end_date = {},
                                  const QVariant& warehouse_id = {});
  virtual Records receipts_report(const QVariant& start_date = {}, const QVariant& end_date = {},
                                  const QVariant& warehouse_id = {});
  virtual Records payments_report(const QVariant& start_date = {}, const QVariant& end_date = {},
                                  const QVariant& warehouse_id = {});
  // Per user, largest total_sales first: employee, sessions_count,
  // invoices_count, cash_sales, card_sales, credit_sales, total_sales,
  // opening_amount, cash_received, cash_paid_out, cash_to_deliver.
  virtual Records employee_sales_report(const QVariant& start_date = {}, const QVariant& end_date = {},
                                        const QVariant& warehouse_id = {});
  // The first 500 customers by id: code, name, phone (readable), balance.
  virtual Records customers_report();
  // Non-zero stock rows: code, product, warehouse, quantity, average_cost, value.
  virtual Records inventory_report(const QVariant& warehouse_id = {});
  // date, type, reference, warehouse, qty_in, qty_out in time order.
  virtual Records product_stock_card(qint64 product_id, const QVariant& start_date = {},
                                     const QVariant& end_date = {}, const QVariant& warehouse_id = {});
  // The stock before a card's first row: opening balances in the warehouse
  // scope, plus the movements before `start_date` when one is given.
  virtual double stock_card_opening(qint64 product_id, const QVariant& start_date = {},
                                    const QVariant& warehouse_id = {});
  // gross_sales, sales_returns, net_sales, cogs, gross_profit, other_income,
  // total_expenses, net_profit. Without a warehouse every revenue and
  // expense account counts, so net_profit is the balance sheet's profit of
  // the period; with one, the warehouse's documents do (sales, returns,
  // expenses, stock counts, receipt vouchers).
  virtual Record income_statement(const QVariant& start_date = {}, const QVariant& end_date = {},
                                  const QVariant& warehouse_id = {});
  // code, name, total, current, 30_days, 60_days, 90_days, over_90.
  virtual Records customer_aging_report();
  virtual Records supplier_aging_report();
  // code, name, debit, credit of every account with journal lines.
  virtual Records trial_balance();
  // section, code, name, balance; then net profit and the two totals.
  virtual Records balance_sheet();
  // entry_no, date, account_code, account_name, description, debit, credit.
  virtual ReportRows general_ledger_rows(const QVariant& start_date = {}, const QVariant& end_date = {});
  Records general_ledger(const QVariant& start_date = {}, const QVariant& end_date = {}) {
    return general_ledger_rows(start_date, end_date).records();
  }
  // Three rows {item, amount}: output VAT, input VAT, net due or refundable.
  virtual Records vat_return(const QVariant& start_date = {}, const QVariant& end_date = {});
  // Two rows {item, subledger, ledger, difference, status}: customers, suppliers.
  virtual Records ar_ap_reconciliation();

  // ---- journal primitives on the caller's open connection ----
  // Account code -> AccountTotals of the accounts with lines in the period.
  static QMap<QString, AccountTotals> _account_balances(Connection& c, const QVariant& start_date = {},
                                                        const QVariant& end_date = {});
  // One side ("debit" or "credit") of one account over the entries of one
  // reference type; the warehouse restricts sales and sales returns only.
  static double _account_activity(Connection& c, const QVariant& account_code, const QString& reference_type,
                                  const QString& side, const QVariant& start_date = {},
                                  const QVariant& end_date = {}, const QVariant& warehouse_id = {});
};

}  // namespace tarnu
