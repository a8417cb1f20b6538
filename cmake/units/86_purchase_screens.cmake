# Purchase screens: the purchase invoice register with its editor, purchase
# returns, suppliers with their statement, and the A4 printouts.
tarnu_module(tarnu_purchase_screens LAYER ui
  SOURCES ui/purchases/purchase_invoices_page.cpp ui/printing/purchase_printing.cpp ui/customers/suppliers_page.cpp ui/purchases/purchase_returns_page.cpp
  DEPS tarnu_shell tarnu_purchasing_services tarnu_sales_services tarnu_catalog_services tarnu_user_services
       tarnu_customer_pages tarnu_protection tarnu_i18n tarnu_numbers)

tarnu_test(tarnu_purchase_screens_tests
  SOURCES ui/purchases/purchase_invoices_page_test.cpp ui/customers/suppliers_page_test.cpp ui/purchases/purchase_returns_page_test.cpp ui/purchases/purchase_screens_layout_test.cpp ui/catalogue/catalog_screens_test_support.cpp ui/shell/shell_test_support.cpp
  LIBS tarnu_purchase_screens tarnu_books_services tarnu_test_db)
