# Base services: money and number helpers, ordered JSON, logging,
# the certificate-checking HTTPS opener and the platform layer.
tarnu_module(tarnu_numbers LAYER base SOURCES core/numbers.cpp core/ordered_json.cpp)
tarnu_module(tarnu_logging LAYER base SOURCES core/logger.cpp)

tarnu_test(tarnu_numbers_tests SOURCES core/numbers_test.cpp core/ordered_json_test.cpp LIBS tarnu_numbers)
tarnu_test(tarnu_logging_tests SOURCES core/logger_test.cpp LIBS tarnu_logging)
