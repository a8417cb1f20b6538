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

}  // namespace tarnu
