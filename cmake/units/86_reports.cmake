# Reports page and dashboard: the seventeen reports with their PDF, browser
# and workbook outputs; the day's figures, low stock and the cloud jobs.
tarnu_module(tarnu_report_pages LAYER ui
  SOURCES ui/books/reports_page.cpp ui/books/reports_output.cpp ui/books/dashboard_page.cpp
  DEPS tarnu_books_services tarnu_catalog_services tarnu_user_services tarnu_backup_services tarnu_sync
       tarnu_settings_dialogs tarnu_protection tarnu_i18n tarnu_numbers tarnu_shell)

tarnu_test(tarnu_report_pages_tests
  SOURCES ui/books/reports_page_test.cpp ui/books/dashboard_page_test.cpp ui/books/report_pages_layout_test.cpp ui/shell/shell_test_support.cpp
  LIBS tarnu_report_pages tarnu_sales_data tarnu_receipt_data tarnu_purchasing_data tarnu_test_cloud tarnu_test_db)
if(TARGET tarnu_report_pages_tests)
  target_compile_definitions(tarnu_report_pages_tests PRIVATE TARNU_FONT_DIR="${CMAKE_SOURCE_DIR}/fonts")
endif()
tarnu_bench(tarnu_report_pages_bench SOURCES reports_page_bench.cpp LIBS tarnu_report_pages tarnu_test_db)
