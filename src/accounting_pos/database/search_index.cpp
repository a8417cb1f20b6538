#include "accounting_pos/database/search_index.h"

#include <atomic>

namespace tarnu {

namespace {

std::atomic<bool> g_enabled{true};
std::atomic<int> g_few{ProductSearchCandidateLimits{}.few};
std::atomic<int> g_many{ProductSearchCandidateLimits{}.many};

// Every text a product is searched by: its Arabic name in one table (a
// walk along the name index checks that name from the index itself, so it
// needs the index only for the other texts), the others one per line in
// the second. A LIKE match in any of them is a substring of one table's
// text, so the trigram index finds it.
// The rows of one product (an SQL expression of its id), or of all when none.
QString of_product(const QString& product_id) {
  return product_id.isEmpty() ? QString() : QStringLiteral(" WHERE p.id = ") + product_id;
}

QString name_of(const QString& product_id) {
  return QStringLiteral("SELECT p.id, COALESCE(p.name_ar, '') FROM products p") + of_product(product_id);
}

QString texts_of(const QString& product_id) {
  return QStringLiteral(
             "SELECT p.id, COALESCE(p.code, '') || char(10) || COALESCE(p.barcode, '') || char(10) || "
             "COALESCE(p.name_en, '') || char(10) || "
             "COALESCE((SELECT group_concat(b.barcode, char(10)) FROM product_barcodes b WHERE b.product_id = p.id), "
             "'') FROM products p") +
         of_product(product_id);
}

QString refresh(const QString& table, const QString& product_id, const QString& select) {
  return QStringLiteral("DELETE FROM %1 WHERE rowid = %2; INSERT INTO %1 (rowid, terms) %3;").arg(table, product_id, select);
}

QString refresh_all(const QString& product_id) {
  return refresh(PRODUCT_SEARCH_INDEX, product_id, name_of(product_id)) +
         refresh(PRODUCT_SEARCH_TEXTS, product_id, texts_of(product_id));
}

QString remove(const QString& product_id) {
  return QStringLiteral("DELETE FROM %1 WHERE rowid = %3; DELETE FROM %2 WHERE rowid = %3;")
      .arg(PRODUCT_SEARCH_INDEX, PRODUCT_SEARCH_TEXTS, product_id);
}

struct Trigger {
  const char* name;
  const char* event;
  QString body;
};

QList<Trigger> triggers() {
  const QString old_id = QStringLiteral("OLD.product_id");
  const QString new_id = QStringLiteral("NEW.product_id");
  return {
      {"product_search_ai", "AFTER INSERT ON products", refresh_all(QStringLiteral("NEW.id"))},
      {"product_search_au", "AFTER UPDATE OF id, code, barcode, name_ar, name_en ON products",
       remove(QStringLiteral("OLD.id")) + refresh_all(QStringLiteral("NEW.id"))},
      {"product_search_ad", "AFTER DELETE ON products", remove(QStringLiteral("OLD.id"))},
      {"product_search_bi", "AFTER INSERT ON product_barcodes", refresh(PRODUCT_SEARCH_TEXTS, new_id, texts_of(new_id))},
      {"product_search_bu", "AFTER UPDATE OF product_id, barcode ON product_barcodes",
       refresh(PRODUCT_SEARCH_TEXTS, old_id, texts_of(old_id)) + refresh(PRODUCT_SEARCH_TEXTS, new_id, texts_of(new_id))},
      {"product_search_bd", "AFTER DELETE ON product_barcodes", refresh(PRODUCT_SEARCH_TEXTS, old_id, texts_of(old_id))},
  };
}

QString table_sql(const QString& table) {
  return QStringLiteral("CREATE VIRTUAL TABLE %1 USING fts5(terms, tokenize = 'trigram')").arg(table);
}

QString trigger_sql(const Trigger& trigger) {
  return QStringLiteral("CREATE TRIGGER %1 %2 BEGIN %3 END")
      .arg(QString::fromLatin1(trigger.name), QString::fromLatin1(trigger.event), trigger.body);
}

// Both tables and every trigger present as this build makes them: a part
// missing or different (a database copied by hand, an interrupted build, an
// index of an older layout) means the index may be stale or unusable.
bool index_complete(Connection& c) {
  // Asked before every search: the statement and the texts it compares are
  // made once.
  struct Expected {
    QString statement;
    QVariantList values;
  };
  static const Expected expected = [] {
    Expected e;
    e.values = {PRODUCT_SEARCH_INDEX, table_sql(PRODUCT_SEARCH_INDEX), PRODUCT_SEARCH_TEXTS,
                table_sql(PRODUCT_SEARCH_TEXTS)};
    QString pairs = QStringLiteral("(?, ?), (?, ?)");
    for (const Trigger& trigger : triggers()) {
      e.values << QString::fromLatin1(trigger.name) << trigger_sql(trigger);
      pairs += QStringLiteral(", (?, ?)");
    }
    e.statement = QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE (name, sql) IN (VALUES %1)").arg(pairs);
    return e;
  }();
  return c.execute(expected.statement, expected.values).scalar().toLongLong() == expected.values.size() / 2;
}

}  // namespace

QStringList drop_product_search_index_statements() {
  QStringList statements;
  for (const Trigger& trigger : triggers())
    statements << QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(QString::fromLatin1(trigger.name));
  statements << QStringLiteral("DROP TABLE IF EXISTS %1").arg(PRODUCT_SEARCH_INDEX)
             << QStringLiteral("DROP TABLE IF EXISTS %1").arg(PRODUCT_SEARCH_TEXTS);
  return statements;
}

ProductSearchCandidateLimits product_search_candidate_limits() { return {g_few, g_many}; }

void set_product_search_candidate_limits(const ProductSearchCandidateLimits& limits) {
  g_few = limits.few;
  g_many = limits.many;
}

void set_product_search_index_enabled(bool enabled) { g_enabled = enabled; }
bool product_search_index_enabled() { return g_enabled; }

bool ensure_product_search_index(Connection& c) {
  if (!g_enabled) return false;
  if (index_complete(c)) return true;
  if (c.is_remote()) return false;
  try {
    hold_write_lock(c);
    if (index_complete(c)) return true;  // another process made it meanwhile
    for (const QString& statement : drop_product_search_index_statements()) c.execute(statement);
    c.execute(table_sql(PRODUCT_SEARCH_INDEX));
    c.execute(table_sql(PRODUCT_SEARCH_TEXTS));
    for (const Trigger& trigger : triggers()) c.execute(trigger_sql(trigger));
    c.execute(QStringLiteral("INSERT INTO %1 (rowid, terms) %2").arg(PRODUCT_SEARCH_INDEX, name_of(QString())));
    c.execute(QStringLiteral("INSERT INTO %1 (rowid, terms) %2").arg(PRODUCT_SEARCH_TEXTS, texts_of(QString())));
    return true;
  } catch (const OperationalError&) {
    // No FTS5 in this SQLite, a read-only file or a busy one: searches scan
    // as before, and what was made in the transaction is taken out again.
    if (!c.in_transaction()) return false;
    for (const QString& statement : drop_product_search_index_statements()) {
      try {
        c.execute(statement);
      } catch (const Error&) {
      }
    }
    return false;
  }
}

std::optional<QString> product_search_match(const QString& term) {
  if (term.contains(QLatin1Char('%')) || term.contains(QLatin1Char('_'))) return std::nullopt;
  // Trigrams need three characters (code points, not UTF-16 units).
  if (term.toUcs4().size() < 3) return std::nullopt;
  QString quoted = term;
  quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
  return QLatin1Char('"') + quoted + QLatin1Char('"');
}

bool is_product_search_index_table(const QString& name) {
  return name == PRODUCT_SEARCH_INDEX || name.startsWith(PRODUCT_SEARCH_INDEX + QLatin1Char('_'));
}

}  // namespace tarnu
