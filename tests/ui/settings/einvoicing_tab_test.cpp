// The e-invoicing page on a real database: the authority choice, activation
// against the tax number as typed, deactivation, and what the page hands to
// the settings dialog's save; hosted by the settings dialog itself.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTabWidget>

#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/ui/settings/einvoicing_tab.h"
#include "accounting_pos/ui/settings/settings_dialog.h"
#include "ui/shell/scripted_prompter.h"
#include "ui/settings/settings_dialogs_test_support.h"
#include "ui/shell/shell_test_support.h"
#include "utils/protected_db.h"

namespace tarnu::testing {
namespace {

// Fifteen digits that begin and end with 3, the form the refusals below spell out; typed_number
// starts with it, so a test about refusals sets its own number first.
const QString kValidNumber = QStringLiteral("300000000000003");
// Ends the warning that follows a refused activation. The same verdict raised by validate() or by
// the settings dialog's save comes without it, so those expectations leave it out. It starts with
// a line break because it is joined straight onto the verdict.
const QString kStorePointer = QStringLiteral("\nأدخله في تبويب (المتجر) ثم أعد التفعيل.");

// Finds a button by its exact caption and returns the first match, or null when there is none.
// Visibility plays no part, so it also finds a button in a group that is hidden at the moment.
QPushButton* button_named(QWidget& root, const QString& text) {
  for (auto* button : root.findChildren<QPushButton*>()) {
    if (button->text() == text) return button;
  }
  return nullptr;
}

// With TARNU_SCREENSHOT_DIR set, the e-invoicing tab is saved there, at
// its top and scrolled to its end.
void save_pictures(SettingsDialog& dialog, const QString& name) {
  const QString dir = qEnvironmentVariable("TARNU_SCREENSHOT_DIR");
  if (dir.isEmpty()) return;
  auto* area = qobject_cast<QScrollArea*>(dialog.tabs->currentWidget());
  // The first pass takes the top and saves name.png, the second the end and saves name_end.png. On
  // a page that is not a scroll area both pictures show the same view.
  for (const bool end : {false, true}) {
    if (area) area->verticalScrollBar()->setValue(end ? area->verticalScrollBar()->maximum() : 0);
    // Lets the scroll and its repaint take effect before the dialog is grabbed.
    QApplication::processEvents();
    dialog.grab().save(QDir(dir).filePath(name + (end ? QStringLiteral("_end.png") : QStringLiteral(".png"))));
  }
}

// Turns the list of pairs that collect() gives into a map, so that a test can look values up by
// key. If a key came twice, the later value would stand.
QVariantMap as_map(const QList<QPair<QString, QVariant>>& entries) {
  QVariantMap map;
  for (const auto& [key, value] : entries) map.insert(key, value);
  return map;
}

// Gives each test the protected database, a scripted prompter that records what the page shows and
// answers its questions from a queue, and a tax number that the test can change at will.
class EInvoicingTabTest : public ProtectedDbTest {
 protected:
  void SetUp() override {
    ProtectedDbTest::SetUp();
    ensure_gui_app();
    scripted = std::make_shared<ScriptedPrompter>();
    // From here until scoped is reset, the page's boxes go to the scripted prompter, so a click
    // that raises a warning or a question returns without a person to close it.
    scoped = std::make_unique<ScopedPrompter>(scripted);
  }
  void TearDown() override {
    // Done by hand because the members are destroyed after TearDown: the prompter is put back
    // before the database fixture is taken down.
    scoped.reset();
    ProtectedDbTest::TearDown();
  }
  // Builds the page as the stored settings stand now, so a test saves its settings before calling
  // this. The function handed to the page reads typed_number when it is called, not when the page
  // is built, and it holds the fixture by pointer.
  std::unique_ptr<EInvoicingTab> make_tab() {
    auto tab = std::make_unique<EInvoicingTab>(service, tarnu::testing::acting_administrator(),
                                               [this] { return typed_number; });
    tab->load(service->get_system_settings(), {});
    return tab;
  }

