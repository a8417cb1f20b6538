#pragma once

// Protecting a small secret (a device token) for this machine, so that a
// copied settings file reveals nothing elsewhere. Every account on the
// machine can unprotect it, as the service and the desktop program both
// need the link. On Linux: AES-256-GCM under a key derived from the machine
// identifier; the text form starts with MACHINE_SECRET_PREFIX.

#include <QString>

namespace tarnu {

inline constexpr char MACHINE_SECRET_PREFIX[] = "tarnu-machine-v1:";

// The protected text form of `plain`. Throws PlatformError.
QString protect_for_machine(const QString& plain);
// True when `stored` is in the protected form (a plain legacy value is not).
bool is_machine_protected(const QString& stored);
// The plain text; throws PlatformError when `stored` was protected on
// another machine or has been altered.
QString unprotect_for_machine(const QString& stored);

}  // namespace tarnu
