#pragma once

// The box shown when a client device cannot use its main device at start-up
// (unreachable, refusing this device, or another schema version).

#include <QString>
#include <functional>

namespace tarnu {

enum class DatabaseRetryChoice { Retry, NetworkSettings, Exit };

// Right-to-left warning box "تعذر الاتصال بالجهاز الرئيسي" with the error's
// message and the buttons retry, network settings and exit (also Escape and
// the close button).
DatabaseRetryChoice ask_database_retry(const QString& message);

// Prepares the database (or checks the main device) and the chart of
// accounts, repeating after the box until it works; false when the user
// chose to leave. Errors other than the two main-device errors pass through.
bool connect_database(const std::function<DatabaseRetryChoice(const QString&)>& ask = ask_database_retry);

}  // namespace tarnu
