// The ZATCA panel of the e-invoicing page on a real database and the real
// e-invoicing service against the fake authority: its settings, the status
// line, onboarding on a worker thread (also with the dialog closed under
// it), the connection test, the resend and the self-test report.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <ctime>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "accounting_pos/config.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/einvoicing/kept_reason.h"
#include "accounting_pos/einvoicing/service.h"
#include "accounting_pos/einvoicing_zatca/storage.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/ui/settings/einvoicing_tab.h"
#include "accounting_pos/ui/settings/settings_dialog.h"
#include "support/fake_zatca_authority.h"
#include "support/sql_helpers.h"
#include "ui/shell/scripted_prompter.h"
#include "ui/settings/settings_dialogs_test_support.h"
#include "ui/shell/shell_test_support.h"
#include "ui/widgets/box_shot.h"
#include "utils/protected_db.h"

namespace tarnu::testing {
namespace {

// A non-empty tax number is what lets an onboarding get past the panel's first check. SetUp stores
// it for the shop, and tests that need that check to fail store an empty one over it.
const QString kVat = QStringLiteral("399999999900003");
// The caption the onboarding button must show again after a success, a refusal or an error. While
// a worker runs the caption is a different one, so comparing with this text proves that the button
// was put back.
const QString kOnboardIdle = QStringLiteral("بدء الربط");
const QString kDevModeIdle = QStringLiteral("وضع المطور — فحص ذاتي شامل");
// The order counts. The load test compares it with the keys of collect() as a list, and the
// failing-save test relies on the organization unit being stored before zatca_crn and zatca_city
// after it.
const QStringList kTwelveKeys{"einvoicing_enabled", "einvoicing_provider",   "zatca_environment",
                              "zatca_organization_unit", "zatca_crn",     "zatca_business_category",
                              "zatca_csr_invoice_type",  "zatca_street",  "zatca_building",
                              "zatca_district",          "zatca_city",    "zatca_postal"};

// A complete address by the panel's own rules, with 4 digits for the building and 5 for the postal
// code. The address test spoils one field at a time and stores this list again before each case.
const QList<QPair<QString, QVariant>> kAddress{{"zatca_street", QStringLiteral("شارع الملك فهد")},
                                               {"zatca_building", "1234"},
                                               {"zatca_district", QStringLiteral("العليا")},
                                               {"zatca_city", QStringLiteral("الرياض")},
                                               {"zatca_postal", "12211"}};

// Lets the entries of collect() be looked up by key. The map sorts its keys and keeps the last
// value of a repeated one, so order and duplicates have to be checked on the list itself.
QVariantMap as_map(const QList<QPair<QString, QVariant>>& entries) {
  QVariantMap map;
  for (const auto& [key, value] : entries) map.insert(key, value);
  return map;
}

// Holds the fake authority's answer to the compliance call until released.
struct Stall {
  // Guards both flags. The one condition variable serves both directions: the thread serving the
  // call announces `entered`, the test announces `released`, and each waiter names its own flag in
  // its predicate.
  std::mutex mutex;
  std::condition_variable changed;
  // Neither flag is ever set back, so a Stall holds up one onboarding per test. Once released,
  // later compliance calls pass straight through.
  bool entered = false;
  bool released = false;

  // The returned function keeps a pointer to this Stall, which must therefore outlive the
  // authority that calls it. In the fixture `stall` is declared after `authority` and would be
  // destroyed first, which is why TearDown resets the authority explicitly.
  FakeZatcaAuthority::Script script() {
    return [this](const QString& call, const TestHttpRequest&) -> std::optional<TestHttpResponse> {
      // An empty optional leaves the answer to the fake authority. Calls other than the compliance
      // one are thus never delayed, and the held one also gets its ordinary answer in the end.
      if (call != QLatin1String("compliance")) return std::nullopt;
      std::unique_lock<std::mutex> lock(mutex);
      // Set before the wait below, so the test learns that the call has arrived while it is still
      // being held.
      entered = true;
      changed.notify_all();
      // Waiting gives up the mutex, so wait_entered() and release() can take it meanwhile. The 20
      // seconds bound a test that never releases: the call then goes on as if it had been
      // released.
      changed.wait_for(lock, std::chrono::seconds(20), [this] { return released; });
      return std::nullopt;
    };
  }
  // False after 20 seconds without a compliance call, hence the ASSERT_TRUE around its uses. The
  // predicate is tested before sleeping, so a call that arrived earlier is not missed.
  bool wait_entered() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [this] { return entered; });
  }
  // May be called more than once: TearDown calls it for every test, also after the test has done
  // so itself, and also when nothing is waiting.
  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }
};

// The real service with chosen answers in place of some of its calls.
class StandInService : public EInvoicingService {
 public:
  // While empty, onboard() runs the real service. A function set here may throw, and the exception
  // leaves onboard() just as one from the real service would.
  std::function<OnboardResult()> on_onboard;
  // Unset means the real status. A map that is set but empty is a chosen answer too: a status with
  // no fields at all.
  std::optional<QVariantMap> status_map;
  // Unset means the real resend, while a set but empty list is the answer "nothing was pending".
  // Setting it also makes is_enabled() true.
  std::optional<QList<SendResult>> resent;
  // Runs first, on whichever thread calls resend_pending(), and also ahead of the real resend. The
  // threading test uses it to hold the call and to see where it runs.
  std::function<void()> before_resend;

  // The chosen answer gets none of the arguments, so tests that set on_onboard check what the
  // panel does with a result, not what it passes in.
  OnboardResult onboard(qint64 acting_user_id, const QVariantMap& profile,
                        const std::optional<QString>& otp) override {
    return on_onboard ? on_onboard() : EInvoicingService::onboard(acting_user_id, profile, otp);
  }
  QVariantMap status() override { return status_map ? *status_map : EInvoicingService::status(); }
  // A chosen list of results would make no sense with the link off, so it reports the link as on
  // whatever the settings hold.
  bool is_enabled() override { return resent ? true : EInvoicingService::is_enabled(); }
  QList<SendResult> resend_pending() override {
    if (before_resend) before_resend();
    return resent ? *resent : EInvoicingService::resend_pending();
  }
};

// Each test drives a real panel and real settings on its own database. `stand_in` is installed as
// the program's service and can be told its answers at any time, `scripted` answers and records
// the message boxes, and `authority` exists only in tests that call start_authority(). A typical
// test queues an answer, clicks, waits until a box is recorded, then checks the box, the button
// and the stored rows. Workers started through click_onboard() are waited for in TearDown.
class ZatcaPanelTest : public ProtectedDbTest {
 protected:
  void SetUp() override {
    // The base class goes first because the lines below read DATA_DIR() and write settings to its
    // database.
    ProtectedDbTest::SetUp();
    ensure_gui_app();
    // Keeps anything looked up under PROGRAMDATA inside this test's data folder. TearDown removes
    // the variable again.
    qputenv("PROGRAMDATA", QDir(DATA_DIR()).filePath("programdata").toUtf8());
    // Answers false for the whole test, so the service does not take this process for a network
    // client. TearDown installs an empty function in its place.
    set_network_client_probe([] { return false; });
    stand_in = std::make_shared<StandInService>();
    // The fixture keeps its own pointer to the same object, so a test can change the answers after
    // the service is installed and after a panel has been made.
    replace_einvoicing_service_for_tests(stand_in);
    scripted = std::make_shared<ScriptedPrompter>();
    scoped = std::make_unique<ScopedPrompter>(scripted);
    // With name, tax number, authority and address stored, an onboarding has all that the panel
    // checks beforehand. Each refusal test then takes away just the one thing it is about.
    service->save_store_settings(testing::acting_administrator(), {{"store_name", QStringLiteral("متجر النور")}, {"tax_number", kVat}});
    service->save_system_setting("tax_regime", "zatca");
    for (const auto& [key, value] : kAddress) service->save_system_setting(key, value);
  }
  // The order matters: release the held call, wait for the workers, deliver their events, and only
  // then take away the prompter, the service and the authority they may still be using.
  void TearDown() override {
    // Without this, a test that failed while the call was held would make the wait below last
    // until the stall's own 20 seconds are over.
    stall.release();
    // Workers delete themselves, so an entry may already be null. The QPointer shows that, where a
    // plain pointer would dangle.
    for (const QPointer<_OnboardWorker>& worker : workers) {
      if (worker) worker->wait();
    }
    // Handles what the finished workers left queued for the GUI thread while the scripted prompter
    // is still installed, so a late result is recorded rather than shown as a real box.
    QApplication::processEvents();
    scoped.reset();
    replace_einvoicing_service_for_tests(nullptr);
    // Ends the authority while `stall`, whose address its script may hold, still exists.
    authority.reset();
    set_network_client_probe({});
    qunsetenv("PROGRAMDATA");
    ProtectedDbTest::TearDown();
  }

