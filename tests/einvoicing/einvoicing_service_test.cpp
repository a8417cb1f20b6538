// The authority registry, the e-invoicing facade and the tax-authority
// provider's pipeline against the fake authority.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QRegularExpression>
#include <QSemaphore>
#include <QThread>
#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

#include "accounting_pos/config.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/einvoicing/automatic_resend.h"
#include "accounting_pos/einvoicing/registry.h"
#include "accounting_pos/einvoicing/service.h"
#include "accounting_pos/einvoicing_zatca/api_client.h"
#include "accounting_pos/einvoicing_zatca/config.h"
#include "accounting_pos/einvoicing_zatca/exceptions.h"
#include "accounting_pos/einvoicing_zatca/provider.h"
#include "accounting_pos/i18n.h"
#include "accounting_pos/einvoicing_zatca/storage.h"
#include "accounting_pos/repositories/settings_repository.h"
#include "support/fake_zatca_authority.h"
#include "support/migrated_db.h"
#include "support/prepared_db.h"

namespace tarnu {
namespace {

// Works outwards from the result map that travels between devices, through the registry and the
// settings rows, to the facade and then the whole sending pipeline. FacadeTest supplies a database
// and a switch that makes the facade act as a client device; PipelineTest adds a fake authority,
// complete seller data and a finished onboarding, so its tests start with an empty chain. Results
// are compared with the stored rows and with the requests the authority received. The client
// probe, the remote call and the background resend are process-wide, so the fixtures undo them
// before the next test.
const QString kVat = QStringLiteral("399999999900003");

// Fields that the map leaves out take their defaults, but success has none, and a key that is not
// known is refused. The client device relies on this strictness to tell a proper reply from a
// wrong one.
TEST(SendResultMap, RoundTripDefaultsAndRefusals) {
  const SendResult plain = SendResult::from_map({{"success", true}, {"status", "SKIPPED"}});
  EXPECT_TRUE(plain.success);
  EXPECT_EQ(plain.icv, 0);
  EXPECT_TRUE(plain.uuid.isEmpty() && plain.errors.isEmpty() && plain.raw_response.isEmpty());

  SendResult full;
  full.success = true;
  full.status = "CLEARED";
  full.uuid = "u";
  full.invoice_hash = "h";
  full.icv = 7;
  full.qr_code = "q";
  full.errors << "e";
  full.raw_response = {{"a", 1}};
  full.message = QStringLiteral("تمت");
  const QVariantMap map = full.to_map();
  // A new field changes this count and has to be handled in both to_map() and from_map(), since
  // from_map() throws on a key it does not know.
  EXPECT_EQ(map.keys().size(), 10);
  EXPECT_EQ(SendResult::from_map(map), full);
  // Through JSON as the remote call carries it.
  EXPECT_EQ(SendResult::from_map(QJsonDocument::fromVariant(map).toVariant().toMap()), full);

  // An error added to one result must not show up in another, so the lists are not shared between
  // them.
  SendResult a, b;
  a.errors << "x";
  EXPECT_TRUE(b.errors.isEmpty());

  QVariantMap extra = map;
  extra.insert("document_no", "INV-1");
  EXPECT_THROW(SendResult::from_map(extra), std::invalid_argument);
  QVariantMap no_success = map;
  no_success.remove("success");
  EXPECT_THROW(SendResult::from_map(no_success), std::invalid_argument);
}

// Keys are compared without outer spaces or case. "oman" is in the list for display, yet
// get_authority() does not return it and it has no provider, so being listed does not mean it can
// be activated.
TEST(AuthorityRegistry, TableLookupsAndTaxNumbers) {
  const auto zatca = get_authority(" ZATCA ");
  ASSERT_TRUE(zatca);
  EXPECT_EQ(zatca->display_name(), QStringLiteral("السعودية — هيئة الزكاة والضريبة والجمارك (ZATCA)"));
  EXPECT_FALSE(get_authority("oman"));
  EXPECT_FALSE(get_authority(""));
  EXPECT_FALSE(get_authority("france"));
  EXPECT_FALSE(active_authority({}));
  EXPECT_EQ(active_authority({{"tax_regime", "Zatca"}})->key, "zatca");

  const QList<Authority> all = list_authorities();
  ASSERT_EQ(all.size(), 2);
  EXPECT_EQ(all[0].key, "zatca");
  EXPECT_EQ(all[1].key, "oman");
  EXPECT_EQ(all[1].display_name().count(QStringLiteral("—")), 2);

  const QString empty = QStringLiteral("تفعيل ZATCA يتطلب إدخال الرقم الضريبي في بيانات المتجر.");
  const QString bad = QStringLiteral("الرقم الضريبي غير صالح لـ ZATCA: 15 خانة رقمية يبدأ وينتهي بالرقم 3");
  struct Case { QString number; std::optional<QString> answer; };
  // The rule is 15 digits with a plain 3 at both ends, after outer spaces are cut. 14 or 16
  // digits, a letter inside or a last digit 4 are refused. Arabic-Indic digits are accepted in the
  // middle, but an Arabic-Indic three at the front is not. A number of spaces alone counts as
  // missing, not as malformed.
  for (const Case& c : {Case{"", empty}, Case{"   ", empty}, Case{"399999999800003", std::nullopt},
                        Case{" 399999999800003 ", std::nullopt}, Case{"399999999800004", bad},
                        Case{"39999999980003", bad}, Case{"3999999998000003", bad}, Case{"3999999998000a3", bad},
                        Case{QStringLiteral("3٩٩٩٩٩٩٩٩٨٠٠٠٠3"), std::nullopt}, Case{QStringLiteral("٣99999999800003"), bad}})
    EXPECT_EQ(zatca->validate_tax_number(c.number), c.answer) << c.number.toStdString();
  // For this entry a number must be present, and its form is not checked.
  EXPECT_EQ(all[1].validate_tax_number("anything"), std::nullopt);
  EXPECT_EQ(all[1].validate_tax_number(" "), QStringLiteral("تفعيل Fawtara يتطلب إدخال الرقم الضريبي في بيانات المتجر."));

  // Comparing addresses shows that both spellings lead to one shared provider object.
  EXPECT_EQ(&get_provider("zatca"), &get_provider(" ZATCA"));
  EXPECT_EQ(get_provider("zatca").name(), "zatca");
  // Caught by hand because the sentence itself is compared, which EXPECT_THROW would not allow.
  // FAIL() covers the case that nothing is thrown.
  try {
    get_provider("oman");
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("مزوّد فوترة إلكترونية غير معروف: oman"));
  }
}

// Every refusal the registry and the authority's settings word reads in
// English on an English screen and stays Arabic on an Arabic one: each
// authority's missing and malformed tax number (with the activation's
// pointer to the store tab), an unknown provider, an unknown environment.
TEST(AuthorityRegistry, ItsRefusalsReadInTheInterfaceLanguage) {
  QStringList sentences;
  for (const Authority& authority : list_authorities()) {
    const std::optional<QString> missing = authority.validate_tax_number(QString());
    ASSERT_TRUE(missing) << authority.key.toStdString();
    sentences << *missing;
    // An authority without a rule for the form has no such sentence, so the second text is added
    // only where there is one.
    if (const std::optional<QString> malformed = authority.validate_tax_number(QStringLiteral("12")))
      sentences << *malformed;
  }
  // Two authorities give a missing-number sentence and one of them also a malformed one, so at
  // least three. This keeps the loops below from passing on an empty list.
  ASSERT_GE(sentences.size(), 3);
  const QString pointer = QStringLiteral("\nأدخله في تبويب (المتجر) ثم أعد التفعيل.");
  // The loop walks over a copy, because appending to the list being walked would invalidate its
  // iterators. Three sentences become six, each once alone and once with the pointer to the store
  // tab.
  for (const QString& sentence : QStringList(sentences)) sentences << sentence + pointer;
  // Wrapping both calls in one function type lets a single loop collect the texts of two unrelated
  // refusals.
  for (const auto& thrown : {std::function<void()>([] { get_provider(QStringLiteral("oman")); }),
                             std::function<void()>([] { environment_config(QStringLiteral("bogus")); })}) {
    try {
      thrown();
      ADD_FAILURE() << "no refusal";
    } catch (const std::invalid_argument& e) {
      sentences << QString::fromUtf8(e.what());
    }
  }
  const Translator english(QStringLiteral("en"));
  const Translator arabic(QStringLiteral("ar"));
  const QRegularExpression arabic_letter(QStringLiteral("[\\x{0600}-\\x{06FF}]"));
  for (const QString& sentence : sentences) {
    // The English text may not hold a single Arabic letter, while the Arabic translator must give
    // the sentence back unchanged.
    const QString shown = english.refusal(sentence);
    EXPECT_FALSE(shown.contains(arabic_letter)) << sentence.toStdString() << " -> " << shown.toStdString();
    EXPECT_EQ(arabic.refusal(sentence), sentence);
  }
  EXPECT_EQ(english.refusal(list_authorities().first().validate_tax_number(QStringLiteral("12")).value_or(QString())),
            QStringLiteral("The tax number is not valid for ZATCA: 15 digits, beginning and ending with 3"));
}

TEST(AuthoritySettings, RowsForEachChoice) {
  using Rows = QList<std::pair<QString, QVariant>>;
  // Turning the authority off writes false explicitly for both switches, so an earlier choice does
  // not linger in the settings.
  const Rows none{{"tax_regime", ""}, {"einvoicing_provider", ""}, {"zatca_enabled", false}, {"einvoicing_enabled", false}};
  EXPECT_EQ(authority_settings(""), none);
  EXPECT_EQ(authority_settings(QString()), none);
  // An authority that cannot be activated gives the same rows as no choice, even when the live
  // link is asked for.
  EXPECT_EQ(authority_settings("oman", true), none);
  // Without the second argument there is no einvoicing_enabled row, so saving the choice of
  // authority leaves the stored link switch as it was. Passing true or false adds the row.
  const Rows chosen{{"tax_regime", "zatca"}, {"einvoicing_provider", "zatca"}, {"zatca_enabled", true}};
  EXPECT_EQ(authority_settings(" ZATCA "), chosen);
  EXPECT_EQ(authority_settings("zatca", false), (chosen + Rows{{"einvoicing_enabled", false}}));
  EXPECT_EQ(authority_settings("zatca", true), (chosen + Rows{{"einvoicing_enabled", true}}));
}

class FacadeTest : public testing::MigratedDbTest {
 protected:
  void SetUp() override {
    MigratedDbTest::SetUp();
    qputenv("PROGRAMDATA", QDir(DATA_DIR()).filePath("programdata").toUtf8());
    // The probe reads client_ each time it is asked, so a test can switch roles in the middle. It
    // holds a pointer to this fixture and must be cleared before the fixture is gone.
    set_network_client_probe([this] { return client_; });
  }
  // Both hooks are cleared first, since they refer to objects of the test that is ending.
  void TearDown() override {
    set_network_client_probe({});
    set_einvoicing_remote_call({});
    qunsetenv("PROGRAMDATA");
    MigratedDbTest::TearDown();
  }
  void setting(const QString& key, const QVariant& value) { settings_.update_system_setting(key, value); }
  void store(const QString& tax_number) {
    settings_.update_store_settings({{"store_name", QStringLiteral("متجر الاختبار")}, {"tax_number", tax_number}});
  }
  void enable() {
    for (const auto& [key, value] : authority_settings("zatca", true)) setting(key, value);
  }

