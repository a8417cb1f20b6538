#pragma once

// The system settings dialog: the store record and the shop-wide settings
// on seven tabs (store, sales and tax, printing, inventory, backup and data,
// cloud sync, and the hosted e-invoicing page). Values are read once while
// the dialog is built and written back one key at a time on Save; Cancel
// writes nothing. Actions of other modules reached from here (warehouses,
// local network, branch registration, the e-invoicing page's own buttons)
// write at once and are not undone by Cancel.

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

#include "accounting_pos/ui/widgets/figure_spin_box.h"
#include <QTabWidget>
#include <QTextEdit>
#include <QVariantMap>
#include <memory>

#include "accounting_pos/i18n.h"
#include "accounting_pos/ui/settings/settings_hosts.h"

namespace tarnu {

class SettingsService;
using UserRecord = QVariantMap;

class SettingsDialog : public QDialog {
  Q_OBJECT

 public:
  SettingsDialog(std::shared_ptr<SettingsService> settings_service, UserRecord user,
                 QWidget* parent = nullptr);

  QString tr_text(const QString& key, const QVariantMap& values = {}) const;
  bool _has_permission(const QString& code) const;

  void _select_logo();
  void _clear_logo();
  void _open_warehouses_dialog();
  void _open_lan_dialog();
  void _show_branch_state();
  void _register_branch();
  void _load_settings();
  void _save();

  // Form building blocks shared by the tabs.
  QScrollArea* _scroll_tab(QWidget* widget);
  QGroupBox* _group(const QString& title);
  void _prepare_form(QFormLayout* form);
  QLineEdit* _line(const QString& placeholder);
  void _prepare_number_input(FigureSpinBox* widget, int width);
  QWidget* _number_stepper(FigureSpinBox* widget);

  std::shared_ptr<SettingsService> settings_service;
  UserRecord user;
  Translator translator;
  QTabWidget* tabs = nullptr;
  int _einvoice_tab_index = -1;
  EInvoicingPage* zatca_integration_tab = nullptr;
  QPushButton* header_warehouses_button = nullptr;
  QDialogButtonBox* buttons = nullptr;

  // Store tab. The language is this device's own, not a shop setting.
  QComboBox* language_choice = nullptr;
  QLineEdit* store_name = nullptr;
  QLineEdit* tax_number = nullptr;
  QLineEdit* phone = nullptr;
  QLineEdit* currency = nullptr;
  FigureSpinBox* currency_decimals = nullptr;
  QTextEdit* address = nullptr;
  QLineEdit* receipt_footer = nullptr;
  QString logo_base64;
  QLabel* logo_preview = nullptr;
  QCheckBox* show_logo_in_print = nullptr;
  QLabel* einvoice_status = nullptr;
  QPushButton* einvoice_button = nullptr;

  // Sales tab.
  FigureSpinBox* default_tax_rate = nullptr;
  QComboBox* pos_default_payment_method = nullptr;
  QCheckBox* pos_auto_fill_paid = nullptr;
  QCheckBox* pos_focus_barcode_after_sale = nullptr;
  QCheckBox* pos_add_item_sound_enabled = nullptr;
  QCheckBox* require_cashier_session = nullptr;
  FigureSpinBox* pos_touch_buttons_count = nullptr;
  QCheckBox* pos_show_barcode_column = nullptr;
  QCheckBox* pos_show_price_column = nullptr;
  QCheckBox* pos_show_discount_column = nullptr;
  QCheckBox* pos_show_total_column = nullptr;

  // Printing tab.
  QComboBox* invoice_print_size = nullptr;
  QLineEdit* pos_default_printer = nullptr;
  QCheckBox* pos_auto_print_invoice = nullptr;
  QCheckBox* pos_preview_before_print = nullptr;
  QCheckBox* pos_cash_drawer_enabled = nullptr;
  QCheckBox* pos_open_drawer_after_cash_sale = nullptr;
  QLineEdit* pos_cash_drawer_command = nullptr;

  // Inventory tab.
  QCheckBox* allow_negative_stock = nullptr;
  QCheckBox* pos_barcode_scale_enabled = nullptr;
  QLineEdit* pos_barcode_scale_prefix = nullptr;
  FigureSpinBox* pos_barcode_scale_weight_digits = nullptr;
  FigureSpinBox* pos_barcode_scale_price_digits = nullptr;
  QPushButton* inventory_warehouses_button = nullptr;

  // Backup & Data tab.
  QCheckBox* backup_enabled = nullptr;
  QCheckBox* audit_logs_enabled = nullptr;
  FigureSpinBox* data_retention_days = nullptr;
  FigureSpinBox* idle_lock_minutes = nullptr;
  QGroupBox* lan_group = nullptr;
  QLabel* lan_mode_label = nullptr;
  QPushButton* lan_button = nullptr;

  // Cloud tab.
  QCheckBox* cloud_sync_enabled = nullptr;
  QLineEdit* branch_name = nullptr;
  QLineEdit* branch_code = nullptr;
  QLabel* branch_role = nullptr;
  QPushButton* register_branch_button = nullptr;
  QLineEdit* api_base_url = nullptr;

 private:
  void _build_ui();
  QWidget* _store_tab();
  QWidget* _integrations_tab();
  QWidget* _sales_tab();
  QWidget* _printing_tab();
  QWidget* _inventory_tab();
  QWidget* _backup_tab();
  QWidget* _cloud_tab();
  void _show_lan_mode();
  void _show_logo_preview(const QPixmap& pixmap);
  // A warning when the user may not change the shop's settings.
  bool _may_manage_settings();

  // The editor of each setting key (the logo has none: logo_base64).
  QHash<QString, QWidget*> editors_;
  template <class W>
  W* bound(W* widget, const char* key) {
    editors_.insert(QString::fromLatin1(key), widget);
    return widget;
  }
  QLabel* _note(const QString& text);
};

}  // namespace tarnu
