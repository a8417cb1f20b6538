# Receipt and payment voucher pages: list, add with the cash movement,
# deletion with its audit row, and the printed A5 voucher.
tarnu_module(tarnu_voucher_pages LAYER ui
  SOURCES ui/cash/voucher_pages.cpp ui/cash/voucher_dialogs.cpp ui/printing/voucher_printing.cpp
  DEPS tarnu_sales_services tarnu_books_services tarnu_purchasing_services tarnu_user_services tarnu_protection
       tarnu_i18n tarnu_numbers tarnu_local_time tarnu_shell)

tarnu_test(tarnu_voucher_pages_tests
  SOURCES ui/cash/voucher_pages_test.cpp
  LIBS tarnu_voucher_pages tarnu_test_db)
tarnu_bench(tarnu_voucher_pages_bench SOURCES voucher_pages_bench.cpp LIBS tarnu_voucher_pages tarnu_test_db)
