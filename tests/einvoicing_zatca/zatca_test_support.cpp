#include "einvoicing_zatca/zatca_test_support.h"

#include "accounting_pos/einvoicing_zatca/dev_mode.h"

namespace tarnu::zatca_test {

QVariantMap seller(const QString& name) {
  return {{QStringLiteral("name"), name}, {QStringLiteral("vat_number"), QStringLiteral("310122393500003")}};
}

QVariantMap chain(qint64 icv, const QString& uuid) {
  QVariantMap entry{{QStringLiteral("icv"), icv}, {QStringLiteral("pih"), QStringLiteral("cGlo")}};
  if (!uuid.isEmpty()) entry.insert(QStringLiteral("uuid"), uuid);
  return entry;
}

QVariantMap item(double line_total, double quantity, const QString& name) {
  return {{QStringLiteral("line_total"), line_total},
          {QStringLiteral("quantity"), quantity},
          {QStringLiteral("product_name"), name}};
}

QVariantMap invoice(const QVariantList& items, double tax, double discount) {
  return {{QStringLiteral("invoice_no"), QStringLiteral("INV-1")},
          {QStringLiteral("invoice_date"), QStringLiteral("2024-05-01 10:20:30")},
          {QStringLiteral("tax"), tax},
          {QStringLiteral("discount"), discount},
          {QStringLiteral("items"), items}};
}

const Identity& identity() {
  static PrivateKey key;
  static Identity id = [] {
    auto [made_key, certificate] = _generate_test_certificate(QStringLiteral("310122393500003"), QStringLiteral("Ali & Sons <Co>"));
    key = std::move(made_key);
    return Identity{key.get(), certificate};
  }();
  return id;
}

QString slice(const QString& text, const QString& open, const QString& close) {
  const qsizetype from = text.indexOf(open);
  if (from < 0) return {};
  const qsizetype to = text.indexOf(close, from);
  if (to < 0) return {};
  return text.mid(from, to + close.size() - from);
}

QString inner(const QString& text, const QString& tag) {
  const QString open = QLatin1Char('<') + tag + QLatin1Char('>');
  const qsizetype from = text.indexOf(open);
  if (from < 0) return {};
  const qsizetype to = text.indexOf(QStringLiteral("</") + tag + QLatin1Char('>'), from);
  return text.mid(from + open.size(), to - from - open.size());
}

}  // namespace tarnu::zatca_test
