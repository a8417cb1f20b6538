#pragma once

// Interface texts in Arabic and English. The table of keys is data compiled
// into the program (i18n/translations.json); it is loaded once per process
// and never changes afterwards, so it may be read from any thread.

#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <Qt>
#include <functional>
#include <optional>
#include <variant>

#include "accounting_pos/core/errors.h"

namespace tarnu {

// One supported interface language.
struct LanguageInfo {
  QString code;                   // "ar", "en"
  QString name;                   // "العربية", "English"
  Qt::LayoutDirection direction;  // RightToLeft for Arabic
};

// The supported languages in display order; Arabic first (the default).
const QList<LanguageInfo>& SUPPORTED_LANGUAGES();

// The value of a key in one language: a text, or a list of texts (the two
// column-header lists of the stock exports).
using TranslationValue = std::variant<QString, QStringList>;

// The values of one key, by language code.
struct TranslationEntry {
  QHash<QString, TranslationValue> values;

  const TranslationValue* value(const QString& language) const {
    auto it = values.constFind(language);
    return it == values.constEnd() ? nullptr : &it.value();
  }
};

// The translation table: key -> entry, with the keys in file order.
class TranslationTable {
 public:
  const TranslationEntry* find(const QString& key) const {
    auto it = entries_.constFind(key);
    return it == entries_.constEnd() ? nullptr : &it.value();
  }
  bool contains(const QString& key) const { return entries_.contains(key); }
  qsizetype size() const { return keys_.size(); }
  const QStringList& keys() const { return keys_; }

  // A key whose Arabic text has {name} placeholders, with that text as a
  // whole-text pattern: the literal parts as they stand, each placeholder a
  // captured run of text (named as the placeholder).
  struct ArabicPattern {
    QString key;
    QRegularExpression pattern;
    qsizetype literal_length = 0;  // characters of the text outside its placeholders
  };
  // Those keys, the longest literal text first (file order among equals):
  // a sentence that reads as another's with more filled in ("... of X in
  // warehouse Y, ...") matches its own key, not the shorter one.
  const QList<ArabicPattern>& arabic_patterns() const { return patterns_; }
  // The first key of the area `prefix` ("refusal.") whose Arabic text is
  // exactly `arabic_text`; empty when none. One hash look-up, as screens ask
  // it for every cell they fill.
  QString key_for_arabic(const QString& prefix, const QString& arabic_text) const {
    return by_arabic_.value(prefix + QChar(0x1f) + arabic_text);
  }

  // Reads the table from its JSON text: an array of objects
  // {"key": ..., "ar": text or list, "en": text or list}. Throws
  // TranslationError on malformed data or a repeated key.
  static TranslationTable from_json(const QByteArray& json);

