#pragma once

// The item list of the product card: a searchable, read-only list of one
// warehouse's items; any of them opens in the item dialog.

#include <QDialog>
#include <memory>

#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/i18n.h"

class QLineEdit;
class QTableWidget;

namespace tarnu {

class ProductService;

class ProductsListDialog : public QDialog {
  Q_OBJECT

 public:
  // The warehouse is the parent's `active_warehouse_id` when it carries a
  // non-zero one, else 1.
  // An item opened from the list is saved as `user`.
  ProductsListDialog(std::shared_ptr<ProductService> product_service, const QVariantMap& user,
                     QWidget* parent = nullptr);

  std::shared_ptr<ProductService> product_service;
  QVariantMap user;
  qint64 active_warehouse_id = 1;
  Translator translator;
  int money_decimals = store_currency_decimals();
  QLineEdit* search_input = nullptr;
  QTableWidget* table = nullptr;

  void _load_products(const QString& term);
  void _edit_selected();
  QString tr_text(const QString& key, const QVariantMap& values = {}) const;

 private:
  void _build_ui();
};

}  // namespace tarnu
