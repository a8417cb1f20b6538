#pragma once

// The product search index: an FTS5 trigram table over each product's code,
// barcodes and names, kept current by triggers on products and
// product_barcodes. Derived data only, outside the numbered migrations:
// made when missing, left out of backups and of the health check's list of
// tables, and never needed for a correct answer (a search without it scans).

#include <QString>
#include <QStringList>
#include <optional>

#include "accounting_pos/database/connection.h"

namespace tarnu {

inline const QString PRODUCT_SEARCH_INDEX = QStringLiteral("product_search_index");

// True when the index can be used on `c`. On a local connection a missing
// index is made (and filled) inside the caller's unit of work; a remote
// connection only uses one that exists.
bool ensure_product_search_index(Connection& c);

// The MATCH expression whose rows hold every product that a LIKE of
// "%term%" on its code, barcodes or names would find; none when the index
// cannot narrow such a term (fewer than three characters, or LIKE
// wildcards in it).
std::optional<QString> product_search_match(const QString& term);

// The statements that remove the index and its triggers from a database.
QStringList drop_product_search_index_statements();

// Test hook: with false, searches never use (nor make) the index nor any
// other short way to the same rows, which gives the plain query's answer
// to compare with.
void set_product_search_index_enabled(bool enabled);
bool product_search_index_enabled();

// True for the index's own tables (FTS5 keeps several under its name).
bool is_product_search_index_table(const QString& name);

}  // namespace tarnu
