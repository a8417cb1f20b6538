# Every list of sales and purchases opened from the main window: the test
# takes every object of every ui module, so that each screen's registration runs.
tarnu_test(tarnu_document_lists_tests
  SOURCES ui/shell/shell_test_support.cpp ui/document_lists_test.cpp
  LIBS tarnu_ui tarnu_test_db)

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _tarnu_link_ui_modules_whole tarnu_document_lists_tests)
