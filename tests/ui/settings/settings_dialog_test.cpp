// The system settings dialog on a real database: opened from the menu,
// edited on every tab and saved; the load rules; the logo; refused and
// failing saves; the hosted e-invoicing page, local network and cloud
// branch through their registrations; rights; and text that fits.

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QToolButton>

#include "accounting_pos/ui/widgets/figure_spin_box.h"
#include "accounting_pos/core/errors.h"
#include "accounting_pos/services/branch_identity.h"
#include "accounting_pos/services/inventory_service.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/services/device_language.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "accounting_pos/ui/settings/settings_dialog.h"
#include "support/sql_helpers.h"
#include "ui/shell/scripted_prompter.h"
#include "ui/settings/settings_dialogs_test_support.h"
#include "ui/shell/shell_test_support.h"
#include "utils/protected_db.h"

namespace tarnu::testing {
namespace {

// Drives the settings dialog through its own widgets against a test database and compares the
// stored rows, usually written as "value|type", with what was entered. The fixture supplies a
// service, users with chosen rights and a scripted prompter that answers file choices and records
// messages. Optional parts such as e-invoicing, the local network, cloud branch and warehouses
// reach the dialog through registered hosts and factories, which TearDown clears. A host must be
// registered before open(), because the tests expect the new dialog to show its state at once.
// Snapshots taken before an action show that refused or cancelled edits wrote nothing.
const QString kZatcaNeedsNumber = QStringLiteral("تفعيل ZATCA يتطلب إدخال الرقم الضريبي في بيانات المتجر.");

// The e-invoicing page as its module will behave: ZATCA active when the
// stored tax_regime says so, refusing an empty tax number.
class FakeEInvoicingPage : public EInvoicingPage {
 public:
  // The page gets a function and not a text, so validate() asks for the tax number at the moment
  // of saving and sees what has been typed since the page was made.
  explicit FakeEInvoicingPage(std::function<QString()> tax_number) : tax_number_(std::move(tax_number)) {}
  void load(const QVariantMap& system, const QVariantMap&) override {
    active = system.value(QStringLiteral("tax_regime")).toString();
  }
  // A returned text is the reason for refusing the save and nullopt lets it go on. With active
  // "zatca" and an empty number the message comes back; with any other regime the number is not
  // looked at.
  std::optional<QString> validate() override {
    if (active == QStringLiteral("zatca") && tax_number_().isEmpty()) return kZatcaNeedsNumber;
    return std::nullopt;
  }
  // Both keys derive from active, so they cannot disagree: "zatca" gives tax_regime "zatca" and
  // zatca_enabled true, which is later found stored as "1|bool".
  QList<QPair<QString, QVariant>> collect() override {
    return {{QStringLiteral("tax_regime"), active}, {QStringLiteral("zatca_enabled"), active == "zatca"}};
  }
  QString active;

 private:
  std::function<QString()> tax_number_;
};

// A settings store whose writes of one key fail as a broken disk would.
class FailingSettings : public SettingsRepository {
 public:
  explicit FailingSettings(QString failing_key) : failing_key_(std::move(failing_key)) {}
  // The throw comes before the base call, so the failing key keeps its old row. Other keys are
  // really written, which lets a test see how far a save got.
  void update_system_setting(const QString& key, const QVariant& value) override {
    if (key == failing_key_) throw DatabaseError(QStringLiteral("disk I/O error"));
    SettingsRepository::update_system_setting(key, value);
  }

 private:
  QString failing_key_;
};

// Each test gets its own service and prompter. Tests may replace service before calling open(),
// and the next dialog then works through the replacement.
class SettingsDialogTest : public ProtectedDbTest {
 protected:
  void SetUp() override {
    // The base class sets up first, and its TearDown runs last, so the prompter lives entirely
    // inside the time the base's set-up is in place.
    ProtectedDbTest::SetUp();
    ensure_gui_app();
    scripted = std::make_shared<ScriptedPrompter>();
    scoped = std::make_unique<ScopedPrompter>(scripted);
  }
  void TearDown() override {
    // Registrations outlive the test that made them, so they are cleared here whatever the test
    // did. Some of the registered lambdas hold references to a test's local variables, and nothing
    // may call them once that test has ended.
    set_einvoicing_host({});
    set_lan_host({});
    set_branch_host({});
    set_warehouses_dialog_factory({});
    set_local_network_hooks({});
    scoped.reset();
    ProtectedDbTest::TearDown();
  }

  // The permission list is empty on purpose: the administrator has to get through by role and not
  // by a listed right.
  static UserRecord admin() {
    return {{"id", acting_administrator()}, {"username", "boss"}, {"role_id", 1}, {"permissions", QStringList()}};
  }
  // Holds just the rights passed in, so a test can show which single right opens or blocks an
  // action.
  static UserRecord clerk(const QStringList& permissions) {
    return {{"id", 2}, {"username", "clerk"}, {"role_id", 3}, {"permissions", permissions}};
  }

  // Reads service at the time of the call, and the dialog belongs to the caller. Opening a second
  // one is how the tests see what the stored state looks like after a save.
  std::unique_ptr<SettingsDialog> open(const UserRecord& user = admin()) {
    return std::make_unique<SettingsDialog>(service, user);
  }
  // Clicks the real button instead of calling a method, so validation, rights and messages run as
  // they do for a user.
  static void press_save(SettingsDialog& dialog) { dialog.buttons->button(QDialogButtonBox::Save)->click(); }

