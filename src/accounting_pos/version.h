#pragma once

#include <QString>

namespace tarnu {

// The name users see comes from the translation key app.name.
extern const QString APP_NAME;
extern const QString APP_VERSION;  // __version__

}  // namespace tarnu
