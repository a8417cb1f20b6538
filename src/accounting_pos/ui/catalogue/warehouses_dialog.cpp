/*
 * Runs one form in two modes: without a current table row it creates a warehouse, with one it
 * renames that warehouse. _on_selection_changed switches the captions and controls, while saving
 * and deleting read the current row straight from the table, so leaving a mode means dropping that
 * row and not just emptying the name. Creation passes through keyed_save_, which holds on to its
 * key while a save is unconfirmed; picking a row, clearing the selection and reject all ask before
 * letting that key go. After a successful save the list is read again from the service. The last
 * lines register a factory for the dialog.
 */
#include "accounting_pos/ui/catalogue/warehouses_dialog.h"
#include "accounting_pos/ui/widgets/typed_figure.h"

#include "accounting_pos/ui/settings/settings_hosts.h"

#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include "accounting_pos/core/money.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/services/inventory_service.h"
#include "accounting_pos/ui/catalogue/catalog_screens.h"
#include "accounting_pos/ui/shell/keyed_form.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/widgets/classic_frames.h"
#include "accounting_pos/utils/audit_logger.h"
#include "accounting_pos/utils/permission_checks.h"

namespace tarnu {

namespace {

// These two are translation keys, looked up when a box is shown; kCreateText below is a finished
// caption.
const QString kNotice = QStringLiteral("common.warning");
const QString kCannotDelete = QStringLiteral("inventory.cannot_delete_title");
// Shared by _build_ui and _on_selection_changed, so the button reads the same at the start and on
// each return to create mode.
const QString kCreateText = QStringLiteral("إنشاء مستودع جديد");

// The button has no parent yet; Qt gives it one when the layout holding it is added to the
// dialog's layout.
QPushButton* named_button(const QString& caption, const char* object_name) {
  auto* button = new QPushButton(caption);
  button->setObjectName(QString::fromLatin1(object_name));
  return button;
}

}  // namespace

WarehousesDialog::WarehousesDialog(std::shared_ptr<InventoryService> service, const UserRecord& user_, QWidget* parent)
    : QDialog(parent), inventory_service(std::move(service)), user(user_) {
  // The rights are read once, before _build_ui, which uses them to enable or disable controls. The
  // translator must be set before it too, for the placeholder and the copy note.
  can_manage = has_permission(user, QStringLiteral("warehouses.manage"));
  can_delete = has_permission(user, QStringLiteral("warehouses.delete"), QStringLiteral("warehouses.manage"));
  can_copy_data = has_permission(user, QStringLiteral("warehouses.copy_data"));
  translator = catalog_screen_translator();
  setWindowTitle(QStringLiteral("إدارة المستودعات"));
  setMinimumSize(500, 400);
  setLayoutDirection(translator.direction());
  _build_ui();
  // Needs the table and the source combo, so it can only follow _build_ui.
  _load_warehouses();
  fit_to_screen(this);
}

// Creates the widgets and wires them up. The category list is filled here; the table and the
// source combo stay empty until _load_warehouses runs.
void WarehousesDialog::_build_ui() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(16, 16, 16, 16);
  root->setSpacing(16);
  auto* title = page_title(QStringLiteral("إدارة المستودعات"));
  root->addWidget(title);

  auto* content = new QHBoxLayout();
  content->setSpacing(16);
  auto* panel = new QFrame();
  panel->setObjectName(QStringLiteral("classicGroup"));
  auto* panel_layout = new QVBoxLayout(panel);
  panel_layout->setSpacing(16);

  auto* name_group = new QGroupBox(QStringLiteral("بيانات المستودع"));
  name_group->setObjectName(QStringLiteral("classicGroup"));
  auto* name_layout = new QVBoxLayout(name_group);
  name_layout->setSpacing(8);
  name_layout->addWidget(new QLabel(QStringLiteral("اسم المستودع:")));
  name_input = new QLineEdit();
  name_input->setObjectName(QStringLiteral("compactInput"));
  name_input->setPlaceholderText(translator.text(QStringLiteral("inventory.warehouse_name_hint")));
  // Enter calls the save without going through the button, so a disabled button does not stop it.
  // _save_warehouse tests can_manage itself for that reason.
  connect(name_input, &QLineEdit::returnPressed, this, &WarehousesDialog::_save_warehouse);
  name_layout->addWidget(name_input);

