# Translation table (compiled-in JSON resource) and Translator.
tarnu_module(tarnu_i18n LAYER base
  SOURCES i18n.cpp i18n/translations.qrc
  DEPS tarnu_numbers tarnu_logging)
tarnu_test(tarnu_i18n_tests
  SOURCES i18n/i18n_test.cpp i18n/translation_data_test.cpp
  LIBS tarnu_i18n)
