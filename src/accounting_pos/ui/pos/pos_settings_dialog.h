#pragma once

// The POS settings dialog, opened from the sale window's settings button:
// the point-of-sale keys of the system settings on six pages. Values are
// read once while the dialog is built and written back one key at a time on
// OK; Close writes nothing. The keys it shares with the system settings
// dialog follow the same rules (settings_catalogue.h).

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QHash>
#include <QLineEdit>
#include <QPushButton>

#include "accounting_pos/ui/widgets/figure_spin_box.h"
#include <QTabWidget>
#include <memory>

#include "accounting_pos/i18n.h"

namespace tarnu {

class SettingsService;

class PosSettingsDialog : public QDialog {
  Q_OBJECT

 public:
  // `acting_user_id`: the signed-in user, who saves.
  PosSettingsDialog(std::shared_ptr<SettingsService> settings_service, qint64 acting_user_id,
                    QWidget* parent = nullptr);

  QString tr_text(const QString& key, const QVariantMap& values = {}) const;
  void _load_settings();
  void _save();

  QGridLayout* _tab_layout(QWidget* page);
  void _add_row(QGridLayout* layout, int row, const QString& label_text, QWidget* widget);

  std::shared_ptr<SettingsService> settings_service;
  qint64 acting_user_id = 0;
  Translator translator;
  QTabWidget* tabs = nullptr;
  QPushButton* save_button = nullptr;
  QPushButton* close_button = nullptr;

  QComboBox* default_payment_method = nullptr;
  FigureSpinBox* touch_buttons_count = nullptr;
  QCheckBox* auto_fill_paid = nullptr;
  QCheckBox* focus_barcode_after_sale = nullptr;
  QCheckBox* add_item_sound_enabled = nullptr;
  QCheckBox* price_inquiry_enabled = nullptr;
  QCheckBox* customer_display_enabled = nullptr;
  QLineEdit* customer_display_port = nullptr;
  QLineEdit* customer_display_message = nullptr;
  QCheckBox* price_inquiry_show_stock = nullptr;
  QCheckBox* barcode_scale_enabled = nullptr;
  QLineEdit* barcode_scale_prefix = nullptr;
  FigureSpinBox* barcode_scale_weight_digits = nullptr;
  FigureSpinBox* barcode_scale_price_digits = nullptr;
  QCheckBox* linked_scale_enabled = nullptr;
  QLineEdit* linked_scale_port = nullptr;
  FigureSpinBox* linked_scale_baudrate = nullptr;
  QCheckBox* cash_drawer_enabled = nullptr;
  QCheckBox* open_drawer_after_cash_sale = nullptr;
  QLineEdit* cash_drawer_command = nullptr;
  QCheckBox* show_barcode_column = nullptr;
  QCheckBox* show_price_column = nullptr;
  QCheckBox* show_discount_column = nullptr;
  QCheckBox* show_total_column = nullptr;
  QCheckBox* auto_print_invoice = nullptr;
  QCheckBox* preview_before_print = nullptr;
  QComboBox* invoice_print_size = nullptr;
  QLineEdit* default_printer = nullptr;

 private:
  void _build_ui();
  QWidget* _general_tab();
  QWidget* _customer_display_tab();
  QWidget* _scale_tab();
  QWidget* _cash_drawer_tab();
  QWidget* _columns_tab();
  QWidget* _printing_tab();

  // The editor of each key.
  QHash<QString, QWidget*> editors_;
  template <class W>
  W* editor(W* widget, const char* key) {
    editors_.insert(QString::fromLatin1(key), widget);
    return widget;
  }
  QCheckBox* check(const char* text_key, const char* key);
  FigureSpinBox* spin(const char* key);
};

}  // namespace tarnu
