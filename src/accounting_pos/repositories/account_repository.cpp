/*
 * Keeps the fixed chart of accounts, reads it back, and totals what documents have posted to an
 * account. The chart is a constant list that ensure_standard_accounts turns into inserts for the
 * codes the table lacks, so running it again adds nothing. That function and posted_to_account
 * work on the connection they are handed and see the caller's uncommitted changes, while the
 * AccountRepository methods each open a session of their own. The account code, not the row id, is
 * what ties the chart, the lookups and the totals together.
 */
#include "accounting_pos/repositories/account_repository.h"

namespace tarnu {

const QList<StandardAccount> STANDARD_ACCOUNTS = {
    {QStringLiteral("1101"), QStringLiteral("الصندوق"), QStringLiteral("Cash"), QStringLiteral("Asset")},
    {QStringLiteral("1102"), QStringLiteral("البنك"), QStringLiteral("Bank"), QStringLiteral("Asset")},
    {QStringLiteral("1201"), QStringLiteral("العملاء"), QStringLiteral("Accounts Receivable"), QStringLiteral("Asset")},
    {QStringLiteral("1301"), QStringLiteral("المخزون"), QStringLiteral("Inventory"), QStringLiteral("Asset")},
    {QStringLiteral("1401"), QStringLiteral("ضريبة القيمة المضافة على المدخلات"), QStringLiteral("VAT Receivable"),
     QStringLiteral("Asset")},
    {QStringLiteral("2101"), QStringLiteral("الموردون"), QStringLiteral("Accounts Payable"), QStringLiteral("Liability")},
    {QStringLiteral("2201"), QStringLiteral("ضريبة القيمة المضافة على المخرجات"), QStringLiteral("VAT Payable"),
     QStringLiteral("Liability")},
    {QStringLiteral("3101"), QStringLiteral("رأس المال"), QStringLiteral("Capital"), QStringLiteral("Equity")},
    {QStringLiteral("3201"), QStringLiteral("أرصدة افتتاحية"), QStringLiteral("Opening Balances"), QStringLiteral("Equity")},
    {QStringLiteral("4101"), QStringLiteral("إيرادات المبيعات"), QStringLiteral("Sales Revenue"), QStringLiteral("Revenue")},
    {QStringLiteral("4201"), QStringLiteral("إيرادات أخرى"), QStringLiteral("Other Income"), QStringLiteral("Revenue")},
    {QStringLiteral("5101"), QStringLiteral("تكلفة البضاعة المباعة"), QStringLiteral("Cost of Goods Sold"),
     QStringLiteral("Expense")},
    {QStringLiteral("5201"), QStringLiteral("المصاريف العمومية"), QStringLiteral("General Expenses"), QStringLiteral("Expense")},
    {QStringLiteral("5301"), QStringLiteral("فروقات الجرد"), QStringLiteral("Inventory Adjustment Differences"),
     QStringLiteral("Expense")},
    // Added after the first fourteen, so the ids a database already gave
    // them stay the same in a new one.
    {QStringLiteral("2301"), QStringLiteral("مصروفات مستحقة"), QStringLiteral("Accrued Expenses"),
     QStringLiteral("Liability")},
    {QStringLiteral("1501"), QStringLiteral("جاري الفروع"), QStringLiteral("Inter-Branch Account"),
     QStringLiteral("Asset")},
};

// The result is signed: debits of 100 and credits of 30 give 70, while a lone credit of 30 gives
// -30. SUM over no rows is NULL, which COALESCE turns into 0, so a document that posted nothing to
// the account reads as zero. The code is matched through the join, so callers need not know the
// account's id.
double posted_to_account(Connection& connection, const QString& reference_type, qint64 reference_id,
                         const QString& account_code) {
  return connection
      .execute(QStringLiteral("SELECT COALESCE(SUM(i.debit - i.credit), 0) FROM journal_items i "
                              "JOIN journal_entries e ON e.id = i.entry_id JOIN accounts a ON a.id = i.account_id "
                              "WHERE e.reference_type = ? AND e.reference_id = ? AND a.code = ?"),
               {reference_type, reference_id, account_code})
      .scalar()
      .toDouble();
}

void ensure_standard_accounts(Connection& connection) {
  QList<QVariantList> rows;
  rows.reserve(STANDARD_ACCOUNTS.size());
  for (const StandardAccount& account : STANDARD_ACCOUNTS) {
    // The code goes in twice because the statement has five placeholders: four fill the new row
    // and the last feeds the NOT EXISTS test. Dropping or moving it would shift the parameters.
    rows.append({account.code, account.name_ar, account.name_en, account.account_type, account.code});
  }
  // Only the missing codes: an ignored insert would still move the id
  // counter on at every start.
  connection.executemany(QStringLiteral("INSERT INTO accounts (code, name_ar, name_en, account_type) "
                                        "SELECT ?, ?, ?, ? WHERE NOT EXISTS (SELECT 1 FROM accounts WHERE code = ?)"),
                         rows);
}

void AccountRepository::initialize_standard_accounts() {
  db_session([](Connection& connection) { ensure_standard_accounts(connection); });
}

// The order is by code, not by insertion: "1501", added last, is listed between "1401" and "2101".
QList<AccountRecord> AccountRepository::list_accounts() {
  return db_session([](Connection& connection) {
    return connection.execute(QStringLiteral("SELECT * FROM accounts ORDER BY code")).fetchall_maps();
  });
}

// Gives an empty optional when no row has the code, so callers must test the result before reading
// columns.
std::optional<AccountRecord> AccountRepository::get_account_by_code(const QString& code) {
  return db_session([&code](Connection& connection) {
    return connection.execute(QStringLiteral("SELECT * FROM accounts WHERE code = ?"), {code}).fetchone_map();
  });
}

}  // namespace tarnu
