#pragma once

// The stock window: the balances of the warehouse the user works in, with a
// debounced search, row colours, totals, the selected-row count, an expiry
// view, an item card and two CSV exports. It also hosts the stock-count and
// warehouse-transfer dialogs, which post their documents through the
// inventory service.

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QStyle>
#include <QTableWidgetItem>
#include <QVariant>
#include <QVariantMap>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "accounting_pos/ui/widgets/typed_figure.h"
#include "accounting_pos/helpers/document_keys.h"
#include "accounting_pos/ui/shell/keyed_form.h"
#include "accounting_pos/i18n.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGridLayout;
class QLabel;
class QLineEdit;
class QTextEdit;
class QPushButton;
class QTableWidget;
class QTimer;

namespace tarnu {

using UserRecord = QVariantMap;
using Record = QVariantMap;
using Records = QList<QVariantMap>;

class InventoryService;
class LiveSearch;
class ScanQueue;
class ProductService;

// A grid cell that sorts by value when both cells read as numbers
// (9.000 before 10.000) and as text otherwise.
class NumericTableWidgetItem : public QTableWidgetItem {
 public:
  using QTableWidgetItem::QTableWidgetItem;
  bool operator<(const QTableWidgetItem& other) const override;
};

// Draws the number cells of `table` left to right, so that in a right-to-left
// window -2.000 reads as -2.000 and not 2.000-.
void keep_numbers_left_to_right(QTableWidget* table);

class InventoryPage : public QWidget {
  Q_OBJECT

 public:
  InventoryPage(std::shared_ptr<InventoryService> inventory_service, std::shared_ptr<ProductService> product_service,
                const UserRecord& user, QWidget* parent = nullptr);

  // Index into rendered_stock_rows kept on a grid row's first cell, so that
  // the row is found back after a re-sort by the header.
  static constexpr int kStockRowRole = Qt::UserRole + 1;
  // A product cell's stored (Arabic) name beside the name it shows.
  static constexpr int kStoredNameRole = Qt::UserRole + 2;
  // On a lines table's quantity cell: its text came from a scanner.
  static constexpr int kScannedRole = Qt::UserRole + 3;

  // ---- state shared by the whole window ----
  std::shared_ptr<InventoryService> inventory_service;
  std::shared_ptr<ProductService> product_service;
  UserRecord user;
  qint64 allowed_warehouse_id = 1;
  Translator translator;
  Records warehouses;
  Records stock_rows;           // the last stock search, in the service's order
  Records rendered_stock_rows;  // the rows last handed to the grid, in that order
  QTimer* stock_search_timer = nullptr;

  QComboBox* stock_search_type = nullptr;
  QLineEdit* stock_search = nullptr;
  QPushButton* stock_search_button = nullptr;
  QCheckBox* select_all_check = nullptr;
  QLabel* stock_selection_label = nullptr;
  QTableWidget* stock_table = nullptr;
  QLineEdit* total_sale_value = nullptr;
  QLineEdit* total_cost_value = nullptr;
  QLineEdit* total_quantity_value = nullptr;
  QLabel* stock_items_count = nullptr;

  // The picker table of the open stock-count or transfer dialog (empty
  // while none is open).
  QList<QPointer<QTableWidget>> product_tables;
  // Which products the open dialog's picker offers: every item of the
  // catalogue (the stock count, which must reach blocked, empty and negative
  // balances) or the unblocked ones in stock here (the transfer).
  bool picker_lists_every_product = false;
  // The open picker's search asks the catalogue once the typing pauses
  // for longer than a scanner's gap; what it last listed.
  QPointer<LiveSearch> product_search;
  QString picker_term;
  // The codes scanned into the open dialog's search or onto its lines.
  QPointer<ScanQueue> picker_scans;
  QPointer<QLineEdit> picker_search;

  // The last-built dialogs' widgets; they outlive nothing.
  QPointer<QLineEdit> adjustment_no_input;
  QPointer<QComboBox> adjustment_warehouse_combo;
  QPointer<QTextEdit> adjustment_notes;
  QPointer<QTableWidget> adjustment_table;
  QPointer<QLineEdit> transfer_no_input;
  QPointer<QComboBox> from_warehouse_combo;
  QPointer<QComboBox> to_warehouse_combo;
  QPointer<QTextEdit> transfer_notes;
  QPointer<QTableWidget> transfer_table;

  // ---- frame ----
  QString tr_text(const QString& key, const QVariantMap& values = {}) const;
  QString _localized_name(const Record& row, const QString& key) const;
  QLabel* _field_label(const QString& text);
  QPushButton* _flat_command_button(const QString& text, std::function<void()> handler);
  QPushButton* _bottom_command_button(const QString& text, QStyle::StandardPixmap icon_type,
                                      std::function<void()> handler);
  void _build_ui();
  QFrame* _top_command_bar();
  QFrame* _bottom_command_bar();
  void _close_window();

  // ---- search and grid ----
  QFrame* _search_panel();
  QTableWidget* _stock_grid();
  void _load_stock(const QString& term);
  void _render_stock_rows(const Records& rows);
  void _style_stock_row(int row_index, const Record& row, double quantity);
  void _refresh_stock();
  void _load_warehouses();
  void _load_products(const QString& term);
  // What a picker lists for `term`, and putting it in the open picker.
  static Records _picker_rows(ProductService& products, bool every_product, qint64 warehouse_id, const QString& term);
  void _show_products(const QString& term, const Records& products);

