#pragma once

// Writing a file that only the current account can read or write, from the
// moment it is created (no window with wider rights).

#include <QByteArray>
#include <QString>

#include "accounting_pos/platform/platform_error.h"

namespace tarnu {

// Puts `data` in place of `path`, owner-only and whole (put_private_file).
// Throws PlatformError.
void write_private_file(const QString& path, const QByteArray& data);

}  // namespace tarnu
