#pragma once

// The program's one number field with arrows. Qt's own spin boxes drop a key
// they do not take as it is typed and save the rest: "12,5" becomes 125,
// "1e5" 15, "-50" against a range from -13 reads "-5". This one keeps every
// character typed, reads its text through the one reader of typed figures
// (ui/widgets/typed_figure.h) and takes the field's range as a bound the save
// checks: a form's save first asks typed_figures_refusal, which names the
// first field of the form whose text is no figure it takes and echoes it as
// typed; nothing is stored then. The arrows and the keys step inside the range.

#include <QAbstractSpinBox>
#include <optional>

#include "accounting_pos/i18n.h"
#include "accounting_pos/ui/widgets/typed_figure.h"

namespace tarnu {

class FigureSpinBox : public QAbstractSpinBox {
  Q_OBJECT

 public:
  explicit FigureSpinBox(QWidget* parent = nullptr);

  // Places the field holds; 0 (the start) takes whole numbers only.
  void setDecimals(int decimals);
  int decimals() const { return decimals_; }
  // The field's range; the value is left as it is, also when it falls outside.
  void set_bounds(double lowest, double highest);
  double lowest() const { return lowest_; }
  double highest() const { return highest_; }
  void setSingleStep(double step) { step_ = step; }
  double singleStep() const { return step_; }
  // A unit after the number (" %"); typed without it, it is read the same.
  void setSuffix(const QString& suffix);
  const QString& suffix() const { return suffix_; }
  // Shown instead of the lowest number ("no expiry" for 0 days).
  void set_text_at_lowest(const QString& text);
  // The field's name in a refusal, in the interface language.
  void set_caption(const QString& caption) { caption_ = caption; }
  const QString& caption() const { return caption_; }

  // Writes the number as the field shows it.
  void setValue(double value);
  // The number the text reads as, within the range or past it; the last one
  // it read while it reads as none. For stepping and after the save's check.
  double value() const;
  // A whole field's value.
  int whole() const;
  // The figure a save takes, none when the text would be refused: a total is
  // shown from this only.
  std::optional<double> figure() const;
  bool within_bounds() const { return figure().has_value(); }
  // The number as typed, without the unit.
  QString typed_number() const;
  // The refusal of what is typed in words naming the field, none when it is taken.
  std::optional<QString> refusal(const Translator& translator) const;

  void stepBy(int steps) override;
  QValidator::State validate(QString& input, int& position) const override;
  void fixup(QString& input) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  // The text reads as a new number.
  void valueChanged(double value);
  // Any change of the text, also to one that reads as no number.
  void text_edited();

 protected:
  StepEnabled stepEnabled() const override;

 private:
  TypedFigure read(const Translator& translator) const;
  std::optional<double> readable() const;
  QString text_for(double value) const;
  void rewrite();
  void text_changed();
  QSize hint(bool minimum) const;

  int decimals_ = 0;
  double lowest_ = 0.0;
  double highest_ = 99.0;
  double step_ = 1.0;
  double value_ = 0.0;
  QString suffix_;
  QString text_at_lowest_;
  QString caption_;
};

// A figure field of a table's line, named after its column and the line's
// item ("Quantity - Green Tea"). The name is isolated: one written in the
// other script would draw the refusal's colon and figure into its own
// direction and turn the sentence around them.
QString line_field_caption(const QString& column, const QString& item);

// Names a figure field after the label it stands by ("Reason:" gives
// "Reason"); any other widget is left alone.
void name_figure_field(QWidget* field, const QString& label);

// The refusal of the first figure field in `form` (itself included) whose
// text is no figure it takes, in the interface language; none when every one
// is taken.
std::optional<QString> typed_figures_refusal(const QWidget& form, const Translator& translator);

// Whether every figure field in `form` reads as a figure its save takes: a
// total is shown only then.
bool figures_read(const QWidget& form);

// What a total shows in place of a figure while one it is made of would be refused.
inline QString no_total_text() { return QStringLiteral("—"); }

}  // namespace tarnu
