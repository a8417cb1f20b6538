# Local network, the main device's data server: pairing and the device
# registry, device sessions running the other tills' statements, the
# remote-call table, the admin channel and the discovery responder. The
# services the remote calls reach are registered from the services layer.
tarnu_module(tarnu_lan_server LAYER data
  SOURCES network/server.cpp network/server_session.cpp network/server_sql.cpp network/server_pairing.cpp
          network/server_rpc.cpp network/write_turns.cpp network/message_budget.cpp
  DEPS tarnu_network tarnu_database)
tarnu_module(tarnu_lan_rpc_services LAYER services
  SOURCES services/lan_rpc_services.cpp
  DEPS tarnu_lan_server tarnu_backup_services tarnu_einvoicing_facade tarnu_sales_services
       tarnu_purchasing_services tarnu_books_services tarnu_catalog_services tarnu_branch_transfers)

tarnu_test(tarnu_lan_server_tests
  SOURCES network/lan_server_test.cpp network/network_test_support.cpp
  LIBS tarnu_lan_server tarnu_lan_rpc_services tarnu_test_db
  COST 60 SHARDS 8
  # The memory forms, one to a process, as each measures its own.
  APART "Forms/LanServerKeptMemoryTest.*" APART_SHARDS 17 APART_COST 45)
if(TARNU_BUILD_TESTS)
  target_compile_definitions(tarnu_lan_server_tests PRIVATE
    TARNU_NETWORK_TEST_DIR="${TARNU_TESTS}/network")
endif()
