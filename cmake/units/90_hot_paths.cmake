# Hot paths of the till: pooled local connections, cached statements and the
# product search index, with their benchmarks.
tarnu_bench(tarnu_sale_hot_path_bench SOURCES sale_hot_path_bench.cpp LIBS tarnu_sales_services tarnu_test_db)
tarnu_test(tarnu_connection_pool_tests
  SOURCES database/connection_pool_test.cpp
  LIBS tarnu_backup_services tarnu_catalog_data tarnu_test_db)
tarnu_test(tarnu_product_search_index_tests
  SOURCES repositories/product_search_index_test.cpp
  LIBS tarnu_catalog_data tarnu_protection tarnu_test_db)

if(TARNU_BUILD_TESTS)
  # A second till for the test of two processes selling from one file.
  add_executable(tarnu_sale_host ${TARNU_TESTS}/support/sale_host.cpp)
  target_compile_options(tarnu_sale_host PRIVATE ${TARNU_WARNINGS})
  target_link_libraries(tarnu_sale_host PRIVATE tarnu_sales_services)
endif()
tarnu_test(tarnu_two_tills_tests
  SOURCES services/two_tills_test.cpp
  LIBS tarnu_sales_services tarnu_test_db)
if(TARNU_BUILD_TESTS)
  add_dependencies(tarnu_two_tills_tests tarnu_sale_host)
  target_compile_definitions(tarnu_two_tills_tests PRIVATE TARNU_SALE_HOST="$<TARGET_FILE:tarnu_sale_host>")
endif()
