#pragma once

// Paths and configuration constants. Every path derives from the application
// folder (the folder of the running executable), fixed at first use.

#include <QString>
#include <QStringList>

namespace tarnu {

QString SERVER_BASE_URL();  // TARNU_SERVER_URL or the built-in default, trailing "/" removed
QString BASE_DIR();         // application folder, fixed at first use
QString DATA_DIR();         // BASE_DIR/data
QString BACKUP_DIR();       // BASE_DIR/backups
QString DB_PATH();          // DATA_DIR/accounting_pos.sqlite3

extern const QString LEGACY_SERVER_HOST;

// Effective cloud server address for a user-supplied one.
QString server_url(const QString& custom = QString());

// Test hook: points BASE_DIR (and every folder derived from it, the log
// folder included) at another folder. An empty path restores the default.
void set_base_dir_for_tests(const QString& path);

}  // namespace tarnu
