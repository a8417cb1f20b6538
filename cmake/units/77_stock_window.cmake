# The stock window: balances of the user's warehouse with search, totals,
# expiry view, item card and CSV exports, and its stock-count and
# warehouse-transfer dialogs.
tarnu_module(tarnu_stock_window LAYER ui
  SOURCES ui/stock/inventory_page.cpp ui/stock/inventory_page_summary.cpp ui/stock/inventory_page_documents.cpp
  DEPS tarnu_catalog_services tarnu_user_services tarnu_protection tarnu_i18n tarnu_numbers tarnu_shell)

tarnu_test(tarnu_stock_window_tests
  SOURCES ui/stock/inventory_page_test.cpp ui/stock/inventory_documents_test.cpp ui/stock/inventory_layout_test.cpp
          ui/shell/shell_test_support.cpp
  LIBS tarnu_stock_window tarnu_test_db)
tarnu_bench(tarnu_stock_window_bench SOURCES stock_window_bench.cpp LIBS tarnu_stock_window tarnu_test_db)
