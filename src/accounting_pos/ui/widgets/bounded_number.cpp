#include "accounting_pos/ui/widgets/bounded_number.h"

#include <QLineEdit>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <algorithm>
#include <cmath>
#include <limits>

namespace tarnu {

namespace {

// Far past any range the program gives (the largest figure a shop can mean
// is 10^12), and still exact to the cent in a double.
constexpr double kWidestDouble = 1e13;
// A number past its bound by less than this is on it.
constexpr double kTolerance = 1e-9;

// The size Qt gives a spin box, worked out from the range's ends instead
// of the box's own far wider limits. `minimum`: the least size, without the suffix.
template <typename Box>
QSize size_for(const Box& box, const QStyleOptionSpinBox& option, const QLineEdit& edit, const QString& lowest,
               const QString& highest, bool minimum) {
  box.ensurePolished();
  const QString fixed = box.prefix() + (minimum ? QString() : box.suffix()) + QLatin1Char(' ');
  const QFontMetrics metrics = box.fontMetrics();
  int width = 0;
  for (QString end : {lowest, highest}) {
    end.truncate(18);
    width = std::max(width, metrics.horizontalAdvance(end + fixed));
  }
  if (!box.specialValueText().isEmpty()) width = std::max(width, metrics.horizontalAdvance(box.specialValueText()));
  const int height = minimum ? edit.minimumSizeHint().height() : edit.sizeHint().height();
  return box.style()->sizeFromContents(QStyle::CT_SpinBox, &option, QSize(width + 2, height), &box);
}

// The plain number a box was given that it cannot hold (past its own limits,
// or with more decimals than it shows), without prefix and suffix; empty
// when `text` is no plain number at all. Qt would drop the key that makes it.
QString number_beyond(const QAbstractSpinBox& box, const QString& text, const QString& prefix, const QString& suffix) {
  QString number = text;
  if (!prefix.isEmpty() && number.startsWith(prefix)) number.remove(0, prefix.size());
  if (!suffix.isEmpty() && number.endsWith(suffix)) number.chop(suffix.size());
  number = number.trimmed();
  number.remove(box.locale().groupSeparator());
  static const QRegularExpression plain(QStringLiteral(R"(^[-+]?[0-9]+([.,][0-9]*)?$)"));
  return plain.match(number).hasMatch() ? number : QString();
}

// Its value: the number itself when the box can hold it but finer than it
// shows (the box rounds it), else the box's own limit on the side of its sign.
template <typename Number>
Number beyond_value(const QString& beyond, Number lowest, Number highest, bool& too_fine) {
  QString number = beyond;
  number.replace(QLatin1Char(','), QLatin1Char('.'));
  const double value = number.toDouble();
  too_fine = value > double(lowest) && value < double(highest);
  if (too_fine) return Number(value);
  return value < 0 ? lowest : highest;
}

// Whether `value` is what the box made of the number it keeps as typed.
bool held_as_typed(const QString& beyond, double value, double lowest, double highest, int decimals) {
  if (beyond.isEmpty()) return false;
  bool too_fine = false;
  const double held = beyond_value(beyond, lowest, highest, too_fine);
  if (!too_fine) return value == held;
  QString number = beyond;
  number.replace(QLatin1Char(','), QLatin1Char('.'));
  return std::fabs(value - number.toDouble()) < std::pow(10.0, -decimals);
}

// Qt's verdict on `number`, except that a plain number Qt refuses is taken
// and kept in `beyond` as typed.
template <typename Box>
QValidator::State keep_beyond(const Box& box, QValidator::State state, const QString& number, QString& beyond,
                              bool& too_fine) {
  if (state != QValidator::Invalid) {
    if (state == QValidator::Acceptable) beyond.clear(), too_fine = false;
    return state;
  }
  const QString kept = number_beyond(box, number, box.prefix(), box.suffix());
  if (kept.isEmpty()) return state;
  beyond = kept;
  beyond_value(beyond, box.minimum(), box.maximum(), too_fine);
  return QValidator::Acceptable;
}

}  // namespace

BoundedSpinBox::BoundedSpinBox(QWidget* parent) : QSpinBox(parent) {
  setRange(std::numeric_limits<int>::min() + 1, std::numeric_limits<int>::max());
  setValue(0);
}

void BoundedSpinBox::set_bounds(int lowest, int highest) {
  lowest_ = std::min(lowest, highest);
  highest_ = std::max(lowest, highest);
  // Qt writes the text again when its special text is set: the text at the
  // lowest follows the new range.
  if (!text_at_lowest_.isEmpty()) setSpecialValueText(QString());
  updateGeometry();
}

void BoundedSpinBox::stepBy(int steps) {
  const qint64 target = qint64(value()) + qint64(steps) * singleStep();
  setValue(int(std::clamp<qint64>(target, lowest_, highest_)));
  selectAll();
}

QAbstractSpinBox::StepEnabled BoundedSpinBox::stepEnabled() const {
  if (isReadOnly()) return StepNone;
  StepEnabled enabled = StepNone;
  if (value() < highest_) enabled |= StepUpEnabled;
  if (value() > lowest_) enabled |= StepDownEnabled;
  return enabled;
}

void BoundedSpinBox::set_text_at_lowest(const QString& text) {
  text_at_lowest_ = text;
  // Qt would put its suffix after this text too.
  unit_ += suffix();
  setSuffix(QString());
  setSpecialValueText(QString());
}

QString BoundedSpinBox::typed_number() const { return beyond_.isEmpty() ? QString::number(value()) : beyond_; }

QString BoundedSpinBox::textFromValue(int value) const {
  if (held_as_typed(beyond_, value, minimum(), maximum(), 0)) return beyond_ + unit_;
  if (!text_at_lowest_.isEmpty() && value == lowest_) return text_at_lowest_;
  return QSpinBox::textFromValue(value) + unit_;
}

int BoundedSpinBox::valueFromText(const QString& text) const {
  if (!text_at_lowest_.isEmpty() && text == text_at_lowest_) return lowest_;
  QString number = text;
  if (!unit_.isEmpty() && number.endsWith(unit_)) number.chop(unit_.size());
  if (!beyond_.isEmpty() && number_beyond(*this, number, prefix(), suffix()) == beyond_)
    return beyond_value(beyond_, minimum(), maximum(), too_fine_);
  return QSpinBox::valueFromText(number);
}

QValidator::State BoundedSpinBox::validate(QString& input, int& position) const {
  if (!text_at_lowest_.isEmpty() && input == text_at_lowest_) return QValidator::Acceptable;
  QValidator::State state = QValidator::Invalid;
  QString number = input;
  if (unit_.isEmpty() || !input.endsWith(unit_)) {
    state = QSpinBox::validate(input, position);
  } else {
    number = input.left(input.size() - unit_.size());
    int inside = std::min<int>(position, int(number.size()));
    state = QSpinBox::validate(number, inside);
  }
  return keep_beyond(*this, state, number, beyond_, too_fine_);
}

QSize BoundedSpinBox::hint(bool minimum) const {
  QStyleOptionSpinBox option;
  initStyleOption(&option);
  return size_for(*this, option, *lineEdit(), textFromValue(lowest_), textFromValue(highest_), minimum);
}

QSize BoundedSpinBox::sizeHint() const { return hint(false); }
QSize BoundedSpinBox::minimumSizeHint() const { return hint(true); }

BoundedDoubleSpinBox::BoundedDoubleSpinBox(QWidget* parent) : QDoubleSpinBox(parent) {
  setRange(-kWidestDouble, kWidestDouble);
  setValue(0.0);
}

void BoundedDoubleSpinBox::set_bounds(double lowest, double highest) {
  lowest_ = std::min(lowest, highest);
  highest_ = std::max(lowest, highest);
  updateGeometry();
}

bool BoundedDoubleSpinBox::within_bounds() const {
  return beyond_.isEmpty() && value() >= lowest_ - kTolerance && value() <= highest_ + kTolerance;
}

QString BoundedDoubleSpinBox::typed_number() const {
  return beyond_.isEmpty() ? QString::number(value(), 'f', decimals()) : beyond_;
}

QString BoundedDoubleSpinBox::textFromValue(double value) const {
  if (held_as_typed(beyond_, value, minimum(), maximum(), decimals())) return beyond_;
  return QDoubleSpinBox::textFromValue(value);
}

double BoundedDoubleSpinBox::valueFromText(const QString& text) const {
  if (!beyond_.isEmpty() && number_beyond(*this, text, prefix(), suffix()) == beyond_)
    return beyond_value(beyond_, minimum(), maximum(), too_fine_);
  return QDoubleSpinBox::valueFromText(text);
}

QValidator::State BoundedDoubleSpinBox::validate(QString& input, int& position) const {
  return keep_beyond(*this, QDoubleSpinBox::validate(input, position), input, beyond_, too_fine_);
}

void BoundedDoubleSpinBox::stepBy(int steps) {
  setValue(std::clamp(value() + steps * singleStep(), lowest_, highest_));
  selectAll();
}

QAbstractSpinBox::StepEnabled BoundedDoubleSpinBox::stepEnabled() const {
  if (isReadOnly()) return StepNone;
  StepEnabled enabled = StepNone;
  if (value() < highest_ - kTolerance) enabled |= StepUpEnabled;
  if (value() > lowest_ + kTolerance) enabled |= StepDownEnabled;
  return enabled;
}

QSize BoundedDoubleSpinBox::hint(bool minimum) const {
  QStyleOptionSpinBox option;
  initStyleOption(&option);
  return size_for(*this, option, *lineEdit(), textFromValue(lowest_), textFromValue(highest_), minimum);
}

QSize BoundedDoubleSpinBox::sizeHint() const { return hint(false); }
QSize BoundedDoubleSpinBox::minimumSizeHint() const { return hint(true); }

void name_bounded_field(QWidget* field, const QString& label) {
  QString caption = label.trimmed();
  while (caption.endsWith(QLatin1Char(':'))) caption.chop(1);
  caption = caption.trimmed();
  if (auto* whole = qobject_cast<BoundedSpinBox*>(field)) whole->set_caption(caption);
  if (auto* decimal = qobject_cast<BoundedDoubleSpinBox*>(field)) decimal->set_caption(caption);
}

std::optional<QString> bounds_refusal(const QWidget& form, const Translator& translator) {
  QList<const QAbstractSpinBox*> fields;
  if (const auto* self = qobject_cast<const QAbstractSpinBox*>(&form)) fields.append(self);
  for (const QAbstractSpinBox* field : form.findChildren<QAbstractSpinBox*>()) fields.append(field);
  const auto refusal = [&](const QString& caption, const QString& typed, const QString& lowest,
                           const QString& highest) {
    return translator.refusal(translator.text(QStringLiteral("refusal.number_past_bounds"),
                                              {{"field", caption}, {"value", typed}, {"lowest", lowest}, {"highest", highest}}));
  };
  // A number within the range typed finer than the field takes.
  const auto too_fine = [&](const QString& caption, const QString& typed, int decimals) {
    return translator.refusal(decimals == 0 ? translator.text(QStringLiteral("refusal.number_not_whole"),
                                                              {{"field", caption}, {"value", typed}})
                                            : translator.text(QStringLiteral("refusal.number_too_fine"),
                                                              {{"field", caption}, {"value", typed}, {"decimals", decimals}}));
  };
  for (const QAbstractSpinBox* field : fields) {
    if (const auto* whole = qobject_cast<const BoundedSpinBox*>(field); whole && !whole->within_bounds()) {
      if (whole->too_fine()) return too_fine(whole->caption(), whole->typed_number(), 0);
      return refusal(whole->caption(), whole->typed_number(), QString::number(whole->lowest()),
                     QString::number(whole->highest()));
    }
    if (const auto* decimal = qobject_cast<const BoundedDoubleSpinBox*>(field); decimal && !decimal->within_bounds()) {
      if (decimal->too_fine()) return too_fine(decimal->caption(), decimal->typed_number(), decimal->decimals());
      const auto text = [decimal](double number) { return QString::number(number, 'f', decimal->decimals()); };
      return refusal(decimal->caption(), decimal->typed_number(), text(decimal->lowest()), text(decimal->highest()));
    }
  }
  return std::nullopt;
}

}  // namespace tarnu
