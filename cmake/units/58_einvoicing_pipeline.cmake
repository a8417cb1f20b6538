# The e-invoicing facade, the authority registry and the tax-authority
# provider's submission pipeline, tested against the fake authority.
tarnu_test(tarnu_einvoicing_pipeline_tests
  SOURCES einvoicing/einvoicing_service_test.cpp
  LIBS tarnu_einvoicing_facade tarnu_test_zatca_authority tarnu_test_db)

tarnu_test(tarnu_sales_einvoicing_tests
  SOURCES einvoicing/sales_einvoicing_test.cpp
  LIBS tarnu_sales_services tarnu_invoice_printing tarnu_test_zatca_authority tarnu_test_db
  COST 25)
if(TARNU_BUILD_TESTS)
  # The stored chain is checked again with sqlite3, python3, xmllint, openssl and zbarimg.
  target_compile_definitions(tarnu_sales_einvoicing_tests PRIVATE
    TARNU_EINVOICING_TEST_DIR="${TARNU_TESTS}/einvoicing")
  # A second till selling on the same database file at the same time.
  add_executable(tarnu_einvoice_seller ${TARNU_TESTS}/support/einvoice_seller.cpp)
  target_compile_options(tarnu_einvoice_seller PRIVATE ${TARNU_WARNINGS})
  target_link_libraries(tarnu_einvoice_seller PRIVATE tarnu_sales_services)
  add_dependencies(tarnu_sales_einvoicing_tests tarnu_einvoice_seller)
  target_compile_definitions(tarnu_sales_einvoicing_tests PRIVATE
    TARNU_EINVOICE_SELLER="$<TARGET_FILE:tarnu_einvoice_seller>")
endif()

# The sale window while the authority is slow to answer.
tarnu_test(tarnu_pos_einvoicing_tests
  SOURCES ui/pos/pos_einvoicing_test.cpp
  LIBS tarnu_pos tarnu_test_zatca_authority tarnu_test_db)
if(TARNU_BUILD_TESTS)
  target_compile_definitions(tarnu_pos_einvoicing_tests PRIVATE
    TARNU_EINVOICING_TEST_DIR="${TARNU_TESTS}/einvoicing")
endif()

# A client device's e-invoicing through the real local-network client.
tarnu_test(tarnu_einvoicing_client_tests
  SOURCES einvoicing/einvoicing_client_test.cpp
  LIBS tarnu_einvoicing_facade tarnu_test_db)
if(TARNU_BUILD_TESTS)
  add_dependencies(tarnu_einvoicing_client_tests tarnu_lan_host)
endif()

# The sales returns page while the authority is slow to answer.
tarnu_test(tarnu_sales_returns_einvoicing_tests
  SOURCES ui/sales/sales_returns_einvoicing_test.cpp ui/shell/shell_test_support.cpp
  LIBS tarnu_sales_pages tarnu_test_zatca_authority tarnu_test_db)

# Sales against the fake authority running as a process of its own: answers
# that are not about the document (tried again after growing waits), counter
# order, content refusals and long waits in the register and the dashboard.
tarnu_test(tarnu_einvoicing_outage_tests
  SOURCES einvoicing/authority_outage_test.cpp
  LIBS tarnu_sales_pages tarnu_report_pages tarnu_test_db)
if(TARNU_BUILD_TESTS)
  add_executable(tarnu_fake_authority ${TARNU_TESTS}/support/fake_authority_process.cpp)
  target_compile_options(tarnu_fake_authority PRIVATE ${TARNU_WARNINGS})
  target_link_libraries(tarnu_fake_authority PRIVATE tarnu_test_zatca_authority)
  add_dependencies(tarnu_einvoicing_outage_tests tarnu_fake_authority)
  target_compile_definitions(tarnu_einvoicing_outage_tests PRIVATE
    TARNU_FAKE_AUTHORITY="$<TARGET_FILE:tarnu_fake_authority>")
endif()
