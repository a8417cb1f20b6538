#pragma once

// The money field of the point of sale. With clear_zero_on_focus on, a field
// holding a zero amount ("0.000", "", "0,000") selects its whole text when it
// gets the focus (keyboard, code or click), and a typed character replaces
// a figure the program filled in (the zero, the net) instead of being
// inserted into it, wherever a click put the cursor; what the user typed
// is typed on. Switched off it is a plain QLineEdit. The amount is the
// text, kept as typed; owners read it with the one figure reader
// (ui/widgets/typed_figure.h), which refuses what is no figure in words.
//
// A scanner's code typed into the field and ended with Enter is no figure
// either: the field watches its keys' pace (ScanPace); on such an Enter it
// puts back what it held before the scanner's first key and tells its owner
// (scanned_code) instead of letting the Enter act.

#include <QLineEdit>
#include <functional>
#include <optional>

namespace tarnu {

class ScanPace;

class SmartMoneyLineEdit : public QLineEdit {
  Q_OBJECT

 public:
  // No parent: the layout the field is put into takes it over.
  explicit SmartMoneyLineEdit(const QString& text = QString(), bool clear_zero_on_focus = false);

  bool clear_zero_on_focus() const { return clear_zero_on_focus_; }
  void set_clear_zero_on_focus(bool on) { clear_zero_on_focus_ = on; }

  // Empty or blank text, or a figure that reads as 0 ("0", "0.000", "0,000",
  // "-0", Arabic-Indic "٠"); "abc", ".", "-", "0,5" and "0e3" do not.
  bool _is_zero_value() const;
  // Whether the text is the program's (set by code), not what the user typed.
  bool shows_program_figure() const { return !typed_ || text() != typed_text_; }

  // Runs before the first key of each entry (a hand's key, or a scanner's
  // first) changes the text, so that the owner can keep what a scan's
  // keys will change besides the text.
  void set_entry_start(std::function<void()> hook) { entry_start_ = std::move(hook); }

 signals:
  // A scanner typed `code` and its Enter into the field. The text is back
  // as it was before the code (its signals blocked); the Enter went no
  // further: no return signal, nothing behind the field saw it.
  void scanned_code(const QString& code);
  // The user pressed a mouse button in the field: the figure is in hand.
  void pressed();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  bool clear_zero_on_focus_ = false;
  // Set when the focus arrived on a zero amount; the next press in the field
  // selects everything instead of placing the cursor.
  bool _select_on_mouse_press = false;
  ScanPace* pace_ = nullptr;
  QString text_before_entry_;
  bool typed_ = false;
  QString typed_text_;  // the text as the user's last edit left it
  std::function<void()> entry_start_;
};

}  // namespace tarnu
