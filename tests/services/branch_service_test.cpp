/*
 * Checks branch identity, the catalogue lock, the cloud client, registration and the catalogue
 * pull against a prepared database and local HTTPS test servers. The fixtures build on one
 * another: BranchTest writes and reads rows, CloudClientTest adds a server with canned answers,
 * RegistrationTest adds a fake cloud that knows accounts, and CatalogPullTest registers this
 * database as a secondary branch under a seeded main one. Tests and services meet in the
 * system_settings and local_secrets rows, so a test arranges state by writing rows and judges the
 * outcome by reading them back. The server fixtures have to store the base URL and key and install
 * the test certificate authority before a request is made.
 */
#include "accounting_pos/services/branch_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

#include "accounting_pos/services/catalog_lock.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/services/sync_service.h"
#include "accounting_pos/utils/network.h"
#include "support/fake_cloud_server.h"
#include "support/prepared_db.h"
#include "support/tls_test_server.h"

namespace tarnu {
namespace {

using testing::FakeCloudServer;
using testing::TestCertificateAuthority;
using testing::TestHttpRequest;
using testing::TestHttpResponse;
using testing::TlsTestServer;

const QString kKey = QStringLiteral("acct-key");
// Compared as an exact string, so rewording the refusal in the service means changing it here too.
const QString kNotRegistered =
    QStringLiteral("هذا الفرع غير مسجّل في السحابة. سجّله من الإعدادات ← المزامنة السحابية.");

// Turns an exception into its text, and a normal return into the marker "<no error>", so one
// comparison covers both outcomes. Anything not derived from std::exception passes through to the
// test framework.
template <class F>
QString message_of(F&& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
  return QStringLiteral("<no error>");
}

// The helpers each open their own db_session, so a row written by one is there for the service
// call that follows, which reads the database afresh.
class BranchTest : public testing::PreparedDbTest {
 protected:
  void exec(const QString& sql, const QVariantList& parameters = {}) {
    db_session([&](Connection& c) { c.execute(sql, parameters); });
  }
  QVariant scalar(const QString& sql, const QVariantList& parameters = {}) {
    return db_session([&](Connection& c) { return c.execute(sql, parameters).scalar(); });
  }
  void setting(const QString& key, const QString& value) {
    db_session([&](Connection& c) { _set_setting(c, key, value); });
  }
  // Goes through _set_secret, which encrypts the value; a test that wants a plain-text row has to
  // overwrite it with exec.
  void secret(const QString& key, const QString& value) {
    db_session([&](Connection& c) { _set_secret(c, key, value); });
  }
};

// ------------------------------------------------------------ identity ----

TEST_F(BranchTest, FreshDatabaseIsAnUnregisteredMainBranch) {
  // The role defaults to main even though code and token are empty, so is_main alone does not tell
  // whether a branch is registered.
  EXPECT_EQ(current_branch(), (BranchInfo{"", "", true, "", ""}));
  EXPECT_FALSE(current_branch().registered());
  EXPECT_NO_THROW(ensure_catalog_editable());
}

// Registration needs both the code and the token. The role is main when its row is missing or
// holds exactly "1"; other text, including an empty string, reads as secondary.
TEST_F(BranchTest, RoleAndRegistrationFollowTheStoredRows) {
  struct Case {
    const char* label;
    std::optional<QString> is_main;  // none: no row
    bool code, token;
    bool registered, main;
  } cases[] = {
      {"missing role reads as main", std::nullopt, true, true, true, true},
      {"exactly 1", "1", true, true, true, true},
      {"0", "0", true, true, true, false},
      {"empty text", "", true, true, true, false},
      {"true is not 1", "true", true, true, true, false},
      {"code without token", "0", true, false, false, false},
      {"token without code", "0", false, true, false, false},
  };
  for (const Case& c : cases) {
    // Clears both stores so that no row leaks from one case into the next; the token lives in
    // local_secrets and is not reached by the branch_ pattern on system_settings.
    exec("DELETE FROM system_settings WHERE key LIKE 'branch_%'");
    exec("DELETE FROM local_secrets");
    if (c.is_main) setting("branch_is_main", *c.is_main);
    if (c.code) setting("branch_registered_code", "BR-7");
    if (c.token) secret("branch_token", "tok");
    const BranchInfo info = current_branch();
    EXPECT_EQ(info.registered(), c.registered) << c.label;
    EXPECT_EQ(info.is_main, c.main) << c.label;
    // A stored token without a code is reported as empty: the last case writes "tok" and still
    // expects a blank token.
    if (!c.code) {
      EXPECT_EQ(info.token, QString()) << c.label;
    }
    // The lock needs both conditions. Role "0" with code and token is locked, while role "0" with
    // a code but no token stays editable because the branch is not registered.
    const bool locked = c.registered && !c.main;
    EXPECT_EQ(message_of([] { ensure_catalog_editable(); }) != QLatin1String("<no error>"), locked) << c.label;
  }
}

// Without a branch_main_name row the message falls back to a generic name in the parentheses.
// Storing a name changes the very next message, so the text must be built from the current row and
// not cached.
TEST_F(BranchTest, LockMessageNamesTheMainBranch) {
  setting("branch_registered_code", "BR-2");
  secret("branch_token", "tok");
  setting("branch_is_main", "0");
  EXPECT_THROW(ensure_catalog_editable(), CatalogLockedError);
  EXPECT_EQ(message_of([] { ensure_catalog_editable(); }),
            QStringLiteral("الأصناف والأسعار تُدار من الفرع الرئيسي (الرئيسي) وتصل لهذا الفرع تلقائياً مع "
                           "المزامنة. التعديل هنا غير متاح."));
  setting("branch_main_name", "فرع الرياض");
  EXPECT_TRUE(message_of([] { ensure_catalog_editable(); }).contains(QStringLiteral("(فرع الرياض)")));
}

TEST_F(BranchTest, SecretsAreEncryptedAndPlainOnesStillRead) {
  setting("branch_registered_code", "BR-1");
  secret("branch_token", "سر-التوكن");
  EXPECT_NE(scalar("SELECT value FROM local_secrets WHERE key = 'branch_token'").toString(), QStringLiteral("سر-التوكن"));
  EXPECT_EQ(current_branch().token, QStringLiteral("سر-التوكن"));
  // Writes past _set_secret to leave an unencrypted value in the row; reading has to hand it back
  // as it is instead of failing to decrypt it.
  exec("UPDATE local_secrets SET value = 'plain-token' WHERE key = 'branch_token'");
  EXPECT_EQ(current_branch().token, QStringLiteral("plain-token"));
}

// The second call replaces the value, "a" to "b", but its description "another" is dropped in
// favour of the one stored first.
TEST_F(BranchTest, SetSettingKeepsTheDescriptionOfAnExistingRow) {
  db_session([](Connection& c) { _set_setting(c, "branch_x", "a", "وصف"); });
  db_session([](Connection& c) { _set_setting(c, "branch_x", "b", "another"); });
  EXPECT_EQ(scalar("SELECT value || '|' || value_type || '|' || description FROM system_settings WHERE key = 'branch_x'")
                .toString(),
            QStringLiteral("b|text|وصف"));
}

// -------------------------------------------------------- cloud client ----

// An HTTPS server whose next answer the test sets, recording what it got.
class ScriptedServer {
 public:
  // The handler captures this and uses members declared after server_, which do not exist yet when
  // server_ is constructed. Calling start() in the constructor body means requests are served once
  // mutex_, answer_ and last_ are in place.
  ScriptedServer() : ca_(dir_.filePath("ca")), server_(ca_.localhost(), [this](const TestHttpRequest& r) {
    std::lock_guard<std::mutex> lock(mutex_);
    last_ = r;
    return answer_;
  }) {
    server_.start();
  }
  // Members are destroyed in reverse order, so mutex_, answer_ and last_ go before server_.
  // Stopping here keeps the handler from running on destroyed members.
  ~ScriptedServer() { server_.stop(); }
  // The answer stays in force until the next call, so several requests in a row get the same
  // reply.
  void answer(int status, QByteArray body) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = TestHttpResponse{status, {}, std::move(body)};
  }
  // Returns a copy taken under the lock. Before the first request it is a default-constructed
  // value, and tests read its empty path as proof that nothing reached the server.
  TestHttpRequest last() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }
  QString url() const { return server_.url(); }
  QString ca_file() const { return ca_.ca_file(); }

