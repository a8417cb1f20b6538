# Reads the program's source for the sentences it shows users and checks
# each against the translation table.
tarnu_test(tarnu_refusal_coverage_tests
  SOURCES i18n/refusal_coverage_test.cpp
  LIBS tarnu_i18n)
if(TARGET tarnu_refusal_coverage_tests)
  target_compile_definitions(tarnu_refusal_coverage_tests PRIVATE TARNU_SOURCE_TREE="${CMAKE_SOURCE_DIR}/src")
endif()
