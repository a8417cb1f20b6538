# Local network, the main device's background service: the firewall rule
# facility and the desktop integration of the service process (command,
# log-on entry, probe and detached start).
tarnu_module(tarnu_firewall LAYER base SOURCES platform/firewall.cpp DEPS tarnu_logging)
tarnu_module(tarnu_lan_service_integration LAYER data
  SOURCES network/service_integration.cpp
  DEPS tarnu_network tarnu_platform tarnu_firewall)

tarnu_test(tarnu_lan_service_integration_tests
  SOURCES network/service_integration_test.cpp
  LIBS tarnu_lan_service_integration)

# The `--lan-server` process and its tray icon. A ui module: the program
# takes it whole, and with it the registration of the `--lan-server` entry.
tarnu_module(tarnu_lan_tray LAYER ui
  SOURCES tray.cpp
  DEPS tarnu_lan_service_integration tarnu_lan_server tarnu_lan_rpc_services tarnu_lan_client_services
       tarnu_sales_services
       tarnu_shell)

tarnu_test(tarnu_lan_tray_tests
  SOURCES tray_test.cpp lan_service_process_test.cpp network/network_test_support.cpp
  LIBS tarnu_lan_tray tarnu_test_db)
if(TARNU_BUILD_TESTS)
  # The process tests run the real program from a folder of their own.
  add_dependencies(tarnu_lan_tray_tests Tarnu tarnu_lan_till)
  target_compile_definitions(tarnu_lan_tray_tests PRIVATE
    TARNU_PROGRAM="$<TARGET_FILE:Tarnu>" TARNU_LAN_TILL="$<TARGET_FILE:tarnu_lan_till>"
    TARNU_NETWORK_TEST_DIR="${TARNU_TESTS}/network")
endif()
