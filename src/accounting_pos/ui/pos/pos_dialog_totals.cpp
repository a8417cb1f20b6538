// Invoice totals of the sale window: subtotal, loyalty redemption, tax
// through the shared sale-tax formula, total, the automatic paid amount,
// remaining and change. Every pass starts from scratch.

#include <cmath>

#include "accounting_pos/core/numbers.h"
#include "accounting_pos/helpers/pricing.h"
#include "accounting_pos/services/sales_service.h"
#include "accounting_pos/ui/pos/pos_dialog.h"
#include "accounting_pos/ui/pos/pos_text.h"
#include "accounting_pos/ui/pos/smart_money_line_edit.h"
#include "accounting_pos/ui/widgets/figure_spin_box.h"
#include "accounting_pos/ui/widgets/typed_figure.h"

namespace tarnu {

namespace {

// Where a line's total cell keeps the number it shows.
constexpr int kLineTotalRole = Qt::UserRole + 7;

}  // namespace

TypedFigure PosDialog::_cell_figure(int row, int column) const {
  const QTableWidgetItem* item = invoice_table->item(row, column);
  return read_figure(item ? item->text() : QString(), invoice_table->horizontalHeaderItem(column)->text(),
                     column == 4 ? _quantity_rule() : _money_rule(), translator);
}

void PosDialog::_set_line_total(int row, double line_total) {
  if (!invoice_table->item(row, 7)) set_item(row, 7, QString(), false);
  QTableWidgetItem* item = invoice_table->item(row, 7);
  item->setText(_fmt(line_total));
  item->setData(kLineTotalRole, line_total);
}

double PosDialog::_line_total(int row) const {
  const QTableWidgetItem* item = invoice_table->item(row, 7);
  return item ? stored_number(item->data(kLineTotalRole)) : 0.0;
}

double PosDialog::effective_paid(double paid, double total) const {
  // The cashier pays the total as shown; with fewer decimals on screen than
  // in the total, that still settles the whole (unrounded) total.
  if (paid < total && _fmt(paid) == _fmt(total)) return total;
  return paid;
}

void PosDialog::_recalculate_totals() {
  QList<SaleLineInput> lines;
  double total_qty = 0.0;
  for (int row = 0; row < invoice_table->rowCount(); ++row) {
    const auto number = [this, row](int column) { return _cell_figure(row, column).value.value_or(0.0); };
    const double qty = number(4);
    QTableWidgetItem* name = invoice_table->item(row, 3);
    const bool exempt = name && name->data(Qt::UserRole + 1).toBool();
    lines << SaleLineInput{qty, number(5), std::max(number(6), 0.0), exempt};
    total_qty += qty;
  }
  // Nothing on screen is worked out from a typed figure the sale would refuse.
  const TypedFigure typed_discount = _typed_figure(discount_input->text(), QStringLiteral("pos.discount"), _money_rule());
  const double invoice_discount = typed_discount ? *typed_discount : 0.0;
  const int decimals = pos_currency_decimals(pos_settings);
  // The lines' net as the sale will store it, for the points' limit.
  const SaleFigures lines_only = compute_sale_figures(lines, 0.0, 0.0, 0.0, decimals);

  points_discount_val = 0.0;
  points_to_redeem_val = 0;
  if (is_truthy(pos_settings.value(QStringLiteral("loyalty_enabled"), false)) &&
      is_truthy(pos_settings.value(QStringLiteral("loyalty_redeem_enabled"), true)) &&
      use_points_checkbox->isChecked()) {
    const qint64 customer_points = current_customer_points;
    const double point_value = to_double(pos_settings.value(QStringLiteral("loyalty_point_value"), 0.01), 0.01);
    const qint64 min_points = to_int(pos_settings.value(QStringLiteral("loyalty_min_redeem_points"), 100), 100);
    const double max_percent =
        to_double(pos_settings.value(QStringLiteral("loyalty_max_redeem_percent"), 50.0), 50.0);
    // A point worth nothing (or less) redeems nothing.
    if (customer_points >= min_points && point_value > 0.0) {
      const double max_points_discount = static_cast<double>(customer_points) * point_value;
      const double max_allowed_discount = std::max(0.0, lines_only.net * (max_percent / 100.0));
      const double points_discount_value = std::min(max_points_discount, max_allowed_discount);
      const double points_to_redeem = std::trunc(points_discount_value / point_value);
      points_to_redeem_val = static_cast<qint64>(points_to_redeem);
      points_discount_val = points_to_redeem * point_value;
    }
  }

  // The one pricing rule the sale is stored with: what is shown here is what
  // the stored sale, its journal, the drawer, the receipt and the e-invoice
  // carry.
  const double tax_rate = _to_float(pos_settings.value(QStringLiteral("default_tax_rate"), 0));
  const SaleFigures figures = compute_sale_figures(lines, invoice_discount, points_discount_val, tax_rate, decimals);
  points_discount_val = figures.points_discount;
  const double gross_subtotal = figures.subtotal;
  const double tax = figures.tax;
  const double total = figures.total;
  _total_val = total;
  _settled_total_val = total;

  const QString method = payment_method_value();
  if (is_truthy(pos_settings.value(QStringLiteral("pos_auto_fill_paid"), true)) && !_paid_touched) {
    const QSignalBlocker blocker(paid_input);
    if (method == PAYMENT_CASH || method == PAYMENT_CARD) {
      paid_input->setText(_fmt(total));
    } else if (method == PAYMENT_CREDIT) {
      paid_input->setText(_fmt(0.0));
    }
  }

  const TypedFigure typed_paid = _typed_figure(paid_input->text(), QStringLiteral("pos.paid"), _money_rule());
  const double paid = typed_paid ? effective_paid(*typed_paid, total) : 0.0;
  const double remaining = std::max(total - paid, 0.0);
  const double change_due = std::max(paid - total, 0.0);

  subtotal_label->setText(_fmt(gross_subtotal));
  // A figure made of one the sale refuses shows the program's dash, as every
  // other screen does: an empty box shrinks and shifts the row beside it.
  tax_label->setText(typed_discount ? _fmt(tax) : no_total_text());
  total_label->setText(typed_discount ? _fmt(total) : no_total_text());
  _fit_net_total();
  remaining_label->setText(typed_discount && typed_paid ? _fmt(remaining) : no_total_text());
  change_due_label->setText(typed_discount && typed_paid ? _fmt(change_due) : no_total_text());
  items_count_label->setText(QString::number(invoice_table->rowCount()));
  quantity_count_label->setText(_fmt_qty(total_qty));

  // Why a figure is missing is said in the window, and unsaid once it reads.
  const QString refusal = !typed_discount ? typed_discount.refusal : typed_paid.refusal;
  if (!refusal.isEmpty()) {
    _show_notice(refusal);
  } else if (!shown_figure_refusal_.isEmpty() && notice_label->text() == shown_figure_refusal_) {
    _clear_notice();
  }
  shown_figure_refusal_ = refusal;
}

void PosDialog::_fit_net_total() {
  // The box has a fixed width (set when it was built), shown or not.
  const int room = total_label->parentWidget()->width() - 24;
  int px = net_box_font_px_ > 0 ? net_box_font_px_ : 40;
  QFont font = total_label->font();
  for (; px > 12; px -= 2) {
    font.setPixelSize(px);
    if (QFontMetrics(font).horizontalAdvance(total_label->text()) <= room) break;
  }
  total_label->setStyleSheet(px == net_box_font_px_ ? QString() : QStringLiteral("font-size: %1px;").arg(px));
}

void PosDialog::_payment_method_changed() {
  _paid_touched = false;
  if (!is_truthy(pos_settings.value(QStringLiteral("pos_auto_fill_paid"), true))) {
    _recalculate_totals();
    return;
  }
  const QString method = payment_method_value();
  const double total = _to_float(total_label->text());
  if (method == PAYMENT_CASH || method == PAYMENT_CARD) {
    paid_input->setText(_fmt(total));
  } else if (method == PAYMENT_CREDIT) {
    paid_input->setText(_fmt(0.0));
  }
  _recalculate_totals();
}

void PosDialog::_mark_paid_touched() { _paid_touched = true; }

}  // namespace tarnu