  bool client_ = false;
  SettingsRepository settings_;
  EInvoicingService facade_;
};

TEST_F(FacadeTest, EnablementNeedsAnAuthorityAndTheLiveLink) {
  // An invalid QVariant in the live column means that the row is not written at all, which must
  // count as off.
  struct Case { QVariant regime; QVariant live; bool enabled; };
  for (const Case& c : {Case{"", true, false}, Case{"oman", true, false}, Case{"zatca", QVariant(), false},
                        Case{"zatca", false, false}, Case{" Zatca", true, true}}) {
    // Both rows are deleted before each case; otherwise the case without a link row would still
    // see the value that the case before it stored.
    db_->execute("DELETE FROM system_settings WHERE key IN ('tax_regime', 'einvoicing_enabled')");
    db_->commit();
    setting("tax_regime", c.regime);
    if (c.live.isValid()) setting("einvoicing_enabled", c.live);
    EXPECT_EQ(facade_.is_enabled(), c.enabled) << c.regime.toString().toStdString();
  }
}

// With no authority, sending counts as a success marked SKIPPED, so a shop without e-invoicing
// sells as usual. Calls that make no sense without an authority throw instead.
TEST_F(FacadeTest, NothingActive) {
  const SendResult skipped = facade_.send_invoice({{"id", 1}});
  EXPECT_TRUE(skipped.success);
  EXPECT_EQ(skipped.status, "SKIPPED");
  EXPECT_EQ(skipped.message, QStringLiteral("التكامل غير مفعّل"));
  EXPECT_TRUE(facade_.resend_pending().isEmpty());
  const QVariantMap status = facade_.status();
  EXPECT_EQ(status.keys(), (QStringList{"message", "status"}));
  EXPECT_EQ(status.value("status"), "NotConnected");
  EXPECT_EQ(status.value("message"), QStringLiteral("لا توجد جهة ضريبية مفعّلة"));
  EXPECT_THROW(facade_.provider_name(), std::invalid_argument);
  EXPECT_THROW(facade_.onboard(tarnu::testing::acting_administrator(), {}), std::invalid_argument);
  EXPECT_THROW(facade_.test_connection(), std::invalid_argument);
  EXPECT_EQ(&get_einvoicing_service(), &get_einvoicing_service());
}

// The main device's settings as a client reads them over its link.
class MainDeviceSettings : public SettingsRepository {
 public:
  QVariantMap get_system_settings() override { return {{"tax_regime", "zatca"}, {"einvoicing_enabled", true}}; }
};

TEST_F(FacadeTest, ClientDeviceForwardsOrRefuses) {
  client_ = true;
  // Hides the fixture's facade on purpose in this test: this one reads its settings as the main
  // device would give them, so the authority is active although the local database has no such
  // rows.
  EInvoicingService facade_(std::make_shared<MainDeviceSettings>());
  QStringList asked;
  QVariant reply;
  bool down = false;
  set_einvoicing_remote_call([&](const QString& name, const QVariantList& args) {
    // Notes the call's name and its number of arguments, for example "einvoice.send:1", before the
    // simulated failure, so calls that fail are counted too.
    asked << name + ":" + QString::number(args.size());
    if (down) throw ServerUnavailableError(QStringLiteral("تعذر الاتصال بالجهاز الرئيسي"));
    return reply;
  });

  SendResult sent;
  sent.success = true;
  sent.status = "REPORTED";
  sent.icv = 3;
  reply = sent.to_map();
  EXPECT_EQ(facade_.send_invoice({{"id", 5}}), sent);
  reply = QVariantList{sent.to_map(), sent.to_map()};
  EXPECT_EQ(facade_.resend_pending().size(), 2);
  reply = QVariantMap{{"status", "Connected"}, {"environment", "simulation"}};
  EXPECT_EQ(facade_.status().value("environment"), "simulation");

  // Replies that do not fit and a main device that is down all end FAILED.
  QVariantMap extra = sent.to_map();
  extra.insert("document_no", "INV-1");
  // Three replies that cannot become a result: a map with an unknown key, a text and an empty
  // list. Each must end as a FAILED result with one error, not as an exception in the sale.
  for (const QVariant& bad : {QVariant(extra), QVariant(QStringLiteral("text")), QVariant(QVariantList{})}) {
    reply = bad;
    const SendResult result = facade_.send_invoice({});
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.status, "FAILED");
    EXPECT_EQ(result.errors.size(), 1);
  }
  down = true;
  const SendResult result = facade_.send_invoice({});
  EXPECT_EQ(result.status, "FAILED");
  EXPECT_EQ(result.message, QStringLiteral("تعذر الاتصال بالجهاز الرئيسي"));
  EXPECT_EQ(result.errors, QStringList{result.message});
  const QList<SendResult> resent = facade_.resend_pending();
  ASSERT_EQ(resent.size(), 1);
  EXPECT_EQ(resent[0].status, "FAILED");
  // Unlike a failed send, a failed resend leaves the message empty and puts the reason in the
  // errors alone.
  EXPECT_TRUE(resent[0].message.isEmpty());
  EXPECT_EQ(resent[0].errors, QStringList{QStringLiteral("تعذر الاتصال بالجهاز الرئيسي")});
  EXPECT_EQ(facade_.status().value("message"), QStringLiteral("تعذر الاتصال بالجهاز الرئيسي"));

