# The books: manual journal entries, expenses, payment vouchers and every
# report query over the journal, the documents and the sub-ledgers.
tarnu_module(tarnu_books_data LAYER data
  SOURCES repositories/journal_repository.cpp repositories/expense_repository.cpp
          repositories/payment_repository.cpp repositories/report_repository.cpp
  DEPS tarnu_database tarnu_sequences tarnu_accounting tarnu_protection tarnu_sales_data tarnu_numbers
       tarnu_logging tarnu_local_time)

tarnu_test(tarnu_books_data_tests
  SOURCES repositories/journal_repository_test.cpp repositories/expense_repository_test.cpp
          repositories/payment_repository_test.cpp repositories/report_repository_test.cpp
          repositories/books_scenario_test.cpp
  LIBS tarnu_books_data tarnu_receipt_data tarnu_purchasing_data tarnu_sales_data tarnu_test_db)
tarnu_bench(tarnu_books_bench SOURCES books_bench.cpp
  LIBS tarnu_books_data tarnu_receipt_data tarnu_purchasing_data tarnu_sales_data tarnu_test_db)
