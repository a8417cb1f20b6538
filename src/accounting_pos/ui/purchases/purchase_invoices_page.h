#pragma once

// The purchase invoice register of the back office (one warehouse, filters
// on the page, totals, cancellation with its cash movements and audit row,
// the A4 printout) and the purchase invoice editor it opens.

#include <QDialog>
#include <QMargins>
#include <functional>
#include <QSet>
#include <QVariantMap>
#include <QWidget>
#include <memory>
#include <optional>

#include "accounting_pos/helpers/document_keys.h"
#include "accounting_pos/i18n.h"
#include "accounting_pos/ui/shell/keyed_form.h"
#include "accounting_pos/ui/widgets/typed_figure.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class QTextEdit;

namespace tarnu {

class CashierService;
class ProductService;
class PurchaseService;
class SupplierService;
class LiveSearch;
class ScanQueue;
class ScannedCells;

namespace purchase_screens {
// The stored payment words; the captions are translated, the data never is.
inline const QString kCredit = QStringLiteral("آجل");
inline const QString kCash = QStringLiteral("نقد");
inline const QString kCard = QStringLiteral("شبكة");
inline const QString kMixed = QStringLiteral("مختلط");
// Three decimals (quantities), no grouping; zero for what is no number.
QString fmt(const QVariant& value);
// A unit cost: up to four decimals, trailing zeros dropped; zero for what is no number.
QString cost(const QVariant& value);
// An amount in the currency's decimals, no grouping.
QString money(const QVariant& value, int decimals);
// Commas dropped, blanks trimmed; empty and junk read as 0.
double to_float(const QVariant& value);
// A value's text; empty for a missing or null value.
QString text_of(const QVariant& value);
// A stored payment word in the interface language; other words as stored.
QString payment_caption(const QString& word, const Translator& translator);

// One button of a page's side panel of actions.
struct PanelAction {
  QString label;
  int icon;  // QStyle::StandardPixmap
  std::function<void()> run;
};
// The side panel "actionPanel": a title over the buttons (object name
// classicActionButton), as wide as `width` or as the widest caption needs.
QFrame* action_panel(QWidget* owner, const QString& title, const QList<PanelAction>& actions, int width,
                     const QMargins& margins, int spacing, QList<QPushButton*>* buttons,
                     const QString& button_style = QString());
}  // namespace purchase_screens

class PurchaseInvoicesPage : public QWidget {
  Q_OBJECT

 public:
  PurchaseInvoicesPage(std::shared_ptr<ProductService> product_service,
                       std::shared_ptr<SupplierService> supplier_service,
                       std::shared_ptr<PurchaseService> purchase_service,
                       std::shared_ptr<CashierService> cashier_service, const QVariantMap& user,
                       QWidget* parent = nullptr);

  std::shared_ptr<ProductService> product_service;
  std::shared_ptr<SupplierService> supplier_service;
  std::shared_ptr<PurchaseService> purchase_service;
  std::shared_ptr<CashierService> cashier_service;
  QVariantMap user;
  Translator translator;
  std::optional<qint64> current_invoice_id;

  QLineEdit* search_input = nullptr;
  QComboBox* payment_filter = nullptr;
  QComboBox* status_filter = nullptr;
  QDateEdit* from_date = nullptr;
  QDateEdit* to_date = nullptr;
  QCheckBox* include_dates = nullptr;
  QTableWidget* invoices_table = nullptr;
  QFrame* summary_subtotal = nullptr;
  QFrame* summary_discount = nullptr;
  QFrame* summary_tax = nullptr;
  QFrame* summary_total = nullptr;
  QFrame* summary_returned = nullptr;
  QFrame* summary_after_returns = nullptr;
  QFrame* summary_paid = nullptr;
  QFrame* summary_remaining = nullptr;
  QPushButton* show_all_button = nullptr;
  QPushButton* add_button = nullptr;
  QPushButton* edit_button = nullptr;
  QPushButton* delete_button = nullptr;
  QPushButton* details_button = nullptr;
  QPushButton* print_button = nullptr;
  QPushButton* close_button = nullptr;