  std::shared_ptr<SettingsService> service = std::make_shared<SettingsService>();
  // Stands for the tax number field of the store page. It is not written to the database, which is
  // how the tests show that the text as typed is what gets judged.
  QString typed_number = kValidNumber;
  std::shared_ptr<ScriptedPrompter> scripted;
  std::unique_ptr<ScopedPrompter> scoped;
};

TEST_F(EInvoicingTabTest, TheComboOffersZatcaAndShowsOmanAsComing) {
  auto tab = make_tab();
  ASSERT_GE(tab->authority_combo->count(), 2);
  EXPECT_EQ(tab->authority_combo->itemData(0).toString(), "zatca");
  EXPECT_EQ(tab->authority_combo->currentIndex(), 0);
  // A combo box has no enabled flag for a single entry; the flag is on the model's item, hence the
  // cast to the standard model.
  auto* model = qobject_cast<QStandardItemModel*>(tab->authority_combo->model());
  ASSERT_NE(model, nullptr);
  EXPECT_TRUE(model->item(0)->isEnabled());
  // The authority still to come is the last entry, whatever the number of entries before it.
  const int oman = tab->authority_combo->count() - 1;
  EXPECT_TRUE(tab->authority_combo->itemText(oman).endsWith(QStringLiteral(" — قريباً")));
  EXPECT_FALSE(model->item(oman)->isEnabled());
  // The page is not shown in this test, so isVisible() would be false for all three widgets.
  // isVisibleTo() tells whether each would appear if the page were shown.
  EXPECT_TRUE(tab->choose_group->isVisibleTo(tab.get()));
  EXPECT_FALSE(tab->active_group->isVisibleTo(tab.get()));
  EXPECT_FALSE(tab->zatca_panel->isVisibleTo(tab.get()));

  // Forcing the coming authority current still activates nothing.
  tab->authority_combo->setCurrentIndex(oman);
  // Taken just before the click, so that equal snapshots afterwards show that the click stored
  // nothing.
  const QString before = settings_snapshot();
  button_named(*tab, QStringLiteral("تفعيل"))->click();
  EXPECT_EQ(scripted->last("information").text, QStringLiteral("هذه الجهة غير متاحة في هذا الإصدار بعد."));
  EXPECT_EQ(settings_snapshot(), before);
}

TEST_F(EInvoicingTabTest, ActivationJudgesTheTypedTaxNumber) {
  struct Case {
    const char* number;
    const char* message;
  };
  // No number at all; 14 digits, one too few though both ends are 3; and 15 digits that end in 4.
  // The first has a message of its own, the other two share one.
  const Case cases[] = {
      {"", "تفعيل ZATCA يتطلب إدخال الرقم الضريبي في بيانات المتجر."},
      {"30000000000003", "الرقم الضريبي غير صالح لـ ZATCA: 15 خانة رقمية يبدأ وينتهي بالرقم 3"},
      {"300000000000004", "الرقم الضريبي غير صالح لـ ZATCA: 15 خانة رقمية يبدأ وينتهي بالرقم 3"},
  };
  for (const Case& c : cases) {
    typed_number = QString::fromUtf8(c.number);
    auto tab = make_tab();
    const QString before = settings_snapshot();
    button_named(*tab, QStringLiteral("تفعيل"))->click();
    // The number is judged before the user is asked, so a refused activation raises a warning and
    // no question.
    EXPECT_EQ(scripted->count("question"), 0) << c.number;
    EXPECT_EQ(scripted->last("warning").text, QString::fromUtf8(c.message) + kStorePointer) << c.number;
    EXPECT_EQ(settings_snapshot(), before) << c.number;
    EXPECT_TRUE(tab->choose_group->isVisibleTo(tab.get())) << c.number;
  }
}

TEST_F(EInvoicingTabTest, YesStoresTheChoiceAtOnceNoChangesNothing) {
  // The live link is on before activation, so that the check at the end can tell "left as stored"
  // from "switched off".
  service->save_system_setting("einvoicing_enabled", true);
  auto tab = make_tab();
  const QString before = settings_snapshot();
  // One entry for each question to come: false is No, true is Yes.
  scripted->answers = {false};
  button_named(*tab, QStringLiteral("تفعيل"))->click();
  EXPECT_EQ(settings_snapshot(), before);
  EXPECT_TRUE(tab->choose_group->isVisibleTo(tab.get()));

  scripted->answers = {true};
  button_named(*tab, QStringLiteral("تفعيل"))->click();
  const PromptRecord asked = scripted->last("question");
  EXPECT_EQ(asked.title, QStringLiteral("تفعيل الجهة الضريبية"));
  EXPECT_TRUE(asked.text.contains(QStringLiteral("(فاتورة ضريبية مبسطة) مع رمز QR"))) << asked.text.toStdString();
  // stored_setting gives the value and its type joined by a bar, so both are checked: the choice
  // is kept as text, the switches as bool.
  EXPECT_EQ(stored_setting("tax_regime"), "zatca|text");
  EXPECT_EQ(stored_setting("einvoicing_provider"), "zatca|text");
  EXPECT_EQ(stored_setting("zatca_enabled"), "1|bool");
  EXPECT_EQ(stored_setting("einvoicing_enabled"), "1|bool") << "the live link stays as stored";
  EXPECT_FALSE(tab->choose_group->isVisibleTo(tab.get()));
  EXPECT_TRUE(tab->active_group->isVisibleTo(tab.get()));
  EXPECT_TRUE(tab->zatca_panel->isVisibleTo(tab.get()));
  EXPECT_TRUE(tab->active_label->text().startsWith(QStringLiteral("مفعّلة: ")));
}

TEST_F(EInvoicingTabTest, DeactivationStoresFourKeysAndUnticksTheLiveLink) {
  // Both settings are stored before make_tab, which loads them: the page opens already active with
  // its live link ticked.
  service->save_system_setting("tax_regime", "zatca");
  service->save_system_setting("einvoicing_enabled", true);
  auto tab = make_tab();
  EXPECT_TRUE(tab->zatca_panel->enabled_checkbox->isChecked());
  const QString before = settings_snapshot();
  button_named(*tab, QStringLiteral("إلغاء التفعيل"))->click();  // the empty queue answers No
  EXPECT_EQ(settings_snapshot(), before);

  scripted->answers = {true};
  button_named(*tab, QStringLiteral("إلغاء التفعيل"))->click();
  EXPECT_EQ(stored_setting("tax_regime"), "|text");
  EXPECT_EQ(stored_setting("einvoicing_provider"), "|text");
  EXPECT_EQ(stored_setting("zatca_enabled"), "0|bool");
  EXPECT_EQ(stored_setting("einvoicing_enabled"), "0|bool");
  // The stored value alone is not enough: the checkbox in the panel, now hidden, has to follow it.
  EXPECT_FALSE(tab->zatca_panel->enabled_checkbox->isChecked());
  EXPECT_TRUE(tab->choose_group->isVisibleTo(tab.get()));
  EXPECT_FALSE(tab->zatca_panel->isVisibleTo(tab.get()));
}

TEST_F(EInvoicingTabTest, LoadCollectAndValidate) {
  struct Case {
    const char* regime;
    bool live;
    const char* typed;
    const char* key;            // authority_key after load
    bool collected_live;        // einvoicing_enabled collected
    bool refused;               // validate has an objection
  };
  // " ZATCA " loads as "zatca", so spaces and case do not matter. "oman", not yet available, and
  // "mars", unknown, load as no authority, and the live link is then collected as off though it
  // was stored on. The number is judged when an authority is active, even with the live link off:
  // "123" is refused there, while an empty number without an authority is not.
  const Case cases[] = {
      {"", true, "", "", false, false},
      {"zatca", true, "300000000000003", "zatca", true, false},
      {" ZATCA ", false, "300000000000003", "zatca", false, false},
      {"zatca", true, "", "zatca", true, true},
      {"zatca", false, "123", "zatca", false, true},
      {"oman", true, "", "", false, false},
      {"mars", true, "", "", false, false},
  };
  for (const Case& c : cases) {
    typed_number = QString::fromUtf8(c.typed);
    // Not make_tab, because the settings come from the case and not from the database.
    auto tab = std::make_unique<EInvoicingTab>(service, tarnu::testing::acting_administrator(),
                                               [this] { return typed_number; });
    // The address is complete in each case, so an objection from validate() can come from the tax
    // number alone.
    tab->load({{"tax_regime", QString::fromUtf8(c.regime)}, {"einvoicing_enabled", c.live}, {"zatca_street", "X"},
               {"zatca_building", "1234"}, {"zatca_district", "Y"}, {"zatca_city", "Z"}, {"zatca_postal", "12345"}},
              {});
    EXPECT_EQ(tab->authority_key, QString::fromUtf8(c.key)) << c.regime;
    const QVariantMap collected = as_map(tab->collect());
    EXPECT_EQ(collected.value("tax_regime").toString(), QString::fromUtf8(c.key)) << c.regime;
    EXPECT_EQ(collected.value("einvoicing_provider").toString(), QString::fromUtf8(c.key)) << c.regime;
    EXPECT_EQ(collected.value("zatca_enabled").toBool(), QString::fromUtf8(c.key) == "zatca") << c.regime;
    // A missing key would read as false below and pass in the cases that expect false, so its
    // presence is checked first.
    ASSERT_TRUE(collected.contains("einvoicing_enabled")) << c.regime;
    EXPECT_EQ(collected.value("einvoicing_enabled").toBool(), c.collected_live) << c.regime;
    EXPECT_EQ(tab->validate().has_value(), c.refused) << c.regime << " " << c.typed;
  }
  auto tab = std::make_unique<EInvoicingTab>(service, tarnu::testing::acting_administrator());
  tab->load({{"tax_regime", "zatca"}}, {});
  EXPECT_EQ(tab->validate(), QStringLiteral("تفعيل ZATCA يتطلب إدخال الرقم الضريبي في بيانات المتجر."))
      << "no tax-number function judges the empty text, without the pointer to the store page";
}

// Save is clicked on a dialog that is not run modally, so each refusal can be read from result()
// and the same dialog tried again. It goes from a blank tax number through the address parts one
// by one to an accepted save.
TEST_F(EInvoicingTabTest, TheSettingsDialogHostsThePageAndSavesWhatItCollects) {
  install_einvoicing_settings_host();
  service->save_system_setting("tax_regime", "zatca");
  service->save_store_settings(testing::acting_administrator(), {{"store_name", "النور"}, {"tax_number", kValidNumber}});
  UserRecord admin{{"id", 1}, {"username", "boss"}, {"role_id", 1}, {"permissions", QStringList()}};
  {
    SettingsDialog dialog(service, admin);
    auto* tab = dynamic_cast<EInvoicingTab*>(dialog.zatca_integration_tab);
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->authority_key, "zatca");
    EXPECT_TRUE(dialog.einvoice_status->text().contains(QStringLiteral("ZATCA")));
    // Two spaces count as no number. The store settings hold a valid one, so the refusal shows
    // that the dialog's field is judged and not the stored value.
    dialog.tax_number->setText("  ");
    dialog.buttons->button(QDialogButtonBox::Save)->click();
    EXPECT_EQ(scripted->last("warning").text, QStringLiteral("تفعيل ZATCA يتطلب إدخال الرقم الضريبي في بيانات المتجر."));
    EXPECT_NE(dialog.result(), QDialog::Accepted);

    dialog.tax_number->setText(kValidNumber);
    tab->zatca_panel->enabled_checkbox->setChecked(true);
    // The live link is not switched on while the national address is incomplete.
    const struct {
      QLineEdit* edit;
      const char* typed;
      const char* named;
    } parts[] = {{tab->zatca_panel->street_edit, "شارع الملك فهد", "اسم الشارع مطلوب"},
                 {tab->zatca_panel->building_edit, "١٢٣٤", "رقم المبنى مطلوب من 4 أرقام"},
                 {tab->zatca_panel->district_edit, "العليا", "اسم الحي مطلوب"},
                 {tab->zatca_panel->city_edit, "الرياض", "اسم المدينة مطلوب"},
                 {tab->zatca_panel->postal_edit, "12211", "الرمز البريدي مطلوب من 5 أرقام"}};
    // Each round saves first and fills the part afterwards. With nothing filled the street is
    // named, with the street filled the building, and so on: five refusals, then the save after
    // the loop is accepted.
    for (const auto& part : parts) {
      dialog.buttons->button(QDialogButtonBox::Save)->click();
      EXPECT_EQ(scripted->last("warning").text,
                QStringLiteral("العنوان الوطني للمنشأة غير مكتمل: ") + QString::fromUtf8(part.named));
      EXPECT_NE(dialog.result(), QDialog::Accepted);
      // A refused save must not leave the live link switched on in the database.
      EXPECT_NE(stored_setting("einvoicing_enabled"), "1|bool");
      part.edit->setText(QString::fromUtf8(part.typed));
    }
    dialog.buttons->button(QDialogButtonBox::Save)->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
  }
  EXPECT_EQ(stored_setting("einvoicing_enabled"), "1|bool");
  EXPECT_EQ(stored_setting("einvoicing_provider"), "zatca|text");
  // Clears the host installed at the start, after the dialog that used it has been destroyed.
  set_einvoicing_host({});
}

TEST_F(EInvoicingTabTest, ThePageFitsInBothLanguagesAndBothStates) {
  apply_program_look();
  install_einvoicing_settings_host();
  service->save_store_settings(testing::acting_administrator(), {{"store_name", QStringLiteral("مؤسسة النور للتجارة")}, {"tax_number", kValidNumber}});
  UserRecord admin{{"id", 1}, {"username", "boss"}, {"role_id", 1}, {"permissions", QStringList()}};
  for (const QString language : {"ar", "en"}) {
    for (const QString regime : {"", "zatca"}) {
      // Both settings are stored before the dialog is built, so each of the four rounds opens a
      // new dialog in its own language and state.
      service->save_system_setting("app_language", language);
      service->save_system_setting("tax_regime", regime);
      SettingsDialog dialog(service, admin);
      dialog.show();
      // Texts can be measured for clipping once the window is on screen and laid out.
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
      // The e-invoicing page is the dialog's last tab. It has to be the current one for
      // isVisible() below to mean anything and for the pictures to show it.
      dialog.tabs->setCurrentIndex(dialog.tabs->count() - 1);
      QApplication::processEvents();
      auto* tab = dynamic_cast<EInvoicingTab*>(dialog.zatca_integration_tab);
      ASSERT_NE(tab, nullptr);
      const std::string state = (language + "/" + (regime.isEmpty() ? "none" : regime)).toStdString();
      // Its captions are fixed Arabic; its sentences, and so its direction, follow the language.
      EXPECT_EQ(tab->layoutDirection(), language == "ar" ? Qt::RightToLeft : Qt::LeftToRight) << state;
      EXPECT_EQ(tab->zatca_panel->isVisible(), !regime.isEmpty()) << state;
      const QStringList clipped = clipped_texts(tab);
      EXPECT_TRUE(clipped.isEmpty()) << state << ": " << clipped.join("; ").toStdString();
      save_pictures(dialog, QStringLiteral("einvoicing_%1_%2").arg(language, regime.isEmpty() ? "none" : regime));
    }
  }
  set_einvoicing_host({});
}

}  // namespace
}  // namespace tarnu::testing