  std::shared_ptr<SettingsService> service = std::make_shared<SettingsService>();
  std::shared_ptr<ScriptedPrompter> scripted;
  std::unique_ptr<ScopedPrompter> scoped;
};

// Finds the entry by its "screen" property and not by its caption, so the interface language does
// not matter. Returns null when no button carries that name, and callers have to check for it.
QToolButton* menu_button(MainWindow& window, const QString& screen) {
  for (auto* button : window.findChildren<QToolButton*>()) {
    if (button->property("screen").toString() == screen) return button;
  }
  return nullptr;
}

TEST_F(SettingsDialogTest, OpenedFromTheMenuEveryTabIsSavedWithItsType) {
  auto window = make_main_window(admin());
  QToolButton* entry = menu_button(*window, "settings");
  ASSERT_NE(entry, nullptr) << "the settings entry is registered";

  // The handler has to be in place before entry->click(), since it edits the dialog which that
  // click opens. *edited tells afterwards whether it ran; without that check, a dialog that never
  // opened would show up only as wrong stored values.
  auto edited = on_modal<SettingsDialog>([](SettingsDialog* d) {
    EXPECT_EQ(d->tabs->count(), 7);
    // The outer spaces must be gone when the name is read back, and in the address below the line
    // break between the two lines must survive the same trimming.
    d->store_name->setText("  متجر النور  ");
    d->tax_number->setText("300000000000003");
    d->phone->setText("0551234567");
    d->address->setPlainText("  الرياض\nحي النخيل  ");
    d->currency->setText("ر.س");
    d->currency_decimals->setValue(3);
    d->receipt_footer->setText("نسعد بخدمتكم");
    d->show_logo_in_print->setChecked(false);
    d->default_tax_rate->setValue(15);
    d->pos_default_payment_method->setCurrentIndex(1);
    d->require_cashier_session->setChecked(false);
    d->pos_touch_buttons_count->setValue(48);
    d->pos_show_discount_column->setChecked(false);
    d->invoice_print_size->setCurrentText("A5");
    d->pos_default_printer->setText(" EPSON TM-T20 ");
    d->pos_auto_print_invoice->setChecked(true);
    d->pos_cash_drawer_enabled->setChecked(true);
    d->pos_cash_drawer_command->setText("27,112,0,50,250");
    d->allow_negative_stock->setChecked(true);
    d->pos_barcode_scale_enabled->setChecked(true);
    d->pos_barcode_scale_prefix->setText("29");
    d->pos_barcode_scale_weight_digits->setValue(4);
    d->backup_enabled->setChecked(false);
    d->data_retention_days->setValue(90);
    // Zero is inside this setting's range and has to be stored as 0. Treating it as "not set"
    // would bring back the default of 30.
    d->idle_lock_minutes->setValue(0);
    d->cloud_sync_enabled->setChecked(true);
    d->branch_name->setText("فرع جدة");
    d->api_base_url->setText("https://cloud.example.com");
    d->language_choice->setCurrentIndex(1);  // English
    d->buttons->button(QDialogButtonBox::Save)->click();
  });
  entry->click();
  ASSERT_TRUE(*edited);
  EXPECT_EQ(scripted->last("information").text, QStringLiteral("تم حفظ إعدادات النظام بنجاح"));
  // The dialog was opened from the window, so a successful save must also switch the window's own
  // translator without a restart.
  EXPECT_EQ(window->translator.language(), "en") << "the window applies what was saved";
  EXPECT_EQ(chosen_device_language(), "en") << "kept on this device";

  // The part after the bar is the stored type. A decimal setting keeps its point, so 15 becomes
  // "15.0|number", while whole ones such as 48 do not. Some rows, such as pos_show_total_column
  // and audit_logs_enabled, were not edited and check that a save writes the values shown for
  // untouched fields too.
  const QList<QPair<const char*, const char*>> expected = {
      {"default_tax_rate", "15.0|number"},
      {"currency_decimals", "3|number"},
      {"pos_default_payment_method", "شبكة|text"},
      {"require_cashier_session", "0|bool"},
      {"pos_touch_buttons_count", "48|number"},
      {"pos_show_discount_column", "0|bool"},
      {"pos_show_total_column", "1|bool"},
      {"invoice_print_size", "A5|text"},
      {"pos_default_printer", "EPSON TM-T20|text"},
      {"pos_auto_print_invoice", "1|bool"},
      {"pos_cash_drawer_enabled", "1|bool"},
      {"pos_cash_drawer_command", "27,112,0,50,250|text"},
      {"allow_negative_stock", "1|bool"},
      {"pos_barcode_scale_prefix", "29|text"},
      {"pos_barcode_scale_weight_digits", "4|number"},
      {"backup_enabled", "0|bool"},
      {"data_retention_days", "90|number"},
      {"idle_lock_minutes", "0|number"},
      {"cloud_sync_enabled", "1|bool"},
      {"audit_logs_enabled", "1|bool"},
      {"pos_add_item_sound_enabled", "1|bool"},
      {"branch_name", "فرع جدة|text"},
      {"api_base_url", "https://cloud.example.com|text"},
      {"app_language", "ar|text"},  // the shop's default: other devices keep theirs
      {"show_logo_in_print", "0|bool"},
      {"store_logo_base64", "|text"},
  };
  // The expected texts are plain char literals holding Arabic, so they need fromUtf8; fromLatin1
  // would turn each byte into a character of its own.
  for (const auto& [key, value] : expected) EXPECT_EQ(stored_setting(key), QString::fromUtf8(value)) << key;
  EXPECT_EQ(sqlite_cli("SELECT store_name || '|' || tax_number || '|' || currency || '|' || receipt_footer "
                       "FROM store_settings WHERE id = 1"),
            QStringLiteral("متجر النور|300000000000003|ر.س|نسعد بخدمتكم"));
  // Reads the raw columns past the service: the typed phone and address must not be readable
  // there. The service check below is needed as well, because empty columns would pass these two
  // lines.
  const QString phone_and_address = sqlite_cli("SELECT phone || address FROM store_settings WHERE id = 1");
  EXPECT_FALSE(phone_and_address.contains("0551234567"));
  EXPECT_FALSE(phone_and_address.contains(QStringLiteral("الرياض")));
  const Record store = service->get_store_settings();
  EXPECT_EQ(store.value("phone").toString(), "0551234567");
  EXPECT_EQ(store.value("address").toString(), QStringLiteral("الرياض\nحي النخيل"));
}

TEST_F(SettingsDialogTest, CancelAndCloseWriteNothing) {
  service->get_store_settings();  // the first read makes the store row
  // Taken after the store row exists; otherwise the row made by the first read would look like
  // something the dialog had written.
  const QString before = settings_snapshot();
  // Runs the same edits three times, leaving by the Cancel button, by closing the window and by
  // the Escape key. Each way must end as Rejected, not merely hide the dialog.
  for (int way = 0; way < 3; ++way) {
    auto dialog = open();
    dialog->show();
    dialog->store_name->setText("غيره");
    dialog->default_tax_rate->setValue(5);
    dialog->pos_touch_buttons_count->setValue(30);
    dialog->_clear_logo();
    if (way == 0) dialog->buttons->button(QDialogButtonBox::Cancel)->click();
    if (way == 1) dialog->close();
    if (way == 2) QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
  }
  EXPECT_EQ(settings_snapshot().toStdString(), before.toStdString());
}

TEST_F(SettingsDialogTest, LoadRulesAndWhatTheNextSaveStores) {
  // A store without any of the dialog's keys.
  sql_exec("DELETE FROM system_settings");
  {
    auto dialog = open();
    // With no app_language row the dialog opens in Arabic, so the expected layout and the default
    // words below are the Arabic ones.
    EXPECT_EQ(dialog->layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(dialog->currency->text(), QStringLiteral("ر.س"));
    EXPECT_EQ(dialog->branch_name->text(), QStringLiteral("الفرع الرئيسي"));
    EXPECT_EQ(dialog->pos_cash_drawer_command->text(), "27,112,0,25,250");
    EXPECT_EQ(dialog->pos_barcode_scale_prefix->text(), "21");
    EXPECT_EQ(dialog->idle_lock_minutes->value(), 30);
    EXPECT_EQ(dialog->currency_decimals->value(), 2);
    EXPECT_EQ(dialog->pos_touch_buttons_count->value(), 12);
    EXPECT_EQ(dialog->logo_preview->text(), QStringLiteral("لا يوجد شعار"));
    EXPECT_TRUE(dialog->pos_auto_fill_paid->isChecked());
    EXPECT_FALSE(dialog->pos_cash_drawer_enabled->isChecked());
    EXPECT_EQ(dialog->pos_default_payment_method->currentData().toString(), QStringLiteral("نقد"));
    EXPECT_TRUE(dialog->einvoice_status->text().isEmpty()) << "no e-invoicing module, no authority line";
  }

  // Each row gives a key, its stored value and type, and what a save without edits must leave
  // behind. Saving writes what loading showed, so a bad value is replaced: "A3" is shown as 80mm
  // and stored as 80mm. For currency_decimals, 0 ends as 3 while a blank text ends as 2 and gets
  // the type number.
  const QList<SaveCase> cases = {
      {"currency_decimals", "0", "number", "3|number"},  // an old 0 reads, and is saved, as the program's three places
      {"currency_decimals", "", "text", "2|text"},
      {"idle_lock_minutes", "0", "number", "0|number"},
      {"pos_touch_buttons_count", "0", "number", "12|number"},
      {"pos_touch_buttons_count", "100", "number", "12|number"},  // past its bounds: the default
      {"pos_touch_buttons_count", "12.7", "number", "12|number"},
      {"default_tax_rate", "15", "number", "15.0|number"},
      {"invoice_print_size", "A3", "text", "80mm|text"},
      {"invoice_print_size", "a4", "text", "80mm|text"},
      {"invoice_print_size", "A5", "text", "A5|text"},
      {"app_language", "fr", "text", "fr|text"},  // the shop's default is not the dialog's to mend
      {"pos_cash_drawer_command", "", "text", "27,112,0,25,250|text"},
      {"pos_barcode_scale_prefix", "", "text", "21|text"},
      {"pos_default_payment_method", "bitcoin", "text", "نقد|text"},
      {"branch_name", "", "text", "الفرع الرئيسي|text"},
  };
  // The dialog is opened inside the lambda so that it loads the row under test; one opened earlier
  // would still show the values it had loaded then.
  expect_saved_as(cases, [this] {
    auto dialog = open();
    press_save(*dialog);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
  });
  // The language left as it opened: the device goes on with the shop's.
  EXPECT_EQ(chosen_device_language(), "");
}

TEST_F(SettingsDialogTest, SteppersStayInsideTheirRanges) {
  auto dialog = open();
  struct Case {
    FigureSpinBox* spin;
    int minimum;
    int maximum;
  };
  // Written out here instead of being read from the rule table, so a range changed there by
  // mistake is noticed. They are the bounds the load rules use, which keeps the boxes from
  // offering a number that would read back as a default.
  const QList<Case> cases = {{dialog->pos_touch_buttons_count, 3, 60},
                             {dialog->pos_barcode_scale_weight_digits, 1, 8},
                             {dialog->pos_barcode_scale_price_digits, 1, 8},
                             {dialog->currency_decimals, 1, 6},
                             {dialog->data_retention_days, 0, 3650},
                             {dialog->idle_lock_minutes, 0, 120}};
  for (const Case& row : cases) {
    // The box has no arrows of its own; its two buttons are siblings under the same parent, minus
    // first and plus second. The code below relies on that order, so a third button in the parent
    // stops the test here.
    const QList<QPushButton*> signs = row.spin->parentWidget()->findChildren<QPushButton*>();
    ASSERT_EQ(signs.size(), 2);
    EXPECT_EQ(signs[0]->text(), "-");
    EXPECT_EQ(row.spin->buttonSymbols(), QAbstractSpinBox::NoButtons);
    EXPECT_EQ(row.spin->layoutDirection(), Qt::LeftToRight);
    row.spin->setValue(row.minimum);
    // Stepping past an end must leave the value as it is, neither wrapping nor leaving the range.
    // For the touch buttons, minus at 3 stays 3, plus at 60 stays 60, and a minus after that gives
    // 59, which shows that the buttons do work.
    signs[0]->click();
    EXPECT_EQ(row.spin->value(), row.minimum);
    row.spin->setValue(row.maximum);
    signs[1]->click();
    EXPECT_EQ(row.spin->value(), row.maximum);
    signs[0]->click();
    EXPECT_EQ(row.spin->value(), row.maximum - 1);
  }
  // At its lowest value the box shows words instead of a figure, telling the user that nothing is
  // deleted automatically.
  dialog->data_retention_days->setValue(dialog->data_retention_days->lowest());
  EXPECT_EQ(dialog->data_retention_days->text(), QStringLiteral("بدون حذف تلقائي"));
}

TEST_F(SettingsDialogTest, EnglishDialogStoresTheSaleWindowsCashWord) {
  // Language codes are matched by case: "EN" is not "en" and falls back to Arabic.
  service->save_system_setting("app_language", "EN");
  EXPECT_EQ(open()->layoutDirection(), Qt::RightToLeft) << "an unknown code opens in Arabic";
  service->save_system_setting("app_language", "en");
  service->save_system_setting("pos_default_payment_method", QStringLiteral("نقد"));
  // Removes the row so that the dialog opens with the default branch name. The field is then
  // cleared by hand, and the save has to put in the English default.
  sql_exec("DELETE FROM system_settings WHERE key = 'branch_name'");
  auto dialog = open();
  EXPECT_EQ(dialog->layoutDirection(), Qt::LeftToRight);
  EXPECT_EQ(dialog->windowTitle(), "System Settings");
  EXPECT_EQ(dialog->tabs->tabText(6), QStringLiteral("الفوترة الإلكترونية"));
  EXPECT_EQ(dialog->currency->text(), "SAR");
  // The shown word is translated but the stored one is not: "Cash" on the screen must still be
  // saved as the Arabic word, as the check after the save shows.
  EXPECT_EQ(dialog->pos_default_payment_method->currentText(), "Cash");
  dialog->branch_name->clear();
  press_save(*dialog);
  EXPECT_EQ(stored_setting("pos_default_payment_method"), QStringLiteral("نقد|text"));
  EXPECT_EQ(stored_setting("branch_name"), QStringLiteral("Main Branch|text"));
}

TEST_F(SettingsDialogTest, ALogoIsStoredAsAScaledPng) {
  // The source is a JPEG larger than the stored size, so both the change of format and the scaling
  // can be seen: 600x200 has to come out as a PNG of 300x100.
  const QString jpeg = QDir(app_dir_.path()).filePath("logo.jpg");
  QImage picture(600, 200, QImage::Format_RGB32);
  picture.fill(Qt::darkGreen);
  ASSERT_TRUE(picture.save(jpeg, "JPEG"));

  {
    // Choosing, then cancelling the dialog, keeps the stored logo.
    auto dialog = open();
    // The prompter takes its answers from this queue, so the path has to be pushed before
    // _select_logo() asks for a file.
    scripted->texts.push_back(jpeg);
    dialog->_select_logo();
    EXPECT_FALSE(dialog->logo_base64.isEmpty());
    dialog->reject();
    // The chosen logo lives in the dialog until a save. After a reject the key still reads as an
    // empty string, unlike the "|text" that saving a cleared logo leaves.
    EXPECT_EQ(stored_setting("store_logo_base64"), "");
  }
  auto dialog = open();
  scripted->texts.push_back(std::nullopt);  // cancelled file choice
  dialog->_select_logo();
  EXPECT_TRUE(dialog->logo_base64.isEmpty());
  // A path that cannot be read must leave the dialog as it was, with no half-set logo, just like a
  // cancelled choice.
  scripted->texts.push_back(QDir(app_dir_.path()).filePath("no-such-file.png"));
  dialog->_select_logo();
  EXPECT_TRUE(dialog->logo_base64.isEmpty());
  scripted->texts.push_back(jpeg);
  dialog->_select_logo();
  // The preview keeps the 3:1 shape: at a width of 118 the height is 118 / 3 = 39.3, shown as 39.
  // The "no logo" words must disappear once there is a picture.
  EXPECT_EQ(dialog->logo_preview->pixmap().size(), QSize(118, 39));
  EXPECT_TRUE(dialog->logo_preview->text().isEmpty());
  press_save(*dialog);

  const QString base64 = sqlite_cli("SELECT value FROM system_settings WHERE key = 'store_logo_base64'");
  const QString png = QDir(app_dir_.path()).filePath("stored_logo.png");
  // The stored text is decoded and examined by outside programs, so the check does not lean on the
  // image code that produced it. Both python3 and ImageMagick's identify have to be installed; if
  // one cannot be started, waitForFinished() returns false and the test stops.
  QProcess decode;
  decode.start("python3", {"-c", "import base64,sys; open(sys.argv[2],'wb').write(base64.b64decode(sys.argv[1]))",
                           base64, png});
  ASSERT_TRUE(decode.waitForFinished(30000));
  QProcess identify;
  identify.start("identify", {"-format", "%m %wx%h", png});
  ASSERT_TRUE(identify.waitForFinished(30000));
  EXPECT_EQ(QString::fromUtf8(identify.readAllStandardOutput()).trimmed(), "PNG 300x100");

  // The stored logo is shown again and written back unchanged.
  auto again = open();
  EXPECT_EQ(again->logo_preview->pixmap().size(), QSize(118, 39));
  press_save(*again);
  // Comparing the whole text catches a logo that is scaled or encoded again on each save, even
  // when the picture still looks the same.
  EXPECT_EQ(sqlite_cli("SELECT value FROM system_settings WHERE key = 'store_logo_base64'"), base64);
  auto cleared = open();
  cleared->_clear_logo();
  EXPECT_EQ(cleared->logo_preview->text(), QStringLiteral("لا يوجد شعار"));
  press_save(*cleared);
  EXPECT_EQ(stored_setting("store_logo_base64"), "|text");
}

// The default tax rate typed with the keys: "5,5" stays as typed and is
// refused in words naming the field and echoing it, nothing stored (Qt's own
// box dropped the comma and saved 55 %); Arabic-Indic digits and their
// decimal sign are stored as the rate they are.
TEST_F(SettingsDialogTest, TheDefaultTaxRateIsStoredAsTypedOrRefused) {
  // Sends real key events so that the field's own input handling takes part, which setText() or
  // setValue() would bypass. SelectAll makes the first key replace the old figure. An ASCII
  // character gets its matching key, 'e' becoming Key_E, and others go as Key_unknown with the
  // character carried in the text.
  const auto type = [](QWidget* field, const QString& text) {
    field->setFocus();
    QTest::keySequence(field, QKeySequence::SelectAll);
    for (const QChar ch : text)
      QTest::sendKeyEvent(QTest::Click, field, ch.unicode() < 128 ? Qt::Key(QChar(ch).toUpper().unicode()) : Qt::Key_unknown,
                          QString(ch), Qt::NoModifier);
  };
  service->get_store_settings();
  auto dialog = open();
  dialog->show();
  dialog->store_name->setText(QStringLiteral("متجر النور"));
  // None of these may be turned into a nearby number. "1e1" would be 10 in a general number
  // parser, and "5.555" is a number but has three decimals.
  for (const char* slip : {"5,5", "1e1", "5o", "5.555"}) {
    SCOPED_TRACE(slip);
    // Taken again for each slip, and the same dialog is used throughout, so a refusal must also
    // leave the field ready for the next attempt.
    const QString before = settings_snapshot();
    type(dialog->default_tax_rate, QString::fromLatin1(slip));
    // Compares the beginning only, which leaves room for something shown after the figure.
    EXPECT_TRUE(dialog->default_tax_rate->text().startsWith(QString::fromLatin1(slip)))
        << dialog->default_tax_rate->text().toStdString();
    press_save(*dialog);
    const QString refusal = scripted->last("warning").text;
    EXPECT_TRUE(refusal.startsWith(dialog->default_tax_rate->caption() + ": ")) << refusal.toStdString();
    EXPECT_TRUE(refusal.contains(QString::fromLatin1(slip))) << refusal.toStdString();
    EXPECT_NE(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(settings_snapshot().toStdString(), before.toStdString()) << "nothing stored";
  }
  type(dialog->default_tax_rate, QStringLiteral("٥٫٥"));
  press_save(*dialog);
  // Stops here with the last warning in the message; if the save was refused, the stored value
  // checked below would say nothing about how digits are read.
  ASSERT_EQ(dialog->result(), QDialog::Accepted) << scripted->last("warning").text.toStdString();
  EXPECT_EQ(stored_setting("default_tax_rate"), "5.5|number");
}

TEST_F(SettingsDialogTest, RefusedAndFailingSavesKeepTheDialogOpen) {
  service->get_store_settings();
  const QString before = settings_snapshot();
  auto dialog = open();
  dialog->store_name->setText("   ");
  // A valid edit is made next to the blank name, so the snapshot shows that the refusal comes
  // before any setting is written.
  dialog->default_tax_rate->setValue(5);
  press_save(*dialog);
  EXPECT_EQ(scripted->last("warning").text, QStringLiteral("اسم المتجر مطلوب"));
  EXPECT_NE(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(settings_snapshot().toStdString(), before.toStdString());

  // A database error part-way: shown, the earlier keys stay written, saving again repairs.
  auto failing_repo = std::make_shared<FailingSettings>("pos_show_price_column");
  // Replaces the fixture's service so that the next open() writes through the failing store. The
  // first dialog keeps the service it was given.
  service = std::make_shared<SettingsService>(failing_repo);
  auto failing = open();
  failing->default_tax_rate->setValue(7);
  failing->pos_show_price_column->setChecked(false);
  failing->pos_show_total_column->setChecked(false);
  press_save(*failing);
  EXPECT_EQ(scripted->last("warning").text, tarnu::Translator("ar").text("refusal.unexpected"));
  EXPECT_NE(failing->result(), QDialog::Accepted);
  // The three keys show the order of writing: the tax rate before the failing key has its new 7.0,
  // the failing key keeps its old value, and the total column, which comes after it, was never
  // reached. A save is not undone as a whole, and changing the order of the keys changes what
  // remains.
  EXPECT_EQ(stored_setting("default_tax_rate"), "7.0|number");
  EXPECT_EQ(stored_setting("pos_show_price_column"), "1|bool");
  EXPECT_EQ(stored_setting("pos_show_total_column"), "1|bool");
}

TEST_F(SettingsDialogTest, AnActiveAuthorityRefusesAnEmptyTaxNumber) {
  EInvoicingHost host;
  host.make_page = [](std::shared_ptr<SettingsService>, qint64, std::function<QString()> tax_number) {
    return new FakeEInvoicingPage(std::move(tax_number));
  };
  // An empty name means that no authority is active, and the dialog then says so in its own words,
  // as the first block checks.
  host.active_authority_name = [](const QVariantMap& system) {
    return system.value("tax_regime").toString() == "zatca"
               ? QStringLiteral("السعودية — هيئة الزكاة والضريبة والجمارك (ZATCA)")
               : QString();
  };
  set_einvoicing_host(host);
  {
    auto dialog = open();
    EXPECT_EQ(dialog->einvoice_status->text(), QStringLiteral("الجهة الضريبية: لا يوجد (فواتير عادية)"));
    dialog->einvoice_button->click();
    EXPECT_EQ(dialog->tabs->currentIndex(), 6);
  }
  // The regime and the number are stored before the dialog opens, because the page takes its
  // regime from load().
  service->save_system_setting("tax_regime", "zatca");
  service->save_store_settings(testing::acting_administrator(), {{"store_name", "النور"}, {"tax_number", "300000000000003"}});
  const QString before = settings_snapshot();
  auto dialog = open();
  EXPECT_TRUE(dialog->einvoice_status->text().endsWith("(ZATCA)"));
  // The fake page tests for an empty text, not a blank one, so the function the dialog hands it
  // must return the number already trimmed.
  dialog->tax_number->setText("  ");
  dialog->store_name->setText("اسم جديد");
  press_save(*dialog);
  EXPECT_EQ(scripted->last("warning").text, kZatcaNeedsNumber);
  // The store name was changed too, so an equal snapshot shows that the page is asked before the
  // store record is written and not just before the settings.
  EXPECT_EQ(settings_snapshot().toStdString(), before.toStdString()) << "not even the store record";

  // The same dialog is used again: a refused save must leave it able to succeed once the number is
  // back.
  dialog->tax_number->setText("300000000000003");
  press_save(*dialog);
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(stored_setting("zatca_enabled"), "1|bool");
  EXPECT_EQ(stored_setting("tax_regime"), "zatca|text");
}

TEST_F(SettingsDialogTest, WithoutTheEInvoicingModuleNothingOfItIsSaved) {
  service->save_system_setting("tax_regime", "zatca");
  auto dialog = open();
  EXPECT_EQ(dialog->tabs->count(), 7);
  // isVisibleTo() asks whether the button would be visible if the dialog were shown. The dialog is
  // never shown here, so isVisible() would be false even for a button that had not been hidden.
  EXPECT_FALSE(dialog->einvoice_button->isVisibleTo(dialog.get()));
  dialog->tax_number->clear();
  press_save(*dialog);
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  // The stored regime stays as it was, neither cleared nor used to demand a tax number, since
  // there is no page to collect or validate it.
  EXPECT_EQ(stored_setting("tax_regime"), "zatca|text");
}

TEST_F(SettingsDialogTest, TheModeLabelFollowsTheNetworkSettingsFile) {
  const QString file = QDir(DATA_DIR()).filePath("network.json");
  // An ASSERT leaves only the function it stands in, which is why this lambda returns nothing; a
  // failure here is recorded and the test body goes on.
  auto write_mode = [file](const QString& mode) {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(QJsonDocument(QJsonObject{{"mode", mode}}).toJson());
  };
  LanHost lan;
  // Reads the file on each call and keeps no copy, so a change of mode made by the setup dialog
  // can be seen by a dialog that is already open.
  lan.current_mode = [file] {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) return QStringLiteral("standalone");
    return QJsonDocument::fromJson(in.readAll()).object().value("mode").toString();
  };
  lan.mode_titles = {{"standalone", QStringLiteral("جهاز مستقل")},
                     {"server", QStringLiteral("جهاز رئيسي (يشارك بياناته مع أجهزة أخرى)")},
                     {"client", QStringLiteral("جهاز فرعي (يعمل على بيانات الجهاز الرئيسي)")}};
  set_lan_host(lan);

  {
    auto plain = open();
    // Whether the group shows depends on the host, and whether the button shows depends on the
    // setup hook. They are registered separately, so the mode can be displayed without a way to
    // change it.
    EXPECT_FALSE(plain->lan_group->isHidden());
    EXPECT_TRUE(plain->lan_button->isHidden()) << "no setup dialog registered";
  }
  int dialogs_run = 0;
  LocalNetworkHooks hooks;
  hooks.run_setup_dialog = [&] {
    ++dialogs_run;
    write_mode("client");
  };
  set_local_network_hooks(hooks);

  const QString prefix = QStringLiteral("وضع هذا الجهاز: ");
  // "mesh" has no title and must be shown as the standalone mode, not as an empty label or the raw
  // word.
  for (const QString mode : {"standalone", "server", "client", "mesh"}) {
    write_mode(mode);
    auto dialog = open();
    const QString title = lan.mode_titles.value(mode, lan.mode_titles.value("standalone"));
    EXPECT_EQ(dialog->lan_mode_label->text(), prefix + title) << mode.toStdString();
  }
  write_mode("server");
  // Opened while the file says server; the click runs the hook, which writes client. The label
  // must change in this same dialog, so the mode has to be read again after the setup returns.
  auto dialog = open();
  dialog->lan_button->click();
  EXPECT_EQ(dialogs_run, 1);
  EXPECT_EQ(dialog->lan_mode_label->text(), prefix + lan.mode_titles.value("client"));

  // The setup changes how the device works: it needs the right to change settings.
  auto clerk_dialog = open(clerk({"warehouses.manage"}));
  clerk_dialog->lan_button->click();
  // The count is still 1, so the right was checked before the hook ran. The clerk can open the
  // dialog and see the button; it is the action that is refused.
  EXPECT_EQ(dialogs_run, 1);
  EXPECT_EQ(scripted->last("warning").text, QStringLiteral("ليست لديك صلاحية تعديل إعدادات النظام"));
}

TEST_F(SettingsDialogTest, WithoutTheirModulesLanBranchAndWarehousesShowNothing) {
  set_branch_host({});  // the program installs the cloud branch service
  auto dialog = open();
  EXPECT_TRUE(dialog->lan_group->isHidden());
  EXPECT_TRUE(dialog->register_branch_button->isHidden());
  EXPECT_TRUE(dialog->branch_code->text().isEmpty());
  // These two are null when there is nothing to open, whereas the branch button and the network
  // group exist and are hidden. Code using the warehouse buttons therefore has to test the pointer
  // first.
  EXPECT_EQ(dialog->header_warehouses_button, nullptr);
  EXPECT_EQ(dialog->inventory_warehouses_button, nullptr);
}

TEST_F(SettingsDialogTest, TheProgramShowsTheStoredBranchThroughTheBranchService) {
  install_branch_settings_host();  // as at start-up; other tests clear it
  auto dialog = open();
  EXPECT_FALSE(dialog->register_branch_button->isHidden());
  EXPECT_EQ(dialog->branch_code->text(), QStringLiteral("غير مسجّل بعد"));

  // Writes the branch rows directly, without a registration, so the second dialog can have got
  // them only from the stored settings. With branch_is_main "0", the role line names the main
  // branch.
  local_session([](Connection& c) {
    _set_setting(c, "branch_registered_code", "B-7");
    _set_setting(c, "branch_is_main", "0");
    _set_setting(c, "branch_main_name", "فرع الرياض");
    _set_secret(c, "branch_token", "tok-7");
  });
  auto again = open();
  EXPECT_EQ(again->branch_code->text(), "B-7");
  EXPECT_TRUE(again->branch_role->text().contains(QStringLiteral("(فرع الرياض)")));
}

// The branch identity as the cloud module keeps it, in the settings.
BranchState stored_branch() {
  const QVariantMap s = SettingsService().get_system_settings();
  BranchState branch;
  branch.code = s.value("branch_registered_code").toString();
  branch.is_main = s.value("branch_is_main").toString() == "1";
  branch.main_name = s.value("branch_main_name").toString();
  // A code alone does not count as registered: with branch_registered_code "B-1" and no token the
  // result is false.
  branch.registered = !branch.code.isEmpty() && !s.value("branch_token").toString().isEmpty();
  return branch;
}

// The cloud tab says what it does (registering contacts the server, the
// dashboard's buttons upload and restore), names its address for what it
// is, and tells the branch's state, in the interface language.
TEST_F(SettingsDialogTest, TheCloudTabSaysWhatItDoesInTheInterfaceLanguage) {
  BranchState branch;
  BranchHost host;
  // Returns the local variable by reference, so assigning to branch changes what the dialog sees
  // at its next _show_branch_state(). No new host or dialog is needed for each state.
  host.current_branch = [&branch] { return branch; };
  host.register_branch = [](const QString&) { return QVariantMap(); };
  set_branch_host(host);
  BranchState main_branch;
  main_branch.registered = true;
  main_branch.code = QStringLiteral("B-1");
  main_branch.is_main = true;
  BranchState secondary = main_branch;
  secondary.code = QStringLiteral("B-2");
  secondary.is_main = false;
  BranchState named = secondary;
  named.main_name = QStringLiteral("Riyadh");
  for (const QString language : {"ar", "en"}) {
    SCOPED_TRACE(language.toStdString());
    service->save_system_setting("app_language", language);
    const Translator translator(language);
    // Back to an unregistered branch for the second language; the first pass ends with the state
    // called named, and the new dialog would open with that.
    branch = BranchState{};
    auto dialog = open();
    dialog->resize(1366, 768);
    dialog->show();
    int cloud = -1;
    // The tab is found by its translated title and not by a fixed index, so this part does not
    // depend on the order of the tabs.
    for (int i = 0; i < dialog->tabs->count(); ++i)
      if (dialog->tabs->tabText(i) == translator.text(QStringLiteral("settings.tab.cloud"))) cloud = i;
    ASSERT_GE(cloud, 0);
    dialog->tabs->setCurrentIndex(cloud);
    QStringList notes;
    for (const QLabel* label : dialog->tabs->widget(cloud)->findChildren<QLabel*>(QStringLiteral("fieldLabel")))
      if (label->wordWrap()) notes << label->text();
    // Exactly one wrapped label is expected, as the checks below take the first. Another wrapped
    // label with this object name on the tab would stop the test here.
    ASSERT_EQ(notes.size(), 1);
    const QString note = notes.first();
    const QString hint = dialog->api_base_url->placeholderText();
    for (const QString& text : {note, hint, dialog->branch_code->text(), dialog->branch_role->text()})
      EXPECT_TRUE(reads_in(language, text));
    // Nothing says it does not connect or waits for a future phase.
    const QStringList untrue = language == QLatin1String("ar")
                                   ? QStringList{QStringLiteral("لا تتصل"), QStringLiteral("القادمة"),
                                                 QStringLiteral("المستقبل")}
                                   : QStringList{QStringLiteral("not connect"), QStringLiteral("future"),
                                                 QStringLiteral("yet;")};
    for (const QString& word : untrue) {
      EXPECT_FALSE(note.contains(word, Qt::CaseInsensitive)) << note.toStdString();
      EXPECT_FALSE(hint.contains(word, Qt::CaseInsensitive)) << hint.toStdString();
    }
    // It names the two buttons that reach the server and the address it uses.
    EXPECT_TRUE(note.contains(translator.text(QStringLiteral("dashboard.sync")).remove(QStringLiteral(" ☁"))))
        << note.toStdString();
    // The note is compared with the button's own caption, less its cloud sign, so renaming the
    // button without changing the note makes this fail.
    EXPECT_TRUE(note.contains(translator.text(QStringLiteral("dashboard.restore")).remove(QStringLiteral(" ☁"))))
        << note.toStdString();
    testing::shoot_screen(*dialog, QStringLiteral("settings_cloud_") + language);
    // The state with a named main branch comes last on purpose, because the check after the loop
    // looks for "(Riyadh)" in the role line left by the final pass.
    for (const BranchState& shown : {main_branch, secondary, named}) {
      branch = shown;
      dialog->_show_branch_state();
      EXPECT_EQ(dialog->branch_code->text(), shown.code);
      EXPECT_TRUE(reads_in(language, dialog->branch_role->text()));
    }
    EXPECT_TRUE(dialog->branch_role->text().contains(QStringLiteral("(Riyadh)")));
    dialog->hide();
  }
}

TEST_F(SettingsDialogTest, BranchRegistrationMessagesAndState) {
  struct Answer {
    QString code;
    bool is_main = false;
    QString main_name;
    QVariant conflict;
    QString error;
  };
  // The host captures this by reference, so each step below sets the server's next answer just
  // before the click.
  Answer answer;
  QStringList names_sent;
  BranchHost host;
  host.current_branch = stored_branch;
  host.register_branch = [&](const QString& name) -> QVariantMap {
    // Recorded before a possible throw, so refused attempts count as well; the total checked at
    // the end depends on this.
    names_sent << name;
    if (!answer.error.isEmpty()) throw UserError(answer.error);
    SettingsService s;
    s.save_system_setting("branch_registered_code", answer.code);
    s.save_system_setting("branch_is_main", answer.is_main ? "1" : "0");
    s.save_system_setting("branch_main_name", answer.main_name);
    // Without a token stored_branch() would report the branch as unregistered, and the dialog
    // would not show the new code.
    s.save_system_setting("branch_token", "tok-" + answer.code);
    QVariantMap result{{"code", answer.code}, {"name", name}, {"is_main", answer.is_main}};
    // The key is left out when conflict is invalid and present otherwise, so the dialog meets all
    // three forms: false for B-1, absent for B-2 and true for B-3.
    if (answer.conflict.isValid()) result.insert("local_products_conflict", answer.conflict);
    return result;
  };
  set_branch_host(host);

  auto dialog = open();
  EXPECT_EQ(dialog->branch_code->text(), QStringLiteral("غير مسجّل بعد"));
  EXPECT_TRUE(dialog->branch_role->text().startsWith(QStringLiteral("سجّل الفرع")));
  EXPECT_TRUE(dialog->branch_code->isReadOnly());

  dialog->branch_name->setText("   ");
  dialog->register_branch_button->click();
  EXPECT_EQ(scripted->last("warning").title, QStringLiteral("تسجيل الفرع"));
  EXPECT_EQ(scripted->last("warning").text, QStringLiteral("اكتب اسم الفرع أولاً."));
  // A blank name is stopped in the dialog; the host must not be called at all.
  EXPECT_TRUE(names_sent.isEmpty());

  answer.error = QStringLiteral("اسم الفرع مستخدم من قبل");
  dialog->branch_name->setText(" فرع جدة ");
  dialog->register_branch_button->click();
  EXPECT_EQ(scripted->last("warning").text, answer.error);
  // The name is sent without its outer spaces. The server's refusal is shown in its own words, and
  // the code field stays on "not registered".
  EXPECT_EQ(names_sent, QStringList{QStringLiteral("فرع جدة")});
  EXPECT_EQ(dialog->branch_code->text(), QStringLiteral("غير مسجّل بعد"));

  answer = Answer{"B-1", true, QString(), false, QString()};
  dialog->register_branch_button->click();
  EXPECT_EQ(scripted->last("information").text, QStringLiteral("تم تسجيل الفرع برمز B-1 (الفرع الرئيسي)."));
  EXPECT_EQ(dialog->branch_code->text(), "B-1");
  EXPECT_TRUE(dialog->branch_role->text().startsWith(QStringLiteral("هذا هو الفرع الرئيسي")));

  answer = Answer{"B-2", false, QString(), QVariant(), QString()};
  dialog->register_branch_button->click();
  EXPECT_EQ(scripted->last("information").text,
            QStringLiteral("تم تسجيل الفرع برمز B-2 (فرع تابع للفرع الرئيسي).\n"
                           "ستصل أصناف الفرع الرئيسي وأسعاره مع المزامنة التالية."));
  // No name was given for the main branch, so the role line falls back to a general word in the
  // brackets.
  EXPECT_TRUE(dialog->branch_role->text().contains(QStringLiteral("(الرئيسي)")));

  answer = Answer{"B-3", false, QStringLiteral("فرع الرياض"), true, QString()};
  dialog->register_branch_button->click();
  const QString text = scripted->last("information").text;
  EXPECT_TRUE(text.startsWith(QStringLiteral("تم تسجيل الفرع برمز B-3 (فرع تابع للفرع الرئيسي).\n\nتنبيه:")));
  // The conflict notice takes the place of the sentence promising the main branch's products; both
  // together would contradict each other.
  EXPECT_FALSE(text.contains(QStringLiteral("ستصل أصناف")));
  EXPECT_TRUE(dialog->branch_role->text().contains(QStringLiteral("(فرع الرياض)")));

  // The registration is the cloud's, not the form's: Cancel keeps it.
  dialog->reject();
  auto again = open();
  EXPECT_EQ(again->branch_code->text(), "B-3");

  auto clerk_dialog = open(clerk({}));
  clerk_dialog->branch_name->setText("فرع");
  clerk_dialog->register_branch_button->click();
  // Four calls in all: the refused one, B-1, B-2 and B-3. The blank name and the clerk's attempt
  // never reached the host.
  EXPECT_EQ(names_sent.size(), 4);
  EXPECT_EQ(scripted->last("warning").text, QStringLiteral("ليست لديك صلاحية تعديل إعدادات النظام"));
}

TEST_F(SettingsDialogTest, RightsAtTheAction) {
  QList<UserRecord> opened_for;
  set_warehouses_dialog_factory([&](std::shared_ptr<InventoryService> inventory, const UserRecord& user,
                                    QWidget* parent) -> QDialog* {
    EXPECT_NE(inventory, nullptr);
    opened_for << user;
    return new QDialog(parent);
  });
  struct Case {
    UserRecord user;
    bool warehouses;
  };
  // The right to change settings does not bring the right to warehouses, and a user with no record
  // gets neither button.
  const QList<Case> cases = {
      {admin(), true},  // administrators pass every check
      {clerk({"warehouses.manage"}), true},
      {clerk({"settings.manage"}), false},
      {UserRecord(), false},
  };
  for (const Case& row : cases) {
    auto dialog = open(row.user);
    EXPECT_EQ(dialog->header_warehouses_button != nullptr, row.warehouses) << row.user.value("username").toString().toStdString();
    EXPECT_EQ(dialog->inventory_warehouses_button != nullptr, row.warehouses);
    if (dialog->inventory_warehouses_button) dialog->inventory_warehouses_button->click();
  }
  // The administrator and the warehouse clerk each had a button to click. The last entry is the
  // clerk's, so the factory is given the dialog's user and not a fixed one.
  ASSERT_EQ(opened_for.size(), 2);
  EXPECT_EQ(opened_for.last().value("username").toString(), "clerk");

  service->get_store_settings();
  const QString before = settings_snapshot();
  // This clerk may open warehouses but not change settings, so the refusal must come from the
  // right needed for saving and not from a lack of rights in general.
  auto no_right = open(clerk({"warehouses.manage"}));
  no_right->default_tax_rate->setValue(3);
  press_save(*no_right);
  EXPECT_EQ(scripted->last("warning").text, QStringLiteral("ليست لديك صلاحية تعديل إعدادات النظام"));
  EXPECT_NE(no_right->result(), QDialog::Accepted);
  EXPECT_EQ(settings_snapshot().toStdString(), before.toStdString());
}

TEST_F(SettingsDialogTest, EveryTextFitsAtTheOpeningSizeInBothLanguages) {
  apply_program_look();
  // The optional parts are all registered here, because an absent one would be hidden and its
  // texts would go unmeasured.
  set_warehouses_dialog_factory([](std::shared_ptr<InventoryService>, const UserRecord&, QWidget* parent) {
    return new QDialog(parent);
  });
  // The longer of the two titles is the active one, which makes the mode label a harder test of
  // the width.
  set_lan_host({[] { return QStringLiteral("server"); },
                {{"standalone", QStringLiteral("جهاز مستقل")},
                 {"server", QStringLiteral("جهاز رئيسي (يشارك بياناته مع أجهزة أخرى)")}}});
  LocalNetworkHooks hooks;
  hooks.run_setup_dialog = [] {};
  set_local_network_hooks(hooks);
  BranchHost branch;
  // The fields are given by position, so a changed order in BranchState would need a change here
  // too.
  branch.current_branch = [] { return BranchState{"B-7", false, QStringLiteral("فرع الرياض"), true, QString()}; };
  branch.register_branch = [](const QString&) { return QVariantMap(); };
  set_branch_host(branch);
  for (const QString language : {"ar", "en"}) {
    service->save_system_setting("app_language", language);
    auto dialog = open();
    dialog->show();
    // Geometry is settled only once the window is on the screen, so measuring waits for that and
    // stops if it does not happen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    // The dialog has to fit a 1366 by 768 screen at its opening size, with nothing resized
    // beforehand. The check for clipped texts is then made at that same size.
    EXPECT_LE(dialog->width(), 1366);
    EXPECT_LE(dialog->height(), 768);
    const QStringList clipped = clipped_in_dialog(dialog.get(), dialog->tabs);
    EXPECT_TRUE(clipped.isEmpty()) << language.toStdString() << ": " << clipped.join("; ").toStdString();
    screenshot_tabs(dialog.get(), dialog->tabs, QStringLiteral("settings_") + language);
  }
}

}  // namespace
}  // namespace tarnu::testing