  // Loads from the database at the moment of the call, so settings a test changes must be stored
  // before it. The panel is not shown: tests that ask isVisible() have to call show() first.
  std::unique_ptr<ZatcaIntegrationTab> make_panel() {
    auto panel = std::make_unique<ZatcaIntegrationTab>(service, tarnu::testing::acting_administrator());
    panel->load(service->get_system_settings(), service->get_store_settings());
    return panel;
  }
  // Keeps its files in the test's own folder. The script and the accepted OTP are set on
  // `authority` afterwards, before the click that starts an onboarding.
  void start_authority() { authority = std::make_unique<FakeZatcaAuthority>(app_dir_.path() + "/authority"); }
  // Clicks "بدء الربط" with this answer to the OTP prompt; keeps the worker for TearDown.
  void click_onboard(ZatcaIntegrationTab& panel, std::optional<QString> otp) {
    // Queued before the click because the prompt is answered during it; an empty optional stands
    // for Cancel. If the panel refuses before asking, the answer stays in the queue, so tests that
    // loop over cases clear `texts` after each.
    scripted->texts.push_back(std::move(otp));
    panel.onboard_button->click();
    // Null when the click started nothing, and possibly when a quick worker has already gone.
    if (panel._worker) workers << panel._worker;
  }
  // Reads the stored outcome rather than the panel's label, so it also works once the panel is
  // gone. Simulation is the environment a panel falls back to when none is stored; the result is
  // empty when there is no row.
  static QString credentials_status() {
    return sqlite_cli(QStringLiteral("SELECT status FROM einvoicing_credentials WHERE environment = 'simulation'"));
  }

  std::shared_ptr<SettingsService> service = std::make_shared<SettingsService>();
  std::shared_ptr<StandInService> stand_in;
  std::shared_ptr<ScriptedPrompter> scripted;
  std::unique_ptr<ScopedPrompter> scoped;
  std::unique_ptr<FakeZatcaAuthority> authority;
  Stall stall;
  // Guarded pointers, because a worker may delete itself long before TearDown looks at it.
  QList<QPointer<_OnboardWorker>> workers;
};

// ---------------------------------------------------------------- settings

TEST_F(ZatcaPanelTest, LoadShowsAndCollectReturnsTheTwelveSettings) {
  // `system` and `store` are the two maps handed to load(). The database plays no part in what the
  // fields show here.
  struct Case {
    const char* name;
    QVariantMap system;
    QVariantMap store;
    QString environment_text;
    QString vat_text;
    // Lists just the entries of interest. The full set of keys is checked separately for every
    // case.
    QVariantMap collected;  // the entries of collect() checked
  };
  // Empty maps give the defaults, simulation and 0100. Stored text loses its outer spaces only: "
  // 12 34 " comes back as "12 34", and the malformed postal code "123456a" is returned unchanged,
  // so loading validates nothing. A stored provider "other" is still collected as "zatca". Items
  // match by exact spelling: "Production" with a capital selects the simulation default.
  const Case cases[] = {
      {"empty maps", {}, {}, QStringLiteral("محاكاة (Simulation)"), QStringLiteral("غير مضبوط"),
       {{"einvoicing_enabled", false}, {"einvoicing_provider", "zatca"}, {"zatca_environment", "simulation"},
        {"zatca_csr_invoice_type", "0100"}, {"zatca_city", ""}, {"zatca_organization_unit", ""}}},
      {"stored values",
       {{"einvoicing_enabled", true}, {"einvoicing_provider", "other"}, {"zatca_environment", "production"},
        {"zatca_csr_invoice_type", "1100"}, {"zatca_city", QStringLiteral("  الرياض  ")},
        {"zatca_building", " 12 34 "}, {"zatca_postal", "123456a"}, {"zatca_crn", "1010"},
        {"zatca_organization_unit", QStringLiteral("الفرع")}, {"zatca_business_category", "Retail"},
        {"zatca_street", QStringLiteral("شارع")}, {"zatca_district", QStringLiteral("حي")}},
       {{"tax_number", kVat}, {"store_name", "A"}}, QStringLiteral("إنتاج (Production)"), kVat,
       {{"einvoicing_enabled", true}, {"einvoicing_provider", "zatca"}, {"zatca_environment", "production"},
        {"zatca_csr_invoice_type", "1100"}, {"zatca_city", QStringLiteral("الرياض")}, {"zatca_building", "12 34"},
        {"zatca_postal", "123456a"}, {"zatca_crn", "1010"}, {"zatca_organization_unit", QStringLiteral("الفرع")},
        {"zatca_business_category", "Retail"}, {"zatca_street", QStringLiteral("شارع")},
        {"zatca_district", QStringLiteral("حي")}}},
      {"values that match no item",
       {{"zatca_environment", "Production"}, {"zatca_csr_invoice_type", "2200"}}, {{"tax_number", ""}},
       QStringLiteral("محاكاة (Simulation)"), QStringLiteral("غير مضبوط"),
       {{"zatca_environment", "simulation"}, {"zatca_csr_invoice_type", "0100"}}},
      {"sandbox", {{"zatca_environment", "sandbox"}, {"einvoicing_enabled", false}}, {},
       QStringLiteral("تجريبية (Sandbox)"), QStringLiteral("غير مضبوط"),
       {{"zatca_environment", "sandbox"}, {"einvoicing_enabled", false}}},
  };
  for (const Case& c : cases) {
    ZatcaIntegrationTab panel(service, tarnu::testing::acting_administrator());
    // The state before load(): a dash for the tax number and no status text. It gives the later
    // check on the status label its meaning, since only load() can have filled it.
    EXPECT_EQ(panel.vat_label->text(), QStringLiteral("—"));
    EXPECT_TRUE(panel.status_label->text().isEmpty());
    panel.load(c.system, c.store);
    EXPECT_EQ(panel.environment_combo->currentText(), c.environment_text) << c.name;
    EXPECT_EQ(panel.vat_label->text(), c.vat_text) << c.name;
    EXPECT_FALSE(panel.status_label->text().isEmpty()) << c.name << ": load refreshes the status";
    const QList<QPair<QString, QVariant>> collected = panel.collect();
    QStringList keys;
    for (const auto& entry : collected) keys << entry.first;
    // Compares whole lists, so a missing, additional, repeated or reordered key fails, even in
    // cases that check only two values.
    EXPECT_EQ(keys, kTwelveKeys) << c.name;
    const QVariantMap map = as_map(collected);
    for (auto it = c.collected.cbegin(); it != c.collected.cend(); ++it) {
      EXPECT_EQ(map.value(it.key()), it.value()) << c.name << " " << it.key().toStdString();
    }
  }
  // Two texts the table has no column for: the seller's name when none is stored, and the wording
  // of the default invoice type.
  ZatcaIntegrationTab panel(service, tarnu::testing::acting_administrator());
  panel.load({}, {});
  EXPECT_EQ(panel.org_label->text(), QStringLiteral("غير مضبوط"));
  EXPECT_EQ(panel.invoice_type_combo->currentText(), QStringLiteral("مبسطة فقط (نقاط بيع B2C) — ربط أسرع"));
}

// The chosen status maps stand in for the service, so the wording and colour of the line are
// checked without an onboarding.
TEST_F(ZatcaPanelTest, StatusLineIsGreenWhenConnectedAndRedOtherwise) {
  const QString green = QStringLiteral("font-weight:bold; color:#1a7a3c;");
  const QString red = QStringLiteral("font-weight:bold; color:#8a1f1f;");
  struct Case {
    QVariantMap status;
    QString text;
    QString style;
  };
  // Both "Connected" and "ConnectedWithWarnings" count as connected. An empty expiry reads as
  // unknown, a failure shows its message in place of environment and expiry, and a map without
  // fields gives the red line with nothing after the dash.
  const Case cases[] = {
      {{{"status", "Connected"}, {"environment", "simulation"}, {"certificate_expiry", "2027-01-31"}},
       QStringLiteral("الحالة: متصل ✓ — البيئة: المحاكاة — انتهاء الشهادة: 2027-01-31"), green},
      {{{"status", "ConnectedWithWarnings"}, {"environment", "production"}, {"certificate_expiry", ""}},
       QStringLiteral("الحالة: متصل ✓ — البيئة: الإنتاج — انتهاء الشهادة: غير معروف"), green},
      // An environment the program has no name for reads as it came.
      {{{"status", "Connected"}, {"environment", "staging"}, {"certificate_expiry", ""}},
       QStringLiteral("الحالة: متصل ✓ — البيئة: staging — انتهاء الشهادة: غير معروف"), green},
      {{{"status", "Failed"}, {"message", QStringLiteral("رفضت الهيئة")}},
       QStringLiteral("الحالة: غير متصل — رفضت الهيئة"), red},
      {{}, QStringLiteral("الحالة: غير متصل — "), red},
  };
  auto panel = make_panel();
  for (const Case& c : cases) {
    // The panel already exists and still sees each new map, because it asks the installed service
    // anew on every refresh.
    stand_in->status_map = c.status;
    panel->_refresh_status();
    EXPECT_EQ(panel->status_label->text(), c.text);
    EXPECT_EQ(panel->status_label->styleSheet(), c.style) << c.text.toStdString();
  }
  // The real service: nothing stored yet, then no authority at all.
  stand_in->status_map.reset();
  panel->_refresh_status();
  EXPECT_EQ(panel->status_label->text(), QStringLiteral("الحالة: غير متصل — لم يتم الربط لهذه البيئة بعد"));
  // An empty tax_regime means no authority is active. The refresh has to pick that up from the
  // stored setting, without a new load().
  service->save_system_setting("tax_regime", "");
  panel->_refresh_status();
  EXPECT_EQ(panel->status_label->text(), QStringLiteral("الحالة: غير متصل — لا توجد جهة ضريبية مفعّلة"));
}

