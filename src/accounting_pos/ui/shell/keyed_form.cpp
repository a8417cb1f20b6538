#include "accounting_pos/ui/shell/keyed_form.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>

#include "accounting_pos/core/logger.h"
#include "accounting_pos/database/link_wait.h"
#include "accounting_pos/helpers/kept_saves.h"
#include "accounting_pos/i18n.h"
#include "accounting_pos/ui/shell/prompter.h"

namespace tarnu {

KeyedSave::KeyedSave(const KeyedDocuments& documents, QString number_field)
    : documents_(&documents), number_field_(std::move(number_field)), key_(new_document_key()) {}

namespace {

const Logger& logger() {
  static const Logger instance = get_logger(QStringLiteral("accounting_pos.ui.shell.keyed_form"));
  return instance;
}

// The outcome is known, and the user is told it by the form: a kept save
// that cannot be forgotten only means it is told once more later.
void forget_settled(const QString& key) {
  try {
    forget_save(key);
  } catch (const KeptSavesError& error) {
    logger().exception(QStringLiteral("kept save not forgotten"), error);
  }
}

}  // namespace

Record KeyedSave::save(const Record& content, const std::function<Record(const Record& keyed)>& store) {
  Record keyed = content;
  keyed.remove(DOCUMENT_KEY);
  // A device's own database has no answer to lose: its saves are kept
  // only on a device linked to a main device.
  const bool kept = is_network_client();
  const QString digest = kept ? form_digest(documents_->table, keyed, number_field_) : QString();
  QString number = number_field_.isEmpty() ? QString() : keyed.value(number_field_).toString();
  if (kept && !unconfirmed_) {
    // The same document entered again in a new form after its answer was
    // lost: it goes under the key and number it was sent with.
    std::optional<KeptSave> kept_one = kept_save_saying(documents_->table, digest);
    // A damaged file set aside may hold it (or refuses it, in words).
    if (!kept_one) kept_one = kept_save_set_aside(documents_->table, digest);
    if (kept_one) {
      QString kept_number = kept_one->number;
      // A number lost with a damaged file is asked by the key: the stored
      // document is answered under its own number, not the one shown now.
      if (!number_field_.isEmpty() && kept_number.isEmpty())
        if (const std::optional<Record> stored = find_document(*documents_, kept_one->key))
          kept_number = stored->value(documents_->number_column).toString();
      key_ = kept_one->key;
      unconfirmed_ = true;
      if (!number_field_.isEmpty() && !kept_number.isEmpty()) {
        number = kept_number;
        keyed.insert(number_field_, number);
      }
    }
  }
  keyed.insert(DOCUMENT_KEY, key_);
  const bool earlier_unconfirmed = unconfirmed_;
  const auto forget = [&] {
    if (kept) forget_settled(key_);
  };
  // On the disk before it is sent: a device stopped while it waits for the
  // answer still knows the key after its restart. Not kept, not sent.
  if (kept) keep_save(KeptSave{documents_->table, key_, digest, number});
  try {
    Record stored = store(keyed);
    forget();
    unconfirmed_ = false;
    return stored;
  } catch (const DocumentChangedError&) {
    forget();  // the stored document stands under its number
    unconfirmed_ = false;
    throw;
  } catch (const OutcomeUnknownError&) {
    unconfirmed_ = true;
    throw;
  } catch (const ServerUnavailableError&) {
    // Nothing of this save reached the main device; an earlier one of the
    // same form may be stored, and stays kept.
    if (!earlier_unconfirmed) forget();
    throw;
  } catch (const std::exception&) {
    // Refused. Whether anything stands under the key is asked, not
    // guessed: only a key nothing is stored under is let go.
    try {
      if (!find_document(*documents_, key_)) {
        forget();
        unconfirmed_ = false;
      } else {
        unconfirmed_ = true;
      }
    } catch (const std::exception&) {
      unconfirmed_ = true;  // not known: it stays kept
    }
    throw;
  }
}

Record KeyedSave::save(const Record& header, const Records& lines,
                       const std::function<Record(const Record& keyed, const Records& lines)>& store) {
  static const QString kLines = QStringLiteral("\x01lines");  // no member of a header
  QVariantList said_lines;
  for (const Record& line : lines) said_lines << line;
  Record said = header;
  said.insert(kLines, said_lines);
  return save(said, [&](const Record& keyed) {
    Record keyed_header = keyed;
    keyed_header.remove(kLines);
    return store(keyed_header, lines);
  });
}

void KeyedSave::start_new() {
  key_ = new_document_key();
  unconfirmed_ = false;
}

bool KeyedSave::leave_for_new(QWidget* form, const Translator& translator) {
  if (!may_leave(form, translator)) return false;
  start_new();
  return true;
}

QString KeyedSave::document_name(const Translator& translator) const {
  return translator.text(QStringLiteral("kept_save.") + documents_->table);
}

bool KeyedSave::may_leave(QWidget* form, const Translator& translator) const {
  if (!unconfirmed_) return true;
  return prompter().question(form, translator.text(QStringLiteral("network.save_unconfirmed")),
                             translator.text(QStringLiteral("kept_save.leave_question"),
                                             {{QStringLiteral("document"), document_name(translator)}}));
}

QString KeyedSave::failure_title(const Translator& translator, const std::exception& error,
                                 const QString& failed_title_key) const {
  if (dynamic_cast<const OutcomeUnknownError*>(&error)) return translator.text(QStringLiteral("network.save_unconfirmed"));
  if (const auto* changed = dynamic_cast<const DocumentChangedError*>(&error))
    return translator.text(QStringLiteral("kept_save.stands_title"), {{QStringLiteral("number"), changed->number()}});
  if (unconfirmed_ && dynamic_cast<const ServerUnavailableError*>(&error))
    return translator.text(QStringLiteral("network.save_unconfirmed"));
  return translator.text(failed_title_key);
}

QString KeyedSave::failure_text(const Translator& translator, const std::exception& error,
                                const QString& refusal) const {
  if (!dynamic_cast<const OutcomeUnknownError*>(&error)) return refusal;
  return translator.text(QStringLiteral("kept_save.unconfirmed_text"),
                         {{QStringLiteral("document"), document_name(translator)}});
}

void KeyedSave::tell_failure(QWidget* form, const Translator& translator, const std::exception& error,
                             const QString& failed_title_key, const QString& refusal) const {
  prompter().warning(form, failure_title(translator, error, failed_title_key),
                     failure_text(translator, error, refusal));
}

std::optional<Record> KeyedSave::settle() {
  if (!unconfirmed_) return std::nullopt;
  std::optional<Record> stored = find_document(*documents_, key_);
  forget_settled(key_);
  start_new();  // what comes next is another document
  return stored;
}

std::optional<Record> KeyedSave::ask() {
  std::optional<Record> stored = find_document(*documents_, key_);
  if (!stored && unconfirmed_) {
    forget_settled(key_);
    unconfirmed_ = false;
  }
  return stored;
}

namespace {

// Stands between a dialog and the keys and close button that reject it.
class LeaveGuard : public QObject {
 public:
  LeaveGuard(QDialog& dialog, const KeyedSave& save, const Translator& translator)
      : QObject(&dialog), dialog_(dialog), save_(save), translator_(translator) {
    dialog.installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != &dialog_) return false;
    const bool escape = event->type() == QEvent::KeyPress &&
                        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
                        static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier;
    if (!escape && event->type() != QEvent::Close) return false;
    if (save_.may_leave(&dialog_, translator_)) return false;
    event->ignore();
    return true;  // the form stays
  }