 private:
  // Declaration order matters in these three: the authority writes into the directory, and the
  // server takes its certificate from the authority.
  QTemporaryDir dir_;
  TestCertificateAuthority ca_;
  TlsTestServer server_;
  std::mutex mutex_;
  TestHttpResponse answer_;
  TestHttpRequest last_;
};

class CloudClientTest : public BranchTest {
 protected:
  // The base SetUp comes first because the settings below are written to the database it prepares.
  void SetUp() override {
    BranchTest::SetUp();
    set_extra_ca_file_for_tests(server_.ca_file());
    // The added trailing slash is deliberate: the header test checks that joining it with "/api/x"
    // gives a single slash.
    SettingsService().save_system_setting("api_base_url", server_.url() + "/");
    SettingsService().save_system_setting("cloud_api_key", "the-key");
  }
  // The extra authority is set through a free function and outlives the fixture, so it is cleared
  // for the tests that follow.
  void TearDown() override { set_extra_ca_file_for_tests(QString()); }
  ScriptedServer server_;
  // Passed straight to the client, so these tests need no branch rows in the database.
  const BranchInfo registered_{"BR-1", "فرع", true, "tok-1", ""};
};

// The message is the first usable field of the reply: an empty string, null, 0 and an empty array
// are skipped, which is how the fourth case ends at "m". A body that is not a JSON object, be it
// HTML or the array "[1, 2]", gives the generic text with the HTTP status and an empty payload.
TEST_F(CloudClientTest, ErrorRepliesBecomeCloudErrorsWithTheServersMessage) {
  struct Case {
    int status;
    QByteArray body;
    QString message;
    bool payload;
  } cases[] = {
      {500, "<html>boom</html>", QStringLiteral("خطأ من الخادم (HTTP 500)"), false},
      {400, R"({"error_ar": "", "message_ar": "رسالة"})", QStringLiteral("رسالة"), true},
      {400, R"({"error": "e", "message": "m"})", QStringLiteral("e"), true},
      {400, R"({"error_ar": null, "message_ar": 0, "error": [], "message": "m"})", QStringLiteral("m"), true},
      {422, "[1, 2]", QStringLiteral("خطأ من الخادم (HTTP 422)"), false},
      {409, R"({"error_ar": "مرفوض", "transfer": {"status": "received"}})", QStringLiteral("مرفوض"), true},
  };
  const CloudClient client(registered_);
  for (const Case& c : cases) {
    server_.answer(c.status, c.body);
    try {
      client.request("GET", "/api/branches");
      ADD_FAILURE() << "no error for " << c.body.data();
    } catch (const CloudError& e) {
      EXPECT_EQ(e.message(), c.message) << c.body.data();
      EXPECT_EQ(e.status_code, c.status);
      EXPECT_EQ(e.payload.isEmpty(), !c.payload) << c.body.data();
    }
  }
  // The error keeps the rest of the reply, nested objects included, so a caller can learn the
  // transfer's state from a refused cancel.
  server_.answer(409, R"({"error_ar": "x", "transfer": {"status": "received"}})");
  try {
    client.request("POST", "/api/transfers/x/cancel");
  } catch (const CloudError& e) {
    EXPECT_EQ(e.payload.value("transfer").toObject().value("status").toString(), QStringLiteral("received"));
  }
}

