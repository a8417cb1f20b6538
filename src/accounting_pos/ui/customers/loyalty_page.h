#pragma once

// The loyalty back office: four key figures, the customers' points
// balances, the ten earn and redeem rules with a worked example, the points
// log of all customers or of one, manual adjustments and the export of both
// tables to an XLSX workbook.

#include <QDialog>
#include <QLocale>
#include <QVariantMap>
#include <QWidget>
#include <memory>
#include <optional>

#include "accounting_pos/i18n.h"
#include "accounting_pos/ui/shell/keyed_form.h"
#include "accounting_pos/ui/widgets/figure_spin_box.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedLayout;
class QTableWidget;
class QTimer;

namespace tarnu {

class CustomerService;
class SettingsService;
class LoyaltyPage;

inline constexpr qint64 CASH_CUSTOMER_ID = 1;
// Where a cell keeps its text for the workbook when the shown text carries
// a display-only direction mark (phones).
inline constexpr int EXPORT_TEXT_ROLE = Qt::UserRole + 1;
// On an amount cell: the decimals its workbook cell shows (the currency's).
inline constexpr int EXPORT_DECIMALS_ROLE = Qt::UserRole + 2;
// The page's own style sheet; group titles stand on the leading side.
QString loyalty_page_style(Qt::LayoutDirection direction);

// A table with its empty-state message on a stacked layout: page 0 the
// table, page 1 the message.
struct EmptyStateHolder {
  QWidget* holder = nullptr;
  QStackedLayout* stack = nullptr;
  QLabel* message = nullptr;
};

// Adds or deducts a customer's points by hand.
class AdjustPointsDialog : public QDialog {
  Q_OBJECT

 public:
  AdjustPointsDialog(LoyaltyPage* page, const QVariantList& customers, const QVariant& selected_id);

  LoyaltyPage* page;
  QComboBox* customer = nullptr;
  QLabel* balance_label = nullptr;
  FigureSpinBox* points = nullptr;
  QLineEdit* note = nullptr;
  // The change's key, kept with a save whose answer was lost: saved again,
  // an unconfirmed change is booked once.
  KeyedSave keyed_save{POINTS_ADJUSTMENT_KEYS};
  // Asks first while the change's save is unconfirmed.
  void reject() override;

  // The chosen customer's map, or an empty map when none is chosen.
  QVariantMap selected() const;
  // Why OK cannot adjust as typed (points past the balance, no reason);
  // none when it can.
  std::optional<QString> refusal() const;
  void _on_customer_changed();
};

class LoyaltyPage : public QWidget {
  Q_OBJECT

 public:
  LoyaltyPage(std::shared_ptr<CustomerService> customer_service, std::shared_ptr<SettingsService> settings_service,
              const QVariantMap& user, QWidget* parent = nullptr);

  std::shared_ptr<CustomerService> customer_service;
  std::shared_ptr<SettingsService> settings_service;
  QVariantMap user;
  Translator translator;
  QLocale number_locale;
  QString currency;
  int decimals = 2;
  QVariantMap _saved_values;
  QString _selected_code;  // empty: all customers
  QVariantList _customers;
  QTimer* _search_timer = nullptr;

  QLineEdit* search_input = nullptr;
  QPushButton* refresh_button = nullptr;
  QPushButton* export_button = nullptr;
  QMap<QString, QLabel*> kpi_labels;
  QTableWidget* customers_table = nullptr;
  EmptyStateHolder customers_holder;
  QPushButton* adjust_button = nullptr;

  QCheckBox* loyalty_enabled = nullptr;
  FigureSpinBox* earn_amount = nullptr;
  FigureSpinBox* points_per_amount = nullptr;
  FigureSpinBox* min_invoice_total = nullptr;
  FigureSpinBox* earn_delay_days = nullptr;
  QCheckBox* redeem_enabled = nullptr;
  FigureSpinBox* point_value = nullptr;
  FigureSpinBox* min_redeem_points = nullptr;
  FigureSpinBox* max_redeem_percent = nullptr;
  FigureSpinBox* expiry_days = nullptr;
  QLabel* preview_label = nullptr;
  QLabel* unsaved_label = nullptr;
  QPushButton* save_button = nullptr;
  QList<FigureSpinBox*> earn_fields;
  QList<FigureSpinBox*> redeem_fields;

  QLabel* transactions_title = nullptr;
  QPushButton* show_all_button = nullptr;
  QComboBox* type_filter = nullptr;
  QTableWidget* transactions_table = nullptr;
  EmptyStateHolder transactions_holder;

  QString tr_text(const QString& key, const QVariantMap& values = {}) const;
  // Money with `decimals` places and comma groups; zero for what is no number.
  QString _fmt(const QVariant& value) const;
  static void _set_row(QTableWidget* table, int row, const QVariantList& values, const QVariant& key = QVariant());
  // The money decimals a stored currency_decimals gives (2 when unusable).
  static int decimals_of(const QVariant& setting);

  void _load_data();
  void _load_customers();
  QVariantMap _selected_customer() const;  // empty when none
  void _load_settings();
  QVariantMap _current_values() const;
  void _on_settings_changed();
  void _update_preview();
  void _save_settings();
  void _load_transactions();
  void _on_customer_selected();
  void _adjust_points();
  void _export_to_excel();

  // A field's value as a number.
  static double field_value(const FigureSpinBox* field);
  // A stored rule outside the field's range is loaded as its nearest end.
  static void set_field_value(FigureSpinBox* field, double value);

 private:
  void _build_ui();
  QFrame* _header();
  QHBoxLayout* _kpis();
  QFrame* _customers_panel();
  QFrame* _settings_panel();
  QFrame* _transactions_panel();
  QTableWidget* _table(const QStringList& headers);
  EmptyStateHolder _with_empty_state(QTableWidget* table, const QString& message);
  FigureSpinBox* _number_field(int field_decimals, double minimum, double maximum, const QString& suffix);
  void _add_rows(QGridLayout* grid, int start, const QList<QPair<QString, QWidget*>>& rows);
};

// Writes the two tables to an XLSX workbook at `path` (sheets, titles and
// styles of the loyalty export). Throws UserError with the writer's
// description when the file cannot be written.
void write_loyalty_workbook(const QString& path, const QTableWidget* balances, const QTableWidget* transactions);

// How the export writes one cell text: a number when it reads as one, else
// the text. Texts that only look like numbers to a machine (a leading "+",
// a leading 0 followed by a digit) stay text so phones keep their form.
struct ExportCell {
  enum Kind { Empty, Integer, Real, Text } kind = Empty;
  qint64 integer = 0;
  double real = 0.0;
  QString text;
};
ExportCell export_cell(const QString& text);

}  // namespace tarnu
