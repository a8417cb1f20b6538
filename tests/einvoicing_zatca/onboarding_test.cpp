// Onboarding against the fake authority on 127.0.0.1 (real HTTPS): what it
// sends, what it stores (checked with openssl, jq and sqlite3), the local
// credential check, and every failure leaving the working pair in place.

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QTimeZone>

#include <sys/stat.h>

#include "accounting_pos/einvoicing_zatca/certificate_manager.h"
#include "accounting_pos/einvoicing_zatca/crypto.h"
#include "accounting_pos/einvoicing_zatca/exceptions.h"
#include "accounting_pos/utils/security.h"
#include "support/fake_zatca_authority.h"
#include "support/migrated_db.h"

namespace tarnu {
namespace {

using testing::TestHttpRequest;
using testing::TestHttpResponse;

const QString kVat = QStringLiteral("399999999900003");

QVariantMap profile(const QString& invoice_type) {
  return {{"vat_number", " " + kVat + " "},      {"organization_name", QStringLiteral("متجر الاختبار")},
          {"name", QStringLiteral("متجر الاختبار")}, {"organization_unit", QStringLiteral("الفرع الرئيسي")},
          {"business_category", "Retail"},           {"invoice_type", invoice_type},
          {"crn", "1010010000"},                     {"street", QStringLiteral("شارع الملك فهد")},
          {"building", "1234"},                      {"district", QStringLiteral("العليا")},
          {"city", QStringLiteral("الرياض")},        {"postal", "12211"}};
}

// Runs a tool; returns its standard output and error together.
QString run(const QString& program, const QStringList& arguments, int* exit_code = nullptr) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  process.waitForFinished(30000);
  if (exit_code) *exit_code = process.exitCode();
  return QString::fromUtf8(process.readAll());
}

QByteArray file_bytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class OnboardingTest : public testing::MigratedDbTest {
 protected:
  void SetUp() override {
    MigratedDbTest::SetUp();
    qunsetenv("PROGRAMDATA");
    reset_cache();
    authority_ = std::make_unique<testing::FakeZatcaAuthority>(app_dir_.path() + "/authority");
  }
  void TearDown() override {
    authority_.reset();
    set_zatca_timeout_for_tests(0);
    MigratedDbTest::TearDown();
  }
  OnboardResult onboard(const QString& environment, const QString& invoice_type, const QString& otp = " 123456 ") {
    return CertificateManager(environment, profile(invoice_type)).onboard(otp);
  }
  // Whether the stored key is the key of the stored certificate.
  bool stored_pair_matches(ZatcaStorage& storage) {
    const Certificate certificate = load_certificate_from_b64(storage.load_certificate_b64());
    const PrivateKey key = load_private_key_pem(storage.load_private_key_pem());
    return EVP_PKEY_eq(X509_get0_pubkey(certificate.get()), key.get()) == 1;
  }

  std::unique_ptr<testing::FakeZatcaAuthority> authority_;
};

TEST_F(OnboardingTest, OnboardsAndStoresWhatTheToolsConfirm) {
  struct Case {
    const char* environment;
    const char* invoice_type;
    bool wrapped_tokens;
    QByteArray template_hex;
    QStringList documents;
  };
  const QStringList simplified = {"COMP-SIM-1", "COMP-SIM-CR-1", "COMP-SIM-DB-1"};
  const QStringList standard = {"COMP-STD-1", "COMP-STD-CR-1", "COMP-STD-DB-1"};
  const QList<Case> cases = {
      {"simulation", "0100", true, "0C155052455A415443412D436F64652D5369676E696E67", simplified},
      {"production", "1100", true, "0C125A415443412D436F64652D5369676E696E67", simplified + standard},
      {"sandbox", "1100", false, "0C155453545A415443412D436F64652D5369676E696E67", simplified + standard},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment);
    authority_->wrap_tokens = c.wrapped_tokens;
    const int before = authority_->requests().size();
    const OnboardResult result = onboard(c.environment, c.invoice_type);
    ASSERT_TRUE(result.success) << result.message.toStdString();
    EXPECT_EQ(result.status, "Connected");
    EXPECT_EQ(result.message, QStringLiteral("تم الربط بنجاح"));
    EXPECT_EQ(result.request_id, "30368");
    EXPECT_TRUE(authority_->problems().isEmpty()) << authority_->problems().join("\n").toStdString();

    QStringList expected_calls = {"compliance"};
    for (int i = 0; i < c.documents.size(); ++i) expected_calls << "compliance/invoices";
    expected_calls << "production/csids";
    EXPECT_EQ(authority_->calls().mid(before), expected_calls);
    QStringList documents;
    for (const QVariant& check : result.details.value("compliance_checks").toList())
      documents << check.toMap().value("document").toString();
    EXPECT_EQ(documents, c.documents);

    ZatcaStorage storage(kVat, c.environment);
    const QString csr = storage.csr_path();
    int code = 0;
    const QString text =
        run("openssl", {"req", "-in", csr, "-noout", "-verify", "-text", "-nameopt", "utf8,sep_comma_plus_space"}, &code);
    EXPECT_EQ(code, 0) << text.toStdString();
    EXPECT_TRUE(text.contains("verify OK")) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Subject: C=SA, OU=الفرع الرئيسي, O=متجر الاختبار, CN=POS-") + kVat))
        << text.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("DirName:/SN=1-Tarnu\\|2-POS\\|3-[0-9a-f-]{36}/UID=") + kVat +
                                   "/title=" + c.invoice_type + "/registeredAddress=Riyadh/businessCategory=Retail\n")
                    .match(text)
                    .hasMatch())
        << text.toStdString();
    const QString parsed = run("openssl", {"asn1parse", "-in", csr});
    EXPECT_TRUE(parsed.contains("1.3.6.1.4.1.311.20.2"));
    EXPECT_TRUE(parsed.contains("[HEX DUMP]:" + c.template_hex)) << parsed.toStdString();
    const QByteArray sent = QJsonDocument::fromJson(authority_->requests().at(before).body).object()["csr"].toString().toLatin1();
    EXPECT_EQ(QByteArray::fromBase64(sent), file_bytes(csr));

    const QString key_check = run("openssl", {"ec", "-in", storage.private_key_path(), "-check", "-noout", "-text"}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(key_check.contains("ASN1 OID: secp256k1")) << key_check.toStdString();
    EXPECT_TRUE(key_check.contains("EC Key valid."));
    EXPECT_TRUE(file_bytes(storage.private_key_path()).startsWith("-----BEGIN EC PRIVATE KEY-----"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(storage.private_key_path()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(QFile::exists(storage.private_key_path() + ".new"));

    // certificate.pem holds the certificate text, whichever form the token had.
    EXPECT_EQ(storage.load_certificate_b64(), authority_->production_certificate());
    const QString der_path = app_dir_.path() + "/production.der";
    QFile der(der_path);
    ASSERT_TRUE(der.open(QIODevice::WriteOnly));
    der.write(QByteArray::fromBase64(storage.load_certificate_b64().toLatin1()));
    der.close();
    EXPECT_EQ(run("openssl", {"x509", "-inform", "DER", "-in", der_path, "-noout", "-pubkey"}),
              run("openssl", {"pkey", "-in", storage.private_key_path(), "-pubout"}));
    const QString end = run("openssl", {"x509", "-inform", "DER", "-in", der_path, "-noout", "-enddate"})
                            .trimmed()
                            .mid(QStringLiteral("notAfter=").size())
                            .simplified();
    QDateTime end_time = QLocale::c().toDateTime(end, "MMM d HH:mm:ss yyyy 'GMT'");
    end_time.setTimeZone(QTimeZone::utc());
    ASSERT_TRUE(end_time.isValid()) << end.toStdString();
    EXPECT_EQ(result.certificate_expiry, end_time.toString("yyyy-MM-dd HH:mm:ss"));

    EXPECT_EQ(run("jq", {"-r", "keys_unsorted | join(\",\")", storage.config_path()}).trimmed(),
              "vat_number,environment,organization_name,invoice_type,request_id,certificate_expiry");
    const QByteArray config = file_bytes(storage.config_path());
    EXPECT_TRUE(config.contains(QStringLiteral("\n  \"organization_name\": \"متجر الاختبار\"").toUtf8())) << config.toStdString();
    const QJsonObject config_object = QJsonDocument::fromJson(config).object();
    EXPECT_EQ(config_object["vat_number"].toString(), kVat);
    EXPECT_EQ(config_object["environment"].toString(), c.environment);
    EXPECT_EQ(config_object["invoice_type"].toString(), c.invoice_type);
    EXPECT_EQ(config_object["request_id"].toString(), "30368");
    EXPECT_EQ(config_object["certificate_expiry"].toString(), result.certificate_expiry);

    const std::optional<QVariantMap> row = storage.load_credentials();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->value("secret").toString(), authority_->production_secret());
    EXPECT_EQ(row->value("binary_security_token").toString(), authority_->production_token());
    EXPECT_EQ(row->value("status").toString(), "Connected");
    const QString stored = run("sqlite3", {DB_PATH(), "SELECT secret FROM einvoicing_credentials WHERE environment = '" +
                                                          QString(c.environment) + "'"});
    EXPECT_FALSE(stored.trimmed().isEmpty());
    EXPECT_FALSE(stored.contains(authority_->production_secret()));
    EXPECT_FALSE(run("sqlite3", {DB_PATH(), ".dump"}).contains(authority_->production_secret()));

    EXPECT_EQ(CertificateManager(c.environment, profile(c.invoice_type)).test_connection(),
              std::make_pair(true, QStringLiteral("بيانات الربط سليمة")));
  }
}

TEST_F(OnboardingTest, LocalCheckNamesWhatIsWrong) {
  CertificateManager manager("simulation", profile("1100"));
  EXPECT_EQ(manager.test_connection(), std::make_pair(false, QStringLiteral("لا يوجد ربط فعال لهذه البيئة")));
  ASSERT_TRUE(manager.onboard("123456").success);
  ZatcaStorage& storage = manager.storage();
  const QString certificate = storage.load_certificate_b64();
  const QByteArray key = storage.load_private_key_pem();

  const PrivateKey own_key = load_private_key_pem(key);
  storage.save_certificate(QString::fromLatin1(authority_->authority().issue_der_for_key(own_key.get(), "old", -60).toBase64()));
  EXPECT_EQ(manager.test_connection(), std::make_pair(false, QStringLiteral("شهادة الإنتاج منتهية — أعد الربط")));
  storage.save_certificate(certificate);

  const PrivateKey foreign = generate_private_key();
  storage.save_private_key(private_key_to_pem(foreign.get()));
  EXPECT_EQ(manager.test_connection(), std::make_pair(false, QStringLiteral("المفتاح الخاص لا يطابق الشهادة")));
  storage.save_private_key(key);
  EXPECT_TRUE(manager.test_connection().first);

  QFile::remove(storage.certificate_path());
  const auto [passed, text] = manager.test_connection();
  EXPECT_FALSE(passed);
  EXPECT_TRUE(text.startsWith(QStringLiteral("تعذر التحقق: "))) << text.toStdString();
  storage.save_certificate(certificate);

  storage.update_status("Failed");
  EXPECT_EQ(manager.test_connection(), std::make_pair(false, QStringLiteral("لا يوجد ربط فعال لهذه البيئة")));
}

// Every failure of a later attempt: a failed result with its text, the first
// attempt's key still beside its certificate, the configuration untouched.
TEST_F(OnboardingTest, FailuresKeepTheWorkingPair) {
  CertificateManager manager("simulation", profile("1100"));
  ASSERT_TRUE(manager.onboard("123456").success);
  ZatcaStorage& storage = manager.storage();
  const QByteArray key = storage.load_private_key_pem();
  const QString certificate = storage.load_certificate_b64();
  const QByteArray config = file_bytes(storage.config_path());
  const QString secret = authority_->production_secret();

  testing::TlsTestServer silent(authority_->authority().localhost(), [](const TestHttpRequest&) { return TestHttpResponse{}; });
  silent.set_silent(true);
  silent.start();
  const quint16 closed_port = [&] {
    testing::TlsTestServer gone(authority_->authority().localhost(), [](const TestHttpRequest&) { return TestHttpResponse{}; });
    gone.start();
    const quint16 port = gone.port();
    gone.stop();
    return port;
  }();
  const QString long_arabic = QString(500, QChar(0x0628));
  QString address_part;  // emptied in the profile of the attempt
  const auto answer = [&](const QString& call, int status, const QByteArray& body, int count = 1) {
    return std::function<void()>(
        [this, call, status, body, count] { authority_->script = testing::FakeZatcaAuthority::answer_on(call, status, body, count); });
  };

  struct Case {
    const char* name;
    QString otp;
    std::function<void()> arrange;
    QString message_start;
    const char* stored_status;  // the row's status afterwards: a working pair stays as it was
    int requests;               // requests that reach the authority (-1: not counted)
  };
  const QList<Case> cases = {
      {"blank OTP", "   ", [] {}, QStringLiteral("رمز OTP مطلوب — يُولَّد من بوابة فاتورة (fatoora.zatca.gov.sa) لهذه البيئة"),
       "Connected", 0},
      {"incomplete national address", "123456", [&] { address_part = "building"; },
       QStringLiteral("العنوان الوطني للمنشأة غير مكتمل: رقم المبنى مطلوب من 4 أرقام"), "Connected", 0},
      {"wrong OTP", "000000", [] {}, QStringLiteral("رفض طلب شهادة الامتثال (HTTP 400): "), "Connected", 1},
      {"compliance reply without secret", "123456",
       answer("compliance", 200,
              (R"({"binarySecurityToken": "VE9LRU4=", "secret": "", "requestID": 7, "note": ")" + long_arabic +
               R"("})").toUtf8()),
       QStringLiteral("استجابة امتثال ناقصة: {\"binarySecurityToken\": \"VE9LRU4=\", \"requestID\": 7, \"note\": \"ببب"),
       "Connected", 1},
      {"compliance reply without token", "123456",
       answer("compliance", 200, R"({"secret": "SECRET-XYZ", "requestID": 7})"),
       QStringLiteral("استجابة امتثال ناقصة: {\"requestID\": 7}"), "Connected", 1},
      {"202 to the compliance certificate", "123456",
       answer("compliance", 202, R"({"dispositionMessage": "PENDING"})"),
       QStringLiteral("رفض طلب شهادة الامتثال (HTTP 202): "), "Connected", 1},
      {"COMP-STD-1 refused", "123456",
       answer("compliance/invoices", 400, R"({"validationResults": {"status": "ERROR"}, "message": "مرفوض"})", 4),
       QStringLiteral("فشل فحص الامتثال للوثيقة COMP-STD-1 (HTTP 400): {\"validationResults\": {\"status\": \"ERROR\"}, \"message\": \"مرفوض\"}"),
       "Connected", 5},
      {"202 to the production certificate", "123456",
       answer("production/csids", 202, R"({"secret": "SECRET-XYZ"})"),
       QStringLiteral("رفض طلب شهادة الإنتاج (HTTP 202): {}"), "Connected", 8},
      {"production reply without token", "123456",
       answer("production/csids", 200, R"({"secret": "SECRET-XYZ", "requestID": 9})"),
       QStringLiteral("لم تُستلم شهادة الإنتاج من الهيئة"), "Connected", 8},
      {"refused port", "123456", [&] { set_zatca_gateway_for_tests(QStringLiteral("https://127.0.0.1:%1").arg(closed_port)); },
       QStringLiteral("تعذر الاتصال بخوادم الهيئة: "), "Connected", -1},
      {"silent server", "123456",
       [&] {
         set_zatca_timeout_for_tests(1);
         set_zatca_gateway_for_tests(silent.url());
       },
       QStringLiteral("تعذر الاتصال بخوادم الهيئة: "), "Connected", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    storage.update_status("Connected");
    authority_->script = nullptr;
    set_zatca_gateway_for_tests(authority_->server().url());
    address_part.clear();
    c.arrange();
    const int before = authority_->requests().size();
    QVariantMap attempt = profile("1100");
    if (!address_part.isEmpty()) attempt.insert(address_part, "");
    const OnboardResult result = CertificateManager("simulation", attempt).onboard(c.otp);
    authority_->script = nullptr;
    set_zatca_gateway_for_tests(authority_->server().url());
    set_zatca_timeout_for_tests(0);

    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.status, "Failed");
    EXPECT_TRUE(result.message.startsWith(c.message_start)) << result.message.toStdString();
    EXPECT_FALSE(result.message.contains("SECRET-XYZ"));
    EXPECT_FALSE(result.message.contains(secret));
    if (c.requests >= 0) {
      EXPECT_EQ(authority_->requests().size() - before, c.requests);
    }
    EXPECT_EQ(storage.load_private_key_pem(), key);
    EXPECT_EQ(storage.load_certificate_b64(), certificate);
    EXPECT_EQ(file_bytes(storage.config_path()), config);
    EXPECT_TRUE(stored_pair_matches(storage));
    EXPECT_EQ(storage.load_credentials()->value("status").toString(), c.stored_status);
    EXPECT_EQ(storage.load_credentials()->value("secret").toString(), secret);
  }
  // Without a working pair a failure is what the row says.
  for (const char* before : {"Failed", "NotConnected"}) {
    storage.update_status(before);
    EXPECT_FALSE(CertificateManager("simulation", profile("1100")).onboard(QStringLiteral("000000")).success);
    EXPECT_EQ(storage.load_credentials()->value("status").toString(), "Failed") << before;
  }
  storage.update_status("ConnectedWithWarnings");
  EXPECT_FALSE(CertificateManager("simulation", profile("1100")).onboard(QStringLiteral("000000")).success);
  EXPECT_EQ(storage.load_credentials()->value("status").toString(), "ConnectedWithWarnings");
  // The incomplete compliance reply is cut to 400 characters after its prefix.
  answer("compliance", 200, (R"({"secret": "", "note": ")" + long_arabic + R"("})").toUtf8())();
  const OnboardResult cut = CertificateManager("simulation", profile("1100")).onboard(QStringLiteral("123456"));
  EXPECT_EQ(cut.message.size() - QStringLiteral("استجابة امتثال ناقصة: ").size(), 400);
  silent.stop();
}

