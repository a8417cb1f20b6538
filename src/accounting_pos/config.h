#pragma once

// Paths and configuration constants. Every path derives from the application
// folder (the folder of the running executable), fixed at first use.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tarnu {

QString SERVER_BASE_URL();  // TARNU_SERVER_URL or the built-in default, trailing "/" removed
QString BASE_DIR();         // application folder, fixed at first use
QString DATA_DIR();         // BASE_DIR/data
QString BACKUP_DIR();       // BASE_DIR/backups
QString DB_PATH();          // DATA_DIR/accounting_pos.sqlite3

extern const QString LEGACY_SERVER_HOST;

// The shop's files are its user's alone. From the call on, what this process
// makes gets no access for other accounts (umask 077), and the data, backup
// and log folders of the application folder, with all they already hold,
// are made so (folders 0700, files 0600). Each process of the program calls
// it first thing.
void keep_shop_files_private();

// Makes `path` (and missing parents) and leaves the folder to its user
// alone (0700), also when it was there already. False when it cannot be made.
bool make_private_folder(const QString& path);

// Leaves a file the program made in the shop's folders to its user alone
// (0600), whatever the library that wrote it gave it. False on failure.
bool make_private_file(const QString& path);

// The one way the program writes a file of its own in the shop's folders
// (their folders made by make_private_folder): `data` becomes the whole of
// `path`, owner-only (0600) from its first byte. It is written beside the
// file, flushed, renamed over it and the folder flushed, so that a stop at
// any moment leaves the old text or the new, never a part. False, with
// errno saying why, when it could not be; nothing is left beside the file.
bool put_private_file(const QString& path, const QByteArray& data);

// Effective cloud server address for a user-supplied one.
QString server_url(const QString& custom = QString());

// Test hook: points BASE_DIR (and every folder derived from it, the log
// folder included) at another folder. An empty path restores the default.
void set_base_dir_for_tests(const QString& path);

}  // namespace tarnu
