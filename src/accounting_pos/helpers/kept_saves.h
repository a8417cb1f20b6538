#pragma once

// The saves of keyed documents whose outcome this device does not know yet.
// Each save is kept in a file of the device's data folder before it is sent,
// and stays there until the main device says whether it was stored, so that
// a device stopped while it waits, closing the form or restarting the
// program loses neither the key nor the number the user was shown: a new
// save that says the same goes under the kept key, and what was stored is
// told by its number. A file that cannot be read or written stops the saves
// that need it (KeptSavesError) rather than let a document be stored twice.

#include <QList>
#include <QString>

#include <optional>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/helpers/document_keys.h"

namespace tarnu {

struct KeptSave {
  QString kind;    // the table of its kind of document (KeyedDocuments::table)
  QString key;     // the key it was sent under
  QString digest;  // what the form said (form_digest)
  QString number;  // the number the form showed; may be empty
  // Answered by the main device but not yet told to the user: it stays
  // kept until it is told, so a stop in between loses no telling.
  bool settled = false;
  QString stored_number{};  // settled: the number it is stored under; empty when nothing was stored
};

// The kept saves' file cannot be read or written, or is a link: the message
// (a finished sentence) says which, and what to do. Nothing is sent.
class KeptSavesError : public UserError {
 public:
  using UserError::UserError;
};

// The file: DATA_DIR/unconfirmed_saves.json.
QString kept_saves_path();

// Every kept save, oldest first; none for a missing file. An entry of an
// unknown kind or without a key is passed over (and kept in the file as it
// is). KeptSavesError for a file that is a link or cannot be read; one whose
// text does not read as kept saves is first moved aside, whole, under a name
// the message gives, and the entries whose kind and key still read in it
// are kept anew (if they cannot be, the file is left where it was).
QList<KeptSave> kept_saves();
// Keeps `save`, in place of one with the same key, written through to the
// disk before it returns. KeptSavesError when it could not be.
void keep_save(const KeptSave& save);
// Forgets the save with `key`; nothing for a key not kept. KeptSavesError
// when the file could not be read or written.
void forget_save(const QString& key);
// The kept save of `kind` that said `digest`, if any.
std::optional<KeptSave> kept_save_saying(const QString& kind, const QString& digest);
// A kept-saves file found damaged and moved aside still guards what it
// held while it lies in the data folder: a new save of `kind` that said
// `digest` and was in it goes on under the key it was sent with (returned),
// one that is not (its digest reads otherwise, or its kind does) goes on as
// it is (none), and one that may be there, in what did not read, is refused
// (KeptSavesError, saying how to deal with the file). Its owner checks the
// latest documents and deletes the file. An entry guards only until its key
// is settled: one kept again when the file was moved aside only while that
// key is still kept, one whose kind did not read is kept anew under `kind`
// at its first match and taken out of the file set aside.
std::optional<KeptSave> kept_save_set_aside(const QString& kind, const QString& digest);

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
// Asks the main device for each kept save by its key and marks the ones it
// answers for as settled, in the file: stored (with the stored number) or
// not stored. Stops at the first that cannot be asked (the main device is
// still away); those stay as they are. Gives every settled save, those of
// an earlier settle not yet told among them; each stays kept until the
// caller has told it and forgets it (forget_save).
QList<SettledSave> settle_kept_saves();

// For tests: every write of the file fails as the disk would with the
// system error `error` (ENOSPC: full); 0 writes again.
void set_kept_saves_write_failure_for_tests(int error);

}  // namespace tarnu
