#pragma once

// The saves of keyed documents whose outcome this device does not know yet
// (the main device stopped, or the link dropped before its answer). Each is
// kept in a file of the device's data folder until the main device says
// whether it was stored, so that closing the form or restarting the program
// loses neither the key nor the number the user was shown: a new save that
// says the same goes under the kept key, and what was stored is told by its
// number.

#include <QList>
#include <QString>

#include <optional>

#include "accounting_pos/helpers/document_keys.h"

namespace tarnu {

struct KeptSave {
  QString kind;    // the table of its kind of document (KeyedDocuments::table)
  QString key;     // the key it was sent under
  QString digest;  // what the form said (form_digest)
  QString number;  // the number the form showed; may be empty
};

// The file: DATA_DIR/unconfirmed_saves.json.
QString kept_saves_path();

// Every kept save, oldest first; none for a missing or unreadable file, and
// an entry of an unknown kind or without a key is passed over.
QList<KeptSave> kept_saves();
// Keeps `save`, in place of one with the same key. False when the file
// could not be written (the form still keeps the key while it is open).
bool keep_save(const KeptSave& save);
// Forgets the save with `key`; nothing for a key not kept.
bool forget_save(const QString& key);
// The kept save of `kind` that said `digest`, if any.
std::optional<KeptSave> kept_save_saying(const QString& kind, const QString& digest);

// Every kind of document a device saves under a key, the kind named by its table.
const QList<KeyedDocuments>& keyed_kinds();
const KeyedDocuments* keyed_kind(const QString& table);

// What a form says, as the kept save compares it: every member of `content`
// but its key and `number_field` (a new form shows the next number).
QString form_digest(const QString& kind, const Record& content, const QString& number_field);

struct SettledSave {
  KeptSave save;
  std::optional<QString> stored_number;  // none: nothing was stored under its key
};
// Asks the main device for each kept save by its key and forgets the ones
// it answers for: stored (with the stored number) or not stored. Stops at
// the first that cannot be asked (the main device is still away); those
// stay kept.
QList<SettledSave> settle_kept_saves();

}  // namespace tarnu
