#pragma once

// Number fields with a range that never change what was typed. Qt's own
// spin boxes drop a keystroke that takes the number past their range and
// put a number left past it back to the bound: "-50" against a range from
// -13 reads "-5" and is saved as such. These take any number (their own
// limits are far wider than the range), the arrows and keys step only inside
// the range, and a form's save first asks bounds_refusal, which names the
// first field of the form left past its range: the save is refused in words
// and nothing is stored. Every bounded number field of the program is one
// of these. Digits past the box's own limits, or finer than it takes (2.5
// in a box of whole numbers), are kept as typed too, and refused at the save:
// a number a scanner sends is never cut to fit.

#include <QDoubleSpinBox>
#include <QSpinBox>
#include <optional>

#include "accounting_pos/i18n.h"

namespace tarnu {

class BoundedSpinBox : public QSpinBox {
  Q_OBJECT

 public:
  explicit BoundedSpinBox(QWidget* parent = nullptr);
  // The value is left as it is, also when it falls outside.
  void set_bounds(int lowest, int highest);
  int lowest() const { return lowest_; }
  int highest() const { return highest_; }
  bool within_bounds() const { return beyond_.isEmpty() && value() >= lowest_ && value() <= highest_; }
  // The number as it reads in the box, also when the box could not hold it.
  QString typed_number() const;
  // Typed finer than the box takes (a fraction), rather than past a bound.
  bool too_fine() const { return too_fine_; }
  // The field's name in a refusal, in the interface language.
  void set_caption(const QString& caption) { caption_ = caption; }
  const QString& caption() const { return caption_; }
  // Shown instead of the lowest number ("no expiry" for 0 days); Qt's own
  // special text would stand for the box's far wider limit. Set after the
  // suffix, which it then adds to the numbers only.
  void set_text_at_lowest(const QString& text);

  void stepBy(int steps) override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  StepEnabled stepEnabled() const override;
  QString textFromValue(int value) const override;
  int valueFromText(const QString& text) const override;
  QValidator::State validate(QString& input, int& position) const override;

 private:
  QSize hint(bool minimum) const;
  int lowest_ = 0;
  int highest_ = 99;
  QString caption_;
  QString text_at_lowest_;
  QString unit_;
  mutable QString beyond_;
  mutable bool too_fine_ = false;
};

class BoundedDoubleSpinBox : public QDoubleSpinBox {
  Q_OBJECT

 public:
  explicit BoundedDoubleSpinBox(QWidget* parent = nullptr);
  void set_bounds(double lowest, double highest);
  double lowest() const { return lowest_; }
  double highest() const { return highest_; }
  bool within_bounds() const;
  QString typed_number() const;
  bool too_fine() const { return too_fine_; }
  void set_caption(const QString& caption) { caption_ = caption; }
  const QString& caption() const { return caption_; }

  void stepBy(int steps) override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  StepEnabled stepEnabled() const override;
  QString textFromValue(double value) const override;
  double valueFromText(const QString& text) const override;
  QValidator::State validate(QString& input, int& position) const override;

 private:
  QSize hint(bool minimum) const;
  double lowest_ = 0.0;
  double highest_ = 99.99;
  QString caption_;
  mutable QString beyond_;
  mutable bool too_fine_ = false;
};

// Names a bounded field after the label it stands by ("Reason:" gives
// "Reason"); any other widget is left alone.
void name_bounded_field(QWidget* field, const QString& label);

// The refusal of the first bounded field in `form` (itself included) whose
// number is past its range, in the interface language; none when every one
// is within.
std::optional<QString> bounds_refusal(const QWidget& form, const Translator& translator);

}  // namespace tarnu