 private:
  QDialog& dialog_;
  const KeyedSave& save_;
  const Translator& translator_;
};

}  // namespace

void ask_before_closing(QDialog& dialog, const KeyedSave& save, const Translator& translator) {
  new LeaveGuard(dialog, save, translator);
}

namespace {

// Held by a page whose form saves through a KeyedSave, for the main window.
class PageLeaveGuard : public QObject {
 public:
  PageLeaveGuard(QWidget& page, const KeyedSave& save, const Translator& translator)
      : QObject(&page), page_(page), save_(save), translator_(translator) {}
  bool may_leave() const { return save_.may_leave(&page_, translator_); }

 private:
  QWidget& page_;
  const KeyedSave& save_;
  const Translator& translator_;
};

}  // namespace

void ask_before_leaving(QWidget& page, const KeyedSave& save, const Translator& translator) {
  new PageLeaveGuard(page, save, translator);
}

bool may_leave_page(QWidget* widget) {
  if (!widget) return true;
  for (const QObject* child : widget->findChildren<QObject*>()) {
    if (const auto* guard = dynamic_cast<const PageLeaveGuard*>(child); guard && !guard->may_leave()) return false;
  }
  return true;
}

void tell_change_failure(QWidget* parent, const Translator& translator, const std::exception& error,
                         const ChangeAtHand& change, const QString& refusal, const std::function<void()>& relist) {
  if (!dynamic_cast<const OutcomeUnknownError*>(&error)) {
    prompter().warning(parent, translator.text(change.failed_title_key), refusal);
    return;
  }
  if (relist) {
    try {
      relist();
    } catch (const ServerUnavailableError&) {
      // Still away: the list stays as it was until the change is pressed again.
    }
  }
  prompter().warning(parent, translator.text(QStringLiteral("kept_change.unconfirmed_title")),
                     translator.text(change.sentence_key, {{QStringLiteral("document"), change.document}}));
}

