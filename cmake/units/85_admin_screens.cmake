# Administration screens: users, roles and permissions; backups with safe
# restore; audit-trail and activity-log viewers.
tarnu_module(tarnu_local_time LAYER base SOURCES core/local_time.cpp)

tarnu_module(tarnu_admin_screens LAYER ui
  SOURCES ui/admin/admin_screen_support.cpp ui/admin/users_dialog.cpp ui/admin/users_dialog_security.cpp
          ui/admin/users_dialog_permissions.cpp ui/admin/backup_page.cpp ui/admin/log_pages.cpp
  DEPS tarnu_shell tarnu_backup_services tarnu_user_services)

tarnu_test(tarnu_admin_screens_tests
  SOURCES ui/shell/shell_test_support.cpp ui/admin/users_dialog_test.cpp ui/admin/backup_page_test.cpp ui/admin/log_pages_test.cpp
          ui/admin/admin_screens_layout_test.cpp
  LIBS tarnu_admin_screens tarnu_test_db)
