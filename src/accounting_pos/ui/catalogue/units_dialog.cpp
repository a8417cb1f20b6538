/*
 * Lets a user list, add, edit and delete units, each with a name, an English name and a symbol.
 * The table is filled from the product service, and selecting a row copies it into the input
 * fields and remembers its id. Add and edit take their values from those fields, while delete
 * works on the table's current row. After a successful add or edit the table is read again from
 * the service, so it shows what was stored. Service failures arrive as exceptions and are shown as
 * translated messages.
 */
#include "accounting_pos/ui/catalogue/units_dialog.h"
#include "accounting_pos/ui/widgets/typed_figure.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include "accounting_pos/core/numbers.h"
#include "accounting_pos/services/product_service.h"
#include "accounting_pos/ui/catalogue/catalog_screens.h"
#include "accounting_pos/ui/shell/main_window.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "accounting_pos/ui/shell/keyed_form.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/widgets/classic_frames.h"
#include "accounting_pos/utils/permission_checks.h"

namespace tarnu {

// The order matters: the translator must be set before the first tr_text() call, and _build_ui()
// creates the table that _load_units() fills.
UnitsDialog::UnitsDialog(std::shared_ptr<ProductService> product_service_, const UserRecord& user_, QWidget* parent)
    : QDialog(parent), product_service(std::move(product_service_)), user(user_) {
  translator = catalog_screen_translator();
  setWindowTitle(tr_text(QStringLiteral("unit.title")));
  setMinimumSize(500, 400);
  setLayoutDirection(translator.direction());
  _build_ui();
  _load_units();
  fit_to_screen(this);
}

void UnitsDialog::_build_ui() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(15, 15, 15, 15);
  root->setSpacing(10);

  auto* form = group_frame();
  auto* row = new QHBoxLayout(form);
  name_input = new QLineEdit();
  name_input->setPlaceholderText(tr_text(QStringLiteral("unit.name_placeholder")));
  name_en_input = new QLineEdit();
  name_en_input->setPlaceholderText(QStringLiteral("English name"));
  symbol_input = new QLineEdit();
  symbol_input->setPlaceholderText(tr_text(QStringLiteral("unit.symbol_placeholder")));
  auto* add_btn = new QPushButton(tr_text(QStringLiteral("action.add")));
  add_btn->setObjectName(QStringLiteral("inlineActionButton"));
  auto* edit_btn = new QPushButton(tr_text(QStringLiteral("action.edit")));
  edit_btn->setObjectName(QStringLiteral("inlineActionButton"));
  row->addWidget(new QLabel(tr_text(QStringLiteral("unit.name")) + QStringLiteral(":")));
  row->addWidget(name_input, 1);
  row->addWidget(new QLabel(QStringLiteral("English:")));
  row->addWidget(name_en_input, 1);
  row->addWidget(new QLabel(tr_text(QStringLiteral("unit.symbol")) + QStringLiteral(":")));
  row->addWidget(symbol_input, 1);
  for (QLineEdit* input : {name_input, name_en_input, symbol_input}) fit_placeholder(input);
  row->addWidget(add_btn);
  row->addWidget(edit_btn);
  connect(add_btn, &QPushButton::clicked, this, &UnitsDialog::_add_unit);
  connect(edit_btn, &QPushButton::clicked, this, &UnitsDialog::_update_unit);
  root->addWidget(form);

  // The column positions are fixed: 0 id, 1 name, 2 English name, 3 symbol. Loading, selecting and
  // deleting address cells by these numbers, so a moved column has to be changed in all of them.
  table = new QTableWidget(0, 4);
  table->setObjectName(QStringLiteral("classicDataTable"));
  table->setHorizontalHeaderLabels({QStringLiteral("ID"), tr_text(QStringLiteral("unit.name")), QStringLiteral("English"),
                                    tr_text(QStringLiteral("unit.symbol"))});
  // Hidden, not removed: the id cell still exists and is how a row is traced back to its unit.
  table->setColumnHidden(0, true);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  connect(table, &QTableWidget::itemSelectionChanged, this, &UnitsDialog::_select_current_row);
  root->addWidget(table, 1);

