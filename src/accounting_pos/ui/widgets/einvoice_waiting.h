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

// What the authority said when it refused the document, as stored with its
// answer: its rule codes and messages, one a line. `fallback` when the
// document is not refused or the records cannot be read.
inline QString einvoice_refusal_text(const QString& document_kind, const QVariant& document_id,
                                     const QString& fallback) {
  try {
    const auto row = newest_submission(document_kind, document_id.toLongLong());
    if (row && row->value(QStringLiteral("status")).toString() == QLatin1String("FAILED")) {
      const QString reasons = submission_answer_reason(row->value(QStringLiteral("response_json")).toString()).trimmed();
      if (!reasons.isEmpty()) return reasons;
    }
  } catch (const std::exception&) {
  }
  return fallback;
}

// The look of the notice a window shows in place of a box (the till's
// unknown code, a document kept unsent).
inline QString window_notice_style() {
  return QStringLiteral(
      "font-weight: bold; color: #b42318; background: #fef3f2; border: 1px solid #fda29b; "
      "border-radius: 4px; padding: 2px 6px;");
}

}  // namespace tarnu
