/*
 * Lists the categories in a table and lets the user add, change and delete them through a small
 * form above it. Selecting a row copies it into the form and sets current_category_id, which
 * decides what an update or a deletion acts on and which category is left out of the parent list.
 * Changes go to the product service, after which the table and the parent list are rebuilt from a
 * fresh list. Rebuilding and clearing keep the table's signals blocked, so the form changes by
 * selection when a row is really chosen.
 */
#include "accounting_pos/ui/catalogue/categories_dialog.h"
#include "accounting_pos/ui/widgets/typed_figure.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include "accounting_pos/core/errors.h"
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

CategoriesDialog::CategoriesDialog(std::shared_ptr<ProductService> product_service_, const UserRecord& user_,
                                   QWidget* parent)
    : QDialog(parent), product_service(std::move(product_service_)), user(user_) {
  // The order matters: the translator comes before the first text, the widgets before the load
  // that fills them, and the fitting last so that the size hint covers the finished layout.
  translator = catalog_screen_translator();
  setWindowTitle(tr_text(QStringLiteral("category.title")));
  setMinimumSize(640, 460);
  setLayoutDirection(translator.direction());
  _build_ui();
  _load_categories();
  fit_to_screen(this);
}

void CategoriesDialog::_build_ui() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(14, 14, 14, 14);
  root->setSpacing(10);

  auto* form = group_frame();
  auto* grid = new QGridLayout(form);
  grid->setContentsMargins(12, 12, 12, 12);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(8);
  name_input = new QLineEdit();
  name_input->setObjectName(QStringLiteral("compactInput"));
  name_input->setPlaceholderText(tr_text(QStringLiteral("category.placeholder")));
  name_en_input = new QLineEdit();
  name_en_input->setObjectName(QStringLiteral("compactInput"));
  name_en_input->setPlaceholderText(QStringLiteral("English name"));
  parent_combo = new QComboBox();
  parent_combo->setObjectName(QStringLiteral("compactInput"));
  grid->addWidget(new QLabel(tr_text(QStringLiteral("category.name"))), 0, 0);
  grid->addWidget(name_input, 0, 1);
  grid->addWidget(new QLabel(tr_text(QStringLiteral("category.name_en"))), 1, 0);
  grid->addWidget(name_en_input, 1, 1);
  grid->addWidget(new QLabel(tr_text(QStringLiteral("category.parent"))), 2, 0);
  grid->addWidget(parent_combo, 2, 1);
  grid->setColumnStretch(1, 1);
  root->addWidget(form);

  table = new QTableWidget(0, 5);
  table->setObjectName(QStringLiteral("classicDataTable"));
  table->setHorizontalHeaderLabels({QStringLiteral("id"), tr_text(QStringLiteral("category.name")),
                                    QStringLiteral("English"), tr_text(QStringLiteral("category.parent_col")),
                                    QStringLiteral("parent_id")});
  table->setColumnHidden(0, true);
  table->setColumnHidden(4, true);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Runs for selections made by code too, which is how _select_category refills the form after an
  // update.
  connect(table, &QTableWidget::itemSelectionChanged, this, &CategoriesDialog::_select_current_row);
  root->addWidget(table, 1);

  auto* buttons = new QHBoxLayout();
  // The slot is a template parameter because the buttons pass member functions of two classes,
  // CategoriesDialog and QDialog.
  const auto add_button = [&](const QString& key, QStyle::StandardPixmap icon, auto slot) {
    auto* button = new QPushButton(style()->standardIcon(icon), tr_text(key));
    button->setObjectName(QStringLiteral("classicActionButton"));
    // Push buttons in a QDialog are auto-default, so without this Enter in a name field would
    // click one of them.
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, slot);
    return button;
  };
  buttons->addWidget(add_button(QStringLiteral("action.new"), QStyle::SP_FileIcon, &CategoriesDialog::_clear_form));
  buttons->addWidget(
      add_button(QStringLiteral("action.add"), QStyle::SP_DialogApplyButton, &CategoriesDialog::_add_category));
  buttons->addWidget(
      add_button(QStringLiteral("action.edit"), QStyle::SP_DialogSaveButton, &CategoriesDialog::_update_category));
  buttons->addWidget(
      add_button(QStringLiteral("action.delete"), QStyle::SP_DialogCancelButton, &CategoriesDialog::_delete_category));
  buttons->addStretch(1);
  buttons->addWidget(add_button(QStringLiteral("common.close"), QStyle::SP_DialogCloseButton, &QDialog::accept));
  root->addLayout(buttons);
}

