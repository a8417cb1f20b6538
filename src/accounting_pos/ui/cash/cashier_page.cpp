/*
 * Shows a user's cash shift above a searchable list of shifts and the movements of the selected
 * one. The constructor builds the widgets and then calls refresh, which asks the service for the
 * open shift, notes its id for closing and reloads both tables. Opening and closing read a typed
 * amount, call the service, report the outcome and refresh again after success. Selecting a shift
 * loads its movements through the id in a hidden column, and editing and deleting find their shift
 * by that same id. An opening is sent with a key that survives failure, while a close is tied to
 * the noted shift id.
 */
#include "accounting_pos/ui/cash/cashier_page.h"
#include "accounting_pos/ui/widgets/typed_figure.h"

#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include "accounting_pos/core/money.h"
#include "accounting_pos/core/local_time.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/services/cashier_service.h"
#include "accounting_pos/ui/admin/admin_screen_support.h"
#include "accounting_pos/ui/shell/main_window.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "accounting_pos/ui/shell/keyed_form.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/widgets/amount_text.h"
#include "accounting_pos/ui/widgets/classic_frames.h"
#include "accounting_pos/utils/audit_logger.h"

namespace tarnu {

namespace {

// A time stamp reads date first, then the clock, in a right-to-left table too.
QString stamp_text(const QString& text) {
  // Digits carry no strong direction, so in a right-to-left cell the date and the clock would be
  // laid out as separate runs with the clock read first. The invisible left-to-right marks at both
  // ends hold them in order. Empty text stays empty, so a blank stamp gets no stray marks.
  return text.isEmpty() ? text : QStringLiteral("\u200E") + text + QStringLiteral("\u200E");
}

// Converts from UTC before adding the marks. It suits the movements' stamps only; shift times
// passed through it would be shifted a second time.
QString local_stamp(const QVariant& value) { return stamp_text(utc_text_to_local(plain_text(value))); }

}  // namespace

// The parameters share their names with the members. In the body, cashier_service means the
// parameter, which is empty after the move, so the service is reached through the methods, which
// see the member.
CashierPage::CashierPage(std::shared_ptr<CashierService> cashier_service, const QVariantMap& user, QWidget* parent)
    : QWidget(parent),
      cashier_service(std::move(cashier_service)),
      user(user),
      can_admin_sessions(holds_sessions_admin(user)),
      translator(screen_translator()) {
  setObjectName(QStringLiteral("internalPage"));
  setLayoutDirection(translator.direction());
  // The widgets must exist before refresh runs, because it writes to session_status and the tables
  // without checking them.
  _build_ui();
  refresh();
  // Gets the same opening_save_ object that _open_session saves through; closings are not covered
  // by it.
  ask_before_leaving(*this, opening_save_, translator);
}

QString CashierPage::tr_text(const QString& key, const QVariantMap& values) const {
  return translator.text(key, values);
}

// The id that opening, closing and looking up the open shift are done under, with 0 as the
// fallback.
qint64 CashierPage::_user_id() const { return to_int(user.value(QStringLiteral("id")), 0); }

// The label is created without a parent; the layout it is added to gives it one, and that parent
// then deletes it.
QLabel* CashierPage::_label(const QString& text) {
  auto* label = new QLabel(text);
  label->setObjectName(QStringLiteral("fieldLabel"));
  return label;
}

void CashierPage::_build_ui() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(8);
  auto* title = page_title(tr_text(QStringLiteral("cashier.title")));
  layout->addWidget(title);
  // With stretch 0 against 1, extra window height goes to the shift list and this panel keeps its
  // own height.
  layout->addWidget(_current_session_panel(), 0);
  layout->addWidget(_sessions_panel(), 1);
}

