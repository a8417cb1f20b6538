-- Independent checks of a books database, written without the program's own
-- queries. Run: sqlite3 books.db < books_check.sql
-- Each line reads: check|left|right|difference; every difference must be 0.000.
.headers off
.mode list

-- Every journal line of every entry.
CREATE TEMP VIEW lines AS
  SELECT a.code, a.account_type, e.entry_date, i.debit, i.credit
  FROM journal_items i
  JOIN journal_entries e ON e.id = i.entry_id
  JOIN accounts a ON a.id = i.account_id;

-- The VAT period: the calendar month of the newest journal entry, from its
-- first day (a bare day sorts before that day's time stamps) to its last second.
CREATE TEMP VIEW vat_period AS
  SELECT strftime('%Y-%m-01', MAX(entry_date)) AS first_day,
         date(strftime('%Y-%m-01', MAX(entry_date)), '+1 month', '-1 day') || ' 23:59:59' AS last_second
  FROM journal_entries;

-- difference: |left - right| unless a check sums its own row differences.
CREATE TEMP TABLE checks (name TEXT, left_side REAL, right_side REAL, difference REAL);

INSERT INTO checks (name, left_side, right_side)
  SELECT 'journal: debits = credits', SUM(debit), SUM(credit) FROM lines;

INSERT INTO checks (name, left_side, right_side)
  SELECT 'assets = liabilities + equity + revenue - expenses',
         (SELECT COALESCE(SUM(debit - credit), 0) FROM lines WHERE account_type = 'Asset'),
         (SELECT COALESCE(SUM(credit - debit), 0) FROM lines WHERE account_type IN ('Liability', 'Equity', 'Revenue'))
           - (SELECT COALESCE(SUM(debit - credit), 0) FROM lines WHERE account_type = 'Expense');

INSERT INTO checks (name, left_side, right_side)
  SELECT '1201 = customer opening balances + customer ledger',
         (SELECT COALESCE(SUM(debit - credit), 0) FROM lines WHERE code = '1201'),
         (SELECT COALESCE(SUM(opening_balance), 0) FROM customers)
           + (SELECT COALESCE(SUM(debit - credit), 0) FROM customer_transactions);

INSERT INTO checks (name, left_side, right_side)
  SELECT '2101 = supplier opening balances + supplier ledger',
         (SELECT COALESCE(SUM(credit - debit), 0) FROM lines WHERE code = '2101'),
         (SELECT COALESCE(SUM(opening_balance), 0) FROM suppliers)
           + (SELECT COALESCE(SUM(credit - debit), 0) FROM supplier_transactions);

-- Left: the tax written on the documents of the period (sales and their
-- returns, purchases and their returns, expenses); right: the VAT return's net
-- from the two tax accounts over the same period. The journal and the other
-- documents keep local times; an expense's time is the database's own (UTC),
-- read in local time as its list shows it.
INSERT INTO checks (name, left_side, right_side)
  SELECT 'VAT net of the period: documents = (2201 credits - debits) - (1401 debits - credits)',
         (SELECT COALESCE(SUM(tax), 0) FROM sales_invoices, vat_period
            WHERE status IN ('completed', 'returned') AND invoice_date BETWEEN first_day AND last_second)
           - (SELECT COALESCE(SUM(tax), 0) FROM sales_returns, vat_period
                WHERE status = 'completed' AND return_date BETWEEN first_day AND last_second)
           - (SELECT COALESCE(SUM(tax), 0) FROM purchase_invoices, vat_period
                WHERE status IN ('completed', 'returned') AND invoice_date BETWEEN first_day AND last_second)
           + (SELECT COALESCE(SUM(tax), 0) FROM purchase_returns, vat_period
                WHERE return_date BETWEEN first_day AND last_second)
           - (SELECT COALESCE(SUM(tax), 0) FROM expenses, vat_period
                WHERE datetime(expense_date, 'localtime') BETWEEN first_day AND last_second),
         (SELECT COALESCE(SUM(credit - debit), 0) FROM lines, vat_period
            WHERE code = '2201' AND entry_date BETWEEN first_day AND last_second)
           - (SELECT COALESCE(SUM(debit - credit), 0) FROM lines, vat_period
                WHERE code = '1401' AND entry_date BETWEEN first_day AND last_second);

-- Per product and warehouse: opening balance + the stock card's ins less outs
-- must give the current balance; the difference summed as absolute values.
CREATE TEMP VIEW stock_rows AS
  SELECT s.opening_balance
           + COALESCE((SELECT SUM(CASE WHEN m.quantity > 0 THEN m.quantity ELSE 0 END)
                             - SUM(CASE WHEN m.quantity < 0 THEN -m.quantity ELSE 0 END)
                       FROM stock_movements m
                       WHERE m.product_id = s.product_id AND m.warehouse_id = s.warehouse_id), 0) AS carded,
         s.current_balance AS current
  FROM product_stocks s;

INSERT INTO checks (name, left_side, right_side, difference)
  SELECT 'stock: opening + card ins - outs = current balance, per product and warehouse',
         COALESCE(SUM(carded), 0), COALESCE(SUM(current), 0), COALESCE(SUM(ABS(carded - current)), 0) FROM stock_rows;

-- Inventory in the journal against the stock it stands for: every balance
-- at its product's average cost (kept unrounded), to the halala.
INSERT INTO checks (name, left_side, right_side)
  SELECT '1301 = stock value: current balance x average cost', j.total, s.total
  FROM (SELECT COALESCE(SUM(debit - credit), 0) AS total FROM lines WHERE code = '1301') j,
       (SELECT COALESCE(SUM(ps.current_balance * p.average_cost), 0) AS total
          FROM product_stocks ps JOIN products p ON p.id = ps.product_id) s;

-- Profit as the income statement builds it (sales less returns, cost of
-- sales net of returns, then every other revenue and expense account at its
-- net) against profit as the balance sheet leaves it (assets less
-- liabilities and equity).
INSERT INTO checks (name, left_side, right_side)
  SELECT 'profit: income statement lines = assets - liabilities - equity',
         (SELECT COALESCE(SUM(i.credit), 0) FROM journal_items i JOIN accounts a ON a.id = i.account_id
                JOIN journal_entries e ON e.id = i.entry_id
                WHERE a.code = '4101' AND e.reference_type = 'sales_invoice')
           - (SELECT COALESCE(SUM(i.debit), 0) FROM journal_items i JOIN accounts a ON a.id = i.account_id
                JOIN journal_entries e ON e.id = i.entry_id
                WHERE a.code = '4101' AND e.reference_type = 'sales_return')
           - (SELECT COALESCE(SUM(i.debit), 0) FROM journal_items i JOIN accounts a ON a.id = i.account_id
                JOIN journal_entries e ON e.id = i.entry_id
                WHERE a.code = '5101' AND e.reference_type = 'sales_invoice')
           + (SELECT COALESCE(SUM(i.credit), 0) FROM journal_items i JOIN accounts a ON a.id = i.account_id
                JOIN journal_entries e ON e.id = i.entry_id
                WHERE a.code = '5101' AND e.reference_type = 'sales_return')
           + (SELECT COALESCE(SUM(i.credit - i.debit), 0) FROM journal_items i JOIN accounts a ON a.id = i.account_id
                JOIN journal_entries e ON e.id = i.entry_id
                WHERE a.account_type IN ('Revenue', 'Expense')
                  AND NOT (a.code IN ('4101', '5101') AND e.reference_type IN ('sales_invoice', 'sales_return'))),
         (SELECT COALESCE(SUM(debit - credit), 0) FROM lines WHERE account_type = 'Asset')
           - (SELECT COALESCE(SUM(credit - debit), 0) FROM lines WHERE account_type IN ('Liability', 'Equity'));

-- Cash in the journal against the drawer, per document the drawer took or
-- paid cash for: the cash account's lines of its entry against the net of
-- its movements (in: receipt, opening, sale, cash_in; out: every other
-- type). A cancelled or deleted document has no entry left; its movements
-- and counter-movements net to nothing. (A cash document saved while its
-- user had no open shift, which the screens warn of, has no movement and
-- is not counted here.) The differences are summed as absolute values.
CREATE TEMP VIEW drawer_documents AS
  SELECT 'sales_invoice' AS kind UNION SELECT 'sales_return' UNION SELECT 'receipt_voucher'
  UNION SELECT 'payment_voucher' UNION SELECT 'expense' UNION SELECT 'purchase_invoice'
  UNION SELECT 'purchase_return';
CREATE TEMP VIEW journal_cash AS
  SELECT e.reference_type AS kind, e.reference_id AS id, SUM(i.debit - i.credit) AS cash
  FROM journal_items i JOIN journal_entries e ON e.id = i.entry_id JOIN accounts a ON a.id = i.account_id
  WHERE a.code = '1101' AND e.reference_type IN (SELECT kind FROM drawer_documents)
  GROUP BY e.reference_type, e.reference_id;
CREATE TEMP VIEW drawer_cash AS
  SELECT reference_type AS kind, reference_id AS id,
         SUM(CASE WHEN movement_type IN ('receipt', 'opening', 'sale', 'cash_in') THEN amount ELSE -amount END) AS cash
  FROM cash_drawer_movements WHERE reference_type IN (SELECT kind FROM drawer_documents)
  GROUP BY reference_type, reference_id;
CREATE TEMP VIEW cash_documents AS
  SELECT COALESCE(j.cash, 0) AS journal, d.cash AS drawer
  FROM drawer_cash d LEFT JOIN journal_cash j ON j.kind = d.kind AND j.id = d.id;

INSERT INTO checks (name, left_side, right_side, difference)
  SELECT '1101 of documents through the drawer = their drawer movements, per document',
         COALESCE(SUM(journal), 0), COALESCE(SUM(drawer), 0), COALESCE(SUM(ABS(journal - drawer)), 0)
  FROM cash_documents;

-- A closed shift is frozen: what it expected is still the sum of its
-- movements and its difference is still counted less expected, so no
-- movement of it was removed, changed or added after it closed.
INSERT INTO checks (name, left_side, right_side, difference)
  SELECT 'closed shifts: expected = their movements, difference = counted - expected',
         COALESCE(SUM(s.expected_amount), 0), COALESCE(SUM(m.moved), 0),
         COALESCE(SUM(ABS(s.expected_amount - m.moved)
                      + ABS(s.difference - (s.closing_amount - s.expected_amount))), 0)
  FROM cashier_sessions s
  JOIN (SELECT session_id, SUM(CASE WHEN movement_type IN ('receipt', 'opening', 'sale', 'cash_in')
                                    THEN amount ELSE -amount END) AS moved
        FROM cash_drawer_movements GROUP BY session_id) m ON m.session_id = s.id
  WHERE s.status = 'closed';

-- Every stored money figure in the currency's decimals (the setting as the
-- program reads it: missing, blank or 0 gives 3, at most 6). Left: the
-- figures that are not; the difference counts them.
CREATE TEMP VIEW money_places AS
  SELECT CASE WHEN CAST(value AS INTEGER) > 6 THEN 6 WHEN CAST(value AS INTEGER) >= 1 THEN CAST(value AS INTEGER)
              ELSE 3 END AS places
  FROM (SELECT COALESCE((SELECT value FROM system_settings WHERE key = 'currency_decimals'), 3) AS value);
