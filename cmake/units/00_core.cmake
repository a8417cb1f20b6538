# Core services: paths, runtime location, version.
tarnu_core_sources(config.cpp runtime.cpp)
tarnu_test(tarnu_core_tests SOURCES core/config_test.cpp LIBS tarnu_core)
# Reads the program's source for the columns the database's clock dates and
# checks that every screen shows them through the one local-time conversion.
tarnu_test(tarnu_stored_times_tests SOURCES core/stored_times_shown_local_test.cpp LIBS Qt6::Core)
if(TARGET tarnu_stored_times_tests)
  target_compile_definitions(tarnu_stored_times_tests PRIVATE TARNU_SOURCE_TREE="${CMAKE_SOURCE_DIR}/src")
endif()