  // ---- table cells ----
  static void _set_row(QTableWidget* table, int row, const QVariantList& values, bool readonly = false,
                       const QSet<int>& readonly_columns = {});
  static QString _fmt(const QVariant& value);
  // A unit cost: up to four decimals, trailing zeros dropped ("0" for what
  // _fmt shows as "0.000").
  static QString _cost(const QVariant& value);
  QString _money(const QVariant& value) const;
  int money_decimals = 2;
  static double _to_float(const QVariant& value);

  // ---- selection, totals, expiry view, card, exports ----
  QFrame* _selection_strip();
  QFrame* _calculation_panel();
  std::pair<QFrame*, QLineEdit*> _calc_card(const QString& title, const QString& subtitle);
  QLineEdit* _calc_box(const QString& title);
  void _toggle_stock_selection();
  void _update_stock_selection_summary();
  void _sort_expiry_items();
  std::optional<Record> _selected_stock_row() const;
  void _show_selected_product_card();
  void _export_stock_file();
  void _export_price_model();
  void _export_rows(const QString& default_name, bool include_prices_only);
  void _import_stock_file();

  // ---- product picker of the two dialogs ----
  // A scanned product given to the open document's lines (with its stocks
  // as the reads of codes give them, when it has them).
  using AddProduct = std::function<void(const Record& product)>;
  QFrame* _products_panel(std::function<void()> add_handler);
  std::optional<Record> _selected_product() const;
  // The product a line is added for: the scanned one, else the picker's.
  std::optional<Record> _product_to_add(const std::optional<Record>& scanned) const;
  // Lists what the search says now, when the picker shows something else.
  // The list for what the search says; false, told, when it cannot be read.
  bool _catch_up_product_search(const QLineEdit* search);
  // Enter in the picker's search (a scan, or a search typed out): the
  // product whose code or barcode it is, else the one chosen in the list,
  // goes to the document through `add_handler`, and the box is emptied.
  void _product_search_entered(QLineEdit* search, QTableWidget* picker, const std::function<void()>& add_handler);
  // A scanned code with the rows its read found: its product's line added
  // or raised, or the code left in the search when this document does not
  // take it.
  void _add_scanned_code(const QString& code, const Records& found, const AddProduct& add);
  // Whether the open picker offers the product (every item, or the
  // unblocked ones in stock in this warehouse).
  bool _picker_offers(const Record& product) const;
  // After a scan, the keyboard goes to the line's cell only while nothing
  // is being typed (the search empty, no cell's editor open).
  bool _keyboard_free(const QTableWidget* lines) const;
  // The product whose code, barcode or extra barcode is `code`.
  std::optional<Record> _product_by_code(const QString& code) const;
  // The row of a lines table that holds `product_id`, or -1.
  static int _line_of_product(const QTableWidget* lines, qint64 product_id);
  // Puts the keyboard on a line's quantity cell.
  static void _go_to_line(QTableWidget* lines, int row, int quantity_column);

  // ---- stock count ----
  void _open_adjustment_dialog();
  QWidget* _adjustment_tab();
  // The picker's product, or the one scanned.
  void _add_adjustment_product() { _add_adjustment_product(std::nullopt); }
  void _add_adjustment_product(const std::optional<Record>& scanned);
  void _refresh_adjustment_system_quantities();
  void _adjustment_item_changed(QTableWidgetItem* item);
  Records _collect_adjustment_items() const;
  // The quantity typed in a lines table's cell, or a refusal naming the
  // line's product: a scan, or a text that is no quantity the cell takes
  // (a product's code named when it is one).
  double _typed_quantity(const QTableWidget* table, int row, int column, const QString& caption_key,
                         const FigureRule& rule) const;
  // The quantity a hand typed in the cell; none for what _typed_quantity refuses.
  std::optional<double> _hand_quantity(const QTableWidget* table, int row, int column, const FigureRule& rule) const;
  void _save_adjustment();
  void _clear_adjustment();

  // ---- warehouse transfer ----
  void _open_transfer_dialog();
  QWidget* _transfer_tab();
  // The picker's product, or the one scanned.
  void _add_transfer_product() { _add_transfer_product(std::nullopt); }
  void _add_transfer_product(const std::optional<Record>& scanned);
  void _on_transfer_cell_clicked(int row, int column);
  Records _collect_transfer_items() const;
  void _save_transfer();
  void _clear_transfer();

  // Each document's key, kept with a save whose answer was lost: a retry
  // stores it once.
  KeyedSave adjustment_save_{STOCK_COUNT_KEYS, QStringLiteral("adjustment_no")};
  KeyedSave transfer_save_{STOCK_TRANSFER_KEYS, QStringLiteral("transfer_no")};

 private:
  // The frame both child dialogs share; runs it and cleans up afterwards.
  // The document's window; closing it asks first while `save` is unconfirmed.
  void _run_child_dialog(const QString& title, bool every_product, const std::function<QWidget*()>& content,
                         const KeyedSave& save);
  // A document's content: the picker beside the fields, the lines and the
  // save and clear buttons.
  QWidget* _document_tab(std::function<void()> add_handler, const AddProduct& add_scanned, QGridLayout* fields,
                         QTableWidget* lines, const QString& save_text, std::function<void()> save,
                         std::function<void()> clear);
};

// The modal stock window the main window opens.
class InventoryDialog : public QDialog {
  Q_OBJECT

 public:
  InventoryDialog(std::shared_ptr<InventoryService> inventory_service,
                  std::shared_ptr<ProductService> product_service, const UserRecord& user,
                  QWidget* parent = nullptr);

  // The page it holds (its only child page).
  InventoryPage* page() const;
};

}  // namespace tarnu
