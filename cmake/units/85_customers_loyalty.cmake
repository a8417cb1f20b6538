# Customers and loyalty pages: the customer list with its editor, statement
# and points history; the loyalty rules, balances, points log, manual
# adjustments and the workbook export.
tarnu_module(tarnu_customer_pages LAYER ui
  SOURCES ui/customers/customer_views.cpp ui/customers/party_form.cpp ui/customers/customers_page.cpp ui/customers/loyalty_page.cpp ui/customers/loyalty_export.cpp
  DEPS tarnu_sales_services tarnu_user_services tarnu_protection tarnu_i18n tarnu_numbers tarnu_shell tarnu_local_time)

tarnu_test(tarnu_customer_pages_tests
  SOURCES ui/customers/customers_page_test.cpp ui/customers/loyalty_page_test.cpp ui/customers/loyalty_export_test.cpp
          ui/customers/customer_pages_layout_test.cpp ui/shell/shell_test_support.cpp
  LIBS tarnu_customer_pages tarnu_test_db)
if(TARGET tarnu_customer_pages_tests)
  target_compile_definitions(tarnu_customer_pages_tests PRIVATE TARNU_FONT_DIR="${CMAKE_SOURCE_DIR}/fonts")
endif()
tarnu_bench(tarnu_customer_pages_bench SOURCES customer_pages_bench.cpp LIBS tarnu_customer_pages tarnu_test_db)