// Callers can look up fields in a successful reply without first testing for a body. Comparing
// with an empty object also rules out a null or undefined value.
TEST_F(CloudClientTest, EmptyOrNonJsonSuccessIsAnEmptyObject) {
  const CloudClient client(registered_);
  for (auto [status, body] : {std::pair<int, QByteArray>{200, ""}, {204, ""}, {200, "<html>ok</html>"}}) {
    server_.answer(status, body);
    EXPECT_EQ(client.request("GET", "/api/branches"), QJsonValue(QJsonObject())) << status;
  }
}

TEST_F(CloudClientTest, HeadersCarryTheBranchAndNothingWithoutAuth) {
  server_.answer(200, "{}");
  CloudClient(registered_).request("POST", "/api/x", true, QJsonObject{{"n", "عربي"}});
  TestHttpRequest got = server_.last();
  EXPECT_EQ(got.path, QByteArray("/api/x"));  // no doubled "/" after a base URL ending in one
  EXPECT_EQ(got.header("X-API-Key"), QByteArray("the-key"));
  EXPECT_EQ(got.header("X-Branch-Code"), QByteArray("BR-1"));
  EXPECT_EQ(got.header("X-Branch-Token"), QByteArray("tok-1"));
  EXPECT_EQ(got.header("Accept"), QByteArray("application/json"));
  EXPECT_EQ(QJsonDocument::fromJson(got.body).object().value("n").toString(), QStringLiteral("عربي"));

  QUrlQuery params;
  params.addQueryItem("since", "a b|1");
  // With authentication off, an empty identity is accepted and no key or branch header is sent.
  // The same identity would be refused with it on.
  CloudClient(BranchInfo{}).request("GET", "/api/y", false, std::nullopt, params);
  got = server_.last();
  EXPECT_TRUE(got.header("X-API-Key").isNull());
  EXPECT_TRUE(got.header("X-Branch-Code").isNull());
  EXPECT_TRUE(got.header("X-Branch-Token").isNull());
  // The space must arrive as %20 and the bar as %7C; the bar matters because catalogue cursors use
  // it between their time and id parts.
  EXPECT_TRUE(got.path.startsWith("/api/y?since=a%20b%7C1")) << got.path.data();
}

