# Local network, foundation: the platform pieces it needs (host name and
# resolver, machine-bound secret protection, owner-only files), the message
# format, the network settings, the main device's TLS identity and discovery.
tarnu_module(tarnu_lan_platform LAYER base
  SOURCES platform/host_network.cpp platform/machine_secret.cpp platform/private_file.cpp
  DEPS tarnu_platform OpenSSL::Crypto)
tarnu_module(tarnu_network LAYER data
  SOURCES network/protocol.cpp network/settings.cpp network/tls.cpp network/tls_stream.cpp network/discovery.cpp
  DEPS tarnu_lan_platform tarnu_numbers tarnu_database OpenSSL::SSL OpenSSL::Crypto)

if(TARNU_BUILD_TESTS)
  # Helper process for the tests that need a second process (device ids,
  # racing identity creation).
  add_executable(tarnu_network_probe ${TARNU_TESTS}/network/network_probe.cpp)
  target_compile_options(tarnu_network_probe PRIVATE ${TARNU_WARNINGS})
  target_link_libraries(tarnu_network_probe PRIVATE tarnu_network)
endif()

tarnu_test(tarnu_network_tests
  SOURCES network/protocol_test.cpp network/settings_test.cpp network/tls_test.cpp network/discovery_test.cpp
          network/lan_platform_test.cpp network/network_test_support.cpp
  LIBS tarnu_network tarnu_database)
if(TARNU_BUILD_TESTS)
  add_dependencies(tarnu_network_tests tarnu_network_probe)
  target_compile_definitions(tarnu_network_tests PRIVATE
    TARNU_NETWORK_PROBE="$<TARGET_FILE:tarnu_network_probe>"
    TARNU_NETWORK_TEST_DIR="${TARNU_TESTS}/network")
endif()
tarnu_bench(tarnu_network_codec_bench SOURCES network_codec_bench.cpp LIBS tarnu_network)
