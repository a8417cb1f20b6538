# Purchasing and supplier services: the checks and figures of purchase
# invoices, purchase returns valued from their invoice, and suppliers (a
# cancelled invoice's cash goes back through the cashier's data access).
tarnu_module(tarnu_purchasing_services LAYER services
  SOURCES services/purchase_service.cpp services/supplier_service.cpp
  DEPS tarnu_purchasing_data tarnu_sales_data tarnu_numbers tarnu_user_services)

tarnu_test(tarnu_purchasing_services_tests
  SOURCES services/purchase_service_test.cpp services/supplier_service_test.cpp
          services/books_purchase_services_scenario_test.cpp
  LIBS tarnu_purchasing_services tarnu_books_data tarnu_receipt_data tarnu_sales_data tarnu_user_data tarnu_test_db)

# A back office's books end to end: every document through its service.
tarnu_test(tarnu_back_office_books_tests
  SOURCES services/back_office_books_test.cpp services/books_every_step_test.cpp
          services/figures_given_as_text_test.cpp
  LIBS tarnu_purchasing_services tarnu_books_services tarnu_sales_services tarnu_catalog_services tarnu_test_db)
