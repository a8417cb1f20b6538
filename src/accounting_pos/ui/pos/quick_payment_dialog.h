#pragma once

// The quick payment pad: a small tool window over the sale window in which
// the cashier types the paid amount, sees what remains and the change, and
// finishes the sale or only confirms the paid amount. The pad keeps no
// amounts: the paid amount is the text of the sale window's paid field,
// copied when the pad opens and written back on every edit.

#include <QDialog>
#include <QPointer>
#include <QPropertyAnimation>
#include <QString>
#include <QVariantMap>

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tarnu {

class SmartMoneyLineEdit;
class Translator;

// What the pad uses of the sale window that owns it. The sale window
// implements it (usually by inheriting it) and passes itself to the pad.
class QuickPaymentHost {
 public:
  virtual ~QuickPaymentHost() = default;

  // The sale window: the pad's Qt parent and the rectangle it centres on.
  virtual QWidget* sale_window() = 0;
  // Its translator (texts, layout direction) and its pos_settings snapshot
  // (display decimals of pos_fmt).
  virtual const Translator& sale_translator() const = 0;
  virtual const QVariantMap& sale_pos_settings() const = 0;
  // The net total as the window shows it (the text of total_label).
  virtual QString net_total_text() const = 0;
  // The chosen payment method: item data of the payment drop-down, else its
  // visible text ("نقد", "شبكة", "آجل", "مختلط").
  virtual QString current_payment_method() const = 0;
  // The window's paid field (paid_input).
  virtual QLineEdit* paid_field() = 0;
  // _paid_touched := touched.
  virtual void set_paid_touched(bool touched) = 0;
  virtual bool paid_touched() const = 0;
  // A scanner's code typed into the pad's paid field: the window refuses it
  // naming the product and takes the next scan in its code field.
  virtual void refuse_scanned_code(const QString& code, const QString& caption) = 0;
  // _recalculate_totals(), _finish_sale(), and focus on barcode_input.
  virtual void recalculate_totals() = 0;
  virtual void finish_sale() = 0;
  virtual void focus_barcode_input() = 0;
};

class QuickPaymentDialog : public QDialog {
  Q_OBJECT

 public:
  // The host's sale_window() becomes the parent; the pad lives as long as it.
  explicit QuickPaymentDialog(QuickPaymentHost* pos_window);

  // Copies the figures, slides the pad in centred over the sale window from
  // 22 px lower, and focuses the paid field with its text selected.
  void show_with_animation();
  // Copies net and paid from the sale window (cash and card take the net
  // as paid) and focuses the paid field.
  void refresh_values();

  QuickPaymentHost* pos_window;
  // The hint under the title; it says why a typed paid amount is refused.
  QLabel* hint_label = nullptr;
  QLineEdit* total_value = nullptr;
  SmartMoneyLineEdit* paid_value = nullptr;
  QLineEdit* remaining_value = nullptr;
  QLineEdit* change_value = nullptr;
  QPushButton* finish_button = nullptr;
  QPushButton* confirm_button = nullptr;
  QPushButton* close_button = nullptr;

  // The animation of the latest opening (null before the first).
  QPropertyAnimation* animation() const { return _animation; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _build_ui();
  QLineEdit* _readonly();
  void _add_row(QGridLayout* layout, int row, const QString& label_text, QWidget* widget);
  QString tr_text(const QString& key) const;
  void _sync_paid();
  void _refresh_due();
  void _confirm_paid();
  void _finish_sale();
  // A scanner's code and Enter in the paid field: the window's paid amount
  // goes back to what it was, and the window refuses the code.
  void _scanned_into_paid(const QString& code);

  QPointer<QPropertyAnimation> _animation;
  // The Enter being handled came through the paid field, whose return signal
  // has already finished the sale; the key then reaches the pad as well.
  bool _enter_from_paid_field = false;
  // A completion started from the pad is running.
  bool _finishing = false;
  // The window's paid amount before the entry now typed into the pad began.
  QString _window_paid_before_entry;
  double _net = 0.0;  // the net the window showed when the pad opened
  bool _touched_before_entry = false;
};

}  // namespace tarnu
