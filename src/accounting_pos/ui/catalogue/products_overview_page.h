#pragma once

// The products page of the main window: the catalogue with a live search,
// beside an action panel that adds, edits and deletes items and opens the
// categories and units dialogs.

#include <QVariantMap>
#include <QWidget>
#include <memory>
#include <optional>

#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/i18n.h"

class QFrame;
class QLineEdit;
class QTableWidget;

namespace tarnu {

class ProductService;
using UserRecord = QVariantMap;

class ProductsOverviewPage : public QWidget {
  Q_OBJECT
  // Read by the item dialog when it is given no warehouse.
  Q_PROPERTY(qint64 active_warehouse_id MEMBER active_warehouse_id CONSTANT)

 public:
  ProductsOverviewPage(std::shared_ptr<ProductService> product_service, const UserRecord& user,
                       QWidget* parent = nullptr);

  std::shared_ptr<ProductService> product_service;
  UserRecord user;
  qint64 active_warehouse_id = 1;
  Translator translator;
  int money_decimals = store_currency_decimals();
  QLineEdit* search_input = nullptr;
  QTableWidget* table = nullptr;

  void _load_products(const QString& term);
  void _add_product();
  void _edit_selected();
  void _delete_selected();
  std::optional<qint64> _selected_product_id();
  void _refresh();
  void _open_categories();
  void _open_units();
  QString tr_text(const QString& key, const QVariantMap& values = {}) const;

 private:
  void _build_ui();
  QFrame* _actions_panel();
  QFrame* _list_panel();
  // The user's current warehouse, read afresh (1 when none is set).
  qint64 _current_warehouse_id() const;
};

}  // namespace tarnu
