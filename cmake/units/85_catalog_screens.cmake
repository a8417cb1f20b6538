# Catalogue screens: the products page with the item editor, and the
# categories, units and warehouses dialogs.
tarnu_module(tarnu_catalog_screens LAYER ui
  SOURCES ui/catalog_screens.cpp ui/products_overview_page.cpp ui/product_material_dialog.cpp
          ui/categories_dialog.cpp ui/units_dialog.cpp ui/warehouses_dialog.cpp
  DEPS tarnu_shell tarnu_catalog_services tarnu_user_services tarnu_protection tarnu_i18n tarnu_numbers
       tarnu_settings_dialogs)

tarnu_test(tarnu_catalog_screens_tests
  SOURCES ui/catalog_screens_test_support.cpp ui/products_page_test.cpp ui/product_material_dialog_test.cpp
          ui/catalog_dialogs_test.cpp ui/warehouses_dialog_test.cpp ui/catalog_screens_layout_test.cpp
  LIBS tarnu_catalog_screens tarnu_test_db)
tarnu_bench(tarnu_products_page_bench SOURCES products_page_bench.cpp LIBS tarnu_catalog_screens tarnu_test_db)
