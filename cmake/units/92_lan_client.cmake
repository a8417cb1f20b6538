# Local network, the client device: channels to the main device, the pool,
# the remote connection behind get_connection(), pairing and remote calls.
tarnu_module(tarnu_lan_client LAYER data
  SOURCES network/client.cpp
  DEPS tarnu_network tarnu_database)

tarnu_test(tarnu_lan_client_tests
  SOURCES network/lan_client_test.cpp network/network_test_support.cpp
  LIBS tarnu_lan_client tarnu_lan_server tarnu_lan_rpc_services tarnu_test_db)
if(TARNU_BUILD_TESTS)
  target_compile_definitions(tarnu_lan_client_tests PRIVATE
    TARNU_NETWORK_TEST_DIR="${TARNU_TESTS}/network")
endif()
