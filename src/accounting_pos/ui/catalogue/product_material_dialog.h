#pragma once

// The item editor: one modal form that adds a new catalogue item or edits a
// stored one for one warehouse (code with generator and a barcode that
// follows it, group, names, unit, quantity, expiry, prices, notes).

#include <QDialog>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>
#include <utility>

#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/helpers/document_keys.h"
#include "accounting_pos/i18n.h"
#include "accounting_pos/ui/shell/keyed_form.h"
#include "accounting_pos/ui/widgets/typed_figure.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTextEdit;

namespace tarnu {

class ProductService;
using Record = QVariantMap;
using Records = QList<QVariantMap>;

class ProductMaterialDialog : public QDialog {
  Q_OBJECT

 public:
  // A null or 0 `product_id` opens a new item; a null or 0 `warehouse_id`
  // takes the parent's `active_warehouse_id` property, else warehouse 1.
  // Saving, and the category and unit dialogs it opens, act as `user`.
  ProductMaterialDialog(std::shared_ptr<ProductService> product_service, const QVariantMap& user,
                        std::optional<qint64> product_id = std::nullopt,
                        std::optional<qint64> warehouse_id = std::nullopt, QWidget* parent = nullptr);

  QSize sizeHint() const override;

  std::shared_ptr<ProductService> product_service;
  QVariantMap user;
  qint64 acting_user_id = 0;
  std::optional<qint64> product_id;  // set after a save that closes the dialog
  // A new item's key, kept with a save whose answer was lost; the next item
  // of a dialog that stays open gets its own.
  KeyedSave product_save_{PRODUCT_KEYS};
  // Asks first while the new item's save is unconfirmed.
  void reject() override;
  qint64 warehouse_id = 1;
  Translator translator;
  int money_decimals = store_currency_decimals();
  Record bootstrap;
  Record product;  // `stocks` narrowed to the dialog's warehouse
  bool _loading_product = false;
  bool _barcode_follows_code = true;
  QString _last_code_value;

  QLineEdit* code_input = nullptr;
  QLineEdit* barcode_input = nullptr;
  QComboBox* category_combo = nullptr;
  QLineEdit* name_input = nullptr;
  QLineEdit* name_en_input = nullptr;
  QComboBox* unit_combo = nullptr;
  QPushButton* category_manage_button = nullptr;
  QPushButton* unit_manage_button = nullptr;
  QLineEdit* quantity_input = nullptr;
  QCheckBox* has_expiry_date_check = nullptr;
  QDateEdit* expiry_date_input = nullptr;
  QLineEdit* cost_input = nullptr;
  QLineEdit* price_input = nullptr;
  QLineEdit* minimum_price_input = nullptr;
  QCheckBox* stop_sale_check = nullptr;
  QCheckBox* tax_exempt_check = nullptr;
  QLabel* profit_label = nullptr;
  QTextEdit* notes_input = nullptr;
  QCheckBox* clear_after_save = nullptr;

  void _load_options();
  void _open_categories_dialog();
  void _open_units_dialog();
  void _load_product();
  void _save();
  Records _stocks_payload();
  void _generate_code();
  void _code_edited(const QString& text);
  void _code_entered();
  void _sync_code_to_barcode(bool force_if_empty = true);
  void _barcode_edited(const QString& text);
  void _step_quantity(int step);
  void _update_profit();
  // What a figure field of the form (quantity, cost, price, minimum price)
  // reads as, by the rule and name its save reads it with.
  TypedFigure _typed(const QLineEdit* input) const;
  QString tr_text(const QString& key, const QVariantMap& values = {}) const;
  QString _display_name(const Record& row) const;

 private:
  void _build_ui();
  QFrame* _code_panel();
  QFrame* _group_panel();
  QFrame* _info_panel();
  QTabWidget* _tabs_panel();
  QWidget* _price_tab();
  QWidget* _notes_tab();
  QWidget* _placeholder_tab(const QString& text);
  QHBoxLayout* _actions();
  void _narrow_stocks();
  // The record sent: every field for a new item; for an edit the fields
  // changed since loading, besides the code, name and barcode.
  Record _product_data();
  // The shown fields (beyond code, name, barcode and the figures) as they are sent.
  Record _form_values() const;
  // The cost and price fields by the key each figure is sent under.
  QList<std::pair<QString, const QLineEdit*>> _figure_fields() const;
  // The unit-price rows an edit sends: none unless the sale price changed.
  std::optional<Records> _unit_prices_payload(const Record& data) const;

  // What the form showed right after loading, to tell edited fields apart.
  Record loaded_form_;
  QHash<const QLineEdit*, QString> loaded_figure_texts_;
  QString loaded_quantity_;
};

}  // namespace tarnu
