// Clearance and reporting of one signed document: the authority's verdicts,
// the cleared document, and what is sent.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "accounting_pos/einvoicing_zatca/clearance.h"
#include "accounting_pos/einvoicing_zatca/exceptions.h"
#include "support/fake_zatca_authority.h"

namespace tarnu {
namespace {

using testing::TestHttpRequest;
using testing::TestHttpResponse;

// The Arabic text makes the encoding matter: the body check fails unless the XML is turned into
// UTF-8 before base64.
const QString kXml = QStringLiteral("<Invoice>فاتورة</Invoice>");
// Both submission functions look up these two keys and throw when one is absent.
const QVariantMap kCredentials = {{"binary_security_token", "PTOK"}, {"secret", "PSEC"}};

// Runs the submission functions through a real client against a fake authority working in a
// temporary directory. `authority_` is declared after `dir_`, so it is destroyed first, while its
// directory still exists.
class ClearanceTest : public ::testing::Test {
 protected:
  void SetUp() override { authority_ = std::make_unique<testing::FakeZatcaAuthority>(dir_.path()); }
  // The script runs later, when a request arrives, so it captures the status and body by value. It
  // ignores its arguments and gives the same reply on any path until answer() is called again.
  void answer(int status, const QByteArray& body) {
    authority_->script = [status, body](const QString&, const TestHttpRequest&) -> std::optional<TestHttpResponse> {
      TestHttpResponse response;
      response.status = status;
      response.headers = {{"Content-Type", "application/json"}};
      response.body = body;
      return response;
    };
  }
  QTemporaryDir dir_;
  std::unique_ptr<testing::FakeZatcaAuthority> authority_;
};

// Acceptance needs both a 200 or 202 status and the matching verdict, compared without regard to
// case or surrounding blanks. A 200 then yields the verdict word and a 202 yields WARNING;
// everything else is FAILED. For example, 201 with REPORTED fails on its status, and 200 with
// NOT_CLEARED fails on its verdict.
TEST_F(ClearanceTest, VerdictsBecomeOutcomes) {
  const QByteArray cleared = QStringLiteral("<Invoice>مخلّصة</Invoice>").toUtf8().toBase64();
  struct Case {
    const char* name;
    bool clearance;
    int status;
    QByteArray body;
    bool accepted;
    const char* word;
    QString cleared_xml;
  };
  // A cleared document is passed on only when the submission was accepted: the 400 and NOT_CLEARED
  // cases carry one and still expect empty text. The reverse does not hold, since a document that
  // cannot be decoded, through wrong padding or bytes that are not UTF-8, leaves the text empty
  // but the invoice stays CLEARED.
  const QList<Case> cases = {
      {"cleared", true, 200, R"({"clearanceStatus": "CLEARED", "clearedInvoice": ")" + cleared + "\"}", true, "CLEARED",
       QStringLiteral("<Invoice>مخلّصة</Invoice>")},
      {"cleared with warnings", true, 202, R"({"clearanceStatus": "CLEARED"})", true, "WARNING", ""},
      {"reported in lower case", false, 200, R"({"reportingStatus": "reported"})", true, "REPORTED", ""},
      {"reported with blanks", false, 200, R"({"reportingStatus": " REPORTED "})", true, "REPORTED", ""},
      {"reported with warnings", false, 202, R"({"reportingStatus": "REPORTED", "validationResults": {"warningMessages": [{"message": "w"}]}})",
       true, "WARNING", ""},
      {"not cleared", true, 200, R"({"clearanceStatus": "NOT_CLEARED", "clearedInvoice": ")" + cleared + "\"}", false,
       "FAILED", ""},
      {"not reported", false, 200, R"({"reportingStatus": "NOT_REPORTED"})", false, "FAILED", ""},
      {"400 with a cleared document", true, 400, R"({"clearanceStatus": "CLEARED", "clearedInvoice": ")" + cleared + "\"}",
       false, "FAILED", ""},
      {"401 empty", false, 401, "", false, "FAILED", ""},
      {"500 HTML", true, 500, "<html>down</html>", false, "FAILED", ""},
      {"303", true, 303, R"({"clearanceStatus": "CLEARED"})", false, "FAILED", ""},
      {"201", false, 201, R"({"reportingStatus": "REPORTED"})", false, "FAILED", ""},
      {"200 without verdict", true, 200, R"({"validationResults": {}})", false, "FAILED", ""},
      {"verdict false", false, 200, R"({"reportingStatus": false})", false, "FAILED", ""},
      {"cleared document with wrong padding", true, 200, R"({"clearanceStatus": "CLEARED", "clearedInvoice": "QQ="})",
       true, "CLEARED", ""},
      {"cleared document not UTF-8", true, 200, R"({"clearanceStatus": "CLEARED", "clearedInvoice": "//4="})", true,
       "CLEARED", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.status, c.body);
    ZatcaApiClient client(QStringLiteral("simulation"));
    const SubmissionOutcome outcome = c.clearance ? clear_signed_invoice(client, kCredentials, "H=", "U-1", kXml)
                                                  : report_signed_invoice(client, kCredentials, "H=", "U-1", kXml);
    EXPECT_EQ(outcome.value("accepted").toBool(), c.accepted);
    EXPECT_EQ(outcome.value("status").toString(), c.word);
    EXPECT_EQ(outcome.value("http_status").toInt(), c.status);
    // The key is there for every clearance, even a failed one, and absent for every report, so its
    // presence says which call was made and not whether a document came back.
    EXPECT_EQ(outcome.contains("cleared_xml"), c.clearance);
    // The five shared keys are accepted, status, http_status, response and response_json;
    // clearance adds cleared_xml as the sixth.
    EXPECT_EQ(outcome.size(), c.clearance ? 6 : 5);
    if (c.clearance) {
      EXPECT_EQ(outcome.value("cleared_xml").toString(), c.cleared_xml);
    }
    const QJsonDocument json = QJsonDocument::fromJson(outcome.value("response_json").toByteArray());
    EXPECT_TRUE(json.isObject());
    // The map and the JSON text must describe the same reply, including the HTML page and the
    // empty body.
    EXPECT_EQ(json.object().toVariantMap(), outcome.value("response").toMap());