namespace {

// Runs a step after a change (its relist, its own record): a main device
// gone meanwhile is told, not thrown at the window.
void after_change(QWidget* parent, const Translator& translator, const std::function<void()>& step) {
  if (!step) return;
  try {
    step();
  } catch (const ServerUnavailableError& error) {
    prompter().warning(parent, translator.text(QStringLiteral("network.main_device_away_title")),
                       translator.refusal(error.message()));
  }
}

// Outlives the page while the window lives: asks, once the main device
// answers again, whether a change whose answer was lost stands, tells it
// and relists the page if it is still there.
class ChangeSettler : public QObject {
 public:
  ChangeSettler(QObject* owner, QWidget* page, const Translator& translator, const ChangeAtHand& change,
                std::function<std::optional<bool>()> settle, std::function<void()> relist,
                std::function<void()> after_done)
      : QObject(owner),
        page_(page),
        translator_(translator),
        change_(change),
        settle_(std::move(settle)),
        relist_(std::move(relist)),
        after_done_(std::move(after_done)) {
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    timer_.start(change_settle_interval_ms());
  }

 private:
  void tick() {
    // Not inside another wait, nor over a box or dialog opened above the
    // page: what the user does there (a row chosen, a choice made) would
    // meet a list relisted under it.
    if (busy_ || window_thread_waits() || main_device_not_answering()) return;
    if (QWidget* modal = QApplication::activeModalWidget(); modal && !(page_ && page_->window() == modal)) return;
    busy_ = true;
    std::optional<bool> stands;
    try {
      stands = settle_();
    } catch (const std::exception&) {
      busy_ = false;
      return;  // still away (or busy): asked again at the next tick
    }
    timer_.stop();
    try {
      tell(stands);
    } catch (const std::exception& error) {
      logger().exception(QStringLiteral("settled change not shown"), error);
    }
    deleteLater();
  }

  void tell(const std::optional<bool>& stands) {
    if (stands) {
      QWidget* parent = page_ ? page_.data() : qobject_cast<QWidget*>(this->parent());
      const bool cancel = change_.sentence_key == QLatin1String("kept_change.cancel");
      const QVariantMap document{{QStringLiteral("document"), change_.document}};
      if (*stands) {
        if (page_) after_change(parent, translator_, after_done_);
        prompter().information(parent, translator_.text(QStringLiteral("kept_change.settled_title")),
                               translator_.text(cancel ? QStringLiteral("kept_change.settled_cancelled")
                                                       : QStringLiteral("kept_change.settled_deleted"),
                                                document));
      } else {
        prompter().warning(parent, translator_.text(change_.failed_title_key),
                           translator_.text(cancel ? QStringLiteral("kept_change.settled_not_cancelled")
                                                   : QStringLiteral("kept_change.settled_not_deleted"),
                                            document));
      }
      if (page_) after_change(page_, translator_, relist_);
    }
  }