  // The count is taken before the two refused calls and compared after them, which proves that
  // they are turned down on the client and that nothing reaches the main device.
  const qsizetype calls = asked.size();
  const OnboardResult onboard = facade_.onboard(0, {}, QStringLiteral("123456"));
  EXPECT_FALSE(onboard.success);
  EXPECT_EQ(onboard.status, "NotAllowed");
  EXPECT_EQ(facade_.test_connection(),
            std::make_pair(false, QStringLiteral("اختبار الربط مع الهيئة يتم من الجهاز الرئيسي.")));
  EXPECT_EQ(asked.size(), calls);
  EXPECT_EQ(asked.first(), "einvoice.send:1");
}

// Here the client role is on but no remote call is set. The facade must not fall back to sending
// by itself.
TEST_F(FacadeTest, ClientWithoutTheNetworkLayerFails) {
  enable();
  client_ = true;
  const SendResult result = facade_.send_invoice({});
  EXPECT_EQ(result.status, "FAILED");
  EXPECT_FALSE(result.message.isEmpty());
}

// Covers the seller's profile with its defaults and the forms status() can take: not linked,
// linked, linked for another environment, and no tax number at all.
TEST_F(FacadeTest, SellerProfileAndStatusForms) {
  ZatcaProvider provider;
  store("  " + kVat + " ");
  QVariantMap profile = provider._profile();
  EXPECT_EQ(profile.value("vat_number"), kVat);
  EXPECT_EQ(profile.value("organization_unit"), "Main Branch");
  EXPECT_EQ(profile.value("business_category"), "Retail");
  EXPECT_EQ(profile.value("invoice_type"), "1100");
  EXPECT_EQ(profile.value("name"), QStringLiteral("متجر الاختبار"));
  for (const char* key : {"crn", "street", "building", "district", "city", "postal"})
    EXPECT_EQ(profile.value(key), "") << key;
  EXPECT_EQ(profile.size(), 12);
  setting("zatca_csr_invoice_type", "0100");
  EXPECT_EQ(provider._profile().value("invoice_type"), "0100");
  // An empty setting falls back to the default just as a missing row does; it does not become an
  // empty invoice type.
  setting("zatca_csr_invoice_type", "");
  EXPECT_EQ(provider._profile().value("invoice_type"), "1100");
  EXPECT_EQ(provider._environment(), "simulation");

  QVariantMap status = provider.status();
  EXPECT_EQ(status.value("message"), QStringLiteral("لم يتم الربط لهذه البيئة بعد"));
  // Credentials are stored for a tax number and an environment together. Saved for "simulation",
  // they count there, and the switch to "production" below shows NotConnected again.
  ZatcaStorage("399999999900003", "simulation").save_credentials(kVat, "t", "s", "77", "2030-01-01", "Connected");
  status = provider.status();
  EXPECT_EQ(status.value("status"), "Connected");
  EXPECT_EQ(status.value("request_id"), "77");
  EXPECT_FALSE(status.contains("message"));
  // status() is meant for display, so it names the request but must not carry the stored secret.
  EXPECT_FALSE(status.contains("secret"));
  setting("zatca_environment", "production");
  EXPECT_EQ(provider.status().value("status"), "NotConnected");

  // Without a tax number no stored link can be looked up. status() then answers with two entries,
  // while test_connection() throws.
  store("");
  status = provider.status();
  EXPECT_EQ(status.value("message"), QStringLiteral("الرقم الضريبي غير مضبوط في إعدادات المتجر"));
  EXPECT_EQ(status.size(), 2);
  EXPECT_THROW(provider.test_connection(), ZatcaConfigError);
}

