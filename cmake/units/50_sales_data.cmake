# Sales, customers, loyalty points and cash-drawer shifts: data access.
tarnu_module(tarnu_sales_data LAYER data
  SOURCES repositories/cashier_repository.cpp repositories/customer_repository.cpp
          repositories/sales_repository.cpp
  DEPS tarnu_database tarnu_sequences tarnu_schema tarnu_accounting tarnu_protection tarnu_catalog_data
       tarnu_numbers)

tarnu_test(tarnu_sales_data_tests
  SOURCES repositories/cashier_repository_test.cpp repositories/customer_repository_test.cpp
          repositories/sales_repository_test.cpp repositories/sales_scenario_test.cpp
  LIBS tarnu_sales_data tarnu_test_db)
tarnu_bench(tarnu_sales_bench SOURCES sales_bench.cpp LIBS tarnu_sales_data tarnu_test_db)
