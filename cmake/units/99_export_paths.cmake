# Where the boxes that ask for a file to keep open, and the source reading
# that every screen asks through the one function that proposes it.
tarnu_test(tarnu_export_paths_tests
  SOURCES ui/shell/export_paths_test.cpp
  LIBS tarnu_shell tarnu_test_db)
if(TARGET tarnu_export_paths_tests)
  target_compile_definitions(tarnu_export_paths_tests PRIVATE TARNU_SOURCE_TREE="${CMAKE_SOURCE_DIR}/src")
endif()
