# Backups: the backup log (data access), and backup creation with optional
# password encryption and retention, the backup password and the restore.
tarnu_module(tarnu_backup_data LAYER data
  SOURCES repositories/backup_repository.cpp
  DEPS tarnu_database)

tarnu_test(tarnu_backup_data_tests
  SOURCES repositories/backup_repository_test.cpp
  LIBS tarnu_backup_data tarnu_test_db)

tarnu_module(tarnu_backup_services LAYER services
  SOURCES services/backup_service.cpp
  DEPS tarnu_backup_data tarnu_user_services tarnu_protection tarnu_schema tarnu_accounts)

tarnu_test(tarnu_backup_services_tests
  SOURCES services/backup_service_test.cpp
  LIBS tarnu_backup_services tarnu_test_db)