QFrame* CashierPage::_current_session_panel() {
  auto* frame = group_frame();
  auto* grid = new QGridLayout(frame);
  grid->setContentsMargins(10, 10, 10, 10);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(8);

  session_status = new QLabel(QStringLiteral("-"));
  session_status->setObjectName(QStringLiteral("summaryValueLabel"));
  const auto input = [](const QString& text) {
    auto* edit = new QLineEdit(text);
    edit->setObjectName(QStringLiteral("compactInput"));
    return edit;
  };
  // Both amounts start as zero written in the currency's decimals. If a shift is open, refresh
  // then replaces the closing amount with the expected one.
  opening_amount = input(money_text(0.0, money_decimals));
  closing_amount = input(money_text(0.0, money_decimals));
  notes_input = input(QString());

  const auto button = [this](const QString& key, const char* name, QStyle::StandardPixmap icon) {
    auto* b = new QPushButton(style()->standardIcon(icon), tr_text(key));
    b->setObjectName(QString::fromLatin1(name));
    return b;
  };
  auto* open_button = button(QStringLiteral("cashier.open_session"), "posFinishButton", QStyle::SP_DialogApplyButton);
  auto* close_button =
      button(QStringLiteral("cashier.close_session"), "posDangerButton", QStyle::SP_DialogCloseButton);
  auto* refresh_button = button(QStringLiteral("common.refresh"), "posSecondaryButton", QStyle::SP_BrowserReload);
  connect(open_button, &QPushButton::clicked, this, &CashierPage::_open_session);
  connect(close_button, &QPushButton::clicked, this, &CashierPage::_close_session);
  connect(refresh_button, &QPushButton::clicked, this, &CashierPage::refresh);

  // The grid has four columns, label and field twice. The status and the notes span the last
  // three, and only the field columns 1 and 3 stretch.
  grid->addWidget(_label(tr_text(QStringLiteral("cashier.session_status"))), 0, 0);
  grid->addWidget(session_status, 0, 1, 1, 3);
  grid->addWidget(_label(tr_text(QStringLiteral("cashier.opening_amount"))), 1, 0);
  grid->addWidget(opening_amount, 1, 1);
  grid->addWidget(_label(tr_text(QStringLiteral("cashier.closing_amount"))), 1, 2);
  grid->addWidget(closing_amount, 1, 3);
  grid->addWidget(_label(tr_text(QStringLiteral("field.notes"))), 2, 0);
  // One notes field serves both actions: its trimmed text goes with an opening as well as with a
  // close.
  grid->addWidget(notes_input, 2, 1, 1, 3);
  auto* buttons = new QHBoxLayout();
  buttons->addWidget(open_button);
  buttons->addWidget(close_button);
  buttons->addWidget(refresh_button);
  buttons->addStretch(1);
  grid->addLayout(buttons, 3, 0, 1, 4);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  return frame;
}

QFrame* CashierPage::_sessions_panel() {
  auto* frame = group_frame();
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(8);

  auto* row = new QHBoxLayout();
  search_input = new QLineEdit();
  search_input->setObjectName(QStringLiteral("compactInput"));
  search_input->setPlaceholderText(tr_text(QStringLiteral("cashier.search")));
  // The new text arrives as the search term, so each edit of the field queries the service again
  // and moves the selection to the first row found.
  connect(search_input, &QLineEdit::textChanged, this, &CashierPage::_load_sessions);
  row->addWidget(search_input, 1);
  // Without the right these two buttons are never created, so any other code that uses edit_button
  // or delete_button has to allow for that.
  if (can_admin_sessions) {
    edit_button = new QPushButton(tr_text(QStringLiteral("cashier.edit_shift")));
    edit_button->setObjectName(QStringLiteral("posSecondaryButton"));
    connect(edit_button, &QPushButton::clicked, this, &CashierPage::_edit_selected_session);
    delete_button = new QPushButton(tr_text(QStringLiteral("cashier.delete_shift")));
    delete_button->setObjectName(QStringLiteral("posDangerButton"));
    connect(delete_button, &QPushButton::clicked, this, &CashierPage::_delete_selected_session);
    row->addWidget(edit_button);
    row->addWidget(delete_button);
  }
  layout->addLayout(row);

  const auto table = [this](const QStringList& headers) {
    auto* t = new QTableWidget(0, int(headers.size()));
    t->setObjectName(QStringLiteral("classicDataTable"));
    t->setHorizontalHeaderLabels(headers);
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Cells are read-only; a shift is changed only through the edit dialog, which goes through the
    // service.
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return t;
  };
  // Ten columns, whose order must match the cells written in _load_sessions. Column 0 holds the
  // shift id and column 1 its number, and other methods read both by position.
  QStringList session_headers{QStringLiteral("id")};
  for (const char* key : {"cashier.session_no", "cashier.user", "cashier.opened_at", "cashier.closed_at",
                          "cashier.opening", "cashier.expected", "cashier.actual", "cashier.difference",
                          "cashier.status"})
    session_headers << tr_text(QString::fromLatin1(key));
  sessions_table = table(session_headers);
  // Hidden but still filled: _load_movements and _selected_session_id read the shift id from this
  // column.
  sessions_table->setColumnHidden(0, true);
  connect(sessions_table, &QTableWidget::itemSelectionChanged, this, &CashierPage::_load_movements);
  layout->addWidget(sessions_table, 2);

  QStringList movement_headers;
  // These five headers must stay in the order of the cells written in _load_movements.
  for (const char* key : {"cashier.date", "cashier.type", "cashier.reference", "cashier.amount", "cashier.statement"})
    movement_headers << tr_text(QString::fromLatin1(key));
  movements_table = table(movement_headers);
  layout->addWidget(movements_table, 1);
  return frame;
}

