#include "accounting_pos/services/auth_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>
#include <cmath>
#include <limits>
#include <openssl/crypto.h>

#include "accounting_pos/core/numbers.h"
#include "accounting_pos/database/seed.h"
#include "accounting_pos/permissions.h"
#include "accounting_pos/utils/permission_checks.h"

namespace tarnu {

namespace {

const QString kStampFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

int whole_non_negative(double seconds) {
  if (!std::isfinite(seconds)) return seconds > 0 ? std::numeric_limits<int>::max() : 0;
  const double whole = std::trunc(seconds);
  if (whole <= 0) return 0;
  return whole >= std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(whole);
}

bool texts_equal_constant_time(const QString& a, const QString& b) {
  const QByteArray left = a.toUtf8();
  const QByteArray right = b.toUtf8();
  if (left.size() != right.size()) return false;
  return CRYPTO_memcmp(left.constData(), right.constData(), static_cast<size_t>(left.size())) == 0;
}

// An ISO 8601 calendar date with an optional time of day, read as local
// time; a zone suffix (never written by the system) is honoured.
std::optional<QDateTime> read_local_stamp(const QString& text) {
  static const QRegularExpression pattern(QStringLiteral(
      "^(\\d{4})-(\\d{2})-(\\d{2})(?:[ T](\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d+))?)?"
      "(Z|[+-]\\d{2}:?\\d{2})?)?$"));
  const auto m = pattern.match(text);
  if (!m.hasMatch()) return std::nullopt;
  const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
  if (!date.isValid()) return std::nullopt;
  int msec = 0;
  if (!m.captured(7).isEmpty()) msec = (m.captured(7) + QStringLiteral("000")).left(3).toInt();
  const QTime time = m.captured(4).isEmpty()
                         ? QTime(0, 0)
                         : QTime(m.captured(4).toInt(), m.captured(5).toInt(),
                                 m.captured(6).isEmpty() ? 0 : m.captured(6).toInt(), msec);
  if (!time.isValid()) return std::nullopt;
  const QString zone = m.captured(8);
  if (zone.isEmpty()) return QDateTime(date, time);
  int offset = 0;
  if (zone != QLatin1String("Z")) {
    QString digits = zone.mid(1);
    digits.remove(QLatin1Char(':'));
    offset = (digits.left(2).toInt() * 3600 + digits.mid(2).toInt() * 60) * (zone.startsWith('-') ? -1 : 1);
  }
  return QDateTime(date, time, Qt::OffsetFromUTC, offset).toLocalTime();
}

}  // namespace

AccountLockedError::AccountLockedError(double retry_after_seconds, QString reason)
    : TarnuException(QStringLiteral("Account locked for %1s: %2")
                         .arg(whole_non_negative(retry_after_seconds))
                         .arg(reason)),
      retry_after_seconds_(whole_non_negative(retry_after_seconds)),
      reason_(std::move(reason)) {}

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
  for (const QString& code : _parse_permissions(account.value(QStringLiteral("denied_permissions")))) {
    effective.remove(code);
  }
  QStringList permissions(effective.begin(), effective.end());
  permissions.sort();
  return permissions;
}

std::optional<Record> stored_account(UserRepository& users, qint64 user_id) {
  if (user_id == 0) return std::nullopt;
  const auto user = users.get_user(user_id);
  if (!user || to_int(user->value(QStringLiteral("is_deleted"))) != 0) return std::nullopt;
  auto account = users.find_by_username(user->value(QStringLiteral("username")).toString());
  if (!account || to_int(account->value(QStringLiteral("id"))) != user_id) return std::nullopt;
  return account;
}

// Deactivated or banned for good: the account neither signs in nor acts.
static bool account_disabled(const Record& account) {
  return to_int(account.value(QStringLiteral("is_active"), 1)) == 0 ||
         to_int(account.value(QStringLiteral("is_permanently_banned"))) != 0;
}

Record require_right(qint64 acting_user_id, const QString& right, const QStringList& fallbacks) {
  UserRepository users;
  const auto account = stored_account(users, acting_user_id);
  // A deactivated or banned account acts no more than a deleted one.
  if (!account || account_disabled(*account) || _lockout_remaining_seconds(*account))
    throw PermissionDeniedError(QStringLiteral("المستخدم المنفذ غير موجود"));
  if (is_admin(*account)) return *account;
  const QStringList held = effective_permissions(*account);
  QStringList labels;
  for (const QString& code : QStringList{right} + fallbacks) {
    if (held.contains(code)) return *account;
    const QString label = permission_label(code);
    labels << (label.isEmpty() ? code : label);
  }
  throw PermissionDeniedError(QStringLiteral("ليست لديك صلاحية هذا الإجراء: ") + labels.join(QStringLiteral(" أو ")));
}