TEST_F(OnboardingTest, UnreadableProductionTokenConnectsWithAWarning) {
  authority_->script = testing::FakeZatcaAuthority::answer_on(
      "production/csids", 200, R"({"binarySecurityToken": "bm90IGEgY2VydA==", "secret": "s", "requestID": 5})");
  const OnboardResult result = onboard("simulation", "0100");
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.status, "ConnectedWithWarnings");
  EXPECT_TRUE(result.message.startsWith(QStringLiteral("تم الربط بنجاح (تحذير: تعذر التحقق: "))) << result.message.toStdString();
  EXPECT_TRUE(result.message.endsWith(")"));
  EXPECT_EQ(result.certificate_expiry, "");
  EXPECT_EQ(ZatcaStorage(kVat, "simulation").load_credentials()->value("status"), "ConnectedWithWarnings");
}

TEST_F(OnboardingTest, ProfileAndEnvironmentErrors) {
  try {
    CertificateManager("simulation", {{"vat_number", "  "}});
    FAIL();
  } catch (const ZatcaConfigError& error) {
    EXPECT_EQ(error.message(), QStringLiteral("الرقم الضريبي مطلوب لبدء الربط"));
  }
  EXPECT_THROW(CertificateManager("staging", profile("1100")), std::invalid_argument);
  EXPECT_THROW(CertificateManager("simulation", {{"vat_number", "../x"}}), ZatcaConfigError);
  QVariantMap nameless = profile("1100");
  nameless.remove("organization_name");
  const OnboardResult result = CertificateManager("simulation", nameless).onboard("123456");
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, QStringLiteral("اسم المنشأة مطلوب لتوليد CSR"));
  EXPECT_TRUE(authority_->requests().isEmpty());
  EXPECT_FALSE(QFile::exists(ZatcaStorage(kVat, "simulation").private_key_path()));
}

}  // namespace
}  // namespace tarnu
