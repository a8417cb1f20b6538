# Every removal a window sends, over a main device that stops at its commit,
# and the source test that holds every such action to the one mechanism.
tarnu_test(tarnu_removals_tests
  SOURCES ui/shell/shell_test_support.cpp ui/removals_at_a_stopped_main_device_test.cpp ui/removals_source_test.cpp
  LIBS tarnu_ui tarnu_test_db)
if(TARGET tarnu_removals_tests)
  target_compile_definitions(tarnu_removals_tests PRIVATE TARNU_SOURCE_TREE="${CMAKE_SOURCE_DIR}/src")
  add_dependencies(tarnu_removals_tests tarnu_lan_host)
endif()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _tarnu_link_ui_modules_whole tarnu_removals_tests)
