#pragma once

#include "accounting_pos/core/errors.h"

namespace tarnu {

// A facility of the operating system refused or failed (a file that cannot
// be written, a program that cannot be started). The message names the
// object and the system's reason.
class PlatformError : public TarnuException {
 public:
  using TarnuException::TarnuException;
};

}  // namespace tarnu
