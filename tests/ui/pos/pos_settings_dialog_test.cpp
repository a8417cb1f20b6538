// The POS settings dialog on a real database: opened from the sale window's
// settings button, edited on every page and confirmed; the load and save
// rules; what the system settings dialog stored survives it; a failing
// write; Close; and text that fits.

#include "accounting_pos/ui/pos/pos_settings_dialog.h"
#include "accounting_pos/ui/settings/settings_dialog.h"
#include "support/sql_helpers.h"
#include "ui/pos/pos_dialog_test.h"
#include "ui/shell/scripted_prompter.h"
#include "ui/settings/settings_dialogs_test_support.h"
#include "ui/shell/shell_test_support.h"

namespace tarnu::testing {
namespace {

// Writes through to the real repository for every key except pos_price_inquiry_show_stock. Handed
// to a SettingsService, it makes a save break off partway, with the keys written earlier already
// in the table.
class FailingSettings : public SettingsRepository {
 public:
  void update_system_setting(const QString& key, const QVariant& value) override {
    // The throw comes before the base call, so the row of this key keeps its old value.
    if (key == QStringLiteral("pos_price_inquiry_show_stock")) throw DatabaseError(QStringLiteral("database is locked"));
    SettingsRepository::update_system_setting(key, value);
  }
};

// Adds a scripted prompter to the sale window fixture, so that a warning raised by the dialog can
// be read back with last("warning") and no one has to answer it.
class PosSettingsDialogTest : public PosTest {
 protected:
  void SetUp() override {
    PosTest::SetUp();
    scripted = std::make_shared<ScriptedPrompter>();
    scoped = std::make_unique<ScopedPrompter>(scripted);
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp: the prompter's scope ends while the base fixture is
    // still up.
    scoped.reset();
    PosTest::TearDown();
  }
  std::shared_ptr<ScriptedPrompter> scripted;
  std::unique_ptr<ScopedPrompter> scoped;
};

TEST_F(PosSettingsDialogTest, OpenedFromTheSaleWindowEveryPageIsSavedAndApplied) {
  ASSERT_TRUE(pos_settings_dialog_factory()) << "the dialog registers itself with the sale window";
  auto window = open();
  window->show();
  ASSERT_TRUE(window->shortcut_buttons[8]->isVisibleTo(window.get()));

  // The handler has to be in place before the click on the settings button, because a modal dialog
  // holds that click until it closes. The handler must therefore end by pressing save itself.
  auto edited = on_modal<PosSettingsDialog>([](PosSettingsDialog* d) {
    EXPECT_EQ(d->tabs->count(), 6);
    EXPECT_EQ(d->tabs->currentIndex(), 0);
    // Entry 2 is the third payment method, stored as the Arabic word for credit sale.
    d->default_payment_method->setCurrentIndex(2);
    d->touch_buttons_count->setValue(24);
    d->auto_fill_paid->setChecked(false);
    d->price_inquiry_enabled->setChecked(false);
    d->customer_display_enabled->setChecked(true);
    // The blank in front here and the one behind COM4 below are deliberate: both ports are
    // expected back trimmed.
    d->customer_display_port->setText(" COM3");
    d->customer_display_message->setText("أهلاً");
    d->price_inquiry_show_stock->setChecked(true);
    d->barcode_scale_enabled->setChecked(true);
    d->barcode_scale_prefix->setText("28");
    d->barcode_scale_weight_digits->setValue(4);
    d->linked_scale_port->setText("COM4 ");
    d->linked_scale_baudrate->setValue(19200);
    d->cash_drawer_enabled->setChecked(true);
    d->open_drawer_after_cash_sale->setChecked(true);
    d->cash_drawer_command->setText("27,112,1,25,250");
    d->show_price_column->setChecked(false);
    d->auto_print_invoice->setChecked(true);
    d->invoice_print_size->setCurrentText("A4");
    d->default_printer->setText("XP-80");
    d->save_button->click();
  });
  window->shortcut_buttons[8]->click();
  // Without this check a dialog that never opened would skip every expectation inside the handler
  // unnoticed.
  ASSERT_TRUE(*edited);

  // Each stored setting reads as value|type. Switches are kept as 1 or 0 with type bool, so an
  // unchecked auto_fill_paid comes back as 0|bool.
  const QList<QPair<const char*, const char*>> expected = {
      {"pos_default_payment_method", "آجل|text"},
      {"pos_touch_buttons_count", "24|number"},
      {"pos_auto_fill_paid", "0|bool"},
      {"pos_price_inquiry_enabled", "0|bool"},
      {"pos_customer_display_enabled", "1|bool"},
      {"pos_customer_display_port", "COM3|text"},
      {"pos_customer_display_message", "أهلاً|text"},
      {"pos_price_inquiry_show_stock", "1|bool"},
      {"pos_barcode_scale_enabled", "1|bool"},
      {"pos_barcode_scale_prefix", "28|text"},
      {"pos_barcode_scale_weight_digits", "4|number"},
      {"pos_linked_scale_port", "COM4|text"},
      {"pos_linked_scale_baudrate", "19200|number"},
      {"pos_cash_drawer_command", "27,112,1,25,250|text"},
      {"pos_show_price_column", "0|bool"},
      {"pos_auto_print_invoice", "1|bool"},
      {"invoice_print_size", "A4|text"},
      {"pos_default_printer", "XP-80|text"},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(stored_setting(key), QString::fromUtf8(value)) << key;
  // The sale window took the new values at once.
  EXPECT_TRUE(window->invoice_table->isColumnHidden(5));
  // pos_settings is the window's own copy, so this checks that the window was refreshed, and not
  // just that the row was written.
  EXPECT_EQ(window->pos_settings.value("pos_default_payment_method").toString(), QStringLiteral("آجل"));
}

TEST_F(PosSettingsDialogTest, WhatTheSystemDialogStoredSurvivesOk) {
  {
    SettingsDialog system(settings, UserRecord{{"id", testing::acting_administrator()}, {"role_id", 1}, {"username", "boss"}});
    system.invoice_print_size->setCurrentText("A5");
    system.pos_touch_buttons_count->setValue(48);
    // Emptied on purpose: the system dialog stores the default drawer command and prefix 21 in
    // place of empty text, as the check of the first four keys below shows.
    system.pos_cash_drawer_command->clear();
    system.pos_barcode_scale_prefix->clear();
    system.pos_barcode_scale_weight_digits->setValue(8);
    system.buttons->button(QDialogButtonBox::Save)->click();
    ASSERT_EQ(system.result(), QDialog::Accepted);
  }
  const QStringList keys = {"invoice_print_size", "pos_touch_buttons_count", "pos_cash_drawer_command",
                            "pos_barcode_scale_prefix", "pos_barcode_scale_weight_digits",
                            "pos_default_payment_method"};
  QStringList before;
  for (const QString& key : keys) before << stored_setting(key);
  // Only the first four values are pinned here. The weight digits and the payment method matter
  // just for being the same before and after.
  EXPECT_EQ(before.mid(0, 4), (QStringList{"A5|text", "48|number", "27,112,0,25,250|text", "21|text"}));

  PosSettingsDialog pos(settings, tarnu::testing::acting_administrator());
  // Saved without an edit, so each value must survive being loaded into its control and written
  // back. If 48 buttons were outside this dialog's range, for instance, the count would fall back
  // to 12.
  pos.save_button->click();
  ASSERT_EQ(pos.result(), QDialog::Accepted);
  QStringList after;
  for (const QString& key : keys) after << stored_setting(key);
  EXPECT_EQ(after, before);

  // Emptied in the POS dialog, the drawer command and the scale prefix keep working values.
  PosSettingsDialog cleared(settings, tarnu::testing::acting_administrator());
  // Blanks alone count as empty, just like the cleared prefix on the next line.
  cleared.cash_drawer_command->setText("  ");
  cleared.barcode_scale_prefix->clear();
  cleared.save_button->click();
  EXPECT_EQ(stored_setting("pos_cash_drawer_command"), "27,112,0,25,250|text");
  EXPECT_EQ(stored_setting("pos_barcode_scale_prefix"), "21|text");
}

TEST_F(PosSettingsDialogTest, LoadRulesAndWhatOkStores) {
  // With no rows left, the dialog can show only its built-in defaults.
  sql_exec("DELETE FROM system_settings");
  {
    PosSettingsDialog dialog(settings, tarnu::testing::acting_administrator());
    EXPECT_EQ(dialog.layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(dialog.minimumSize(), QSize(760, 520));
    EXPECT_EQ(dialog.default_payment_method->currentText(), QStringLiteral("نقد"));
    EXPECT_EQ(dialog.touch_buttons_count->value(), 12);
    EXPECT_EQ(dialog.linked_scale_baudrate->value(), 9600);
    EXPECT_EQ(dialog.barcode_scale_prefix->text(), "21");
    EXPECT_EQ(dialog.cash_drawer_command->text(), "27,112,0,25,250");
    EXPECT_TRUE(dialog.preview_before_print->isChecked());
    EXPECT_FALSE(dialog.linked_scale_enabled->isChecked());
    dialog.save_button->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
  }
  // The table was empty before, so an untouched save writes a row for each setting the dialog
  // handles, defaults included. A setting added to the dialog changes this number.
  EXPECT_EQ(sqlite_cli("SELECT COUNT(*) FROM system_settings"), "28");
  EXPECT_EQ(stored_setting("pos_default_payment_method"), QStringLiteral("نقد|text"));
  EXPECT_EQ(stored_setting("invoice_print_size"), "80mm|text");
  EXPECT_EQ(stored_setting("pos_add_item_sound_enabled"), "1|bool");

  // Each case gives a key, the stored value and type, and what an untouched save must leave.
  // Unknown choices and numbers out of range turn into the default: A3 becomes 80mm, and 0 or 10
  // price digits become 5.
  const QList<SaveCase> cases = {
      {"invoice_print_size", "A3", "text", "80mm|text"},
      {"invoice_print_size", "A5", "text", "A5|text"},
      {"pos_default_payment_method", "bitcoin", "text", "نقد|text"},
      {"pos_default_payment_method", "شبكة", "text", "شبكة|text"},
      {"pos_touch_buttons_count", "48", "number", "48|number"},
      {"pos_touch_buttons_count", "100", "number", "12|number"},  // past its bounds: the default
      {"pos_touch_buttons_count", "12.7", "number", "12|number"},
      {"pos_barcode_scale_price_digits", "10", "number", "5|number"},
      {"pos_barcode_scale_price_digits", "0", "number", "5|number"},
      {"pos_linked_scale_baudrate", "250000", "number", "9600|number"},
      {"pos_customer_display_port", " COM3", "text", "COM3|text"},
      {"pos_cash_drawer_command", "", "text", "27,112,0,25,250|text"},
  };
  // A new dialog is built for each run because the stored values are loaded in its constructor.
  expect_saved_as(cases, [this] {
    PosSettingsDialog dialog(settings, tarnu::testing::acting_administrator());
    dialog.save_button->click();
  });
}

TEST_F(PosSettingsDialogTest, EnglishTextsStoreTheArabicWords) {
  // The language must be stored first, since the dialog takes its direction and texts from it
  // while being built.
  settings->save_system_setting("app_language", "en");
  PosSettingsDialog dialog(settings, tarnu::testing::acting_administrator());
  EXPECT_EQ(dialog.layoutDirection(), Qt::LeftToRight);
  EXPECT_EQ(dialog.windowTitle(), "POS Settings");
  QStringList shown;
  for (int i = 0; i < dialog.default_payment_method->count(); ++i) shown << dialog.default_payment_method->itemText(i);
  EXPECT_EQ(shown, (QStringList{"Cash", "Card", "Credit", "Mixed"}));
  dialog.default_payment_method->setCurrentText("Card");
  dialog.save_button->click();
  // The list shows Card, but the stored word is the Arabic one, so the setting means the same
  // whichever language it was saved in.
  EXPECT_EQ(stored_setting("pos_default_payment_method"), QStringLiteral("شبكة|text"));
}

TEST_F(PosSettingsDialogTest, AFailingWriteStopsThereAndCloseWritesNothing) {
  const QString before = settings_snapshot();
  {
    PosSettingsDialog dialog(settings, tarnu::testing::acting_administrator());
    dialog.show();
    // An unsaved edit gives Close something to discard; without it the equal snapshots would prove
    // little.
    dialog.touch_buttons_count->setValue(30);
    dialog.close_button->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
  }
  EXPECT_EQ(settings_snapshot().toStdString(), before.toStdString());

  auto failing = std::make_shared<SettingsService>(std::make_shared<FailingSettings>());
  PosSettingsDialog dialog(failing, tarnu::testing::acting_administrator());
  dialog.show();
  dialog.touch_buttons_count->setValue(30);     // key 6, before the failing one
  dialog.barcode_scale_prefix->setText("27");   // key 12, after it
  // Keys are written one by one in a fixed order, with no rollback. The button count is stored as
  // 30, the stock switch then throws, and the prefix is never reached, so it stays 21 and not 27.
  dialog.save_button->click();
  EXPECT_EQ(scripted->last("warning").title, QStringLiteral("تعذر الحفظ"));
  // The user sees the general refusal text, not the database's own message.
  EXPECT_EQ(scripted->last("warning").text, tarnu::Translator("ar").text("refusal.unexpected"));
  // The dialog stays open after a failed save, so the entries are still there to try again.
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(stored_setting("pos_touch_buttons_count"), "30|number");
  EXPECT_EQ(stored_setting("pos_barcode_scale_prefix"), "21|text");
}

TEST_F(PosSettingsDialogTest, EveryTextFitsAtTheOpeningSizeInBothLanguages) {
  // Fonts and styles decide what fits, so the look is applied before any dialog is measured.
  apply_program_look();
  for (const QString language : {"ar", "en"}) {
    settings->save_system_setting("app_language", language);
    PosSettingsDialog dialog(settings, tarnu::testing::acting_administrator());
    dialog.show();
    // Sizes are settled only once the window is really on screen, so measuring waits for that.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QStringList clipped = clipped_in_dialog(&dialog, dialog.tabs);
    EXPECT_TRUE(clipped.isEmpty()) << language.toStdString() << ": " << clipped.join("; ").toStdString();
    screenshot_tabs(&dialog, dialog.tabs, QStringLiteral("pos_settings_") + language);
  }
}

}  // namespace
}  // namespace tarnu::testing
