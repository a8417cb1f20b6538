# Users, settings and logs: data access and the sign-in, audit, activity,
# settings and user administration services.
tarnu_module(tarnu_user_data LAYER data
  SOURCES repositories/user_repository.cpp repositories/account_gate.cpp repositories/audit_repository.cpp
          repositories/activity_repository.cpp repositories/settings_repository.cpp
  DEPS tarnu_database tarnu_schema tarnu_numbers tarnu_protection tarnu_permissions tarnu_local_time)

tarnu_test(tarnu_user_data_tests
  SOURCES repositories/user_repository_test.cpp repositories/audit_repository_test.cpp
          repositories/settings_repository_test.cpp
  LIBS tarnu_user_data tarnu_test_db)

tarnu_module(tarnu_user_services LAYER services
  SOURCES services/auth_service.cpp services/user_service.cpp services/activity_service.cpp
          services/audit_service.cpp services/settings_service.cpp services/device_language.cpp
  DEPS tarnu_user_data tarnu_catalog_data tarnu_permissions tarnu_protection)

tarnu_test(tarnu_user_services_tests
  SOURCES services/auth_service_test.cpp services/user_service_test.cpp services/log_services_test.cpp
          services/settings_service_test.cpp services/device_language_test.cpp
  LIBS tarnu_user_services tarnu_test_db)
if(TARGET tarnu_user_services_tests)
  # Reads the program's source for the readers of the stored language.
  target_compile_definitions(tarnu_user_services_tests PRIVATE TARNU_SOURCE_TREE="${CMAKE_SOURCE_DIR}/src")
endif()