 private:
  QHash<QString, TranslationEntry> entries_;
  QStringList keys_;
  QList<ArabicPattern> patterns_;
  QHash<QString, QString> by_arabic_;  // area "." U+001F Arabic text -> key
};

// The one table of the program, loaded on first use from the compiled-in
// resource.
const TranslationTable& TRANSLATIONS();

// The English name stored for one of the shop's own records that a stored
// Arabic text names by its Arabic name: `kind` is the placeholder the name
// fills ("product"); empty when no English name is stored. The data layer
// installs it at start-up; without one, names read as stored. Safe to call
// from any thread.
using EnglishNameLookup = std::function<QString(const QString& kind, const QString& arabic_name)>;
void set_english_name_lookup(EnglishNameLookup lookup);

// How many translators this process has made for English or switched to
// it: a test's support reads it to know the test shows English.
quint64 english_translators_made();

// A paper the program has composed to print, preview or save (its HTML),
// handed to the one observer installed, if any; only the test support
// installs one, to read what an English paper shows.
using ShownDocumentObserver = std::function<void(const QString& paper, const QString& html)>;
void set_shown_document_observer(ShownDocumentObserver observer);
void note_shown_document(const QString& paper, const QString& html);

// A lookup that cannot be completed: a placeholder without a value, values
// given for a list-valued key, or a broken table.
class TranslationError : public TarnuException {
 public:
  using TarnuException::TarnuException;
};

// "ar" or "en" when `language` is exactly one of them, otherwise "ar"
// (no trimming, no case folding: "EN" and " en" give Arabic).
QString normalize_language(const QString& language);

// Display name of normalize_language(language): any unknown code gives "العربية".
QString language_name(const QString& language);

// Installs Qt's own catalogue (qtbase_<code>.qm from Qt's translations
// folder) for the language, so that Qt's standard buttons and dialogs (OK,
// Cancel, Yes, No, printing) speak it too; English removes it. Returns
// false when the catalogue could not be read (the texts stay English).
bool apply_qt_catalogue(const QString& language);

// The language last given to apply_qt_catalogue ("ar" before any): the one
// the program's standard boxes speak.
QString interface_language();
// Gives back the state before any apply_qt_catalogue: no catalogue, Arabic.
void reset_qt_catalogue_for_tests();

// Replaces each {name} of `text` with the text form of values[name], in one
// pass (values are never expanded again). Values without a placeholder are
// ignored; a placeholder without a value throws TranslationError naming it.
QString fill_placeholders(const QString& text, const QVariantMap& values);

// The names of the {name} placeholders of `text`, in order of appearance.
QStringList placeholder_names(const QString& text);

// Text kept left to right inside right-to-left text (a date, a time, a
// size, a path), between the Unicode isolate marks, so that its parts keep
// their order.
QString ltr_isolated(const QString& text);

class Translator {
 public:
  explicit Translator(const QString& language = QStringLiteral("ar"));
  // A translator over another table (which must outlive it); for tests.
  Translator(const QString& language, const TranslationTable& table);

  const QString& language() const { return language_; }
  void set_language(const QString& language);

  // The text of `key` in the current language, else the Arabic text, else the
  // key itself; an empty text counts as a value. With named values the
  // placeholders are filled (see fill_placeholders); without them the text
  // keeps its braces. A list-valued key gives its items joined by ", "
  // (use text_list for the list) and throws when values are given.
  QString text(const QString& key, const QVariantMap& values = {}) const;

  // The list of a list-valued key with the same fallbacks; a text-valued key
  // (or a missing one) gives a one-item list.
  QStringList text_list(const QString& key) const;

