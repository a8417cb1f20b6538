# The one reader of figures a user types, shared by every screen module.
tarnu_module(tarnu_typed_figure LAYER ui
  SOURCES ui/widgets/typed_figure.cpp ui/widgets/scan_pace.cpp
  DEPS tarnu_i18n tarnu_numbers)
