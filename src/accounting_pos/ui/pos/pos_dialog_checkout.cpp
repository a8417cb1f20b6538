// Checkout of the sale window: the sale records built from the cart, sale
// completion with the cashier-shift rule, the shift's cash movement, the
// cash drawer, the print choice, printing and preview, and the shift that
// F1 opens.

#include <QPrintDialog>
#include "accounting_pos/ui/widgets/typed_figure.h"
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPointer>
#include <QShortcut>

#include <utility>

#include "accounting_pos/core/logger.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/einvoicing/service.h"
#include "accounting_pos/services/cashier_service.h"
#include "accounting_pos/services/customer_service.h"
#include "accounting_pos/services/sales_service.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/ui/widgets/input_hold.h"
#include "accounting_pos/ui/widgets/reads_together.h"
#include "accounting_pos/ui/widgets/background_work.h"
#include "accounting_pos/ui/widgets/einvoice_waiting.h"
#include "accounting_pos/ui/printing/invoice_printing.h"
#include "accounting_pos/ui/pos/pos_dialog.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/pos/pos_text.h"

#include <utility>
#include "accounting_pos/ui/pos/smart_money_line_edit.h"
#include "accounting_pos/utils/hardware_drawer.h"

namespace tarnu {

namespace {

QString error_text(const std::exception& error) {
  if (const auto* known = dynamic_cast<const TarnuException*>(&error)) return known->message();
  return QString::fromUtf8(error.what());
}

// Set while a sale is being completed.
struct Busy {
  explicit Busy(bool& flag) : flag(flag) { flag = true; }
  ~Busy() { flag = false; }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;
  bool& flag;
};

bool is_walk_in(const QVariant& customer) {
  if (!customer.isValid() || customer.isNull() || customer.toString().isEmpty()) return true;
  const qint64 id = to_int(customer);
  return id == 0 || id == WALK_IN_CUSTOMER_ID;
}

}  // namespace

// ---------------------------------------------------------------- sale records

Record PosDialog::_collect_invoice() {
  Record invoice;
  invoice.insert(QStringLiteral("invoice_no"), current_invoice_no);
  const QVariant customer = customer_combo->currentIndex() >= 0 ? customer_combo->currentData() : QVariant();
  invoice.insert(QStringLiteral("customer_id"), customer);
  invoice.insert(QStringLiteral("warehouse_id"), _user_warehouse_id);
  const qint64 creator = user_id();
  invoice.insert(QStringLiteral("created_by_user_id"), creator != 0 ? QVariant(creator) : QVariant());
  invoice.insert(QStringLiteral("discount"),
                 _required_figure(discount_input->text(), QStringLiteral("pos.discount"), _money_rule()));
  invoice.insert(QStringLiteral("tax"), _to_float(tax_label->text()));

  // Paying what the screen shows settles the sale in full, and in full
  // means the total as the sale is stored, not the figure on screen. A
  // completed sale keeps no more than its own total; a parked one is
  // totalled with the tax as shown, which may round above the stored one.
  const double total = _total_val;
  const double in_full = std::max({total, _settled_total_val, _to_float(total_label->text())});
  const QString method = payment_method_value();
  double paid = effective_paid(_required_figure(paid_input->text(), QStringLiteral("pos.paid"), _money_rule()), total);
  if (paid >= total || ((method == PAYMENT_CASH || method == PAYMENT_CARD) && is_walk_in(customer)))
    paid = in_full;
  invoice.insert(QStringLiteral("paid"), paid);
  invoice.insert(QStringLiteral("payment_method"), method);
  invoice.insert(QStringLiteral("redeemed_points"), points_to_redeem_val);
  invoice.insert(QStringLiteral("points_discount"), points_discount_val);
  return invoice;
}

Records PosDialog::_collect_items() {
  Records items;
  for (int row = 0; row < invoice_table->rowCount(); ++row) {
    const auto cell = [this, row](int column) -> QTableWidgetItem* {
      QTableWidgetItem* item = invoice_table->item(row, column);
      if (!item) throw UserError(QStringLiteral("سطر غير مكتمل في الفاتورة"));
      return item;
    };
    const qint64 product_id = cell_id(cell(0));
    if (product_id == 0) throw UserError(QStringLiteral("سطر غير مكتمل في الفاتورة"));
    QTableWidgetItem* name = cell(3);
    Record item;
    item.insert(QStringLiteral("product_id"), product_id);
    item.insert(QStringLiteral("product_code"), cell(2)->text());
    const QVariant arabic_name = name->data(Qt::UserRole + 2);
    item.insert(QStringLiteral("product_name"), arabic_name.isValid() ? arabic_name.toString() : name->text());
    item.insert(QStringLiteral("product_name_en"), name->data(Qt::UserRole).toString());
    // Each figure as the cell shows it, read by the rule its editor takes it by.
    const auto figure = [&](int column) {
      const TypedFigure read = cell(column) ? _cell_figure(row, column) : TypedFigure{};
      if (!read) throw UserError(read.refusal);
      return *read;
    };
    item.insert(QStringLiteral("quantity"), figure(4));
    item.insert(QStringLiteral("unit_price"), figure(5));
    item.insert(QStringLiteral("discount"), figure(6));
    item.insert(QStringLiteral("line_total"), cell(7) ? _line_total(row) : 0.0);
    items << item;
  }
  return items;
}

// ---------------------------------------------------------------- completion

bool PosDialog::_normalize_cash_customer_payment() {
  const QString method = payment_method_value();
  if (method != PAYMENT_CASH && method != PAYMENT_CARD) return true;
  if (!is_walk_in(customer_combo->currentData())) return true;
  const double total = _total_val;
  const double paid = effective_paid(_required_figure(paid_input->text(), QStringLiteral("pos.paid"), _money_rule()), total);
  if (paid + 0.0001 < total) {
    // An amount the cashier typed is what the customer handed over: the
    // walk-in customer has no account for the rest, so nothing is sold
    // until the whole amount is there. Only an untyped field pays in full.
    if (_paid_touched) {
      prompts_->warning(this, tr_text(QStringLiteral("pos.paid_short_title")),
                        tr_text(QStringLiteral("pos.paid_short_message"),
                                {{QStringLiteral("paid"), _fmt(paid)},
                                 {QStringLiteral("total"), total_label->text()},
                                 {QStringLiteral("due"), _fmt(total - paid)}}));
      paid_input->setFocus();
      paid_input->selectAll();
      return false;
    }
    {
      const QSignalBlocker blocker(paid_input);
      paid_input->setText(_fmt(total));
    }
    _paid_touched = false;
    _recalculate_totals();
  }
  return true;
}

bool PosDialog::_requires_open_cashier_session() {
  try {
    return is_truthy(sales_service->system_settings().value(QStringLiteral("require_cashier_session"), false));
  } catch (const std::exception&) {
    return false;
  }
}

bool PosDialog::_has_open_cashier_session() {
  if (!cashier_service || user.isEmpty()) return false;
  const std::optional<Record> session = cashier_service->get_open_session(user_id());
  return session.has_value() && !session->isEmpty();
}

void PosDialog::_finish_sale() {
  // One completion at a time: a second Enter or F2 that arrives while the
  // first still runs (inside a message box or a print) must not sell again.
  if (finishing_) return;
  const Busy busy{finishing_};
  if (invoice_table->rowCount() == 0) {
    prompts_->warning(this, tr_text(QStringLiteral("common.warning")), tr_text(QStringLiteral("pos.empty_invoice")));
    return;
  }
  // The shift is needed only when the setting asks for it. A paired till
  // asks for both at once (one answer to wait for, not two); the device's
  // own database reads the shift only when it is needed. A failure to read
  // the shift counts, and is told, only when it is needed.
  bool shift_required = false;
  std::optional<bool> shift_open;
  std::vector<std::function<void()>> reads{[&] { shift_required = _requires_open_cashier_session(); }};
  if (is_network_client()) reads.push_back([&] { shift_open = _has_open_cashier_session(); });
  try {
    read_together(reads);
  } catch (const std::exception&) {
  }
  if (shift_required && !(shift_open ? *shift_open : _has_open_cashier_session())) {
    prompts_->warning(this, tr_text(QStringLiteral("pos.cashier_required_title")),
                      tr_text(QStringLiteral("pos.cashier_required_message")));
    return;
  }
  Record invoice;
  Records items;
  try {
    if (!_normalize_cash_customer_payment()) return;
    invoice = _collect_invoice();
    items = _collect_items();
  } catch (const std::exception& error) {
    prompts_->warning(this, tr_text(QStringLiteral("pos.save_failed")), translator.refusal(error_text(error)));
    return;
  }
  _store_sale(invoice, items, _to_float(change_due_label->text()));
}

bool PosDialog::_store_sale(const Record& invoice, const Records& items, double change) {
  Record result;
  Record sent;
  Records sent_items;
  try {
    // Storing the sale includes sending it to the tax authority, which may
    // wait on the network: the window waits without freezing. What is
    // typed meanwhile (the next customer's codes) reaches the window once
    // this sale is done; the keys and buttons that finish or change a sale
    // are off while it waits, so a second press sells nothing.
    for (QShortcut* shortcut : _shortcuts) shortcut->setEnabled(false);
    struct Restore {
      QList<QShortcut*>& shortcuts;
      qint64& ended_at;
      ~Restore() {
        for (QShortcut* shortcut : shortcuts) shortcut->setEnabled(true);
        ended_at = input_clock_ms();
      }
    } restore{_shortcuts, sale_wait_ended_ms_};
    // Only a shop that e-invoices sends the sale to the tax authority meanwhile.
    bool einvoicing = false;
    try {
      einvoicing = EInvoicingService().enabled_with(pos_settings);
    } catch (const std::exception&) {
    }
    run_while_waiting(this, tr_text(einvoicing ? QStringLiteral("pos.waiting_send") : QStringLiteral("pos.waiting_save")),
                      [&] {
      result = sale_save_.save(invoice, items, [&](const Record& keyed, const Records& lines) {
        sent = keyed;
        sent_items = lines;
        return sales_service->complete_sale(user_id(), keyed, lines);
      });
    }, shortcut_grid_ ? shortcut_grid_->parentWidget() : nullptr);
  } catch (const OutcomeUnknownError& error) {
    // Not a failure: the cart and its key stay, and saving again finishes it.
    if (!unconfirmed_sale_) unconfirmed_sale_ = UnconfirmedSale{sent, sent_items, change};
    prompts_->warning(this, tr_text(QStringLiteral("network.save_unconfirmed")),
                      translator.refusal(error_text(error)));
    return false;
  } catch (const ServerUnavailableError& error) {
    // Nothing of this save reached the main device, but an earlier one of
    // the same cart may be stored: that one is still not known.
    if (sale_save_.unconfirmed()) {
      prompts_->warning(this, tr_text(QStringLiteral("network.save_unconfirmed")),
                        tr_text(QStringLiteral("pos.save_still_unconfirmed"),
                                {{QStringLiteral("reason"), translator.refusal(error_text(error))}}));
    } else {
      prompts_->warning(this, tr_text(QStringLiteral("pos.save_failed")), translator.refusal(error_text(error)));
    }
    return false;
  } catch (const DocumentChangedError& error) {
    // Not a failure either: the cart as it was is a sale that stands.
    prompts_->warning(this, tr_text(QStringLiteral("pos.changed_cart_title")),
                      tr_text(QStringLiteral("pos.changed_cart_stored"), {{QStringLiteral("number"), error.number()}}));
    return false;
  } catch (const std::exception& error) {
    prompts_->warning(this, tr_text(QStringLiteral("pos.save_failed")), translator.refusal(error_text(error)));
    return false;
  }
  _after_sale(invoice, result, change);
  return true;
}

void PosDialog::_after_sale(const Record& invoice, const Record& result, double change) {
  // The sale is stored. Whatever fails from here on is reported on its own;
  // the cart is always cleared so that the same sale cannot be stored twice.
  QStringList later_errors;
  const auto step = [this, &later_errors](const char* what, const std::function<void()>& work) {
    try {
      work();
    } catch (const std::exception& error) {
      logger().exception(QStringLiteral("بعد حفظ الفاتورة: ") + QString::fromUtf8(what), error);
      // A main device gone after the sale fails every later step alike.
      const QString text = translator.refusal(error_text(error));
      if (!later_errors.contains(text)) later_errors << text;
    }
  };
  const qint64 invoice_id = to_int(result.value(QStringLiteral("id")));
  const QString stored_no = result.value(QStringLiteral("invoice_no")).toString();
  const QString method = invoice.value(QStringLiteral("payment_method")).toString();

  std::optional<Record> printed;
  step("read back", [&] {
    // A main device sends the stored sale back with its answer.
    const QVariant sent_back = result.value(QStringLiteral("read_back"));
    printed = sent_back.typeId() == QMetaType::QVariantMap ? sent_back.toMap() : sales_service->get_invoice(invoice_id);
  });

  // The sale's cash movement was written with the sale itself.
  const bool cashier_recorded = result.value(QStringLiteral("cash_recorded"), true).toBool();

  if (loaded_held_invoice_id) {
    const qint64 held = *loaded_held_invoice_id;
    step("held sale", [&] { sales_service->release_resumed_held_sale(held, user_id(), result); });
  }
  // The cart sold was parked too, by a hold whose answer was lost: that
  // hold is carried on by the sale and leaves the list of held sales.
  if (hold_save_.unconfirmed() && hold_of_ == sale_save_.key()) {
    step("unconfirmed hold", [&] {
      if (const std::optional<Record> held = hold_save_.settle()) {
        const qint64 id = to_int(held->value(QStringLiteral("id")));
        if (!loaded_held_invoice_id || *loaded_held_invoice_id != id)
          sales_service->release_resumed_held_sale(id, user_id(), result);
      }
    });
  }

  if (printed) {
    (*printed)[QStringLiteral("printed_by")] = user_display_name();
    (*printed)[QStringLiteral("change")] = change;
  }
  if ((method.contains(QStringLiteral("نقد")) || method.contains(QStringLiteral("Cash")) ||
       method.contains(QStringLiteral("مختلط")) || method.contains(QStringLiteral("Mixed"))) &&
      is_truthy(pos_settings.value(QStringLiteral("pos_cash_drawer_enabled"), false)) &&
      is_truthy(pos_settings.value(QStringLiteral("pos_open_drawer_after_cash_sale"), false))) {
    const QString printer = pos_settings.value(QStringLiteral("pos_default_printer")).toString().trimmed();
    const QString command =
        pos_settings.value(QStringLiteral("pos_cash_drawer_command"), QStringLiteral("27,112,0,25,250"))
            .toString()
            .trimmed();
    if (!printer.isEmpty() && !command.isEmpty()) step("cash drawer", [&] { kick_cash_drawer(printer, command); });
  }

  if (printed) {
    step("print", [&] { _after_sale_print_decision(*printed, cashier_recorded); });
  } else if (!cashier_recorded) {
    later_errors << tr_text(QStringLiteral("pos.cashier_not_recorded")).trimmed();
  }
  step("e-invoicing warning", [&] { _warn_if_einvoicing_failed(result); });
  // The next number and the cards (with the balances the sale has just
  // changed) asked at once; a read that failed is asked again in its step,
  // which tells its error.
  std::optional<QString> next_no;
  std::optional<Records> picker;
  try {
    read_together({[&] { next_no = sales_service->next_invoice_no(); }, [&] { picker = _picker_rows(QString()); }});
  } catch (const std::exception&) {
  }
  step("new invoice", [&] { _clear_invoice(next_no); });
  step("picker", [&] {
    if (picker && barcode_input->text().isEmpty()) _show_products(std::move(*picker));
    else _load_products(barcode_input->text());
  });
  if (!pending_einvoice_notice_.isEmpty()) _show_einvoice_notice(std::exchange(pending_einvoice_notice_, QString()));

  if (!later_errors.isEmpty()) {
    prompts_->warning(this, tr_text(QStringLiteral("pos.saved_title")),
                      tr_text(QStringLiteral("pos.saved_message"), {{QStringLiteral("number"), stored_no}}) +
                          QLatin1Char('\n') + later_errors.join(QLatin1Char('\n')));
  }
}

PosDialog::CartFate PosDialog::_settle_unconfirmed_sale() {
  if (!unconfirmed_sale_) return CartFate::Unsold;
  if (finishing_) return CartFate::Kept;
  const Busy busy{finishing_};
  std::optional<Record> stored;
  try {
    stored = sale_save_.ask();
  } catch (const ServerUnavailableError&) {
    // Nobody can tell yet: the cart stays unless the cashier knows it was
    // not sold.
    return prompts_->question(this, tr_text(QStringLiteral("network.save_unconfirmed")),
                              tr_text(QStringLiteral("pos.unconfirmed_sale_away")))
               ? CartFate::Released
               : CartFate::Kept;
  } catch (const std::exception& error) {
    prompts_->warning(this, tr_text(QStringLiteral("network.save_unconfirmed")), translator.refusal(error_text(error)));
    return CartFate::Kept;
  }
  if (!stored) {
    unconfirmed_sale_.reset();
    prompts_->information(this, tr_text(QStringLiteral("pos.unconfirmed_sale_not_stored_title")),
                          tr_text(QStringLiteral("pos.unconfirmed_sale_not_stored")));
    return CartFate::Unsold;
  }
  // Stored: the records as they were sent are answered with that sale,
  // which is then finished as any other (print, drawer, a new cart).
  const UnconfirmedSale sale = *unconfirmed_sale_;
  return _store_sale(sale.invoice, sale.items, sale.change) ? CartFate::Sold : CartFate::Kept;
}

void PosDialog::_after_sale_print_decision(const Record& invoice, bool cashier_recorded) {
  if (is_truthy(pos_settings.value(QStringLiteral("pos_auto_print_invoice"), false))) {
    _handle_invoice_print(invoice);
    if (!cashier_recorded) {
      QString text = tr_text(QStringLiteral("pos.cashier_not_recorded"));
      if (text.startsWith(QLatin1Char('\n'))) text.remove(0, 1);
      prompts_->warning(this, tr_text(QStringLiteral("pos.saved_title")), text);
    }
    return;
  }
  QString text = tr_text(QStringLiteral("pos.after_sale_print_message"),
                         {{QStringLiteral("number"), invoice.value(QStringLiteral("invoice_no")).toString()}});
  if (!cashier_recorded) text += tr_text(QStringLiteral("pos.cashier_not_recorded"));
  switch (prompts_->after_sale_print(this, tr_text(QStringLiteral("pos.after_sale_print_title")), text,
                                     tr_text(QStringLiteral("pos.print_direct")),
                                     tr_text(QStringLiteral("pos.preview_invoice")),
                                     tr_text(QStringLiteral("pos.new_invoice_no_print")))) {
    case PosPrompts::PrintChoice::Print:
      _print_invoice_data(invoice, false);
      break;
    case PosPrompts::PrintChoice::Preview:
      _preview_invoice_data(invoice);
      break;
    case PosPrompts::PrintChoice::NewInvoice:
      break;
  }
}

void PosDialog::_warn_if_einvoicing_failed(const Record& result) {
  const QString status = result.value(QStringLiteral("einvoicing_status")).toString();
  // Held back before it was signed: the sale is kept and goes with a
  // resend once the cause is put right, so the cashier is told in the
  // window and the next sale goes on.
  if (status == QLatin1String("NOT_SENT")) {
    pending_einvoice_notice_ =
        tr_text(QStringLiteral("pos.einvoice_not_sent"),
                {{QStringLiteral("number"), result.value(QStringLiteral("invoice_no")).toString()},
                 {QStringLiteral("message"),
                  einvoice_kept_reason_text(translator, result.value(QStringLiteral("einvoicing_message")).toString())}});
    return;
  }
  if (status != QLatin1String("FAILED")) return;
  // A refusal is final: the authority's own rules and messages say why.
  const auto [title, text] = einvoice_failed_box(translator, QStringLiteral("sales_invoice"),
                                                 result.value(QStringLiteral("id")),
                                                 result.value(QStringLiteral("einvoicing_message")).toString());
  prompts_->warning(this, title, text);
}

void PosDialog::_open_cashier_session() {
  const QString title = tr_text(QStringLiteral("cashier.open_session"));
  const QString failed = tr_text(QStringLiteral("cashier.open_failed"));
  if (!cashier_service || user_id() == 0) {
    prompts_->warning(this, failed, tr_text(QStringLiteral("cashier.no_open_session")));
    return;
  }
  if (const std::optional<Record> session = cashier_service->get_open_session(user_id())) {
    prompts_->information(
        this, title,
        tr_text(QStringLiteral("cashier.open_status"),
                {{QStringLiteral("number"), session->value(QStringLiteral("session_no")).toString()},
                 {QStringLiteral("amount"), _fmt(session->value(QStringLiteral("expected_amount")))}}));
    return;
  }
  const std::optional<double> amount =
      prompts_->amount_input(this, title, tr_text(QStringLiteral("cashier.opening_amount")),
                             pos_currency_decimals(pos_settings));
  if (!amount) return;
  try {
    const Record opened = cashier_service->open_session(user_id(), *amount);
    prompts_->information(this, title,
                          tr_text(QStringLiteral("cashier.opened")) + QStringLiteral(": ") +
                              opened.value(QStringLiteral("session_no")).toString());
  } catch (const std::exception& error) {
    prompts_->warning(this, failed, translator.refusal(error_text(error)));
  }
}

// ---------------------------------------------------------------- printing

QString PosDialog::_invoice_print_size() {
  const QString size = pos_settings.value(QStringLiteral("invoice_print_size")).toString();
  return size.isEmpty() ? QStringLiteral("80mm") : size;
}

std::unique_ptr<QPrinter> PosDialog::_invoice_printer() {
  const QString size = _invoice_print_size();
  std::unique_ptr<QPrinter> printer = invoice_printer(size);
  const QString name = pos_settings.value(QStringLiteral("pos_default_printer")).toString().trimmed();
  if (!name.isEmpty()) {
    printer->setPrinterName(name);
    apply_paper_size(*printer, size);
  }
  return printer;
}

void PosDialog::_render_invoice_data(QPrinter* printer, const Record& invoice) {
  QVariantMap store = settings_service->get_store_settings();
  render_invoice(*printer, invoice, store, _invoice_print_size());
}

void PosDialog::_print_invoice_data(const Record& invoice, bool show_dialog) {
  if (invoice_output) {
    invoice_output->print(invoice);
    return;
  }
  const QString size = _invoice_print_size();
  std::unique_ptr<QPrinter> printer = _invoice_printer();
  if (show_dialog) {
    QPrintDialog dialog(printer.get(), this);
    propose_print_file(dialog, QStringLiteral("invoice.pdf"));
    if (dialog.exec() != QDialog::Accepted) return;
    apply_paper_size(*printer, size);
  }
  _render_invoice_data(printer.get(), invoice);
}

void PosDialog::_preview_invoice_data(const Record& invoice) {
  if (invoice_output) {
    invoice_output->preview(invoice);
    return;
  }
  std::unique_ptr<QPrinter> printer = _invoice_printer();
  QPrintPreviewDialog preview(printer.get(), this);
  set_up_invoice_preview(preview, _invoice_print_size(), tr_text(QStringLiteral("sales.preview_title")),
                         translator.direction(), [this, &invoice](QPrinter& target) {
                           guarded("preview", [&] { _render_invoice_data(&target, invoice); });
                         });
  for (const QString& key : {QStringLiteral("Return"), QStringLiteral("Enter")}) {
    auto* shortcut = new QShortcut(QKeySequence(key), &preview);
    connect(shortcut, &QShortcut::activated, this, [this, &invoice, &preview] {
      guarded("print from preview", [&] { _print_preview_invoice(invoice, &preview); });
    });
  }
  preview.exec();
}

void PosDialog::_print_preview_invoice(const Record& invoice, QPrintPreviewDialog* preview) {
  _print_invoice_data(invoice, false);
  preview->accept();
}

void PosDialog::_handle_invoice_print(const Record& invoice, bool force_preview) {
  if (force_preview || is_truthy(pos_settings.value(QStringLiteral("pos_preview_before_print"), true))) {
    _preview_invoice_data(invoice);
  } else {
    _print_invoice_data(invoice, false);
  }
}

Record PosDialog::_current_invoice_print_data() {
  Record data = _collect_invoice();  // refuses a figure that does not read
  const double typed_paid = _required_figure(paid_input->text(), QStringLiteral("pos.paid"), _money_rule());
  data.insert(QStringLiteral("invoice_date"), QString());
  data.insert(QStringLiteral("printed_by"), user_display_name());
  data.insert(QStringLiteral("subtotal"), _to_float(subtotal_label->text()));
  data.insert(QStringLiteral("total"), _to_float(total_label->text()));
  data.insert(QStringLiteral("remaining"), _to_float(remaining_label->text()));
  QVariantList items;
  for (const Record& item : _collect_items()) items << item;
  data.insert(QStringLiteral("items"), items);
  data.insert(QStringLiteral("payments"),
              QVariantList{QVariantMap{{QStringLiteral("method"), payment_method_value()},
                                       {QStringLiteral("amount"), typed_paid}}});
  data.insert(QStringLiteral("status"), QStringLiteral("draft"));
  // The draft shows what the screen shows: the amount in the paid field (up
  // to the total), beside the remaining amount of the same screen.
  data.insert(QStringLiteral("paid"),
              std::min(effective_paid(typed_paid, _total_val), _to_float(total_label->text())));
  return data;
}

void PosDialog::_print_receipt() {
  if (invoice_table->rowCount() == 0) {
    prompts_->warning(this, tr_text(QStringLiteral("common.print")), tr_text(QStringLiteral("pos.no_print_items")));
    return;
  }
  try {
    _handle_invoice_print(_current_invoice_print_data());
  } catch (const std::exception& error) {
    // A printer that is missing or refuses the job is a message, not a silence.
    prompts_->warning(this, tr_text(QStringLiteral("common.print")), translator.refusal(error_text(error)));
  }
}

void PosDialog::_print_last_invoice() {
  try {
    if (_requires_open_cashier_session() && !_has_open_cashier_session()) {
      prompts_->warning(this, tr_text(QStringLiteral("common.warning")),
                        tr_text(QStringLiteral("cashier.no_open_session")));
      return;
    }
    // Shifts belong to users, not warehouses: the window's own warehouse.
    std::optional<Record> last;
    for (const Record& row : sales_service->list_invoices(QString(), _user_warehouse_id)) {
      if (row.value(QStringLiteral("status")).toString() == QLatin1String("completed")) {
        last = row;
        break;
      }
    }
    if (!last) {
      prompts_->information(this, tr_text(QStringLiteral("pos.title")),
                            translator.refusal(QStringLiteral("لا توجد فواتير سابقة لطباعتها")));
      return;
    }
    _preview_invoice_data(sales_service->get_invoice(to_int(last->value(QStringLiteral("id")))));
  } catch (const std::exception& error) {
    prompts_->warning(this, tr_text(QStringLiteral("common.error")), translator.refusal(error_text(error)));
  }
}

}  // namespace tarnu
