#pragma once

// Time stamps that the database fills itself (CURRENT_TIMESTAMP) are UTC;
// screens and reports show them in the machine's local time, in the same
// "yyyy-MM-dd HH:mm:ss" form. What is stored never changes.

#include <QString>

namespace tarnu {

// The local-time text of a stored UTC time stamp ("yyyy-MM-dd HH:mm:ss",
// with a blank or a T before the time, seconds optional). Text that does
// not read as such a time stamp is returned unchanged.
QString utc_text_to_local(const QString& stored);

}  // namespace tarnu