  copy_group = new QGroupBox(QStringLiteral("خيارات إنشاء مستودع جديد (نسخ البيانات)"));
  copy_group->setObjectName(QStringLiteral("classicGroup"));
  auto* copy_layout = new QFormLayout(copy_group);
  copy_layout->setContentsMargins(10, 15, 10, 10);
  copy_layout->setSpacing(10);
  copy_mode_combo = new QComboBox();
  // Each caption carries its mode code as item data, and that code is what create_warehouse
  // receives. "none" must stay first: index 0 is used as the reset value after a save and for
  // users who may not copy.
  const QList<std::pair<QString, QString>> modes = {
      {QStringLiteral("مستودع جديد فارغ"), QStringLiteral("none")},
      {QStringLiteral("نسخ المنتجات بأرصدة صفرية"), QStringLiteral("all_zero")},
      {QStringLiteral("نسخ المنتجات مع الأرصدة الحالية"), QStringLiteral("all_balances")},
      {QStringLiteral("نسخ المنتجات المتوفرة فقط بأرصدة صفرية"), QStringLiteral("in_stock_zero")},
      {QStringLiteral("نسخ المنتجات المتوفرة فقط مع الأرصدة الحالية"), QStringLiteral("in_stock_balances")},
  };
  for (const auto& [caption, mode] : modes) copy_mode_combo->addItem(caption, mode);
  copy_mode_combo->setCurrentIndex(0);
  source_warehouse_combo = new QComboBox();
  category_combo = new QComboBox();
  // The captions are fixed Arabic; the notes read in the interface language.
  copy_hint = new QLabel(translator.text(QStringLiteral("inventory.warehouse_copy_note")));
  copy_hint->setObjectName(QStringLiteral("fieldLabel"));
  copy_hint->setWordWrap(true);
  copy_layout->addRow(QStringLiteral("طريقة النسخ:"), copy_mode_combo);
  copy_layout->addRow(QStringLiteral("المستودع المصدر:"), source_warehouse_combo);
  copy_layout->addRow(QStringLiteral("تصنيف محدد:"), category_combo);
  copy_layout->addRow(QString(), copy_hint);
  // The combo has to exist by now, and the list is filled before the copy controls may be switched
  // off below.
  _load_categories();
  if (!can_copy_data) {
    _disable_copy_controls();
    copy_hint->setText(translator.text(QStringLiteral("inventory.warehouse_copy_right_needed")));
  }

  save_button = new QPushButton(kCreateText);
  save_button->setMinimumHeight(40);
  // Set once from the right; changing the selection alters this button's caption but not whether
  // it is enabled.
  save_button->setEnabled(can_manage);
  connect(save_button, &QPushButton::clicked, this, &WarehousesDialog::_save_warehouse);

  panel_layout->addWidget(name_group);
  panel_layout->addWidget(copy_group);
  panel_layout->addWidget(save_button);
  panel_layout->addStretch(1);

  table = new QTableWidget(0, 2);
  table->setHorizontalHeaderLabels({QStringLiteral("ID"), QStringLiteral("اسم المستودع")});
  // The hidden column holds the id that rename and delete read back through cell_id.
  table->setColumnHidden(0, true);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  // Cells are read-only because a rename goes through the name field and _save_warehouse.
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setAlternatingRowColors(true);
  connect(table, &QTableWidget::itemSelectionChanged, this, &WarehousesDialog::_on_selection_changed);
  auto* table_column = new QVBoxLayout();
  table_column->addWidget(table);
  content->addWidget(panel, 1);
  content->addLayout(table_column, 1);
  root->addLayout(content, 1);

  auto* actions = new QHBoxLayout();
  clear_btn = named_button(QStringLiteral("إلغاء التحديد"), "secondaryButton");
  connect(clear_btn, &QPushButton::clicked, this, &WarehousesDialog::_clear_selection);
  delete_btn = named_button(QStringLiteral("حذف المستودع المحدد"), "dangerButton");
  // Nothing is selected yet; _on_selection_changed enables it for a picked row when can_delete is
  // set.
  delete_btn->setEnabled(false);
  connect(delete_btn, &QPushButton::clicked, this, &WarehousesDialog::_delete_warehouse);
  auto* close_btn = named_button(QStringLiteral("إغلاق النافذة"), "secondaryButton");
  connect(close_btn, &QPushButton::clicked, this, &QDialog::accept);
  actions->addWidget(clear_btn);
  actions->addWidget(delete_btn);
  actions->addStretch(1);
  actions->addWidget(close_btn);
  root->addLayout(actions);
}

