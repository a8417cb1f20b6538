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

# tarnu_test(<name> SOURCES file... [LIBS target...] [COST seconds]) : sources
# relative to tests/. COST, the seconds its longest test takes, starts its
# tests first, so that a long one does not start last on a fresh machine.
function(tarnu_test name)
  if(NOT TARNU_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "COST" "SOURCES;LIBS" ${ARGN})
  if(NOT T_COST)
    set(T_COST 0)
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
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 120
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
               TIMEOUT 300
               COST ${T_COST})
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
