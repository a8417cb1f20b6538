# The modes of the shop's data, backups and logs through a sale, a backup
# and a restore.
tarnu_test(tarnu_shop_files_tests
  SOURCES services/shop_files_test.cpp
  LIBS tarnu_backup_services tarnu_sales_services tarnu_catalog_services tarnu_logging tarnu_test_db)