// The pipeline against the fake authority, onboarded through the facade.
class PipelineTest : public FacadeTest {
 protected:
  // The seller's number, address and switches are all stored before onboarding, because a missing
  // part makes it fail. The authority is created first, so onboarding already talks to it.
  void SetUp() override {
    FacadeTest::SetUp();
    authority_ = std::make_unique<testing::FakeZatcaAuthority>(app_dir_.path() + "/authority");
    store(kVat);
    for (const auto& [key, value] : QList<std::pair<QString, QVariant>>{
             {"zatca_crn", "1010010000"}, {"zatca_street", QStringLiteral("شارع الملك فهد")},
             {"zatca_building", "1234"}, {"zatca_district", QStringLiteral("العليا")},
             {"zatca_city", QStringLiteral("الرياض")}, {"zatca_postal", "12211"}})
      setting(key, value);
    enable();
    const OnboardResult onboarded =
        facade_.onboard(tarnu::testing::acting_administrator(), {}, QStringLiteral("123456"));
    ASSERT_TRUE(onboarded.success) << onboarded.message.toStdString();
  }
  // The background resend has to stop before the authority object goes away, since a run may still
  // be waiting for its answer.
  void TearDown() override {
    stop_automatic_resend();
    authority_.reset();
    FacadeTest::TearDown();
  }
  // One line of 100 with 15 tax. The id is padded to six digits, so 1 becomes "INV/000001". A
  // buyer's tax number turns the sale into one that is cleared by the authority instead of
  // reported.
  static QVariantMap sale(qint64 id, const QString& buyer_vat = QString()) {
    QVariantMap doc{{"id", id},
                    {"invoice_no", QString("INV/%1").arg(id, 6, 10, QChar('0'))},
                    {"invoice_date", "2026-12-17 10:00:00"},
                    {"tax", 15.0},
                    {"discount", 0.0},
                    {"items", QVariantList{QVariantMap{{"line_total", 100.0}, {"quantity", 1.0}, {"product_name", "x"}}}}};
    if (!buyer_vat.isEmpty()) {
      doc.insert("customer_tax_number", buyer_vat);
      doc.insert("customer_name", QStringLiteral("شركة المشتري"));
    }
    return doc;
  }
  void take_authority_down() { authority_->server().stop(); }
  // The address is handed to the client again after each start, as the restarted server may listen
  // somewhere else.
  void bring_authority_back() {
    authority_->server().start();
    set_zatca_gateway_for_tests(authority_->server().url());
  }
  Records rows() { return db_->execute("SELECT * FROM einvoicing_submissions ORDER BY id").fetchall_maps(); }
  QString statuses() {
    QStringList words;
    for (const Record& row : rows()) words << row.value("status").toString();
    return words.join(' ');
  }