// For every button, the rows are deleted, the fields are set to values of this round, the button
// is clicked and the rows are read back. A button that acted on unsaved fields would leave rows
// missing.
TEST_F(ZatcaPanelTest, EveryActionFirstStoresTheTwelveKeys) {
  auto panel = make_panel();
  const std::pair<const char*, QPushButton*> buttons[] = {{"onboard", panel->onboard_button},
                                                          {"test", panel->test_button},
                                                          {"resend", panel->resend_button},
                                                          {"self-test", panel->dev_mode_button}};
  for (const auto& [name, button] : buttons) {
    // An underscore is a wildcard in LIKE, so it is escaped: the C++ text '\\_' reaches SQLite as
    // \_ and matches a real underscore. With the rows gone, whatever is found after the click was
    // written by that click.
    sql_exec(QStringLiteral("DELETE FROM system_settings WHERE key LIKE 'zatca\\_%' ESCAPE '\\' "
                            "OR key IN ('einvoicing_enabled', 'einvoicing_provider')"));
    panel->enabled_checkbox->setChecked(false);
    // Index 0 is sandbox, and index 1 of the invoice types below is 1100. Both differ from the
    // defaults simulation and 0100, so stored defaults would not pass the checks.
    panel->environment_combo->setCurrentIndex(0);
    panel->invoice_type_combo->setCurrentIndex(1);
    for (QLineEdit* edit : {panel->unit_edit, panel->crn_edit, panel->category_edit, panel->street_edit,
                            panel->building_edit, panel->district_edit, panel->city_edit, panel->postal_edit}) {
      // Each round types the button's own name between spaces: " test " must be stored as "test".
      // That proves both the trimming and that the value does not come from an earlier round.
      edit->setText(QStringLiteral(" %1 ").arg(QString::fromLatin1(name)));
    }
    scripted->texts.push_back(std::nullopt);  // the OTP prompt is cancelled
    button->click();
    EXPECT_EQ(stored_setting("einvoicing_enabled"), "0|bool") << name;
    EXPECT_EQ(stored_setting("einvoicing_provider"), "zatca|text") << name;
    EXPECT_EQ(stored_setting("zatca_environment"), "sandbox|text") << name;
    EXPECT_EQ(stored_setting("zatca_csr_invoice_type"), "1100|text") << name;
    for (const char* key : {"zatca_organization_unit", "zatca_crn", "zatca_business_category", "zatca_street",
                            "zatca_building", "zatca_district", "zatca_city", "zatca_postal"}) {
      EXPECT_EQ(stored_setting(key), QString::fromLatin1(name) + "|text") << name << " " << key;
    }
    // A click that asked for no text leaves the queued answer behind. Drop it, or the queue would
    // grow from button to button.
    scripted->texts.clear();
  }
}

