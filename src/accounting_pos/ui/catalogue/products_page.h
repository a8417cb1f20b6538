#pragma once

// The full product card: one catalogue item at a time with its identity,
// classification, costs, sale prices, flags, per-warehouse balances, unit
// prices and barcodes, stepped through a record list. The module also holds
// the system's one Code 128 table and set B encoder, which the label page
// uses as well.

#include <QList>
#include <QPixmap>
#include <QVariantMap>
#include <QWidget>
#include <array>
#include <memory>
#include <optional>
#include <set>

#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/helpers/document_keys.h"
#include "accounting_pos/i18n.h"
#include "accounting_pos/ui/shell/keyed_form.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QFrame;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPainter;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

namespace tarnu {

class ProductService;
using UserRecord = QVariantMap;

// Bar and space widths in modules of every Code 128 symbol value 0..106,
// starting with a bar; 106 is Stop with its terminating bar.
extern const std::array<const char*, 107> CODE128_PATTERNS;

// Arabic-Indic digits (both sets) as ASCII digits; everything else as is.
QString code128_ascii_digits(const QString& value);
// The first character of `value` that set B cannot carry once its digits
// are converted, if any.
std::optional<QChar> code128_unencodable(const QString& value);
// Width in modules of the symbols `values`.
int code128_modules(const QList<int>& values);
// Paints the symbols' bars from (left, top), `module` pixels a module.
void paint_code128_bars(QPainter& painter, const QList<int>& values, int left, int top, int module, int height);

class ProductsPage : public QWidget {
  Q_OBJECT
  // Read by the item and item list dialogs.
  Q_PROPERTY(qint64 active_warehouse_id MEMBER active_warehouse_id CONSTANT)

 public:
  ProductsPage(std::shared_ptr<ProductService> product_service, const UserRecord& user,
               QWidget* parent = nullptr);

  // Code 128 set B: Start B, one value per character 32..126 (Arabic-Indic
  // digits read as ASCII digits, anything else dropped; nothing left
  // encodes "0"), the modulo-103 check value and Stop.
  static QList<int> _code128b_values(const QString& value);
  // The card's preview picture: bars with the text under them.
  static QPixmap _render_code128(const QString& value);

  std::shared_ptr<ProductService> product_service;
  UserRecord user;
  qint64 active_warehouse_id = 1;
  // Prices are shown and typed in the currency's decimals.
  int money_decimals = store_currency_decimals();
  Translator translator;
  QList<qint64> product_ids;
  int current_index = 0;
  std::optional<qint64> current_product_id;
  QVariantList categories;
  QVariantList units;
  bool _loading_product = false;
  bool _barcode_follows_code = true;
  QString _last_code_value;

  // Identity, classification, costs.
  QLabel* barcode_preview = nullptr;
  QLineEdit* code_input = nullptr;
  QLineEdit* name_ar_input = nullptr;
  QLineEdit* name_en_input = nullptr;
  QLineEdit* barcode_input = nullptr;
  QLineEdit* description_input = nullptr;
  QComboBox* main_category_combo = nullptr;
  QComboBox* analysis_category_1_combo = nullptr;
  QComboBox* secondary_category_combo = nullptr;
  QComboBox* analysis_category_2_combo = nullptr;
  QComboBox* unit_combo = nullptr;
  QLineEdit* packing_quantity_input = nullptr;
  QLabel* main_category_label = nullptr;
  QLabel* secondary_category_label = nullptr;
  QLabel* unit_label = nullptr;
  QLabel* packing_quantity_label = nullptr;
  QLabel* analysis_category_1_label = nullptr;
  QLabel* analysis_category_2_label = nullptr;
  QPushButton* analysis_toggle_button = nullptr;
  QLineEdit* average_cost_input = nullptr;
  QLineEdit* last_purchase_cost_input = nullptr;
  // Sale group.
  QCheckBox* is_assembly_check = nullptr;
  QCheckBox* assemble_on_sale_check = nullptr;
  QCheckBox* is_blocked_check = nullptr;
  QCheckBox* has_expiry_date_check = nullptr;
  QDateEdit* expiry_date_input = nullptr;
  QLineEdit* public_sale_price_input = nullptr;
  QLineEdit* sale_price_2_input = nullptr;
  QLineEdit* sale_price_3_input = nullptr;
  QLineEdit* minimum_sale_price_input = nullptr;
  // Detail tabs.
  QLineEdit* reorder_limit_input = nullptr;
  QTableWidget* stock_table = nullptr;
  QLineEdit* total_stock_input = nullptr;
  QTableWidget* unit_prices_table = nullptr;
  QTableWidget* barcodes_table = nullptr;
  QLineEdit* product_search_input = nullptr;