// Brings the status line, the shift to close and both tables up to date. It runs at construction,
// from the refresh button and after each successful change.
void CashierPage::refresh() {
  const auto session = cashier_service->get_open_session(_user_id());
  // No result and an empty record both count as having no open shift.
  if (session && !session->isEmpty()) {
    const QString expected = amount_display(session->value(QStringLiteral("expected_amount")), money_decimals);
    session_status->setText(tr_text(QStringLiteral("cashier.open_status"),
                                    {{"number", session->value(QStringLiteral("session_no")).toString()},
                                     {"amount", expected}}));
    // Offers the expected amount as the counted one. This replaces whatever was typed in the
    // field, also when the user only pressed refresh.
    closing_amount->setText(expected);
    // Notes which shift the screen is showing, so that _close_session names that very shift to the
    // service.
    closing_session_id_ = stored_whole(session->value(QStringLiteral("id")));
  } else {
    // A close not confirmed yet keeps naming its shift.
    if (!closing_unconfirmed_) closing_session_id_ = 0;
    session_status->setText(tr_text(QStringLiteral("cashier.no_open_session")));
  }
  // Passes the current search text on, so a refresh keeps the list filtered.
  _load_sessions(search_input ? search_input->text() : QString());
}

// Opens a shift in three steps: check the amount, save under a key, and start a new key only once
// the service has accepted it.
void CashierPage::_open_session() {
  const QString failed = tr_text(QStringLiteral("cashier.open_failed"));
  const TypedFigure amount =
      read_amount_field(opening_amount->text(), translator, QStringLiteral("cashier.opening_amount"), money_decimals);
  // A refused amount ends here, before the service is called or a key is used, and the field's own
  // refusal text is shown.
  if (!amount) {
    prompter().warning(this, failed, amount.refusal);
    return;
  }
  try {
    // Whose shift it is belongs to what the opening says.
    const Record said{{QStringLiteral("user"), _user_id()},
                      {QStringLiteral("opening"), *amount},
                      {QStringLiteral("notes"), notes_input->text().trimmed()}};
    // The save hands back a keyed record, and document_key takes from it the key sent along with
    // the opening. The values in the call repeat those in the record above, so a change to one
    // must be made in the other.
    opening_save_.save(said, [&](const Record& keyed) {
      return cashier_service->open_session(_user_id(), *amount, notes_input->text().trimmed(), document_key(keyed));
    });
  } catch (const std::exception& error) {
    // The key stays: opening again finishes an unconfirmed opening.
    opening_save_.tell_failure(this, translator, error, QStringLiteral("cashier.open_failed"),
                               translator.refusal(error_text(error)));
    return;
  }
  // Reached only after success. Without it the next opening would still go out under the finished
  // one's key and could be taken for a repeat of it.
  opening_save_.start_new();
  prompter().information(this, tr_text(QStringLiteral("message.saved")), tr_text(QStringLiteral("cashier.opened")));
  refresh();
}

