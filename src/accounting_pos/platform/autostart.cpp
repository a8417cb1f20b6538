/*
 * Turns a program's start at logon on and off by writing or removing a desktop-entry file, and
 * checks whether that file is there. All three operations derive the path from the entry's name,
 * so they must be given the same name to meet the same file. The facility in use is one shared
 * object behind a mutex, created on first request; an in-memory variant records calls instead.
 */
#include "accounting_pos/platform/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <mutex>

namespace tarnu {

namespace {

// Characters that make the desktop-entry format require quotes around an argument.
bool needs_quotes(const QString& argument) {
  static const QString kReserved = QStringLiteral(" \t\"'\\><~|&;$*?#()`");
  // Without quotes an empty argument would vanish between two spaces.
  if (argument.isEmpty()) return true;
  for (const QChar ch : argument)
    if (kReserved.contains(ch)) return true;
  return false;
}

std::mutex g_mutex;
std::shared_ptr<AutostartEntry> g_entry;

}  // namespace

QString XdgAutostartEntry::folder() {
  QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
  // The XDG rules ignore a relative path here.
  if (base.isEmpty() || QDir::isRelativePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
  return QDir(base).filePath(QStringLiteral("autostart"));
}

QString XdgAutostartEntry::file_path(const QString& name) {
  QString file;
  for (const QChar ch : name) {
    const bool plain = (ch.unicode() < 0x80 && ch.isLetterOrNumber()) || ch == QLatin1Char('.') ||
                       ch == QLatin1Char('_') || ch == QLatin1Char('-');
    // For example, "My App" gives My-App.desktop. Names that differ only in replaced characters
    // share one file.
    file += plain ? ch : QLatin1Char('-');
  }
  // A leading dot would make a hidden file, so .pos becomes entry.pos.desktop; an empty name
  // becomes entry.desktop.
  if (file.isEmpty() || file.startsWith(QLatin1Char('.'))) file.prepend(QStringLiteral("entry"));
  return QDir(folder()).filePath(file + QStringLiteral(".desktop"));
}

QString XdgAutostartEntry::exec_line(const QStringList& command) {
  if (command.isEmpty() || command.first().isEmpty())
    throw PlatformError(QStringLiteral("autostart command is empty"));
  QStringList parts;
  for (const QString& argument : command) {
    if (argument.contains(QLatin1Char('\n')) || argument.contains(QLatin1Char('\r')))
      throw PlatformError(QStringLiteral("autostart argument holds a line break"));
    QString part;
    if (needs_quotes(argument)) {
      part += QLatin1Char('"');
      for (const QChar ch : argument) {
        // These four stay special inside double quotes. The argument a$b becomes "a\$b" here, and
        // the doubling at the end makes it "a\\$b" in the file.
        if (ch == QLatin1Char('"') || ch == QLatin1Char('`') || ch == QLatin1Char('$') || ch == QLatin1Char('\\'))
          part += QLatin1Char('\\');
        part += ch;
      }
      part += QLatin1Char('"');
    } else {
      part = argument;
    }
    part.replace(QLatin1Char('%'), QStringLiteral("%%"));  // a lone % would start a field code
    parts << part;
  }
  // The value is a desktop-entry string, whose own escape rule doubles backslashes.
  return parts.join(QLatin1Char(' ')).replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
}

void XdgAutostartEntry::enable(const QString& name, const QStringList& command) {
  // Built before anything touches the disk, so a refused command leaves no new folder or file.
  const QString exec = exec_line(command);
  const QString dir = folder();
  if (!QDir().mkpath(dir)) throw PlatformError(QStringLiteral("cannot create the autostart folder ") + dir);
  QString display_name = name;
  // A line break would end the Name value and let the rest of the name be read as a line of its
  // own.
  display_name.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
      .replace(QLatin1Char('\n'), QLatin1Char(' '))
      .replace(QLatin1Char('\r'), QLatin1Char(' '));
  // Both values go in with one arg call, so a %1 or %2 inside the name is not taken for a
  // placeholder.
  const QString text = QStringLiteral(
                           "[Desktop Entry]\n"
                           "Type=Application\n"
                           "Name=%1\n"
                           "Exec=%2\n"
                           "Terminal=false\n"
                           "X-GNOME-Autostart-enabled=true\n")
                           .arg(display_name, exec);
  const QString path = file_path(name);
  // QSaveFile writes aside and replaces the target on commit, so a failed write keeps the earlier
  // entry.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
    throw PlatformError(QStringLiteral("cannot write the autostart entry %1: %2").arg(path, file.errorString()));
}

void XdgAutostartEntry::disable(const QString& name) {
  const QString path = file_path(name);
  // exists follows links and is false for a dangling one, so the link itself is checked too and
  // still gets removed.
  if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) return;
  QFile file(path);
  if (!file.remove())
    throw PlatformError(QStringLiteral("cannot remove the autostart entry %1: %2").arg(path, file.errorString()));
}

bool XdgAutostartEntry::is_enabled(const QString& name) const {
  const QFileInfo info(file_path(name));
  return info.isFile() && info.isReadable();
}

void RecordingAutostartEntry::enable(const QString& name, const QStringList& command) {
  // Recorded before the failure check, so refused calls show up in the list too.
  calls_ << QStringLiteral("enable:%1:%2").arg(name, command.join(QLatin1Char('|')));
  if (failing_) throw PlatformError(QStringLiteral("autostart refused"));
  entries_.insert(name, command);
}

void RecordingAutostartEntry::disable(const QString& name) {
  calls_ << QStringLiteral("disable:") + name;
  if (failing_) throw PlatformError(QStringLiteral("autostart refused"));
  entries_.remove(name);
}

std::shared_ptr<AutostartEntry> autostart_entry() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Also creates the default again after null was set.
  if (!g_entry) g_entry = std::make_shared<XdgAutostartEntry>();
  return g_entry;
}

void set_autostart_entry(std::shared_ptr<AutostartEntry> entry) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_entry = std::move(entry);
}

}  // namespace tarnu
