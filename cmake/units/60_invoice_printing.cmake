# Sales invoice printing: roll receipts (80 and 58 mm) painted directly,
# A5 and A4 pages laid out as HTML, with logo, loyalty block and QR code.
tarnu_module(tarnu_invoice_printing LAYER ui
  SOURCES ui/printing/invoice_printing.cpp ui/printing/invoice_printing_thermal.cpp ui/printing/invoice_printing_page.cpp
  DEPS tarnu_user_services tarnu_pricing tarnu_protection tarnu_numbers tarnu_logging tarnu_database tarnu_zatca_link
       tarnu_einvoicing_facade tarnu_typed_figure)

tarnu_test(tarnu_invoice_printing_tests
  SOURCES ui/printing/invoice_printing_test.cpp
  LIBS tarnu_invoice_printing tarnu_sales_data tarnu_catalog_data tarnu_test_db
  COST 40)
