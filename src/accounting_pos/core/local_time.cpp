#include "accounting_pos/core/local_time.h"

#include <QDateTime>
#include <QTimeZone>

namespace tarnu {

QString utc_text_to_local(const QString& stored) {
  const QString text = stored.trimmed();
  static const char* const kFormats[] = {"yyyy-MM-dd HH:mm:ss", "yyyy-MM-ddTHH:mm:ss", "yyyy-MM-dd HH:mm",
                                         "yyyy-MM-ddTHH:mm"};
  for (const char* format : kFormats) {
    QDateTime moment = QDateTime::fromString(text, QString::fromLatin1(format));
    if (!moment.isValid()) continue;
    moment.setTimeZone(QTimeZone::utc());
    return moment.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  }
  return stored;
}

QString local_text_to_utc(const QString& local) {
  const QString text = local.trimmed();
  QDateTime moment = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  if (!moment.isValid()) moment = QDateTime(QDate::fromString(text, QStringLiteral("yyyy-MM-dd")), QTime(0, 0, 0));
  if (!moment.isValid()) return local;
  return moment.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace tarnu
