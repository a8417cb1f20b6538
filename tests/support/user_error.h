#pragma once

// The message of the UserError a call throws, or an empty string when it
// throws none; lets refusal tests be written as tables of calls and texts.

#include <QString>
#include <functional>

#include "accounting_pos/core/errors.h"

namespace tarnu::testing {

inline QString user_error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const UserError& e) {
    return e.message();
  }
  return QString();
}

}  // namespace tarnu::testing
