// First-run wizard: validation, the rows of one save, country defaults, and
// a save that fails leaving nothing behind.

#include <QPushButton>
#include <QComboBox>
#include <QLayout>
#include <QLineEdit>
#include <QSignalSpy>

#include "accounting_pos/i18n.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/services/auth_service.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/app.h"
#include "accounting_pos/ui/shell/setup_wizard.h"
#include "accounting_pos/ui/shell/style.h"
#include "support/prepared_db.h"
#include "ui/shell/shell_test_support.h"

namespace tarnu::testing {
namespace {

// Runs the statement in a db_session of its own and hands back the single value it yields. The
// checks use it to look at stored rows directly, without going through a service.
QVariant scalar(const QString& sql, const QVariantList& args = {}) {
  return db_session([&](Connection& c) { return c.execute(sql, args).scalar(); });
}

// Gives each test a prepared database without a store row, a widget application and the Arabic
// interface. Tests fill the form through fill() and press the button through save(), so the wizard
// is driven by its own widgets.
class SetupWizardTest : public PreparedDbTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first: the DELETE below needs the tables it prepares.
    PreparedDbTest::SetUp();
    ensure_gui_app();
    // A prepared database may already hold the store row; the wizard runs on
    // one without it as well as with it.
    db_session([](Connection& c) { c.execute("DELETE FROM store_settings"); });
    // The wizard runs before any language is chosen: the program speaks Arabic.
    language_before = interface_language();
    apply_qt_catalogue(QStringLiteral("ar"));
  }

  void TearDown() override {
    // The language belongs to the whole process, so without this step the next test would inherit
    // Arabic.
    apply_qt_catalogue(language_before);
    PreparedDbTest::TearDown();
  }

  QString language_before;

  // Sets the five text fields and the country; the tax number stays as the wizard made it. The
  // country is found by its code, and a code missing from the list would give index -1 and clear
  // the selection.
  void fill(StartupWizard& wizard, const QString& store, const QString& admin, const QString& username,
            const QString& password, const QString& confirm, const QString& country = "SA") {
    wizard.store_name_input->setText(store);
    wizard.admin_name_input->setText(admin);
    wizard.admin_username_input->setText(username);
    wizard.password_input->setText(password);
    wizard.confirm_password_input->setText(confirm);
    wizard.country_combo->setCurrentIndex(wizard.country_combo->findData(country));
  }

  // Saves and returns the box the save showed.
  std::shared_ptr<SeenBox> save(StartupWizard& wizard) {
    // The watcher must be armed before the click: the save opens a modal box, and click() does not
    // return until something closes it. If no box came up, both strings of the result would still
    // be empty.
    auto seen = close_next_box();
    wizard.save_button->click();
    return seen;
  }
};

