# The point-of-sale window: the cashier's sale window with product entry,
# cart and totals, and its checkout (completion, shift cash, drawer,
# printing, parking and recall, customer at the till).
tarnu_module(tarnu_pos LAYER ui
  SOURCES ui/pos/pos_dialog.cpp ui/pos/pos_dialog_products.cpp ui/pos/pos_dialog_totals.cpp ui/pos/pos_dialog_checkout.cpp
          ui/pos/pos_dialog_hold.cpp ui/pos/pos_dialog_menu.cpp
  DEPS tarnu_pos_widgets tarnu_sales_services tarnu_catalog_services tarnu_user_services tarnu_protection
       tarnu_pricing tarnu_drawer tarnu_invoice_printing tarnu_i18n tarnu_numbers tarnu_logging tarnu_shell)

tarnu_test(tarnu_pos_tests
  SOURCES ui/pos/pos_dialog_test.cpp ui/pos/pos_checkout_test.cpp ui/pos/pos_till_test.cpp
          ui/pos/pos_main_device_test.cpp ui/pos/pos_typed_figures_test.cpp ui/pos/pos_scan_link_test.cpp
  LIBS tarnu_pos tarnu_customer_pages tarnu_cash_screens tarnu_test_db
  SHARDS 2
  APART "Delays/PosScanLinkDelayTest.*" APART_SHARDS 3 APART_COST 60)
if(TARNU_BUILD_TESTS)
  # The sale window's menu entry: nothing refers to it, so only the program
  # would take it from the archive.
  target_sources(tarnu_pos_tests PRIVATE ${TARNU_SRC}/accounting_pos/ui/pos/pos_dialog_menu.cpp)
  # Another device holding the main device's write turn.
  target_compile_definitions(tarnu_pos_tests PRIVATE
    TARNU_LOCK_HOLDER="${CMAKE_SOURCE_DIR}/tests/network/lock_holder.py")
endif()
tarnu_bench(tarnu_pos_search_bench SOURCES pos_search_bench.cpp LIBS tarnu_pos tarnu_test_db)
tarnu_bench(tarnu_pos_sale_window_bench SOURCES pos_sale_window_bench.cpp LIBS tarnu_pos tarnu_test_db)