  std::unique_ptr<testing::FakeZatcaAuthority> authority_;
};

TEST_F(PipelineTest, ReportsClearsAndAnswersAgainFromTheRecord) {
  const SendResult cash = facade_.send_invoice(sale(1));
  EXPECT_TRUE(cash.success) << cash.message.toStdString() << cash.errors.join(";").toStdString();
  EXPECT_EQ(cash.status, "REPORTED");
  EXPECT_EQ(cash.message, QStringLiteral("تم إبلاغ الهيئة بالفاتورة"));
  EXPECT_EQ(cash.icv, 1);
  EXPECT_FALSE(cash.qr_code.isEmpty());
  const SendResult standard = facade_.send_invoice(sale(2, "311111111100003"));
  EXPECT_EQ(standard.status, "CLEARED");
  EXPECT_EQ(standard.icv, 2);
  const Records stored = rows();
  ASSERT_EQ(stored.size(), 2);
  EXPECT_EQ(stored[0].value("submission_type"), "reporting");
  EXPECT_EQ(stored[1].value("submission_type"), "clearance");
  // The file is named after the counter and the invoice number; the slash in "INV/000001" becomes
  // a dash, as it would otherwise split the path.
  EXPECT_EQ(QFileInfo(stored[0].value("signed_xml_path").toString()).fileName(), "1_INV-000001.xml");
  EXPECT_TRUE(authority_->problems().isEmpty()) << authority_->problems().join("\n").toStdString();

  // Sending an accepted sale again is answered from its row: same UUID, no further request and no
  // new row.
  const qsizetype calls = authority_->calls().size();
  const SendResult again = facade_.send_invoice(sale(2, "311111111100003"));
  EXPECT_TRUE(again.success);
  EXPECT_EQ(again.status, "CLEARED");
  EXPECT_EQ(again.message, QStringLiteral("الفاتورة مرسلة مسبقاً"));
  EXPECT_EQ(again.uuid, standard.uuid);
  EXPECT_EQ(authority_->calls().size(), calls);
  EXPECT_EQ(rows().size(), 2);
}

