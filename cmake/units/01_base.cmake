# Base services: money and number helpers, ordered JSON, logging,
# the certificate-checking HTTPS opener and the platform layer.
tarnu_module(tarnu_numbers LAYER base SOURCES core/numbers.cpp core/figure_text.cpp core/ordered_json.cpp core/money.cpp
  core/number_settings.cpp)
tarnu_module(tarnu_logging LAYER base SOURCES core/logger.cpp)
tarnu_module(tarnu_network_util LAYER base SOURCES utils/network.cpp)
tarnu_module(tarnu_platform LAYER base SOURCES platform/autostart.cpp platform/detached_process.cpp
             platform/file_permissions.cpp platform/device_identity.cpp)

if(TARNU_BUILD_TESTS)
  # HTTPS server on 127.0.0.1 with a throw-away certificate authority.
  add_library(tarnu_test_tls STATIC ${TARNU_TESTS}/support/tls_test_server.cpp)
  target_compile_options(tarnu_test_tls PRIVATE ${TARNU_WARNINGS})
  target_link_libraries(tarnu_test_tls PUBLIC tarnu_test_support OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
endif()

tarnu_test(tarnu_numbers_tests SOURCES core/numbers_test.cpp core/figure_text_test.cpp core/ordered_json_test.cpp core/money_test.cpp
  LIBS tarnu_numbers)
tarnu_test(tarnu_logging_tests SOURCES core/logger_test.cpp LIBS tarnu_logging)
tarnu_test(tarnu_network_util_tests SOURCES core/network_test.cpp LIBS tarnu_network_util tarnu_test_tls)
tarnu_test(tarnu_platform_tests SOURCES core/platform_test.cpp LIBS tarnu_platform)
