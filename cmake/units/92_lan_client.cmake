# Local network, the client device: channels to the main device, the pool,
# the remote connection behind get_connection(), pairing and remote calls.
tarnu_module(tarnu_lan_client LAYER data
  SOURCES network/client.cpp
  DEPS tarnu_network tarnu_database)

tarnu_test(tarnu_lan_client_tests
  SOURCES network/lan_client_test.cpp network/network_test_support.cpp
  LIBS tarnu_lan_client tarnu_lan_server tarnu_lan_rpc_services tarnu_sales_services tarnu_purchasing_services
       tarnu_books_services tarnu_catalog_services tarnu_branch_transfers tarnu_test_db
  COST 30 SHARDS 2)
if(TARNU_BUILD_TESTS)
  target_compile_definitions(tarnu_lan_client_tests PRIVATE
    TARNU_NETWORK_TEST_DIR="${TARNU_TESTS}/network")
endif()
tarnu_module(tarnu_lan_client_services LAYER services
  SOURCES services/lan_client_services.cpp
  DEPS tarnu_lan_client tarnu_backup_services tarnu_einvoicing_facade)

if(TARNU_BUILD_TESTS)
  # The main device for the tests that run as a client device.
  add_executable(tarnu_lan_host ${TARNU_TESTS}/support/lan_host.cpp)
  target_compile_options(tarnu_lan_host PRIVATE ${TARNU_WARNINGS})
  target_link_libraries(tarnu_lan_host PRIVATE tarnu_lan_server tarnu_lan_rpc_services)

  target_sources(tarnu_test_db PRIVATE ${TARNU_TESTS}/support/lan_client_mode.cpp ${TARNU_TESTS}/support/delayed_link.cpp)
  target_link_libraries(tarnu_test_db PUBLIC tarnu_lan_client_services)
  target_compile_definitions(tarnu_test_db PRIVATE TARNU_LAN_HOST="$<TARGET_FILE:tarnu_lan_host>")

  # The scenario tests of the books, sales, purchases, catalogue and users
  # once more, with the test process as a client device.
  foreach(suite IN ITEMS tarnu_sales_data_tests tarnu_sales_services_tests tarnu_books_data_tests
                        tarnu_books_services_tests tarnu_purchasing_data_tests tarnu_purchasing_services_tests
                        tarnu_catalog_data_tests tarnu_catalog_services_tests tarnu_user_data_tests
                        tarnu_user_services_tests tarnu_books_integrity_tests)
    add_dependencies(${suite} tarnu_lan_host)
    tarnu_test_entries(${suite} PREFIX "client." ENVIRONMENT "TARNU_TEST_AS_CLIENT=1")
  endforeach()
  # Documents saved whole on a main device that is stopped and killed.
  add_dependencies(tarnu_lan_client_tests tarnu_lan_host)
  # The sale window and the sales returns page over a main device that stops.
  add_dependencies(tarnu_pos_tests tarnu_lan_host)
  add_dependencies(tarnu_sales_pages_tests tarnu_lan_host)
  # A stock count and a purchase return whose save is not confirmed.
  add_dependencies(tarnu_stock_window_tests tarnu_lan_host)
  add_dependencies(tarnu_purchase_screens_tests tarnu_lan_host)
  # Forms whose save is not confirmed, closed, and entered again.
  add_dependencies(tarnu_cash_screens_tests tarnu_lan_host)
  # An ordinary cashier's sale, held sale and resume from a till.
  add_dependencies(tarnu_service_rights_tests tarnu_lan_host)
  tarnu_test_entries(tarnu_service_rights_tests PREFIX "client." FILTER "*AResumedHeldSale*"
                     ENVIRONMENT "TARNU_TEST_AS_CLIENT=1")
  # Backups from a client device are made by the main device; restoring
  # happens there only, and a failure injected into this process's backup
  # log does not reach the main device's.
  add_dependencies(tarnu_backup_services_tests tarnu_lan_host)
  tarnu_test_entries(tarnu_backup_services_tests PREFIX "client."
                     FILTER "-*Restor*:*EncryptedBackupOpensOnlyWithItsPassword:*FailedBackupLeavesNoFileBehind"
                     ENVIRONMENT "TARNU_TEST_AS_CLIENT=1")
