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

// The UTC text of a local "yyyy-MM-dd HH:mm:ss" (or a bare local day, taken
// as its midnight); other text is returned unchanged.
QString local_text_to_utc(const QString& local);

}  // namespace tarnu
