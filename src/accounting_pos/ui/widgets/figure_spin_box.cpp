/*
 * Treats the text in the line edit as the truth and derives the number from it. Each change of the
 * text runs text_changed, which keeps the last readable number in value_; changes of format go the
 * other way, writing value_ back as text through rewrite. There are two readings: readable takes a
 * number of whatever size, for value() and stepping, while read also checks the bounds and words
 * the refusal. The form functions at the end rely on the stricter one.
 */
#include "accounting_pos/ui/widgets/figure_spin_box.h"

#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <algorithm>
#include <cmath>
#include <limits>

#include "accounting_pos/core/numbers.h"

namespace tarnu {

namespace {

// A number past its bound by less than this is on it.
constexpr double kTolerance = 1e-9;

// Reads for the field's own checks, whose words nobody sees.
const Translator& quiet_translator() {
  static const Translator translator(QStringLiteral("en"));
  return translator;
}

}  // namespace

FigureSpinBox::FigureSpinBox(QWidget* parent) : QAbstractSpinBox(parent) {
  connect(lineEdit(), &QLineEdit::textChanged, this, &FigureSpinBox::text_changed);
  rewrite();
}

// rewrite replaces the text with value_ in the new places, so an unreadable text is lost here;
// text_changed then reads the new text back into value_.
void FigureSpinBox::setDecimals(int decimals) {
  decimals_ = std::max(decimals, 0);
  rewrite();
  updateGeometry();
}

void FigureSpinBox::set_bounds(double lowest, double highest) {
  lowest_ = std::min(lowest, highest);
  highest_ = std::max(lowest, highest);
  // Only the text for the lowest number depends on the bounds, so without one the typed text is
  // left untouched.
  if (!text_at_lowest_.isEmpty()) rewrite();
  updateGeometry();
}

void FigureSpinBox::setSuffix(const QString& suffix) {
  suffix_ = suffix;
  rewrite();
  updateGeometry();
}

void FigureSpinBox::set_text_at_lowest(const QString& text) {
  text_at_lowest_ = text;
  rewrite();
  updateGeometry();
}

QString FigureSpinBox::text_for(double value) const {
  if (!text_at_lowest_.isEmpty() && std::fabs(value - lowest_) < kTolerance) return text_at_lowest_;
  return format_fixed(value, decimals_) + suffix_;
}

void FigureSpinBox::rewrite() { lineEdit()->setText(text_for(value_)); }

// Sets the text only; value_ follows through textChanged. Nothing is clamped: a number past the
// bounds is shown, and read refuses it. Equal text returns early, as setText would drop the
// selection.
void FigureSpinBox::setValue(double value) {
  const QString text = text_for(value);
  if (lineEdit()->text() == text) return;
  lineEdit()->setText(text);
}

QString FigureSpinBox::typed_number() const {
  QString number = lineEdit()->text().trimmed();
  const QString unit = suffix_.trimmed();
  // Compared without its spaces, so with the suffix " %" both "12 %" and "12%" give "12".
  if (!unit.isEmpty() && number.endsWith(unit)) number.chop(unit.size());
  return number.trimmed();
}

TypedFigure FigureSpinBox::read(const Translator& translator) const {
  if (!text_at_lowest_.isEmpty() && lineEdit()->text().trimmed() == text_at_lowest_.trimmed())
    return TypedFigure{lowest_, QString()};
  const QString typed = typed_number();
  // First as a figure of the field's places, whatever its size; a text that
  // does not read so is refused in the reader's words for the field's range.
  const FigureRule any_size{decimals_, true, true, std::numeric_limits<double>::max()};
  if (TypedFigure figure = read_figure(typed, caption_, any_size, translator); !figure) {
    // With bounds -13 and 5 the size limit here is 13, the larger distance from zero.
    const FigureRule range{decimals_, lowest_ < 0, true, std::max(std::fabs(lowest_), std::fabs(highest_))};
    return read_figure(typed, caption_, range, translator);
  } else if (*figure >= lowest_ - kTolerance && *figure <= highest_ + kTolerance) {
    return figure;
  }
  const QString refusal = translator.text(QStringLiteral("refusal.number_past_bounds"),
                                          {{QStringLiteral("field"), caption_},
                                           {QStringLiteral("value"), typed},
                                           {QStringLiteral("lowest"), format_fixed(lowest_, decimals_)},
                                           {QStringLiteral("highest"), format_fixed(highest_, decimals_)}});
  return TypedFigure{std::nullopt, translator.refusal(refusal)};
}

std::optional<double> FigureSpinBox::readable() const {
  if (!text_at_lowest_.isEmpty() && lineEdit()->text().trimmed() == text_at_lowest_.trimmed()) return lowest_;
  const FigureRule any_size{decimals_, true, true, std::numeric_limits<double>::max()};
  return read_figure(typed_number(), caption_, any_size, quiet_translator()).value;
}

// While the text reads as no number this stays at the last one that did, so a save must ask
// figure() or refusal() first.
double FigureSpinBox::value() const { return readable().value_or(value_); }

int FigureSpinBox::whole() const {
  // Held within an int before rounding: a text past it (10^21) reads as a number too.
  const double held = std::clamp(value(), double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max()));
  return int(std::lround(held));
}