// The twelve keys are stored one after another and not as a unit: a failure keeps those already
// written, skips the rest and stops the action itself.
TEST_F(ZatcaPanelTest, AFailingSaveStopsTheActionAndIsShown) {
  auto panel = make_panel();
  // Without its row, zatca_crn has to be inserted again, which is what the trigger refuses. The
  // city's row is removed so that its absence afterwards shows that saving stopped.
  sql_exec(QStringLiteral("DELETE FROM system_settings WHERE key IN ('zatca_crn', 'zatca_city')"));
  // RAISE(ABORT) makes SQLite fail this one insert with the given message, which serves as a
  // recognisable text to look for in the error box.
  sql_exec(QStringLiteral("CREATE TRIGGER refuse_crn BEFORE INSERT ON system_settings WHEN NEW.key = 'zatca_crn' "
                          "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
  panel->city_edit->setText(QStringLiteral("جدة"));
  panel->test_button->click();
  const PromptRecord shown = scripted->last("critical");
  EXPECT_EQ(shown.title, QStringLiteral("اختبار الاتصال"));
  EXPECT_TRUE(shown.text.contains("disk full")) << shown.text.toStdString();
  EXPECT_EQ(scripted->count("warning") + scripted->count("information"), 0) << "the test itself did not run";
  // "|text" is a row with an empty value, while the empty string expected for the city means there
  // is no row at all. The organization unit comes before zatca_crn in the saving order, the city
  // after it.
  EXPECT_EQ(stored_setting("zatca_organization_unit"), "|text") << "keys before the failing one stay saved";
  EXPECT_EQ(stored_setting("zatca_city"), "") << "keys after it are not saved";
}

// ---------------------------------------------------------------- onboarding

TEST_F(ZatcaPanelTest, OnboardingStartsNothingWithoutTaxNumberOrOtp) {
  // `prompted` tells whether the OTP is asked for at all. The tax number is checked before that,
  // the answer to the prompt after it.
  struct Case {
    const char* name;
    QString tax_number;
    std::optional<QString> otp;
    bool prompted;
  };
  // Three blanks count as no OTP and end as quietly as a cancelled prompt. The first case queues a
  // valid-looking OTP to show that it is not even asked for without a tax number.
  const Case cases[] = {{"no tax number", QString(), QStringLiteral("123456"), false},
                        {"blank OTP", kVat, QStringLiteral("   "), true},
                        {"cancelled", kVat, std::nullopt, true}};
  for (const Case& c : cases) {
    service->save_store_settings(testing::acting_administrator(), {{"store_name", "A"}, {"tax_number", c.tax_number}});
    // Removes the row SetUp's panel-independent settings never wrote but an earlier case did, so
    // that finding it later proves this click stored the settings before it gave up.
    sql_exec(QStringLiteral("DELETE FROM system_settings WHERE key = 'zatca_organization_unit'"));
    // Box counts are taken per case, so the record starts empty each time.
    scripted->seen.clear();
    auto panel = make_panel();
    click_onboard(*panel, c.otp);
    EXPECT_EQ(scripted->count("text"), c.prompted ? 1 : 0) << c.name;
    if (!c.prompted) {
      EXPECT_EQ(scripted->last("warning").title, "ZATCA");
      EXPECT_EQ(scripted->last("warning").text, QStringLiteral("اضبط الرقم الضريبي في تبويب (المتجر) أولاً ثم احفظ"));
    } else {
      // The one recorded entry is the prompt itself, so any further box would make it two.
      EXPECT_EQ(scripted->seen.size(), 1) << c.name << ": nothing shown after the prompt";
    }
    EXPECT_TRUE(panel->_worker.isNull()) << c.name;
    EXPECT_TRUE(panel->onboard_button->isEnabled()) << c.name;
    EXPECT_EQ(panel->onboard_button->text(), kOnboardIdle) << c.name;
    // The field is empty, so the stored pair is an empty value with type text. No row at all would
    // read as an empty string and fail.
    EXPECT_EQ(stored_setting("zatca_organization_unit"), "|text") << c.name << ": the settings were stored first";
    scripted->texts.clear();
  }
}

// No onboarding without the seller's full national address: the warning
// names the missing part before any OTP is asked for.
TEST_F(ZatcaPanelTest, OnboardingNeedsTheWholeNationalAddress) {
  // `field` is a pointer to a member of the panel, which lets one loop spoil a different edit in
  // each freshly made panel.
  struct Case {
    QLineEdit* ZatcaIntegrationTab::*field;
    const char* typed;
    const char* named;
  };
  // Covers the different ways of being incomplete: blanks only, nothing typed, digits broken by a
  // space ("0000 0") and a number one digit short ("1234" where 5 are needed). The other four
  // fields stay valid, so the warning can name only the spoiled one.
  const Case cases[] = {{&ZatcaIntegrationTab::street_edit, "  ", "اسم الشارع مطلوب"},
                        {&ZatcaIntegrationTab::building_edit, "0000 0", "رقم المبنى مطلوب من 4 أرقام"},
                        {&ZatcaIntegrationTab::district_edit, "", "اسم الحي مطلوب"},
                        {&ZatcaIntegrationTab::city_edit, "", "اسم المدينة مطلوب"},
                        {&ZatcaIntegrationTab::postal_edit, "1234", "الرمز البريدي مطلوب من 5 أرقام"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    scripted->seen.clear();
    for (const auto& [key, value] : kAddress) service->save_system_setting(key, value);  // the last case stored its own
    auto panel = make_panel();
    (panel.get()->*c.field)->setText(QString::fromUtf8(c.typed));
    // The OTP is queued but must not be used. The count of text prompts below stays 0, because the
    // address is checked first.
    click_onboard(*panel, QStringLiteral("123456"));
    EXPECT_EQ(scripted->count("text"), 0);
    EXPECT_EQ(scripted->last("warning").text,
              QStringLiteral("العنوان الوطني للمنشأة غير مكتمل: ") + QString::fromUtf8(c.named));
    EXPECT_TRUE(panel->_worker.isNull());
    scripted->texts.clear();
  }
}

// The page's sentences in the interface language, its captions fixed
// Arabic: the explanation, the notes and hints, the status line (the
// provider words why in Arabic) and the one-time-code prompt.
TEST_F(ZatcaPanelTest, SentencesStatusLineAndOneTimeCodePromptReadInTheInterfaceLanguage) {
  for (const QString language : {"ar", "en"}) {
    SCOPED_TRACE(language.toStdString());
    // Stored before the page is constructed, so that the page is built in the language under test.
    service->save_system_setting("app_language", language);
    const bool arabic = language == QLatin1String("ar");
    // No authority active yet: the choice and its explanation.
    service->save_system_setting("tax_regime", "");
    {
      // With no authority active the page shows its choice group instead of the panel. The tax
      // number reaches the page through a function rather than from the stored settings.
      EInvoicingTab page(service, acting_administrator(), [] { return kVat; });
      page.load(service->get_system_settings(), service->get_store_settings());
      page.resize(1000, 700);
      page.show();
      EXPECT_EQ(page.layoutDirection(), arabic ? Qt::RightToLeft : Qt::LeftToRight);
      QStringList sentences;
      for (const QLabel* label : page.choose_group->findChildren<QLabel*>()) sentences << label->text();
      // An empty list would let the loop below pass without checking anything.
      ASSERT_FALSE(sentences.isEmpty());
      for (const QString& sentence : sentences) EXPECT_TRUE(reads_in(language, sentence));
      shoot_screen(page, QStringLiteral("einvoicing_choice_") + language);
    }
    // Now the authority is active, and a new page has to offer the panel itself.
    service->save_system_setting("tax_regime", "zatca");
    EInvoicingTab page(service, acting_administrator(), [] { return kVat; });
    page.load(service->get_system_settings(), service->get_store_settings());
    page.resize(1000, 700);
    page.show();
    ZatcaIntegrationTab& panel = *page.zatca_panel;
    ASSERT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.layoutDirection(), arabic ? Qt::RightToLeft : Qt::LeftToRight);
    // The group's caption stays the Part's Arabic.
    EXPECT_EQ(panel.findChild<QGroupBox*>()->title(), QStringLiteral("الربط المباشر مع منصة فاتورة — ZATCA (المرحلة الثانية)"));
    // Emptying the field makes the warning label appear, so its sentence can be checked among the
    // hints.
    panel.crn_edit->clear();
    ASSERT_TRUE(panel.crn_warning->isVisible());
    QStringList hints{panel.crn_warning->text(), panel.dev_mode_button->toolTip()};
    for (const QLineEdit* edit : {panel.unit_edit, panel.crn_edit, panel.street_edit, panel.building_edit,
                                  panel.district_edit, panel.city_edit, panel.postal_edit})
      hints << edit->placeholderText();
    // Word wrap is used to tell sentences from captions, which stay Arabic in both languages. The
    // status line is left out here because it is checked word for word below.
    for (const QLabel* label : panel.findChildren<QLabel*>())
      if (label->wordWrap() && label != panel.status_label) hints << label->text();
    for (const QString& hint : hints) EXPECT_TRUE(reads_in(language, hint));

    struct Status {
      QVariantMap map;
      QString ar;
      QString en;
    };
    // The service's messages are Arabic in both languages, so the English line has to translate
    // the reason as well as the words around it. Environment names and the unknown expiry follow
    // the language too.
    const Status statuses[] = {
        {{{"status", "NotConnected"}, {"message", QStringLiteral("لا توجد جهة ضريبية مفعّلة")}},
         QStringLiteral("الحالة: غير متصل — لا توجد جهة ضريبية مفعّلة"),
         QStringLiteral("Status: not connected — No tax authority is active")},
        {{{"status", "NotConnected"}, {"message", QStringLiteral("لم يتم الربط لهذه البيئة بعد")}},
         QStringLiteral("الحالة: غير متصل — لم يتم الربط لهذه البيئة بعد"),
         QStringLiteral("Status: not connected — Not onboarded for this environment yet")},
        {{{"status", "Connected"}, {"environment", "simulation"}, {"certificate_expiry", ""}},
         QStringLiteral("الحالة: متصل ✓ — البيئة: المحاكاة — انتهاء الشهادة: غير معروف"),
         QStringLiteral("Status: connected ✓ — environment: Simulation — certificate expires: Unknown")},
        {{{"status", "ConnectedWithWarnings"}, {"environment", "sandbox"}, {"certificate_expiry", ""}},
         QStringLiteral("الحالة: متصل ✓ — البيئة: التجريبية — انتهاء الشهادة: غير معروف"),
         QStringLiteral("Status: connected ✓ — environment: Sandbox — certificate expires: Unknown")},
    };
    for (const Status& status : statuses) {
      stand_in->status_map = status.map;
      panel._refresh_status();
      EXPECT_EQ(panel.status_label->text(), arabic ? status.ar : status.en);
    }
    // Gives the status back to the real service, so the next language starts without a chosen
    // answer.
    stand_in->status_map.reset();
    shoot_screen(page, QStringLiteral("einvoicing_panel_") + language);

    // The one-time code is asked for in the same language, naming the environment.
    scripted->seen.clear();
    // An empty optional cancels the prompt. Its title and text are recorded all the same, and no
    // worker is started.
    click_onboard(panel, std::nullopt);
    const PromptRecord prompt = scripted->last("text");
    EXPECT_TRUE(reads_in(language, prompt.title));
    EXPECT_TRUE(reads_in(language, prompt.text));
    EXPECT_TRUE(prompt.text.contains(arabic ? QStringLiteral("محاكاة") : QStringLiteral("Simulation")))
        << prompt.text.toStdString();
    scripted->texts.clear();
  }
}

// A missing commercial registration number is only a warning on the tab.
TEST_F(ZatcaPanelTest, MissingRegistrationNumberIsAWarningOnTheTab) {
  auto panel = make_panel();
  panel->resize(1000, 700);
  // isVisible() is false for every child of a window that is not shown, so the checks below mean
  // something only after this.
  panel->show();
  EXPECT_TRUE(panel->crn_warning->isVisible());
  EXPECT_TRUE(panel->crn_warning->text().contains(QStringLiteral("السجل التجاري غير مدخل")));
  // Neither saving nor clicking is needed: the warning follows the text as it changes.
  panel->crn_edit->setText("1010010000");
  EXPECT_FALSE(panel->crn_warning->isVisible());
  // Blanks count as no number, just like an empty field.
  panel->crn_edit->setText("  ");
  EXPECT_TRUE(panel->crn_warning->isVisible());
  const QString shots = qEnvironmentVariable("TARNU_SHOTS_DIR");
  if (!shots.isEmpty()) panel->grab().save(QDir(shots).filePath("zatca_panel_crn_warning.png"));
  service->save_system_setting("zatca_crn", "1010010000");
  EXPECT_FALSE(make_panel()->crn_warning->isVisibleTo(nullptr));
}

// A second dialog cannot start an onboarding while the first one's runs.
TEST_F(ZatcaPanelTest, ASecondOnboardingWhileOneRunsIsRefused) {
  // The first panel's onboarding is held inside the authority while a second panel, with its own
  // button still enabled, tries to start another. The refusal must therefore come from something
  // the two panels share.
  start_authority();
  authority->script = stall.script();
  auto first = make_panel();
  click_onboard(*first, QStringLiteral("123456"));
  // Makes sure the first onboarding is really under way. Clicking earlier would leave it to chance
  // which of the two is refused.
  ASSERT_TRUE(stall.wait_entered());
  auto second = make_panel();
  click_onboard(*second, QStringLiteral("123456"));
  // The refusal arrives as an information box, not as a failure, and while the first call is still
  // held. The only information box so far must therefore be the second panel's.
  QTRY_VERIFY_WITH_TIMEOUT(scripted->count("information") > 0, 30000);
  EXPECT_EQ(scripted->last("information").text,
            QStringLiteral("عملية ربط أخرى مع الهيئة جارية الآن — انتظر حتى تنتهي ثم أعد المحاولة إن لزم."));
  EXPECT_EQ(scripted->count("critical"), 0);
  EXPECT_TRUE(second->onboard_button->isEnabled());
  stall.release();
  // The second information box is the first panel's result: the refused attempt did not disturb
  // the onboarding that was running.
  QTRY_VERIFY_WITH_TIMEOUT(scripted->count("information") > 1, 60000);
  EXPECT_EQ(credentials_status(), "Connected");
}

// The held compliance call gives the test a moment in the middle of the onboarding, in which it
// checks the button, the worker and the event loop before letting it finish.
TEST_F(ZatcaPanelTest, OnboardsOnAWorkerWhileTheGuiThreadStaysFree) {
  start_authority();
  authority->script = stall.script();
  auto panel = make_panel();
  // Typed with blanks around it. The onboarding below succeeds only if the panel trims them off.
  click_onboard(*panel, QStringLiteral("  123456 "));
  EXPECT_EQ(scripted->last("text").title, QStringLiteral("رمز OTP"));
  EXPECT_EQ(scripted->last("text").text,
            QStringLiteral("أدخل رمز OTP المولد من بوابة فاتورة لبيئة (محاكاة (Simulation)):\n"
                           "البوابة ← الحلول والأجهزة ← إلحاق جهاز جديد ← توليد OTP"));
  // The click has returned while the authority still holds the first call.
  ASSERT_TRUE(stall.wait_entered());
  EXPECT_FALSE(panel->onboard_button->isEnabled());
  EXPECT_EQ(panel->onboard_button->text(), QStringLiteral("جارٍ الربط..."));
  ASSERT_FALSE(panel->_worker.isNull());
  // A worker that was a child of the panel would be destroyed with it, and destroying a QThread
  // that still runs aborts the program.
  EXPECT_NE(panel->_worker->parent(), panel.get());
  bool timer_ran = false;
  // A zero timer fires only when the GUI thread's event loop turns, so it shows that the loop is
  // not held by the network call.
  QTimer::singleShot(0, [&timer_ran] { timer_ran = true; });
  QTRY_VERIFY(timer_ran);
  EXPECT_EQ(scripted->count("information"), 0);

  stall.release();
  // Waits for either box, so that a failed onboarding is reported at once with its message instead
  // of after a minute.
  QTRY_VERIFY_WITH_TIMEOUT(scripted->count("information") + scripted->count("critical") > 0, 60000);
  const PromptRecord shown = scripted->last("information");
  ASSERT_EQ(shown.title, "ZATCA") << scripted->last("critical").text.toStdString();
  // Both the request number and the expiry must be filled in: \S refuses an empty value, and the
  // check after it refuses the word for an unknown one.
  const QRegularExpression result_text(QStringLiteral("\n\nمعرف الطلب: (\\S+)\nانتهاء الشهادة: (\\S.*)$"));
  EXPECT_TRUE(result_text.match(shown.text).hasMatch()) << shown.text.toStdString();
  EXPECT_FALSE(shown.text.contains(QStringLiteral("غير معروف")));
  EXPECT_TRUE(panel->onboard_button->isEnabled());
  EXPECT_EQ(panel->onboard_button->text(), kOnboardIdle);
  EXPECT_TRUE(panel->status_label->text().startsWith(QStringLiteral("الحالة: متصل ✓ — البيئة: المحاكاة")))
      << panel->status_label->text().toStdString();
  EXPECT_EQ(credentials_status(), "Connected");
  // The worker goes a little after its result is shown, so this has to wait rather than check
  // once.
  QTRY_VERIFY(panel->_worker.isNull());  // it deleted itself
  EXPECT_TRUE(authority->problems().isEmpty()) << authority->problems().join("\n").toStdString();
}

// The authority accepts one OTP and the user types another, so the refusal comes from the exchange
// itself and not from a chosen answer.
TEST_F(ZatcaPanelTest, ARefusedOnboardingShowsFailure) {
  start_authority();
  authority->otp = QStringLiteral("654321");
  auto panel = make_panel();
  click_onboard(*panel, QStringLiteral("123456"));
  QTRY_VERIFY_WITH_TIMEOUT(scripted->count("critical") + scripted->count("information") > 0, 60000);
  EXPECT_EQ(scripted->count("information"), 0);
  EXPECT_EQ(scripted->last("critical").title, QStringLiteral("فشل الربط"));
  EXPECT_FALSE(scripted->last("critical").text.isEmpty());
  EXPECT_TRUE(panel->onboard_button->isEnabled());
  EXPECT_EQ(panel->onboard_button->text(), kOnboardIdle);
  EXPECT_TRUE(panel->status_label->text().startsWith(QStringLiteral("الحالة: غير متصل — ")));
}

// The certificate's end of validity is read from it in UTC; the status line
// and the onboarding's result show it in the shop's local time.
TEST_F(ZatcaPanelTest, TheCertificateExpiryReadsInLocalTime) {
  // A null value means TZ was not set, which differs from set but empty. The end of the test needs
  // that difference to restore the process as it was.
  const QByteArray zone = qgetenv("TZ");
  qputenv("TZ", "Asia/Riyadh");
  // Makes the C library take over the changed TZ, which it otherwise may keep from before.
  tzset();
  auto panel = make_panel();
  // Riyadh is three hours ahead of UTC, so 22:30 on 31 January becomes 01:30 on 1 February. A time
  // this late also shows that the date moves along with the hour.
  stand_in->status_map = QVariantMap{{"status", "Connected"}, {"environment", "simulation"},
                                     {"certificate_expiry", "2027-01-31 22:30:00"}};
  panel->_refresh_status();
  EXPECT_EQ(panel->status_label->text(),
            QStringLiteral("الحالة: متصل ✓ — البيئة: المحاكاة — انتهاء الشهادة: 2027-02-01 01:30:00"));
  // The same shift in the result box: 23:00 on 1 January becomes 02:00 on 2 January. The fields
  // used are success, status, message, request number and expiry.
  stand_in->on_onboard = [] {
    return OnboardResult{true, "Connected", QStringLiteral("تم"), "7", "2027-01-01 23:00:00", {}};
  };
  click_onboard(*panel, QStringLiteral("1"));
  QTRY_VERIFY(scripted->count("information") > 0);
  EXPECT_EQ(scripted->last("information").text, QStringLiteral("تم\n\nمعرف الطلب: 7\nانتهاء الشهادة: 2027-01-02 02:00:00"));
  // An expiry the certificate did not give reads as unknown in English too.
  EXPECT_TRUE(Translator(QStringLiteral("en"))
                  .refusal(QStringLiteral("تم الربط\n\nمعرف الطلب: 7\nانتهاء الشهادة: غير معروف"))
                  .endsWith(QStringLiteral("\n\nRequest ID: 7\nCertificate expiry: unknown")));
  // Later tests in the same process would otherwise inherit the changed zone.
  if (zone.isNull()) qunsetenv("TZ"); else qputenv("TZ", zone);
  tzset();
}

// Chosen answers cover outcomes that are awkward to get from the authority, such as a missing
// expiry or an exception thrown on the worker.
TEST_F(ZatcaPanelTest, OnboardingResultsAsShown) {
  struct Case {
    const char* name;
    std::function<OnboardResult()> answer;
    QString kind;
    QString title;
    QString text;
  };
  // Empty fields are treated differently: a missing expiry reads as unknown, a missing request
  // number just stays blank. An exception and a result with success false end in the same kind of
  // box, and an expiry without a time of day is shown unshifted.
  const Case cases[] = {
      {"no expiry",
       [] { return OnboardResult{true, "ConnectedWithWarnings", QStringLiteral("تم الربط"), "42", "", {}}; },
       "information", "ZATCA", QStringLiteral("تم الربط\n\nمعرف الطلب: 42\nانتهاء الشهادة: غير معروف")},
      {"no request id",
       [] { return OnboardResult{true, "Connected", QStringLiteral("تم"), "", "2027-01-01", {}}; }, "information",
       "ZATCA", QStringLiteral("تم\n\nمعرف الطلب: \nانتهاء الشهادة: 2027-01-01")},
      {"an error", []() -> OnboardResult { throw std::runtime_error("الشبكة مقطوعة"); }, "critical",
       QStringLiteral("فشل الربط"), QStringLiteral("الشبكة مقطوعة")},
      {"refused on a client device",
       [] { return OnboardResult{false, "NotAllowed", QStringLiteral("من الجهاز الرئيسي فقط"), "", "", {}}; },
       "critical", QStringLiteral("فشل الربط"), QStringLiteral("من الجهاز الرئيسي فقط")},
  };
  // One panel serves all cases. If an outcome left the button disabled, the next click would do
  // nothing and the wait for a box would run out.
  auto panel = make_panel();
  for (const Case& c : cases) {
    stand_in->on_onboard = c.answer;
    scripted->seen.clear();
    click_onboard(*panel, QStringLiteral("1"));
    // The answer is given on the worker and the box appears through the event loop, so it cannot
    // be checked straight after the click.
    QTRY_VERIFY(scripted->count("information") + scripted->count("critical") > 0);
    EXPECT_EQ(scripted->seen.last().kind, c.kind) << c.name;
    EXPECT_EQ(scripted->seen.last().title, c.title) << c.name;
    EXPECT_EQ(scripted->seen.last().text, c.text) << c.name;
    EXPECT_TRUE(panel->onboard_button->isEnabled()) << c.name;
  }
}

// The onboarding's outcome in the device's language: the provider's Arabic
// words, the request and the expiry each read in it.
TEST_F(ZatcaPanelTest, TheOnboardingOutcomeReadsInTheInterfaceLanguage) {
  struct Case {
    const char* name;
    OnboardResult result;
    QString kind;
    QString ar_title, ar_text;
    QString en_title, en_text;
  };
  // The message of the second case has another of the service's sentences inside its brackets, and
  // the English text must translate both. The refused case also needs a title of its own in each
  // language, while "ZATCA" stays the same.
  const Case cases[] = {
      {"linked, no expiry", {true, "ConnectedWithWarnings", QStringLiteral("تم الربط بنجاح"), "42", "", {}},
       "information", "ZATCA", QStringLiteral("تم الربط بنجاح\n\nمعرف الطلب: 42\nانتهاء الشهادة: غير معروف"),
       "ZATCA", QStringLiteral("Onboarded successfully\n\nRequest ID: 42\nCertificate expiry: Unknown")},
      {"linked with a warning",
       {true, "ConnectedWithWarnings", QStringLiteral("تم الربط بنجاح (تحذير: لم يتم الربط لهذه البيئة بعد)"), "7",
        "2027-01-01", {}},
       "information", "ZATCA",
       QStringLiteral("تم الربط بنجاح (تحذير: لم يتم الربط لهذه البيئة بعد)\n\nمعرف الطلب: 7\nانتهاء الشهادة: 2027-01-01"),
       "ZATCA",
       QStringLiteral("Onboarded successfully (warning: Not onboarded for this environment yet)\n\nRequest ID: 7\n"
                      "Certificate expiry: 2027-01-01")},
      {"refused", {false, "Failed", QStringLiteral("لم يتم الربط لهذه البيئة بعد"), "", "", {}}, "critical",
       QStringLiteral("فشل الربط"), QStringLiteral("لم يتم الربط لهذه البيئة بعد"), "Onboarding Failed",
       "Not onboarded for this environment yet"},
  };
  for (const QString language : {"ar", "en"}) {
    service->save_system_setting("app_language", language);
    const bool arabic = language == QLatin1String("ar");
    // Made after the language is stored, once per language, and then used for all of its cases.
    auto panel = make_panel();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + language.toStdString());
      // The lambda carries its own copy, so the worker thread does not depend on the loop's
      // variables.
      const OnboardResult answer = c.result;
      stand_in->on_onboard = [answer] { return answer; };
      scripted->seen.clear();
      click_onboard(*panel, QStringLiteral("1"));
      QTRY_VERIFY(scripted->count("information") + scripted->count("critical") > 0);
      EXPECT_EQ(scripted->seen.last().kind, c.kind);
      EXPECT_EQ(scripted->seen.last().title, arabic ? c.ar_title : c.en_title);
      EXPECT_EQ(scripted->seen.last().text, arabic ? c.ar_text : c.en_text);
    }
  }
}

