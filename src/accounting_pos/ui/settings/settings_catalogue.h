#pragma once

// The stored settings that the system settings dialog and the POS settings
// dialog edit: for each key its kind, the value shown when it is missing,
// what replaces a blank stored value, its range and what an emptied text is
// saved as. Twenty keys are edited by both dialogs; both read them from this
// one table, so saving either dialog keeps what the other one stored.

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>
#include <QVariantMap>

class QWidget;

namespace tarnu {

class Translator;

enum class SettingKind { Flag, Whole, Decimal, Text, Choice };

struct SettingRule {
  QString key;
  SettingKind kind = SettingKind::Text;
  QVariant missing;         // shown when the key is not stored
  QVariant blank;           // replaces a blank stored value; null keeps it
  bool zero_is_blank = true;  // numbers: a stored 0 counts as blank (else only an empty text)
  QString empty_saved;      // texts and choices: what an emptied entry is saved as
  double minimum = 0;       // numbers
  double maximum = 0;
  // When set, `missing` and `empty_saved` are this translation key's text
  // in the dialog's language.
  QString text_key;
};

// Every key of both dialogs, each once.
const QList<SettingRule>& SETTING_RULES();
// The rule of a key; throws std::out_of_range for a key the table lacks.
const SettingRule& setting_rule(const QString& key);

// The value of `key` as its widget shows it: the default when missing, the
// blank rule, then made the rule's kind (numbers kept in range). A stored
// number that cannot be read counts as blank.
bool setting_flag(const QVariantMap& settings, const QString& key);
int setting_whole(const QVariantMap& settings, const QString& key);
double setting_decimal(const QVariantMap& settings, const QString& key);
QString setting_text(const QVariantMap& settings, const QString& key, const Translator& translator);

// What is saved for a text or choice entry: trimmed, an empty result
// replaced by the rule's fallback.
QString saved_text(const QString& key, const QString& entry, const Translator& translator);

// Puts the value of `key` into its editor: a check box, spin box, double
// spin box, line edit, or a drop-down list (by the entries' data when they
// carry data, else by their text; an entry not found selects the first).
void load_editor(QWidget* editor, const QString& key, const QVariantMap& settings, const Translator& translator);
// The value to save from the editor of `key`, with its own type (a flag, a
// whole or decimal number, or a text after saved_text).
QVariant editor_value(const QWidget* editor, const QString& key, const Translator& translator);

// The payment methods offered as the default one: label key and the word
// stored, which is the same in every language (the sale window reads it).
const QList<QPair<QString, QString>>& PAYMENT_METHOD_CHOICES();

}  // namespace tarnu
