/*
 * Builds the first-run form and turns its answers into the first rows of the database. The
 * constructor picks the translator's language, builds the widgets and only then sizes the window,
 * because the size comes from the finished layout. The button leads to _save_setup, where a
 * refused check shows a box and returns with the form still open and filled. Once the checks pass,
 * one db_session writes the settings, the store record and the user; a success box, the
 * setup_completed signal and accept() follow in that order. The country list carries each preset's
 * code as item data, which ties the choice on screen to the preset looked up when saving.
 */
#include "accounting_pos/ui/shell/setup_wizard.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/database/seed.h"
#include "accounting_pos/helpers/countries.h"
#include "accounting_pos/i18n.h"
#include "accounting_pos/services/user_service.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/widgets/enter_stays.h"

namespace tarnu {

// Serves both the text shown in the country list and the stored default_tax_rate. QString::number
// ignores the system locale, so the decimal mark is a point in either use. From seven whole digits
// on, 'g' switches to an exponent: 1234567 gives "1.23457e+06".
QString general_number(double value) { return QString::number(value, 'g', 6); }

QString country_choice(const Translator& translator, const CountryDefaults& preset) {
  // The lookup key uses the code in lower case, so a preset with code "SA" reads "country.sa".
  const QString name = translator.text(QStringLiteral("country.") + preset.code.toLower());
  // A preset without a currency shows its name alone, since the longer pattern would leave the
  // currency blank.
  if (preset.currency.isEmpty()) return name;
  return translator.text(QStringLiteral("setup.country_choice"),
                         {{QStringLiteral("country"), name},
                          {QStringLiteral("currency"), translator.currency(preset.currency)},
                          {QStringLiteral("rate"), general_number(preset.vat_rate)}});
}

// The translator is set once here, and _build_ui copies its texts into the widgets, so a later
// change of interface language does not reach a wizard already open.
StartupWizard::StartupWizard(QWidget* parent) : QDialog(parent), translator(interface_language()) {
  // Its title, captions and button are fixed Arabic; what it says, its
  // hints and the country choices read in the interface language.
  setWindowTitle(QStringLiteral("الإعداد الأولي للنظام"));
  setLayoutDirection(translator.direction());
  setMinimumSize(450, 400);
  setModal(true);
  _build_ui();
  // A new window opens at most two thirds of the screen high, which squeezes
  // this form until its rows overlap; open it at its natural size instead,
  // as far as the screen allows.
  ensurePolished();
  // Takes the larger of the two in each dimension: a hint of 400 x 520 against the minimum of 450
  // x 400 gives 450 x 520.
  QSize size = sizeHint().expandedTo(minimumSize());
  // Takes the smaller in each dimension, so 450 x 520 on a screen with 500 free rows becomes 450 x
  // 500. The minimum size still wins in resize(), and without a screen the size stays as it is.
  if (const QScreen* shown_on = screen()) size = size.boundedTo(shown_on->availableGeometry().size());
  resize(size);
}

// Called once, from the constructor, since it installs the dialog's layout. The widgets are
// children of the dialog, which deletes them.
void StartupWizard::_build_ui() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(30, 30, 30, 30);
  layout->setSpacing(20);

  auto* title = new QLabel(QStringLiteral("أهلاً بك في نظام Tarnu"), this);
  title->setAlignment(Qt::AlignCenter);
  title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: bold; color: #2c3e50;"));
  layout->addWidget(title);

  auto* subtitle = new QLabel(translator.text(QStringLiteral("setup.subtitle")), this);
  subtitle->setAlignment(Qt::AlignCenter);
  subtitle->setStyleSheet(QStringLiteral("font-size: 14px; color: #7f8c8d;"));
  layout->addWidget(subtitle);

  // Has no parent until addLayout below hands it to the outer layout, which then owns it.
  auto* form = new QFormLayout();
  form->setSpacing(15);

  store_name_input = new QLineEdit(this);
  store_name_input->setObjectName(QStringLiteral("storeNameInput"));
  store_name_input->setPlaceholderText(translator.text(QStringLiteral("setup.store_name_hint")));

