// Parking and recalling carts, the customer of the sale (drop-down, phone
// look-up with quick registration, loyalty points), the POS settings and
// the price inquiry of the sale window.

#include <QCompleter>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/repositories/customer_repository.h"
#include "accounting_pos/services/customer_service.h"
#include "accounting_pos/services/product_service.h"
#include "accounting_pos/services/sales_service.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/services/device_language.h"
#include "accounting_pos/ui/pos/pos_dialog.h"
#include "accounting_pos/ui/pos/held_invoices_dialog.h"
#include "accounting_pos/ui/pos/smart_money_line_edit.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/utils/permission_checks.h"

namespace tarnu {

namespace {

// Moves a cart between the sale window and the held sales, and keeps the customer drop-down, the
// points line and the configurable columns in step with what the services return. Parking first
// settles a sale whose outcome is open, stores the cart under a save key and then empties the
// window; recalling makes sure of the customer first and only then replaces the cart. Both
// directions share sale_save_, loaded_held_invoice_id and the invoice table with the rest of the
// dialog. Customer look-ups add a missing entry through _ensure_customer_entry before selecting
// it, because the drop-down holds a capped list.
QString error_text(const std::exception& error) {
  if (const auto* known = dynamic_cast<const TarnuException*>(&error)) return known->message();
  return QString::fromUtf8(error.what());
}

// Joins code and name, and for everyone but the walk-in customer the translated suffix and the
// points: code C7, name Ali and 40 points give "C7 - Ali", the suffix, then 40.
// _search_customers_by_text compares typed text with this entry text.
QString customer_entry_text(const Record& customer, const Translator& translator) {
  const qint64 id = to_int(customer.value(QStringLiteral("id")));
  QString text = customer.value(QStringLiteral("code")).toString() + QStringLiteral(" - ") +
                 translator.seeded_name(customer.value(QStringLiteral("name")).toString());
  if (id != WALK_IN_CUSTOMER_ID) {
    text += translator.text(QStringLiteral("pos.customer_points_suffix")) +
            QString::number(to_int(customer.value(QStringLiteral("loyalty_points_balance"))));
  }
  return text;
}

// A customer list of the service is capped; this many rows mean there may be more.
constexpr int kCustomerListCap = 200;

}  // namespace

// ---------------------------------------------------------------- parking

void PosDialog::_hold_invoice() {
  // A sale sent earlier may still lack a confirmed outcome. Parking the cart before that is
  // settled could leave the same goods both sold and held, so only Unsold and Released go on.
  switch (_settle_unconfirmed_sale()) {
    case CartFate::Kept:
    case CartFate::Sold:  // finished as a sale: nothing is left to park
      return;
    case CartFate::Unsold:
    case CartFate::Released:
      break;
  }
  // Refused before a hold key is started or the service is called.
  if (invoice_table->rowCount() == 0) {
    prompts_->warning(this, tr_text(QStringLiteral("common.warning")), tr_text(QStringLiteral("pos.hold_empty")));
    return;
  }
  Record result;
  try {
    // hold_of_ remembers the sale key for which the present hold key was started. A second try
    // with the same cart finds the same sale key and keeps the hold key; a cart begun by
    // _clear_invoice or _load_held_invoice has a new sale key and so gets a new hold key.
    if (hold_of_ != sale_save_.key()) {
      hold_save_.start_new();
      hold_of_ = sale_save_.key();
    }
    result = hold_save_.save(_collect_invoice(), _collect_items(), [&](const Record& parked, const Records& items) {
      return sales_service->hold_sale(user_id(), parked, items);
    });
  } catch (const std::exception& error) {
    // An unconfirmed hold keeps the cart, with its key: parked again it is stored once.
    // In the sale window the cart is the form: the error says to keep it.
    prompts_->warning(this, hold_save_.failure_title(translator, error, QStringLiteral("pos.hold_failed")),
                      translator.refusal(error_text(error)));
    return;
  }
  prompts_->information(
      this, tr_text(QStringLiteral("pos.hold_title")),
      tr_text(QStringLiteral("pos.hold_saved"), {{QStringLiteral("number"), result.value(QStringLiteral("hold_no"))}}));
  // The cart is parked: it leaves the screen whatever fails afterwards, so
  // that it cannot be parked a second time.
  QString later_error;
  // A cart that was itself recalled still has its old held record. That one is released only now,
  // after the new hold is stored, so a failed hold leaves the old record in place.
  try {
    if (loaded_held_invoice_id && *loaded_held_invoice_id != 0)
      sales_service->release_resumed_held_sale(*loaded_held_invoice_id, user_id(), result);
  } catch (const std::exception& error) {
    later_error = translator.refusal(error_text(error));
  }
  // Guarded on its own, so an error while releasing does not keep the cart on screen.
  // _clear_invoice empties the table before it asks for the next invoice number, so the lines are
  // gone even if that request throws.
  try {
    _clear_invoice();
  } catch (const std::exception& error) {
    // The first error wins; the cashier gets one warning for both steps.
    if (later_error.isEmpty()) later_error = translator.refusal(error_text(error));
  }
  if (!later_error.isEmpty()) prompts_->warning(this, tr_text(QStringLiteral("pos.hold_title")), later_error);
}

// The dialog lives on the stack while exec runs. The chosen sale arrives through the signal, not
// through the result code of exec.
void PosDialog::_open_held_invoices() {
  HeldInvoicesDialog dialog(sales_service, user, this);
  connect(&dialog, &HeldInvoicesDialog::invoice_selected, this, [this](const QVariantMap& invoice) {
    guarded("recall held sale", [this, &invoice] { _load_held_invoice(invoice); });
  });
  dialog.exec();
}

// Replaces the cart in a fixed order: customer entry, question about the present cart, header
// fields, lines, totals. Both early returns come before the table is emptied, so a missing
// customer or a "no" from the cashier does not cost the present lines.
void PosDialog::_load_held_invoice(const Record& invoice) {
  // The held customer must be selectable before the cart is replaced: a
  // recall under the customer that happened to be chosen would sell to the
  // wrong account.
  const QVariant held_customer = invoice.value(QStringLiteral("customer_id"));
  // A hold stored with a null or empty customer belongs to the walk-in customer.
  const qint64 customer_id =
      held_customer.isNull() || held_customer.toString().isEmpty() ? WALK_IN_CUSTOMER_ID : to_int(held_customer);
  // The drop-down is filled from a capped list, so an existing customer can be absent from it. The
  // entry is added here without being selected; the selection follows once the old cart is gone.
  if (customer_combo->findData(customer_id) < 0) {
    std::optional<Record> customer;
    try {
      customer = customer_service->load_customer(customer_id);
    } catch (const std::exception& error) {
      prompts_->warning(this, tr_text(QStringLiteral("common.warning")),
                        tr_text(QStringLiteral("pos.held_customer_missing"),
                                {{QStringLiteral("error"), translator.refusal(error_text(error))}}));
      return;
    }
    _ensure_customer_entry(*customer);
  }
  if (!_may_discard_cart()) return;

  // The recalled cart is a document of its own.
  sale_save_.start_new();
  unconfirmed_sale_.reset();
  invoice_table->setRowCount(0);
  current_invoice_no = invoice.value(QStringLiteral("invoice_no")).toString();
  // The held number is kept while it is free. If a sale has taken number 105 since the cart was
  // parked as 105, the cart goes on under the next number.
  if (current_invoice_no.isEmpty() || sales_service->invoice_no_exists(current_invoice_no))
    current_invoice_no = sales_service->next_invoice_no();
  // Marks the cart as recalled, so that parking it again releases this held record. _clear_invoice
  // resets the mark.
  loaded_held_invoice_id = to_int(invoice.value(QStringLiteral("id")));
  invoice_no->setText(current_invoice_no);
  discount_input->setText(_fmt(invoice.value(QStringLiteral("discount"), 0)));
  paid_input->setText(_fmt(invoice.value(QStringLiteral("paid"), 0)));
  // The index is looked up again because the entry may have been added just above.
  customer_combo->setCurrentIndex(customer_combo->findData(customer_id));
  QString method = invoice.value(QStringLiteral("payment_method")).toString();
  if (method.isEmpty()) method = PAYMENT_CASH;
  _set_combo_text(payment_method, method);
  {
    // With signals on, each filled cell would pass for an edit by the cashier, on a row that is
    // still half empty.
    const QSignalBlocker blocker(invoice_table);
    for (const QVariant& line : invoice.value(QStringLiteral("items")).toList()) _add_loaded_item(line.toMap());
  }
  // Nothing was renumbered or summed while the signals were blocked, so both are done once for the
  // whole cart.
  _renumber_rows();
  _recalculate_totals();
  barcode_input->clear();
  barcode_input->setFocus();
}

// Appends one held line in the column order the cart methods count on: 0 product id, 1 line
// number, 2 code, 4 quantity, 5 unit price, 6 discount, 8 delete, with name and total set by their
// own helpers. A missing quantity becomes 1 and missing amounts 0. The stored line total is shown
// as it is, not worked out again.
void PosDialog::_add_loaded_item(const Record& item) {
  const int row = invoice_table->rowCount();
  invoice_table->insertRow(row);
  set_item(row, 0, QString::number(to_int(item.value(QStringLiteral("product_id")))), false);
  set_item(row, 1, QString::number(row + 1), false);
  set_item(row, 2, item.value(QStringLiteral("product_code")).toString(), false);
  _set_name_item(row, item.value(QStringLiteral("product_name")).toString(),
                 item.value(QStringLiteral("product_name_en")).toString(), _item_is_tax_exempt(item));
  set_item(row, 4, _fmt_qty(item.value(QStringLiteral("quantity"), 1)), true);
  set_item(row, 5, _fmt(item.value(QStringLiteral("unit_price"), 0)), true);
  set_item(row, 6, _fmt(item.value(QStringLiteral("discount"), 0)), true);
  _set_line_total(row, _to_float(item.value(QStringLiteral("line_total"), 0)));
  set_item(row, 8, tr_text(QStringLiteral("pos.col_delete")), false);
}

// Uses the flag kept with the line when there is one; otherwise the product is loaded, which costs
// one service call for that line.
bool PosDialog::_item_is_tax_exempt(const Record& item) {
  if (item.contains(QStringLiteral("is_tax_exempt"))) return is_truthy(item.value(QStringLiteral("is_tax_exempt")));
  try {
    return is_truthy(
        product_service->load_product(to_int(item.value(QStringLiteral("product_id")))).value(QStringLiteral("is_tax_exempt")));
  } catch (const std::exception&) {
    // Shown untaxed-or-not only: the sale's tax is the service's. A recall
    // goes on rather than leave half a cart.
    return false;
  }
}

// ---------------------------------------------------------------- customer

void PosDialog::_load_customers() {
  {
    // Clearing and refilling would report a new current entry on the way. The block ends the
    // blocker before _customer_changed is called, once, for the final choice.
    const QSignalBlocker blocker(customer_combo);
    customer_combo->clear();
    for (const Record& customer : customer_service->list_customers()) {
      customer_combo->addItem(customer_entry_text(customer, translator), to_int(customer.value(QStringLiteral("id"))));
    }
    const int walk_in = customer_combo->findData(WALK_IN_CUSTOMER_ID);
    // Falls back from the walk-in customer to the first entry, and to no selection when the list
    // is empty.
    customer_combo->setCurrentIndex(walk_in >= 0 ? walk_in : (customer_combo->count() > 0 ? 0 : -1));
  }
  _customer_changed();
}

// Adds a customer at the end of the drop-down without changing the selection. Returns false for a
// record with id 0 or none; an entry already there counts as success and keeps its text.
bool PosDialog::_ensure_customer_entry(const Record& customer) {
  const qint64 id = to_int(customer.value(QStringLiteral("id")));
  if (id == 0) return false;
  if (customer_combo->findData(id) >= 0) return true;
  const QSignalBlocker blocker(customer_combo);
  // Qt selects the first entry added to an empty combo box by itself, so the previous index, even
  // -1, is put back after adding.
  const int current = customer_combo->currentIndex();
  customer_combo->addItem(customer_entry_text(customer, translator), id);
  customer_combo->setCurrentIndex(current);
  return true;
}

// Reads the chosen customer afresh and rebuilds the points line and the redemption box. The points
// are zeroed first, so a failed load cannot leave the previous customer's balance in force.
// Walk-in or no customer hides both, an unreadable customer is shown as unknown with 0 points, and
// an unreachable server hides both and passes the error on.
void PosDialog::_customer_changed() {
  current_customer_points = 0;
  const std::optional<qint64> id = current_customer_id();
  // The drop-down's text follows the entry (it may hold a search term).
  if (customer_combo->currentIndex() >= 0) {
    customer_combo->setEditText(customer_combo->itemText(customer_combo->currentIndex()));
    customer_combo->lineEdit()->setCursorPosition(0);  // code and name first, where a long entry is cut
  }
  // Unticks as well as hides, so a box nobody can see does not stay ticked. The blocker keeps
  // _toggle_use_points out; the callers recalculate the totals themselves.
  const auto hide_points = [this] {
    const QSignalBlocker blocker(use_points_checkbox);
    use_points_checkbox->setChecked(false);
    use_points_checkbox->hide();
  };
  if (!id || *id == WALK_IN_CUSTOMER_ID) {
    points_label->hide();
    hide_points();
    _recalculate_totals();
    return;
  }
  QString name;
  QString phone;
  try {
    const Record customer = customer_service->load_customer(*id);
    current_customer_points = to_int(customer.value(QStringLiteral("loyalty_points_balance")));
    // A record without a name counts as no customer. The throw ends in the last handler below,
    // which shows the unknown-customer line.
    if (!customer.contains(QStringLiteral("name"))) throw UserError(QStringLiteral("العميل غير موجود"));
    name = customer.value(QStringLiteral("name")).toString().trimmed();
    phone = customer.value(QStringLiteral("phone")).toString().trimmed();
    if (phone.isEmpty()) phone = tr_text(QStringLiteral("pos.customer_no_phone"));
    // The entry was written when the list was loaded; its points are the
    // ones stored now.
    const int index = customer_combo->currentIndex();
    if (index >= 0 && to_int(customer_combo->itemData(index)) == *id) {
      // Rewriting the current entry must not count as a new choice, which would lead back into
      // this method.
      const QSignalBlocker blocker(customer_combo);
      customer_combo->setItemText(index, customer_entry_text(customer, translator));
      customer_combo->setEditText(customer_combo->itemText(index));
      customer_combo->lineEdit()->setCursorPosition(0);
    }
  } catch (const ServerUnavailableError&) {
    // Not an unknown customer, an unknown answer: no one's points are
    // shown, and the window says why.
    current_customer_points = 0;
    points_label->hide();
    hide_points();
    // Done before the error is passed on, so the totals on screen already leave out the points.
    _recalculate_totals();
    throw;
  } catch (const std::exception&) {
    // Zeroed again because the balance may have been read before the missing name raised the
    // error.
    current_customer_points = 0;
    name = tr_text(QStringLiteral("pos.customer_unknown"));
    phone = tr_text(QStringLiteral("pos.customer_no_phone"));
  }
  const double point_value = to_double(pos_settings.value(QStringLiteral("loyalty_point_value"), 0.01), 0.01);
  // 250 points at the fallback value of 0.01 are shown as worth 2.50.
  const double points_value = static_cast<double>(current_customer_points) * point_value;
  QString currency = settings_service->get_store_settings().value(QStringLiteral("currency")).toString();
  if (currency.isEmpty()) currency = QStringLiteral("ر.س");
  currency = translator.currency(currency);
  points_label->setText(tr_text(QStringLiteral("pos.customer_points_line"),
                                {{QStringLiteral("name"), name},
                                 {QStringLiteral("phone"), phone},
                                 {QStringLiteral("points"), QString::number(current_customer_points)},
                                 {QStringLiteral("value"), _fmt(points_value)},
                                 {QStringLiteral("currency"), currency}}));
  points_label->setStyleSheet(QStringLiteral(
      "QLabel { color: #2e7d32; background-color: #e8f5e9; border: 1px solid #c8e6c9; border-radius: 4px; "
      "padding: 4px 10px; font-weight: bold; font-size: 9pt; }"));
  points_label->show();
  // The balance may equal the minimum: with the fallback of 100, a customer with 100 points is
  // offered redemption and one with 99 is not.
  const qint64 min_points = to_int(pos_settings.value(QStringLiteral("loyalty_min_redeem_points"), 100), 100);
  // Paying with points needs the scheme and its redemption switch (a missing
  // switch counts as on, as the rules form loads it).
  if (is_truthy(pos_settings.value(QStringLiteral("loyalty_enabled"), false)) &&
      is_truthy(pos_settings.value(QStringLiteral("loyalty_redeem_enabled"), true)) &&
      current_customer_points >= min_points) {
    use_points_checkbox->show();
  } else {
    hide_points();
  }
  _recalculate_totals();
}

void PosDialog::_toggle_use_points(int) { _recalculate_totals(); }

// Selects the customer with exactly this phone, or offers to register one under it. The phone
// field is cleared only on success, so after a refusal, a cancelled prompt or an error the number
// is still there for another try.
void PosDialog::_search_customer_by_phone() {
  const QString phone = customer_phone_input->text().trimmed();
  if (phone.isEmpty()) return;

  // Exact phone over every customer: the service's search walks the whole
  // list, so its (capped) answer holds the match unless more than the cap
  // contain the phone; only then is the list walked here.
  std::optional<Record> found;
  const Records candidates = customer_service->list_customers(phone);
  for (const Record& customer : candidates) {
    // The service also returns phones that merely contain the text. Typing 0501 must not choose
    // the customer with 050123, hence the comparison of whole phones.
    if (customer.value(QStringLiteral("phone")).toString() == phone) {
      found = customer;
      break;
    }
  }
  // With 199 candidates a miss is final; with 200 the list may have been cut, so the scan decides.
  if (!found && candidates.size() >= kCustomerListCap) {
    db_session([&](Connection& c) {
      CustomerRepository::_scan_customers(c, [&](const Record& customer) {
        // Returning true goes on to the next customer; false ends the scan at the match.
        if (customer.value(QStringLiteral("phone")).toString() != phone) return true;
        found = customer;
        return false;
      });
    });
  }

  if (found) {
    // The match can lie outside the capped drop-down, and an entry has to exist before it can be
    // selected.
    _ensure_customer_entry(*found);
    _set_combo_data(customer_combo, to_int(found->value(QStringLiteral("id"))));
    customer_phone_input->clear();
    _recalculate_totals();
    return;
  }

  if (!prompts_->question(this, tr_text(QStringLiteral("pos.quick_customer_unknown_title")),
                          tr_text(QStringLiteral("pos.quick_customer_unknown"), {{QStringLiteral("phone"), phone}})))
    return;
  const std::optional<QString> typed =
      prompts_->text_input(this, tr_text(QStringLiteral("pos.quick_customer_title")),
                           tr_text(QStringLiteral("pos.quick_customer_name")));
  if (!typed || typed->trimmed().isEmpty()) return;
  try {
    Record customer = customer_service->new_customer_template(_user_warehouse_id);
    customer[QStringLiteral("name")] = typed->trimmed();
    customer[QStringLiteral("phone")] = phone;
    // The save key belongs to the phone. Trying the same phone again after an unconfirmed save
    // reuses the key, so both tries count as one registration; another phone starts a new key.
    if (quick_customer_of_ != phone) {
      quick_customer_save_.start_new();
      quick_customer_of_ = phone;
    }
    const qint64 id = to_int(quick_customer_save_
                          .save(customer,
                                [&](const Record& keyed) {
                                  // The keyed record arrives const, so save_customer gets a copy
                                  // of its own. The new id is wrapped in a Record because the save
                                  // helper hands records back.
                                  Record sent = keyed;
                                  return Record{{QStringLiteral("id"), customer_service->save_customer(user_id(), sent)}};
                                })
                          .value(QStringLiteral("id")));
    // Forgotten once stored, so a later registration under the same phone starts with a new key.
    quick_customer_of_.clear();
    // Reloading selects the walk-in customer, so the new one is selected afterwards. It may fall
    // beyond the cap of the list, in which case it is loaded and added singly.
    _load_customers();
    if (customer_combo->findData(id) < 0) _ensure_customer_entry(customer_service->load_customer(id));
    _set_combo_data(customer_combo, id);
    customer_phone_input->clear();
  } catch (const OutcomeUnknownError& error) {
    // quick_customer_of_ and the phone field stay as they are, so the next try for this phone goes
    // out under the same key.
    prompts_->warning(this, quick_customer_save_.failure_title(translator, error, QString()),
                      tr_text(QStringLiteral("network.save_unconfirmed_form")));
  } catch (const std::exception& error) {
    prompts_->warning(this, tr_text(QStringLiteral("pos.quick_customer_failed_title")),
                      tr_text(QStringLiteral("pos.quick_customer_failed"),
                              {{QStringLiteral("error"), translator.refusal(error_text(error))}}));
  }
}

void PosDialog::_search_customers_by_text() {
  const QString term = customer_combo->currentText().trimmed();
  const int current = customer_combo->currentIndex();
  // Text equal to the current entry is not a search term: without this test an untouched field
  // would be searched for its whole "code - name" caption.
  if (term.isEmpty() || (current >= 0 && term == customer_combo->itemText(current))) return;
  const Records matches = customer_service->list_customers(term);
  for (const Record& customer : matches) _ensure_customer_entry(customer);
  if (matches.size() == 1) {
    _set_combo_data(customer_combo, to_int(matches.first().value(QStringLiteral("id"))));
  } else if (!matches.isEmpty()) {
    // Several: the drop-down's own completion lists them under the text.
    customer_combo->setEditText(term);
    if (QCompleter* completer = customer_combo->completer()) {
      completer->setCompletionPrefix(term);
      completer->complete();
    }
  } else if (current >= 0) {
    // No match: the field returns to the entry still selected, so its text does not name someone
    // other than the customer of the sale.
    customer_combo->setEditText(customer_combo->itemText(current));
  }
}

// ---------------------------------------------------------------- settings, price inquiry

void PosDialog::_apply_pos_settings() {
  _set_combo_text(payment_method,
                  pos_settings.value(QStringLiteral("pos_default_payment_method"), PAYMENT_CASH).toString());
  const QList<QPair<int, QString>> columns = {{2, QStringLiteral("pos_show_barcode_column")},
                                              {5, QStringLiteral("pos_show_price_column")},
                                              {6, QStringLiteral("pos_show_discount_column")},
                                              {7, QStringLiteral("pos_show_total_column")}};
  // A missing switch counts as on. Hidden columns keep their cells, so the row calculation still
  // reads price and discount from them.
  for (const auto& [column, key] : columns) {
    invoice_table->setColumnHidden(column, !is_truthy(pos_settings.value(key, true)));
  }
}

// Reads the settings again after the dialog is accepted and applies them to the open window. The
// new settings and language must be in place before the columns, products and totals are redone,
// because those steps read them.
void PosDialog::_open_pos_settings() {
  const PosSettingsDialogFactory factory = pos_settings_dialog_factory();
  // Shop-wide settings: only for those allowed to change them.
  if (!factory || !has_permission(user, QStringLiteral("settings.manage"))) return;
  // The unique_ptr deletes the dialog on return; the parent alone would keep it until the sale
  // window closes.
  std::unique_ptr<QDialog> dialog(factory(settings_service, user_id(), this));
  if (!dialog || dialog->exec() != QDialog::Accepted) return;
  pos_settings = settings_service->get_system_settings();
  translator.set_language(device_language(*settings_service));
  // The boxes and Qt's own dialogs follow the language switched to, without a restart.
  apply_interface_language(translator.language());
  _apply_pos_settings();
  // The reload below searches for the same text, so a pending live search would only repeat it.
  live_search_timer_->stop();
  _load_products(barcode_input->text());
  _recalculate_totals();
}

void PosDialog::_open_price_inquiry() {
  const PosPriceInquiryFactory factory = pos_price_inquiry_factory();
  if (!factory) return;
  // A missing switch counts as on. A shop that has switched the inquiry off gets this message
  // whatever the user's rights are.
  if (!is_truthy(pos_settings.value(QStringLiteral("pos_price_inquiry_enabled"), true))) {
    prompts_->information(this, tr_text(QStringLiteral("price_inquiry.title")),
                          tr_text(QStringLiteral("pos.price_inquiry_disabled")));
    return;
  }
  // The inquiry shows cost and minimum price: it needs its own right.
  if (!has_permission(user, QStringLiteral("price_inquiry.access"))) {
    prompts_->warning(this, tr_text(QStringLiteral("price_inquiry.title")),
                      translator.refusal(QStringLiteral("ليست لديك صلاحية استعلام الأسعار")));
    return;
  }
  std::unique_ptr<QDialog> dialog(factory(product_service, user, this));
  if (dialog) dialog->exec();
}

}  // namespace tarnu
