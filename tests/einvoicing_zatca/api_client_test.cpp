// The authority API client against a recording HTTPS server on 127.0.0.1:
// the headers and bodies of the five calls, how replies become maps, the
// certificate refusals and an authority that cannot be reached.

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QTemporaryDir>

#include <functional>

#include "accounting_pos/einvoicing_zatca/api_client.h"
#include "accounting_pos/einvoicing_zatca/exceptions.h"
#include "support/tls_test_server.h"

namespace tarnu {
namespace {

using testing::TestHttpRequest;
using testing::TestHttpResponse;

// A server that answers with `reply` and keeps every request.
class ApiClientTest : public ::testing::Test {
 protected:
  // The recording handler captures `this`, so requests can arrive only while the fixture's members
  // exist. The extra CA file goes in next to the gateway address because the client speaks HTTPS
  // to a server whose certificate comes from the test's own authority. Clients must be built after
  // this point to pick up the address.
  void SetUp() override {
    ca_ = std::make_unique<testing::TestCertificateAuthority>(dir_.filePath("ca"));
    server_ = std::make_unique<testing::TlsTestServer>(ca_->localhost(), [this](const TestHttpRequest& request) {
      QMutexLocker lock(&mutex_);
      requests_ << request;
      return reply_;
    });
    server_->start();
    set_extra_ca_file_for_tests(ca_->ca_file());
    set_zatca_gateway_for_tests(server_->url());
  }
  // Stopping the server comes first because `mutex_`, `requests_` and `reply_` are declared after
  // `server_` and so are destroyed before it; a handler still running then would touch dead
  // members. The three settings live outside the fixture, so leaving them set would carry over
  // into later tests. An empty gateway brings back the built-in address, and 0 ends the shortened
  // time-out.
  void TearDown() override {
    server_->stop();
    set_zatca_gateway_for_tests(QString());
    set_extra_ca_file_for_tests(QString());
    set_zatca_timeout_for_tests(0);
  }
  // Set the reply before making the client call that should receive it. The header list is
  // replaced whole, so a header appended for one case, such as Location, is gone in the next.
  void answer(int status, const QByteArray& body, const QByteArray& type = "application/json") {
    reply_.status = status;
    reply_.body = body;
    reply_.headers = {{"Content-Type", type}};
  }
  // Returns a copy taken under the lock, or a default request when nothing has arrived, so a
  // missing request shows up as failed comparisons rather than a read past an empty list.
  TestHttpRequest last() {
    QMutexLocker lock(&mutex_);
    return requests_.isEmpty() ? TestHttpRequest{} : requests_.last();
  }
  int count() {
    QMutexLocker lock(&mutex_);
    return requests_.size();
  }

