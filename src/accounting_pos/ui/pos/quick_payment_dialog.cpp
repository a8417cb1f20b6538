#include "accounting_pos/ui/pos/quick_payment_dialog.h"

#include <QEasingCurve>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "accounting_pos/i18n.h"
#include "accounting_pos/ui/pos/pos_text.h"
#include "accounting_pos/ui/pos/smart_money_line_edit.h"
#include "accounting_pos/ui/widgets/figure_spin_box.h"
#include "accounting_pos/ui/widgets/typed_figure.h"

namespace tarnu {

namespace {

bool is_enter(const QKeyEvent* event) {
  return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

}  // namespace

QuickPaymentDialog::QuickPaymentDialog(QuickPaymentHost* pos_window)
    : QDialog(pos_window->sale_window()), pos_window(pos_window) {
  setObjectName(QStringLiteral("quickPaymentDialog"));
  setWindowTitle(tr_text(QStringLiteral("pos.quick_payment_title")));
  setLayoutDirection(pos_window->sale_translator().direction());
  setWindowFlags(windowFlags() | Qt::Tool);
  setModal(false);
  setFixedWidth(430);
  _build_ui();
}

QString QuickPaymentDialog::tr_text(const QString& key) const {
  return pos_tr_text(pos_window->sale_translator(), key);
}

QLineEdit* QuickPaymentDialog::_readonly() {
  auto* field = new QLineEdit(QStringLiteral("0.000"));
  field->setObjectName(QStringLiteral("posCompactInput"));
  field->setReadOnly(true);
  field->setAlignment(Qt::AlignCenter);
  return field;
}

void QuickPaymentDialog::_add_row(QGridLayout* layout, int row, const QString& label_text, QWidget* widget) {
  auto* label = new QLabel(label_text);
  label->setObjectName(QStringLiteral("fieldLabel"));
  layout->addWidget(label, row, 0);
  layout->addWidget(widget, row, 1);
}

void QuickPaymentDialog::_build_ui() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 14, 16, 14);
  layout->setSpacing(10);

  auto* title = new QLabel(tr_text(QStringLiteral("pos.quick_payment_title")));
  title->setObjectName(QStringLiteral("quickPaymentTitle"));
  title->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);

  hint_label = new QLabel(tr_text(QStringLiteral("pos.quick_payment_hint")));
  hint_label->setObjectName(QStringLiteral("fieldLabel"));
  hint_label->setAlignment(Qt::AlignCenter);
  hint_label->setWordWrap(true);
  layout->addWidget(hint_label);

  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(8);
  // Made in layout order, which is also the Tab order.
  total_value = _readonly();
  paid_value = new SmartMoneyLineEdit(QStringLiteral("0.000"), true);
  paid_value->setObjectName(QStringLiteral("quickPaymentInput"));
  paid_value->setAlignment(Qt::AlignCenter);
  remaining_value = _readonly();
  change_value = _readonly();
  _add_row(grid, 0, tr_text(QStringLiteral("pos.net_amount")), total_value);
  _add_row(grid, 1, tr_text(QStringLiteral("pos.paid")), paid_value);
  _add_row(grid, 2, tr_text(QStringLiteral("pos.remaining")), remaining_value);
  _add_row(grid, 3, tr_text(QStringLiteral("pos.change_due")), change_value);
  layout->addLayout(grid);

  auto* buttons = new QHBoxLayout;
  finish_button = new QPushButton(tr_text(QStringLiteral("pos.finish_now")));
  finish_button->setObjectName(QStringLiteral("posFinishButton"));
  confirm_button = new QPushButton(tr_text(QStringLiteral("pos.confirm_paid")));
  confirm_button->setObjectName(QStringLiteral("posSellButton"));
  close_button = new QPushButton(tr_text(QStringLiteral("common.close")));
  close_button->setObjectName(QStringLiteral("posSecondaryButton"));
  // The style gives the confirm button a taller minimum than the other two;
  // let all three fill the row so they stand level.
  for (QPushButton* button : {finish_button, confirm_button, close_button}) {
    button->setSizePolicy(button->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
  }
  buttons->addWidget(finish_button, 2);
  buttons->addWidget(confirm_button, 2);
  buttons->addWidget(close_button, 1);
  layout->addLayout(buttons);

  connect(paid_value, &QLineEdit::textEdited, this, [this] { _sync_paid(); });
  connect(paid_value, &QLineEdit::textChanged, this, [this] { _refresh_due(); });
  connect(paid_value, &QLineEdit::returnPressed, this, [this] { _finish_sale(); });
  paid_value->set_entry_start([this] {
    _window_paid_before_entry = pos_window->paid_field()->text();
    _touched_before_entry = pos_window->paid_touched();
  });
  connect(paid_value, &SmartMoneyLineEdit::scanned_code, this, [this](const QString& code) { _scanned_into_paid(code); });
  connect(finish_button, &QPushButton::clicked, this, [this] { _finish_sale(); });
  connect(confirm_button, &QPushButton::clicked, this, [this] { _confirm_paid(); });
  connect(close_button, &QPushButton::clicked, this, &QDialog::close);
  paid_value->installEventFilter(this);
}

