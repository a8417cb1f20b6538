# The modes of the shop's data, backups and logs through a sale, a backup
# and a restore.
tarnu_test(tarnu_shop_files_tests
  SOURCES services/shop_files_test.cpp
  LIBS tarnu_backup_services tarnu_sales_services tarnu_catalog_services tarnu_logging tarnu_lan_server tarnu_test_db)
if(TARGET tarnu_shop_files_tests)
  target_compile_definitions(tarnu_shop_files_tests PRIVATE TARNU_SOURCE_TREE="${CMAKE_SOURCE_DIR}/src")
endif()