  QPointer<QWidget> page_;
  Translator translator_;
  ChangeAtHand change_;
  std::function<std::optional<bool>()> settle_;
  std::function<void()> relist_;
  std::function<void()> after_done_;
  QTimer timer_;
  bool busy_ = false;
};

// The window the page lives in, past the dialogs it may sit in: a change is
// told even when its dialog was closed.
QObject* settler_owner(QWidget* page) {
  QWidget* window = page ? page->window() : nullptr;
  while (window && qobject_cast<QDialog*>(window) && window->parentWidget()) window = window->parentWidget()->window();
  return window ? static_cast<QObject*>(window) : QCoreApplication::instance();
}

}  // namespace

int& change_settle_interval_ms() {
  static int interval = 500;
  return interval;
}

bool tell_change_outcome(QWidget* parent, const Translator& translator, const ChangeAtHand& change,
                         std::exception_ptr error, const std::function<QString(const std::exception&)>& refusal,
                         const std::function<void()>& relist, const std::function<void()>& after_done) {
  if (!error) {
    after_change(parent, translator, after_done);
    after_change(parent, translator, relist);
    return true;
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    const auto* unknown = dynamic_cast<const ChangeUnknownError*>(&failure);
    // A link error that is no lost answer was never applied: told as refused.
    // The list as far as the main device can be reached; still away, it
    // stays until the outcome is known.
    tell_change_failure(parent, translator, failure, change, refusal ? refusal(failure) : QString(), relist);
    if (unknown)
      new ChangeSettler(settler_owner(parent), parent, translator, change, [unknown_copy = *unknown] {
        return unknown_copy.settle();
      }, relist, after_done);
  }
  return false;
}

bool change_at_hand(QWidget* parent, const Translator& translator, const ChangeAtHand& change,
                    const std::function<void()>& apply,
                    const std::function<QString(const std::exception&)>& refusal,
                    const std::function<void()>& relist, const std::function<void()>& after_done) {
  std::exception_ptr error;
  try {
    apply();
  } catch (const std::exception&) {
    error = std::current_exception();
  }
  return tell_change_outcome(parent, translator, change, error, refusal, relist, after_done);
}

void tell_settled_saves(QWidget* parent, const Translator& translator) {
  QList<SettledSave> settled;
  try {
    if (kept_saves().isEmpty()) return;
    settled = settle_kept_saves();
  } catch (const KeptSavesError& error) {
    // Said once a run for each cause, not at every screen opened.
    static QStringList told;
    if (told.contains(error.message())) return;
    told << error.message();
    prompter().warning(parent, translator.text(QStringLiteral("kept_save.file_title")),
                       translator.refusal(error.message()));
    return;
  }
  QStringList lines;
  for (const SettledSave& one : settled) {
    const QString name = translator.text(QStringLiteral("kept_save.") + one.save.kind);
    const KeyedDocuments* kind = keyed_kind(one.save.kind);
    if (one.stored_number && kind && kind->number_column == QLatin1String("name"))
      lines << translator.text(QStringLiteral("kept_save.settled_stored_named"),
                               {{QStringLiteral("document"), name}, {QStringLiteral("name"), *one.stored_number}});
    else if (one.stored_number)
      lines << translator.text(QStringLiteral("kept_save.settled_stored"),
                               {{QStringLiteral("document"), name}, {QStringLiteral("number"), *one.stored_number}});
    else
      lines << translator.text(
          QStringLiteral("kept_save.settled_none"),
          {{QStringLiteral("document"), one.save.number.isEmpty() ? name : name + QLatin1Char(' ') + one.save.number}});
  }
  if (lines.isEmpty()) return;
  prompter().information(parent, translator.text(QStringLiteral("kept_save.settled_title")),
                         lines.join(QLatin1Char('\n')));
  // Told: only now are they let go, so that a stop before this point
  // tells them again at the next start.
  for (const SettledSave& one : settled) {
    try {
      forget_save(one.save.key);
    } catch (const KeptSavesError& error) {
      logger().exception(QStringLiteral("told kept save not forgotten"), error);
      break;
    }
  }
}

}  // namespace tarnu
