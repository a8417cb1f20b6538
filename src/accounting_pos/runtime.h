#pragma once

#include <QString>
#include <QStringList>

namespace tarnu {

extern const bool IS_NATIVE_BUILD;
extern const bool IS_PACKAGED;

QString app_dir();                  // folder of the running executable
QStringList executable_command();   // command line that starts this program again
void remove_legacy_bundle();        // one-time clean-up of an older bundle folder

}  // namespace tarnu