void require_date_right(qint64 acting_user_id, const QVariant& date, const QVariant& kept) {
  const QString day = date.isNull() ? QString() : date.toString().trimmed().left(10);
  if (day.isEmpty() || day == QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))) return;
  if (!kept.isNull() && day == kept.toString().trimmed().left(10)) return;
  require_right(acting_user_id, QStringLiteral("date.edit"));
}

std::optional<int> _lockout_remaining_seconds(const Record& account, const QDateTime& now) {
  const QVariant stored = account.value(QStringLiteral("banned_until"));
  if (stored.isNull() || stored.toString().isEmpty()) return std::nullopt;
  const auto until = read_local_stamp(stored.toString());
  if (!until) return std::nullopt;
  const double remaining = static_cast<double>(now.msecsTo(*until)) / 1000.0;
  if (remaining <= 0) return std::nullopt;
  // A ban decades ahead would overflow the count; it saturates instead.
  const int whole = whole_non_negative(remaining);
  return whole == std::numeric_limits<int>::max() ? whole : whole + 1;
}

QString automatic_lock_reason(qint64 count) {
  return QStringLiteral("حظر تلقائي: %1 محاولات دخول فاشلة متتالية").arg(count);
}

AuthService::AuthService(std::shared_ptr<UserRepository> repository)
    : user_repository(repository ? std::move(repository) : std::make_shared<UserRepository>()) {}

std::optional<UserRecord> AuthService::authenticate(const QString& username, const QString& password) {
  const auto found = user_repository->find_by_username(username.trimmed());
  if (!found) return std::nullopt;
  const Record& account = *found;
  if (account_disabled(account)) return std::nullopt;
  if (const auto remaining = _lockout_remaining_seconds(account)) {
    throw AccountLockedError(*remaining, account.value(QStringLiteral("ban_reason")).toString());
  }

  const auto [digest, salt] = hash_password(password, account.value(QStringLiteral("salt")).toString());
  Q_UNUSED(salt);
  if (!texts_equal_constant_time(digest, account.value(QStringLiteral("password_hash")).toString())) {
    _register_failed_attempt(account);
    return std::nullopt;
  }

  const qint64 user_id = to_int(account.value(QStringLiteral("id")));
  user_repository->reset_failed_login(user_id);

  const QStringList permissions = effective_permissions(account);

  const qint64 role_id = to_int(account.value(QStringLiteral("role_id")));
  qint64 warehouse_id = to_int(account.value(QStringLiteral("default_warehouse_id")));
  if (warehouse_id == 0) warehouse_id = 1;
  const QVariant warehouse_name = account.value(QStringLiteral("default_warehouse_name"));

  UserRecord record;
  record.insert(QStringLiteral("id"), user_id);
  record.insert(QStringLiteral("username"), account.value(QStringLiteral("username")).toString());
  record.insert(QStringLiteral("full_name"), account.value(QStringLiteral("full_name")).toString());
  record.insert(QStringLiteral("role_id"), role_id);
  record.insert(QStringLiteral("role_name"), account.value(QStringLiteral("role_name")).toString());
  record.insert(QStringLiteral("permissions"), permissions);
  record.insert(QStringLiteral("default_warehouse_id"), warehouse_id);
  record.insert(QStringLiteral("default_warehouse_name"),
                warehouse_name.isNull() ? QString() : warehouse_name.toString());
  record.insert(QStringLiteral("can_view_all_warehouses"),
                permissions.contains(QStringLiteral("inventory.view_all_warehouses")) || role_id == 1);
  record.insert(QStringLiteral("must_change_password"),
                to_int(account.value(QStringLiteral("must_change_password"))) != 0);
  return record;
}

void AuthService::_register_failed_attempt(const Record& account) {
  const qint64 count = user_repository->record_failed_login(to_int(account.value(QStringLiteral("id"))));
  if (count < MAX_LOGIN_ATTEMPTS) return;
  const QString reason = automatic_lock_reason(count);
  const QString until = QDateTime::currentDateTime().addSecs(LOCKOUT_SECONDS).toString(kStampFormat);
  user_repository->ban_user(to_int(account.value(QStringLiteral("id"))), until, false, reason);
  throw AccountLockedError(LOCKOUT_SECONDS, reason);
}

}  // namespace tarnu
