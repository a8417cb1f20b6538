/*
 * Stores expenses, settles those bought on credit, lists them and deletes them, keeping the
 * journal and the cash drawer in step with the expense row. create_expense and pay_expense do
 * their writing inside a callback of store_document_once, so the row, its entry and the drawer
 * movement stand or fall together. Journal entries and movements carry the reference "expense"
 * plus the expense id, and that pair is how a payment finds what is owed and how a deletion finds
 * what to undo. Paying does not change the expense row: whether it is settled is read from the
 * journal.
 */
#include "accounting_pos/repositories/expense_repository.h"

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/money.h"
#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/helpers/document_keys.h"
#include "accounting_pos/helpers/sequences.h"
#include "accounting_pos/repositories/account_repository.h"
#include "accounting_pos/repositories/cashier_repository.h"
#include "accounting_pos/repositories/voucher_fields.h"
#include "accounting_pos/utils/loose_values.h"
#include "accounting_pos/helpers/record_use.h"

namespace tarnu {

namespace {

// kSequence and kReference hold the same word for different jobs: the first picks the number
// counter, the second tags journal entries and drawer movements. expense_settled_sql spells the
// reference out again, so changing kReference alone would list paid expenses as unsettled.
const QString kSequence = QStringLiteral("expense");
const QString kReference = QStringLiteral("expense");
// These words are compared with stored payment methods, so they are data and not labels. With
// another kCredit, pay_expense would no longer recognise the credit expenses already stored.
const QString kCredit = QStringLiteral("آجل");
const QString kCash = QStringLiteral("نقد");

// Blanks around the word are ignored, and a null method reads as an empty text, which is not
// credit.
bool on_credit(const QVariant& method) { return method.toString().trimmed() == kCredit; }

// An expense on credit is owed, not paid: no cash or bank account moves.
QString credit_account(const QVariant& method) {
  // The credit word is caught first, so payment_account_code is asked only about methods that move
  // money at once.
  return on_credit(method) ? ACCOUNT_ACCRUED_EXPENSES : payment_account_code(method.toString());
}

// The stored total leaves the drawer of `cashier_user_id`'s open shift when
// the expense is paid in cash; false when there was such cash and no shift.
bool record_drawer_cash(Connection& c, const Record& expense, qint64 expense_id, const QString& expense_no,
                        double total, const QVariant& method) {
  // True means that no drawer cash went unrecorded, not that a movement was written: without a
  // cashier, on credit or by a method other than cash there is nothing to record.
  const QVariant user = expense.value(QStringLiteral("cashier_user_id"));
  if (loose::is_falsy(user)) return true;
  if (on_credit(method) || !is_cash_method(method.toString())) return true;
  const auto session = CashierRepository::_open_session_id(c, user.toLongLong());
  if (!session) return false;
  // A total of 0 moves nothing, so the open shift gets no empty movement and the answer is still
  // true.
  if (total > 0.0)
    CashierRepository::_add_movement(c, *session, QStringLiteral("cash_out"), total, kReference, expense_id,
                                     expense_no, QStringLiteral("صرف مصروف نقدي"));
  return true;
}

// What 2301 still owes for one expense: its credit less any payment.
double still_owed(Connection& c, qint64 expense_id) {
  // The minus turns a credit balance into a debt. An expense of 115 on credit leaves -115 on the
  // account, so 115 is owed; the payment debits 115 and the result is 0.
  return -posted_to_account(c, kReference, expense_id, ACCOUNT_ACCRUED_EXPENSES);
}

}  // namespace

Records ExpenseRepository::list_categories() {
  return db_session([](Connection& c) {
    return c.execute(QStringLiteral("SELECT id, name FROM expense_categories ORDER BY id")).fetchall_maps();
  });
}

qint64 ExpenseRepository::add_category(const QVariant& name) {
  return db_session([&](Connection& c) {
    // An ignored insert reports 0 rows, and its last row id would then say nothing about this
    // name, so the id is looked up by name instead.
    Cursor inserted = c.execute(
        QStringLiteral("INSERT OR IGNORE INTO expense_categories (name, sync_status) VALUES (?, 'pending')"), {name});
    if (inserted.rowcount() > 0) return inserted.lastrowid();
    const QVariant id = c.execute(QStringLiteral("SELECT id FROM expense_categories WHERE name = ?"), {name}).scalar();
    // In SQL "name = NULL" matches no row, so a null name that the insert ignored ends here with
    // the message that a name is required.
    if (id.isNull()) throw UserError(QStringLiteral("اسم فئة المصروف مطلوب"));
    return id.toLongLong();
  });
}

QString ExpenseRepository::next_expense_no() {
  return db_session([](Connection& c) { return preview_document_number(c, kSequence); });
}

// Works in a fixed order: read the values, claim the number, insert the row, post the entry,
// record the cash. The entry and the movement need the id and the number from the earlier steps.
Record ExpenseRepository::create_expense(Record& expense) {
  // What an expense stores from its caller.
  static const QStringList fields{QStringLiteral("expense_no"), QStringLiteral("category_id"),
                                  QStringLiteral("payee"),      QStringLiteral("amount"),
                                  QStringLiteral("tax"),        QStringLiteral("total"),
                                  QStringLiteral("payment_method"), QStringLiteral("notes"),
                                  QStringLiteral("warehouse_id"),   QStringLiteral("expense_date"),
                                  QStringLiteral("cashier_user_id")};
  return store_document_once(EXPENSE_KEYS, expense, fields, [&](Connection& c) {
    // The required values are read before the number is claimed, so input that these helpers
    // refuse does not reach the sequence.
    const QVariant category_id = voucher::required(expense, QStringLiteral("category_id"));
    const double amount = voucher::amount(expense, QStringLiteral("amount"));
    const double tax = voucher::amount(expense, QStringLiteral("tax"));
    const double total = voucher::amount(expense, QStringLiteral("total"));
    const QVariant method = voucher::required(expense, QStringLiteral("payment_method"));
    const QString expense_no = claim_document_number(c, kSequence, expense.value(QStringLiteral("expense_no")));
    // This changes the caller's record before the insert and the posting. If a later step throws,
    // the database is rolled back but the record keeps the number.
    expense.insert(QStringLiteral("expense_no"), expense_no);
    // Only a missing key gets the fallback. A key that is present with a null value passes that
    // null on to the insert.
    const auto absent_or = [&expense](const QString& key, const QVariant& fallback) {
      return expense.contains(key) ? expense.value(key) : fallback;
    };

    const qint64 expense_id =
        c.execute(QStringLiteral("INSERT INTO expenses (expense_no, category_id, payee, amount, tax, total, "
                                 "payment_method, notes, sync_status, warehouse_id) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'pending', ?)"),
                  {expense_no, category_id, absent_or(QStringLiteral("payee"), QStringLiteral("")), amount, tax,
                   total, method, absent_or(QStringLiteral("notes"), QStringLiteral("")),
                   absent_or(QStringLiteral("warehouse_id"), 1)})
            .lastrowid();

    // The entry balances when the total equals amount plus tax: debits of 100 and 15 against a
    // credit of 115. The three figures come from the caller separately; the total is not computed
    // here.
    const QList<PostingLine> lines{
        PostingLine{{"account_code", ACCOUNT_EXPENSES}, {"debit", amount}, {"description", expense_no}},
        PostingLine{{"account_code", ACCOUNT_VAT_RECEIVABLE}, {"debit", tax}, {"description", expense_no}},
        PostingLine{{"account_code", credit_account(method)}, {"credit", total}, {"description", expense_no}},
    };
    post_journal_entry(c, QStringLiteral("مصروف ") + expense_no, kReference, expense_id, lines,
                       voucher::journal_date(expense, QStringLiteral("expense_date")));
    Record ref{{"id", expense_id}, {"expense_no", expense_no}};
    // The cash_recorded key exists only when a cashier was given, so a reader must tell a missing
    // key from false.
    if (!loose::is_falsy(expense.value(QStringLiteral("cashier_user_id"))))
      ref.insert(QStringLiteral("cash_recorded"), record_drawer_cash(c, expense, expense_id, expense_no, total, method));
    return ref;
  });
}

// The empty key becomes a null document key in the overload below, so this form pays without
// protection against a repeated request.
Record ExpenseRepository::pay_expense(qint64 expense_id, const QString& payment_method, qint64 user_id) {
  return pay_expense(expense_id, payment_method, user_id, QString());
}

Record ExpenseRepository::pay_expense(qint64 expense_id, const QString& payment_method, qint64 user_id,
                                      const QString& key) {
  // The payment is its journal entry: keyed, a retry whose first answer was
  // lost is answered with it instead of "paid before".
  const Record payment{{DOCUMENT_KEY, key.isEmpty() ? QVariant() : QVariant(key)},
                       {"expense_id", expense_id},
                       {"payment_method", payment_method},
                       {"user_id", user_id}};
  // The document stored here is the journal entry, so the callback returns the entry's id as "id".
  // A fresh payment swaps it for the expense id before answering, and a repeated one looks the
  // expense up through it.
  const Record stored = store_document_once(
      JOURNAL_KEYS, payment, {QStringLiteral("expense_id"), QStringLiteral("payment_method"), QStringLiteral("user_id")},
      [&](Connection& c) -> Record {
    // Two devices paying the same expense at once: the second sees it paid.
    hold_write_lock(c);
    const std::optional<Row> expense = c.execute(QStringLiteral("SELECT expense_no, payment_method FROM expenses "
                                                                "WHERE id = ?"),
                                                 {expense_id})
                                           .fetchone();
    if (!expense) throw UserError(QStringLiteral("المصروف غير موجود"));
    if (!on_credit((*expense)[1])) throw UserError(QStringLiteral("هذا المصروف ليس آجلاً"));
    const QString expense_no = (*expense)[0].toString();
    // The books' own figure: what the expense's entry left owed.
    const int decimals = store_currency_decimals(c);
    // Rounding keeps arithmetic residue from counting as debt: with 2 decimals, 0.001 left on the
    // account becomes 0 and the expense counts as paid.
    const double owed = round_money(still_owed(c, expense_id), decimals);
    if (owed <= 0.0) throw UserError(QStringLiteral("تم سداد هذا المصروف من قبل"));
    // Cash or bank, nothing else: any other word would draw the drawer.
    if (payment_method.trimmed() != kCash && !is_bank_method(payment_method))
      throw UserError(QStringLiteral("اختر طريقة السداد: نقد أو بنك"));
    const QString account = payment_account_code(payment_method);
    // Unlike create_expense, which stores a cash expense without a shift and reports it, a cash
    // payment without an open shift throws, and neither movement nor entry remains.
    if (account == ACCOUNT_CASH) {
      const auto session = CashierRepository::_open_session_id(c, user_id);
      if (!session) throw UserError(QStringLiteral("لا توجد وردية مفتوحة"));
      CashierRepository::_add_movement(c, *session, QStringLiteral("cash_out"), owed, kReference, expense_id,
                                       expense_no, QStringLiteral("سداد مصروف آجل"));
    }
    // A second entry of the same reference: the expense's own stays.
    const qint64 entry_id =
        add_journal_entry(c, QStringLiteral("سداد مصروف ") + expense_no, kReference, expense_id,
                          {PostingLine{{"account_code", ACCOUNT_ACCRUED_EXPENSES}, {"debit", owed}, {"description", expense_no}},
                           PostingLine{{"account_code", account}, {"credit", owed}, {"description", expense_no}}});
    return Record{{"id", entry_id}, {"expense_no", expense_no}, {"paid", owed}};
  });
  if (!stored.value(QStringLiteral("already_stored")).toBool())
    return Record{{"id", expense_id}, {"expense_no", stored.value(QStringLiteral("expense_no"))},
                  {"paid", stored.value(QStringLiteral("paid"))}};
  // The stored payment, as its entry says it.
  return db_session([&](Connection& c) {
    // An aggregate without GROUP BY gives exactly one row, so fetchone has something to
    // dereference even when the join finds nothing. The payment entry has a single debit line, so
    // the sum of its debits is the amount paid.
    const Row row = *c.execute(QStringLiteral("SELECT e.id, e.expense_no, COALESCE(SUM(i.debit), 0) FROM journal_entries j "
                                              "JOIN expenses e ON e.id = j.reference_id "
                                              "LEFT JOIN journal_items i ON i.entry_id = j.id WHERE j.id = ?"),
                               {stored.value(QStringLiteral("id"))})
                         .fetchone();
    return Record{{"id", row[0]}, {"expense_no", row[1]}, {"paid", row[2]}, {"already_stored", true}};
  });
}

Records ExpenseRepository::list_expenses(const QString& term, std::optional<qint64> warehouse_id) {
  // A blank term gives the pattern "%%", which the first condition of the query recognises and
  // which then switches the text search off.
  const QString pattern = QStringLiteral("%") + term.trimmed() + QStringLiteral("%");
  QString sql = QStringLiteral(
      "SELECT expenses.id, expenses.expense_no, expenses.expense_date, expense_categories.name AS category_name, "
      "expenses.payee, expenses.amount, expenses.tax, expenses.total, expenses.payment_method, expenses.notes, ") +
      expense_settled_sql() +
      QStringLiteral(" AS settled "
      "FROM expenses JOIN expense_categories ON expense_categories.id = expenses.category_id "
      "WHERE (? = '%%' OR expenses.expense_no LIKE ? OR expense_categories.name LIKE ? "
      "OR COALESCE(expenses.payee, '') LIKE ? OR COALESCE(expenses.notes, '') LIKE ?)");
  // The first pattern feeds the "%%" test and the other four the LIKE comparisons. The warehouse
  // id must come after them, as its placeholder is added at the end.
  QVariantList params{pattern, pattern, pattern, pattern, pattern};
  if (warehouse_id && *warehouse_id != 0) {
    sql += QStringLiteral(" AND expenses.warehouse_id = ?");
    params << *warehouse_id;
  }
  sql += QStringLiteral(" ORDER BY expenses.id DESC LIMIT 300");
  return db_session([&](Connection& c) { return c.execute(sql, params).fetchall_maps(); });
}

// The number is read while the row still exists, because the cash movement needs it. The audit
// note is written last, so a refusal in any earlier step leaves no trace of a deletion.
void ExpenseRepository::delete_expense(qint64 expense_id, const std::optional<AuditNote>& audit) {
  db_session([&](Connection& c) {
    const QVariant number =
        c.execute(QStringLiteral("SELECT expense_no FROM expenses WHERE id = ?"), {expense_id}).scalar();
    // A user's deletion of what is gone is refused, as a voucher's is: it
    // must not be recorded a second time.
    if (audit && (!number.isValid() || number.isNull())) throw UserError(QStringLiteral("المصروف غير موجود"));
    // The cash the expense took comes back through the deleting user's
    // open shift; the shift that paid it keeps what it counted.
    CashierRepository::_take_back_movements(c, kReference, expense_id, number.toString(),
                                            audit ? audit->user_id : std::nullopt,
                                            QStringLiteral("استرداد نقدية مصروف محذوف"));
    // The expense's own entry and a later payment share this reference, so both go.
    delete_journal_for_reference(c, kReference, expense_id);
    delete_unless_used(c, QStringLiteral("expenses"), expense_id);
    if (audit) append_audit_note(c, *audit);
  });
}

}  // namespace tarnu
