# The one reader of figures a user types, shared by every screen module.
tarnu_module(tarnu_typed_figure LAYER ui
  SOURCES ui/widgets/typed_figure.cpp ui/widgets/scan_pace.cpp ui/widgets/scanned_cells.cpp
  DEPS tarnu_i18n tarnu_numbers)

# The program's source read for every number taken from typed text outside
# the one reader (no library of the program is linked: it reads files).
tarnu_test(tarnu_typed_figures_source_tests SOURCES ui/typed_figures_source_test.cpp LIBS Qt6::Core)
if(TARGET tarnu_typed_figures_source_tests)
  # Qt's headers, where the member conversions to a number are read from.
  get_target_property(tarnu_qt_core_headers Qt6::Core INTERFACE_INCLUDE_DIRECTORIES)
  list(JOIN tarnu_qt_core_headers "|" tarnu_qt_core_headers)
  target_compile_definitions(tarnu_typed_figures_source_tests PRIVATE TARNU_SOURCE_TREE="${CMAKE_SOURCE_DIR}/src"
    TARNU_QT_HEADERS="${tarnu_qt_core_headers}")
endif()
