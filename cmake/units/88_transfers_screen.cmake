# The transfers page: stock sent to other branches through the cloud, incoming
# and outgoing branch transfers, and the warehouse transfer log.
tarnu_module(tarnu_transfers_screen LAYER ui
  SOURCES ui/network/transfers_page.cpp
  DEPS tarnu_shell tarnu_branch_transfers tarnu_branches tarnu_catalog_services tarnu_protection tarnu_numbers
       tarnu_logging tarnu_local_time)

tarnu_test(tarnu_transfers_screen_tests
  SOURCES ui/network/transfers_page_test.cpp ui/shell/shell_test_support.cpp
  LIBS tarnu_transfers_screen tarnu_test_cloud tarnu_test_db)
