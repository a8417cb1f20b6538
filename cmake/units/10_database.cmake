# Database connection layer and document numbering.
tarnu_module(tarnu_database LAYER data
  SOURCES database/connection.cpp database/sqlite_connection.cpp database/network_role.cpp)
tarnu_test(tarnu_database_tests SOURCES database/connection_test.cpp LIBS tarnu_database)
