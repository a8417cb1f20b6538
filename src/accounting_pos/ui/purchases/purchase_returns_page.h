#pragma once

// The purchase returns page: goods of one stored purchase invoice go back to
// the supplier. Each line may return at most what earlier returns left,
// and the amounts shown are those the purchase service will store.

#include <QVariantMap>
#include <QWidget>
#include <memory>
#include <optional>

#include "accounting_pos/helpers/document_keys.h"
#include "accounting_pos/i18n.h"
#include "accounting_pos/ui/shell/keyed_form.h"
#include "accounting_pos/ui/widgets/figure_spin_box.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QTableWidget;
class QTextEdit;
class QPushButton;

namespace tarnu {


class PurchaseService;

class PurchaseReturnsPage : public QWidget {
  Q_OBJECT

 public:
  PurchaseReturnsPage(std::shared_ptr<PurchaseService> purchase_service, const QVariantMap& user,
                      QWidget* parent = nullptr);

  std::shared_ptr<PurchaseService> purchase_service;
  QVariantMap user;
  std::optional<QVariantMap> current_invoice;
  Translator translator;
  QLineEdit* return_no_input = nullptr;
  QLineEdit* invoice_search_input = nullptr;
  QComboBox* invoice_combo = nullptr;
  QLabel* total_label = nullptr;
  QTextEdit* notes_input = nullptr;
  QTableWidget* items_table = nullptr;
  // Save, clear, whole invoice, print.
  QList<QPushButton*> action_buttons;

  void _load_invoices(const QString& term = QString());
  void _filter_invoices(const QString& text) { _load_invoices(text); }
  void _invoice_changed();
  void _load_items(const QVariantList& items);
  void _mark_row_deleted(int row);
  bool _is_deleted_row(int row) const;
  void _return_full_invoice();
  void _clear_return_quantities();
  void _recalculate_total();
  QVariantList _collect_items() const;
  void _save_return();
  void _print_return();
  QVariantMap _return_print_data(const QString& return_no, const QVariantList& items) const;
  void _open_return_print(const QVariantMap& return_data);
  QString _purchase_return_html(const QVariantMap& return_data) const;
  FigureSpinBox* _spin(int row) const;
  QString tr_text(const QString& key, const QVariantMap& values = {}) const;

  // The return's key, kept with a save whose answer was lost.
  KeyedSave return_save_{PURCHASE_RETURN_KEYS, QStringLiteral("return_no")};

 private:
  // The figures worked out for the first save under the key: a retry
  // answered with the stored return prints what was stored, not this return
  // counted twice.
  struct FirstSave {
    QString key;
    Records lines;
    QVariantMap prepared;
    Records valued;
  };
  std::optional<FirstSave> first_save_;
  // The store's currency decimals, in which amounts are shown.
  int money_decimals = 2;
  void _build_ui();
  // The return as the service would store it, or none when it has no line.
  std::optional<std::pair<QVariantMap, QList<QVariantMap>>> _preview() const;
};

}  // namespace tarnu
