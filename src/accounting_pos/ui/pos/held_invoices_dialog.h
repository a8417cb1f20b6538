#pragma once

// The held sales of the user's warehouse: search, reopen one in the sale
// window (invoice_selected, then accepted) or delete it (with the right
// sales.delete_held_invoice or sales.manage, recorded in the audit trail).
// It never changes a held sale and never touches the cart itself.

#include <QDialog>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

#include "accounting_pos/i18n.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace tarnu {

class SalesService;

class HeldInvoicesDialog : public QDialog {
  Q_OBJECT

 public:
  // Lists the held sales at once; an error of that first listing leaves the
  // constructor (no dialog is shown).
  explicit HeldInvoicesDialog(std::shared_ptr<SalesService> sales_service, const QVariantMap& user,
                              QWidget* parent = nullptr);

  std::shared_ptr<SalesService> sales_service;
  QVariantMap user;
  Translator translator;
  // The store's currency decimals, as the sale window shows amounts.
  QVariantMap money_settings;
  QLineEdit* search_input = nullptr;
  QTableWidget* table = nullptr;
  QPushButton* open_button = nullptr;
  QPushButton* delete_button = nullptr;
  QPushButton* close_button = nullptr;
  // Why the last search or action could not be done (the main device away).
  QLabel* notice_label = nullptr;

  QString tr_text(const QString& key, const QVariantMap& values = QVariantMap()) const;
  // The `currency_decimals` of the settings (3 without them), no grouping;
  // no value or text that is not a number shows zero.
  static QString _fmt(const QVariant& value, const QVariantMap& settings = QVariantMap());

 signals:
  // The full held sale as get_held_sale returned it; emitted at most once,
  // right before the dialog closes as accepted.
  void invoice_selected(const QVariantMap& invoice);

 private:
  void _build_ui();
  void _load_invoices(const QString& term);
  void _open_selected();
  void _delete_selected();
  std::optional<qint64> _selected_id();
  void _set_row(int row, const QVariantList& values);
  // Runs a button or signal action; while the main device is away the
  // notice says so, an unexpected error ends the action and is logged, and
  // the dialog stays open.
  void guarded(const char* action, const std::function<void()>& handler);
};

}  // namespace tarnu