TEST_F(CloudClientTest, UnregisteredRefusesBeforeTheNetworkAndUnsafeAddressesDoNotConnect) {
  server_.answer(200, "{}");
  // Has a code but no token, which counts as unregistered, so the refusal comes before a request
  // is sent.
  const CloudClient unregistered(BranchInfo{"BR-1", "", true, "", ""});
  EXPECT_EQ(message_of([&] { unregistered.request("GET", "/api/branches"); }), kNotRegistered);
  EXPECT_TRUE(server_.last().path.isEmpty());

  const QString unreachable = QStringLiteral("تعذر الاتصال بالخادم السحابي. تحقق من الإنترنت.");
  // The first address has no scheme; the second is the running test server with https replaced by
  // http, so a request sent there would have a listener. Both must end in the same connection
  // error.
  for (const QString& base : {QStringLiteral("cloud.example.invalid"), QString(server_.url()).replace("https:", "http:")}) {
    SettingsService().save_system_setting("api_base_url", base);
    // A new client is made after the address is saved. The request runs twice per address, once to
    // check the exception type and once to check its text.
    EXPECT_THROW(CloudClient(registered_).request("GET", "/api/branches"), CloudConnectionError) << base.toStdString();
    EXPECT_EQ(message_of([&] { CloudClient(registered_).request("GET", "/api/branches"); }), unreachable);
  }
  EXPECT_TRUE(server_.last().path.isEmpty());  // the key never went out over http
}

// A default-constructed client reads the identity once, at construction. Rows stored later do not
// reach it, so code that has just registered a branch needs a new client.
TEST_F(CloudClientTest, ClientKeepsTheIdentityItWasMadeWith) {
  const CloudClient before;
  EXPECT_EQ(message_of([&] { before.headers(); }), kNotRegistered);
  setting("branch_registered_code", "BR-9");
  secret("branch_token", "tok-9");
  EXPECT_EQ(message_of([&] { before.headers(); }), kNotRegistered);
  // Checked by position: the branch code is the second header in the list, so reordering the
  // headers breaks this line.
  EXPECT_EQ(CloudClient().headers().at(1).second, QByteArray("BR-9"));
  EXPECT_EQ(CloudClient(std::nullopt, 60).timeout, 60);
}

// ---------------------------------------------------------- registration ----

