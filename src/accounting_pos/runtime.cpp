#include "accounting_pos/runtime.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tarnu {

// This program is always the compiled executable; a development run simply
// starts it from the build folder.
const bool IS_NATIVE_BUILD = true;
const bool IS_PACKAGED = true;

namespace {
QString executable_path() {
  QFileInfo info(QStringLiteral("/proc/self/exe"));
  QString target = info.canonicalFilePath();
  if (!target.isEmpty()) return target;
  if (QCoreApplication::instance()) return QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
  return QString();
}
}  // namespace

QString app_dir() {
  const QString exe = executable_path();
  if (exe.isEmpty()) return QDir::currentPath();
  return QFileInfo(exe).absolutePath();
}

QStringList executable_command() { return {executable_path()}; }

void remove_legacy_bundle() {
  if (!IS_NATIVE_BUILD) return;
  const QDir base(app_dir());
  const QFileInfo legacy(base.filePath(QStringLiteral("_internal")));
  const QFileInfo exe(base.filePath(QStringLiteral("Tarnu")));
  if (legacy.isDir() && !legacy.isSymLink() && exe.isFile()) {
    QDir(legacy.absoluteFilePath()).removeRecursively();  // errors ignored: retried next start
  }
}

}  // namespace tarnu