  auto* bottom = new QHBoxLayout();
  auto* del_btn = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                                  tr_text(QStringLiteral("unit.delete_selected")));
  del_btn->setObjectName(QStringLiteral("classicActionButton"));
  auto* close_btn = new QPushButton(tr_text(QStringLiteral("common.close")));
  close_btn->setObjectName(QStringLiteral("classicActionButton"));
  connect(del_btn, &QPushButton::clicked, this, &UnitsDialog::_delete_unit);
  // Closing saves nothing. Text typed into the fields without pressing add or edit is dropped.
  connect(close_btn, &QPushButton::clicked, this, &QDialog::accept);
  bottom->addWidget(del_btn);
  bottom->addStretch(1);
  bottom->addWidget(close_btn);
  root->addLayout(bottom);
}

// Sizes the table to the list and replaces the items in each row; the table owns the new items and
// deletes those they replace. An empty list leaves no rows. Selection is not restored here, so a
// caller that wants it calls _select_unit() afterwards.
void UnitsDialog::_load_units() {
  const Records units = product_service->list_units();
  table->setRowCount(int(units.size()));
  for (int row = 0; row < units.size(); ++row) {
    const QVariantMap& unit = units[row];
    table->setItem(row, 0, new QTableWidgetItem(text_of(unit.value(QStringLiteral("id")))));
    table->setItem(row, 1, new QTableWidgetItem(text_of(unit.value(QStringLiteral("name")))));
    // A built-in unit without an English name of its own shows the one it is
    // known by (the item editor lists it so); the field edits what is stored.
    const QString stored_english = text_of(unit.value(QStringLiteral("name_en")));
    // Uses its own English translator, so this column stays English whatever language the dialog
    // runs in.
    const QString english =
        Translator(QStringLiteral("en")).unit_name(text_of(unit.value(QStringLiteral("name"))), stored_english);
    // A result equal to the name means no separate English name was found, so the stored value is
    // shown instead. With name "X" and nothing stored, a result of "X" leaves the cell blank,
    // while a result of "Y" shows "Y".
    auto* english_item = new QTableWidgetItem(english == text_of(unit.value(QStringLiteral("name"))) ? stored_english : english);
    // Keeps the stored value beside the displayed one, so a name that is only displayed is not
    // written into the record by a later edit.
    english_item->setData(Qt::UserRole, stored_english);
    table->setItem(row, 2, english_item);
    table->setItem(row, 3, new QTableWidgetItem(text_of(unit.value(QStringLiteral("symbol")))));
  }
}

void UnitsDialog::_select_current_row() {
  const int row = table->currentRow();
  // currentRow() is -1 when there is no current cell; the fields and current_unit_id then keep
  // their earlier values.
  if (row < 0 || !table->item(row, 0)) return;
  current_unit_id = cell_id(table->item(row, 0));
  const auto cell = [&](int column) { return table->item(row, column) ? table->item(row, column)->text() : QString(); };
  name_input->setText(cell(1));
  // Reads the stored name, not the cell text: a cell may show "Y" while this field stays empty
  // because nothing is stored.
  name_en_input->setText(table->item(row, 2) ? table->item(row, 2)->data(Qt::UserRole).toString() : QString());
  symbol_input->setText(cell(3));
}

// Empties the text only. Callers that also want to forget the chosen unit reset current_unit_id
// themselves.
void UnitsDialog::_clear_inputs() {
  name_input->clear();
  name_en_input->clear();
  symbol_input->clear();
}

