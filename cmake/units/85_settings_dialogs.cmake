# The settings dialogs: the system settings dialog of the main window (store
# identity, logo, language, sales, printing, stock, backup, security, local
# network and cloud branch, with the hosted e-invoicing page) and the POS
# settings dialog of the sale window, over one catalogue of key rules.
tarnu_module(tarnu_settings_dialogs LAYER ui
  SOURCES ui/settings/settings_catalogue.cpp ui/settings/settings_hosts.cpp ui/settings/settings_dialog.cpp ui/settings/settings_dialog_tabs.cpp
          ui/pos/pos_settings_dialog.cpp ui/settings/branch_settings_host.cpp ui/settings/einvoicing_tab.cpp
          ui/settings/zatca_integration_tab.cpp
  DEPS tarnu_shell tarnu_pos tarnu_invoice_printing tarnu_user_services tarnu_catalog_services
       tarnu_sales_services tarnu_protection tarnu_i18n tarnu_numbers tarnu_branches tarnu_einvoicing_facade)

tarnu_test(tarnu_settings_dialogs_tests
  SOURCES ui/settings/settings_catalogue_test.cpp ui/settings/settings_dialog_test.cpp ui/pos/pos_settings_dialog_test.cpp
          ui/shell/shell_test_support.cpp
  LIBS tarnu_settings_dialogs tarnu_test_db)

# The e-invoicing page and its ZATCA panel, hosted by the settings dialog, against the fake authority.
tarnu_test(tarnu_einvoicing_tab_tests
  SOURCES ui/settings/einvoicing_tab_test.cpp ui/settings/zatca_panel_test.cpp ui/shell/shell_test_support.cpp
  LIBS tarnu_settings_dialogs tarnu_test_zatca_authority tarnu_test_db
  # Quitting the application happens once in a process, as in the program.
  APART "ZatcaPanelTest.QuittingWaitsForARunningOnboarding" APART_SHARDS 1)
