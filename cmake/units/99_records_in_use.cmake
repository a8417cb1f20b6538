# A record another still uses, deleted through each kind's service and on
# each screen that offers the deletion, in both languages.
tarnu_test(tarnu_records_in_use_tests
  SOURCES services/records_in_use_test.cpp
  LIBS tarnu_catalog_services tarnu_sales_services tarnu_purchasing_services tarnu_i18n tarnu_test_db)
tarnu_test(tarnu_records_in_use_screen_tests
  SOURCES ui/shell/shell_test_support.cpp ui/records_in_use_screens_test.cpp
  LIBS tarnu_ui tarnu_test_db)

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _tarnu_link_ui_modules_whole tarnu_records_in_use_screen_tests)