// Puts the mode back to "none" before locking it, so a user without the copy right can still
// create an empty warehouse.
void WarehousesDialog::_disable_copy_controls() {
  copy_mode_combo->setCurrentIndex(0);
  copy_mode_combo->setEnabled(false);
  source_warehouse_combo->setEnabled(false);
  category_combo->setEnabled(false);
}

// Clearing the selection alone would leave the current row in place, and _save_warehouse would
// then still rename it. Both steps run with signals blocked, because a signal between them would
// find the old row still current and fill its name in again. The handler is then called once, by
// hand, with the final state.
void WarehousesDialog::_drop_current_row() {
  {
    QSignalBlocker quiet(table);
    table->clearSelection();
    table->setCurrentCell(-1, -1);
  }
  _on_selection_changed();
}

void WarehousesDialog::_clear_selection() {
  // A refusal leaves the form, the row and the key as they were.
  if (!keyed_save_.may_leave(this, translator)) return;
  // The key goes before the form is emptied, so the next name typed is saved as a new warehouse
  // and not as a repeat of the earlier one.
  keyed_save_.start_new();
  _drop_current_row();
  name_input->clear();
  name_input->setFocus();
}

// Rebuilds the table and the source combo from one list, so both show the same warehouses. The
// chosen source is carried over the rebuild; the table selection is not.
void WarehousesDialog::_load_warehouses() {
  table->setRowCount(0);
  const Records warehouses = inventory_service->list_warehouses();
  // Must be read before clear(), which would lose the choice.
  const QVariant remembered = source_warehouse_combo->currentData();
  {
    QSignalBlocker quiet(source_warehouse_combo);
    source_warehouse_combo->clear();
    // Carries a null value, which _save_warehouse turns into "no source" for the service.
    source_warehouse_combo->addItem(QStringLiteral("بدون مصدر"), QVariant());
    for (const QVariantMap& warehouse : warehouses)
      source_warehouse_combo->addItem(translator.seeded_name(warehouse.value(QStringLiteral("name")).toString()),
                                      warehouse.value(QStringLiteral("id")));
    select_combo_data(source_warehouse_combo, remembered);
  }
  table->setRowCount(int(warehouses.size()));
  for (int row = 0; row < warehouses.size(); ++row) {
    table->setItem(row, 0, new QTableWidgetItem(warehouses[row].value(QStringLiteral("id")).toString()));
    // The seeded main warehouse reads in the interface language; the name edited is the stored one.
    const QString stored = warehouses[row].value(QStringLiteral("name")).toString();
    auto* name = new QTableWidgetItem(translator.seeded_name(stored));
    // _on_selection_changed fills the name field from this role. Taking the shown text instead
    // would let an untouched save write the translated name over the stored one.
    name->setData(Qt::UserRole, stored);
    table->setItem(row, 1, name);
  }
}

void WarehousesDialog::_load_categories() {
  category_combo->clear();
  // The null value stands for all categories and is passed to create_warehouse as an empty
  // optional.
  category_combo->addItem(QStringLiteral("كل التصنيفات"), QVariant());
  for (const QVariantMap& category : inventory_service->list_categories())
    category_combo->addItem(category.value(QStringLiteral("name")).toString(), category.value(QStringLiteral("id")));
}

// Puts the form into rename mode for a current row and into create mode without one. It runs from
// the table's signal and directly from _drop_current_row.
void WarehousesDialog::_on_selection_changed() {
  const int row = table->currentRow();
  // Asked just for a picked row: the paths that drop the row come through here with -1 and must
  // not raise the question again.
  if (row >= 0 && keyed_save_.unconfirmed()) {
    // Picking a row would put its name over a new warehouse whose save is
    // not confirmed yet: asked first, and kept unless the user lets it go.
    if (!keyed_save_.may_leave(this, translator)) {
      // Returns the table to no current row without calling this handler again. The early return
      // keeps the typed name and the create caption in place, so the save can be repeated with its
      // key.
      QSignalBlocker quiet(table);
      table->clearSelection();
      table->setCurrentCell(-1, -1);
      return;
    }
    keyed_save_.start_new();
  }
  if (row >= 0) {
    name_input->setText(table->item(row, 1) ? table->item(row, 1)->data(Qt::UserRole).toString() : QString());
    save_button->setText(QStringLiteral("تحديث اسم المستودع"));
    delete_btn->setEnabled(can_delete);
    // Copying products belongs to creation, so a rename has the whole group switched off.
    copy_group->setEnabled(false);
    return;
  }
  name_input->clear();
  save_button->setText(kCreateText);
  delete_btn->setEnabled(false);
  copy_group->setEnabled(true);
  // The group has just been enabled again; without this step the copy controls could come back for
  // a user who lacks the right.
  if (!can_copy_data) _disable_copy_controls();
}

