# Widgets of the point-of-sale checkout used by the sale window: the money
# field, the quick payment pad, the held sales dialog and the sale window's
# text and number helpers.
tarnu_module(tarnu_pos_widgets LAYER ui
  SOURCES ui/pos/pos_text.cpp ui/pos/smart_money_line_edit.cpp
          ui/pos/quick_payment_dialog.cpp ui/pos/held_invoices_dialog.cpp
  DEPS tarnu_sales_services tarnu_user_services tarnu_shell tarnu_local_time tarnu_typed_figure)

tarnu_test(tarnu_pos_widgets_tests
  SOURCES ui/pos/pos_widgets_test.cpp ui/pos/pos_widgets_payment_test.cpp ui/pos/pos_widgets_held_test.cpp
  LIBS tarnu_pos_widgets tarnu_test_db)
