#include "accounting_pos/database/search_index.h"

#include <atomic>

namespace tarnu {

namespace {

std::atomic<bool> g_enabled{true};

// Every text a product is searched by, one per line. A LIKE match in any of
// them is a substring of this text, so the trigram index finds it.
QString terms_of(const QString& product_id) {
  return QStringLiteral(
             "SELECT p.id, COALESCE(p.code, '') || char(10) || COALESCE(p.barcode, '') || char(10) || "
             "COALESCE(p.name_ar, '') || char(10) || COALESCE(p.name_en, '') || char(10) || "
             "COALESCE((SELECT group_concat(b.barcode, char(10)) FROM product_barcodes b WHERE b.product_id = p.id), "
             "'') FROM products p%1")
      .arg(product_id.isEmpty() ? QString() : QStringLiteral(" WHERE p.id = ") + product_id);
}

QString refresh(const QString& product_id) {
  return QStringLiteral("DELETE FROM %1 WHERE rowid = %2; INSERT INTO %1 (rowid, terms) %3;")
      .arg(PRODUCT_SEARCH_INDEX, product_id, terms_of(product_id));
}

struct Trigger {
  const char* name;
  const char* event;
  QString body;
};

QList<Trigger> triggers() {
  return {
      {"product_search_ai", "AFTER INSERT ON products", refresh(QStringLiteral("NEW.id"))},
      {"product_search_au", "AFTER UPDATE OF id, code, barcode, name_ar, name_en ON products",
       QStringLiteral("DELETE FROM %1 WHERE rowid = OLD.id; ").arg(PRODUCT_SEARCH_INDEX) + refresh(QStringLiteral("NEW.id"))},
      {"product_search_ad", "AFTER DELETE ON products",
       QStringLiteral("DELETE FROM %1 WHERE rowid = OLD.id;").arg(PRODUCT_SEARCH_INDEX)},
      {"product_search_bi", "AFTER INSERT ON product_barcodes", refresh(QStringLiteral("NEW.product_id"))},
      {"product_search_bu", "AFTER UPDATE OF product_id, barcode ON product_barcodes",
       refresh(QStringLiteral("OLD.product_id")) + refresh(QStringLiteral("NEW.product_id"))},
      {"product_search_bd", "AFTER DELETE ON product_barcodes", refresh(QStringLiteral("OLD.product_id"))},
  };
}

// The table and every trigger present: a part missing (a database copied
// by hand, an interrupted build) means the index may be stale.
bool index_complete(Connection& c) {
  QVariantList names{PRODUCT_SEARCH_INDEX};
  QString marks = QStringLiteral("?");
  for (const Trigger& trigger : triggers()) {
    names << QString::fromLatin1(trigger.name);
    marks += QStringLiteral(", ?");
  }
  const qint64 found =
      c.execute(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name IN (%1)").arg(marks), names)
          .scalar()
          .toLongLong();
  return found == names.size();
}

}  // namespace

QStringList drop_product_search_index_statements() {
  QStringList statements;
  for (const Trigger& trigger : triggers())
    statements << QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(QString::fromLatin1(trigger.name));
  statements << QStringLiteral("DROP TABLE IF EXISTS %1").arg(PRODUCT_SEARCH_INDEX);
  return statements;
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
    c.execute(QStringLiteral("CREATE VIRTUAL TABLE %1 USING fts5(terms, tokenize = 'trigram')").arg(PRODUCT_SEARCH_INDEX));
    for (const Trigger& trigger : triggers()) {
      c.execute(QStringLiteral("CREATE TRIGGER %1 %2 BEGIN %3 END")
                    .arg(QString::fromLatin1(trigger.name), QString::fromLatin1(trigger.event), trigger.body));
    }
    c.execute(QStringLiteral("INSERT INTO %1 (rowid, terms) %2").arg(PRODUCT_SEARCH_INDEX, terms_of(QString())));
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