// Renames the current row's warehouse, or creates one when no row is current. A failure returns
// early with the form untouched; a success resets the form and reloads the list.
void WarehousesDialog::_save_warehouse() {
  if (!can_manage) {
    prompter().warning(this, translator.text(kNotice), translator.refusal(QStringLiteral("ليست لديك صلاحية إدارة المستودعات")));
    return;
  }
  const QString name = name_input->text().trimmed();
  if (name.isEmpty()) {
    prompter().warning(this, translator.text(kNotice), translator.refusal(QStringLiteral("يجب إدخال اسم المستودع")));
    return;
  }
  // Read once before the try, so the catch block reports the failure for the same mode that was
  // attempted.
  const int row = table->currentRow();
  try {
    if (row >= 0) {
      inventory_service->update_warehouse(cell_id(table->item(row, 0)), name, to_int(user.value(QStringLiteral("id")), 0));
    } else {
      // An empty value, as a combo without a current item gives, counts as "none".
      QString mode = copy_mode_combo->currentData().toString();
      if (mode.isEmpty()) mode = QStringLiteral("none");
      // Tested here as well as in the disabled combo, so the right does not hang on the state of a
      // widget.
      if (mode != QStringLiteral("none") && !can_copy_data) {
        prompter().warning(this, translator.text(kNotice), translator.refusal(QStringLiteral("ليست لديك صلاحية نسخ بيانات المنتجات بين المستودعات")));
        return;
      }
      const QVariant source = source_warehouse_combo->currentData();
      const QVariant category = category_combo->currentData();
      // Everything the user chose for the new warehouse, handed to keyed_save_ as the content of
      // this save. The callback sends the local values and takes just the document key from the
      // keyed record.
      const Record said{{QStringLiteral("name"), name},
                        {QStringLiteral("source"), source},
                        {QStringLiteral("mode"), mode},
                        {QStringLiteral("category"), category}};
      keyed_save_.save(said, [&](const Record& keyed) {
        inventory_service->create_warehouse(
            to_int(user.value(QStringLiteral("id")), 0), name,
            source.isNull() ? std::nullopt : std::optional<qint64>(stored_whole(source)), mode,
            category.isNull() ? std::nullopt : std::optional<qint64>(stored_whole(category)), document_key(keyed));
        return Record{};
      });
      // Reached only when the save did not throw; the next creation then starts with a key of its
      // own.
      keyed_save_.start_new();
    }
  } catch (const std::exception& error) {
    // The form and its key stay: saving again finishes an unconfirmed save.
    if (row >= 0)
      prompter().warning(this, translator.text(QStringLiteral("common.error")), translator.refusal(error_message(error)));
    else
      keyed_save_.tell_failure(this, translator, error, QStringLiteral("common.error"),
                               translator.refusal(error_message(error)));
    return;
  }
  name_input->clear();
  // Comes before the reload, so the form is already in create mode when the rows are replaced.
  _drop_current_row();
  copy_mode_combo->setCurrentIndex(0);
  // Reset before _load_warehouses, which would otherwise carry the source used for this save over
  // to the next one.
  source_warehouse_combo->setCurrentIndex(0);
  category_combo->setCurrentIndex(0);
  _load_warehouses();
  prompter().information(this, translator.text(QStringLiteral("common.success_title")),
                         translator.refusal(QStringLiteral("تم الحفظ بنجاح")));
}

// Qt sends Escape and the title bar's close control here. If the user chooses to stay, the base
// method is not called and the dialog remains open with its form and key.
void WarehousesDialog::reject() {
  if (keyed_save_.may_leave(this, translator)) QDialog::reject();
}