endif()

tarnu_bench(tarnu_lan_client_bench SOURCES lan_client_bench.cpp
  LIBS tarnu_lan_client tarnu_lan_server tarnu_lan_rpc_services tarnu_sales_data tarnu_purchasing_data
       tarnu_branch_transfers tarnu_sales_services tarnu_purchasing_services tarnu_books_services
       tarnu_catalog_services tarnu_test_db)

if(TARNU_BUILD_TESTS)
  # Till processes, each a client device with its own folder, selling at
  # once against one main-device host.
  add_executable(tarnu_lan_till ${TARNU_TESTS}/support/lan_till.cpp)
  target_compile_options(tarnu_lan_till PRIVATE ${TARNU_WARNINGS})
  target_include_directories(tarnu_lan_till PRIVATE ${TARNU_TESTS})
  target_link_libraries(tarnu_lan_till PRIVATE tarnu_lan_client_services tarnu_sales_services tarnu_purchasing_data)
endif()
# A till's sale whose e-invoice cannot reach the main device is kept in the
# main device's database and sent once it can.
tarnu_test(tarnu_till_einvoicing_tests
  SOURCES einvoicing/till_einvoicing_test.cpp
  LIBS tarnu_sales_services tarnu_lan_server tarnu_lan_rpc_services tarnu_test_zatca_authority tarnu_test_db)
if(TARNU_BUILD_TESTS)
  add_dependencies(tarnu_till_einvoicing_tests tarnu_lan_till)
  target_compile_definitions(tarnu_till_einvoicing_tests PRIVATE TARNU_LAN_TILL="$<TARGET_FILE:tarnu_lan_till>"
    TARNU_EINVOICING_TEST_DIR="${TARNU_TESTS}/einvoicing")
endif()
tarnu_test(tarnu_lan_tills_tests
  SOURCES network/lan_tills_test.cpp network/network_test_support.cpp
  LIBS tarnu_test_db
  COST 120 SHARDS 4)
if(TARNU_BUILD_TESTS)
  add_dependencies(tarnu_lan_tills_tests tarnu_lan_host tarnu_lan_till)
  target_compile_definitions(tarnu_lan_tills_tests PRIVATE
    TARNU_NETWORK_TEST_DIR="${TARNU_TESTS}/network"
    TARNU_LAN_HOST="$<TARGET_FILE:tarnu_lan_host>" TARNU_LAN_TILL="$<TARGET_FILE:tarnu_lan_till>")
endif()

# Start-up of a client device: the retry box against a host process.
tarnu_test(tarnu_lan_client_startup_tests
  SOURCES network/lan_client_startup_test.cpp network/network_test_support.cpp ui/shell/shell_test_support.cpp
  LIBS tarnu_shell tarnu_test_db)
if(TARNU_BUILD_TESTS)
  add_dependencies(tarnu_lan_client_startup_tests tarnu_lan_host)
  target_compile_definitions(tarnu_lan_client_startup_tests PRIVATE
    TARNU_NETWORK_TEST_DIR="${TARNU_TESTS}/network" TARNU_LAN_HOST="$<TARGET_FILE:tarnu_lan_host>")
endif()

# Opening a screen against a live main device beside one that hangs.
tarnu_bench(tarnu_main_device_outage_bench SOURCES main_device_outage_bench.cpp
  LIBS tarnu_cash_screens tarnu_lan_client tarnu_lan_server tarnu_test_db)
# Thirty scans to the sale window's cart over a link that delays every packet.
tarnu_bench(tarnu_pos_scan_link_bench SOURCES pos_scan_link_bench.cpp
  LIBS tarnu_pos tarnu_lan_client tarnu_lan_server tarnu_test_db)
