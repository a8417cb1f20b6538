# The barcode label page (A4 label sheets, print and print preview) and the
# full product card with its item list; one Code 128 encoder for both.
tarnu_module(tarnu_label_card_screens LAYER ui
  SOURCES ui/catalogue/products_page.cpp ui/catalogue/products_page_form.cpp ui/catalogue/products_list_dialog.cpp
          ui/printing/barcode_transactions_page.cpp
  DEPS tarnu_catalog_screens tarnu_shell tarnu_catalog_services tarnu_protection tarnu_i18n tarnu_numbers)

tarnu_test(tarnu_label_card_screens_tests
  SOURCES ui/printing/code128_test.cpp ui/printing/barcode_labels_test.cpp ui/catalogue/product_card_test.cpp
          ui/printing/label_card_layout_test.cpp ui/catalogue/catalog_screens_test_support.cpp ui/shell/shell_test_support.cpp
  LIBS tarnu_label_card_screens tarnu_test_db)
if(TARGET tarnu_label_card_screens_tests)
  target_compile_definitions(tarnu_label_card_screens_tests PRIVATE TARNU_FONT_DIR="${CMAKE_SOURCE_DIR}/fonts")
endif()