    // The fake keeps requests from earlier cases, so the newest one belongs to this pass.
    const TestHttpRequest sent = authority_->requests().last();
    EXPECT_TRUE(sent.path.endsWith(c.clearance ? "/invoices/clearance/single" : "/invoices/reporting/single"));
    EXPECT_EQ(sent.header("Clearance-Status"), c.clearance ? "1" : "0");
    EXPECT_EQ(QJsonDocument::fromJson(sent.body).object().value("invoice").toString().toLatin1(), kXml.toUtf8().toBase64());
  }
}

// The escaped letters must come back as readable Arabic, and "reportingStatus" must stay ahead of
// "a". Rebuilding the text from the sorted map would move "a" to the front.
TEST_F(ClearanceTest, RepliesKeepTheirArabicAndTheirOrder) {
  answer(400, R"({"reportingStatus": "NOT_REPORTED", "errors": [{"message": "\u0631\u0642\u0645 \u062e\u0627\u0637\u0626"}], "a": 1})");
  ZatcaApiClient client(QStringLiteral("simulation"));
  const SubmissionOutcome outcome = report_signed_invoice(client, kCredentials, "H=", "U", kXml);
  EXPECT_EQ(outcome.value("response_json").toString(),
            QStringLiteral(R"({"reportingStatus": "NOT_REPORTED", "errors": [{"message": "رقم خاطئ"}], "a": 1})"));
  answer(401, "");
  EXPECT_EQ(report_signed_invoice(client, kCredentials, "H=", "U", kXml).value("response_json").toString(), "{}");
}

// Each of the first two calls lacks a different key, the token and then the secret. Both must fail
// before anything is sent, which the empty request list confirms while the server is still
// running.
TEST_F(ClearanceTest, MissingCredentialsAndAnUnreachableAuthorityAreErrors) {
  ZatcaApiClient client(QStringLiteral("simulation"));
  EXPECT_THROW(clear_signed_invoice(client, {{"secret", "s"}}, "H", "U", kXml), std::out_of_range);
  EXPECT_THROW(report_signed_invoice(client, {{"binary_security_token", "t"}}, "H", "U", kXml), std::out_of_range);
  EXPECT_TRUE(authority_->requests().isEmpty());
  authority_->server().stop();
  // A lost connection is thrown, not reported as a FAILED outcome, so callers can tell an invoice
  // the authority refused from one that got no answer.
  EXPECT_THROW(clear_signed_invoice(client, kCredentials, "H", "U", kXml), ZatcaApiError);
}

}  // namespace
}  // namespace tarnu
