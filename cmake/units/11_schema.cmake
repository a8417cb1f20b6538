# Permission catalogue, database layout, migrations, default rows, change
# tracking, start-up preparation and the chart of accounts.
tarnu_module(tarnu_permissions LAYER base SOURCES permissions.cpp)
tarnu_test(tarnu_permissions_tests SOURCES permissions_test.cpp LIBS tarnu_permissions)

tarnu_module(tarnu_schema LAYER data
  SOURCES database/schema.cpp
  DEPS tarnu_database)
tarnu_test(tarnu_schema_tests
  SOURCES database/schema_test.cpp
  LIBS tarnu_schema)
