# Application shell: start-up routine, first-run wizard, sign-in, lock screen,
# main window with menu, navigation, top bar and idle lock, style sheet.
tarnu_module(tarnu_shell LAYER ui
  SOURCES app.cpp ui/style.cpp ui/navigation.cpp ui/main_window.cpp ui/lock_screen_dialog.cpp
          ui/change_password_dialog.cpp ui/login_dialog.cpp ui/setup_wizard.cpp ui/startup_dialogs.cpp
          ui/prompter.cpp ui/total_frame.cpp ui/background_work.cpp)

# Screens register their menu entries from static initialisers in their own
# sources (ui/navigation.h). Nothing in the program refers to those sources,
# so the program takes every object of every ui module, not only the ones
# the linker would pick from the archives.
function(_tarnu_link_ui_modules_whole)
  if(NOT TARGET Tarnu)
    return()
  endif()
  get_target_property(ui_modules tarnu_ui INTERFACE_LINK_LIBRARIES)
  foreach(module IN LISTS ui_modules)
    if(TARGET ${module})
      get_target_property(kind ${module} TYPE)
      if(kind STREQUAL "STATIC_LIBRARY")
        target_sources(Tarnu PRIVATE $<TARGET_OBJECTS:${module}>)
      endif()
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _tarnu_link_ui_modules_whole)

tarnu_test(tarnu_shell_tests
  SOURCES ui/shell_test_support.cpp ui/style_test.cpp ui/main_menu_test.cpp ui/main_window_test.cpp
          ui/idle_lock_test.cpp ui/login_dialog_test.cpp ui/setup_wizard_test.cpp ui/startup_test.cpp
  LIBS tarnu_shell tarnu_test_db)
