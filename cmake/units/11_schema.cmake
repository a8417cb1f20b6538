# Permission catalogue, database layout, migrations, default rows, change
# tracking, start-up preparation and the chart of accounts.
tarnu_module(tarnu_permissions LAYER base SOURCES permissions.cpp)
tarnu_test(tarnu_permissions_tests SOURCES permissions_test.cpp LIBS tarnu_permissions)

tarnu_module(tarnu_accounts LAYER data
  SOURCES repositories/account_repository.cpp
  DEPS tarnu_database)

tarnu_module(tarnu_schema LAYER data
  SOURCES database/schema.cpp database/migrations.cpp database/seed.cpp database/sync_tables.cpp
          database/preparation.cpp
  DEPS tarnu_database tarnu_sequences tarnu_accounts)

# The prepared-database fixture every data-layer test uses.
if(TARNU_BUILD_TESTS)
  add_library(tarnu_test_db STATIC ${TARNU_TESTS}/support/prepared_db.cpp)
  target_compile_options(tarnu_test_db PRIVATE ${TARNU_WARNINGS})
  target_link_libraries(tarnu_test_db PUBLIC tarnu_test_support tarnu_schema tarnu_accounts)
endif()

tarnu_test(tarnu_schema_tests
  SOURCES database/schema_test.cpp database/migrations_test.cpp database/seed_test.cpp
          database/sync_tables_test.cpp
  LIBS tarnu_test_db)
tarnu_test(tarnu_preparation_tests
  SOURCES database/preparation_test.cpp
  LIBS tarnu_test_db)
tarnu_test(tarnu_accounts_tests
  SOURCES repositories/account_repository_test.cpp
  LIBS tarnu_test_db)