// The dialog is closed and destroyed while its worker is held in the authority. The worker must
// still finish and store its result, without reaching for the panel that is gone.
TEST_F(ZatcaPanelTest, ClosingTheDialogDuringAStalledOnboardingIsClean) {
  // Lets SettingsDialog build its e-invoicing page. It is installed before the dialog is
  // constructed and taken away at the end.
  install_einvoicing_settings_host();
  start_authority();
  authority->script = stall.script();
  UserRecord admin{{"id", 1}, {"username", "boss"}, {"role_id", 1}, {"permissions", QStringList()}};
  auto* dialog = new SettingsDialog(service, admin);
  auto* tab = dynamic_cast<EInvoicingTab*>(dialog->zatca_integration_tab);
  ASSERT_NE(tab, nullptr);
  click_onboard(*tab->zatca_panel, QStringLiteral("123456"));
  ASSERT_TRUE(stall.wait_entered());
  // Copied out of the panel now, since the panel's own pointer disappears together with the
  // dialog.
  const QPointer<_OnboardWorker> worker = tab->zatca_panel->_worker;
  ASSERT_FALSE(worker.isNull());
  // The OTP prompt is already among the recorded boxes, so the comparison is with this number and
  // not with zero.
  const qsizetype shown = scripted->seen.size();

  dialog->reject();
  delete dialog;
  // Released only after the delete, so that the onboarding is certain to end when its panel no
  // longer exists.
  stall.release();
  QTRY_VERIFY_WITH_TIMEOUT(worker.isNull(), 60000);  // ran to its end, then deleted itself
  // Gives any result still queued for the GUI thread a chance to arrive, so that the count below
  // would notice it.
  QTest::qWait(50);
  EXPECT_EQ(scripted->seen.size(), shown) << "nothing reached the closed dialog";
  EXPECT_EQ(credentials_status(), "Connected") << "the onboarding stored its outcome";
  // Puts back an empty host, so that later tests do not build the page through this one.
  set_einvoicing_host({});
}

