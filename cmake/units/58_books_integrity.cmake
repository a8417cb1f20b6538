# The books under every caller: stock, drawer, points and numbers checked
# against the database after single documents, a random workload, a selling
# process killed at random points and several processes selling at once.
tarnu_test(tarnu_books_integrity_tests
  SOURCES services/books_integrity_test.cpp services/books_workload_test.cpp
  LIBS tarnu_sales_services tarnu_purchasing_services tarnu_books_services tarnu_purchasing_data tarnu_catalog_services
       tarnu_books_data tarnu_test_db
  COST 30)