  QTemporaryDir dir_;
  std::unique_ptr<testing::TestCertificateAuthority> ca_;
  std::unique_ptr<testing::TlsTestServer> server_;
  // Held by the handler while it records a request and copies `reply_`, and by last() and count()
  // while they read the list.
  QMutex mutex_;
  QList<TestHttpRequest> requests_;
  TestHttpResponse reply_;
};

// The lookup ignores blanks and case, yet environment() hands back " Simulation " untouched. Only
// base addresses are read here, which is why the test may switch to the real gateway address
// without contacting it; the final count of 0 confirms that the constructors send nothing.
TEST_F(ApiClientTest, EnvironmentSelectsItsBaseUrlAndKeepsTheNameAsGiven) {
  const ZatcaApiClient client(QStringLiteral(" Simulation "));
  EXPECT_EQ(client.environment(), QStringLiteral(" Simulation "));
  EXPECT_EQ(client.base_url(), server_->url() + QStringLiteral("/e-invoicing/simulation"));
  EXPECT_EQ(ZatcaApiClient(QStringLiteral("production")).base_url(), server_->url() + "/e-invoicing/core");
  set_zatca_gateway_for_tests(QString());
  EXPECT_EQ(ZatcaApiClient(QStringLiteral("sandbox")).base_url(),
            QStringLiteral("https://gw-fatoora.zatca.gov.sa/e-invoicing/developer-portal"));
  // FAIL() records the failure and returns from the test instead of throwing, so it cannot be
  // mistaken for the expected exception.
  try {
    ZatcaApiClient unknown(QStringLiteral("staging"));
    FAIL() << "an unknown environment was accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_EQ(QString::fromUtf8(error.what()), QStringLiteral("بيئة ZATCA غير معروفة: staging"));
  }
  EXPECT_EQ(count(), 0);
}

// Each call's path, headers (in order) and body, as the server received them.
TEST_F(ApiClientTest, FiveCallsCarryTheirHeadersAndBodies) {
  // The certificate calls throw on a status other than 200, so a plain 200 with an empty object
  // lets every case return and leaves only the request to examine.
  answer(200, "{}");
  ZatcaApiClient client(QStringLiteral("sandbox"));
  const QByteArray base = "/e-invoicing/developer-portal";
  const QList<QPair<QByteArray, QByteArray>> common = {
      {"Accept", "application/json"}, {"Accept-Language", "en"}, {"Accept-Version", "V2"},
      {"Content-Type", "application/json"}};
  // Basic credentials are the token and secret joined by a colon, then base64. Compliance and
  // production use different pairs, so a mix-up between them would show.
  const QByteArray compliance_auth = "Basic " + QByteArray("TOK:SEC").toBase64();
  const QByteArray production_auth = "Basic " + QByteArray("PTOK:PSEC").toBase64();
  struct Case {
    const char* name;
    std::function<void()> call;
    QByteArray path;
    QList<QPair<QByteArray, QByteArray>> extra;  // after the four common ones
    QByteArray body;
  };
  // Edge cases among the plain ones: "  987654 " is sent trimmed, an empty OTP leaves the header
  // out altogether, and the numeric request id travels as JSON text. Empty credentials still
  // produce an Authorization header, since the lone colon encodes to "Og==".
  const QList<Case> cases = {
      {"compliance certificate", [&] { client.request_compliance_csid("Q1NS", "  987654 "); },
       base + "/compliance", {{"OTP", "987654"}}, R"({"csr": "Q1NS"})"},
      {"compliance certificate without OTP", [&] { client.request_compliance_csid("Q1NS", ""); },
       base + "/compliance", {}, R"({"csr": "Q1NS"})"},
      {"compliance sample", [&] { client.submit_compliance_invoice("TOK", "SEC", "H=", "u-1", "PEk+"); },
       base + "/compliance/invoices", {{"Authorization", compliance_auth}},
       R"({"invoiceHash": "H=", "uuid": "u-1", "invoice": "PEk+"})"},
      {"production certificate", [&] { client.request_production_csid("TOK", "SEC", 1234567890123LL); },
       base + "/production/csids", {{"Authorization", compliance_auth}},
       R"({"compliance_request_id": "1234567890123"})"},
      {"reporting", [&] { client.report_invoice("PTOK", "PSEC", "H=", "u-2", "PEk+"); },
       base + "/invoices/reporting/single", {{"Clearance-Status", "0"}, {"Authorization", production_auth}},
       R"({"invoiceHash": "H=", "uuid": "u-2", "invoice": "PEk+"})"},
      {"clearance", [&] { client.clear_invoice("PTOK", "PSEC", "H=", "u-3", "PEk+"); },
       base + "/invoices/clearance/single", {{"Clearance-Status", "1"}, {"Authorization", production_auth}},
       R"({"invoiceHash": "H=", "uuid": "u-3", "invoice": "PEk+"})"},
      {"empty credentials", [&] { client.report_invoice("", "", "H=", "u-4", "PEk+"); },
       base + "/invoices/reporting/single", {{"Clearance-Status", "0"}, {"Authorization", "Basic Og=="}},
       R"({"invoiceHash": "H=", "uuid": "u-4", "invoice": "PEk+"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.call();
    const TestHttpRequest request = last();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, c.path);
    QList<QPair<QByteArray, QByteArray>> ours;
    // The HTTP layer may add headers of its own, so only the names the client is responsible for
    // are kept. The names match by exact case, and a header spelled differently would be dropped
    // here and missed in the comparison below.
    for (const auto& header : request.headers) {
      static const QList<QByteArray> names = {"Accept", "Accept-Language", "Accept-Version", "Content-Type", "OTP",
                                              "Clearance-Status", "Authorization"};
      if (names.contains(header.first)) ours << header;
    }
    // List equality also fixes the order: the four common headers, then the extras as listed in
    // the case.
    EXPECT_EQ(ours, common + c.extra);
    // Compared byte for byte, so key order and the space after each colon and comma are part of
    // the expectation.
    EXPECT_EQ(request.body, c.body);
  }
}

TEST_F(ApiClientTest, RepliesBecomeMapsWhateverTheirStatus) {
  ZatcaApiClient client(QStringLiteral("simulation"));
  struct Case {
    const char* name;
    int status;
    QByteArray body;
    QVariantMap response;
    QByteArray json;
  };
  // With the six characters of "<html>" in front, this page is 2606 characters long and must come
  // back cut to 2000. The next body sits exactly on that limit and must come back whole.
  const QByteArray page(2600, 'x');
  const QByteArray exact(2000, 'y');
  // QVariantMap sorts its keys, so the order "z" before "a" can be checked only through
  // `response_json`. An empty `json` field means the text is not compared for that case. The large
  // number does not fit in 32 bits and must survive unrounded.
  const QList<Case> cases = {
      {"json kept in order with Arabic",
       400,
       R"({"z": 1, "a": {"m": "خطأ", "b": [1, "\u0628"]}, "big": 1234567890123})",
       {{"z", 1}, {"a", QVariantMap{{"m", QStringLiteral("خطأ")}, {"b", QVariantList{1, QStringLiteral("ب")}}}}, {"big", 1234567890123LL}},
       R"({"z": 1, "a": {"m": "خطأ", "b": [1, "ب"]}, "big": 1234567890123})"},
      {"empty body", 401, "", {}, "{}"},
      {"HTML page", 500, "<html>" + page, {{"raw", QString::fromLatin1(("<html>" + page).left(2000))}}, ""},
      {"exactly 2000 characters", 500, exact, {{"raw", QString::fromLatin1(exact)}}, ""},
      {"redirect is not followed", 303, R"({"clearanceStatus": "CLEARED"})", {{"clearanceStatus", "CLEARED"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.status, c.body);
    // A Location is needed for the redirect to be followable at all; the request count after the
    // loop then shows that it was not followed.
    if (c.status == 303) reply_.headers.append(qMakePair(QByteArray("Location"), QByteArray("/elsewhere")));
    const ZatcaReply reply = client.clear_invoice("T", "S", "H", "U", "X");
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.response, c.response);
    if (!c.json.isEmpty()) {
      EXPECT_EQ(reply.response_json, c.json);
    }
    // Holds for the empty and HTML bodies too, so readers of `response_json` can parse it as an
    // object without looking at the status.
    EXPECT_TRUE(QJsonDocument::fromJson(reply.response_json).isObject());
  }
  // One request per call: a followed redirect or a repeated attempt would raise the count above
  // the number of cases.
  EXPECT_EQ(count(), static_cast<int>(cases.size()));
}

// Status alone decides success here: a 200 with an empty body passes and gives an empty map, while
// a 202 throws even though it carries a token and a secret.
TEST_F(ApiClientTest, CertificateRequestsSucceedOnlyWith200AndHideCredentialsWhenRefused) {
  ZatcaApiClient client(QStringLiteral("simulation"));
  answer(200, "");
  EXPECT_TRUE(client.request_compliance_csid("Q", "1").response.isEmpty());
  answer(202, R"({"binarySecurityToken": "TOKEN-VALUE", "secret": "SECRET-VALUE", "message": "قيد المراجعة"})");
  for (int production = 0; production < 2; ++production) {
    SCOPED_TRACE(production);
    try {
      if (production)
        client.request_production_csid("T", "S", "7");
      else
        client.request_compliance_csid("Q", "1");
      FAIL() << "202 was accepted";
    } catch (const ZatcaApiError& error) {
      const QString prefix = production ? QStringLiteral("رفض طلب شهادة الإنتاج (HTTP 202): ")
                                        : QStringLiteral("رفض طلب شهادة الامتثال (HTTP 202): ");
      EXPECT_TRUE(error.message().startsWith(prefix)) << error.message().toStdString();
      EXPECT_TRUE(error.message().contains(QStringLiteral("قيد المراجعة")));
      // The message leaves out the token and secret but keeps the authority's own explanation. The
      // exception's response() still holds the complete reply, so code that prints that map would
      // print the secret.
      EXPECT_FALSE(error.message().contains("SECRET-VALUE"));
      EXPECT_FALSE(error.message().contains("TOKEN-VALUE"));
      EXPECT_EQ(error.status_code(), 202);
      EXPECT_EQ(error.response().value("secret"), "SECRET-VALUE");
    }
  }
}

// Both ways of getting no reply must look the same to the caller: an API error with no status and
// an empty response, which tells them apart from a refusal that came with an HTTP status.
TEST_F(ApiClientTest, UnreachableAuthorityIsAConnectionErrorWithoutStatus) {
  // A silent server (time-out shortened) and a closed port.
  testing::TlsTestServer silent(ca_->localhost(), [](const TestHttpRequest&) { return TestHttpResponse{}; });
  silent.set_silent(true);
  silent.start();
  // Keeps the silent case to about a second; TearDown puts the normal time-out back.
  set_zatca_timeout_for_tests(1);
  // Starting a server yields a port that was free, and stopping it leaves nothing listening there,
  // so the connection attempt is refused rather than answered.
  const quint16 closed_port = [&] {
    testing::TlsTestServer gone(ca_->localhost(), [](const TestHttpRequest&) { return TestHttpResponse{}; });
    gone.start();
    const quint16 port = gone.port();
    gone.stop();
    return port;
  }();
  for (const QString& gateway : {silent.url(), QStringLiteral("https://127.0.0.1:%1").arg(closed_port)}) {
    SCOPED_TRACE(gateway.toStdString());
    set_zatca_gateway_for_tests(gateway);
    ZatcaApiClient client(QStringLiteral("production"));
    try {
      client.report_invoice("T", "S", "H", "U", "X");
      FAIL() << "no error";
    } catch (const ZatcaApiError& error) {
      EXPECT_TRUE(error.message().startsWith(QStringLiteral("تعذر الاتصال بخوادم الهيئة: ")));
      // Being longer than the prefix shows that some cause follows it, without tying the test to
      // the wording of the network library.
      EXPECT_GT(error.message().size(), QStringLiteral("تعذر الاتصال بخوادم الهيئة: ").size());
      EXPECT_FALSE(error.status_code().has_value());
      EXPECT_TRUE(error.response().isEmpty());
    }
  }
  silent.stop();
}

// The certificate text is the base64 of the DER bytes, and a wrapped token is that text encoded
// once more. Exactly one layer may come off: the bare certificate text is also valid base64, but
// decoding it would give binary DER, so it must return unchanged. Base64 that holds no certificate
// and an empty token also pass through as they are.
TEST(ZatcaTokenForm, AuthorityWrappingIsUnwrappedOnceOtherTextsStay) {
  QTemporaryDir dir;
  testing::TestCertificateAuthority ca(dir.filePath("ca"));
  EVP_PKEY* key = EVP_EC_gen("P-256");
  const QString certificate = QString::fromLatin1(ca.issue_der_for_key(key, "x").toBase64());
  EVP_PKEY_free(key);
  EXPECT_EQ(certificate_text_of_token(QString::fromLatin1(certificate.toLatin1().toBase64())), certificate);
  EXPECT_EQ(certificate_text_of_token(certificate), certificate);
  EXPECT_EQ(certificate_text_of_token(QStringLiteral("bm90IGEgY2VydA==")), QStringLiteral("bm90IGEgY2VydA=="));
  EXPECT_EQ(certificate_text_of_token(QString()), QString());
}

}  // namespace
}  // namespace tarnu
