# The e-invoicing facade, the authority registry and the tax-authority
# provider's submission pipeline, tested against the fake authority.
tarnu_test(tarnu_einvoicing_pipeline_tests
  SOURCES einvoicing/einvoicing_service_test.cpp
  LIBS tarnu_einvoicing_facade tarnu_test_zatca_authority tarnu_test_db)

tarnu_test(tarnu_sales_einvoicing_tests
  SOURCES einvoicing/sales_einvoicing_test.cpp
  LIBS tarnu_sales_services tarnu_test_zatca_authority tarnu_test_db)
