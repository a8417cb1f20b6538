// The launcher: runs the start-up routine and ends with its status. An error
// that escapes it is logged like any uncaught error and ends with status 1.

#include <exception>

#include "accounting_pos/app.h"
#include "accounting_pos/core/logger.h"

int main(int argc, char* argv[]) {
  try {
    return tarnu::run(argc, argv);
  } catch (const std::exception& e) {
    tarnu::get_logger(QStringLiteral("root")).exception(QStringLiteral("خطأ غير متوقع في النظام:"), e);
  }
  return 1;
}
