#pragma once

// The category editor: a flat list of the category tree (parent in its own
// column) with a small form to add, edit and delete categories.

#include <QDialog>
#include <QVariantMap>
#include <memory>
#include <optional>

#include "accounting_pos/i18n.h"

class QComboBox;
class QLineEdit;
class QTableWidget;

namespace tarnu {

class ProductService;
using UserRecord = QVariantMap;
using Record = QVariantMap;
using Records = QList<QVariantMap>;

class CategoriesDialog : public QDialog {
  Q_OBJECT

 public:
  CategoriesDialog(std::shared_ptr<ProductService> product_service, const UserRecord& user,
                   QWidget* parent = nullptr);

  std::shared_ptr<ProductService> product_service;
  UserRecord user;
  Translator translator;
  std::optional<qint64> current_category_id;
  Records categories;
  QLineEdit* name_input = nullptr;
  QLineEdit* name_en_input = nullptr;
  QComboBox* parent_combo = nullptr;
  QTableWidget* table = nullptr;

  void _clear_form();
  void _add_category();
  void _update_category();
  void _delete_category();
  void _select_current_row();
  void _load_categories();
  void _fill_parent_combo();
  void _select_category(qint64 category_id);
  QString tr_text(const QString& key, const QVariantMap& values = {}) const;
  QString _display_name(const Record& row) const;
  QString _display_parent(const Record& row) const;

 private:
  void _build_ui();
};

}  // namespace tarnu
