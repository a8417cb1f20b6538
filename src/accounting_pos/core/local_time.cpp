#include "accounting_pos/core/local_time.h"

#include <QDateTime>
#include <QTimeZone>

#include <atomic>
#include <chrono>
#include <ctime>
#include <optional>

namespace tarnu {

namespace {

// The number of `count` digits at `from`, or -1.
int digits_at(QStringView text, qsizetype from, int count) {
  int value = 0;
  for (qsizetype i = from; i < from + count; ++i) {
    const char16_t c = text[i].unicode();
    if (c < u'0' || c > u'9') return -1;
    value = value * 10 + (c - u'0');
  }
  return value;
}

// The stored form "yyyy-MM-dd HH:mm:ss" (or a T before the time) in local
// time, read and written by hand: reports show hundreds of stamps, and the
// general parser looks the zone up again for every one. The C library's
// zone is re-read at most once a second, so a changed zone is still seen.
std::optional<QString> stored_stamp_to_local(QStringView text) {
  if (text.size() != 19 || text[4] != u'-' || text[7] != u'-' || (text[10] != u' ' && text[10] != u'T') ||
      text[13] != u':' || text[16] != u':')
    return std::nullopt;
  const int year = digits_at(text, 0, 4), month = digits_at(text, 5, 2), day = digits_at(text, 8, 2);
  const int hour = digits_at(text, 11, 2), minute = digits_at(text, 14, 2), second = digits_at(text, 17, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return std::nullopt;
  const QDate date(year, month, day);
  const QTime time(hour, minute, second);
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  static std::atomic<qint64> zone_read_at{-1};  // never yet
  const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
  const qint64 last = zone_read_at.load(std::memory_order_relaxed);
  if (last < 0 || now - last >= 1000) {
    tzset();
    zone_read_at.store(now, std::memory_order_relaxed);
  }
  const std::time_t moment = static_cast<std::time_t>(QDateTime(date, time, Qt::UTC).toSecsSinceEpoch());
  std::tm local{};
#ifdef Q_OS_WIN
  if (localtime_s(&local, &moment) != 0) return std::nullopt;
#else
  if (!localtime_r(&moment, &local)) return std::nullopt;
#endif
  if (local.tm_year + 1900 < 1000 || local.tm_year + 1900 > 9999) return std::nullopt;
  char out[19];
  const auto put = [&out](int at, int value, int count) {
    for (int i = count - 1; i >= 0; --i, value /= 10) out[at + i] = static_cast<char>('0' + value % 10);
  };
  put(0, local.tm_year + 1900, 4);
  put(5, local.tm_mon + 1, 2);
  put(8, local.tm_mday, 2);
  put(11, local.tm_hour, 2);
  put(14, local.tm_min, 2);
  put(17, local.tm_sec, 2);
  out[4] = out[7] = '-';
  out[10] = ' ';
  out[13] = out[16] = ':';
  return QString::fromLatin1(out, sizeof out);
}

}  // namespace

QString utc_text_to_local(const QString& stored) {
  const QString text = stored.trimmed();
  if (const std::optional<QString> local = stored_stamp_to_local(text)) return *local;
  // A bare day (documents dated without a time) has no hour to move: it is
  // shown as stored, without the general parser, which a stock card would
  // otherwise run four times on each such row.
  if (text.size() == 10 && text[4] == u'-' && text[7] == u'-' && digits_at(text, 0, 4) >= 0 &&
      digits_at(text, 5, 2) >= 0 && digits_at(text, 8, 2) >= 0)
    return stored;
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
