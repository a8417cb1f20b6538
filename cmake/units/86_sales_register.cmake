# Sales invoices register (filters, totals, details, cancellation, tamper
# alarm, reprint) and the sales returns page.
tarnu_module(tarnu_sales_pages LAYER ui
  SOURCES ui/sales/sales_invoices_page.cpp ui/sales/sales_returns_page.cpp
  DEPS tarnu_sales_services tarnu_invoice_printing tarnu_user_services tarnu_protection tarnu_i18n tarnu_numbers
       tarnu_logging tarnu_shell tarnu_local_time)

tarnu_test(tarnu_sales_pages_tests
  SOURCES ui/sales/sales_invoices_page_test.cpp ui/sales/sales_returns_page_test.cpp services/sales_return_valuation_test.cpp
          ui/sales/sales_pages_layout_test.cpp ui/shell/shell_test_support.cpp
  LIBS tarnu_sales_pages tarnu_books_data tarnu_test_db)
if(TARGET tarnu_sales_pages_tests)
  target_compile_definitions(tarnu_sales_pages_tests PRIVATE TARNU_FONT_DIR="${CMAKE_SOURCE_DIR}/fonts")
endif()
