# A clerk without a right, on each page that guards it, in the English
# program: linked as the program links its screens.
tarnu_test(tarnu_screen_refusal_tests
  SOURCES ui/shell/shell_test_support.cpp ui/clerk_refusals_test.cpp
  LIBS tarnu_ui tarnu_test_db)

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _tarnu_link_ui_modules_whole tarnu_screen_refusal_tests)
