# Every screen of the menu at once, as the program links them: the test takes
# every object of every ui module, so that each screen's registration runs.
tarnu_test(tarnu_every_screen_tests
  SOURCES ui/shell/shell_test_support.cpp ui/every_screen_texts_test.cpp
  LIBS tarnu_ui tarnu_test_db)

function(_tarnu_every_screen_whole)
  if(NOT TARGET tarnu_every_screen_tests)
    return()
  endif()
  get_target_property(ui_modules tarnu_ui INTERFACE_LINK_LIBRARIES)
  foreach(module IN LISTS ui_modules)
    if(TARGET ${module})
      get_target_property(kind ${module} TYPE)
      if(kind STREQUAL "STATIC_LIBRARY")
        target_sources(tarnu_every_screen_tests PRIVATE $<TARGET_OBJECTS:${module}>)
      endif()
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _tarnu_every_screen_whole)