// Leaving the program must not cut off an onboarding halfway: handling the quit has to last until
// the worker has finished.
TEST_F(ZatcaPanelTest, QuittingWaitsForARunningOnboarding) {
  start_authority();
  authority->script = stall.script();
  auto panel = make_panel();
  click_onboard(*panel, QStringLiteral("123456"));
  ASSERT_TRUE(stall.wait_entered());
  const QPointer<_OnboardWorker> worker = panel->_worker;
  // The GUI thread will be waiting for the worker, so the release must come from another thread.
  // The 300 ms let the quit begin first; releasing at once could end the onboarding before anyone
  // had to wait for it.
  std::thread releaser([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stall.release();
  });
  // Queued in advance because exec() does not return by itself. The timer fires as soon as the
  // loop is running.
  QTimer::singleShot(0, qApp, &QCoreApplication::quit);
  qApp->exec();  // returns once aboutToQuit has been handled
  // The thread uses `stall` and must have ended before the test goes on. Destroying a std::thread
  // that was not joined would end the program.
  releaser.join();
  // Both outcomes are fine: finished and still waiting for its deletion, or already deleted.
  EXPECT_TRUE(worker.isNull() || worker->isFinished());
  EXPECT_EQ(credentials_status(), "Connected");
}

// ---------------------------------------------------------------- test and resend

TEST_F(ZatcaPanelTest, ConnectionTestPicksTheBoxByItsFlag) {
  // First without any onboarding, so the test must fail and give a warning; then after a real
  // onboarding against the fake authority, when it must give an information box.
  auto panel = make_panel();
  panel->test_button->click();
  EXPECT_EQ(scripted->last("warning").title, QStringLiteral("اختبار الاتصال"));
  EXPECT_FALSE(scripted->last("warning").text.isEmpty());
  EXPECT_EQ(scripted->count("information"), 0);

  start_authority();
  // Goes straight to the service and not through the panel, so it runs on this thread and is
  // complete when the call returns.
  ASSERT_TRUE(get_einvoicing_service()
                  .onboard(tarnu::testing::acting_administrator(), {}, QStringLiteral("123456"))
                  .success);
  // Emptied so that the text found afterwards can only have been written by this click.
  panel->status_label->clear();
  panel->test_button->click();
  EXPECT_EQ(scripted->last("information").title, QStringLiteral("اختبار الاتصال"));
  EXPECT_FALSE(scripted->last("information").text.isEmpty());
  EXPECT_TRUE(panel->status_label->text().startsWith(QStringLiteral("الحالة: متصل ✓"))) << "the status was refreshed";
}

TEST_F(ZatcaPanelTest, ResendShowsTwentyLinesOrWhyNothingWasSent) {
  auto panel = make_panel();
  // The live link off: the service sends nothing, and the panel says why.
  panel->enabled_checkbox->setChecked(false);
  // No results are chosen yet, so is_enabled() is the real one and follows the checkbox setting
  // that this very click stores.
  panel->resend_button->click();
  EXPECT_EQ(scripted->last("information").text, QStringLiteral("الربط المباشر غير مفعّل — فعّله ثم أعد الإرسال"));

  // On, nothing onboarded: nothing pending.
  panel->enabled_checkbox->setChecked(true);
  panel->resend_button->click();
  EXPECT_EQ(scripted->last("information").title, "ZATCA");
  EXPECT_EQ(scripted->last("information").text, QStringLiteral("لا توجد فواتير معلقة"));

  QList<SendResult> results;
  // 25 results exceed the 20 lines a box may show. Number 2 has failed and carries no message, so
  // it needs a sentence of the panel's own.
  for (int i = 1; i <= 25; ++i) {
    SendResult result;
    result.status = i == 2 ? QStringLiteral("FAILED") : QStringLiteral("REPORTED");
    if (i != 2) result.message = QStringLiteral("إعادة إرسال INV-%1: REPORTED").arg(i);
    results << result;
  }
  stand_in->resent = results;
  panel->resend_button->click();
  const PromptRecord shown = scripted->last("information");
  EXPECT_EQ(shown.title, QStringLiteral("إعادة الإرسال"));
  const QStringList lines = shown.text.split('\n');
  ASSERT_EQ(lines.size(), 20);
  // Statuses in words, a bare one from a main device of an earlier version too.
  EXPECT_EQ(lines[0], QStringLiteral("إعادة إرسال INV-1: تم إبلاغ الهيئة بالفاتورة"));
  // Index 1 is result number 2, the one without a message: a general sentence takes its place
  // instead of an empty line or the bare status.
  EXPECT_EQ(lines[1], QStringLiteral("تعذرت إعادة الإرسال — التفاصيل في سجل البرنامج"));
  EXPECT_EQ(lines[19], QStringLiteral("إعادة إرسال INV-20: تم إبلاغ الهيئة بالفاتورة"));
}