  // A refusal a service raised, in the current language. Services word their
  // refusals in Arabic; a "refusal." key whose Arabic text is exactly the
  // message gives its text in the current language. A key whose Arabic text
  // has placeholders matches a message that reads as that text with the
  // placeholders filled in: its text in the current language is filled with
  // the same values, each value that is a "term." text (or a list of them
  // joined by " أو " or "، ") given in the current language too, and a
  // product's Arabic name ({product}) by its stored English name in
  // English, and a value that is itself a refusal ("the sync failed:
  // <why>") in the current language as well. The sign-in lock's own message reads as the wait in the
  // current language; in Arabic a sentence of Latin words alone (a
  // library's) reads as the system error. Any other message comes back
  // unchanged. Every page shows a service's refusal through this.
  // A message that ends in a library's, the network's or the system's own
  // words after a sentence of the program's ("انقطع الاتصال بالجهاز
  // الرئيسي: Connection reset by peer") matches a "library_error." key
  // whose Arabic text has the words as {detail}: the message goes to the
  // log and the user reads the "failure." key of the same name, which says
  // what failed and what to do, in the current language. In Arabic a
  // message of a library's words alone goes to the log and reads as the
  // system error.
  QString refusal(const QString& message) const;
  // A note the program itself wrote into a cash movement (an Arabic text
  // kept as stored), in the current language, found the same way among the
  // "cash_note." keys.
  QString cash_note(const QString& note) const;
  // A note the program wrote into a customer's points ledger, the same way
  // among the "points_note." keys.
  QString points_note(const QString& note) const;
  // Why an e-invoice was held back or waits (the stored Arabic reason), the
  // same way among the "einvoice_reason." keys; a reason filled into another
  // one ("still not sent INV-1: <reason>") is given in the current language too.
  QString einvoice_reason(const QString& reason) const;
  // The note the program gave a backup it made itself (on closing, before a
  // restore), the same way among the "backup_note." keys.
  QString backup_note(const QString& note) const;
  // The description the program gave a journal entry, the same way among
  // the "journal_note." keys.
  QString journal_note(const QString& description) const;
  // What the activity log stored for a business event (its action, its
  // record's kind, its description), the same way among the
  // "activity_note." keys; a text a user typed reads as stored.
  QString activity_note(const QString& text) const;
  // A line a report wrote itself (a section or a total of the balance
  // sheet), the same way among the "report." keys.
  QString report_line(const QString& text) const;
  // A stored payment word ("نقد", "شبكة", "آجل", "مختلط") as the interface
  // names it; any other text as it is.
  QString payment_word(const QString& word) const;
  // The store's currency symbol as the interface reads it: a symbol the
  // table knows ("ر.س") in the current language, any other as typed.
  QString currency(const QString& symbol) const;
  // An expense's stored payment word; a credit expense paid later says so
  // ("آجل - مسدد" / "Credit - paid").
  QString expense_payment_word(const QString& word, bool settled) const;

  // A product's name as the interface reads it: the English name in English
  // when there is one, else the Arabic name.
  QString product_name(const QString& name_ar, const QString& name_en) const;
  QString product_name(const QVariantMap& product) const;
  // A product named only by its Arabic name (a report row): its stored
  // English name in English when there is one, else the name as it is.
  QString stored_product_name(const QString& name_ar) const;
  // A document line's product by the name the line stored (`product_name`),
  // with the product's English name the line was read with
  // (`product_name_en`) or, failing that, the one stored for that name.
  QString line_product_name(const QVariantMap& line) const;
  // A row the database set-up seeded (the main warehouse, the two roles,
  // the walk-in customer) by the Arabic name it was seeded with, in the
  // current language; any other name, one the shop typed, as it is.
  QString seeded_name(const QString& name) const;
  // A category's or an account's name likewise.
  QString category_name(const QString& name, const QString& name_en) const { return product_name(name, name_en); }
  QString account_name(const QString& name_ar, const QString& name_en) const { return product_name(name_ar, name_en); }
  // A unit's name likewise; a unit without an English name that still bears
  // the Arabic name it was seeded with reads by that unit's English name.
  QString unit_name(const QString& name, const QString& name_en) const;

  Qt::LayoutDirection direction() const;
  bool is_rtl() const { return direction() == Qt::RightToLeft; }

 private:
  // The value of `key` in the current language, else in Arabic; null when
  // the key has neither.
  const TranslationValue* lookup(const QString& key) const;
  // The current language's text of the key under `prefix` whose Arabic text
  // is exactly `arabic_text`, else of the first one whose Arabic pattern
  // matches it (see refusal), else `arabic_text`.
  // `nested`: a filled-in value that is itself a text of the area is given
  // in the current language too (one level).
  QString by_arabic_text(const QString& prefix, const QString& arabic_text, bool nested = false) const;
  // A value filled into a matched pattern: a "term." text or a list of them
  // in the current language, anything else as it is.
  QString term(const QString& value) const;
  // The value of the placeholder `name` of a matched pattern as the
  // current language reads it: a record's stored English name, else term().
  QString filled_value(const QString& name, const QString& value) const;
  // The failure sentence of a message that ends in a library's words (see
  // refusal); none for any other message.
  std::optional<QString> library_failure(const QString& message) const;

  QString language_;
  const TranslationTable* table_;
};

}  // namespace tarnu
