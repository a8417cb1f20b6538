#pragma once

// The tax authorities the system knows, which one the settings make active,
// and the one provider instance of each.

#include <QList>
#include <QString>
#include <QVariantMap>
#include <optional>

#include "accounting_pos/einvoicing/base_provider.h"

namespace tarnu {

struct Authority {
  QString key;
  QString country_code;
  QString country_name;
  QString authority_name;
  QString short_name;
  bool available = false;
  QString tax_invoice_title_ar = QStringLiteral("فاتورة ضريبية مبسطة");
  QString tax_invoice_title_en = QStringLiteral("SIMPLIFIED TAX INVOICE");
  QString tax_number_rule{};  // whole-value pattern; empty: no format check
  QString tax_number_hint{};

  QString display_name() const;
  // The message for an unacceptable number, or null when it is acceptable.
  std::optional<QString> validate_tax_number(const QString& tax_number) const;
};

// Available ones first, then by country name.
QList<Authority> list_authorities();
// Trimmed, lower-cased; null for an unknown or unavailable key or one without a provider.
std::optional<Authority> get_authority(const QString& key);
std::optional<Authority> active_authority(const QVariantMap& settings);
// The process's instance for the key, made on first use; an unknown key
// throws std::invalid_argument.
EInvoiceProvider& get_provider(const QString& name);

}  // namespace tarnu
