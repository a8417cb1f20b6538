#pragma once

// The note the dashboard and the sales register show while documents have
// waited more than an hour to reach the tax authority: how many, and the
// authority's last answer (or why the program held one back), in the
// interface language where the program wrote it.

#include <QString>
#include "accounting_pos/ui/widgets/typed_figure.h"
#include <QVariantMap>

#include <exception>
#include <optional>
#include <utility>

#include "accounting_pos/einvoicing/kept_reason.h"
#include "accounting_pos/einvoicing_zatca/storage.h"
#include "accounting_pos/i18n.h"

namespace tarnu {

// Why a document was kept unsent, as stored or received, in the interface
// language; a reason an earlier version stored raw reads as today's sentence.
inline QString einvoice_kept_reason_text(const Translator& translator, const QString& stored) {
  return translator.einvoice_reason(kept_reason(stored));
}

// Empty when nothing waits that long (or the records cannot be read).
inline QString einvoice_waiting_text(const Translator& translator, qint64 older_than_seconds = 3600) {
  QVariantMap summary;
  try {
    summary = documents_waiting_summary(older_than_seconds);
  } catch (const std::exception&) {
    return {};
  }
  const qint64 count = stored_whole(summary.value(QStringLiteral("count")));
  if (count <= 0) return {};
  return translator.text(QStringLiteral("sales.einvoice_waiting"),
                         {{QStringLiteral("count"), count}, {QStringLiteral("reason"), einvoice_kept_reason_text(translator, summary.value(QStringLiteral("reason")).toString())}});
}

// What the authority said when it refused the document, as stored with its
// answer: its rule codes and messages, one a line (`fallback` when it gave
// none). Nothing when the stored document is not refused, or the records
// cannot be read.
inline std::optional<QString> einvoice_refusal_reasons(const QString& document_kind, const QVariant& document_id,
                                                       const QString& fallback) {
  try {
    const auto row = newest_submission(document_kind, stored_whole(document_id));
    if (row && row->value(QStringLiteral("status")).toString() == QLatin1String("FAILED")) {
      const QString reasons = submission_answer_reason(row->value(QStringLiteral("response_json")).toString()).trimmed();
      return reasons.isEmpty() ? fallback : reasons;
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// The box after a sale or return whose e-invoice came back "FAILED": the
// authority's refusal, final, with its reasons; else the document was
// neither sent nor kept for a resend. {title, text}.
inline std::pair<QString, QString> einvoice_failed_box(const Translator& translator, const QString& document_kind,
                                                       const QVariant& document_id, const QString& message) {
  const bool credit_note = document_kind == QLatin1String("sales_return");
  if (const auto reasons = einvoice_refusal_reasons(document_kind, document_id, message))
    return {translator.text(credit_note ? QStringLiteral("pos.einvoicing_refused_note_title")
                                        : QStringLiteral("pos.einvoicing_failed_title")),
            translator.text(credit_note ? QStringLiteral("pos.einvoicing_refused_note_message")
                                        : QStringLiteral("pos.einvoicing_failed_message"),
                            {{QStringLiteral("message"), *reasons}})};
  // The failure itself is in the log.
  return {translator.text(QStringLiteral("pos.einvoicing_not_kept_title")),
          translator.text(QStringLiteral("pos.einvoicing_not_kept_message"))};
}

// The look of the notice a window shows in place of a box (the till's
// unknown code, a document kept unsent).
inline QString window_notice_style() {
  return QStringLiteral(
      "font-weight: bold; color: #b42318; background: #fef3f2; border: 1px solid #fda29b; "
      "border-radius: 4px; padding: 2px 6px;");
}

}  // namespace tarnu
