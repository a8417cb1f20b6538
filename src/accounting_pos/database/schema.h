#pragma once

// The base layout of the database: 47 tables and two indexes, every statement
// "IF NOT EXISTS" so the script can run at every start. Later changes to the
// layout reach a database only through the numbered migrations.

#include <QStringList>

namespace tarnu {

// The multi-statement script, run with Connection::execute_script.
extern const char SCHEMA_SQL[];

// The tables the script creates, in script order.
inline const QStringList SCHEMA_TABLES = {
    "roles", "users", "store_settings", "system_settings", "document_sequences", "audit_logs",
    "activity_logs", "cashier_sessions", "cash_drawer_movements", "backup_logs", "categories",
    "units", "warehouses", "customers", "customer_points_transactions", "suppliers",
    "supplier_transactions", "customer_transactions", "expense_categories", "expenses",
    "receipt_vouchers", "payment_vouchers", "products", "product_stocks", "product_barcodes",
    "product_unit_prices", "sales_invoices", "sales_invoice_items", "sales_payments",
    "held_sales_invoices", "held_sales_invoice_items", "sales_returns", "sales_return_items",
    "purchase_invoices", "purchase_invoice_items", "purchase_returns", "purchase_return_items",
    "inventory_adjustments", "inventory_adjustment_items", "stock_transfers",
    "stock_transfer_items", "accounts", "journal_entries", "journal_items", "stock_movements",
    "einvoicing_credentials", "einvoicing_submissions"};

// The script's own indexes, in script order.
inline const QStringList SCHEMA_INDEXES = {"idx_einv_submissions_doc", "idx_einv_submissions_chain"};

}  // namespace tarnu
