# Helpers used by the files under cmake/units.
set(TARNU_SRC ${CMAKE_SOURCE_DIR}/src)
set(TARNU_TESTS ${CMAKE_SOURCE_DIR}/tests)
set(TARNU_BENCH ${CMAKE_SOURCE_DIR}/bench)

set(TARNU_WARNINGS -Wall -Wextra)

# tarnu_sources(<layer target> file...) : paths relative to src/accounting_pos
function(tarnu_sources target)
  set(files)
  foreach(f IN LISTS ARGN)
    list(APPEND files ${TARNU_SRC}/accounting_pos/${f})
  endforeach()
  target_sources(${target} PRIVATE ${files})
endfunction()

# tarnu_test(<name> SOURCES file... [LIBS target...]) : sources relative to tests/
function(tarnu_test name)
  if(NOT TARNU_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  set(files)
  foreach(f IN LISTS T_SOURCES)
    list(APPEND files ${TARNU_TESTS}/${f})
  endforeach()
  add_executable(${name} ${files})
  target_compile_options(${name} PRIVATE ${TARNU_WARNINGS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tarnu_test_support GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 120
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TARNU_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
               TIMEOUT 300)
endfunction()

# tarnu_bench(<name> SOURCES file... [LIBS target...]) : sources relative to bench/
function(tarnu_bench name)
  if(NOT TARNU_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  set(files)
  foreach(f IN LISTS B_SOURCES)
    list(APPEND files ${TARNU_BENCH}/${f})
  endforeach()
  add_executable(${name} ${files})
  target_link_libraries(${name} PRIVATE ${B_LIBS} tarnu_test_support benchmark::benchmark)
endfunction()
