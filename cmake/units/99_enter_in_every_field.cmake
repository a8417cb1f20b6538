# Enter in every field of every screen, as the program links them: every
# object of every ui module, so that each screen's registration runs.
tarnu_test(tarnu_enter_in_every_field_tests
  SOURCES ui/shell/shell_test_support.cpp ui/enter_in_every_field_test.cpp
  LIBS tarnu_ui tarnu_test_db
  COST 60)

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _tarnu_link_ui_modules_whole tarnu_enter_in_every_field_tests)

# The Enter policy itself, on a dialog of the test's own.
tarnu_test(tarnu_enter_policy_tests
  SOURCES ui/widgets/enter_policy_test.cpp)
