#pragma once

// First-run set-up of a fresh database: the store record, the country's tax
// and currency settings and the first administrator, saved in one
// transaction. Its title, captions and button are fixed Arabic; it lays out
// and speaks in the interface language.

#include <QDialog>

#include "accounting_pos/helpers/countries.h"
#include "accounting_pos/i18n.h"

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
  Translator translator;

  void _save_setup();

 signals:
  void setup_completed();

 private:
  void _build_ui();
};

// General number format: at most six significant digits, no trailing zeros
// and no decimal point for whole numbers (15 -> "15", 2.5 -> "2.5").
QString general_number(double value);

// A country's entry in the wizard's list: its name and, when it has a
// currency, the currency and its tax rate, in the translator's language.
QString country_choice(const Translator& translator, const CountryDefaults& preset);

}  // namespace tarnu
