#pragma once

// The warehouse editor: the list of warehouses, creating one (optionally
// with a copy of another warehouse's product stock rows), renaming and a
// guarded delete with an audit row. Opened from the settings dialog.

#include <QDialog>
#include <QVariantMap>
#include <memory>

#include "accounting_pos/ui/shell/keyed_form.h"
#include "accounting_pos/i18n.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace tarnu {

class InventoryService;
using UserRecord = QVariantMap;

class WarehousesDialog : public QDialog {
  Q_OBJECT

 public:
  // `user` is the signed-in record; without one every change is refused.
  WarehousesDialog(std::shared_ptr<InventoryService> inventory_service, const UserRecord& user,
                   QWidget* parent = nullptr);

  std::shared_ptr<InventoryService> inventory_service;
  UserRecord user;
  bool can_manage = false;
  bool can_delete = false;
  bool can_copy_data = false;
  Translator translator;
  QLineEdit* name_input = nullptr;
  QGroupBox* copy_group = nullptr;
  QComboBox* copy_mode_combo = nullptr;
  QComboBox* source_warehouse_combo = nullptr;
  QComboBox* category_combo = nullptr;
  QLabel* copy_hint = nullptr;
  QPushButton* save_button = nullptr;
  QTableWidget* table = nullptr;
  QPushButton* clear_btn = nullptr;
  QPushButton* delete_btn = nullptr;

  void _clear_selection();
  void _load_warehouses();
  void _load_categories();
  void _on_selection_changed();
  void _save_warehouse();
  void _delete_warehouse();

 private:
  // The new warehouse's key, kept with a save whose answer was lost.
  KeyedSave keyed_save_{WAREHOUSE_KEYS};

 public:
  // Asks first while the new warehouse's save is unconfirmed.
  void reject() override;

 private:

  void _build_ui();
  void _disable_copy_controls();
  // Leaves the table without a current row (create mode).
  void _drop_current_row();
};

}  // namespace tarnu
