// The signing request's content, the compliance sample chain and the
// production certificate reply, each against the fake authority where it
// takes one.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "accounting_pos/einvoicing_zatca/compliance.h"
#include "accounting_pos/einvoicing_zatca/config.h"
#include "accounting_pos/einvoicing_zatca/crypto.h"
#include "accounting_pos/einvoicing_zatca/csr_generator.h"
#include "accounting_pos/einvoicing_zatca/exceptions.h"
#include "accounting_pos/einvoicing_zatca/production.h"
#include "support/fake_zatca_authority.h"

namespace tarnu {
namespace {

using testing::TestHttpRequest;
using testing::TestHttpResponse;

const PrivateKey& shared_key() {
  static const PrivateKey key = generate_private_key();
  return key;
}

// `openssl req -text` of a request, names in UTF-8.
QString request_text(const QByteArray& pem) {
  QProcess process;
  process.start("openssl", {"req", "-noout", "-text", "-nameopt", "utf8,sep_comma_plus_space"});
  process.write(pem);
  process.closeWriteChannel();
  process.waitForFinished(30000);
  return QString::fromUtf8(process.readAllStandardOutput());
}

QString serial_of(const QString& text) {
  return QRegularExpression("DirName:/SN=([^/]*)/").match(text).captured(1);
}

TEST(BuildCsr, DefaultsAndGivenValues) {
  const QVariantMap minimal = {{"vat_number", " 300000000000003 "}, {"organization_name", QStringLiteral("شركة")}};
  const auto [pem, b64] = build_csr(shared_key().get(), minimal, QStringLiteral(" PRODUCTION "));
  EXPECT_EQ(QByteArray::fromBase64(b64.toLatin1()), pem);
  EXPECT_FALSE(b64.contains('\n'));
  for (const QByteArray& line : pem.split('\n')) {
    EXPECT_TRUE(line.startsWith("-----") || line.size() <= 64) << line.toStdString();
  }
  const QString text = request_text(pem);
  EXPECT_TRUE(text.contains(QStringLiteral("Subject: C=SA, OU=Main Branch, O=شركة, CN=POS-300000000000003")))
      << text.toStdString();
  EXPECT_TRUE(text.contains("/UID=300000000000003/title=1100/registeredAddress=Riyadh/businessCategory=Retail"));
  EXPECT_TRUE(text.contains("ZATCA-Code-Signing"));
  const QString serial = serial_of(text);
  EXPECT_TRUE(QRegularExpression("^1-Tarnu\\|2-POS\\|3-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$")
                  .match(serial)
                  .hasMatch())
      << serial.toStdString();
  EXPECT_EQ(serial.size(), 52);
  EXPECT_NE(serial_of(request_text(build_csr(shared_key().get(), minimal, "simulation").first)), serial);

  QVariantMap given = minimal;
  given.insert("serial_number", "  1-A|2-B|3-C ");
  given.insert("organization_unit", "   ");
  given.insert("address", " Jeddah ");
  given.insert("invoice_type", "0100");
  const QString other = request_text(build_csr(shared_key().get(), given, "sandbox").first);
  EXPECT_EQ(serial_of(other), "1-A|2-B|3-C");
  EXPECT_TRUE(other.contains(QStringLiteral("OU=, O=شركة"))) << other.toStdString();
  EXPECT_TRUE(other.contains(QStringLiteral("/title=0100/registeredAddress=Jeddah/")));
}

TEST(BuildCsr, RefusesMissingValuesInOrder) {
  struct Case {
    QVariantMap profile;
    QString environment;
    QString message;
  };
  const QList<Case> cases = {
      {{{"vat_number", "   "}, {"organization_name", "x"}}, "staging", QStringLiteral("الرقم الضريبي مطلوب لتوليد CSR")},
      {{{"vat_number", "3"}}, "staging", QStringLiteral("اسم المنشأة مطلوب لتوليد CSR")},
  };
  for (const Case& c : cases) {
    try {
      build_csr(shared_key().get(), c.profile, c.environment);
      ADD_FAILURE() << "accepted";
    } catch (const ZatcaConfigError& error) {
      EXPECT_EQ(error.message(), c.message);
    }
  }
  EXPECT_THROW(build_csr(shared_key().get(), {{"vat_number", "3"}, {"organization_name", "x"}}, "staging"),
               std::invalid_argument);
}

TEST(BuildCsr, Utf8StringHasAOneByteLength) {
  const QByteArray short_form = _asn1_utf8_string(QString(127, 'a'));
  EXPECT_EQ(short_form.size(), 129);
  EXPECT_EQ(short_form.left(2), QByteArray("\x0C\x7F"));
  EXPECT_EQ(_asn1_utf8_string("ZATCA-Code-Signing").left(2), QByteArray("\x0C\x12"));
  EXPECT_THROW(_asn1_utf8_string(QString(128, 'a')), ZatcaConfigError);
  EXPECT_THROW(_asn1_utf8_string(QString(64, QChar(0x0628))), ZatcaConfigError);
}

TEST(ComplianceSamples, FlagsChooseTheSet) {
  const QList<QPair<QString, int>> cases = {{"0100", 3}, {"1100", 6}, {"1000", 6}, {"", 3}, {" 1100", 3}};
  for (const auto& [flags, count] : cases) {
    const QList<QVariantMap> samples = _sample_documents({{"name", "ignored"}}, flags);
    ASSERT_EQ(samples.size(), count) << flags.toStdString();
    EXPECT_EQ(samples[0].value("invoice_no"), "COMP-SIM-1");
    EXPECT_EQ(samples[2].value("original_invoice_no"), "COMP-SIM-1");
    if (count == 6) {
      EXPECT_EQ(samples[3].value("customer_tax_number"), "399999999800003");
      EXPECT_EQ(samples[5].value("invoice_no"), "COMP-STD-DB-1");
    }
  }
}

class AuthorityTest : public ::testing::Test {
 protected:
  void SetUp() override { authority_ = std::make_unique<testing::FakeZatcaAuthority>(dir_.path()); }
  // A compliance token and secret for shared_key().
  std::pair<QString, QString> compliance(ZatcaApiClient& client) {
    const QVariantMap profile = {{"vat_number", "300000000000003"}, {"organization_name", "x"}};
    const QVariantMap reply =
        client.request_compliance_csid(build_csr(shared_key().get(), profile, client.environment()).second, "123456")
            .response;
    return {reply.value("binarySecurityToken").toString(), reply.value("secret").toString()};
  }
  void script(const QString& on_call, int status, const QByteArray& body, int on_count = 1) {
    authority_->script = testing::FakeZatcaAuthority::answer_on(on_call, status, body, on_count);
  }
  QTemporaryDir dir_;
  std::unique_ptr<testing::FakeZatcaAuthority> authority_;
  const QVariantMap seller_ = {{"name", QStringLiteral("متجر")}, {"vat_number", "300000000000003"},
                               {"street", QStringLiteral("شارع الملك فهد")}, {"building", "1234"},
                               {"district", QStringLiteral("العليا")},       {"city", QStringLiteral("الرياض")},
                               {"postal", "12211"}};
};

TEST_F(AuthorityTest, SampleChainGoesOnThroughWarnings) {
  ZatcaApiClient client("simulation");
  const auto [token, secret] = compliance(client);
  authority_->warn_icv = 2;
  const QList<ComplianceCheckResult> results =
      run_compliance_checks(client, token, secret, shared_key().get(), seller_, "1100");
  ASSERT_EQ(results.size(), 6);
  EXPECT_EQ(results[1].value("http_status"), 202);
  EXPECT_EQ(results[1].value("document"), "COMP-SIM-CR-1");
  EXPECT_TRUE(authority_->problems().isEmpty()) << authority_->problems().join('\n').toStdString();
}

TEST_F(AuthorityTest, RefusedSampleStopsTheRunWithItsName) {
  ZatcaApiClient client("simulation");
  const auto [token, secret] = compliance(client);
  const QString long_text(900, QChar(0x0628));
  script("compliance/invoices", 400, (R"({"errors": [")" + long_text + R"("]})").toUtf8(), 4);
  const int before = authority_->requests().size();
  try {
    run_compliance_checks(client, token, secret, shared_key().get(), seller_, "1100");
    FAIL() << "no error";
  } catch (const ZatcaComplianceError& error) {
    const QString prefix = QStringLiteral("فشل فحص الامتثال للوثيقة COMP-STD-1 (HTTP 400): ");
    ASSERT_TRUE(error.message().startsWith(prefix)) << error.message().toStdString();
    EXPECT_EQ(error.message().size() - prefix.size(), 800);
    EXPECT_TRUE(error.message().contains(QStringLiteral("{\"errors\": [\"ببب")));
    EXPECT_EQ(error.status_code(), 400);
    EXPECT_EQ(error.response().value("errors").toList().value(0).toString(), long_text);
  }
  EXPECT_EQ(authority_->requests().size() - before, 4);
}

TEST_F(AuthorityTest, ProductionRepliesBecomeCredentials) {
  ZatcaApiClient client("simulation");
  const QByteArray certificate = authority_->authority().issue_der_for_key(shared_key().get(), "p").toBase64();
  struct Case {
    const char* name;
    QByteArray body;
    QString token, secret, request_id;
    bool has_expiry;
    QVariantMap raw;
  };
  const QList<Case> cases = {
      {"full reply", R"({"binarySecurityToken": ")" + certificate.toBase64() + R"(", "secret": "s", "requestID": 1234567890123})",
       QString::fromLatin1(certificate.toBase64()), "s", "1234567890123", true, {}},
      {"no request id", R"({"binarySecurityToken": ")" + certificate + R"(", "secret": "s", "requestID": ""})",
       QString::fromLatin1(certificate), "s", "77", true, {}},
      {"empty body", "", "", "", "77", false, {}},
      {"not JSON", "oops", "", "", "77", false, {{"raw", "oops"}}},
      {"unreadable token", R"({"binarySecurityToken": "bm90", "secret": "s", "requestID": 5})", "bm90", "s", "5", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script("production/csids", 200, c.body);
    const ProductionCredentials credentials = request_production_certificate(client, "T", "S", "77");
    EXPECT_EQ(credentials.value("binary_security_token").toString(), c.token);
    EXPECT_EQ(credentials.value("secret").toString(), c.secret);
    EXPECT_EQ(credentials.value("request_id").toString(), c.request_id);
    EXPECT_EQ(!credentials.value("certificate_expiry").toString().isEmpty(), c.has_expiry);
    if (c.has_expiry) {
      EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")
                      .match(credentials.value("certificate_expiry").toString())
                      .hasMatch());
    }
    if (!c.raw.isEmpty()) {
      EXPECT_EQ(credentials.value("raw").toMap(), c.raw);
    }
  }
  script("production/csids", 202, R"({"binarySecurityToken": "x"})");
  EXPECT_THROW(request_production_certificate(client, "T", "S", "77"), ZatcaApiError);
}

}  // namespace
}  // namespace tarnu
