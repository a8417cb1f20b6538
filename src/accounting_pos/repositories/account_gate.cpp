/*
 * Decides whether a user account may carry out an action, and throws PermissionDeniedError when it
 * may not. require_right loads the account through acting_account, which builds on stored_account
 * and turns away missing, disabled and banned users; then it compares the wanted codes with
 * effective_permissions unless the account is an admin. Timed bans are read from stored text by
 * read_local_stamp and turned into remaining seconds, from which is_automatic_lock tells a lock
 * for failed logins from other bans. require_date_right puts a date rule on top of require_right.
 */
#include "accounting_pos/repositories/account_gate.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QSet>
#include <cmath>
#include <limits>

#include "accounting_pos/core/numbers.h"
#include "accounting_pos/permissions.h"
#include "accounting_pos/utils/permission_checks.h"

namespace tarnu {

int whole_seconds(double seconds) {
  // Infinity saturates at the largest int, while negative infinity and NaN give 0, since NaN > 0
  // is false.
  if (!std::isfinite(seconds)) return seconds > 0 ? std::numeric_limits<int>::max() : 0;
  const double whole = std::trunc(seconds);
  if (whole <= 0) return 0;
  // The bound is tested before the cast because converting a double outside the int range is
  // undefined behaviour. So 2.9 gives 2, and 1e12 gives the largest int.
  return whole >= std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(whole);
}

namespace {

// An ISO 8601 calendar date with an optional time of day, read as local
// time; a zone suffix (never written by the system) is honoured.
// The digits of a stamp the program wrote, matched by `m`'s group `n`.
int stamp_part(const QRegularExpressionMatch& m, int n) { return int(written_whole(m.captured(n)).value_or(0)); }

// Gives nullopt for text that does not fit the pattern or names no real day or time, such as
// 2024-02-30 or 24:00. Groups 1 to 3 are the date, 4 to 6 the time, 7 the fraction and 8 the zone,
// which can follow only a time.
std::optional<QDateTime> read_local_stamp(const QString& text) {
  static const QRegularExpression pattern(QStringLiteral(
      "^(\\d{4})-(\\d{2})-(\\d{2})(?:[ T](\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d+))?)?"
      "(Z|[+-]\\d{2}:?\\d{2})?)?$"));
  const auto m = pattern.match(text);
  if (!m.hasMatch()) return std::nullopt;
  const QDate date(stamp_part(m, 1), stamp_part(m, 2), stamp_part(m, 3));
  if (!date.isValid()) return std::nullopt;
  int msec = 0;
  // The fraction is padded and cut to three digits: "5" becomes "5000", then "500", so 500 ms;
  // "123456" becomes 123 ms.
  if (!m.captured(7).isEmpty()) msec = int(written_whole((m.captured(7) + QStringLiteral("000")).left(3)).value_or(0));
  const QTime time = m.captured(4).isEmpty()
                         ? QTime(0, 0)
                         : QTime(stamp_part(m, 4), stamp_part(m, 5), m.captured(6).isEmpty() ? 0 : stamp_part(m, 6),
                                 msec);
  if (!time.isValid()) return std::nullopt;
  const QString zone = m.captured(8);
  if (zone.isEmpty()) return QDateTime(date, time);
  int offset = 0;
  if (zone != QLatin1String("Z")) {
    QString digits = zone.mid(1);
    digits.remove(QLatin1Char(':'));
    // For "+03:30" the digits are "0330", so 3 * 3600 + 30 * 60 = 12600 seconds; "-03:30" gives
    // -12600.
    offset = int(written_whole(digits.left(2)).value_or(0) * 3600 + written_whole(digits.mid(2)).value_or(0) * 60) *
             (zone.startsWith('-') ? -1 : 1);
  }
  return QDateTime(date, time, Qt::OffsetFromUTC, offset).toLocalTime();
}

}  // namespace

// Takes a ready list or JSON array text. Null and empty text count as an empty array, and text
// that is not a JSON array also gives an empty list, without an error.
QStringList _parse_permissions(const QVariant& value) {
  const int type = value.typeId();
  if (type == QMetaType::QStringList) return value.toStringList();
  if (type == QMetaType::QVariantList) {
    QStringList codes;
    for (const QVariant& item : value.toList()) codes << item.toString();
    return codes;
  }
  QString text = value.isNull() ? QString() : value.toString();
  if (text.isEmpty()) text = QStringLiteral("[]");
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isArray()) return {};
  QStringList codes;
  for (const QJsonValue& item : document.array()) {
    // An element that is not a string is kept in its text form, so the number 5 becomes the code
    // "5".
    codes << (item.isString() ? item.toString() : item.toVariant().toString());
  }
  return codes;
}