void CategoriesDialog::_load_categories() {
  categories = product_service->list_categories();
  _fill_parent_combo();
  // Without the block, dropping the selection and replacing rows could run _select_current_row on
  // a half-filled table.
  QSignalBlocker quiet(table);
  table->clearSelection();
  // With no current row left over, selecting the same row afterwards counts as a change and
  // reaches the form again.
  table->setCurrentItem(nullptr);
  table->setRowCount(int(categories.size()));
  for (int row = 0; row < categories.size(); ++row) {
    const Record& category = categories[row];
    const QString parent_name = _display_parent(category);
    table->setItem(row, 0, centred_cell(text_of(category.value(QStringLiteral("id")))));
    table->setItem(row, 1, centred_cell(text_of(category.value(QStringLiteral("name"))), true));
    table->setItem(row, 2, centred_cell(text_of(category.value(QStringLiteral("name_en"))), true));
    // The dash is for display; the hidden column 4 holds the parent's id that the form reads. A
    // category under parent 3 shows that parent's name here and keeps "3" there.
    table->setItem(row, 3, centred_cell(parent_name.isEmpty() ? QStringLiteral("-") : parent_name));
    table->setItem(row, 4, centred_cell(text_of(category.value(QStringLiteral("parent_id")))));
  }
}

void CategoriesDialog::_fill_parent_combo() {
  // Read before the clear, which would lose it. The choice is put back at the end, or falls to the
  // first entry, no parent, when its category is no longer listed.
  const QVariant remembered = parent_combo->currentData();
  QSignalBlocker quiet(parent_combo);
  parent_combo->clear();
  parent_combo->addItem(tr_text(QStringLiteral("category.no_parent")), QVariant());
  for (const Record& category : categories) {
    const QVariant id = category.value(QStringLiteral("id"));
    // The category being edited is left out so that it cannot be chosen as its own parent: while 7
    // is in the form, 7 is not offered.
    if (current_category_id && stored_whole(id) == *current_category_id) continue;
    parent_combo->addItem(_display_name(category), id);
  }
  select_combo_data(parent_combo, remembered);
}

void CategoriesDialog::_select_current_row() {
  const int row = table->currentRow();
  // The signal also comes when a selection is dropped, and then there may be no current row to
  // read.
  if (row < 0 || !table->item(row, 0)) return;
  current_category_id = cell_id(table->item(row, 0));
  name_input->setText(table->item(row, 1) ? table->item(row, 1)->text() : QString());
  name_en_input->setText(table->item(row, 2) ? table->item(row, 2)->text() : QString());
  // Must follow the new current_category_id and precede the parent choice. The list still lacks
  // the category edited before, which may be the parent of this one.
  _fill_parent_combo();
  const QString parent_text = table->item(row, 4) ? table->item(row, 4)->text() : QString();
  // An empty cell means no parent and becomes a null, which matches the null data of the first
  // entry.
  select_combo_data(parent_combo, parent_text.isEmpty() ? QVariant() : QVariant(stored_whole(parent_text)));
}

void CategoriesDialog::_clear_form() {
  // Reset before the parent list is refilled, so that the category edited until now is offered as
  // a parent again.
  current_category_id.reset();
  {
    // Clearing must not take the previous row back into the form.
    QSignalBlocker quiet(table);
    table->clearSelection();
    table->setCurrentItem(nullptr);
  }
  name_input->clear();
  name_en_input->clear();
  // Keeps the chosen parent, so the next category added starts under the same one unless the user
  // changes it.
  _fill_parent_combo();
  name_input->setFocus();
}