TEST_F(PipelineTest, OutageKeepsDocumentsPendingAndResendDeliversTheStoredBytes) {
  ASSERT_EQ(facade_.send_invoice(sale(1)).status, "REPORTED");
  take_authority_down();
  const SendResult first = facade_.send_invoice(sale(2));
  EXPECT_TRUE(first.success);
  EXPECT_EQ(first.status, "PENDING");
  EXPECT_EQ(first.message, QStringLiteral("تعذر الاتصال — ستُرسل تلقائياً لاحقاً"));
  EXPECT_EQ(first.raw_response.keys(), QStringList{"error"});
  const SendResult second = facade_.send_invoice(sale(3, "311111111100003"));
  EXPECT_EQ(second.status, "PENDING");
  // The counter moves on while the authority is down: sale 1 has 1, sale 2 has 2 and this one 3.
  // Their order is fixed when they are made, not when they are delivered.
  EXPECT_EQ(second.icv, 3);

  // A repeated send of a pending sale gives back the position it already has and adds no row, so a
  // second click cannot create a second document.
  const SendResult waiting = facade_.send_invoice(sale(2));
  EXPECT_TRUE(waiting.success);
  EXPECT_EQ(waiting.message, QStringLiteral("الفاتورة بانتظار الإرسال"));
  EXPECT_EQ(waiting.icv, first.icv);

  // Still down: both stay pending, each named in its message.
  QList<SendResult> resent = facade_.resend_pending();
  ASSERT_EQ(resent.size(), 2);
  EXPECT_FALSE(resent[0].success);
  EXPECT_EQ(resent[0].status, "PENDING");
  EXPECT_TRUE(resent[0].message.startsWith(QStringLiteral("ما زالت معلقة INV/000002: ")));

  // A changed environment does not move the pending documents.
  bring_authority_back();
  // Marks where the earlier requests end, so that mid() below picks out those of the resend alone.
  const qsizetype before = authority_->requests().size();
  resent = facade_.resend_pending();
  ASSERT_EQ(resent.size(), 2);
  EXPECT_EQ(resent[0].icv, 2);
  EXPECT_EQ(resent[0].status, "REPORTED");
  EXPECT_EQ(resent[0].message, QStringLiteral("إعادة إرسال INV/000002: تم إبلاغ الهيئة بالفاتورة"));
  EXPECT_EQ(resent[1].status, "CLEARED");
  const QList<testing::TestHttpRequest> sent = authority_->requests().mid(before);
  ASSERT_EQ(sent.size(), 2);
  const Records stored = rows();
  // Request i belongs to row i + 1, because row 0 is the sale that was reported before the outage.
  for (int i = 0; i < 2; ++i) {
    const QVariantMap body = QJsonDocument::fromJson(sent[i].body).toVariant().toMap();
    QFile file(stored[i + 1].value("signed_xml_path").toString());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The request carries the stored file byte for byte, together with the hash and UUID of its
    // row. A document rebuilt for the resend would no longer match what was signed.
    EXPECT_EQ(QByteArray::fromBase64(body.value("invoice").toByteArray()), file.readAll());
    EXPECT_EQ(body.value("invoiceHash"), stored[i + 1].value("invoice_hash"));
    EXPECT_EQ(body.value("uuid"), stored[i + 1].value("uuid"));
  }
  for (const Record& row : rows()) EXPECT_NE(row.value("status"), "PENDING");
  EXPECT_TRUE(authority_->problems().isEmpty()) << authority_->problems().join("\n").toStdString();
}

TEST_F(PipelineTest, RefusalAndMissingPendingFile) {
  // This script answers the reporting call with a refusal until it is cleared, so it has to be
  // removed before the second attempt.
  authority_->script = testing::FakeZatcaAuthority::answer_on("invoices/reporting/single", 400,
                                                              R"({"reportingStatus":"NOT_REPORTED"})");
  const SendResult refused = facade_.send_invoice(sale(1));
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.status, "FAILED");
  EXPECT_EQ(refused.message, QStringLiteral("رفضت الهيئة الفاتورة"));
  authority_->script = {};
  // Refused: built again at the same position with a new UUID.
  const SendResult again = facade_.send_invoice(sale(1));
  EXPECT_EQ(again.status, "REPORTED");
  EXPECT_EQ(again.icv, refused.icv);
  EXPECT_NE(again.uuid, refused.uuid);

  take_authority_down();
  for (qint64 id : {7, 8, 9}) EXPECT_EQ(facade_.send_invoice(sale(id)).status, "PENDING");
  bring_authority_back();
  const Records stored = rows();
  // Row 3 is sale 8: the refused first sale left two rows, 0 and 1, and sale 7 has row 2.
  QFile::remove(stored[3].value("signed_xml_path").toString());  // the document of 8
  const QList<SendResult> resent = facade_.resend_pending();
  ASSERT_EQ(resent.size(), 3);
  EXPECT_EQ(resent[0].status, "REPORTED");
  EXPECT_EQ(resent[1].status, "PENDING");
  EXPECT_FALSE(resent[1].success);
  EXPECT_TRUE(resent[1].message.startsWith(QStringLiteral("ما زالت معلقة INV/000008: ")));
  // A missing file holds up just its own document: 9 is still sent. That differs from an authority
  // that gives no usable answer, where the run stops.
  EXPECT_EQ(resent[2].status, "REPORTED");
}

TEST_F(PipelineTest, LocalCheckFailureTakesNoPosition) {
  QVariantMap empty = sale(4);
  empty.insert("items", QVariantList{});
  const SendResult result = facade_.send_invoice(empty);
  EXPECT_EQ(result.status, "NOT_SENT");
  EXPECT_FALSE(result.success);
  // Kept with its reason, outside the chain.
  ASSERT_EQ(rows().size(), 1);
  EXPECT_EQ(rows()[0].value("status"), "NOT_SENT");
  // The zero stands for no counter value, as chain positions start at 1. The next sale shows it:
  // it gets 1, so the failed check left no gap.
  EXPECT_EQ(rows()[0].value("icv").toLongLong(), 0);
  EXPECT_EQ(submission_answer_reason(rows()[0].value("response_json").toString()),
            QStringLiteral("لا يمكن إرسال فاتورة بدون أصناف"));
  EXPECT_EQ(facade_.send_invoice(sale(5)).icv, 1);

  // Not onboarded for the other environment: kept as not sent there, with
  // the reason, outside the chain.
  setting("zatca_environment", "production");
  const SendResult other = facade_.send_invoice(sale(6));
  const QString not_onboarded = NOT_ONBOARDED_REASON;
  EXPECT_EQ(other.status, "NOT_SENT");
  EXPECT_EQ(other.message, not_onboarded);
  ASSERT_EQ(rows().size(), 3);
  EXPECT_EQ(rows()[2].value("status"), "NOT_SENT");
  // The row is kept under the environment in which the sale was made, here "production".
  EXPECT_EQ(rows()[2].value("environment"), "production");
  EXPECT_EQ(submission_answer_reason(rows()[2].value("response_json").toString()), not_onboarded);
}