class RegistrationTest : public BranchTest {
 protected:
  // The key known to the fake cloud and the key stored in the settings must match; the refusal
  // test overwrites the stored one to get a 401.
  void SetUp() override {
    BranchTest::SetUp();
    server_.add_account(kKey);
    set_extra_ca_file_for_tests(server_.ca_file());
    SettingsService().save_system_setting("api_base_url", server_.url());
    SettingsService().save_system_setting("cloud_api_key", kKey);
  }
  void TearDown() override { set_extra_ca_file_for_tests(QString()); }
  // A product with a barcode, a unit price and a stock row.
  qint64 add_product(const QString& code) {
    return db_session([&](Connection& c) {
      c.execute("INSERT INTO products (code, name_ar) VALUES (?, ?)", {code, "صنف " + code});
      // Must be read before the next insert, because last_insert_rowid() would then return the
      // barcode's id.
      const qint64 id = c.execute("SELECT last_insert_rowid()").scalar().toLongLong();
      c.execute("INSERT INTO product_barcodes (product_id, barcode) VALUES (?, ?)", {id, "B" + code});
      c.execute("INSERT INTO product_unit_prices (product_id, unit_id, sale_price) VALUES (?, 1, 5)", {id});
      c.execute("INSERT INTO product_stocks (product_id, warehouse_id, current_balance) VALUES (?, 1, 3)", {id});
      return id;
    });
  }
  // The argument is pasted into the SQL, so a caller may add a WHERE clause after the table name,
  // as the pull test does.
  qint64 count(const QString& table) { return scalar("SELECT COUNT(*) FROM " + table).toLongLong(); }
  FakeCloudServer server_;
};

// The first branch on an account becomes main, and its existing product stays as the start of the
// shared catalogue.
TEST_F(RegistrationTest, FirstBranchIsMainAndTouchesNoCatalogue) {
  add_product("P1");
  const QVariantMap result = BranchService().register_branch("  الفرع الأول  ");
  EXPECT_TRUE(result.value("is_main").toBool());
  EXPECT_FALSE(result.value("local_products_conflict").toBool());
  EXPECT_EQ(result.value("name").toString(), QStringLiteral("الفرع الأول"));
  EXPECT_EQ(count("products"), 1);
  const BranchInfo info = current_branch();
  EXPECT_TRUE(info.registered());
  EXPECT_TRUE(info.is_main);
  EXPECT_EQ(info.code, result.value("code").toString());
  EXPECT_EQ(scalar("SELECT value FROM system_settings WHERE key = 'branch_is_main'").toString(), QStringLiteral("1"));
  EXPECT_EQ(scalar("SELECT value FROM system_settings WHERE key = 'branch_code'").toString(), info.code);
  // The name went without its spaces and the register call without branch headers.
  const auto request = server_.requests().last();
  EXPECT_EQ(QJsonDocument::fromJson(request.body).object().value("name").toString(), QStringLiteral("الفرع الأول"));
  for (const auto& header : request.headers) EXPECT_NE(header.first.toLower(), QByteArray("x-branch-token"));
  EXPECT_NO_THROW(ensure_catalog_editable());
}

TEST_F(RegistrationTest, SecondaryEmptiesUnusedProductsWithoutTombstones) {
  BranchService().register_branch("main");  // takes the main role on the account
  // Makes this database look like a new one to the service. The old token stays in local_secrets,
  // but without a code it does not count as a registration.
  exec("DELETE FROM system_settings WHERE key LIKE 'branch_%'");
  add_product("P1");
  add_product("P2");
  // Taken after the products are added, to show that emptying the products leaves categories and
  // units alone.
  const qint64 categories = count("categories"), units = count("units");
  const QVariantMap result = BranchService().register_branch("secondary");
  EXPECT_FALSE(result.value("is_main").toBool());
  EXPECT_EQ(result.value("main_name").toString(), QStringLiteral("main"));
  EXPECT_FALSE(result.value("local_products_conflict").toBool());
  for (const char* table : {"products", "product_barcodes", "product_unit_prices", "product_stocks"})
    EXPECT_EQ(count(table), 0) << table;
  EXPECT_EQ(count("categories"), categories);
  EXPECT_EQ(count("units"), units);
  // The rows were cleared locally and not deleted by a user, so no entry may appear in
  // sync_deletions for them.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_deletions WHERE table_name IN ('products', 'product_barcodes', "
                   "'product_unit_prices', 'product_stocks')")
                .toLongLong(),
            0);
  EXPECT_THROW(ensure_catalog_editable(), CatalogLockedError);
}

