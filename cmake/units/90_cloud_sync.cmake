# Cloud synchronisation: upload of pending rows and tombstones, download and
# merge, the full run; the fake cloud server and the one-device driver.
tarnu_module(tarnu_sync LAYER services
  SOURCES services/sync_service.cpp
  DEPS tarnu_database tarnu_schema tarnu_accounts tarnu_sequences tarnu_network_util tarnu_numbers tarnu_logging)

if(TARNU_BUILD_TESTS)
  add_library(tarnu_test_cloud STATIC ${TARNU_TESTS}/support/fake_cloud_server.cpp)
  target_compile_options(tarnu_test_cloud PRIVATE ${TARNU_WARNINGS})
  target_link_libraries(tarnu_test_cloud PUBLIC tarnu_test_tls tarnu_schema tarnu_numbers)

  add_executable(tarnu_sync_driver ${TARNU_TESTS}/support/sync_driver.cpp)
  target_compile_options(tarnu_sync_driver PRIVATE ${TARNU_WARNINGS})
  target_link_libraries(tarnu_sync_driver PRIVATE tarnu_sync tarnu_accounts tarnu_test_support)
endif()

tarnu_test(tarnu_sync_tests
  SOURCES services/sync_service_test.cpp services/sync_round_trip_test.cpp
  LIBS tarnu_sync tarnu_test_cloud tarnu_catalog_data tarnu_test_db)
if(TARNU_BUILD_TESTS)
  add_dependencies(tarnu_sync_tests tarnu_sync_driver)
  target_compile_definitions(tarnu_sync_tests PRIVATE TARNU_SYNC_DRIVER="$<TARGET_FILE:tarnu_sync_driver>")
endif()
tarnu_bench(tarnu_sync_bench SOURCES sync_bench.cpp LIBS tarnu_sync tarnu_test_cloud tarnu_test_db)