std::optional<double> FigureSpinBox::figure() const { return read(quiet_translator()).value; }

std::optional<QString> FigureSpinBox::refusal(const Translator& translator) const {
  TypedFigure figure = read(translator);
  if (figure) return std::nullopt;
  return figure.refusal;
}

void FigureSpinBox::text_changed() {
  // An unreadable text leaves value_ as it is and sends no valueChanged; text_edited below still
  // goes out, so listeners learn of it.
  if (const std::optional<double> number = readable(); number && *number != value_) {
    value_ = *number;
    emit valueChanged(value_);
  }
  emit text_edited();
}

// Every key is kept as typed: the save refuses what is no figure. The unit
// stays after the number, as in Qt's own boxes, when a key replaced it.
QValidator::State FigureSpinBox::validate(QString& input, int&) const {
  if (!suffix_.isEmpty() && !input.endsWith(suffix_) && input != text_at_lowest_) input.append(suffix_);
  // An Invalid state would make Qt reject the key, and the refusal could no longer echo what was
  // typed.
  return QValidator::Acceptable;
}
void FigureSpinBox::fixup(QString&) const {}

void FigureSpinBox::stepBy(int steps) {
  // A number past the range comes back inside: 120 with a highest of 99 and a step of 1 goes to
  // 121, then is held to 99. std::clamp needs lowest_ <= highest_, which set_bounds keeps.
  setValue(std::clamp(value() + steps * step_, lowest_, highest_));
  selectAll();
}

QAbstractSpinBox::StepEnabled FigureSpinBox::stepEnabled() const {
  if (isReadOnly()) return StepNone;
  const double now = value();
  StepEnabled enabled = StepNone;
  // The tolerance keeps an arrow from staying enabled over a rounding remainder at the end; a
  // number above the range can only step down.
  if (now < highest_ - kTolerance) enabled |= StepUpEnabled;
  if (now > lowest_ + kTolerance) enabled |= StepDownEnabled;
  return enabled;
}

// The size Qt gives a spin box, worked out from the range's ends.
QSize FigureSpinBox::hint(bool minimum) const {
  ensurePolished();
  QStyleOptionSpinBox option;
  initStyleOption(&option);
  const QFontMetrics metrics = fontMetrics();
  int width = 0;
  for (double end : {lowest_, highest_}) {
    QString text = format_fixed(end, decimals_);
    // Caps the width a very wide range asks for; longer numbers scroll in the line edit.
    text.truncate(18);
    width = std::max(width, metrics.horizontalAdvance(text + (minimum ? QString() : suffix_) + QLatin1Char(' ')));
  }
  if (!text_at_lowest_.isEmpty()) width = std::max(width, metrics.horizontalAdvance(text_at_lowest_ + QLatin1Char(' ')));
  const int height = minimum ? lineEdit()->minimumSizeHint().height() : lineEdit()->sizeHint().height();
  return style()->sizeFromContents(QStyle::CT_SpinBox, &option, QSize(width + 2, height), this);
}

QSize FigureSpinBox::sizeHint() const { return hint(false); }
QSize FigureSpinBox::minimumSizeHint() const { return hint(true); }

QString line_field_caption(const QString& column, const QString& item) {
  if (item.isEmpty()) return column;
  return column + QStringLiteral(" - ") + QChar(0x2068) + item + QChar(0x2069);
}

void name_figure_field(QWidget* field, const QString& label) {
  QString caption = label.trimmed();
  while (caption.endsWith(QLatin1Char(':'))) caption.chop(1);
  // Trimmed again because a space may stand before the colon: "Reason :" leaves "Reason " after
  // the chop.
  if (auto* box = qobject_cast<FigureSpinBox*>(field)) box->set_caption(caption.trimmed());
}

std::optional<QString> typed_figures_refusal(const QWidget& form, const Translator& translator) {
  QList<const FigureSpinBox*> fields;
  // findChildren leaves out the form itself, so it is added by hand, and first. The others follow
  // in object tree order, not tab order, hidden and disabled ones included.
  if (const auto* self = qobject_cast<const FigureSpinBox*>(&form)) fields.append(self);
  for (const FigureSpinBox* field : form.findChildren<FigureSpinBox*>()) fields.append(field);
  for (const FigureSpinBox* field : fields)
    if (std::optional<QString> why = field->refusal(translator)) return why;
  return std::nullopt;
}

bool figures_read(const QWidget& form) {
  if (const auto* self = qobject_cast<const FigureSpinBox*>(&form); self && !self->figure()) return false;
  for (const FigureSpinBox* field : form.findChildren<FigureSpinBox*>())
    if (!field->figure()) return false;
  return true;
}

}  // namespace tarnu
