#pragma once

// The register of stored sales of the user's warehouse: search, payment and
// status filters, totals, the details dialog, cancellation under
// sales.cancel_invoice, the tamper alarm and reprints at a chosen paper size.

#include <QFrame>
#include <QVariantMap>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "accounting_pos/i18n.h"
#include "accounting_pos/ui/widgets/total_frame.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPrinter;
class QTableWidget;

namespace tarnu {

class SalesService;
class SettingsService;

// The alarm of a sale whose stored signature no longer matches its data:
// the title's translation key and the Arabic text shown as a refusal.
extern const char* const SALE_TAMPER_TITLE;
QString sale_tamper_text();

// A decimal number (sign, digits, point, exponent, blanks around it) or a
// number value; nothing for any other text or kind of value.
std::optional<double> decimal_number(const QVariant& value);

// The message a box shows for an error: the user text of our own errors.
QString shown_error(const std::exception& error);

// Runs a step whose failure no box reports: the error is logged as an
// unexpected one and the page goes on.
void run_logged(const char* action, const std::function<void()>& step);

class SalesInvoicesPage : public QWidget {
  Q_OBJECT

 public:
  SalesInvoicesPage(std::shared_ptr<SalesService> sales_service, std::shared_ptr<SettingsService> settings_service,
                    const QVariantMap& user, QWidget* parent = nullptr);

  std::shared_ptr<SalesService> sales_service;
  std::shared_ptr<SettingsService> settings_service;
  QVariantMap user;
  QVariantMap settings;
  int money_decimals = 3;
  Translator translator;
  std::optional<qint64> current_invoice_id;
  QLineEdit* search_input = nullptr;
  QComboBox* payment_filter = nullptr;
  QComboBox* status_filter = nullptr;
  QTableWidget* invoices_table = nullptr;
  // Shown while documents have waited over an hour to reach the authority.
  QLabel* einvoice_waiting_note = nullptr;
  TotalFrame* summary_subtotal = nullptr;
  TotalFrame* summary_discount = nullptr;
  TotalFrame* summary_tax = nullptr;
  TotalFrame* summary_total = nullptr;
  TotalFrame* summary_returned = nullptr;
  TotalFrame* summary_after_returns = nullptr;
  TotalFrame* summary_paid = nullptr;
  TotalFrame* summary_remaining = nullptr;
  QComboBox* print_size_combo = nullptr;

  void _load_invoices();
  void _show_einvoice_waiting();
  void _selected_invoice_changed();
  void _refresh();
  void _show_invoice_details();
  // The selected sale, or nothing after the no-selection box or the alarm.
  std::optional<QVariantMap> _get_invoice_data();
  void _delete_selected_invoice();
  void _close_page();
  void _preview_invoice();
  void _print_invoice();
  std::unique_ptr<QPrinter> _printer() const;
  void _render_invoice(QPrinter& printer, const QVariantMap& invoice);

  QLabel* _field_label(const QString& text) const;
  QLabel* _value_label(const QString& text) const;
  TotalFrame* _bottom_total(const QString& title);
  void _set_bottom_total(TotalFrame* frame, const QVariant& value) const;
  static void _set_row(QTableWidget* table, int row, const QVariantList& values);
  // Fixed decimals, no grouping; zero for what is no number.
  static QString _fmt(const QVariant& value, int decimals = 3);
  // An amount in the currency's decimals; a quantity counted or weighed.
  QString _money(const QVariant& value) const { return _fmt(value, money_decimals); }
  static QString _qty(const QVariant& value);
  // Absent, false, 0 or empty give 0; commas are not dropped.
  static double _to_float(const QVariant& value);
  bool _is_admin_user() const;
  QString tr_text(const QString& key, const QVariantMap& values = {}) const;

 private:
  void _build_ui();
};

}  // namespace tarnu