// Asks the service what the warehouse holds, confirms with the user, asks a second time if stock
// rows would be removed with it, and then deletes through change_at_hand.
void WarehousesDialog::_delete_warehouse() {
  if (!can_delete) {
    prompter().warning(this, translator.text(kNotice), translator.refusal(QStringLiteral("ليست لديك صلاحية حذف المستودعات")));
    return;
  }
  const int row = table->currentRow();
  if (row < 0 || !table->item(row, 0)) return;
  // The id and name are copied out of the table here, since the reload after the change replaces
  // its items.
  const qint64 warehouse_id = cell_id(table->item(row, 0));
  const QString name = table->item(row, 1) ? table->item(row, 1)->text() : QString();
  WarehouseDeleteSummary summary;
  try {
    summary = inventory_service->warehouse_delete_summary(warehouse_id);
  } catch (const std::exception& error) {
    prompter().warning(this, translator.text(kCannotDelete), translator.refusal(error_message(error)));
    return;
  }
  if (!prompter().question(
          this, translator.text(QStringLiteral("message.confirm_delete")),
          translator.refusal(QStringLiteral("هل أنت متأكد من حذف المستودع '") + name + QStringLiteral("'؟"))))
    return;
  // Turns true only after the second question is answered with yes. With 12 stock rows in an
  // ordinary, unblocked warehouse the user is asked twice; with 0 rows once, and the flag stays
  // false.
  bool clean_product_stocks = false;
  if (summary.stock_rows > 0) {
    // For a blocked or main warehouse the offer to remove balances is skipped, and the request
    // goes to the service with the flag still false.
    if (!summary.blocked() && !summary.is_main) {
      // The value named is the one the deletion writes off.
      const QString text = QStringLiteral("هذا المستودع يحتوي على ") + QString::number(summary.stock_rows) +
                           QStringLiteral(" رصيد منتجات بإجمالي كمية ") + format_fixed(summary.stock_quantity, 3) +
                           QStringLiteral(" وقيمة ") + money_text(summary.stock_value, store_currency_decimals()) +
                           QStringLiteral(" تُشطب إلى حساب فروقات المخزون (5301)") + QStringLiteral(".\n\n") +
                           QStringLiteral("لا توجد فواتير أو حركات مرتبطة به. هل تريد حذف أرصدة هذا المستودع ثم حذف المستودع؟");
      if (!prompter().question(this,
                               translator.text(QStringLiteral("inventory.warehouse_delete_balances_title")),
                               translator.refusal(text)))
        return;
      clean_product_stocks = true;
    }
  }
  const bool done = change_at_hand(
      this, translator,
      {QStringLiteral("kept_change.delete"),
       translator.text(QStringLiteral("kept_change.warehouses"), {{QStringLiteral("number"), name}}).trimmed(),
       kCannotDelete},
      [&] {
        // The audit row is stored with the deletion or not at all.
        inventory_service->delete_warehouse(
            warehouse_id, to_int(user.value(QStringLiteral("id")), 0), clean_product_stocks, [&](Connection& c) {
              // Written through the connection the service hands in; one opened separately would
              // put the audit row outside the deletion's unit of work.
              append_sensitive_action(c, user, QStringLiteral("delete"), QStringLiteral("warehouse"), warehouse_id,
                                      QString::number(warehouse_id), QStringLiteral("حذف مستودع"), name);
            });
      },
      [this](const std::exception& error) { return translator.refusal(error_message(error)); },
      [this] { _load_warehouses(); },
      [this] {
        name_input->clear();
        _drop_current_row();
      });
  // The success box depends on the result of change_at_hand, so a deletion that did not go through
  // is not announced as done.
  if (done)
    prompter().information(this, translator.text(QStringLiteral("inventory.warehouse_deleted_title")),
                           translator.refusal(QStringLiteral("تم حذف المستودع بنجاح")));
}

}  // namespace tarnu

// The settings dialog opens this dialog through its host seam.
namespace {
// The value itself is of no interest: initialising it runs the lambda at program start, which puts
// the factory in place before the settings dialog can ask for it.
const bool warehouses_dialog_hosted = [] {
  tarnu::set_warehouses_dialog_factory(
      [](std::shared_ptr<tarnu::InventoryService> service, const tarnu::UserRecord& user, QWidget* parent) -> QDialog* {
        // Returned as a bare pointer; when a parent is given, Qt deletes the dialog along with it.
        return new tarnu::WarehousesDialog(std::move(service), user, parent);
      });
  return true;
}();
}  // namespace
