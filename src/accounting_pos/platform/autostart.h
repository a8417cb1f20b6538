#pragma once

// Starting a program when the user logs on. On Linux this is an XDG
// autostart entry: "<name>.desktop" in $XDG_CONFIG_HOME/autostart
// (~/.config/autostart when the variable is unset).

#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

#include "accounting_pos/platform/platform_error.h"

namespace tarnu {

class AutostartEntry {
 public:
  virtual ~AutostartEntry() = default;
  // Writes the entry `name` that starts `command` (program first, then its
  // arguments), replacing an earlier one. Throws PlatformError.
  virtual void enable(const QString& name, const QStringList& command) = 0;
  // Removes the entry; a missing entry is fine. Throws PlatformError when an
  // existing entry cannot be removed.
  virtual void disable(const QString& name) = 0;
  // True when the entry exists and can be read, whatever it starts.
  virtual bool is_enabled(const QString& name) const = 0;
};

class XdgAutostartEntry : public AutostartEntry {
 public:
  void enable(const QString& name, const QStringList& command) override;
  void disable(const QString& name) override;
  bool is_enabled(const QString& name) const override;

  // The autostart folder, read from the environment on each call.
  static QString folder();
  // The entry's file: the name with anything but letters, digits, '.', '_'
  // and '-' replaced by '-', plus ".desktop".
  static QString file_path(const QString& name);
  // The command as a desktop-entry Exec value (quoted and escaped so that
  // every argument arrives unchanged). Throws PlatformError for an empty
  // command or a line break in an argument.
  static QString exec_line(const QStringList& command);
};

// Test double: keeps the entries in memory and records the calls.
class RecordingAutostartEntry : public AutostartEntry {
 public:
  void enable(const QString& name, const QStringList& command) override;
  void disable(const QString& name) override;
  bool is_enabled(const QString& name) const override { return entries_.contains(name); }

  // Makes enable and disable throw PlatformError (as a read-only folder would).
  void set_failing(bool failing) { failing_ = failing; }
  // "enable:<name>:<arg>|<arg>..." and "disable:<name>", in order.
  QStringList calls() const { return calls_; }
  QMap<QString, QStringList> entries() const { return entries_; }

 private:
  bool failing_ = false;
  QStringList calls_;
  QMap<QString, QStringList> entries_;
};

// The autostart facility in use; the XDG one unless replaced.
std::shared_ptr<AutostartEntry> autostart_entry();
// Replaces it (tests); null restores the XDG one.
void set_autostart_entry(std::shared_ptr<AutostartEntry> entry);

}  // namespace tarnu
