#pragma once

// The price inquiry: a read-only look-up of a product's price, cost,
// minimum price, expiry, sale block, stock per warehouse and unit prices.
// A user who may not see every warehouse sees only his current one.

#include <QDialog>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/i18n.h"

class QFrame;
class QLabel;
class QLineEdit;
class QTableWidget;
class QTimer;

namespace tarnu {

class ProductService;

class PriceInquiryDialog : public QDialog {
  Q_OBJECT

 public:
  PriceInquiryDialog(std::shared_ptr<ProductService> product_service, const QVariantMap& user,
                     QWidget* parent = nullptr);

  std::shared_ptr<ProductService> product_service;
  QVariantMap user;
  std::optional<qint64> allowed_warehouse_id;
  Translator translator;
  QString currency;
  int money_decimals = 3;
  double tax_rate = 0.0;
  QLabel* price_vat_label = nullptr;
  QLabel* price_with_vat_label = nullptr;
  // One {product: record} per row of the table, in row order.
  QList<QVariantMap> results;
  QTimer* search_timer = nullptr;
  QLineEdit* search_input = nullptr;
  QLabel* count_label = nullptr;
  // Why the last search could not be done (the main device away).
  QLabel* notice_label = nullptr;
  QTableWidget* table = nullptr;
  // The details panel.
  QLabel* product_name = nullptr;
  QLabel* product_code = nullptr;
  QLabel* price_label = nullptr;
  QLineEdit* qty_value = nullptr;
  QLineEdit* unit_value = nullptr;
  QLineEdit* cost_value = nullptr;
  QLineEdit* min_price_value = nullptr;
  QLineEdit* expiry_value = nullptr;
  QLineEdit* blocked_value = nullptr;
  QTableWidget* stock_table = nullptr;
  QTableWidget* units_table = nullptr;

  void _on_text_changed(const QString& text);
  void _search_now();
  void _search_immediate();
  void _search();
  void _show_all();
  void _load_results(const QString& term);
  void _render_results();
  void _select_current_result();
  void _show_product(const QVariantMap& product);
  void _clear_details();
  QString _unit_name(const QVariantMap& product) const;
  // The English name in English when the product has one, else the Arabic.
  QString _product_name(const QVariantMap& product) const;
  QString _unit_row_name(const QVariantMap& row) const;
  static QVariantList _visible_stocks(const QVariantMap& product);
  static double _total_stock(const QVariantMap& product);
  // Warehouses by their stored names, or as `translator` reads them when given.
  static QString _warehouses_summary(const QVariantMap& product, const Translator* translator = nullptr);
  static double _to_float(const QVariant& value);
  // A quantity: counted whole, weighed to three decimals.
  static QString _fmt(const QVariant& value);
  // A price in the currency's decimals.
  QString _money(const QVariant& value) const;
  // Whether the price holds VAT, and what it comes to with it.
  void _show_vat(const QVariantMap& product);
  QString tr_text(const QString& key, const QVariantMap& values = {}) const;
  // Runs a search; while the main device is away the notice says so, and
  // the list shown before stays.
  void guarded(const char* action, const std::function<void()>& handler);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void _build_ui();
  QFrame* _search_bar();
  QFrame* _results_panel();
  QFrame* _bottom_bar();
  QFrame* _details_panel();
  QLineEdit* _value_box(const QString& title);
  QTableWidget* _small_table(const QStringList& headers);
};

}  // namespace tarnu
