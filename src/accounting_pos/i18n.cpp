#include "accounting_pos/i18n.h"

#include "accounting_pos/core/logger.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QTranslator>
#include <memory>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <algorithm>
#include <atomic>
#include <optional>

#include "accounting_pos/core/numbers.h"

// Q_INIT_RESOURCE has to be used outside any namespace; a static library's
// resource is otherwise dropped by the linker.
static void init_translation_resource() { Q_INIT_RESOURCE(translations); }

namespace tarnu {

namespace {

// Functions rather than QString globals: translators may be made while other
// units are still being initialised.
QString arabic() { return QStringLiteral("ar"); }
QString english() { return QStringLiteral("en"); }
QString resource_path() { return QStringLiteral(":/i18n/translations.json"); }

bool is_name_char(QChar c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
}

// Length of the name of a placeholder opening at `text[open]`, or 0 when the
// brace does not open a well-formed {name}.
qsizetype placeholder_name_length(const QString& text, qsizetype open) {
  qsizetype i = open + 1;
  while (i < text.size() && is_name_char(text.at(i))) ++i;
  if (i == open + 1 || i >= text.size() || text.at(i) != u'}') return 0;
  return i - open - 1;
}

// Text form of a value: doubles in their shortest round-trip form with ".0"
// kept (115.0 -> "115.0"), everything else as QVariant converts it.
QString value_text(const QVariant& value) {
  const int type = value.typeId();
  if (type == QMetaType::Double || type == QMetaType::Float) return repr_double(value.toDouble());
  return value.toString();
}

TranslationValue read_value(const QString& key, const QString& language, const QJsonValue& json) {
  if (json.isString()) return json.toString();
  if (json.isArray()) {
    QStringList items;
    for (const QJsonValue& item : json.toArray()) {
      if (!item.isString()) {
        throw TranslationError(QStringLiteral("translation %1 (%2): list items must be texts").arg(key, language));
      }
      items.append(item.toString());
    }
    return items;
  }
  throw TranslationError(QStringLiteral("translation %1 (%2): value must be a text or a list of texts").arg(key, language));
}

// Walks `text` once: literal() for each run of text around the {name}
// placeholders (the last run included, possibly empty), placeholder() for
// each name, in order.
template <class Literal, class Placeholder>
void walk_placeholders(const QString& text, Literal literal, Placeholder placeholder) {
  qsizetype copied = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text.at(i) != u'{') continue;
    const qsizetype length = placeholder_name_length(text, i);
    if (length == 0) continue;
    literal(QStringView(text).sliced(copied, i - copied));
    placeholder(text.mid(i + 1, length));
    i += length + 1;
    copied = i + 1;
  }
  literal(QStringView(text).sliced(copied));
}

// `text` as a whole-text pattern with one named capture per placeholder;
// an invalid pattern when it has none (or names one twice). `literal_length`
// receives the length of the text outside the placeholders.
QRegularExpression arabic_pattern(const QString& text, qsizetype& literal_length) {
  QString pattern = QStringLiteral("^");
  QStringList seen;
  bool repeated = false;
  literal_length = 0;
  walk_placeholders(
      text,
      [&](QStringView part) {
        pattern += QRegularExpression::escape(part.toString());
        literal_length += part.size();
      },
      [&](const QString& name) {
        repeated = repeated || seen.contains(name);
        seen << name;
        pattern += QStringLiteral("(?<%1>.+?)").arg(name);
      });
  if (seen.isEmpty() || repeated) return {};
  QRegularExpression expression(pattern + QStringLiteral("$"), QRegularExpression::DotMatchesEverythingOption);
  expression.optimize();
  return expression;
}

TranslationTable load_translations() {
  init_translation_resource();
  QFile file(resource_path());
  if (!file.open(QIODevice::ReadOnly)) {
    throw TranslationError(QStringLiteral("translation table %1 is missing").arg(resource_path()));
  }
  return TranslationTable::from_json(file.readAll());
}

}  // namespace

const QList<LanguageInfo>& SUPPORTED_LANGUAGES() {
  static const QList<LanguageInfo> languages = {
      {arabic(), QStringLiteral("العربية"), Qt::RightToLeft},
      {english(), QStringLiteral("English"), Qt::LeftToRight},
  };
  return languages;
}

