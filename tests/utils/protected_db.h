#pragma once

// A prepared database whose preparation made the field-encryption key and
// the invoice-signing secret, with both process caches emptied first.

#include "accounting_pos/utils/database_security.h"
#include "accounting_pos/utils/security.h"
#include "support/prepared_db.h"

namespace tarnu::testing {

class ProtectedDbTest : public PreparedDbTest {
 protected:
  void SetUp() override {
    install_protection_preparation_steps();
    reset_cache();
    reset_secret_cache();
    PreparedDbTest::SetUp();
    reset_cache();
    reset_secret_cache();
  }
  void TearDown() override {
    reset_cache();
    reset_secret_cache();
    PreparedDbTest::TearDown();
  }

  static QString stored_secret_value(const QString& key) {
    return local_session([&](Connection& c) {
      return c.execute(QStringLiteral("SELECT value FROM local_secrets WHERE key = ?"), {key}).scalar().toString();
    });
  }
};

}  // namespace tarnu::testing
