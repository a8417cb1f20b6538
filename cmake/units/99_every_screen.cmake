# Every screen of the menu at once, as the program links them: the test takes
# every object of every ui module, so that each screen's registration runs.
tarnu_test(tarnu_every_screen_tests
  SOURCES ui/shell/shell_test_support.cpp ui/every_screen_texts_test.cpp ui/bounded_fields_test.cpp
          ui/question_defaults_test.cpp ui/main_device_outage_test.cpp
          ui/link_waits_source_test.cpp ui/typing_through_slow_link_test.cpp
  LIBS tarnu_ui tarnu_test_db)
if(TARGET tarnu_every_screen_tests)
  target_compile_definitions(tarnu_every_screen_tests PRIVATE TARNU_SOURCE_TREE="${CMAKE_SOURCE_DIR}/src")
  # The screens over a main device that hangs.
  add_dependencies(tarnu_every_screen_tests tarnu_lan_host)
endif()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _tarnu_link_ui_modules_whole tarnu_every_screen_tests)
