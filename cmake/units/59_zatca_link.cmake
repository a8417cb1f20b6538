# The tax-authority link: the API client, clearance and reporting, the
# certificate signing request, compliance checks, the production certificate,
# onboarding and the certificate folder with the credentials row.
tarnu_module(tarnu_zatca_link LAYER services
  SOURCES einvoicing_zatca/api_client.cpp einvoicing_zatca/clearance.cpp einvoicing_zatca/csr_generator.cpp
          einvoicing_zatca/compliance.cpp einvoicing_zatca/production.cpp einvoicing_zatca/storage.cpp
          einvoicing_zatca/certificate_manager.cpp einvoicing/kept_reason.cpp
  DEPS tarnu_einvoicing_zatca tarnu_network_util tarnu_protection tarnu_lan_platform tarnu_database tarnu_user_data
       OpenSSL::Crypto)

if(TARNU_BUILD_TESTS)
  # The tax authority played on 127.0.0.1 over HTTPS.
  add_library(tarnu_test_zatca_authority STATIC ${TARNU_TESTS}/support/fake_zatca_authority.cpp)
  target_compile_options(tarnu_test_zatca_authority PRIVATE ${TARNU_WARNINGS})
  target_link_libraries(tarnu_test_zatca_authority PUBLIC tarnu_test_tls tarnu_zatca_link)
endif()

tarnu_test(tarnu_zatca_link_tests
  SOURCES einvoicing_zatca/api_client_test.cpp einvoicing_zatca/onboarding_test.cpp einvoicing_zatca/clearance_test.cpp einvoicing_zatca/csr_compliance_test.cpp einvoicing_zatca/storage_test.cpp einvoicing_zatca/submission_chain_test.cpp
  LIBS tarnu_zatca_link tarnu_test_zatca_authority tarnu_test_db)
