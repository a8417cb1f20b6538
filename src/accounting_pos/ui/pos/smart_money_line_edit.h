#pragma once

// The money field of the point of sale. With clear_zero_on_focus on, a field
// holding a zero amount ("0.000", "", "0,000") selects its whole text when it
// gets the focus (keyboard, code or click), and a typed character replaces
// the zero instead of being inserted into it. Switched off it is a plain
// QLineEdit. The amount is the text; owners parse it themselves.

#include <QLineEdit>
#include <QValidator>

namespace tarnu {

// What the till's number fields and cells let the cashier type: digits of
// any script, at most one point (or Arabic decimal sign) and thousands
// commas (or Arabic thousands signs). Letters and a minus
// never reach the amount, so nothing typed is read as 0 or 1 (or as a
// negative discount the sale would not keep) behind the cashier's back.
class PosNumberValidator : public QValidator {
 public:
  explicit PosNumberValidator(QObject* parent = nullptr) : QValidator(parent) {}
  State validate(QString& input, int& position) const override;
};

class SmartMoneyLineEdit : public QLineEdit {
  Q_OBJECT

 public:
  // No parent: the layout the field is put into takes it over.
  explicit SmartMoneyLineEdit(const QString& text = QString(), bool clear_zero_on_focus = false);

  bool clear_zero_on_focus() const { return clear_zero_on_focus_; }
  // Only numbers may be typed from now on (see PosNumberValidator).
  void accept_numbers_only();
  void set_clear_zero_on_focus(bool on) { clear_zero_on_focus_ = on; }

  // Empty or blank text, or text that reads as 0 once commas become points
  // ("0", "0,000", "-0", "0e3", Arabic-Indic "٠"); "abc", "." and "-" do not.
  bool _is_zero_value() const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  bool clear_zero_on_focus_ = false;
  // Set when the focus arrived on a zero amount; the next press in the field
  // selects everything instead of placing the cursor.
  bool _select_on_mouse_press = false;
};

}  // namespace tarnu