// A document the authority refused is final: a resend does not take it, and
// says so with the authority's own reasons instead of finding nothing.
TEST_F(ZatcaPanelTest, ResendSaysARefusedDocumentIsFinalWithTheAuthoritysReasons) {
  auto panel = make_panel();
  panel->enabled_checkbox->setChecked(true);
  // A row as a refused clearance leaves it: status FAILED, with the authority's reply in
  // response_json. The code and message expected in the box are taken from that reply.
  sql_exec(
      "INSERT INTO einvoicing_submissions (provider, company_id, environment, document_kind, document_id, "
      "document_no, uuid, icv, invoice_hash, submission_type, status, response_json) VALUES ('zatca', 'c', "
      "'simulation', 'sales_invoice', 7, 'INV-000007', 'u', 1, 'h', 'clearance', 'FAILED', ?)",
      {QStringLiteral(R"({"clearanceStatus":"NOT_CLEARED","validationResults":{"errorMessages":[)"
                      R"({"code":"BR-KSA-44","message":"seller VAT number is wrong"}]}})")});
  // The note about the refused document must appear both when nothing else was pending and below
  // the line of a document that was sent.
  for (const bool others : {false, true}) {
    SCOPED_TRACE(others ? "other documents resent" : "nothing else pending");
    // A set but empty list: the resend ran and found nothing. Unset would call the real service
    // instead.
    stand_in->resent = QList<SendResult>{};
    if (others) {
      SendResult result;
      result.status = QStringLiteral("REPORTED");
      result.message = QStringLiteral("إعادة إرسال INV-000008: REPORTED");
      stand_in->resent = QList<SendResult>{result};
    }
    panel->resend_button->click();
    const QString text = scripted->last("information").text;
    // The sentence for nothing pending belongs in the box only if no other document was sent.
    EXPECT_EQ(text.startsWith(QStringLiteral("لا توجد فواتير معلقة")), !others) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("رفضت الهيئة 1 مستند"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("INV-000007")));
    EXPECT_TRUE(text.contains(QStringLiteral("BR-KSA-44: seller VAT number is wrong")));
  }
}