namespace tarnu::testing {
namespace {

// True if at least one character lies in the range U+0600 to U+06FF; Latin text, digits and an
// empty text give false.
bool has_arabic(const QString& text) { return text.contains(QRegularExpression(QStringLiteral("[\\x{0600}-\\x{06FF}]"))); }

// On an English till the activation's refusals and question and the
// settings' own save refusal for the same verdict read in English (the page
// itself keeps its fixed Arabic captions); the check of shown texts reads
// each box too.
TEST_F(EInvoicingTabTest, OnAnEnglishTillTheTaxNumberRefusalsAndTheQuestionReadInEnglish) {
  // Kept so that the last line can put the catalogue back, since it applies to the whole
  // application and the other tests expect Arabic.
  const QString before_language = interface_language();
  apply_qt_catalogue(QStringLiteral("en"));
  service->save_system_setting("app_language", "en");
  struct Case {
    const char* number;
    const char* refusal;
  };
  const Case cases[] = {
      {"", "Activating ZATCA needs the tax number in the store details."},
      {"30000000000003", "The tax number is not valid for ZATCA: 15 digits, beginning and ending with 3"},
  };
  for (const Case& c : cases) {
    typed_number = QString::fromUtf8(c.number);
    auto tab = make_tab();
    // Found by its Arabic caption even here, as the page's captions do not follow the language.
    button_named(*tab, QStringLiteral("تفعيل"))->click();
    EXPECT_EQ(scripted->last("warning").text,
              QString::fromUtf8(c.refusal) + QStringLiteral("\nEnter it on the (Store) tab, then activate again."))
        << c.number;
  }
  typed_number = kValidNumber;
  auto tab = make_tab();
  // Answering No leaves the authority unstored; the wording of the question is what matters here.
  scripted->answers = {false};
  button_named(*tab, QStringLiteral("تفعيل"))->click();
  const QString asked = scripted->last("question").text;
  EXPECT_TRUE(asked.startsWith(QStringLiteral("Activate Saudi Arabia — Zakat, Tax and Customs Authority (ZATCA)?\n")))
      << asked.toStdString();
  EXPECT_TRUE(asked.contains(QStringLiteral("(Simplified Tax Invoice)"))) << asked.toStdString();
  EXPECT_FALSE(has_arabic(asked)) << asked.toStdString();

  install_einvoicing_settings_host();
  service->save_system_setting("tax_regime", "zatca");
  service->save_store_settings(testing::acting_administrator(), {{"store_name", "Noor"}, {"tax_number", kValidNumber}});
  UserRecord admin{{"id", 1}, {"username", "boss"}, {"role_id", 1}, {"permissions", QStringList()}};
  {
    SettingsDialog dialog(service, admin);
    // Typed over the valid number stored above. The save gives the same verdict as the activation
    // but without the line about the Store tab.
    dialog.tax_number->setText(QStringLiteral("12"));
    dialog.buttons->button(QDialogButtonBox::Save)->click();
    EXPECT_EQ(scripted->last("warning").text,
              QStringLiteral("The tax number is not valid for ZATCA: 15 digits, beginning and ending with 3"));
    EXPECT_NE(dialog.result(), QDialog::Accepted);
  }
  set_einvoicing_host({});
  apply_qt_catalogue(before_language);
}

}  // namespace
}  // namespace tarnu::testing
