#pragma once

// The product search index: FTS5 trigram tables over each product's Arabic
// name and, in a second table, its code, barcodes and English name, kept
// current by triggers on products and product_barcodes. Derived data
// only, outside the numbered migrations: made when missing or of another
// layout, left out of backups and of the health check's list of tables, and
// never needed for a correct answer (a search without it scans).

#include <QString>
#include <QStringList>
#include <optional>

#include "accounting_pos/database/connection.h"

namespace tarnu {

inline const QString PRODUCT_SEARCH_INDEX = QStringLiteral("product_search_index");        // the names
inline const QString PRODUCT_SEARCH_TEXTS = QStringLiteral("product_search_index_texts");  // the other texts

// True when the index can be used on `c`. On a local connection a missing
// index is made (and filled) inside the caller's unit of work; a remote
// connection only uses one that exists.
bool ensure_product_search_index(Connection& c);

// The MATCH expression whose rows in the two tables together hold every
// product that a LIKE of "%term%" on its code, barcodes or names would
// find; none when the index cannot narrow such a term (fewer than three
// characters, or LIKE wildcards in it).
std::optional<QString> product_search_match(const QString& term);

// The statements that remove the index and its triggers from a database.
QStringList drop_product_search_index_statements();

// Test hook: with false, searches never use (nor make) the index nor any
// other short way to the same rows, which gives the plain query's answer
// to compare with.
void set_product_search_index_enabled(bool enabled);
bool product_search_index_enabled();

// How many candidates the index may name for the search to order them all
// by name at once (few), or by their texts beside the name for it to pick
// them along the name index rather than first walking the earliest names
// (many). Test hook: small limits send
// a small catalogue down the paths a large one takes.
struct ProductSearchCandidateLimits {
  int few = 2000;
  int many = 10000;
};
ProductSearchCandidateLimits product_search_candidate_limits();
void set_product_search_candidate_limits(const ProductSearchCandidateLimits& limits);

// True for the index's own tables (FTS5 keeps several under its name).
bool is_product_search_index_table(const QString& name);

}  // namespace tarnu
