/*
 * Writes and reads the audit trail through one shared AuditRepository, and turns listed rows into
 * an HTML report. An export lists the rows, passes them with a local time stamp to
 * audit_report_html, then writes the returned text to the file as UTF-8. The report is joined from
 * plain strings, so row values go through escape_html, directly or by way of cell_text, before
 * they enter the page. install_log_sinks ties the logging functions of the utilities layer to the
 * audit and activity services.
 */
#include "accounting_pos/services/audit_service.h"

#include <QDateTime>
#include <QFile>
#include <QStringList>

#include "accounting_pos/core/local_time.h"
#include "accounting_pos/repositories/account_gate.h"
#include "accounting_pos/services/activity_service.h"
#include "accounting_pos/utils/activity_logger.h"
#include "accounting_pos/utils/audit_logger.h"

namespace tarnu {

namespace {

// Works in a single pass over the input, so the ampersand of an entity just written is not escaped
// again. Both quote characters are replaced too, so the result also fits inside a quoted
// attribute.
QString escape_html(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (QChar ch : text) {
    switch (ch.unicode()) {
      case '&': out += QStringLiteral("&amp;"); break;
      case '<': out += QStringLiteral("&lt;"); break;
      case '>': out += QStringLiteral("&gt;"); break;
      case '"': out += QStringLiteral("&quot;"); break;
      case '\'': out += QStringLiteral("&#x27;"); break;
      default: out += ch;
    }
  }
  return out;
}

// A missing or null value gives an empty cell; the number 0 is not null and shows as 0.
QString cell_text(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return QString();
  return escape_html(value.toString());
}

// Matches parts of words, ignoring case: DELETE_INVOICE contains delete and settings_update
// contains setting, so both are marked. The result only picks the CSS class of the action cell.
bool is_danger(const QVariant& action) {
  const QString lower = action.toString().toLower();
  for (const QString& word : {QStringLiteral("delete"), QStringLiteral("حذف"), QStringLiteral("setting"),
                              QStringLiteral("إعداد")}) {
    if (lower.contains(word)) return true;
  }
  return false;
}

// Must stay ASCII, because the report reads it with fromLatin1; UTF-8 text added here would come
// out garbled.
const char kStyle[] =
    "body { font-family: 'Segoe UI', Tahoma, Geneva, Verdana, sans-serif; background-color: #f4f7f6; color: #333; "
    "margin: 20px; }\n"
    ".header { text-align: center; margin-bottom: 30px; padding: 20px; background-color: #fff; border-radius: 8px; "
    "box-shadow: 0 2px 4px rgba(0,0,0,0.1); }\n"
    ".header h1 { margin: 0; color: #2c3e50; font-size: 28px; }\n"
    ".header p { margin: 5px 0 0 0; color: #7f8c8d; font-size: 14px; }\n"
    "table { width: 100%; border-collapse: collapse; background-color: #fff; box-shadow: 0 2px 4px "
    "rgba(0,0,0,0.1); border-radius: 8px; overflow: hidden; }\n"
    "th, td { padding: 12px 15px; text-align: right; border-bottom: 1px solid #ddd; }\n"
    "th { background-color: #34495e; color: #fff; font-weight: bold; text-transform: uppercase; letter-spacing: "
    "0.5px; }\n"
    "tr:hover { background-color: #f1f1f1; }\n"
    ".danger { color: #e74c3c; font-weight: bold; }\n"
    ".footer { margin-top: 20px; text-align: center; color: #aaa; font-size: 12px; }\n";

}  // namespace

AuditService::AuditService(std::shared_ptr<AuditRepository> repo)
    : repository(repo ? std::move(repo) : std::make_shared<AuditRepository>()) {}

qint64 AuditService::log(const QString& action, const QString& entity_type, std::optional<qint64> entity_id,
                         const QString& entity_no, const QString& description, std::optional<qint64> user_id,
                         const QString& old_value, const QString& new_value) {
  AuditEvent event;
  event.insert(QStringLiteral("action"), action);
  event.insert(QStringLiteral("entity_type"), entity_type);
  // An absent id is kept under its key as an invalid QVariant, which stays distinct from an id of
  // 0.
  event.insert(QStringLiteral("entity_id"), entity_id ? QVariant(*entity_id) : QVariant());
  event.insert(QStringLiteral("entity_no"), entity_no);
  event.insert(QStringLiteral("description"), description);
  event.insert(QStringLiteral("user_id"), user_id ? QVariant(*user_id) : QVariant());
  event.insert(QStringLiteral("old_value"), old_value);
  event.insert(QStringLiteral("new_value"), new_value);
  return repository->log(event);
}

QList<AuditLogRow> AuditService::list_logs(const QString& term, std::optional<qint64> user_id) {
  return repository->list_logs(term, user_id);
}

IntegrityResult AuditService::verify_integrity() { return repository->verify_integrity(); }

qint64 AuditService::archive_old_logs(qint64 acting_user_id, int older_than_days) {
  // The right is checked before the repository is asked to move anything.
  require_right(acting_user_id, QStringLiteral("audit.view"));
  return repository->archive_logs(older_than_days);
}

QString audit_report_html(const QList<AuditLogRow>& rows, const QString& extracted_at) {
  QString html;
  html += QStringLiteral("<!DOCTYPE html>\n<html lang=\"ar\" dir=\"rtl\">\n<head>\n<meta charset=\"UTF-8\">\n");
  html += QStringLiteral("<title>سجل التدقيق</title>\n<style>\n");
  html += QString::fromLatin1(kStyle);
  html += QStringLiteral("</style>\n</head>\n<body>\n<div class=\"header\">\n");
  html += QStringLiteral("<h1>تقرير سجل التدقيق المتقدم</h1>\n");
  html += QStringLiteral("<p>تاريخ الاستخراج: ") + escape_html(extracted_at) + QStringLiteral("</p>\n");
  html += QStringLiteral("<p>مصدر التقرير: النظام المحاسبي الموحد - Tarnu</p>\n</div>\n");
  html += QStringLiteral("<table>\n<thead>\n<tr>");
  // Nine headings, in the order the row loop below writes its cells: id, date, user and action one
  // by one, then the five keys of the inner loop. A column added here needs its cell at the same
  // place there.
  for (const QString& header :
       {QStringLiteral("المعرف"), QStringLiteral("التاريخ"), QStringLiteral("المستخدم"), QStringLiteral("الإجراء"),
        QStringLiteral("النوع"), QStringLiteral("الرقم"), QStringLiteral("الوصف"), QStringLiteral("القيمة القديمة"),
        QStringLiteral("القيمة الجديدة")}) {
    html += QStringLiteral("<th>") + header + QStringLiteral("</th>");
  }
  html += QStringLiteral("</tr>\n</thead>\n<tbody>\n");
  for (const AuditLogRow& row : rows) {
    const QVariant action = row.value(QStringLiteral("action"));
    html += QStringLiteral("<tr>");
    html += QStringLiteral("<td>") + cell_text(row.value(QStringLiteral("id"))) + QStringLiteral("</td>");
    // The stored time is converted to local time, the same clock an export uses for its extraction
    // time. The cell runs left to right so that the page's direction does not reorder the parts of
    // the date.
    html += QStringLiteral("<td dir=\"ltr\" style=\"text-align: right;\">") +
            escape_html(utc_text_to_local(row.value(QStringLiteral("event_date")).toString())) + QStringLiteral("</td>");
    html += QStringLiteral("<td>") + cell_text(row.value(QStringLiteral("user_name"))) + QStringLiteral("</td>");
    // The class attribute is written for every row and stays empty for an ordinary action.
    html += QStringLiteral("<td class=\"") + (is_danger(action) ? QStringLiteral("danger") : QString()) +
            QStringLiteral("\">") + cell_text(action) + QStringLiteral("</td>");
    for (const char* key : {"entity_type", "entity_no", "description", "old_value", "new_value"}) {
      html += QStringLiteral("<td>") + cell_text(row.value(QString::fromLatin1(key))) + QStringLiteral("</td>");
    }
    html += QStringLiteral("</tr>\n");
  }
  html += QStringLiteral("</tbody>\n</table>\n<div class=\"footer\">");
  html += QStringLiteral("تم توليد هذا التقرير آلياً. يعتبر هذا المستند رسمياً لأغراض التدقيق والمراجعة.");
  html += QStringLiteral("</div>\n</body>\n</html>\n");
  return html;
}

bool AuditService::export_logs_html(const QString& file_path, const QString& term, std::optional<qint64> user_id) {
  const QList<AuditLogRow> rows = list_logs(term, user_id);
  // This return has to come before the file is opened: Truncate would empty a report already saved
  // at this path.
  if (rows.isEmpty()) return false;
  const QString extracted_at = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  const QByteArray content = audit_report_html(rows, extracted_at).toUtf8();
  QFile file(file_path);
  // The write is tried only once the open has succeeded. A short count or -1 from it is treated
  // like a failed open, and errorString supplies the reason for both.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size()) {
    throw UserError(QStringLiteral("تعذر حفظ الملف: ") + file_path + QStringLiteral(" (") + file.errorString() +
                    QStringLiteral(")"));
  }
  file.close();
  return true;
}

void install_log_sinks() {
  // A fresh service per call: nothing is kept between log calls.
  set_audit_sink([](const QString& action, const QString& entity_type, std::optional<qint64> entity_id,
                    const QString& entity_no, const QString& description, std::optional<qint64> user_id,
                    const QString& old_value, const QString& new_value) {
    // The lambda captures nothing, so it stays usable after this function returns, and it hands
    // the service's result back to the logger.
    return AuditService().log(action, entity_type, entity_id, entity_no, description, user_id, old_value, new_value);
  });
  set_activity_sink([](std::optional<qint64> user_id, const QString& action_type, const QString& entity_type,
                       std::optional<qint64> entity_id, const QString& description) {
    return ActivityService().log(user_id, action_type, entity_type, entity_id, description);
  });
}

}  // namespace tarnu