// One onboarding at a time, across facades and processes; a failed new
// attempt leaves the working link as it is.
TEST_F(PipelineTest, OneOnboardingAtATimeAndAFailedOneKeepsTheLink) {
  const QString busy = QStringLiteral("عملية ربط أخرى مع الهيئة جارية الآن — انتظر حتى تنتهي ثم أعد المحاولة إن لزم.");
  QSemaphore go;
  std::atomic<bool> asked{false};
  authority_->script = [&](const QString& call, const testing::TestHttpRequest&) -> std::optional<testing::TestHttpResponse> {
    // Holds the first compliance call until the test releases it, so that the first onboarding is
    // surely still running. exchange() lets later calls pass at once, and the 30 seconds bound the
    // wait if the release never comes.
    if (call == "compliance" && !asked.exchange(true)) go.tryAcquire(1, 30000);
    return std::nullopt;
  };
  OnboardResult first;
  std::thread running(
      [&] { first = facade_.onboard(tarnu::testing::acting_administrator(), {}, QStringLiteral("123456")); });
  // Waits up to ten seconds for the held call to arrive. Starting the second attempt sooner could
  // let it win and be the one that runs.
  for (int i = 0; i < 1000 && !asked; ++i) QThread::msleep(10);
  ASSERT_TRUE(asked);
  const qsizetype requests = authority_->requests().size();
  // A second facade object gets the same refusal as the first, so the guard does not belong to a
  // single object.
  EInvoicingService other_dialog;
  for (EInvoicingService* service : {&facade_, &other_dialog}) {
    const OnboardResult second =
        service->onboard(tarnu::testing::acting_administrator(), {}, QStringLiteral("123456"));
    EXPECT_FALSE(second.success);
    EXPECT_EQ(second.status, ONBOARDING_UNDER_WAY_STATUS);
    EXPECT_EQ(second.message, busy);
  }
  // An unchanged number of requests shows that both refusals came before anything was sent.
  EXPECT_EQ(authority_->requests().size(), requests);
  go.release();
  // The result is written by the other thread and may be read only after the join, as may the
  // script be replaced.
  running.join();
  authority_->script = {};
  EXPECT_TRUE(first.success) << first.message.toStdString();

  // Another process onboarding: its lock file beside the database.
  {
    const qsizetype done = authority_->requests().size();
    // A second lock object on the same file stands in for another process. It lives in this block
    // alone, so the lock is released before the next attempt.
    QLockFile other(QDir(DATA_DIR()).filePath("einvoicing_onboarding.lock"));
    ASSERT_TRUE(other.tryLock(0));
    EXPECT_EQ(facade_.onboard(tarnu::testing::acting_administrator(), {}, QStringLiteral("123456")).message,
              busy);
    EXPECT_EQ(authority_->requests().size(), done);
  }

  // A failed new attempt: the pair that works stays "Connected" and in use.
  const OnboardResult wrong =
      facade_.onboard(tarnu::testing::acting_administrator(), {}, QStringLiteral("000000"));
  EXPECT_FALSE(wrong.success);
  // A refused one-time code leaves the earlier credentials in use, and the sale after it proves
  // that they still work.
  EXPECT_EQ(facade_.status().value("status"), "Connected");
  EXPECT_EQ(facade_.send_invoice(sale(1)).status, "REPORTED");
  // A postal code of three digits is found before the authority is asked, and again the link stays
  // as it was.
  setting("zatca_postal", "123");
  const OnboardResult incomplete =
      facade_.onboard(tarnu::testing::acting_administrator(), {}, QStringLiteral("123456"));
  EXPECT_EQ(incomplete.message, QStringLiteral("العنوان الوطني للمنشأة غير مكتمل: الرمز البريدي مطلوب من 5 أرقام"));
  EXPECT_EQ(facade_.status().value("status"), "Connected");
}