CREATE TEMP VIEW money_figures AS
  SELECT debit AS amount FROM journal_items UNION ALL SELECT credit FROM journal_items
  UNION ALL SELECT amount FROM cash_drawer_movements
  UNION ALL SELECT opening_amount FROM cashier_sessions UNION ALL SELECT expected_amount FROM cashier_sessions
  UNION ALL SELECT closing_amount FROM cashier_sessions UNION ALL SELECT difference FROM cashier_sessions
  UNION ALL SELECT opening_balance FROM customers UNION ALL SELECT opening_balance FROM suppliers
  UNION ALL SELECT debit FROM customer_transactions UNION ALL SELECT credit FROM customer_transactions
  UNION ALL SELECT debit FROM supplier_transactions UNION ALL SELECT credit FROM supplier_transactions
  UNION ALL SELECT amount FROM expenses UNION ALL SELECT tax FROM expenses UNION ALL SELECT total FROM expenses
  UNION ALL SELECT amount FROM receipt_vouchers UNION ALL SELECT amount FROM payment_vouchers
  UNION ALL SELECT subtotal FROM sales_invoices UNION ALL SELECT discount FROM sales_invoices
  UNION ALL SELECT tax FROM sales_invoices UNION ALL SELECT total FROM sales_invoices
  UNION ALL SELECT paid FROM sales_invoices UNION ALL SELECT remaining FROM sales_invoices
  UNION ALL SELECT subtotal FROM sales_returns UNION ALL SELECT tax FROM sales_returns
  UNION ALL SELECT total FROM sales_returns UNION ALL SELECT refund_amount FROM sales_returns
  UNION ALL SELECT subtotal FROM purchase_invoices UNION ALL SELECT discount FROM purchase_invoices
  UNION ALL SELECT tax FROM purchase_invoices UNION ALL SELECT total FROM purchase_invoices
  UNION ALL SELECT paid FROM purchase_invoices UNION ALL SELECT remaining FROM purchase_invoices
  UNION ALL SELECT subtotal FROM purchase_returns UNION ALL SELECT tax FROM purchase_returns
  UNION ALL SELECT total FROM purchase_returns UNION ALL SELECT refund_amount FROM purchase_returns;