TranslationTable TranslationTable::from_json(const QByteArray& json) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError) {
    throw TranslationError(
        QStringLiteral("translation table: %1 at offset %2").arg(error.errorString()).arg(error.offset));
  }
  if (!doc.isArray()) throw TranslationError(QStringLiteral("translation table: expected a list of entries"));

  TranslationTable table;
  const QJsonArray rows = doc.array();
  table.entries_.reserve(rows.size());
  table.keys_.reserve(rows.size());
  for (const QJsonValue& row : rows) {
    const QJsonObject object = row.toObject();
    const QString key = object.value(QStringLiteral("key")).toString();
    if (key.isEmpty()) throw TranslationError(QStringLiteral("translation table: an entry has no key"));
    if (table.entries_.contains(key)) {
      throw TranslationError(QStringLiteral("translation table: key %1 occurs twice").arg(key));
    }
    TranslationEntry entry;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
      if (it.key() == QStringLiteral("key")) continue;
      entry.values.insert(it.key(), read_value(key, it.key(), it.value()));
    }
    if (const TranslationValue* source = entry.value(arabic())) {
      if (const QString* text = std::get_if<QString>(source); text && key.contains(u'.')) {
        const QString index = key.left(key.indexOf(u'.') + 1) + QChar(0x1f) + *text;
        if (!table.by_arabic_.contains(index)) table.by_arabic_.insert(index, key);
      }
      if (const QString* text = std::get_if<QString>(source); text && text->contains(u'{')) {
        qsizetype literal_length = 0;
        QRegularExpression pattern = arabic_pattern(*text, literal_length);
        if (pattern.isValid() && !pattern.pattern().isEmpty())
          table.patterns_.append({key, std::move(pattern), literal_length});
      }
    }
    table.entries_.insert(key, std::move(entry));
    table.keys_.append(key);
  }
  std::stable_sort(table.patterns_.begin(), table.patterns_.end(),
                   [](const ArabicPattern& a, const ArabicPattern& b) { return a.literal_length > b.literal_length; });
  return table;
}

const TranslationTable& TRANSLATIONS() {
  static const TranslationTable table = load_translations();
  return table;
}

QString normalize_language(const QString& language) {
  for (const LanguageInfo& info : SUPPORTED_LANGUAGES()) {
    if (language == info.code) return info.code;
  }
  return arabic();
}

QString language_name(const QString& language) {
  const QString code = normalize_language(language);
  for (const LanguageInfo& info : SUPPORTED_LANGUAGES()) {
    if (info.code == code) return info.name;
  }
  return QString();
}

QStringList placeholder_names(const QString& text) {
  QStringList names;
  walk_placeholders(text, [](QStringView) {}, [&names](const QString& name) { names.append(name); });
  return names;
}

QString ltr_isolated(const QString& text) {
  if (text.isEmpty()) return text;
  return QChar(0x2066) + text + QChar(0x2069);
}

QString fill_placeholders(const QString& text, const QVariantMap& values) {
  QString result;
  result.reserve(text.size());
  walk_placeholders(
      text, [&result](QStringView part) { result.append(part); },
      [&](const QString& name) {
        const auto it = values.constFind(name);
        if (it == values.constEnd()) {
          throw TranslationError(QStringLiteral("no value for placeholder {%1} in \"%2\"").arg(name, text));
        }
        result.append(value_text(it.value()));
      });
  return result;
}

Translator::Translator(const QString& language) : Translator(language, TRANSLATIONS()) {}

namespace {
bool has_arabic_letter(const QString& text) {
  for (const QChar c : text)
    if (c.script() == QChar::Script_Arabic) return true;
  return false;
}

std::atomic<quint64>& english_made() {
  static std::atomic<quint64> count{0};
  return count;
}
}  // namespace

quint64 english_translators_made() { return english_made().load(); }

Translator::Translator(const QString& language, const TranslationTable& table)
    : language_(normalize_language(language)), table_(&table) {
  if (language_ == english()) ++english_made();
}

void Translator::set_language(const QString& language) {
  language_ = normalize_language(language);
  if (language_ == english()) ++english_made();
}

const TranslationValue* Translator::lookup(const QString& key) const {
  const TranslationEntry* entry = table_->find(key);
  if (!entry) return nullptr;
  if (const TranslationValue* value = entry->value(language_)) return value;
  return entry->value(arabic());
}

