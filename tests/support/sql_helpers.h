#pragma once

// Direct SQL on the local test database, for set-up and for checking what
// the code under test stored.

#include <QString>
#include <QVariant>

#include "accounting_pos/database/connection.h"

namespace tarnu::testing {

inline QVariant sql_value(const QString& sql, const QVariantList& params = QVariantList()) {
  return local_session([&](Connection& c) { return c.execute(sql, params).scalar(); });
}

inline Records sql_rows(const QString& sql, const QVariantList& params = QVariantList()) {
  return local_session([&](Connection& c) { return c.execute(sql, params).fetchall_maps(); });
}

inline void sql_exec(const QString& sql, const QVariantList& params = QVariantList()) {
  local_session([&](Connection& c) { c.execute(sql, params); });
}

}  // namespace tarnu::testing