QStringList effective_permissions(const Record& account) {
  QSet<QString> effective;
  for (const QString& code : _parse_permissions(account.value(QStringLiteral("permissions")))) effective.insert(code);
  for (const QString& code : _parse_permissions(account.value(QStringLiteral("extra_permissions")))) {
    effective.insert(code);
  }
  // Denials are taken out last, so they win over both lists: permissions a and b, extra c and
  // denied b leave a and c.
  for (const QString& code : _parse_permissions(account.value(QStringLiteral("denied_permissions")))) {
    effective.remove(code);
  }
  QStringList permissions(effective.begin(), effective.end());
  // QSet has no fixed order; sorting gives the same list for the same rights each time.
  permissions.sort();
  return permissions;
}

// Gives nullopt when no timed ban is running: the field is empty, its stamp cannot be read, or the
// time has passed. Otherwise the result is at least 1.
std::optional<int> _lockout_remaining_seconds(const Record& account, const QDateTime& now) {
  const QVariant stored = account.value(QStringLiteral("banned_until"));
  if (stored.isNull() || stored.toString().isEmpty()) return std::nullopt;
  const auto until = read_local_stamp(stored.toString());
  if (!until) return std::nullopt;
  const double remaining = static_cast<double>(now.msecsTo(*until)) / 1000.0;
  if (remaining <= 0) return std::nullopt;
  // A ban decades ahead would overflow the count; it saturates instead.
  const int whole = whole_seconds(remaining);
  // One second is added after truncating, so 59.4 s left gives 60 and exactly 60 s gives 61. The
  // saturated value is left as it is, because adding to it would overflow.
  return whole == std::numeric_limits<int>::max() ? whole : whole + 1;
}

namespace {
// Used both to write the reason and to recognise it in is_automatic_lock; with a changed text,
// reasons already stored would no longer match.
const QString kAutomaticLockReason = QStringLiteral("حظر تلقائي: %1 محاولات دخول فاشلة متتالية");
}  // namespace

QString automatic_lock_reason(qint64 count) { return kAutomaticLockReason.arg(count); }

bool is_automatic_lock(const Record& account, const QDateTime& now) {
  // A permanent ban overrides the timed fields, so it is never taken for an automatic lock.
  if (to_int(account.value(QStringLiteral("is_permanently_banned"))) != 0) return false;
  const auto remaining = _lockout_remaining_seconds(account, now);
  // The extra second matches the rounding in _lockout_remaining_seconds: a lock set this instant
  // for LOCKOUT_SECONDS reports LOCKOUT_SECONDS + 1. A longer remainder cannot come from such a
  // lock.
  if (!remaining || *remaining > LOCKOUT_SECONDS + 1) return false;
  // escape() turns "%1" into "\%1", which is why the replacement looks for the backslash. At most
  // 18 digits are accepted, so the count fits a qint64.
  static const QRegularExpression pattern(
      QStringLiteral("^") +
      QRegularExpression::escape(kAutomaticLockReason)
          .replace(QStringLiteral("\\%1"), QStringLiteral("([0-9]{1,18})")) +
      QStringLiteral("$"));
  const auto match = pattern.match(account.value(QStringLiteral("ban_reason")).toString());
  if (!match.hasMatch()) return false;
  // Two devices counting at once may store their locks out of order: the
  // reason names a count the account has reached, not always its last.
  const qint64 named = written_whole(match.captured(1)).value_or(0);
  // The text alone is not enough, the count must be plausible: with 9 failures stored, a reason
  // naming 8 is within the upper bound and one naming 10 is not.
  return named >= MAX_LOGIN_ATTEMPTS && named <= to_int(account.value(QStringLiteral("failed_login_attempts")));
}

