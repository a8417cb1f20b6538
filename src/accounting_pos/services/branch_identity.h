#pragma once

// This installation's identity as a branch of the shop's cloud account, kept
// in system_settings and (the token) in local_secrets.

#include <QMap>
#include <QString>
#include <QStringList>

#include "accounting_pos/database/connection.h"

namespace tarnu {

// The branch identity as stored; built afresh on every current_branch().
struct BranchInfo {
  QString code;
  QString name;
  bool is_main = true;
  QString token;
  QString main_name;

  bool registered() const { return !code.isEmpty() && !token.isEmpty(); }
  bool operator==(const BranchInfo&) const = default;
};

BranchInfo current_branch();

// The catalogue the main branch hands to the others, parents first.
inline const QStringList CATALOG_TABLES = {QStringLiteral("categories"), QStringLiteral("units"),
                                           QStringLiteral("products"), QStringLiteral("product_barcodes"),
                                           QStringLiteral("product_unit_prices")};
// Columns each branch keeps for itself (its own purchase costs).
inline const QMap<QString, QStringList> CATALOG_LOCAL_COLUMNS = {
    {QStringLiteral("products"), {QStringLiteral("last_purchase_cost"), QStringLiteral("average_cost")}}};
// The pull asks again for this much before its stored stamp.
constexpr int CURSOR_OVERLAP_SECONDS = 120;

// Settings rows of the branch link, written as text.
QString _get_setting(Connection& conn, const QString& key, const QString& fallback = QString());
void _set_setting(Connection& conn, const QString& key, const QString& value,
                  const QString& description = QString());
// The per-database secrets, stored under the field encryption.
QString _get_secret(Connection& conn, const QString& key);
void _set_secret(Connection& conn, const QString& key, const QString& value);

}  // namespace tarnu