void CategoriesDialog::_add_category() {
  const QString name = name_input->text().trimmed();
  for (const Record& category : categories) {
    // Both names are compared trimmed but with case: a stored "Drinks " matches "Drinks", while
    // "drinks" does not and goes on to be created.
    if (text_of(category.value(QStringLiteral("name"))).trimmed() != name) continue;
    if (!prompter().question(this, tr_text(QStringLiteral("category.exists_title")),
                             tr_text(QStringLiteral("category.exists_message"),
                                     {{"name", translator.category_name(name, text_of(category.value(QStringLiteral("name_en"))))}})))
      return;
    // On a yes, the add becomes an update of the existing category, which takes the name, English
    // name and parent now in the form. On a no, nothing changes and the form keeps its text.
    current_category_id = stored_whole(category.value(QStringLiteral("id")));
    _update_category();
    return;
  }
  try {
    const QVariant parent = parent_combo->currentData();
    product_service->create_category(
        to_int(user.value(QStringLiteral("id")), 0), name,
        parent.isNull() ? std::nullopt : std::optional<qint64>(stored_whole(parent)), name_en_input->text());
  } catch (const std::exception& error) {
    prompter().warning(this, tr_text(QStringLiteral("message.add_failed")), translator.refusal(error_message(error)));
    // Leaves before the form is cleared, so what was typed stays for another try.
    return;
  }
  // Clearing comes first so that the reload fills the parent list with no category left out, the
  // new one included.
  _clear_form();
  _load_categories();
}

void CategoriesDialog::_update_category() {
  if (!current_category_id) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")), tr_text(QStringLiteral("category.select_first")));
    return;
  }
  // Kept for the reselection below, since the reload drops the table's selection.
  const qint64 id = *current_category_id;
  try {
    const QVariant parent = parent_combo->currentData();
    product_service->update_category(
        to_int(user.value(QStringLiteral("id")), 0), id, name_input->text(),
        parent.isNull() ? std::nullopt : std::optional<qint64>(stored_whole(parent)), name_en_input->text());
  } catch (const std::exception& error) {
    prompter().warning(this, tr_text(QStringLiteral("message.edit_failed")), translator.refusal(error_message(error)));
    return;
  }
  _load_categories();
  // Selecting the row again fills the form from the reloaded values instead of what was typed.
  _select_category(id);
}

void CategoriesDialog::_delete_category() {
  // Checked before the selection, so a user without the right is told so even when no category is
  // chosen.
  if (!has_permission(user, QStringLiteral("products.delete"), QStringLiteral("products.manage"))) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")),
                       translator.refusal(QStringLiteral("ليست لديك صلاحية حذف التصنيفات")));
    return;
  }
  if (!current_category_id) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")), tr_text(QStringLiteral("category.select_first")));
    return;
  }
  if (!prompter().question(this, tr_text(QStringLiteral("message.confirm_delete")),
                           tr_text(QStringLiteral("category.delete_confirm"))))
    return;
  // Fixes the id that was confirmed, so the deletion does not depend on current_category_id, which
  // clearing the form resets.
  const qint64 category_id = *current_category_id;
  // The helper is handed the texts and four steps: the deletion, the wording of an error, the
  // reload of the table and the clearing of the form.
  change_at_hand(
      this, translator,
      {QStringLiteral("kept_change.delete"),
       tr_text(QStringLiteral("kept_change.categories"), {{QStringLiteral("number"), QString()}}).trimmed(),
       QStringLiteral("message.delete_failed")},
      [&] { product_service->delete_category(category_id, to_int(user.value(QStringLiteral("id")), 0)); },
      [this](const std::exception& error) { return translator.refusal(error_message(error)); },
      [this] { _load_categories(); }, [this] { _clear_form(); });
}

void CategoriesDialog::_select_category(qint64 category_id) {
  select_row_with_id(table, category_id);
}

QString CategoriesDialog::tr_text(const QString& key, const QVariantMap& values) const {
  return translator.text(key, values);
}

QString CategoriesDialog::_display_name(const Record& row) const { return display_name(translator, row); }

QString CategoriesDialog::_display_parent(const Record& row) const {
  // A category without a parent name in either language gives an empty text, which the table shows
  // as a dash.
  return display_name(translator, row, QStringLiteral("parent_name"), QStringLiteral("parent_name_en"));
}

}  // namespace tarnu

// The dialog shares the window's product service and takes its user, and as a child of the window
// it is destroyed with it at the latest.
TARNU_REGISTER_DIALOG("categories", [](tarnu::MainWindow& window) {
  return new tarnu::CategoriesDialog(window.product_service, window.user, &window);
})