// Closes the shift noted by refresh with the counted amount. The service returns a record that
// tells whether this call closed the shift or found it closed already.
void CashierPage::_close_session() {
  const QString failed = tr_text(QStringLiteral("cashier.close_failed"));
  const TypedFigure amount =
      read_amount_field(closing_amount->text(), translator, QStringLiteral("cashier.closing_amount"), money_decimals);
  if (!amount) {
    prompter().warning(this, failed, amount.refusal);
    return;
  }
  Record closed;
  try {
    closed = cashier_service->close_session(_user_id(), *amount, notes_input->text().trimmed(), closing_session_id_);
  } catch (const std::exception& error) {
    // The shift stays named: closing again tells how an unconfirmed close ended.
    prompter().warning(this, keyed_save_title(translator, error, closing_unconfirmed_, QStringLiteral("cashier.close_failed")),
                       translator.refusal(error_text(error)));
    return;
  }
  // Must be cleared before refresh below. While it is set, refresh keeps the old shift id when no
  // shift is open; once cleared, the id goes back to 0.
  closing_unconfirmed_ = false;
  // The close was stored earlier, so the message gives the stored counted, expected and difference
  // figures, which need not match what is in the field now.
  if (closed.value(QStringLiteral("already_stored")).toBool()) {
    const auto figure = [&](const char* name) {
      return amount_display(closed.value(QString::fromLatin1(name)), money_decimals);
    };
    prompter().information(this, tr_text(QStringLiteral("message.saved")),
                           tr_text(QStringLiteral("cashier.closed_as_stored"),
                                   {{"number", closed.value(QStringLiteral("session_no")).toString()},
                                    {"counted", figure("closing_amount")},
                                    {"expected", figure("expected_amount")},
                                    {"difference", figure("difference")}}));
  } else {
    prompter().information(this, tr_text(QStringLiteral("message.saved")), tr_text(QStringLiteral("cashier.closed")));
  }
  refresh();
}

