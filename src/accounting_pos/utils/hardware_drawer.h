#pragma once

#include <QString>

namespace tarnu {

// Opens the cash drawer hanging on a receipt printer: the command text of
// comma-separated decimal byte values ("27,112,0,25,250") goes unchanged to
// the printer as one raw job named "Cash Drawer Kick". Pieces that are not
// plain decimal digits are skipped. Never throws: false on any failure, and
// the failures worth knowing about are logged.
bool kick_cash_drawer(const QString& printer_name, const QString& command);

}  // namespace tarnu