  void _load_invoices();
  void _selected_invoice_changed();
  std::optional<QVariantMap> _selected_invoice();
  void _refresh();
  void _add_invoice();
  void _edit_invoice();
  void _show_details();
  void _cancel_invoice();
  void _print_placeholder();
  // With `return_state` of a listed row: partly or wholly returned. The
  // status filter lists the rows whose word is its choice.
  static QString _status_word(const QVariant& status, const QVariant& return_state);
  QString _status_text(const QVariant& status, const QVariant& return_state = {}) const;
  static void _set_bottom_total(QFrame* frame, double value, int decimals);
  QString money(const QVariant& value) const { return purchase_screens::money(value, money_decimals); }
  // The store's currency decimals, in which amounts are shown.
  int money_decimals = 2;
  static void _set_row(QTableWidget* table, int row, const QVariantList& values);
  static QString _fmt(const QVariant& value) { return purchase_screens::fmt(value); }
  static double _to_float(const QVariant& value) { return purchase_screens::to_float(value); }
  QString tr_text(const QString& key, const QVariantMap& values = {}) const;
  // The A4 page of one stored invoice.
  QString _purchase_invoice_html(const QVariantMap& invoice) const;

 private:
  void _build_ui();
  QLabel* _field_label(const QString& text);
  QPushButton* _action_button(const QString& text, int icon);
  QFrame* _bottom_total(const QString& title);
  bool _may_manage() const;
  void _open_editor(const QVariantMap& invoice, bool read_only);
};

class PurchaseInvoiceDialog : public QDialog {
  Q_OBJECT

 public:
  PurchaseInvoiceDialog(std::shared_ptr<ProductService> product_service,
                        std::shared_ptr<SupplierService> supplier_service,
                        std::shared_ptr<PurchaseService> purchase_service,
                        std::shared_ptr<CashierService> cashier_service, const QVariantMap& user,
                        const QVariantMap& invoice = {}, bool read_only = false, QWidget* parent = nullptr);

  std::shared_ptr<ProductService> product_service;
  std::shared_ptr<SupplierService> supplier_service;
  std::shared_ptr<PurchaseService> purchase_service;
  std::shared_ptr<CashierService> cashier_service;
  QVariantMap user;
  QVariantMap invoice;
  // A new invoice's own key, kept with a save whose answer was lost: saving
  // it again never stores it twice.
  KeyedSave keyed_save{PURCHASE_KEYS, QStringLiteral("invoice_no")};
  // Asks first while the new invoice's save is unconfirmed.
  void reject() override;
  bool read_only = false;
  Translator translator;

  QLineEdit* invoice_no_input = nullptr;
  QLineEdit* supplier_invoice_no_input = nullptr;
  QDateEdit* invoice_date = nullptr;
  QLineEdit* supplier_search = nullptr;
  QComboBox* supplier_combo = nullptr;
  QComboBox* warehouse_combo = nullptr;
  QComboBox* payment_method = nullptr;
  QTextEdit* notes_input = nullptr;
  QLineEdit* discount_percent = nullptr;
  QLineEdit* discount_input = nullptr;
  QLineEdit* tax_percent = nullptr;
  QLineEdit* tax_input = nullptr;
  QLabel* subtotal_label = nullptr;
  QLabel* total_label = nullptr;
  QLineEdit* paid_input = nullptr;
  QLabel* remaining_label = nullptr;
  QLabel* supplier_balance_label = nullptr;
  // Details of an invoice with returns: what they took and what is left.
  QLabel* returns_label = nullptr;
  QCheckBox* cash_register_check = nullptr;
  QTableWidget* items_table = nullptr;
  QLineEdit* search_input = nullptr;
  QTableWidget* products_table = nullptr;
  QPushButton* add_product_button = nullptr;
  QPushButton* close_button = nullptr;
  QPushButton* save_button = nullptr;

