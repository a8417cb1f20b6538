# Catalogue screens: the products page with the item editor, and the
# categories, units and warehouses dialogs.
tarnu_module(tarnu_catalog_screens LAYER ui
  SOURCES ui/catalogue/catalog_screens.cpp ui/catalogue/products_overview_page.cpp ui/catalogue/product_material_dialog.cpp
          ui/catalogue/categories_dialog.cpp ui/catalogue/units_dialog.cpp ui/catalogue/warehouses_dialog.cpp
  DEPS tarnu_shell tarnu_catalog_services tarnu_user_services tarnu_protection tarnu_i18n tarnu_numbers
       tarnu_settings_dialogs)

tarnu_test(tarnu_catalog_screens_tests
  SOURCES ui/catalogue/catalog_screens_test_support.cpp ui/catalogue/products_page_test.cpp ui/catalogue/product_material_dialog_test.cpp
          ui/catalogue/catalog_dialogs_test.cpp ui/catalogue/warehouses_dialog_test.cpp ui/catalogue/catalog_screens_layout_test.cpp
  LIBS tarnu_catalog_screens tarnu_test_db)
tarnu_bench(tarnu_products_page_bench SOURCES products_page_bench.cpp LIBS tarnu_catalog_screens tarnu_test_db)
