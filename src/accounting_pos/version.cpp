/*
 * Defines the two text constants that the header declares extern, once for the program.
 */
#include "accounting_pos/version.h"

namespace tarnu {

const QString APP_NAME = QStringLiteral("نظام المحاسبة ونقاط البيع");
const QString APP_VERSION = QStringLiteral("2.2.0");

}  // namespace tarnu
