# Services of the books: payment vouchers, expenses, manual journal entries
# and the reports facade with its registry of tabular reports.
tarnu_module(tarnu_books_services LAYER services
  SOURCES services/payment_service.cpp services/expense_service.cpp services/journal_service.cpp
          services/report_service.cpp
  DEPS tarnu_books_data tarnu_numbers tarnu_user_services)

tarnu_test(tarnu_books_services_tests
  SOURCES services/payment_service_test.cpp services/expense_service_test.cpp services/journal_service_test.cpp
          services/report_service_test.cpp services/books_services_scenario_test.cpp
  LIBS tarnu_books_services tarnu_receipt_data tarnu_purchasing_data tarnu_sales_data tarnu_test_db)
