# Data protection: Fernet tokens and encrypted backup files (OpenSSL only).
tarnu_module(tarnu_crypto LAYER base
  SOURCES utils/fernet.cpp utils/backup_crypto.cpp)
tarnu_test(tarnu_crypto_tests
  SOURCES utils/fernet_test.cpp utils/backup_crypto_test.cpp
  LIBS tarnu_crypto)

# Permission checks, field encryption, invoice signatures, health check and
# the audit and activity log functions.
tarnu_module(tarnu_protection LAYER data
  SOURCES utils/loose_values.cpp utils/permission_checks.cpp utils/database_health.cpp
          utils/audit_logger.cpp utils/activity_logger.cpp utils/security.cpp utils/database_security.cpp
  DEPS tarnu_crypto tarnu_database tarnu_schema tarnu_permissions tarnu_numbers tarnu_logging tarnu_platform)
tarnu_test(tarnu_protection_tests
  SOURCES utils/permission_checks_test.cpp utils/database_health_test.cpp utils/audit_logger_test.cpp
          utils/security_test.cpp utils/database_security_test.cpp
  LIBS tarnu_protection tarnu_test_db)
