# Cloud branches: the cloud client, branch registration and the branch list.
tarnu_module(tarnu_branches LAYER services
  SOURCES services/branch_service.cpp
  DEPS tarnu_branch_identity tarnu_user_services tarnu_sync tarnu_network_util tarnu_database tarnu_logging)

tarnu_test(tarnu_branches_tests
  SOURCES services/branch_service_test.cpp
  LIBS tarnu_branches tarnu_catalog_services tarnu_test_cloud tarnu_test_db)

# The start-up routine hands the branch steps to the full synchronisation run.
target_link_libraries(tarnu_shell PUBLIC tarnu_branches)

# Stock transfers between branches through the cloud.
tarnu_module(tarnu_branch_transfers LAYER services
  SOURCES services/branch_transfer_service.cpp
  DEPS tarnu_branches tarnu_sync tarnu_database tarnu_sequences tarnu_logging tarnu_numbers tarnu_protection
       tarnu_catalog_data tarnu_accounting tarnu_user_data)

# The start-up routine hands the transfer synchronisation to the full run.
target_link_libraries(tarnu_shell PUBLIC tarnu_branch_transfers)

tarnu_test(tarnu_branch_transfers_tests
  SOURCES services/branch_transfer_service_test.cpp
  LIBS tarnu_branch_transfers tarnu_test_cloud tarnu_test_db)

# Two branches, each in its own process, against the fake cloud.
if(TARNU_BUILD_TESTS)
  add_executable(tarnu_branch_driver ${TARNU_TESTS}/support/branch_driver.cpp)
  target_compile_options(tarnu_branch_driver PRIVATE ${TARNU_WARNINGS})
  target_link_libraries(tarnu_branch_driver PRIVATE tarnu_branch_transfers tarnu_catalog_services tarnu_accounts
                                                    tarnu_purchasing_services tarnu_test_support)
endif()

tarnu_test(tarnu_branch_two_process_tests
  SOURCES services/branch_transfer_two_branch_test.cpp
  LIBS tarnu_test_cloud tarnu_database tarnu_test_support)
if(TARNU_BUILD_TESTS)
  add_dependencies(tarnu_branch_two_process_tests tarnu_branch_driver)
  target_compile_definitions(tarnu_branch_two_process_tests PRIVATE
    TARNU_BRANCH_DRIVER="$<TARGET_FILE:tarnu_branch_driver>")
endif()
