# Selling services: sale completion with the hand-off to e-invoicing, held
# sales, returns and cancellation, customers and loyalty corrections, cashier
# shifts and cash movements, receipt vouchers (with their data access).
tarnu_module(tarnu_receipt_data LAYER data
  SOURCES repositories/receipt_repository.cpp
  DEPS tarnu_database tarnu_sequences tarnu_accounting tarnu_protection tarnu_sales_data)

tarnu_module(tarnu_einvoicing_facade LAYER services
  SOURCES einvoicing/service.cpp einvoicing/models.cpp einvoicing/registry.cpp einvoicing_zatca/provider.cpp
          einvoicing/automatic_resend.cpp
  DEPS tarnu_logging tarnu_zatca_link tarnu_user_data tarnu_user_services tarnu_sales_data)

tarnu_module(tarnu_sales_services LAYER services
  SOURCES services/cashier_service.cpp services/customer_service.cpp services/receipt_service.cpp
          services/sales_service.cpp
  DEPS tarnu_einvoicing_facade tarnu_sales_data tarnu_receipt_data tarnu_catalog_data tarnu_user_data
       tarnu_user_services tarnu_protection tarnu_accounting tarnu_pricing tarnu_numbers tarnu_logging)

tarnu_test(tarnu_receipt_data_tests
  SOURCES repositories/receipt_repository_test.cpp
  LIBS tarnu_receipt_data tarnu_test_db)
tarnu_test(tarnu_sales_services_tests
  SOURCES services/cashier_service_test.cpp services/customer_service_test.cpp services/receipt_service_test.cpp
          services/sales_service_test.cpp
  LIBS tarnu_sales_services tarnu_test_db)
