# Application shell: start-up routine, first-run wizard, sign-in, lock screen,
# main window with menu, navigation, top bar and idle lock, style sheet.
tarnu_module(tarnu_shell LAYER ui
  SOURCES app.cpp ui/shell/style.cpp ui/shell/navigation.cpp ui/shell/main_window.cpp ui/shell/lock_screen_dialog.cpp
          ui/shell/change_password_dialog.cpp ui/shell/login_dialog.cpp ui/shell/setup_wizard.cpp ui/shell/startup_dialogs.cpp
          ui/shell/prompter.cpp ui/shell/keyed_form.cpp ui/widgets/total_frame.cpp ui/widgets/background_work.cpp ui/widgets/held_presses.cpp ui/widgets/figure_spin_box.cpp
          ui/widgets/scan_asks.cpp ui/widgets/scan_queue.cpp ui/widgets/live_search.cpp ui/widgets/reads_together.cpp
          ui/printing/document_style.cpp ui/widgets/classic_frames.cpp
  DEPS tarnu_typed_figure)

# Screens register their menu entries from static initialisers in their own
# sources (ui/shell/navigation.h). Nothing in the program refers to those sources,
# so the program takes every object of every ui module, not only the ones
# the linker would pick from the archives.
function(_tarnu_link_ui_modules_whole target)
  if(NOT TARGET ${target})
    return()
  endif()
  get_target_property(ui_modules tarnu_ui INTERFACE_LINK_LIBRARIES)
  foreach(module IN LISTS ui_modules)
    if(TARGET ${module})
      get_target_property(kind ${module} TYPE)
      if(kind STREQUAL "STATIC_LIBRARY")
        target_sources(${target} PRIVATE $<TARGET_OBJECTS:${module}>)
      endif()
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _tarnu_link_ui_modules_whole Tarnu)

tarnu_test(tarnu_shell_tests
  SOURCES ui/shell/shell_test_support.cpp ui/shell/style_test.cpp ui/shell/main_menu_test.cpp ui/shell/main_window_test.cpp
          ui/shell/idle_lock_test.cpp ui/shell/login_dialog_test.cpp ui/widgets/typed_figure_test.cpp ui/widgets/scan_pace_test.cpp ui/widgets/held_input_test.cpp ui/widgets/live_search_test.cpp ui/shell/setup_wizard_test.cpp ui/shell/startup_test.cpp
  LIBS tarnu_shell tarnu_test_db)
if(TARGET tarnu_shell_tests)
  target_compile_definitions(tarnu_shell_tests PRIVATE TARNU_FONT_DIR="${CMAKE_SOURCE_DIR}/fonts")
endif()

# The program loads its fonts from fonts/ beside itself, and ships them beside
# the documents it writes: every build copies fonts/*.ttf there.
if(TARGET Tarnu)
  add_custom_target(tarnu_app_fonts ALL
    COMMAND ${CMAKE_COMMAND} -DFONT_SOURCE=${CMAKE_SOURCE_DIR}/fonts
            -DFONT_TARGET=$<TARGET_FILE_DIR:Tarnu>/fonts -P ${CMAKE_SOURCE_DIR}/cmake/TarnuShipFonts.cmake
    COMMENT "Copying the application fonts beside the program"
    VERBATIM)
  add_dependencies(Tarnu tarnu_app_fonts)
endif()