QString Translator::text(const QString& key, const QVariantMap& values) const {
  const TranslationValue* value = lookup(key);
  if (!value) return key;
  if (const QStringList* items = std::get_if<QStringList>(value)) {
    if (!values.isEmpty()) {
      throw TranslationError(QStringLiteral("translation %1 is a list and cannot be filled with values").arg(key));
    }
    return items->join(QStringLiteral(", "));
  }
  const QString& text = std::get<QString>(*value);
  if (values.isEmpty()) return text;
  try {
    return fill_placeholders(text, values);
  } catch (const TranslationError& e) {
    throw TranslationError(QStringLiteral("translation %1: %2").arg(key, e.message()));
  }
}

QStringList Translator::text_list(const QString& key) const {
  const TranslationValue* value = lookup(key);
  if (!value) return {key};
  if (const QStringList* items = std::get_if<QStringList>(value)) return *items;
  return {std::get<QString>(*value)};
}

QString Translator::by_arabic_text(const QString& prefix, const QString& arabic_text, bool nested) const {
  if (language_ == arabic()) return arabic_text;
  if (const QString key = table_->key_for_arabic(prefix, arabic_text); !key.isEmpty()) return text(key);
  for (const TranslationTable::ArabicPattern& entry : table_->arabic_patterns()) {
    if (!entry.key.startsWith(prefix)) continue;
    const QRegularExpressionMatch match = entry.pattern.match(arabic_text);
    if (!match.hasMatch()) continue;
    QVariantMap values;
    for (const QString& name : entry.pattern.namedCaptureGroups()) {
      if (name.isEmpty()) continue;
      const QString value = match.captured(name);
      QString shown = filled_value(name, value);
      // A text of the same area inside this one ("still waiting: <why>"),
      // or a list of them, one a line ("- receipt vouchers: 2").
      if (nested && shown == value) {
        shown = by_arabic_text(prefix, value, false);
        // Read line by line when every line is a text of the area.
        if (value.contains(QLatin1Char('\n'))) {
          QStringList lines = value.split(QLatin1Char('\n'));
          bool every_line = true;
          for (QString& line : lines) {
            const QString read = by_arabic_text(prefix, line, false);
            every_line = every_line && (read != line || !has_arabic_letter(line));
            line = read;
          }
          if (every_line) shown = lines.join(QLatin1Char('\n'));
        }
      }
      values.insert(name, shown);
    }
    // A translation that names a placeholder the Arabic text lacks is a
    // broken entry: the message is better shown as it came.
    try {
      return text(entry.key, values);
    } catch (const TranslationError&) {
      return arabic_text;
    }
  }
  return arabic_text;
}

namespace {

// Latin words and no Arabic letter: a sentence no Arabic table entry wrote.
bool reads_as_foreign_sentence(const QString& message) {
  int latin_letters = 0;
  for (const QChar c : message) {
    if (c.script() == QChar::Script_Arabic) return false;
    if (c.script() == QChar::Script_Latin && c.isLetter()) ++latin_letters;
  }
  return latin_letters >= 2;
}

QMutex& name_lookup_mutex() {
  static QMutex mutex;
  return mutex;
}

EnglishNameLookup& name_lookup_slot() {
  static EnglishNameLookup lookup;
  return lookup;
}

}  // namespace

namespace {
ShownDocumentObserver& document_observer_slot() {
  static ShownDocumentObserver observer;
  return observer;
}
}  // namespace

void set_shown_document_observer(ShownDocumentObserver observer) {
  const QMutexLocker locker(&name_lookup_mutex());
  document_observer_slot() = std::move(observer);
}

void note_shown_document(const QString& paper, const QString& html) {
  ShownDocumentObserver observer;
  {
    const QMutexLocker locker(&name_lookup_mutex());
    observer = document_observer_slot();
  }
  if (observer) observer(paper, html);
}

void set_english_name_lookup(EnglishNameLookup lookup) {
  const QMutexLocker locker(&name_lookup_mutex());
  name_lookup_slot() = std::move(lookup);
}

QString Translator::filled_value(const QString& name, const QString& value) const {
  if (language_ == english() && name == QLatin1String("product")) {
    EnglishNameLookup lookup;
    {
      const QMutexLocker locker(&name_lookup_mutex());
      lookup = name_lookup_slot();
    }
    if (lookup) {
      const QString english_name = lookup(name, value).trimmed();
      if (!english_name.isEmpty()) return english_name;
    }
  }
  // {warehouse}, {source_warehouse}: the seeded warehouse reads by its English name.
  if (name == QLatin1String("warehouse") || name.endsWith(QLatin1String("_warehouse"))) return seeded_name(value);
  return term(value);
}

