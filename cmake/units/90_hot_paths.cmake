# Hot paths of the till: pooled local connections, cached statements and the
# product search index, with their benchmarks.
tarnu_bench(tarnu_sale_hot_path_bench SOURCES sale_hot_path_bench.cpp LIBS tarnu_sales_services tarnu_test_db)
tarnu_test(tarnu_connection_pool_tests
  SOURCES database/connection_pool_test.cpp
  LIBS tarnu_backup_services tarnu_catalog_data tarnu_test_db)
tarnu_test(tarnu_product_search_index_tests
  SOURCES repositories/product_search_index_test.cpp
  LIBS tarnu_catalog_data tarnu_protection tarnu_test_db)
