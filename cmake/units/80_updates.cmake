# Online updates: the installer of a verified package (staging, swap with
# rollback, restart; the Windows script rendered) and the update check,
# notice, download and updates page of the main window.
tarnu_module(tarnu_update_installer LAYER data SOURCES platform/update_installer.cpp)
tarnu_module(tarnu_updates LAYER ui SOURCES ui/admin/updater.cpp ui/admin/updates_page.cpp DEPS tarnu_shell)

tarnu_test(tarnu_update_installer_tests SOURCES platform/update_installer_test.cpp LIBS tarnu_update_installer)
tarnu_test(tarnu_updates_tests SOURCES ui/admin/updater_test.cpp LIBS tarnu_updates tarnu_test_tls tarnu_test_db)
if(TARNU_BUILD_TESTS)
  # The hand-over stops the real service process.
  add_dependencies(tarnu_updates_tests Tarnu)
  target_compile_definitions(tarnu_updates_tests PRIVATE TARNU_PROGRAM="$<TARGET_FILE:Tarnu>")
endif()