QString Translator::term(const QString& value) const {
  const auto one = [this](const QString& item) -> std::optional<QString> {
    const QString key = table_->key_for_arabic(QStringLiteral("term."), item);
    if (key.isEmpty()) return std::nullopt;
    return text(key);
  };
  if (const auto whole = one(value)) return *whole;
  // Lists the services join themselves: "a أو b", "a، b".
  static const QList<QPair<QString, QString>> joins = {{QStringLiteral(" أو "), QStringLiteral("term.join_or")},
                                                       {QStringLiteral("، "), QStringLiteral("term.join_and")}};
  for (const auto& [joiner, key] : joins) {
    const QStringList items = value.split(joiner);
    if (items.size() < 2) continue;
    QStringList shown;
    for (const QString& item : items) {
      const auto known = one(item);
      if (!known) return value;
      shown << *known;
    }
    return shown.join(text(key));
  }
  return value;
}

std::optional<QString> Translator::library_failure(const QString& message) const {
  static const QString area = QStringLiteral("library_error.");
  for (const TranslationTable::ArabicPattern& entry : table_->arabic_patterns()) {
    if (!entry.key.startsWith(area)) continue;
    const QRegularExpressionMatch match = entry.pattern.match(message);
    if (!match.hasMatch()) continue;
    // Only a library's words: a reason the program wrote itself is a refusal of its own.
    const QString words = match.captured(QStringLiteral("detail"));
    if (words.trimmed().isEmpty() || has_arabic_letter(words)) continue;
    QVariantMap values;
    for (const QString& name : entry.pattern.namedCaptureGroups())
      if (!name.isEmpty() && name != QLatin1String("detail")) values.insert(name, filled_value(name, match.captured(name)));
    get_logger(QStringLiteral("accounting_pos.i18n")).warning(entry.key + QStringLiteral(": ") + message);
    const QString failure = QStringLiteral("failure.") + entry.key.mid(area.size());
    try {
      return text(table_->contains(failure) ? failure : QStringLiteral("refusal.unexpected"), values);
    } catch (const TranslationError&) {
      return text(QStringLiteral("refusal.unexpected"));
    }
  }
  return std::nullopt;
}

QString Translator::refusal(const QString& message) const {
  // The lock's own message is worded for the log; the user reads the wait.
  static const QRegularExpression locked(QStringLiteral("^Account locked for (\\d+)s: "));
  if (const QRegularExpressionMatch match = locked.match(message); match.hasMatch())
    return text(QStringLiteral("refusal.account_locked"), {{QStringLiteral("seconds"), match.captured(1)}});
  // A library's words the program knows the meaning of read as its own sentence.
  // A record still used by another (a deletion the program's own look did
  // not refuse first) never reads as the database's words.
  static const QList<QPair<QString, QString>> known_words = {
      {QStringLiteral("string or blob too big"), QStringLiteral("refusal.data_too_big")},
      {QStringLiteral("FOREIGN KEY constraint failed"), QStringLiteral("refusal.linked_records")}};
  for (const auto& [words, key] : known_words)
    if (message.trimmed().endsWith(words, Qt::CaseInsensitive)) {
      get_logger(QStringLiteral("accounting_pos.i18n")).warning(key + QStringLiteral(": ") + message);
      return text(key);
    }
  if (const std::optional<QString> failure = library_failure(message)) return *failure;
  // A library's own English sentence says nothing to an Arabic reader: it
  // goes to the log, the user reads the system error. (An English page
  // words some of its own refusals in English.)
  if (language_ == arabic() && reads_as_foreign_sentence(message)) {
    get_logger(QStringLiteral("accounting_pos.i18n")).warning(QStringLiteral("library error shown as the system error: ") + message);
    return text(QStringLiteral("refusal.unexpected"));
  }
  // A refusal filled into another ("the sync failed: <why>") reads in the
  // current language too.
  return by_arabic_text(QStringLiteral("refusal."), message, true);
}

QString Translator::cash_note(const QString& note) const {
  return by_arabic_text(QStringLiteral("cash_note."), note);
}

QString Translator::points_note(const QString& note) const {
  return by_arabic_text(QStringLiteral("points_note."), note);
}

QString Translator::einvoice_reason(const QString& reason) const {
  return by_arabic_text(QStringLiteral("einvoice_reason."), reason, true);
}