  country_combo = new QComboBox(this);
  country_combo->setObjectName(QStringLiteral("countryCombo"));
  // The visible text depends on the language, so the code goes along as item data for _save_setup
  // to read back. The first preset added becomes the current one, so a country is selected even if
  // the user never opens the list.
  for (const CountryDefaults& preset : COUNTRIES) country_combo->addItem(country_choice(translator, preset), preset.code);

  tax_number_input = new QLineEdit(this);
  tax_number_input->setObjectName(QStringLiteral("taxNumberInput"));
  tax_number_input->setPlaceholderText(translator.text(QStringLiteral("setup.optional_hint")));

  admin_name_input = new QLineEdit(this);
  admin_name_input->setObjectName(QStringLiteral("adminNameInput"));
  admin_name_input->setPlaceholderText(translator.text(QStringLiteral("setup.admin_name_hint")));

  admin_username_input = new QLineEdit(this);
  admin_username_input->setObjectName(QStringLiteral("adminUsernameInput"));
  admin_username_input->setPlaceholderText(QStringLiteral("admin"));
  // The field starts with a real value; the placeholder of the same text shows only after the user
  // clears it, and an empty field is then refused when saving.
  admin_username_input->setText(QStringLiteral("admin"));

  password_input = new QLineEdit(this);
  password_input->setObjectName(QStringLiteral("adminPasswordInput"));
  password_input->setEchoMode(QLineEdit::Password);
  confirm_password_input = new QLineEdit(this);
  confirm_password_input->setObjectName(QStringLiteral("adminConfirmInput"));
  confirm_password_input->setEchoMode(QLineEdit::Password);

  form->addRow(QStringLiteral("اسم المتجر / المنشأة:"), store_name_input);
  form->addRow(QStringLiteral("الدولة:"), country_combo);
  form->addRow(QStringLiteral("الرقم الضريبي:"), tax_number_input);
  form->addRow(QStringLiteral("اسم مدير النظام:"), admin_name_input);
  form->addRow(QStringLiteral("اسم المستخدم:"), admin_username_input);
  form->addRow(QStringLiteral("كلمة المرور:"), password_input);
  form->addRow(QStringLiteral("تأكيد كلمة المرور:"), confirm_password_input);
  layout->addLayout(form);
  // Takes up spare height, so that enlarging the window keeps the button at the bottom instead of
  // spreading the rows.
  layout->addStretch();

  save_button = new QPushButton(QStringLiteral("حفظ والبدء"), this);
  save_button->setObjectName(QStringLiteral("setupSaveButton"));
  save_button->setMinimumHeight(45);
  save_button->setStyleSheet(QStringLiteral(
      "background-color: #27ae60; color: white; font-size: 16px; font-weight: bold; border-radius: 5px;"));
  connect(save_button, &QPushButton::clicked, this, &StartupWizard::_save_setup);
  // Enter goes on once every field it asks for is filled (the tax number is optional).
  enter_presses_when_filled(save_button, {store_name_input, admin_name_input, admin_username_input, password_input,
                                          confirm_password_input});
  layout->addWidget(save_button);
}

