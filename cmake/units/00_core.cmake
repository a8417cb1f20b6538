# Core services: paths, runtime location, version.
tarnu_core_sources(config.cpp runtime.cpp)
tarnu_test(tarnu_core_tests SOURCES core/config_test.cpp LIBS tarnu_core)
