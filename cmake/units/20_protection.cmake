# Data protection: Fernet tokens and encrypted backup files (OpenSSL only).
tarnu_module(tarnu_crypto LAYER base
  SOURCES utils/fernet.cpp utils/backup_crypto.cpp)
tarnu_test(tarnu_crypto_tests
  SOURCES utils/fernet_test.cpp utils/backup_crypto_test.cpp
  LIBS tarnu_crypto)
