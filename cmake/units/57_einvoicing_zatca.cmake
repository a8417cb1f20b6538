# Saudi tax-authority e-invoice document: UBL text, invoice hash, XAdES
# signature, phase-2 QR, local validator and the offline self-test.
tarnu_module(tarnu_einvoicing_zatca LAYER services
  SOURCES einvoicing_zatca/config.cpp einvoicing_zatca/invoice_builder.cpp einvoicing_zatca/hash_generator.cpp
          einvoicing_zatca/crypto.cpp einvoicing_zatca/xml_signer.cpp einvoicing_zatca/qr_generator.cpp
          einvoicing_zatca/validator.cpp einvoicing_zatca/dev_mode.cpp
  DEPS tarnu_pricing tarnu_numbers tarnu_crypto)

tarnu_test(tarnu_einvoicing_zatca_tests
  SOURCES einvoicing_zatca/config_test.cpp einvoicing_zatca/invoice_builder_test.cpp
          einvoicing_zatca/hash_signer_test.cpp einvoicing_zatca/crypto_qr_test.cpp
          einvoicing_zatca/validator_test.cpp einvoicing_zatca/dev_mode_test.cpp
          einvoicing_zatca/golden_test.cpp einvoicing_zatca/zatca_test_support.cpp
  LIBS tarnu_einvoicing_zatca)

# Writes signed sample documents with their key and certificate, then checks
# them with tools that share no code with the signer.
if(TARNU_BUILD_TESTS)
  add_executable(tarnu_zatca_sample_writer ${TARNU_TESTS}/einvoicing_zatca/sample_writer.cpp
                 ${TARNU_TESTS}/einvoicing_zatca/zatca_test_support.cpp)
  target_include_directories(tarnu_zatca_sample_writer PRIVATE ${TARNU_TESTS})
  target_compile_options(tarnu_zatca_sample_writer PRIVATE ${TARNU_WARNINGS})
  target_link_libraries(tarnu_zatca_sample_writer PRIVATE tarnu_einvoicing_zatca)
  add_test(NAME EInvoiceDocuments.CheckedWithOutsideTools
           COMMAND bash ${TARNU_TESTS}/einvoicing_zatca/check_with_tools.sh
                   $<TARGET_FILE:tarnu_zatca_sample_writer> ${CMAKE_CURRENT_BINARY_DIR}/zatca_tool_check)
  add_test(NAME EInvoiceGoldenFiles.CheckedWithOutsideTools
           COMMAND bash ${TARNU_TESTS}/einvoicing_zatca/check_with_tools.sh -
                   ${CMAKE_CURRENT_BINARY_DIR}/zatca_golden_check ${TARNU_TESTS}/einvoicing_zatca/golden)
  set_tests_properties(EInvoiceDocuments.CheckedWithOutsideTools EInvoiceGoldenFiles.CheckedWithOutsideTools
                       PROPERTIES TIMEOUT 300)
endif()

# The writer's command line: what it writes, and where.
tarnu_test(tarnu_zatca_sample_writer_tests SOURCES einvoicing_zatca/sample_writer_test.cpp LIBS Qt6::Core)
if(TARGET tarnu_zatca_sample_writer_tests)
  add_dependencies(tarnu_zatca_sample_writer_tests tarnu_zatca_sample_writer)
  target_compile_definitions(tarnu_zatca_sample_writer_tests
                             PRIVATE TARNU_SAMPLE_WRITER="$<TARGET_FILE:tarnu_zatca_sample_writer>")
endif()

tarnu_bench(tarnu_einvoicing_zatca_bench SOURCES einvoicing_zatca_bench.cpp LIBS tarnu_einvoicing_zatca)
