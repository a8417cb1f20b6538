/*
 * Turns typed text into either a number or a translated refusal, and words the refusals for
 * product codes that land where a figure belongs. `read_figure` leaves the parsing to
 * `read_figure_text` and only puts its refusal into words; `require_figure` turns that result into
 * a return value or a throw. The two code refusals ask the caller's `name_of_code` for a product
 * and read no figure themselves.
 */
#include "accounting_pos/ui/widgets/typed_figure.h"

#include <QTableWidgetItem>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/numbers.h"

namespace tarnu {

TypedFigure read_figure(const QString& typed, const QString& caption, const FigureRule& rule,
                        const Translator& translator) {
  FigureTextReading reading = read_figure_text(typed, rule);
  if (reading.value) return TypedFigure{reading.value, QString()};
  // The reader was given only the text and the rule, so the field's caption joins its placeholder
  // values here, before the refusal is worded.
  reading.values.insert(QStringLiteral("field"), caption);
  return TypedFigure{std::nullopt, translator.refusal(translator.text(reading.refusal_key, reading.values))};
}

double require_figure(const QString& typed, const QString& caption, const FigureRule& rule,
                      const Translator& translator) {
  const TypedFigure figure = read_figure(typed, caption, rule, translator);
  // Tests whether a value is present, not its size: a typed 0 that the rule accepts is returned,
  // not refused.
  if (!figure) throw UserError(figure.refusal);
  return *figure;
}

std::optional<QString> product_code_refusal(const QString& typed, const QString& caption,
                                            const std::function<std::optional<QString>(const QString&)>& name_of_code,
                                            const Translator& translator) {
  const QString trimmed = typed.trimmed();
  // No result means only that no product was recognised; whether the text is a valid figure is
  // still for `read_figure` to say.
  if (trimmed.isEmpty() || !name_of_code) return std::nullopt;
  const std::optional<QString> product = name_of_code(trimmed);
  if (!product) return std::nullopt;
  return translator.refusal(translator.text(QStringLiteral("refusal.product_code_as_quantity"),
                                            {{QStringLiteral("field"), caption},
                                             {QStringLiteral("value"), trimmed},
                                             {QStringLiteral("product"), *product}}));
}

QString scanned_code_refusal(const QString& code, const QString& caption, const QString& named,
                             const std::function<std::optional<QString>(const QString&)>& name_of_code,
                             const Translator& translator) {
  const QString trimmed = code.trimmed();
  // A blank code or a missing lookup counts as no product found, so the general refusal below is
  // returned; this function always gives one.
  if (const std::optional<QString> product = name_of_code && !trimmed.isEmpty() ? name_of_code(trimmed) : std::nullopt)
    return translator.refusal(translator.text(
        named, {{QStringLiteral("field"), caption}, {QStringLiteral("value"), trimmed}, {QStringLiteral("product"), *product}}));
  return translator.refusal(translator.text(QStringLiteral("refusal.scanned_code_as_figure"),
                                            {{QStringLiteral("field"), caption}, {QStringLiteral("value"), trimmed}}));
}

double stored_number(const QVariant& value, double fallback) { return to_double(value, fallback); }

qint64 stored_whole(const QVariant& value, qint64 fallback) { return to_int(value, fallback); }

// A missing cell and a text that is no whole number both give 0, so callers can't tell them from a
// written 0.
qint64 cell_id(const QTableWidgetItem* item) { return item ? written_whole(item->text()).value_or(0) : 0; }

}  // namespace tarnu