QString Translator::backup_note(const QString& note) const {
  return by_arabic_text(QStringLiteral("backup_note."), note);
}

QString Translator::journal_note(const QString& description) const {
  return by_arabic_text(QStringLiteral("journal_note."), description);
}

QString Translator::activity_note(const QString& text) const {
  return by_arabic_text(QStringLiteral("activity_note."), text);
}

QString Translator::report_line(const QString& text) const {
  return by_arabic_text(QStringLiteral("report."), text);
}

QString Translator::payment_word(const QString& word) const {
  // The stored words are the Arabic texts of the payment method keys.
  return by_arabic_text(QStringLiteral("payment."), word);
}

QString Translator::currency(const QString& symbol) const {
  const QString key = table_->key_for_arabic(QStringLiteral("settings."), symbol.trimmed());
  return key.startsWith(QLatin1String("settings.currency_")) ? text(key) : symbol;
}

QString Translator::expense_payment_word(const QString& word, bool settled) const {
  const QString shown = payment_word(word);
  return settled ? shown + QStringLiteral(" - ") + text(QStringLiteral("expense.settled")) : shown;
}

QString Translator::seeded_name(const QString& name) const {
  return by_arabic_text(QStringLiteral("seeded_name."), name);
}

QString Translator::stored_product_name(const QString& name_ar) const {
  if (language_ != english()) return name_ar;
  EnglishNameLookup lookup;
  {
    const QMutexLocker locker(&name_lookup_mutex());
    lookup = name_lookup_slot();
  }
  const QString english_name = lookup ? lookup(QStringLiteral("product"), name_ar).trimmed() : QString();
  return english_name.isEmpty() ? name_ar : english_name;
}

QString Translator::line_product_name(const QVariantMap& line) const {
  const QString name = line.value(QStringLiteral("product_name")).toString();
  const QString english_name = line.value(QStringLiteral("product_name_en")).toString().trimmed();
  if (language_ == english() && !english_name.isEmpty()) return english_name;
  return stored_product_name(name);
}

QString Translator::product_name(const QString& name_ar, const QString& name_en) const {
  const QString english_name = name_en.trimmed();
  if (language_ == english() && !english_name.isEmpty()) return english_name;
  return name_ar;
}

QString Translator::unit_name(const QString& name, const QString& name_en) const {
  const QString english_name = name_en.trimmed();
  if (language_ == english() && !english_name.isEmpty()) return english_name;
  return by_arabic_text(QStringLiteral("unit_name."), name);
}

QString Translator::product_name(const QVariantMap& product) const {
  return product_name(product.value(QStringLiteral("name_ar")).toString(),
                      product.value(QStringLiteral("name_en")).toString());
}

Qt::LayoutDirection Translator::direction() const {
  for (const LanguageInfo& info : SUPPORTED_LANGUAGES()) {
    if (info.code == language_) return info.direction;
  }
  return Qt::RightToLeft;
}

}  // namespace tarnu

namespace tarnu {

namespace {
QString& interface_language_slot() {
  static QString language = QStringLiteral("ar");
  return language;
}
QTranslator*& installed_qt_catalogue() {
  static QTranslator* installed = nullptr;
  return installed;
}
void remove_qt_catalogue() {
  QTranslator*& installed = installed_qt_catalogue();
  if (!installed) return;
  QCoreApplication::removeTranslator(installed);
  delete installed;
  installed = nullptr;
}
}  // namespace

QString interface_language() {
  const QMutexLocker lock(&name_lookup_mutex());
  return interface_language_slot();
}

bool apply_qt_catalogue(const QString& language) {
  {
    const QMutexLocker lock(&name_lookup_mutex());
    interface_language_slot() = normalize_language(language);
  }
  if (!QCoreApplication::instance()) return false;
  remove_qt_catalogue();
  const QString code = normalize_language(language);
  if (code == QLatin1String("en")) return true;
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(QStringLiteral("qtbase_") + code, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    return false;
  installed_qt_catalogue() = translator.release();
  QCoreApplication::installTranslator(installed_qt_catalogue());
  return true;
}

void reset_qt_catalogue_for_tests() {
  {
    const QMutexLocker lock(&name_lookup_mutex());
    interface_language_slot() = QStringLiteral("ar");
  }
  if (QCoreApplication::instance()) remove_qt_catalogue();
}

}  // namespace tarnu
