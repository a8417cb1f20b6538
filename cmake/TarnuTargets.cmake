# Helpers used by the files under cmake/units.
set(TARNU_SRC ${CMAKE_SOURCE_DIR}/src)
set(TARNU_TESTS ${CMAKE_SOURCE_DIR}/tests)
set(TARNU_BENCH ${CMAKE_SOURCE_DIR}/bench)

set(TARNU_WARNINGS -Wall -Wextra)

# tarnu_module(<name> LAYER base|data|services|ui SOURCES file... [DEPS target...])
# A static library of one subsystem; sources relative to src/accounting_pos.
# It links the layer below (and DEPS), and joins the umbrella of its layer.
function(tarnu_module name)
  cmake_parse_arguments(M "" "LAYER" "SOURCES;DEPS" ${ARGN})
  set(files)
  foreach(f IN LISTS M_SOURCES)
    list(APPEND files ${TARNU_SRC}/accounting_pos/${f})
  endforeach()
  add_library(${name} STATIC ${files})
  target_compile_options(${name} PRIVATE ${TARNU_WARNINGS})
  if(M_LAYER STREQUAL "base")
    set(floor tarnu_core)
  elseif(M_LAYER STREQUAL "data")
    set(floor tarnu_base PkgConfig::SQLITE3 PkgConfig::LIBZIP PkgConfig::QRENCODE Qt6::Gui)
  elseif(M_LAYER STREQUAL "services")
    set(floor tarnu_data LibXml2::LibXml2 PkgConfig::XLSXWRITER)
  elseif(M_LAYER STREQUAL "ui")
    set(floor tarnu_services Qt6::Widgets Qt6::PrintSupport)
  else()
    message(FATAL_ERROR "tarnu_module(${name}): unknown LAYER '${M_LAYER}'")
  endif()
  target_link_libraries(${name} PUBLIC ${floor} ${M_DEPS})
  target_link_libraries(tarnu_${M_LAYER} INTERFACE ${name})
endfunction()

# tarnu_core_sources(file...) : extra sources of the core library (paths, runtime).
function(tarnu_core_sources)
  set(files)
  foreach(f IN LISTS ARGN)
    list(APPEND files ${TARNU_SRC}/accounting_pos/${f})
  endforeach()
  target_sources(tarnu_core PRIVATE ${files})
endfunction()

# tarnu_test(<name> SOURCES file... [LIBS target...] [COST seconds] [SHARDS n]) :
# sources relative to tests/. The program's tests run in SHARDS processes
# (1 unless given), each CTest entry "<name>" or "<name>-<i>of<n>" running
# its share in a shuffled order with the seed it prints, so that state left
# between the tests of one program is exercised. COST, the seconds a share
# takes, starts the long ones first, so that none starts last on a fresh
# machine. [APART filter APART_SHARDS n APART_COST seconds]: the tests the
# filter names run in entries "<name>-apart-<i>of<n>" of their own, never in
# a process with the others (tests that measure or quit their own process),
# with TARNU_TEST_APART=1 set.
function(tarnu_test name)
  if(NOT TARNU_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "COST;SHARDS;APART;APART_SHARDS;APART_COST" "SOURCES;LIBS" ${ARGN})
  if(NOT T_COST)
    set(T_COST 0)
  endif()
  if(NOT T_SHARDS)
    set(T_SHARDS 1)
  endif()
  set(files)
  foreach(f IN LISTS T_SOURCES)
    list(APPEND files ${TARNU_TESTS}/${f})
  endforeach()
  add_executable(${name} ${files})
  # A test's own code runs once and is mostly calls into the libraries,
  # which stay optimised: unoptimised, it compiles in a third of the time.
  target_compile_options(${name} PRIVATE ${TARNU_WARNINGS} -O0)
  target_link_libraries(${name} PRIVATE ${T_LIBS} tarnu_test_guard tarnu_test_support GTest::gmock GTest::gtest_main)
  if(T_APART)
    # Tests that measure their own process (its memory) run apart from the
    # rest, each share of them in a process of its own.
    tarnu_test_entries(${name} FILTER "*-${T_APART}" COST ${T_COST} SHARDS ${T_SHARDS})
    tarnu_test_entries(${name} NAME ${name}-apart FILTER "${T_APART}" COST ${T_APART_COST} SHARDS ${T_APART_SHARDS}
                       ENVIRONMENT TARNU_TEST_APART=1)
  else()
    tarnu_test_entries(${name} COST ${T_COST} SHARDS ${T_SHARDS})
  endif()
endfunction()

# tarnu_test_entries(<program> [PREFIX text] [FILTER pattern] [ENVIRONMENT var=value...]
#                    [COST seconds] [SHARDS n]) : the CTest entries of a test
# program, "<PREFIX><program>" or "<PREFIX><program>-<i>of<n>": each runs
# its share of the tests FILTER selects (all unless given) in one process,
# shuffled (cmake/run_test_shard.sh).
function(tarnu_test_entries program)
  cmake_parse_arguments(E "" "PREFIX;NAME;FILTER;COST;SHARDS" "ENVIRONMENT" ${ARGN})
  if(NOT E_NAME)
    set(E_NAME ${program})
  endif()
  if(NOT E_COST)
    set(E_COST 0)
  endif()
  if(NOT E_SHARDS)
    set(E_SHARDS 1)
  endif()
  math(EXPR last "${E_SHARDS} - 1")
  foreach(index RANGE ${last})
    if(E_SHARDS EQUAL 1)
      set(entry ${E_PREFIX}${E_NAME})
    else()
      math(EXPR number "${index} + 1")
      set(entry ${E_PREFIX}${E_NAME}-${number}of${E_SHARDS})
    endif()
    add_test(NAME ${entry}
             COMMAND ${CMAKE_SOURCE_DIR}/cmake/run_test_shard.sh $<TARGET_FILE:${program}> ${index} ${E_SHARDS}
                     "${E_FILTER}")
    set_tests_properties(${entry} PROPERTIES
                         ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${E_ENVIRONMENT}"
                         TIMEOUT 600
                         COST ${E_COST})
  endforeach()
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