void QuickPaymentDialog::show_with_animation() {
  refresh_values();
  adjustSize();
  const QPoint centre = pos_window->sale_window()->geometry().center();
  const QRect target(centre.x() - width() / 2, centre.y() - height() / 2, width(), height());
  const QRect start = target.translated(0, 22);
  setGeometry(start);
  show();
  raise();
  activateWindow();

  // A new opening replaces the slide of the previous one.
  delete _animation;
  _animation = new QPropertyAnimation(this, "geometry", this);
  _animation->setDuration(140);
  _animation->setStartValue(start);
  _animation->setEndValue(target);
  _animation->setEasingCurve(QEasingCurve::OutCubic);
  _animation->start();
}

void QuickPaymentDialog::refresh_values() {
  _enter_from_paid_field = false;
  const QString net_text = pos_window->net_total_text();
  total_value->setText(net_text);
  // The net is the window's own figure, as it wrote it.
  _net = written_number(net_text).value_or(0.0);
  const QString method = pos_window->current_payment_method();
  QLineEdit* window_paid = pos_window->paid_field();
  QString paid_text = window_paid->text();
  // Cash and card (the stored method words) are paid in full, unless the
  // cashier has put a paid amount in the window: that one stays.
  if ((method == QStringLiteral("نقد") || method == QStringLiteral("شبكة")) && !pos_window->paid_touched()) {
    paid_text = net_text;
    {
      const QSignalBlocker blocker(window_paid);
      window_paid->setText(paid_text);
    }
    pos_window->set_paid_touched(false);
    pos_window->recalculate_totals();
  }
  {
    const QSignalBlocker blocker(paid_value);
    paid_value->setText(paid_text);
  }
  _refresh_due();
  QTimer::singleShot(0, paid_value, [field = paid_value] { field->selectAll(); });
  paid_value->setFocus();
}

void QuickPaymentDialog::_sync_paid() {
  pos_window->set_paid_touched(true);
  pos_window->paid_field()->setText(paid_value->text());
  pos_window->recalculate_totals();
  _refresh_due();
}

void QuickPaymentDialog::_refresh_due() {
  const QVariantMap& settings = pos_window->sale_pos_settings();
  const TypedFigure paid = read_figure(paid_value->text(), tr_text(QStringLiteral("pos.paid")),
                                       FigureRule{pos_currency_decimals(settings)}, pos_window->sale_translator());
  if (!paid) {
    // Nothing is worked out from an amount the sale would refuse.
    remaining_value->setText(no_total_text());
    change_value->setText(no_total_text());
    hint_label->setText(paid.refusal);
    return;
  }
  hint_label->setText(tr_text(QStringLiteral("pos.quick_payment_hint")));
  const double net = _net;
  remaining_value->setText(pos_fmt(std::max(net - *paid, 0.0), settings));
  change_value->setText(pos_fmt(std::max(*paid - net, 0.0), settings));
}

void QuickPaymentDialog::_scanned_into_paid(const QString& code) {
  QLineEdit* window_paid = pos_window->paid_field();
  {
    const QSignalBlocker blocker(window_paid);
    window_paid->setText(_window_paid_before_entry);
  }
  pos_window->set_paid_touched(_touched_before_entry);
  pos_window->recalculate_totals();
  _refresh_due();
  // The next scan belongs in the window's code field, not in the pad: the
  // sale window takes the keys again whatever the window system does.
  close();
  pos_window->sale_window()->activateWindow();
  pos_window->refuse_scanned_code(code, tr_text(QStringLiteral("pos.paid")));
}

void QuickPaymentDialog::_confirm_paid() {
  _sync_paid();
  close();
  pos_window->focus_barcode_input();
}

void QuickPaymentDialog::_finish_sale() {
  // The completion opens modal boxes with event loops of their own; a press
  // that reaches the pad meanwhile must not start a second completion.
  if (_finishing) return;
  _finishing = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{_finishing};
  _sync_paid();
  close();
  pos_window->finish_sale();
}

bool QuickPaymentDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == paid_value && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (is_enter(key)) {
      // A held-down Enter (for example the one that opened the pad from the
      // sale window) must not finish the sale: only a fresh press does.
      if (key->isAutoRepeat()) return true;
      _enter_from_paid_field = true;
    } else {
      _enter_from_paid_field = false;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void QuickPaymentDialog::keyPressEvent(QKeyEvent* event) {
  if (!is_enter(event)) {
    QDialog::keyPressEvent(event);
    return;
  }
  event->accept();
  if (_enter_from_paid_field) {
    // The paid field ignores Enter after its return signal, so the same press
    // arrives here too; it has finished the sale already.
    _enter_from_paid_field = false;
    return;
  }
  if (event->isAutoRepeat()) return;
  _finish_sale();
}

}  // namespace tarnu
