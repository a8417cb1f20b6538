# Core services: paths, runtime location.
tarnu_sources(tarnu_base config.cpp runtime.cpp)
tarnu_test(tarnu_core_tests SOURCES core/config_test.cpp LIBS tarnu_base)