void UnitsDialog::_add_unit() {
  const QString name = name_input->text().trimmed();
  const QString name_en = name_en_input->text().trimmed();
  const QString symbol = symbol_input->text().trimmed();
  // The name is already trimmed, so one made of spaces is refused too. The English name and symbol
  // may be empty.
  if (name.isEmpty()) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")), tr_text(QStringLiteral("unit.enter_name")));
    return;
  }
  try {
    // The symbol comes before the English name here, the reverse of the form's order. Both are
    // strings, so the compiler would not notice a swap. If this throws, the clearing below is
    // skipped and the typed text stays for another try.
    product_service->create_unit(to_int(user.value(QStringLiteral("id")), 0), name, symbol, name_en);
    // Without this, edit would still aim at the unit selected before the add.
    current_unit_id.reset();
    _clear_inputs();
    _load_units();
  } catch (const std::exception& error) {
    prompter().critical(this, tr_text(QStringLiteral("message.add_failed")), translator.refusal(error_message(error)));
  }
}

void UnitsDialog::_update_unit() {
  // An unset id and 0 both count as no selection. The unset test must come first, because an empty
  // optional may not be dereferenced.
  if (!current_unit_id || *current_unit_id == 0) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")), tr_text(QStringLiteral("unit.select_first")));
    return;
  }
  try {
    product_service->update_unit(to_int(user.value(QStringLiteral("id")), 0), *current_unit_id,
                                 name_input->text().trimmed(), symbol_input->text().trimmed(),
                                 name_en_input->text().trimmed());
    // Copied before the reload, because a selection change in the table runs
    // _select_current_row(), which overwrites current_unit_id.
    const qint64 id = *current_unit_id;
    _load_units();
    _select_unit(id);
  } catch (const std::exception& error) {
    prompter().critical(this, tr_text(QStringLiteral("message.edit_failed")), translator.refusal(error_message(error)));
  }
}

void UnitsDialog::_delete_unit() {
  if (!has_permission(user, QStringLiteral("products.delete"), QStringLiteral("products.manage"))) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")), translator.refusal(QStringLiteral("ليست لديك صلاحية حذف الوحدات")));
    return;
  }
  const int row = table->currentRow();
  if (row < 0 || !table->item(row, 0)) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")), tr_text(QStringLiteral("unit.select_first")));
    return;
  }
  // Id and name are both taken from the current row before the question is asked, so the unit
  // named there is the one deleted.
  const qint64 unit_id = cell_id(table->item(row, 0));
  // The unit as the interface names it: a built-in one by its English name in English.
  const QString name = table->item(row, 1) ? translator.unit_name(table->item(row, 1)->text(),
                                                                  table->item(row, 2)->data(Qt::UserRole).toString())
                                           : QString();
  if (!prompter().question(this, tr_text(QStringLiteral("message.confirm_delete")),
                           tr_text(QStringLiteral("unit.delete_confirm"), {{"name", name}})))
    return;
  // The delete callback captures unit_id by reference, so it must run before this function
  // returns; the other callbacks capture only this.
  change_at_hand(
      this, translator,
      {QStringLiteral("kept_change.delete"),
       tr_text(QStringLiteral("kept_change.units"), {{QStringLiteral("number"), name}}).trimmed(),
       QStringLiteral("message.delete_failed")},
      [&] { product_service->delete_unit(unit_id, to_int(user.value(QStringLiteral("id")), 0)); },
      [this](const std::exception& error) { return translator.refusal(error_message(error)); },
      [this] { _load_units(); },
      [this] {
        // The deleted unit must not remain the target of edit, nor its values stay in the fields.
        current_unit_id.reset();
        _clear_inputs();
      });
}

// When this changes the selection, _select_current_row() runs and refills the fields and
// current_unit_id from the reloaded row.
void UnitsDialog::_select_unit(qint64 unit_id) {
  select_row_with_id(table, unit_id);
}

QString UnitsDialog::tr_text(const QString& key, const QVariantMap& values) const {
  return translator.text(key, values);
}

}  // namespace tarnu

// Registers a factory under the key "units". The window lends its service and user, and as parent
// it destroys the dialog along with itself if the dialog still exists then.
TARNU_REGISTER_DIALOG("units", [](tarnu::MainWindow& window) {
  return new tarnu::UnitsDialog(window.product_service, window.user, &window);
})