// One product with a stock movement is enough to keep the whole catalogue, the unused P2 included,
// and to report a conflict.
TEST_F(RegistrationTest, UsedProductsOrAStoredCursorKeepTheCatalogue) {
  BranchService().register_branch("main");
  const qint64 used = add_product("P1");
  add_product("P2");
  exec("INSERT INTO stock_movements (product_id, warehouse_id, movement_type, quantity) VALUES (?, 1, 'adjustment', 1)",
       {used});
  EXPECT_TRUE(BranchService().register_branch("s1").value("local_products_conflict").toBool());
  EXPECT_EQ(count("products"), 2);

  // With the movement gone both products are unused and would be emptied; the stored cursor is now
  // what keeps them, and this time no conflict is reported.
  exec("DELETE FROM stock_movements");
  setting("catalog_cursor", "2026-01-01T00:00:00|3");
  EXPECT_FALSE(BranchService().register_branch("s2").value("local_products_conflict").toBool());
  EXPECT_EQ(count("products"), 2);
}

// A rejected key surfaces as the cloud's own message with status 401. No code is stored, so the
// later list call still fails locally as unregistered.
TEST_F(RegistrationTest, RefusalsStoreNothing) {
  SettingsService().save_system_setting("cloud_api_key", "wrong");
  try {
    BranchService().register_branch("x");
    ADD_FAILURE();
  } catch (const CloudError& e) {
    EXPECT_EQ(e.status_code, 401);
    EXPECT_EQ(e.message(), FakeCloudServer::kAuthError);
  }
  EXPECT_FALSE(scalar("SELECT COUNT(*) FROM system_settings WHERE key = 'branch_registered_code'").toBool());
  EXPECT_EQ(message_of([] { BranchService().list_branches(); }), kNotRegistered);
}

TEST_F(RegistrationTest, BranchListComesFromTheCloud) {
  BranchService().register_branch("main");
  // Saved now because the next line erases the code from the settings, and the list check needs it
  // to recognise the first branch.
  const QString main_code = current_branch().code;
  exec("DELETE FROM system_settings WHERE key LIKE 'branch_%'");
  BranchService().register_branch("second");
  const QList<QJsonValue> branches = BranchService().list_branches();
  ASSERT_EQ(branches.size(), 2);
  EXPECT_EQ(branches[0].toObject().value("code").toString(), main_code);
  EXPECT_FALSE(branches[0].toObject().value("is_current").toBool());
  EXPECT_TRUE(branches[1].toObject().value("is_current").toBool());
  EXPECT_EQ(branches[1].toObject().value("name").toString(), QStringLiteral("second"));
}

}  // namespace
}  // namespace tarnu