// Documents kept under another environment do not go from this one: the
// resend says how many wait under which, in the interface language.
TEST_F(ZatcaPanelTest, ResendTellsHowManyDocumentsWaitUnderWhichOtherEnvironment) {
  qint64 id = 0;
  // Two documents under production, one under sandbox and one under simulation, the environment in
  // use. NOT_SENT and PENDING both count as waiting, which is why production must be reported with
  // 2.
  for (const auto& [environment, status] : QList<std::pair<QString, QString>>{{"production", "NOT_SENT"},
                                                                               {"production", "PENDING"},
                                                                               {"sandbox", "NOT_SENT"},
                                                                               {"simulation", "NOT_SENT"}}) {
    ++id;
    // The document number and id differ from row to row. Only the PENDING row gets a counter above
    // 0 in icv, here 2; the rows that were never sent keep 0.
    sql_exec("INSERT INTO einvoicing_submissions (provider, company_id, environment, document_kind, document_id, "
             "document_no, uuid, icv, invoice_hash, submission_type, status, response_json) VALUES ('zatca', ?, ?, "
             "'sales_invoice', ?, ?, '', ?, '', NULL, ?, '{}')",
             {kVat, environment, id, QStringLiteral("INV-%1").arg(id), status == "PENDING" ? id : 0, status});
  }
  struct Case {
    const char* language;
    QStringList told;
  };
  // Production before sandbox, one line each, and none for simulation, since its document is the
  // current environment's own.
  const Case cases[] = {
      {"ar",
       {QStringLiteral("مستندات محفوظة في بيئة الإنتاج: 2؛ لا تُرسل من البيئة الحالية، وتُرسل إذا أُعيد الربط إلى تلك البيئة"),
        QStringLiteral("مستندات محفوظة في بيئة التجريبية: 1؛ لا تُرسل من البيئة الحالية، وتُرسل إذا أُعيد الربط إلى تلك البيئة")}},
      {"en",
       {"Documents kept in the Production environment: 2; they are not sent from the current one and go if the link "
        "is set back to that environment",
        "Documents kept in the Sandbox environment: 1; they are not sent from the current one and go if the link is "
        "set back to that environment"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    service->save_system_setting("app_language", c.language);
    auto panel = make_panel();
    panel->enabled_checkbox->setChecked(true);
    for (const bool others : {false, true}) {
      SCOPED_TRACE(others ? "another document resent" : "nothing else pending");
      SendResult result;
      result.status = QStringLiteral("REPORTED");
      result.message = QStringLiteral("إعادة إرسال INV-4: REPORTED");
      // Empty or with one result, but set in both cases, so the real service never tries to send
      // the rows inserted above.
      stand_in->resent = others ? QList<SendResult>{result} : QList<SendResult>{};
      QTest::mouseClick(panel->resend_button, Qt::LeftButton);
      const QStringList lines = scripted->last("information").text.split('\n');
      // One line for the resend itself plus the two notes. It must stop here if there are fewer,
      // because the lines are then read by index.
      ASSERT_GE(lines.size(), 3);
      // The notes come last, whatever stands above them.
      EXPECT_EQ(lines.mid(lines.size() - 2), c.told);
      const bool arabic = QString(c.language) == "ar";
      const QString resent = arabic ? QStringLiteral("إعادة إرسال INV-4: تم إبلاغ الهيئة بالفاتورة")
                                    : QStringLiteral("INV-4 sent again: reported to the tax authority");
      const QString nothing = arabic ? QStringLiteral("لا توجد فواتير معلقة") : QStringLiteral("No invoices are waiting");
      EXPECT_EQ(lines[0], others ? resent : nothing);
    }
  }
  // The shop's own environment counts only its own.
  EXPECT_EQ(documents_waiting_summary(0).value("count").toInt(), 1);
}

// The resend box in the interface language: each document's state in
// words (a bare status from a main device of an earlier version too), the
// reason a document still waits, a resend that could not run.
TEST_F(ZatcaPanelTest, ResendLinesReadInTheInterfaceLanguage) {
  // `message` and `status` are what the service returns; `ar` and `en` are the lines the box must
  // show for them.
  struct Line {
    QString message, status, ar, en;
  };
  // Covers a message already in words, one ending in a bare status code, one with a reason, and
  // none at all. Without a message the status decides the sentence: PENDING says it will go later,
  // FAILED points to the program log.
  const Line cases[] = {
      {QStringLiteral("إعادة إرسال INV-1: تم إبلاغ الهيئة بالفاتورة"), "REPORTED",
       QStringLiteral("إعادة إرسال INV-1: تم إبلاغ الهيئة بالفاتورة"), "INV-1 sent again: reported to the tax authority"},
      {QStringLiteral("إعادة إرسال INV-2: CLEARED"), "CLEARED", QStringLiteral("إعادة إرسال INV-2: تمت مقاصّة الفاتورة"),
       "INV-2 sent again: cleared by the tax authority"},
      {QStringLiteral("ما زالت معلقة INV-3: بانتظار إرسال الفواتير السابقة"), "PENDING",
       QStringLiteral("ما زالت معلقة INV-3: بانتظار إرسال الفواتير السابقة"),
       "INV-3 is still waiting: Waiting for the earlier invoices to be sent"},
      {QStringLiteral("ما زالت غير مرسلة INV-4: ") + NOT_ONBOARDED_REASON, "NOT_SENT",
       QStringLiteral("ما زالت غير مرسلة INV-4: ") + NOT_ONBOARDED_REASON,
       "INV-4 is still not sent: This shop is not linked with the tax authority for this environment yet: link it "
       "(onboarding) in the e-invoicing settings, and it will then be sent by itself"},
      {QString(), "PENDING", QStringLiteral("تعذر الاتصال — ستُرسل تلقائياً لاحقاً"),
       "Not reached: it will be sent again by itself later"},
      {QString(), "FAILED", QStringLiteral("تعذرت إعادة الإرسال — التفاصيل في سجل البرنامج"),
       "The resend could not run; the details are in the program log"},
  };
  QList<SendResult> results;
  for (const Line& line : cases) {
    SendResult result;
    result.status = line.status;
    result.message = line.message;
    // Only FAILED and NOT_SENT count as unsuccessful; a document still PENDING does not.
    result.success = line.status != "FAILED" && line.status != "NOT_SENT";
    results << result;
  }
  stand_in->resent = results;
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    SCOPED_TRACE(language.toStdString());
    service->save_system_setting("app_language", language);
    auto panel = make_panel();
    panel->resize(1366, 768);
    panel->show();
    panel->enabled_checkbox->setChecked(true);
    panel->resend_button->click();
    const PromptRecord shown = scripted->last("information");
    EXPECT_EQ(shown.title, language == "ar" ? QStringLiteral("إعادة الإرسال") : QStringLiteral("Resend"));
    QStringList expected;
    for (const Line& line : cases) expected << (language == "ar" ? line.ar : line.en);
    // Compares the whole box, so the order of the results and the absence of further lines are
    // checked along with the wording.
    EXPECT_EQ(shown.text.split('\n'), expected);
    // The codes are for the program: not even a message that arrived with one inside may show it.
    for (const char* raw : {"REPORTED", "CLEARED", "PENDING", "FAILED"}) EXPECT_FALSE(shown.text.contains(raw)) << raw;
    save_box_shot(*panel, QMessageBox::Information, shown.title, shown.text, language, "resend_box_" + language);
  }
}

// The click does not return until the resend is over, yet the event loop has to keep turning
// meanwhile. The test holds the resend and lets a timer on the GUI thread end the hold.
TEST_F(ZatcaPanelTest, ResendWaitsForTheAuthorityOffTheGuiThread) {
  auto panel = make_panel();
  panel->enabled_checkbox->setChecked(true);
  stand_in->resent = QList<SendResult>{};
  // Atomic because the GUI thread and the one running the resend both use these two flags.
  std::atomic<bool> released{false};
  // Starts as true, so the check fails unless the resend really ran and found itself on another
  // thread.
  std::atomic<bool> ran_on_gui_thread{true};
  // Captures the local flags by reference. That works because the click below returns only after
  // the resend has ended.
  stand_in->before_resend = [&] {
    ran_on_gui_thread = QThread::currentThread() == qApp->thread();
    while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  // Only the GUI thread's own loop can fire this timer and end the wait.
  // The window keeps taking what is typed; the resend's own button is off.
  bool window_was_enabled = false;
  bool button_was_disabled = false;
  // Fires while the resend is being held, so it sees the window and the button in the middle of
  // the action. If the resend blocked the GUI thread, this would never run and nothing would end
  // the wait.
  QTimer::singleShot(100, [&] {
    window_was_enabled = panel->window()->isEnabled();
    button_was_disabled = !panel->resend_button->isEnabled();
    released = true;
  });
  panel->resend_button->click();
  EXPECT_TRUE(released);
  EXPECT_FALSE(ran_on_gui_thread);
  EXPECT_TRUE(window_was_enabled);
  EXPECT_TRUE(button_was_disabled) << "no second resend starts while the resend waits";
  // The button was off only while the resend lasted.
  EXPECT_TRUE(panel->resend_button->isEnabled());
  EXPECT_TRUE(panel->window()->isEnabled());
  EXPECT_EQ(scripted->last("information").text, QStringLiteral("لا توجد فواتير معلقة"));
}

// ---------------------------------------------------------------- self-test

class ZatcaSelfTest : public ZatcaPanelTest {
 protected:
  // Empty when the folder does not exist or is a plain file, so it can be called before any report
  // is written.
  static QStringList reports() {
    return QDir(QDir(DATA_DIR()).filePath("zatca_dev_reports")).entryList({"*.html"}, QDir::Files);
  }
  // A file where the reports folder should be: the self-test cannot write its report.
  static void block_reports_folder() {
    // Removes the folder with its earlier reports, because a file cannot be created under a name a
    // folder still holds.
    QDir(QDir(DATA_DIR()).filePath("zatca_dev_reports")).removeRecursively();
    QFile blocker(QDir(DATA_DIR()).filePath("zatca_dev_reports"));
    // Opening for writing creates the file, which is all that is needed. A failing ASSERT leaves
    // only this helper, not the test that called it.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  // Empty when the report cannot be opened, so a check that some text is absent should stand
  // beside one that other text is present.
  static QString report_text(const QString& name) {
    QFile file(QDir(QDir(DATA_DIR()).filePath("zatca_dev_reports")).filePath(name));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }
};

TEST_F(ZatcaSelfTest, WritesAnEscapedRightToLeftReportAndOpensItOnYes) {
  // The name holds the characters HTML gives a meaning to, so a report that did not escape them
  // would show up below.
  service->save_store_settings(testing::acting_administrator(), {{"store_name", "A & B <C>"}, {"tax_number", kVat}});
  auto panel = make_panel();
  // One Yes for the question whether to open the report.
  scripted->answers = {true};
  panel->dev_mode_button->click();
  ASSERT_EQ(scripted->count("critical"), 0) << scripted->last("critical").text.toStdString();
  const QStringList written = reports();
  ASSERT_EQ(written.size(), 1);
  // The name carries a date of eight digits and a time of six, and it is not known beforehand. The
  // path is therefore built from the file found in the folder.
  EXPECT_TRUE(QRegularExpression("^zatca_selftest_\\d{8}_\\d{6}\\.html$").match(written[0]).hasMatch()) << written[0].toStdString();
  const QString path = QDir(QDir(DATA_DIR()).filePath("zatca_dev_reports")).absoluteFilePath(written[0]);

  const PromptRecord asked = scripted->last("question");
  EXPECT_EQ(asked.title, QStringLiteral("وضع المطور"));
  EXPECT_TRUE(asked.text.startsWith(QStringLiteral("✓ المنظومة مطابقة لمتطلبات ZATCA (فحص محلي شامل)\n\nالفحوصات: ")))
      << asked.text.toStdString();
  // The back-reference \1 demands the same number on both sides, as in 12/12. All checks must have
  // passed, without the test fixing how many there are.
  EXPECT_TRUE(asked.text.contains(QRegularExpression(QStringLiteral("الفحوصات: (\\d+)/\\1 ناجح على 3 وثائق\n"))));
  EXPECT_TRUE(asked.text.endsWith(QStringLiteral("\nالتقرير: ") + QDir::toNativeSeparators(path) +
                                  QStringLiteral("\n\nفتح التقرير الآن؟")));
  // Exactly one URL, and the local file just written.
  EXPECT_EQ(scripted->opened_urls, QList<QUrl>{QUrl::fromLocalFile(path)});

  const QString html = report_text(written[0]);
  EXPECT_TRUE(html.contains(QStringLiteral("dir=\"rtl\"")));
  EXPECT_TRUE(html.contains(QStringLiteral("A &amp; B &lt;C&gt;")));
  EXPECT_FALSE(html.contains(QStringLiteral("A & B <C>")));
  QProcess lint;
  lint.start(QStringLiteral("xmllint"), {"--html", "--noout", path});
  // False also when xmllint cannot be started, so the machine running this test needs the tool.
  ASSERT_TRUE(lint.waitForFinished(30000));
  EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardError().toStdString();
  EXPECT_TRUE(panel->dev_mode_button->isEnabled());
  EXPECT_EQ(panel->dev_mode_button->text(), kDevModeIdle);
}

TEST_F(ZatcaSelfTest, NoLeavesTheReportUnopenedAndNoTaxNumberUsesTheTestSeller) {
  // A store name found nowhere else, so that its absence from the report proves the test seller
  // replaced the shop as a whole and not just its tax number.
  service->save_store_settings(testing::acting_administrator(), {{"store_name", QStringLiteral("متجر الأمل الفريد")}, {"tax_number", ""}});
  auto panel = make_panel();
  panel->dev_mode_button->click();  // the empty queue answers No
  ASSERT_EQ(reports().size(), 1);
  EXPECT_TRUE(scripted->opened_urls.isEmpty());
  const QString html = report_text(reports().first());
  EXPECT_TRUE(html.contains(QStringLiteral("منشأة تجريبية للفحص")));
  EXPECT_FALSE(html.contains(QStringLiteral("الأمل الفريد")));
}

// On an English till the self-test's result and its failure read in English
// whole: the sentence and every part composed into it.
TEST_F(ZatcaSelfTest, OnAnEnglishTillTheResultAndTheFailureReadInEnglish) {
  // Remembered because the catalogue belongs to the whole process; the last line of the test
  // applies it again.
  const QString before = interface_language();
  apply_qt_catalogue(QStringLiteral("en"));
  service->save_system_setting("app_language", "en");
  // Matches any character of the Arabic block. One hit is enough to show a part left untranslated,
  // such as a reason composed into the sentence.
  const QRegularExpression arabic_letter(QStringLiteral("[\\x{0600}-\\x{06FF}]"));
  service->save_store_settings(testing::acting_administrator(), {{"store_name", "Noor"}, {"tax_number", kVat}});
  {
    auto panel = make_panel();
    panel->dev_mode_button->click();  // the empty queue answers No
    ASSERT_EQ(scripted->count("critical"), 0) << scripted->last("critical").text.toStdString();
    const PromptRecord asked = scripted->last("question");
    EXPECT_TRUE(asked.text.startsWith(QStringLiteral("✓ The system meets"))) << asked.text.toStdString();
    // The same back-reference as in the Arabic test: the number passed must equal the number of
    // checks.
    EXPECT_TRUE(asked.text.contains(QRegularExpression(QStringLiteral("Checks: (\\d+)/\\1 passed on 3 documents\n"))))
        << asked.text.toStdString();
    EXPECT_TRUE(asked.text.endsWith(QStringLiteral("\n\nOpen the report now?"))) << asked.text.toStdString();
    EXPECT_FALSE(asked.text.contains(arabic_letter)) << asked.text.toStdString();
  }
  // Comes after the successful run, whose report it deletes together with the folder. The next
  // self-test must then fail.
  block_reports_folder();
  auto panel = make_panel();
  panel->dev_mode_button->click();
  const PromptRecord shown = scripted->last("critical");
  EXPECT_TRUE(shown.text.startsWith(QStringLiteral("The self-test failed: The reports folder could not be created: ")))
      << shown.text.toStdString();
  EXPECT_FALSE(shown.text.contains(arabic_letter)) << shown.text.toStdString();
  apply_qt_catalogue(before);
}

// The report cannot be written here, so no question about opening it may follow, and the button
// must be usable again.
TEST_F(ZatcaSelfTest, AFailureIsShownAndTheButtonComesBack) {
  block_reports_folder();
  auto panel = make_panel();
  panel->dev_mode_button->click();
  const PromptRecord shown = scripted->last("critical");
  EXPECT_EQ(shown.title, QStringLiteral("وضع المطور"));
  // Only the opening words are fixed; the reason after them depends on the path and the system.
  EXPECT_TRUE(shown.text.startsWith(QStringLiteral("فشل الفحص الذاتي: "))) << shown.text.toStdString();
  EXPECT_EQ(scripted->count("question"), 0);
  EXPECT_TRUE(panel->dev_mode_button->isEnabled());
  EXPECT_EQ(panel->dev_mode_button->text(), kDevModeIdle);
}

}  // namespace
}  // namespace tarnu::testing