INSERT INTO checks (name, left_side, right_side, difference)
  SELECT 'money figures not in the currency''s decimals', COUNT(*), 0, COUNT(*)
  FROM money_figures, money_places WHERE amount IS NOT NULL AND ABS(amount - ROUND(amount, places)) > 1e-9;

-- Accrued expenses against the expenses still owed: every credit ("آجل")
-- expense whose payment has not been booked (no 2301 debit of its own).
INSERT INTO checks (name, left_side, right_side)
  SELECT '2301 = credit expenses not yet paid',
         (SELECT COALESCE(SUM(credit - debit), 0) FROM lines WHERE code = '2301'),
         (SELECT COALESCE(SUM(x.total), 0) FROM expenses x
            WHERE TRIM(x.payment_method) = 'آجل'
              AND NOT EXISTS (SELECT 1 FROM journal_items i JOIN journal_entries e ON e.id = i.entry_id
                                JOIN accounts a ON a.id = i.account_id
                              WHERE e.reference_type = 'expense' AND e.reference_id = x.id
                                AND a.code = '2301' AND i.debit > 0));

SELECT name, printf('%.3f', left_side), printf('%.3f', right_side),
       printf('%.3f', ABS(ROUND(COALESCE(difference, left_side - right_side), 3)))
FROM checks;
