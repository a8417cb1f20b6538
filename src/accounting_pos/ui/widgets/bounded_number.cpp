#include "accounting_pos/ui/widgets/bounded_number.h"

#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <algorithm>
#include <limits>

namespace tarnu {

namespace {

// Far past any range the program gives, and still exact in a double.
constexpr double kWidestDouble = 1e12;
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

QString BoundedSpinBox::textFromValue(int value) const {
  if (!text_at_lowest_.isEmpty() && value == lowest_) return text_at_lowest_;
  return QSpinBox::textFromValue(value) + unit_;
}

int BoundedSpinBox::valueFromText(const QString& text) const {
  if (!text_at_lowest_.isEmpty() && text == text_at_lowest_) return lowest_;
  QString number = text;
  if (!unit_.isEmpty() && number.endsWith(unit_)) number.chop(unit_.size());
  return QSpinBox::valueFromText(number);
}

QValidator::State BoundedSpinBox::validate(QString& input, int& position) const {
  if (!text_at_lowest_.isEmpty() && input == text_at_lowest_) return QValidator::Acceptable;
  if (unit_.isEmpty() || !input.endsWith(unit_)) return QSpinBox::validate(input, position);
  QString number = input.left(input.size() - unit_.size());
  int inside = std::min<int>(position, int(number.size()));
  return QSpinBox::validate(number, inside);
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
  return value() >= lowest_ - kTolerance && value() <= highest_ + kTolerance;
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
  for (const QAbstractSpinBox* field : fields) {
    if (const auto* whole = qobject_cast<const BoundedSpinBox*>(field); whole && !whole->within_bounds())
      return refusal(whole->caption(), QString::number(whole->value()), QString::number(whole->lowest()),
                     QString::number(whole->highest()));
    if (const auto* decimal = qobject_cast<const BoundedDoubleSpinBox*>(field); decimal && !decimal->within_bounds()) {
      const auto text = [decimal](double number) { return QString::number(number, 'f', decimal->decimals()); };
      return refusal(decimal->caption(), text(decimal->value()), text(decimal->lowest()), text(decimal->highest()));
    }
  }
  return std::nullopt;
}

}  // namespace tarnu
