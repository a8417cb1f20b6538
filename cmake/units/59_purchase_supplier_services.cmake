# Purchasing and supplier services: the checks and figures of purchase
# invoices, purchase returns valued from their invoice, and suppliers.
tarnu_module(tarnu_purchasing_services LAYER services
  SOURCES services/purchase_service.cpp services/supplier_service.cpp
  DEPS tarnu_purchasing_data tarnu_numbers)

tarnu_test(tarnu_purchasing_services_tests
  SOURCES services/purchase_service_test.cpp services/supplier_service_test.cpp
          services/books_purchase_services_scenario_test.cpp
  LIBS tarnu_purchasing_services tarnu_books_data tarnu_receipt_data tarnu_sales_data tarnu_test_db)