// Refills the shift list for a search term, selects the first row and brings the movements in line
// with it. With no shifts found there is no current row, so the movements table is emptied.
void CashierPage::_load_sessions(const QString& term) {
  const Records sessions = cashier_service->list_sessions(term);
  sessions_table->setRowCount(int(sessions.size()));
  for (int row = 0; row < sessions.size(); ++row) {
    const Record& s = sessions[row];
    // Any status other than "open" is shown as closed.
    const bool open = s.value(QStringLiteral("status")).toString() == QLatin1String("open");
    set_table_row(sessions_table, row,
                  {s.value(QStringLiteral("id")), s.value(QStringLiteral("session_no")),
                   // Shift times are written in local time already, unlike the
                   // movements' database stamps.
                   s.value(QStringLiteral("user_name")), stamp_text(plain_text(s.value(QStringLiteral("opened_at")))),
                   stamp_text(plain_text(s.value(QStringLiteral("closed_at")))),
                   amount_display(s.value(QStringLiteral("opening_amount")), money_decimals),
                   amount_display(s.value(QStringLiteral("expected_amount")), money_decimals),
                   amount_display(s.value(QStringLiteral("closing_amount")), money_decimals),
                   amount_display(s.value(QStringLiteral("difference")), money_decimals),
                   tr_text(open ? QStringLiteral("cashier.open_state") : QStringLiteral("cashier.closed_state"))});
  }
  // The newest shift becomes the current row (selectRow alone sets none
  // while the table has no width yet).
  if (!sessions.isEmpty())
    sessions_table->setCurrentCell(0, 1, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  // Reselecting an already selected row emits nothing: reload explicitly.
  _load_movements();
}

// Shows the movements of the current shift. It runs on each selection change and once more at the
// end of _load_sessions.
void CashierPage::_load_movements() {
  const int row = sessions_table->currentRow();
  // currentRow is -1 when nothing is current, and a row may lack its id cell; both end up as a
  // null item.
  const QTableWidgetItem* id_item = row < 0 ? nullptr : sessions_table->item(row, 0);
  if (!id_item) {
    // Clears the rows so that movements of a previously selected shift do not stay under an empty
    // selection.
    movements_table->setRowCount(0);
    return;
  }
  const Records movements = cashier_service->list_movements(cell_id(id_item));
  movements_table->setRowCount(int(movements.size()));
  for (int r = 0; r < movements.size(); ++r) {
    const Record& m = movements[r];
    set_table_row(movements_table, r,
                  {local_stamp(m.value(QStringLiteral("movement_date"))),
                   _movement_title(m.value(QStringLiteral("movement_type")).toString()),
                   plain_text(m.value(QStringLiteral("reference_no"))),
                   amount_display(m.value(QStringLiteral("amount")), money_decimals),
                   translator.cash_note(plain_text(m.value(QStringLiteral("notes"))))});
  }
}

// Translates the six known movement types and shows any other as stored: "sale" is looked up as
// "cashier.sale", while "refund" would appear as "refund". A new type needs both an entry here and
// a translation.
QString CashierPage::_movement_title(const QString& value) const {
  static const QStringList known{QStringLiteral("opening"), QStringLiteral("sale"),    QStringLiteral("receipt"),
                                 QStringLiteral("payment"), QStringLiteral("cash_in"), QStringLiteral("cash_out")};
  return known.contains(value) ? tr_text(QStringLiteral("cashier.") + value) : value;
}

// Gives the id of the current shift. It shows the warning itself when there is none, so callers
// just return on an empty result.
std::optional<qint64> CashierPage::_selected_session_id() {
  const int row = sessions_table->currentRow();
  const QTableWidgetItem* id_item = row < 0 ? nullptr : sessions_table->item(row, 0);
  if (!id_item) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")), tr_text(QStringLiteral("cashier.select_shift_first")));
    return std::nullopt;
  }
  return cell_id(id_item);
}

void CashierPage::_edit_selected_session() {
  // The right is checked here as well: the button is not the only way in.
  if (!holds_sessions_admin(user)) return;
  const auto id = _selected_session_id();
  // An empty result has already been reported to the user; an id of 0 names no shift and ends
  // quietly.
  if (!id || *id == 0) return;
  Record session;
  try {
    // Reads the shift from the service instead of the table, whose cells hold formatted texts and
    // no notes.
    session = cashier_service->get_session(*id);
  } catch (const std::exception& error) {
    prompter().warning(this, tr_text(QStringLiteral("cashier.open_failed")), translator.refusal(error_text(error)));
    return;
  }

  // The dialog lives on the stack and its fields are its children, so their values must be read
  // before this method returns.
  QDialog dialog(this);
  dialog.setWindowTitle(tr_text(QStringLiteral("cashier.edit_shift")));
  dialog.setLayoutDirection(layoutDirection());
  auto* layout = new QVBoxLayout(&dialog);
  auto* form = new QFormLayout();
  const auto input = [&dialog](const QString& text) {
    auto* edit = new QLineEdit(text, &dialog);
    edit->setObjectName(QStringLiteral("compactInput"));
    return edit;
  };
  auto* opening = input(amount_display(session.value(QStringLiteral("opening_amount"), 0), money_decimals));
  auto* actual = input(amount_display(session.value(QStringLiteral("closing_amount")), money_decimals));
  auto* status = new QComboBox(&dialog);
  status->setObjectName(QStringLiteral("compactInput"));
  // Each entry shows a translated name but carries the stored code as its data, so what is saved
  // does not depend on the language.
  status->addItem(tr_text(QStringLiteral("cashier.open_state")), QStringLiteral("open"));
  status->addItem(tr_text(QStringLiteral("cashier.closed_state")), QStringLiteral("closed"));
  // findData gives -1 for an unknown status; max(0, -1) is 0, which selects the open entry.
  status->setCurrentIndex(std::max(0, status->findData(session.value(QStringLiteral("status")).toString())));
  auto* notes = input(plain_text(session.value(QStringLiteral("notes"))));
  form->addRow(tr_text(QStringLiteral("cashier.opening")), opening);
  form->addRow(tr_text(QStringLiteral("cashier.actual")), actual);
  form->addRow(tr_text(QStringLiteral("cashier.status")), status);
  form->addRow(tr_text(QStringLiteral("product.notes_tab")), notes);
  layout->addLayout(form);
  auto* buttons = new QHBoxLayout();
  auto* save = new QPushButton(tr_text(QStringLiteral("action.save")), &dialog);
  save->setObjectName(QStringLiteral("posFinishButton"));
  auto* cancel = new QPushButton(tr_text(QStringLiteral("action.cancel")), &dialog);
  cancel->setObjectName(QStringLiteral("posSecondaryButton"));
  connect(save, &QPushButton::clicked, &dialog, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  buttons->addWidget(save);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);

  // Anything but the save button leaves here, with the shift unchanged.
  if (prompter().exec_dialog(dialog) != QDialog::Accepted) return;
  const QString failed = tr_text(QStringLiteral("cashier.edit_failed"));
  const TypedFigure opening_value =
      read_amount_field(opening->text(), translator, QStringLiteral("cashier.opening"), money_decimals);
  const TypedFigure actual_value =
      read_amount_field(actual->text(), translator, QStringLiteral("cashier.actual"), money_decimals);
  // Both amounts must be readable before anything is sent. If both are refused, the opening
  // amount's refusal is the one shown.
  if (!opening_value || !actual_value) {
    prompter().warning(this, failed, opening_value ? actual_value.refusal : opening_value.refusal);
    return;
  }
  try {
    // The last argument is the id of the user making the change, not of the shift's cashier; it is
    // 0 when there is no signed-in id.
    cashier_service->update_session_admin(*id, *opening_value, *actual_value,
                                          status->currentData().toString(), notes->text(),
                                          current_user_id(user).value_or(0));
    refresh();
  } catch (const std::exception& error) {
    prompter().warning(this, failed, translator.refusal(error_text(error)));
  }
}

