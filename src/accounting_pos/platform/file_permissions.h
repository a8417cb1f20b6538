#pragma once

// Restricting a file (a private key, a secret) to its owner. On Linux the
// file mode becomes 0600.

#include <QString>
#include <QStringList>

#include <memory>

#include "accounting_pos/platform/platform_error.h"

namespace tarnu {

class PrivateFilePermissions {
 public:
  virtual ~PrivateFilePermissions() = default;
  // Leaves only the owner able to read and write `path`. Throws PlatformError.
  virtual void restrict_to_owner(const QString& path) = 0;
};

class LinuxPrivateFilePermissions : public PrivateFilePermissions {
 public:
  void restrict_to_owner(const QString& path) override;
};

// Test double: records the paths; can be made to fail.
class RecordingPrivateFilePermissions : public PrivateFilePermissions {
 public:
  void restrict_to_owner(const QString& path) override;
  void set_failing(bool failing) { failing_ = failing; }
  QStringList restricted() const { return restricted_; }

 private:
  bool failing_ = false;
  QStringList restricted_;
};

// The facility in use; the Linux one unless replaced.
std::shared_ptr<PrivateFilePermissions> private_file_permissions();
// Replaces it (tests); null restores the Linux one.
void set_private_file_permissions(std::shared_ptr<PrivateFilePermissions> permissions);

}  // namespace tarnu