namespace tarnu {
namespace {

// ------------------------------------------------------- catalogue pull ----

TEST(CatalogCursor, RewindKeepsAnOverlap) {
  // The time moves back two minutes and the id part restarts at 0, so 10:00:00|345 becomes
  // 09:58:00|0 and 00:01:00 crosses into the previous day. Text after a second bar is dropped. A
  // cursor without a readable time is returned unchanged, even when the part before the bar is as
  // long as a timestamp.
  const std::pair<QString, QString> cases[] = {
      {"", ""},
      {"opaque-token", "opaque-token"},
      {"2024-05-01 10:00:00|345", "2024-05-01 09:58:00|0"},
      {"2024-05-01 00:01:00|7|x", "2024-04-30 23:59:00|0"},
      {"not a time at all!!|3", "not a time at all!!|3"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(_rewind_cursor(in), out) << in.toStdString();
}

TEST_F(CloudClientTest, PullStoresRewoundCursorsAndFollowsTheMainBranch) {
  setting("branch_registered_code", "BR-2");
  secret("branch_token", "tok");
  setting("branch_is_main", "0");
  // The deletions cursor is stored 200 lower and never below zero: 1234 gives 1034, while 150 and
  // 200 both give 0.
  struct Case {
    qint64 deletions_cursor;
    QString stored;
  } cases[] = {{150, "0"}, {1234, "1034"}, {200, "0"}};
  for (const Case& c : cases) {
    // A null records field has to pass as a page without records, and has_more false ends the pull
    // after one page.
    server_.answer(200, QStringLiteral(R"({"is_main": false, "main_branch": {"code": "BR-1", "name": "المركز"},
        "records": null, "cursor": "2024-05-01 10:00:00|9", "deletions_cursor": %1, "has_more": false})")
                            .arg(c.deletions_cursor)
                            .toUtf8());
    const QVariantMap result = BranchService().pull_catalog();
    EXPECT_EQ(result.value("conflicts").toInt(), 0);
    EXPECT_EQ(scalar("SELECT value FROM system_settings WHERE key = 'catalog_deletions_cursor'").toString(), c.stored);
    EXPECT_EQ(scalar("SELECT value FROM system_settings WHERE key = 'catalog_cursor'").toString(),
              QStringLiteral("2024-05-01 09:58:00|0"));
  }
  EXPECT_EQ(current_branch().main_name, QStringLiteral("المركز"));

  // On the main branch the first page only stores the role.
  server_.answer(200, R"({"is_main": true, "main_branch": {"code": "BR-2", "name": "هنا"}, "has_more": true})");
  // The reply claims more pages, yet the pull stops here. The whole map is compared, so a
  // conflicts entry, present in a secondary branch's result, would fail the check.
  const QVariantMap result = BranchService().pull_catalog();
  EXPECT_EQ(result, (QVariantMap{{"applied", 0}, {"deleted", 0}}));
  EXPECT_TRUE(current_branch().is_main);
  EXPECT_EQ(scalar("SELECT value FROM system_settings WHERE key = 'branch_main_code'").toString(), QStringLiteral("BR-2"));
}

class CatalogPullTest : public RegistrationTest {
 protected:
  // The main branch has to exist on the account before "S" registers, otherwise "S" would become
  // main itself and have nothing to pull.
  void SetUp() override {
    RegistrationTest::SetUp();
    server_.add_branch(kKey, kMain, "tok-main");
    BranchService().register_branch("S");
  }
  void main_rows(const QString& table, const QList<QJsonObject>& rows) { server_.seed_records(kKey, kMain, table, rows); }
  // The columns argument may be any SQL expression, which lets one call join two values for a
  // single comparison.
  QString row(const QString& table, qint64 id, const QString& columns) {
    return scalar("SELECT " + columns + " FROM " + table + " WHERE id = ?", {id}).toString();
  }
  const QString kMain = QStringLiteral("BR-MAIN");
};

TEST_F(CatalogPullTest, PullAppliesTheMainCatalogueAndItsMovedBarcodes) {
  // A barcode listed before its product still arrives.
  main_rows("product_barcodes", {QJsonObject{{"id", 500}, {"product_id", 900}, {"barcode", "X-1"}}});
  main_rows("categories", {QJsonObject{{"id", 900}, {"name", "مشروبات"}}});
  main_rows("products", {QJsonObject{{"id", 900}, {"code", "M-1"}, {"name_ar", "شاي"}, {"main_category_id", 900},
                                     {"average_cost", 99.0}, {"last_purchase_cost", 98.0}},
                         QJsonObject{{"id", 901}, {"code", "M-2"}, {"name_ar", "قهوة"}}});
  QVariantMap result = BranchService().pull_catalog();
  // Four records: one barcode, one category and two products.
  EXPECT_EQ(result.value("applied").toInt(), 4);
  EXPECT_EQ(result.value("conflicts").toInt(), 0);
  EXPECT_EQ(row("product_barcodes", 500, "barcode"), QStringLiteral("X-1"));
  // The main branch sent costs of 99 and 98; they are not applied, and the local row keeps zero
  // for both.
  EXPECT_EQ(row("products", 900, "average_cost || '/' || last_purchase_cost"), QStringLiteral("0.0/0.0"));
  EXPECT_EQ(row("products", 900, "sync_status"), QStringLiteral("synced"));

  // A save at the main branch gives the barcode a new id; the old one is deleted.
  main_rows("product_barcodes", {QJsonObject{{"id", 501}, {"product_id", 900}, {"barcode", "X-1"}}});
  server_.seed_deletions(kKey, kMain, "product_barcodes", {500});
  // A product whose category never arrives is refused, yet later pulls work.
  main_rows("products", {QJsonObject{{"id", 902}, {"code", "M-3"}, {"name_ar", "يتيم"}, {"main_category_id", 77777}}});
  // Rows 500 and 501 carry the same barcode, so the incoming row must get in although the old one
  // is being removed in the same pull.
  result = BranchService().pull_catalog();
  EXPECT_EQ(result.value("conflicts").toInt(), 1);
  EXPECT_EQ(result.value("deleted").toInt(), 1);
  EXPECT_EQ(row("product_barcodes", 501, "barcode"), QStringLiteral("X-1"));
  EXPECT_EQ(count("product_barcodes"), 1);
  // Applying a deletion from the cloud must not record a local one as well.
  EXPECT_EQ(count("sync_deletions WHERE table_name = 'product_barcodes'"), 0);

  // A product this branch has moved stock of is blocked, not deleted.
  exec("INSERT INTO stock_movements (product_id, warehouse_id, movement_type, quantity) VALUES (901, 1, 'adjustment', 1)");
  server_.seed_deletions(kKey, kMain, "products", {901});
  main_rows("units", {QJsonObject{{"id", 900}, {"name", "كرتونة"}}});
  result = BranchService().pull_catalog();
  // The overlap offers the orphan and the barcode deletion again; the product is not counted.
  EXPECT_EQ(result.value("conflicts").toInt(), 1);
  // Barcode 500 is already gone, yet its repeated deletion counts again, so this figure is not the
  // number of rows removed.
  EXPECT_EQ(result.value("deleted").toInt(), 1);
  EXPECT_EQ(row("units", 900, "name"), QStringLiteral("كرتونة"));
  EXPECT_EQ(row("products", 901, "is_blocked"), QStringLiteral("1"));

  // Pulling again over the overlap changes nothing.
  const auto snapshot = [&] {
    // quote() turns NULL into text. Without it a single NULL would make the joined value NULL, and
    // group_concat would leave that row out of the snapshot.
    return scalar("SELECT group_concat(quote(id) || quote(name_ar) || quote(is_blocked), ',') FROM products").toString() +
           scalar("SELECT group_concat(quote(id) || quote(barcode), ',') FROM product_barcodes").toString();
  };
  const QString before = snapshot();
  BranchService().pull_catalog();
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace tarnu

namespace tarnu {
namespace {

TEST_F(CatalogPullTest, FullSyncRunPullsTheCatalogueAndANewMainBranchRestartsIt) {
  main_rows("categories", {QJsonObject{{"id", 900}, {"name", "مشروبات"}}});
  // Adds the catalogue pull to the steps a full sync runs; the result then appears under "catalog"
  // in the pulled counts.
  install_branch_sync_steps();
  const BranchInfo me = current_branch();
  SyncService sync(server_.url(), kKey, me.code, me.token);
  const SyncRunResult run = sync.perform_full_sync();
  // The step list is set through free functions and outlasts this test, so it is emptied right
  // after the run.
  set_branch_sync_steps({});
  EXPECT_EQ(run.status, QStringLiteral("success")) << run.message.toStdString();
  EXPECT_TRUE(run.warnings.isEmpty()) << run.warnings.join("; ").toStdString();
  EXPECT_EQ(run.pulled.value("catalog"), 1);
  EXPECT_FALSE(scalar("SELECT value FROM system_settings WHERE key = 'catalog_cursor'").toString().isEmpty());

  // Another branch now answers as main: the pull starts again from the beginning.
  exec("UPDATE system_settings SET value = 'BR-OLD' WHERE key = 'branch_main_code'");
  // Removes the local copy so that the restarted pull has to bring the category back.
  exec("DELETE FROM categories WHERE id = 900");
  // Remembers how many requests came before, so that mid() below returns just those of this pull.
  const int before = static_cast<int>(server_.requests().size());
  EXPECT_EQ(BranchService().pull_catalog().value("applied").toInt(), 1);
  const auto requests = server_.requests().mid(before);
  // The first request learns from the reply that the main branch is BR-MAIN and not the stored
  // BR-OLD; the second asks again with an empty cursor and a deletions cursor of 0.
  ASSERT_EQ(requests.size(), 2);
  EXPECT_TRUE(requests[1].path.contains("cursor=&deletions_cursor=0")) << requests[1].path.data();
}

}  // namespace
}  // namespace tarnu
