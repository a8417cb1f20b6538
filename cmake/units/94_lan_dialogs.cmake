# Local network, the dialogs: the main device's pairing-code and
# paired-devices dialogs, and the setup dialog that makes this device the
# main device, pairs it with one or unlinks it. Installs itself as the
# start-up's and the settings dialog's local-network hooks.
tarnu_module(tarnu_lan_dialogs LAYER ui
  SOURCES ui/network/lan_device_dialogs.cpp ui/network/lan_dialog.cpp
  DEPS tarnu_shell tarnu_settings_dialogs tarnu_lan_tray tarnu_lan_server tarnu_lan_client
       tarnu_lan_service_integration tarnu_local_time)

tarnu_test(tarnu_lan_dialogs_tests
  SOURCES ui/network/lan_dialogs_test.cpp ui/network/lan_two_devices_test.cpp network/network_test_support.cpp
          ui/shell/shell_test_support.cpp
  LIBS tarnu_lan_dialogs tarnu_sales_pages tarnu_test_db)
if(TARNU_BUILD_TESTS)
  # The main device of the two-device test is the real program.
  add_dependencies(tarnu_lan_dialogs_tests Tarnu)
  target_compile_definitions(tarnu_lan_dialogs_tests PRIVATE TARNU_PROGRAM="$<TARGET_FILE:Tarnu>"
    TARNU_NETWORK_TEST_DIR="${TARNU_TESTS}/network")
endif()