  // Loading, showing and saving.
  void _load_bootstrap();
  void _set_product(const QVariantMap& product);
  QVariantMap _collect_product();
  void _save_product();
  // The key of an item typed in as new, kept with a save whose answer was lost.
  KeyedSave product_save_{PRODUCT_KEYS};
  void _delete_product();
  void _new_product();
  static QString _fmt(const QVariant& value, int decimals = 3);
  static double _to_float(const QVariant& value, double fallback = 0.0);
  // Places a typed quantity (packing, reorder limit, balance) and a typed cost hold.
  static constexpr int kQuantityDecimals = 3;
  static constexpr int kCostDecimals = 6;
  QString tr_text(const QString& key, const QVariantMap& values = {}) const;
  QString _display_name(const QVariantMap& row) const;

  // Detail tabs.
  void _set_stock_rows(const QVariantList& stocks);
  QVariantList _collect_stocks();
  void _update_total_stock();
  void _stock_item_changed(QTableWidgetItem* item);
  static void _set_table_row(QTableWidget* table, int row, const QVariantList& values,
                             const std::set<int>& readonly_columns = {});
  static void _remove_selected_row(QTableWidget* table);

  // Unit prices and barcodes; `unit_prices` absent rebuilds from the table or form.
  void _set_unit_price_rows(const std::optional<QVariantList>& unit_prices = std::nullopt);
  void _set_barcode_rows(const QVariantList& barcodes);
  void _add_unit_price_row();
  void _add_barcode_row();
  QVariantList _collect_unit_prices();
  QVariantList _collect_barcodes();
  QString _unit_name(const QVariant& unit_id) const;
  // A unit row's name in the interface language (seeded units included).
  QString _unit_display_name(const QVariantMap& row) const;

  // Actions panel, navigation and search.
  void _search_products();
  void _first_product();
  void _previous_product();
  void _next_product();
  void _last_product();
  void _go_to_index(int index);
  void _refresh_product_list(std::optional<qint64> selected_id);
  void _reload_current_product();
  void _show_products_list();
  void _open_categories_dialog();
  void _open_units_dialog();

  // Categories.
  void _fill_combo(QComboBox* combo, const QVariantList& rows);
  static void _set_combo(QComboBox* combo, const QVariant& value);
  void _main_category_changed();
  void _fill_secondary_categories(const QVariant& main_category_id);
  QVariantList _child_categories(const QVariant& parent_id) const;
  void _refresh_category_visibility(const QVariantMap& product = {});
  void _toggle_analysis_fields();
  void _set_analysis_visible(bool visible);
  static void _set_row_widgets_visible(const QList<QWidget*>& widgets, bool visible);

  // Code and barcode coupling.
  void _update_barcode_preview();
  void _code_edited(const QString& text);
  void _sync_code_to_barcode(bool force_if_empty = true);
  void _barcode_edited(const QString& text);

 private:
  void _build_ui();
  QFrame* _actions_panel();
  QPushButton* _action_button(int icon_type, const QString& text, void (ProductsPage::*handler)());
  QWidget* _form_panel();
  QGroupBox* _identity_group();
  QGroupBox* _classification_group();
  QGroupBox* _cost_group();
  QGroupBox* _sale_group();
  QWidget* _details_area();
  QWidget* _quantities_tab();
  QWidget* _unit_prices_tab();
  QWidget* _barcodes_tab();
  QWidget* _empty_tab(const QString& text);
  // A row table with its add and remove buttons under it.
  QWidget* _row_tab(QTableWidget* table, const QString& add_text, const QString& remove_text,
                    void (ProductsPage::*add)());
  QLineEdit* _add_search_row(QGridLayout* layout, int row, const QString& label);
  QLabel* _field_label(const QString& text);
  QComboBox* _combo();
  QLineEdit* _number_input(const QString& value = QStringLiteral("0.000"));
  // A field's amount through the typed-figure reader; throws its refusal,
  // naming the field and echoing the text, when the field does not take it.
  double _read_amount(const QString& text, const QString& field, double empty_value, int decimals) const;
  // A price or cost: a number as _read_amount reads it, refused below zero.
  double _read_price(const QString& text, const QString& field, int decimals) const;
  // Ids of the service's product rows, in their order.
  static QList<qint64> _ids_of(const QVariantList& rows);

  // Costs go back only when their text was edited after the load, so that
  // a purchase booked meanwhile is not undone by the card.
  QString _loaded_average_cost_text;
  QString _loaded_last_cost_text;
};

}  // namespace tarnu