// Pending documents go again in the background once the authority answers;
// never while another run holds the lock, nor one whose first sending is
// still on its way.
TEST_F(PipelineTest, AutomaticResend) {
  // The background resend uses the shared service, so that one is reset; the sales below go
  // through the fixture's own facade on the same database.
  replace_einvoicing_service_for_tests(nullptr);
  start_automatic_resend();
  // Lets the starting run end while nothing is pending, so it cannot pick up the sales made next.
  ASSERT_TRUE(wait_for_automatic_resend(30000));
  take_authority_down();
  for (qint64 id : {1, 2}) EXPECT_EQ(facade_.send_invoice(sale(id)).status, "PENDING");
  bring_authority_back();
  const qsizetype before = authority_->requests().size();
  // The third waits behind the first two; the run it asks for sends all three in counter order.
  const SendResult third = facade_.send_invoice(sale(3));
  EXPECT_EQ(third.status, "PENDING");
  EXPECT_EQ(third.message, QStringLiteral("الفاتورة بانتظار الإرسال"));
  ASSERT_TRUE(wait_for_automatic_resend(30000));
  EXPECT_EQ(statuses(), "REPORTED REPORTED REPORTED");
  const QList<testing::TestHttpRequest> sent = authority_->requests().mid(before);
  ASSERT_EQ(sent.size(), 3);
  const Records stored = rows();
  // Request i must carry the UUID of row i, which proves the order of sending and not just the
  // final states.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(QJsonDocument::fromJson(sent[i].body).object().value("uuid").toString(), stored[i].value("uuid"));

  // Another process's run holds the lock: the background run leaves it to that one.
  take_authority_down();
  EXPECT_EQ(facade_.send_invoice(sale(4)).status, "PENDING");
  bring_authority_back();
  {
    QLockFile other(QDir(DATA_DIR()).filePath("einvoicing_resend.lock"));
    ASSERT_TRUE(other.tryLock(0));
    // This sale asks for a run, which finds the lock taken and ends without sending. Waiting for
    // it succeeds, but both rows stay as they were.
    EXPECT_EQ(facade_.send_invoice(sale(5)).status, "PENDING");
    ASSERT_TRUE(wait_for_automatic_resend(30000));
    EXPECT_EQ(rows()[3].value("status"), "PENDING");
    EXPECT_EQ(rows()[4].value("status"), "PENDING");
  }
  // The lock is free again at the end of the block, but the run that gave way does not come back
  // by itself here, so a new one is asked for.
  request_automatic_resend();
  ASSERT_TRUE(wait_for_automatic_resend(30000));
  EXPECT_EQ(rows()[3].value("status"), "REPORTED");
  EXPECT_EQ(rows()[4].value("status"), "REPORTED");

  // A first sending with no answer yet is on its way; after the longest it
  // can take, its process died and the record goes again.
  take_authority_down();
  EXPECT_EQ(facade_.send_invoice(sale(6)).status, "PENDING");
  bring_authority_back();
  // An empty answer is the state of a record whose first request has not come back. Writing it by
  // hand makes sale 6 look as if another process were just sending it.
  db_->execute("UPDATE einvoicing_submissions SET response_json = '{}' WHERE status = 'PENDING'");
  db_->commit();
  const qsizetype calls = authority_->calls().size();
  // The resend by hand skips such a record as well; otherwise the same document could be on its
  // way twice.
  EXPECT_TRUE(facade_.resend_pending().isEmpty());
  request_automatic_resend();
  ASSERT_TRUE(wait_for_automatic_resend(30000));
  EXPECT_EQ(authority_->calls().size(), calls);
  EXPECT_EQ(rows()[5].value("status"), "PENDING");
  // Ten minutes is longer than a first sending may take, so the same row now counts as abandoned
  // and is sent.
  db_->execute("UPDATE einvoicing_submissions SET created_at = datetime('now', '-10 minutes') WHERE status = 'PENDING'");
  db_->commit();
  request_automatic_resend();
  ASSERT_TRUE(wait_for_automatic_resend(30000));
  EXPECT_EQ(rows()[5].value("status"), "REPORTED");

  // Off: nothing goes in the background; the newer sale waits behind the older one.
  stop_automatic_resend();
  take_authority_down();
  EXPECT_EQ(facade_.send_invoice(sale(7)).status, "PENDING");
  bring_authority_back();
  // With the resend off, sale 8 still waits behind 7 although the authority is back, and nothing
  // asks for another run. Rows 6 and 7 are those two sales.
  EXPECT_EQ(facade_.send_invoice(sale(8)).status, "PENDING");
  ASSERT_TRUE(wait_for_automatic_resend(30000));
  EXPECT_EQ(rows()[6].value("status"), "PENDING");
  EXPECT_EQ(rows()[7].value("status"), "PENDING");

  // Closing: the run under way ends after the document it is sending.
  take_authority_down();
  EXPECT_EQ(facade_.send_invoice(sale(9)).status, "PENDING");
  bring_authority_back();
  QSemaphore go;
  std::atomic<bool> asked{false};
  authority_->script = [&](const QString& call, const testing::TestHttpRequest&) -> std::optional<testing::TestHttpResponse> {
    // Holds the first document of the run, sale 7, so that closing can begin while its request is
    // still open.
    if (call.startsWith("invoices/") && !asked.exchange(true)) go.tryAcquire(1, 30000);
    return std::nullopt;
  };
  start_automatic_resend();
  for (int i = 0; i < 1000 && !asked; ++i) QThread::msleep(10);
  ASSERT_TRUE(asked);
  // Stopping waits for the run to end, and the run waits for the semaphore that this thread
  // releases. Called here directly, it would block the test until the hold timed out.
  std::thread closing([] { stop_automatic_resend(); });
  // The document is released only after the stop has been noted; released earlier, the run could
  // go on to the next one before it learns of the stop.
  for (int i = 0; i < 1000 && !resend_stopping(); ++i) QThread::msleep(10);
  go.release();
  closing.join();
  // The sign is withdrawn once the stop is complete, so a later run is not cut short by it.
  EXPECT_FALSE(resend_stopping());
  EXPECT_EQ(rows()[6].value("status"), "REPORTED");
  // Sales 8 and 9 keep their place and stay pending: the run finished the document in hand and
  // took up no other.
  EXPECT_EQ(rows()[7].value("status"), "PENDING");
  EXPECT_EQ(rows()[8].value("status"), "PENDING");
  authority_->script = {};
  replace_einvoicing_service_for_tests(nullptr);
}

}  // namespace
}  // namespace tarnu
