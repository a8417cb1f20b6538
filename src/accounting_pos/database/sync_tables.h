#pragma once

// Change tracking for the cloud synchronisation. Triggers keep every row's
// revision (sync_rev), last-change time and status, and leave a tombstone in
// sync_deletions for every deleted row of a synchronised table, so every
// writer is tracked without code of its own.

#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include "accounting_pos/database/connection.h"

namespace tarnu {

// The 40 synchronised tables in dependency order: referenced tables first.
inline const QStringList SYNC_TABLES = {
    "roles", "warehouses", "categories", "units", "expense_categories", "accounts", "store_settings",
    "users", "customers", "customer_points_transactions", "suppliers", "products", "product_stocks",
    "product_barcodes", "product_unit_prices", "cashier_sessions", "cash_drawer_movements",
    "sales_invoices", "sales_invoice_items", "sales_payments", "sales_returns", "sales_return_items",
    "purchase_invoices", "purchase_invoice_items", "purchase_returns", "purchase_return_items",
    "inventory_adjustments", "inventory_adjustment_items", "stock_transfers", "stock_transfer_items",
    "stock_movements", "customer_transactions", "supplier_transactions", "expenses",
    "receipt_vouchers", "payment_vouchers", "journal_entries", "journal_items", "audit_logs",
    "activity_logs"};

// Tables without an id column: their record id is built from two keys.
inline const QMap<QString, QPair<QString, QString>> COMPOSITE_SYNC_KEYS = {
    {QStringLiteral("product_stocks"), {QStringLiteral("product_id"), QStringLiteral("warehouse_id")}}};

inline constexpr qint64 RECORD_ID_FACTOR = 1000000;

// Columns that never leave the device and are never taken from downloads.
inline const QMap<QString, QSet<QString>> PRIVATE_COLUMNS = {
    {QStringLiteral("users"), {QStringLiteral("salt"), QStringLiteral("password_hash")}}};

// Per-device bookkeeping, left out of uploads and downloads.
inline const QSet<QString> LOCAL_SYNC_COLUMNS = {QStringLiteral("sync_status"), QStringLiteral("sync_rev")};

// SQL expression of a row's record id; alias is the trigger row name
// ("NEW" or "OLD"): "(OLD.product_id * 1000000 + OLD.warehouse_id)" or "OLD.id".
QString record_id_sql(const QString& table, const QString& alias);

// Column names of a table (empty for a missing table).
QSet<QString> sync_columns(Connection& connection, const QString& table);

// (Re)creates the table's tracking trigger, adding sync_rev first when missing,
// and drops an older "_updated_at" trigger of the table.
void install_tracking_trigger(Connection& connection, const QString& table);
// (Re)creates the table's re-insert and delete triggers.
void install_deletion_trigger(Connection& connection, const QString& table);
// Installs every trigger of the database that is missing (by name).
void ensure_sync_triggers(Connection& connection);

}  // namespace tarnu
