#pragma once

// The note the dashboard and the sales register show while documents have
// waited more than an hour to reach the tax authority: how many, and the
// authority's last answer (or why the program held one back), in the
// interface language where the program wrote it.

#include <QString>
#include <QVariantMap>

#include <exception>

#include "accounting_pos/einvoicing_zatca/storage.h"
#include "accounting_pos/i18n.h"

namespace tarnu {

// Empty when nothing waits that long (or the records cannot be read).
inline QString einvoice_waiting_text(const Translator& translator, qint64 older_than_seconds = 3600) {
  QVariantMap summary;
  try {
    summary = documents_waiting_summary(older_than_seconds);
  } catch (const std::exception&) {
    return {};
  }
  const qint64 count = summary.value(QStringLiteral("count")).toLongLong();
  if (count <= 0) return {};
  return translator.text(QStringLiteral("sales.einvoice_waiting"),
                         {{QStringLiteral("count"), count}, {QStringLiteral("reason"), translator.einvoice_reason(summary.value(QStringLiteral("reason")).toString())}});
}

}  // namespace tarnu
