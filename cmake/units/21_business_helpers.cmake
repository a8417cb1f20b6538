# Shared business helpers: sale tax, simplified tax-invoice QR code, country
# presets, the raw printer port, the cash-drawer kick and journal posting.
tarnu_module(tarnu_pricing LAYER base
  SOURCES helpers/pricing.cpp helpers/zatca.cpp helpers/countries.cpp
  DEPS tarnu_numbers PkgConfig::QRENCODE Qt6::Gui)
tarnu_module(tarnu_raw_printer LAYER base SOURCES platform/raw_printer.cpp)
tarnu_module(tarnu_drawer LAYER base
  SOURCES utils/hardware_drawer.cpp
  DEPS tarnu_raw_printer tarnu_logging)

tarnu_test(tarnu_pricing_tests
  SOURCES helpers/pricing_test.cpp helpers/zatca_test.cpp helpers/countries_test.cpp
  LIBS tarnu_pricing)
tarnu_test(tarnu_drawer_tests SOURCES utils/hardware_drawer_test.cpp LIBS tarnu_drawer)
tarnu_module(tarnu_accounting LAYER data
  SOURCES helpers/accounting.cpp
  DEPS tarnu_database tarnu_sequences tarnu_numbers)
tarnu_test(tarnu_accounting_tests SOURCES helpers/accounting_test.cpp LIBS tarnu_accounting tarnu_test_db)
