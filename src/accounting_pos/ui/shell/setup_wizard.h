#pragma once

// First-run set-up of a fresh database: the store record, the country's tax
// and currency settings and the first administrator, saved in one
// transaction. Fixed Arabic texts, right to left in either language.

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace tarnu {

class StartupWizard : public QDialog {
  Q_OBJECT

 public:
  explicit StartupWizard(QWidget* parent = nullptr);

  QLineEdit* store_name_input = nullptr;
  QComboBox* country_combo = nullptr;
  QLineEdit* tax_number_input = nullptr;
  QLineEdit* admin_name_input = nullptr;
  QLineEdit* admin_username_input = nullptr;
  QLineEdit* password_input = nullptr;
  QLineEdit* confirm_password_input = nullptr;
  QPushButton* save_button = nullptr;

  void _save_setup();

 signals:
  void setup_completed();

 private:
  void _build_ui();
};

// General number format: at most six significant digits, no trailing zeros
// and no decimal point for whole numbers (15 -> "15", 2.5 -> "2.5").
QString general_number(double value);

}  // namespace tarnu
