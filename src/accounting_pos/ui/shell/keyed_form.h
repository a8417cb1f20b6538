#pragma once

// The save of a form that stores a keyed document from a paired device.
// Every such form saves through one KeyedSave: it makes the form's key,
// keeps a save whose answer was lost (kept_saves.h) through closing the
// form and restarting the program, sends a new save that says the same as a
// kept one under the kept key and number, asks before a form whose save is
// unconfirmed is closed or cleared, and tells how a save ended.

#include <QString>

#include <exception>
#include <functional>
#include <optional>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/helpers/document_keys.h"

class QDialog;
class QWidget;

namespace tarnu {

class Translator;

class KeyedSave {
 public:
  // `number_field`: the member of the form's content holding the number the
  // program previewed for it (empty when it shows none). It is left out of
  // what the form says, since a new form previews the next number; a code or
  // name the user types is what the form says and is never named here.
  explicit KeyedSave(const KeyedDocuments& documents, QString number_field = QString());

  // Runs `store` with `content` under the form's key. When the form has no
  // unconfirmed save of its own and a kept save of its kind said the same,
  // the content goes under that save's key and number instead. The save is
  // kept on the device's disk before `store` runs (KeptSavesError, and
  // nothing sent, when it cannot be); a lost answer leaves it kept, an
  // answer (stored, changed, nothing stored under the key) settles it.
  Record save(const Record& content, const std::function<Record(const Record& keyed)>& store);
  // The same for a document with lines, which belong to what it says.
  Record save(const Record& header, const Records& lines,
              const std::function<Record(const Record& keyed, const Records& lines)>& store);

  // The form starts a new document: a new key. An unconfirmed save stays
  // kept on the device and is told once the main device answers for it.
  void start_new();
  // Before a page drops its form for another document (another invoice,
  // Clear): asks as may_leave does, and on leave starts a new one. False
  // when the user keeps the form.
  bool leave_for_new(QWidget* form, const Translator& translator);
  // True unless the form's save is unconfirmed and the user keeps the form
  // (the question's default).
  bool may_leave(QWidget* form, const Translator& translator) const;
  // The box for a save that did not end: "Save Not Confirmed Yet" with the
  // form's own sentence for a lost answer, "Stored Earlier as ..." for a
  // changed document refused by its stored number, else `failed_title_key`
  // with `refusal`.
  void tell_failure(QWidget* form, const Translator& translator, const std::exception& error,
                    const QString& failed_title_key, const QString& refusal) const;
  // The same box's title and text, for a window with prompts of its own.
  QString failure_title(const Translator& translator, const std::exception& error,
                        const QString& failed_title_key) const;
  QString failure_text(const Translator& translator, const std::exception& error, const QString& refusal) const;
  // Asks the main device by the key for a save that is unconfirmed: the
  // stored document, settled; none when nothing is stored (settled too) or
  // nothing is unconfirmed. ServerUnavailableError while it cannot be asked.
  std::optional<Record> settle();
  // Asks the main device what stands under the form's key, without leaving
  // it: the stored document (saving what was sent again is answered with
  // it), else none, and an unconfirmed save is settled (the form saves anew
  // under the same key). ServerUnavailableError while it cannot be asked.
  std::optional<Record> ask();

  const QString& key() const { return key_; }
  bool unconfirmed() const { return unconfirmed_; }
  // What the form saves, in the user's language ("the receipt voucher").
  QString document_name(const Translator& translator) const;

 private:
  const KeyedDocuments* documents_;
  QString number_field_;
  QString key_;
  bool unconfirmed_ = false;
};

// For a plain dialog holding a form saved through `save`: Escape and the
// window's close button ask first while the save is unconfirmed (the
// question's default keeps the dialog). `save` and `translator` outlive it.
void ask_before_closing(QDialog& dialog, const KeyedSave& save, const Translator& translator);

// For a page holding a form saved through `save`: the main window asks
// (may_leave_page) before another screen takes the page's place while the
// save is unconfirmed. `save` and `translator` outlive the page.
void ask_before_leaving(QWidget& page, const KeyedSave& save, const Translator& translator);
// False when a page under `widget` holds an unconfirmed save and the user
// keeps it (the question's default).
bool may_leave_page(QWidget* widget);

// A deletion or cancellation a screen offers, told as it ended (it goes
// through remove_once or mark_once, so a lost answer the main device then
// answers is done or refused, and the same change pressed again is answered
// by what the main device holds).
struct ChangeAtHand {
  QString sentence_key;  // "kept_change.delete" or "kept_change.cancel"
  QString document;      // what is changed, with its number ("customer C-0001")
  QString failed_title_key;
};
// The box for a change that did not end: when its answer is still lost,
// "Not Confirmed Yet" with the change's own sentence, and `relist` shows
// what is stored as far as the main device can be reached; else the
// change's failed title with `refusal`.
void tell_change_failure(QWidget* parent, const Translator& translator, const std::exception& error,
                         const ChangeAtHand& change, const QString& refusal,
                         const std::function<void()>& relist = {});

// A deletion or cancellation a window sends, run and told as it ended:
// done, `after_done` runs and `relist` shows what the main device holds;
// refused, the change's failed title with `refusal` of the error; its
// answer lost, "Not Confirmed Yet" naming the document (tell_change_failure),
// and once the main device answers the window says whether it stands, runs
// `after_done` when it does and relists. A link error while relisting is
// told, never thrown. True when it is done now. Both may run after the call
// returns, while `parent` lives (so they capture nothing of the caller's
// frame).
bool change_at_hand(QWidget* parent, const Translator& translator, const ChangeAtHand& change,
                    const std::function<void()>& apply,
                    const std::function<QString(const std::exception&)>& refusal,
                    const std::function<void()>& relist, const std::function<void()>& after_done = {});
// The same for a change run elsewhere (a worker): `error` is what it threw,
// null when it is done.
bool tell_change_outcome(QWidget* parent, const Translator& translator, const ChangeAtHand& change,
                         std::exception_ptr error, const std::function<QString(const std::exception&)>& refusal,
                         const std::function<void()>& relist, const std::function<void()>& after_done = {});
// How often a window asks whether the main device answers again for a
// change whose answer was lost (milliseconds).
int& change_settle_interval_ms();

// The kept saves the main device now answers for, told to the user by
// number in one box under `parent` and forgotten once told; nothing when
// none is kept or the main device is still away. A kept-saves file that
// cannot be read or written is told instead (once a run for each cause).
void tell_settled_saves(QWidget* parent, const Translator& translator);

}  // namespace tarnu