// Asks for confirmation by shift number, then deletes by id and refreshes the page.
void CashierPage::_delete_selected_session() {
  // As with editing, the right is checked again here, because this method can be called without
  // its button.
  if (!holds_sessions_admin(user)) return;
  const auto id = _selected_session_id();
  if (!id || *id == 0) return;
  // The row is valid here, since _selected_session_id has just read an id from it. The number only
  // serves the texts shown; a missing cell gives an empty one.
  const QTableWidgetItem* number_item = sessions_table->item(sessions_table->currentRow(), 1);
  const QString number = number_item ? number_item->text() : QString();
  if (!prompter().question(this, tr_text(QStringLiteral("cashier.delete_confirm_title")),
                           tr_text(QStringLiteral("cashier.delete_confirm"), {{QStringLiteral("number"), number}})))
    return;
  // Hands over the wording, the deletion, the way to word a refusal and the refresh to run
  // afterwards. The deletion captures id by reference, so it may run only while this method is
  // still active. Trimming removes the gap an empty shift number would leave at the end of the
  // text.
  change_at_hand(
      this, translator,
      {QStringLiteral("kept_change.delete"),
       tr_text(QStringLiteral("kept_change.cashier_sessions"), {{QStringLiteral("number"), number}}).trimmed(),
       QStringLiteral("cashier.delete_failed")},
      // The deletion, its movements and its audit row are one unit of work.
      [&] { cashier_service->delete_session_admin(*id, current_user_id(user).value_or(0)); },
      [this](const std::exception& error) { return translator.refusal(error_text(error)); }, [this] { refresh(); });
}

}  // namespace tarnu

// Makes the page available under the key "cashier". The page is created without a parent, so the
// caller must give it one or delete it, and it shares ownership of the service with the window.
// The names are qualified because this stands outside the namespace.
TARNU_REGISTER_PAGE("cashier", [](tarnu::MainWindow& w) -> QWidget* {
  return new tarnu::CashierPage(w.cashier_service, w.user);
});