TEST_F(SetupWizardTest, RefusesIncompleteMismatchedOrWeakInputAndWritesNothing) {
  // One row of input with the exact text the error box must show for it.
  struct Case {
    const char* name;
    QString store, admin, username, password, confirm;
    QString message;
  };
  // Each row breaks one rule. "Ab1" mixes letters and digits but has three characters, so it gets
  // the length message. Ten spaces are long enough but hold neither letters nor digits. "admin123"
  // meets both of those rules and is still refused. An empty confirmation counts as a mismatch,
  // not as a missing field.
  const QList<Case> cases = {
      {"blank store name", "   ", "Ahmad", "admin", "Secret123", "Secret123", "يرجى تعبئة جميع الحقول الإجبارية."},
      {"blank user name", "Shop", "Ahmad", "  ", "Secret123", "Secret123", "يرجى تعبئة جميع الحقول الإجبارية."},
      {"empty confirmation", "Shop", "Ahmad", "admin", "Secret123", "", "كلمة المرور غير متطابقة."},
      {"different confirmation", "Shop", "Ahmad", "admin", "Secret123", "Secret124", "كلمة المرور غير متطابقة."},
      {"too short", "Shop", "Ahmad", "admin", "Ab1", "Ab1", "كلمة المرور يجب ألا تقل عن 8 أحرف"},
      {"spaces only", "Shop", "Ahmad", "admin", "          ", "          ", "كلمة المرور يجب أن تحتوي على حروف وأرقام"},
      {"default password", "Shop", "Ahmad", "admin", "admin123", "admin123", "كلمة المرور ضعيفة أو افتراضية"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartupWizard wizard;
    fill(wizard, c.store, c.admin, c.username, c.password, c.confirm);
    auto seen = save(wizard);
    EXPECT_EQ(seen->title, QStringLiteral("خطأ"));
    EXPECT_EQ(seen->text, c.message);
    // A refused save must not close the wizard as accepted, or start-up would take the set-up as
    // done.
    EXPECT_NE(wizard.result(), QDialog::Accepted);
  }
  // Checked once after the loop: a zero here covers all the refused saves together.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM users").toInt(), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM store_settings").toInt(), 0);
  EXPECT_FALSE(scalar("SELECT COUNT(*) FROM system_settings WHERE key = 'store_country'").toBool());
}

// Runs three full saves, each with its own wizard, and follows the results into the settings, the
// store row and the sign-in.
TEST_F(SetupWizardTest, SavesCountryDefaultsStoreAndAdministratorTogether) {
  struct Case {
    QString country;
    QString rate, decimals, currency;
    // Whether the success box must also mention electronic invoicing.
    bool hint;
  };
  // "XX" stands for a country without defaults of its own: rate 0, two decimals and no currency
  // text.
  const QList<Case> cases = {
      {"SA", "15", "2", QStringLiteral("ر.س"), true},
      {"OM", "5", "3", QStringLiteral("ر.ع"), false},
      {"XX", "0", "2", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.country.toStdString());
    // Puts users and store back to a first run. The system settings stay, so the later passes also
    // show that a save replaces old values: the rate goes from 15 to 5 to 0.
    db_session([](Connection& conn) {
      conn.execute("DELETE FROM users");
      conn.execute("DELETE FROM store_settings");
    });
    StartupWizard wizard;
    QSignalSpy completed(&wizard, &StartupWizard::setup_completed);
    // The padding is deliberate: names and tax number must be stored trimmed, so " 300 " becomes
    // "300", while the password must keep its leading space.
    fill(wizard, "  Salam Market ", " Ahmad Ali ", " owner ", " Pass 1234", " Pass 1234", c.country);
    wizard.tax_number_input->setText(" 300 ");
    auto seen = save(wizard);

    EXPECT_EQ(seen->title, QStringLiteral("نجاح"));
    EXPECT_EQ(seen->text.contains(QStringLiteral("الفوترة الإلكترونية")), c.hint);
    EXPECT_EQ(wizard.result(), QDialog::Accepted);
    EXPECT_EQ(completed.size(), 1);
    EXPECT_EQ(scalar("SELECT value FROM system_settings WHERE key = 'store_country'").toString(), c.country);
    EXPECT_EQ(scalar("SELECT value FROM system_settings WHERE key = 'default_tax_rate'").toString(), c.rate);
    EXPECT_EQ(scalar("SELECT value_type FROM system_settings WHERE key = 'default_tax_rate'").toString(), "number");
    EXPECT_EQ(scalar("SELECT value FROM system_settings WHERE key = 'currency_decimals'").toString(), c.decimals);

    const Record store = SettingsService().get_store_settings();
    EXPECT_EQ(store.value("store_name").toString(), "Salam Market");
    EXPECT_EQ(store.value("tax_number").toString(), "300");
    EXPECT_EQ(store.value("currency").toString(), c.currency);
    EXPECT_EQ(store.value("receipt_footer").toString(), QStringLiteral("شكراً لزيارتكم"));

    // The password is kept as typed, spaces included.
    EXPECT_FALSE(AuthService().authenticate("owner", "Pass 1234").has_value());
    const auto admin = AuthService().authenticate("owner", " Pass 1234");
    // An assertion that stops the test, because the lines below dereference the record.
    ASSERT_TRUE(admin.has_value());
    EXPECT_EQ(admin->value("role_id").toLongLong(), 1);
    EXPECT_EQ(admin->value("full_name").toString(), "Ahmad Ali");
    EXPECT_FALSE(admin->value("must_change_password").toBool());
  }
}

TEST_F(SetupWizardTest, CountryListShowsCurrencyAndRateExceptForOtherCountry) {
  StartupWizard wizard;
  EXPECT_EQ(wizard.country_combo->currentData().toString(), "SA");
  EXPECT_EQ(wizard.country_combo->itemText(0), QStringLiteral("السعودية  (ر.س — ضريبة 15%)"));
  EXPECT_EQ(wizard.country_combo->itemText(wizard.country_combo->count() - 1), QStringLiteral("دولة أخرى"));
  EXPECT_EQ(wizard.layoutDirection(), Qt::RightToLeft);
  // Whole numbers must come out without a decimal part, as in the "15%" of the list entry above.
  EXPECT_EQ(general_number(2.5), "2.5");
  EXPECT_EQ(general_number(15), "15");
}

TEST_F(SetupWizardTest, CompletesWhenAReadAlreadyCreatedTheStoreRow) {
  SettingsService().get_store_settings();  // inserts the default row 1
  // Makes sure the row is really there; otherwise the test would pass without trying the case it
  // is for.
  ASSERT_EQ(scalar("SELECT COUNT(*) FROM store_settings").toInt(), 1);
  StartupWizard wizard;
  fill(wizard, "Corner Shop", "Ahmad", "admin", "Secret123", "Secret123");
  auto seen = save(wizard);
  EXPECT_EQ(seen->title, QStringLiteral("نجاح"));
  EXPECT_EQ(SettingsService().get_store_settings().value("store_name").toString(), "Corner Shop");
  // Still one row: the save must take over the existing one, not add a second beside it.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM store_settings").toInt(), 1);
}

TEST_F(SetupWizardTest, FailedSaveRollsBackEverythingAndKeepsTheForm) {
  // The first run speaks Arabic, whatever language an earlier window left.
  struct Restore {
    // Read when the object is made, so it has to be declared before the language is set below. The
    // destructor puts the language back however the test ends.
    QString language = interface_language();
    ~Restore() { apply_qt_catalogue(language); }
  } restore;
  apply_qt_catalogue(QStringLiteral("ar"));
  db_session([](Connection& c) {
    // Makes every insert into users fail inside the database, after the form itself has passed
    // validation. Whatever else the same save wrote must then be undone, which the two queries at
    // the end check.
    c.execute("CREATE TRIGGER refuse_users BEFORE INSERT ON users BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
  });
  StartupWizard wizard;
  fill(wizard, "Shop", "Ahmad", "admin", "Secret123", "Secret123");
  auto seen = save(wizard);
  EXPECT_EQ(seen->title, QStringLiteral("خطأ"));
  EXPECT_TRUE(seen->text.startsWith(QStringLiteral("حدث خطأ أثناء حفظ البيانات:\n")));
  // The library's English sentence reads as the system error.
  EXPECT_TRUE(seen->text.endsWith(Translator("ar").text("refusal.unexpected")));
  EXPECT_NE(wizard.result(), QDialog::Accepted);
  EXPECT_EQ(wizard.store_name_input->text(), "Shop");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM store_settings").toInt(), 0);
  EXPECT_FALSE(scalar("SELECT COUNT(*) FROM system_settings WHERE key = 'store_country'").toBool());
}

// A new window opens at most two thirds of the screen high; the form must
// still get its natural height (rows 15 pixels apart) when the screen has room.
TEST_F(SetupWizardTest, OpensTallEnoughForItsForm) {
  // Style and font come before the wizard is built, because they decide the text and row heights
  // the window is sized from.
  apply_application_style();
  load_application_font();
  {
    StartupWizard wizard;
    wizard.show();
    // Lets the pending layout and resize events run, so that the positions read below are final.
    QApplication::processEvents();
    EXPECT_GE(wizard.height(), wizard.layout()->minimumSize().height());
    // The gap runs from the bottom edge of the store name to the top of the country list. With the
    // name at y 40 and 30 high, the list must start at 85 or lower down.
    EXPECT_GE(wizard.country_combo->y() - (wizard.store_name_input->y() + wizard.store_name_input->height()), 15);
  }
  // Style sheet and font substitutions apply to the whole application, so they are taken back once
  // the wizard is gone, for the tests that follow.
  qApp->setStyleSheet(QString());
  QFont::removeSubstitutions(QStringLiteral("Segoe UI"));
  QFont::removeSubstitutions(QStringLiteral("Tahoma"));
}

}  // namespace
}  // namespace tarnu::testing
