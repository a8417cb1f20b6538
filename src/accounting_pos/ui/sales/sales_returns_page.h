#pragma once

// Sales returns: the user picks a stored sale of the warehouse, states per
// line how much comes back (or whole lines, or the whole sale), sees what
// earlier returns took, saves only what was added since, and prints the
// sale as adjusted by its returns. The money of a return (VAT and invoice
// discount shares, refund and customer credit) is the sales service's.

#include <QHash>
#include <QVariantMap>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "accounting_pos/helpers/document_keys.h"
#include "accounting_pos/i18n.h"
#include "accounting_pos/ui/shell/keyed_form.h"
#include "accounting_pos/ui/widgets/figure_spin_box.h"

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPrinter;
class QPushButton;
class QTableWidget;
class QTextEdit;

namespace tarnu {

class SalesService;
class SettingsService;

class SalesReturnsPage : public QWidget {
  Q_OBJECT

 public:
  explicit SalesReturnsPage(std::shared_ptr<SalesService> sales_service, const QVariantMap& user,
                            QWidget* parent = nullptr);

  std::shared_ptr<SalesService> sales_service;
  QVariantMap user;
  std::optional<QVariantMap> current_invoice;
  std::optional<QString> _last_saved_return_no;
  // The return's own key, made when it is started: saving it again after a
  // lost answer never stores it twice, and the device keeps such a save
  // until the main device says what became of it.
  KeyedSave return_save_{SALES_RETURN_KEYS, QStringLiteral("return_no")};
  QHash<qint64, double> _saved_return_quantities;
  // The stored total of the latest saved return of the chosen sale.
  double _saved_return_total = 0.0;
  std::shared_ptr<SettingsService> settings_service;
  Translator translator;
  QLineEdit* return_no_input = nullptr;
  QLineEdit* invoice_search_input = nullptr;
  QComboBox* invoice_combo = nullptr;
  QLabel* total_label = nullptr;
  // What the quantities added since the last save are worth, as the sales
  // service values them: VAT, total, cash refund and customer credit.
  QLabel* valuation_label = nullptr;
  QTextEdit* notes_input = nullptr;
  QTableWidget* items_table = nullptr;

  // ---- invoice choice and grid ----
  void _filter_invoices(const QString& term);
  void _search_invoice();
  void _load_invoices(const QString& term = QString());
  void _invoice_changed();
  void _load_items(const QVariantList& items);
  void _spinbox_changed(int row, double return_qty);
  void _return_full_invoice();

  // ---- saved returns and saving ----
  void _load_saved_returns(qint64 invoice_id);
  // Every line shows what earlier returns took of it, and cannot go below
  // that; a line they took whole is marked fully returned.
  void _start_from_saved_returns();
  QList<QVariantMap> _collect_items(bool delta_only = false) const;
  void _save_return();
  // Stores the return and does the after-save work; false when it is not
  // known to be stored.
  bool _store_return(const QVariantMap& header, const QList<QVariantMap>& lines);
  // A save whose answer was lost: what was sent under the return's key,
  // to finish the return as saved once the main device says it is stored.
  struct UnconfirmedReturn {
    QVariantMap header;
    QList<QVariantMap> lines;
  };
  std::optional<UnconfirmedReturn> unconfirmed_return_;
  // Before another sale takes the page: a stored return is finished as
  // saved, an unsold one said to be so; while the main device is away the
  // user is asked (the return stays by default, and the device keeps its
  // save). False: it stays.
  bool _settle_unconfirmed_return();
  // After a save: a credit note kept unsent is said on the page, a refused
  // one in a box with the authority's own reasons.
  void _tell_einvoicing_outcome(const QVariantMap& result);
  QLabel* einvoice_notice = nullptr;

  // ---- line states and total ----
  void _mark_row_deleted(int row);
  void _style_deleted_row(int row);
  bool _is_deleted_row(int row) const;
  void _clear_return_quantities();
  void _recalculate_total();
  void _mark_dirty_after_saved();

  // ---- adjusted print ----
  void _print_adjusted_invoice();
  QVariantMap _adjusted_invoice_print_data(const QString& return_no);
  void _preview_adjusted_invoice(const QVariantMap& invoice);
  void _render_adjusted_invoice(QPrinter& printer, const QVariantMap& invoice, const QString& size);
  // With e-invoicing active: the credit note of the chosen sale's return
  // shown in the return number box (the latest saved one otherwise), with
  // the QR stored for it and the number of the sale it refers to.
  void _print_credit_note();
  QVariantMap _credit_note_print_data(const QVariantMap& sales_return) const;
  bool einvoicing_active = false;
  QPushButton* credit_note_button = nullptr;
  QPointer<QWidget> action_panel_;  // its buttons, off while a save waits

  // ---- utilities ----
  QLabel* _field_label(const QString& text);
  QLabel* _value_label(const QString& text);
  // Commas dropped, then a decimal number; 0 for anything else.
  // Fixed decimals with thousands commas.
  static QString _fmt(double val, int decimals = 3);
  // An amount in the currency's decimals.
  QString _money(double val) const { return _fmt(val, money_decimals); }
  int money_decimals = 3;
  QString tr_text(const QString& key, const QVariantMap& values = {}) const;

  // The line rule: q x p less the line discount's share q / Q.
  static double line_amount(double return_qty, double invoice_qty, double unit_price, double discount);
  // The part of a product's saved quantity that falls on this row: the
  // saved quantity is spread over the product's rows in order, each up to
  // its own invoice quantity.
  double _saved_share(int row) const;

 private:
  void _build_ui();
  QFrame* _actions_panel();
  QWidget* _content_panel();
  FigureSpinBox* _spin(int row) const;
  qint64 _row_product(int row) const;
  double _cell_number(int row, int column) const;
  void _set_line_total(int row, double amount);
  // The sale's current valuation of the new quantities; nothing when there
  // is no sale or the service refuses.
  std::optional<QVariantMap> _valuation(const QList<QVariantMap>& delta) const;
};

}  // namespace tarnu
