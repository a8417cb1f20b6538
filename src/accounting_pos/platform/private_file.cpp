#include "accounting_pos/platform/private_file.h"

#include <cerrno>
#include <cstring>

#include "accounting_pos/config.h"

namespace tarnu {

void write_private_file(const QString& path, const QByteArray& data) {
  if (!put_private_file(path, data))
    throw PlatformError(QStringLiteral("cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
}

}  // namespace tarnu
