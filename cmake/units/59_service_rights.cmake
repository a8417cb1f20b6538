# Rights the services check on the acting user's stored account, across the
# services whose operations the screens guard.
tarnu_test(tarnu_service_rights_tests
  SOURCES services/service_rights_test.cpp services/figures_as_given_test.cpp
  LIBS tarnu_purchasing_services tarnu_books_services tarnu_sales_services tarnu_catalog_services tarnu_user_services
       tarnu_backup_services tarnu_branch_transfers tarnu_test_cloud tarnu_test_db
  COST 50)
if(TARGET tarnu_service_rights_tests)
  target_compile_definitions(tarnu_service_rights_tests PRIVATE TARNU_SOURCE_TREE="${CMAKE_SOURCE_DIR}/src")
endif()
