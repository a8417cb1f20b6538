#include "accounting_pos/services/catalog_lock.h"

#include "accounting_pos/core/numbers.h"
#include "accounting_pos/database/connection.h"

namespace tarnu {

namespace {

struct BranchIdentity {
  bool registered = false;
  bool is_main = true;
  QString main_name;
};

QVariant setting(Connection& c, const char* key) {
  return c.execute(QStringLiteral("SELECT value FROM system_settings WHERE key = ?"), {QString::fromLatin1(key)})
      .scalar();
}

BranchIdentity read_identity() {
  return db_session([](Connection& c) {
    BranchIdentity identity;
    const QString code = setting(c, "branch_registered_code").toString();
    // The token is stored encrypted; only whether one is there matters here,
    // and an encrypted non-empty token is never empty.
    const QString token =
        code.isEmpty() ? QString()
                       : c.execute(QStringLiteral("SELECT value FROM local_secrets WHERE key = 'branch_token'"))
                             .scalar()
                             .toString();
    identity.registered = !code.isEmpty() && !token.isEmpty();
    const QVariant is_main = setting(c, "branch_is_main");
    identity.is_main = is_main.isNull() ? true : is_truthy(is_main);
    identity.main_name = setting(c, "branch_main_name").toString();
    return identity;
  });
}

}  // namespace

void ensure_catalog_editable() {
  const BranchIdentity identity = read_identity();
  if (!identity.registered || identity.is_main) return;
  const QString main_name = identity.main_name.isEmpty() ? QStringLiteral("الرئيسي") : identity.main_name;
  throw CatalogLockedError(QStringLiteral("الأصناف والأسعار تُدار من الفرع الرئيسي (") + main_name +
                           QStringLiteral(") وتصل لهذا الفرع تلقائياً مع المزامنة. التعديل هنا غير متاح."));
}

}  // namespace tarnu
