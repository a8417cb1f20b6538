# Cash and books screens of the back office: the cashier shifts page, the
# expenses page with its dialog and printouts, the manual journal entries and
# the price inquiry window.
tarnu_module(tarnu_cash_screens LAYER ui
  SOURCES ui/widgets/amount_text.cpp ui/cash/cashier_page.cpp ui/cash/expenses_page.cpp ui/books/journals_page.cpp
          ui/pos/price_inquiry_dialog.cpp
  DEPS tarnu_shell tarnu_admin_screens tarnu_sales_services tarnu_books_services tarnu_local_time tarnu_protection
       tarnu_numbers tarnu_invoice_printing tarnu_pos)

tarnu_test(tarnu_cash_screens_tests
  SOURCES ui/shell/shell_test_support.cpp ui/cash/cashier_page_test.cpp ui/cash/expenses_page_test.cpp ui/books/journals_page_test.cpp
          ui/pos/price_inquiry_dialog_test.cpp ui/cash/cash_screens_layout_test.cpp
  LIBS tarnu_cash_screens tarnu_test_db)
if(TARGET tarnu_cash_screens_tests)
  target_compile_definitions(tarnu_cash_screens_tests PRIVATE TARNU_FONT_DIR="${CMAKE_SOURCE_DIR}/fonts")
endif()
tarnu_bench(tarnu_cash_screens_bench SOURCES cash_screens_bench.cpp LIBS tarnu_cash_screens tarnu_test_db)
