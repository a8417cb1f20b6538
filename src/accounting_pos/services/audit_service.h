#pragma once

// Business facade of the audit trail, plus the printable HTML report of the
// listed entries (Arabic, right to left).

#include <QString>
#include <memory>
#include <optional>

#include "accounting_pos/repositories/audit_repository.h"

namespace tarnu {

class AuditService {
 public:
  explicit AuditService(std::shared_ptr<AuditRepository> repository = nullptr);

  qint64 log(const QString& action, const QString& entity_type = QString(),
             std::optional<qint64> entity_id = std::nullopt, const QString& entity_no = QString(),
             const QString& description = QString(), std::optional<qint64> user_id = std::nullopt,
             const QString& old_value = QString(), const QString& new_value = QString());
  QList<AuditLogRow> list_logs(const QString& term = QString(), std::optional<qint64> user_id = std::nullopt);
  IntegrityResult verify_integrity();
  // Moves entries out of the trail: the acting user's stored account must
  // hold audit.view.
  qint64 archive_old_logs(qint64 acting_user_id, int older_than_days = 365);
  // Writes the newest 500 matching entries as an HTML report (UTF-8, no
  // byte-order mark). Returns false, writing nothing, when none matches.
  bool export_logs_html(const QString& file_path, const QString& term = QString(),
                        std::optional<qint64> user_id = std::nullopt);

  std::shared_ptr<AuditRepository> repository;
};

// The report document for the given rows, extracted at `extracted_at`.
QString audit_report_html(const QList<AuditLogRow>& rows, const QString& extracted_at);

// Connects the never-failing audit and activity log functions of the
// utilities layer to the audit and activity services. Start-up and tests
// call it once before anything logs; calling it again does no harm.
void install_log_sinks();

}  // namespace tarnu
