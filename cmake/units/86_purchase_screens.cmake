# Purchase screens: the purchase invoice register with its editor, purchase
# returns, suppliers with their statement, and the A4 printouts.
tarnu_module(tarnu_purchase_screens LAYER ui
  SOURCES ui/purchase_invoices_page.cpp ui/purchase_printing.cpp ui/suppliers_page.cpp ui/purchase_returns_page.cpp
  DEPS tarnu_shell tarnu_purchasing_services tarnu_sales_services tarnu_catalog_services tarnu_user_services
       tarnu_customer_pages tarnu_protection tarnu_i18n tarnu_numbers)

tarnu_test(tarnu_purchase_screens_tests
  SOURCES ui/purchase_invoices_page_test.cpp ui/suppliers_page_test.cpp ui/purchase_returns_page_test.cpp ui/purchase_screens_layout_test.cpp ui/catalog_screens_test_support.cpp ui/shell_test_support.cpp
  LIBS tarnu_purchase_screens tarnu_test_db)
