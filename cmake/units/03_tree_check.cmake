# What the tree tracks: only the project's own files (scripts/check_tree),
# and the check itself on a copy of the tree with files planted in it.
if(TARNU_BUILD_TESTS)
  add_test(NAME TheTreeTracksOnlyTheProjectsOwnFiles COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check_tree ${CMAKE_SOURCE_DIR})
  set_tests_properties(TheTreeTracksOnlyTheProjectsOwnFiles PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
endif()
tarnu_test(tarnu_tree_check_tests SOURCES core/tree_check_test.cpp LIBS Qt6::Core)
if(TARGET tarnu_tree_check_tests)
  target_compile_definitions(tarnu_tree_check_tests PRIVATE TARNU_SOURCE_ROOT="${CMAKE_SOURCE_DIR}")
endif()
