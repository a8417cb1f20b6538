# Purchasing and supplier data access: purchase invoices and returns with the
# moving average cost, suppliers and their sub-ledger, each with its journal.
tarnu_module(tarnu_purchasing_data LAYER data
  SOURCES repositories/supplier_repository.cpp repositories/purchase_repository.cpp
  DEPS tarnu_database tarnu_sequences tarnu_accounting tarnu_protection tarnu_numbers tarnu_catalog_data)

tarnu_test(tarnu_purchasing_data_tests
  SOURCES repositories/supplier_repository_test.cpp repositories/purchase_repository_test.cpp
  LIBS tarnu_purchasing_data tarnu_test_db)