std::optional<Record> stored_account(UserRepository& users, qint64 user_id) {
  if (user_id == 0) return std::nullopt;
  const auto user = users.get_user(user_id);
  if (!user || to_int(user->value(QStringLiteral("is_deleted"))) != 0) return std::nullopt;
  auto account = users.find_by_username(user->value(QStringLiteral("username")).toString());
  // The record returned comes from the lookup by name, so its id is compared again; a name that
  // leads to another row counts as no account.
  if (!account || to_int(account->value(QStringLiteral("id"))) != user_id) return std::nullopt;
  return account;
}

Record acting_account(UserRepository& users, qint64 acting_user_id) {
  const auto account = stored_account(users, acting_user_id);
  if (!account) throw PermissionDeniedError(QStringLiteral("المستخدم المنفذ غير موجود"));
  // A record without this field counts as active because of the default 1.
  if (to_int(account->value(QStringLiteral("is_active"), 1)) == 0)
    throw PermissionDeniedError(QStringLiteral("هذا الحساب معطل"));
  if (to_int(account->value(QStringLiteral("is_permanently_banned"))) != 0)
    throw PermissionDeniedError(QStringLiteral("هذا الحساب محظور نهائياً"));
  // A lock from failed logins does not stop an account from acting here; a timed ban with any
  // other reason does.
  if (_lockout_remaining_seconds(*account) && !is_automatic_lock(*account))
    throw PermissionDeniedError(QStringLiteral("هذا الحساب محظور حتى ") +
                                account->value(QStringLiteral("banned_until")).toString());
  return *account;
}

PermissionDeniedError missing_right(const QStringList& codes) {
  QStringList labels;
  for (const QString& code : codes) {
    const QString label = permission_label(code);
    labels << (label.isEmpty() ? code : label);
  }
  // The labels are joined with the Arabic word for "or", because one of the rights would have been
  // enough.
  return PermissionDeniedError(QStringLiteral("ليست لديك صلاحية هذا الإجراء: ") +
                               labels.join(QStringLiteral(" أو ")));
}

// One held code out of `right` and `fallbacks` is enough, and an admin needs none. The admin test
// comes after acting_account, so a disabled or banned admin is refused as well. The account is
// returned to spare the caller a second lookup.
Record require_right(UserRepository& users, qint64 acting_user_id, const QString& right,
                     const QStringList& fallbacks) {
  const Record account = acting_account(users, acting_user_id);
  if (is_admin(account)) return account;
  const QStringList held = effective_permissions(account);
  const QStringList wanted = QStringList{right} + fallbacks;
  for (const QString& code : wanted) {
    if (held.contains(code)) return account;
  }
  throw missing_right(wanted);
}

Record require_right(qint64 acting_user_id, const QString& right, const QStringList& fallbacks) {
  UserRepository users;
  return require_right(users, acting_user_id, right, fallbacks);
}

void require_date_right(qint64 acting_user_id, const QVariant& date, const QVariant& kept) {
  // Only the day counts: "2024-05-01 13:00" is cut to its first ten characters, "2024-05-01".
  const QString day = date.isNull() ? QString() : date.toString().trimmed().left(10);
  if (day.isEmpty() || day == QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))) return;
  // Saving a record again with the day it already had changes no date, so it needs no right, even
  // if that day is long past.
  if (!kept.isNull() && day == kept.toString().trimmed().left(10)) return;
  require_right(acting_user_id, QStringLiteral("date.edit"));
}

}  // namespace tarnu
