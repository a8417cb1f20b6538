# Database connection layer and document numbering.
tarnu_module(tarnu_database LAYER data
  SOURCES database/connection.cpp database/sqlite_connection.cpp database/memory_meter.cpp database/network_role.cpp
          database/link_wait.cpp
          database/search_index.cpp)
tarnu_test(tarnu_database_tests SOURCES database/connection_test.cpp LIBS tarnu_database tarnu_network)

tarnu_module(tarnu_sequences LAYER data SOURCES helpers/sequences.cpp helpers/document_keys.cpp helpers/kept_saves.cpp helpers/record_use.cpp helpers/whole_documents.cpp DEPS tarnu_database tarnu_numbers)
tarnu_test(tarnu_sequences_tests SOURCES helpers/sequences_test.cpp LIBS tarnu_sequences)
# Every number claimed and every document row inserted in src/ goes through
# the keyed store.
tarnu_test(tarnu_document_keys_source_tests SOURCES helpers/document_keys_source_test.cpp LIBS tarnu_test_db)
# Every deletion in src/ asks what still uses the record before it deletes.
tarnu_test(tarnu_record_use_source_tests SOURCES helpers/record_use_source_test.cpp LIBS tarnu_test_db)
tarnu_test(tarnu_record_use_tests SOURCES helpers/record_use_test.cpp LIBS tarnu_sequences tarnu_i18n tarnu_test_db)
tarnu_bench(tarnu_database_bench SOURCES database_bench.cpp LIBS tarnu_sequences)
# The saves a device keeps while their outcome is unknown, and the forms
# that save keyed documents through the one mechanism that keeps them.
tarnu_test(tarnu_kept_saves_tests SOURCES helpers/kept_saves_test.cpp LIBS tarnu_test_db tarnu_i18n)
if(TARGET tarnu_kept_saves_tests)
  target_compile_definitions(tarnu_kept_saves_tests PRIVATE TARNU_SOURCE_TREE="${CMAKE_SOURCE_DIR}/src")
endif()