  void _load_suppliers(const QString& term = QString());
  void _show_suppliers(const Records& suppliers, const QString& term);
  void _load_warehouses();
  void _show_warehouses(const Records& warehouses);
  void _load_invoice(const QVariantMap& stored);
  void _set_read_only(bool on);
  static void _set_combo_data(QComboBox* combo, const QVariant& value);
  static void _set_row(QTableWidget* table, int row, const QVariantList& values, bool readonly = false,
                       const QSet<int>& readonly_columns = {});
  void _add_selected_product();
  void _add_clicked_product(int row);
  void _add_product_row(const QVariantMap& item);
  int _find_item_row(qint64 product_id) const;
  // A line's quantity (column 2), unit cost (3) or discount (4) as the line
  // holds it: the grid keeps each figure beside its text, so a figure the
  // user did not change is saved as it was loaded, whatever the text shows.
  // None while the cell holds a text the save refuses.
  std::optional<double> _line_figure(int row, int column) const;
  // What a line cell takes, and its name in a refusal ("Quantity - Tea").
  FigureRule _line_rule(int column) const;
  QString _line_caption(int row, int column) const;
  // The refusal of the first typed figure the save would refuse (the
  // header's fields, then the lines), none when every one reads.
  std::optional<QString> _typed_refusal() const;
  void _set_line_figure(int row, int column, double value);
  // A product given to the lines: one more of it on its line, else a line
  // of one at its last cost.
  void _add_product(const Record& product);
  // A scanned code with the rows its read found: its product's line, or
  // the code left in the search when no product that may be bought has it.
  void _add_scanned_code(const QString& code, const Records& found);
  // The products list for a search text, shown in the list.
  void _show_products(const Records& products);
  ScannedCells* scanned_cells = nullptr;
  // Codes scanned into the search or onto a line's quantity or cost.
  ScanQueue* product_scans = nullptr;
  LiveSearch* product_search = nullptr;
  QString _line_figure_text(int column, double value) const;
  void _item_cell_clicked(int row, int column);
  void _item_changed(QTableWidgetItem* item);
  void _discount_percent_changed();
  void _tax_percent_changed();
  void _tax_amount_changed();
  void _recalculate_totals();
  // The two remaining labels for total - paid (none while a figure does not read).
  void _show_remaining(std::optional<double> remaining);
  // Paid above the net total is saved only once the user says so.
  bool _overpayment_confirmed(double paid);
  std::optional<double> _subtotal() const;
  // The invoice discount as the purchase service stores it: never below 0
  // nor above the goods.
  double _discount() const;
  // The VAT rate the tax amount follows (percent, full precision); none
  // while the amount was typed against no goods, which then stays as typed.
  std::optional<double> tax_rate = 0.0;
  QString _payment_word() const;
  QVariantMap _collect_invoice() const;
  // The amount typed in a field of the invoice, or throws the refusal naming it.
  double _typed_amount(const QLineEdit* input, const QString& label_key) const;
  // A typed field of the invoice read by the one reader, under its label's name.
  TypedFigure _typed_field(const QLineEdit* input, const QString& label_key, const FigureRule& rule) const;
  // The typed figure of a field, none while it does not read.
  std::optional<double> _typed_value(const QLineEdit* input, const FigureRule& rule) const;
  QVariantList _collect_items() const;
  void _save();
  static QString _fmt(const QVariant& value) { return purchase_screens::fmt(value); }
  static double _to_float(const QVariant& value) { return purchase_screens::to_float(value); }
  QString tr_text(const QString& key, const QVariantMap& values = {}) const;

 private:
  void _build_ui(const QString& invoice_no);
  QLabel* _field_label(const QString& text);
  QLabel* _value_label(const QString& text);
  QLabel* _static_value(const QString& text);
  qint64 _user_warehouse() const;
  void _show_tax_rate();
  bool writing_tax = false;
  // The net total the editor shows, none while a figure it is made of does not read.
  std::optional<double> net_total_;
  // The store's currency decimals, which the purchase service stores money in.
  int money_decimals = 3;
  double _money(double value) const;
  QString _money_text(double value) const;
};

}  // namespace tarnu
