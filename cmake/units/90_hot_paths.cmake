# Hot paths of the till: pooled local connections, cached statements and the
# product search index, with their benchmarks.
tarnu_bench(tarnu_sale_hot_path_bench SOURCES sale_hot_path_bench.cpp LIBS tarnu_sales_services tarnu_test_db)
