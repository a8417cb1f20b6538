# Catalogue and stock: products, barcodes, categories, units, warehouses,
# stock balances, stock counts and warehouse transfers (data access), and the
# catalogue and inventory services with the branch catalogue lock.
tarnu_module(tarnu_catalog_data LAYER data
  SOURCES repositories/catalog_values.cpp repositories/product_repository.cpp
          repositories/inventory_repository.cpp
  DEPS tarnu_database tarnu_sequences tarnu_accounting tarnu_numbers tarnu_protection)

tarnu_module(tarnu_catalog_services LAYER services
  SOURCES services/catalog_lock.cpp services/product_service.cpp services/inventory_service.cpp
  DEPS tarnu_catalog_data tarnu_branch_identity tarnu_user_services)

tarnu_test(tarnu_catalog_data_tests
  SOURCES repositories/product_repository_test.cpp repositories/inventory_repository_test.cpp
  LIBS tarnu_catalog_data tarnu_test_db)
tarnu_test(tarnu_catalog_services_tests
  SOURCES services/product_service_test.cpp services/inventory_service_test.cpp
  LIBS tarnu_catalog_services tarnu_test_db)

tarnu_bench(tarnu_catalog_search_bench SOURCES catalog_search_bench.cpp LIBS tarnu_catalog_data tarnu_test_db)
