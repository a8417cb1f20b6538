#pragma once

// The units-of-measure editor: a one-line form (name, English name, symbol)
// with Add and Edit, the list of units, and a guarded Delete.

#include <QDialog>
#include <QVariantMap>
#include <memory>
#include <optional>

#include "accounting_pos/i18n.h"

class QLineEdit;
class QTableWidget;

namespace tarnu {

class ProductService;
using UserRecord = QVariantMap;

class UnitsDialog : public QDialog {
  Q_OBJECT

 public:
  UnitsDialog(std::shared_ptr<ProductService> product_service, const UserRecord& user,
              QWidget* parent = nullptr);

  std::shared_ptr<ProductService> product_service;
  UserRecord user;
  Translator translator;
  std::optional<qint64> current_unit_id;
  QLineEdit* name_input = nullptr;
  QLineEdit* name_en_input = nullptr;
  QLineEdit* symbol_input = nullptr;
  QTableWidget* table = nullptr;

  void _load_units();
  void _select_current_row();
  void _add_unit();
  void _update_unit();
  void _delete_unit();
  void _select_unit(qint64 unit_id);
  QString tr_text(const QString& key, const QVariantMap& values = {}) const;

 private:
  void _build_ui();
  void _clear_inputs();
};

}  // namespace tarnu
