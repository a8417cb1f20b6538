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