void StartupWizard::_save_setup() {
  const QString store_name = store_name_input->text().trimmed();
  const QString tax_number = tax_number_input->text().trimmed();
  const QString full_name = admin_name_input->text().trimmed();
  const QString username = admin_username_input->text().trimmed();
  // Passwords are not trimmed, unlike the other fields: a space at either end is part of the
  // password and has to be typed at login too.
  const QString password = password_input->text();
  const QString confirmation = confirm_password_input->text();

  // Works on the trimmed texts, so a store name of spaces only counts as empty. The tax number is
  // left out because it may stay blank.
  if (store_name.isEmpty() || full_name.isEmpty() || username.isEmpty() || password.isEmpty()) {
    prompter().warning(this, translator.text(QStringLiteral("common.error")),
                       translator.refusal(QStringLiteral("يرجى تعبئة جميع الحقول الإجبارية.")));
    return;
  }
  if (password != confirmation) {
    prompter().warning(this, translator.text(QStringLiteral("common.error")),
                       translator.refusal(QStringLiteral("كلمة المرور غير متطابقة.")));
    return;
  }
  // The first administrator gets the same password rules as every later
  // password change.
  try {
    // Returning normally means the password is accepted; a refusal arrives as a UserError whose
    // message is shown to the user.
    UserService()._validate_password(password);
  } catch (const UserError& e) {
    prompter().warning(this, translator.text(QStringLiteral("common.error")),
                       translator.refusal(e.message()));
    return;
  }

  try {
    // The preset and the password hash are both ready before the session opens, so a failure in
    // either leaves the database untouched.
    const CountryDefaults preset = country(country_combo->currentData().toString());
    const PasswordHash hashed = hash_password(password);
    db_session([&](Connection& c) {
      // Writes a setting whether or not its key is there already. For an existing key only the
      // value changes; its stored value_type stays.
      const QString setting_sql = QStringLiteral(
          "INSERT INTO system_settings (key, value, value_type) VALUES (?, ?, ?) "
          "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
      c.execute(setting_sql, {QStringLiteral("store_country"), preset.code, QStringLiteral("text")});
      // Numbers are bound as text, with value_type telling how to read them; a rate of 15 is
      // stored as "15", not "15.0".
      c.execute(setting_sql, {QStringLiteral("default_tax_rate"), general_number(preset.vat_rate), QStringLiteral("number")});
      c.execute(setting_sql,
                {QStringLiteral("currency_decimals"), QString::number(preset.decimals), QStringLiteral("number")});
      // Any earlier read of the store record creates a default row 1, so the
      // wizard writes it whether or not the row exists.
      c.execute(QStringLiteral("INSERT INTO store_settings (id, store_name, tax_number, phone, address, currency, "
                               "receipt_footer) VALUES (1, ?, ?, '', '', ?, ?) "
                               "ON CONFLICT(id) DO UPDATE SET store_name = excluded.store_name, "
                               "tax_number = excluded.tax_number, phone = excluded.phone, "
                               "address = excluded.address, currency = excluded.currency, "
                               "receipt_footer = excluded.receipt_footer, updated_at = CURRENT_TIMESTAMP"),
                {store_name, tax_number, preset.currency, QStringLiteral("شكراً لزيارتكم")});
      // Unlike the statements above, this one has no ON CONFLICT branch, so it does not update an
      // existing account. The fixed values give role 1, an active account and no forced password
      // change, as the password was just chosen on this form.
      c.execute(QStringLiteral("INSERT INTO users (username, full_name, password_hash, salt, role_id, is_active, "
                               "must_change_password) VALUES (?, ?, ?, ?, 1, 1, 0)"),
                {username, full_name, hashed.password_hash, hashed.salt});
    });

    QString message =
        translator.refusal(QStringLiteral("تم الإعداد بنجاح. سيتم الآن نقلك لشاشة تسجيل الدخول."));
    // Only countries whose preset names an authority get the extra paragraph on electronic
    // invoicing.
    if (!preset.authority.isEmpty()) {
      message +=
          QStringLiteral("\n\n") + translator.refusal(QStringLiteral(
                                       "إن كانت منشأتك ملزمة بالفوترة الإلكترونية يمكنك تفعيلها لاحقاً من "
                                       "الإعدادات ← الفوترة الإلكترونية."));
    }
    // Reached only after db_session has returned without an exception. Slots connected directly to
    // setup_completed run before accept() ends the dialog, and accept() is the only path here that
    // gives QDialog::Accepted.
    prompter().information(this, translator.text(QStringLiteral("common.success_title")), message);
    emit setup_completed();
    accept();
  } catch (const std::exception& e) {
    // The program's own exceptions carry their text as a QString in message(); for others, such as
    // those of the standard library, what() is read as UTF-8.
    const QString detail = dynamic_cast<const TarnuException*>(&e) ? static_cast<const TarnuException&>(e).message()
                                                                    : QString::fromUtf8(e.what());
    // The fixed opening and the variable detail go through refusal() separately, so the opening
    // stays the same text whatever the error was. The form remains open for another try.
    prompter().critical(this, translator.text(QStringLiteral("common.error")),
                        translator.refusal(QStringLiteral("حدث خطأ أثناء حفظ البيانات:\n")) + translator.refusal(detail));
  }
}

}  // namespace tarnu
