/*
 * Tests SyncService from its small helpers up to a full run, most of them against a prepared
 * database and a fake cloud server. An upload reads pending rows with their revisions, sends them
 * in rounds and marks what the reply confirms; a download asks for a summary, fetches pages and
 * merges them without touching unsent local changes. The fixture first brings the database to a
 * state where nothing is pending, so the counts in a test come from its own rows. The extra CA
 * file and the branch steps are shared by the whole process, and the fixture resets them after a
 * test.
 */
#include "accounting_pos/services/sync_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include "accounting_pos/config.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/repositories/product_repository.h"
#include "accounting_pos/utils/network.h"
#include "support/fake_cloud_server.h"
#include "support/prepared_db.h"

namespace tarnu {
namespace {

using testing::FakeCloudServer;

// The fixture registers the branch and builds its service from the same values; a test for a
// refusal passes another token.
const QString kKey = QStringLiteral("key-1");
const QString kCode = QStringLiteral("BR-1");
const QString kToken = QStringLiteral("token-1");

// Turns a thrown error into its text so that a test can compare it. A call that throws nothing
// yields a fixed marker, which then shows up in the failure message. The text is read as UTF-8
// because the messages are Arabic.
QString message_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
  return QStringLiteral("<no error>");
}

// ---------------------------------------------------------------- frame ----

TEST(SyncFrame, BaseUrlHeadersAndConfig) {
  SyncService empty;
  EXPECT_EQ(empty._base_url(), QString());
  const auto headers = empty._headers();
  // The three identifying headers are present even when their values are empty, and their order is
  // part of what is checked.
  ASSERT_EQ(headers.size(), 4);
  EXPECT_EQ(headers[0], (QPair<QByteArray, QByteArray>{"X-Branch-Code", ""}));
  EXPECT_EQ(headers[1], (QPair<QByteArray, QByteArray>{"X-Branch-Token", ""}));
  EXPECT_EQ(headers[2], (QPair<QByteArray, QByteArray>{"X-API-Key", ""}));
  EXPECT_EQ(headers[3], (QPair<QByteArray, QByteArray>{"Accept", "application/json"}));
  // With true the content type is appended after the other four, for requests that carry a body.
  const auto json_headers = empty._headers(true);
  ASSERT_EQ(json_headers.size(), 5);
  EXPECT_EQ(json_headers[4], (QPair<QByteArray, QByteArray>{"Content-Type", "application/json"}));

  // The outer spaces go first and the slashes at the end after them, so a path can be appended
  // with a single slash.
  SyncService service(QStringLiteral("  https://cloud.example//  "), QString());
  EXPECT_EQ(service._base_url(), QStringLiteral("https://cloud.example"));
  const QString missing = QStringLiteral("يرجى إعداد الرابط ومفتاح الـ API للربط السحابي.");
  EXPECT_EQ(message_of([&] { service._require_config(); }), missing);
  // Both directions check the settings before they open the database or the network, which is why
  // this test needs neither.
  EXPECT_EQ(message_of([&] { service.sync_push(); }), missing);
  EXPECT_EQ(message_of([&] { service.sync_pull(); }), missing);
  SyncService blanks(QStringLiteral("   "), QStringLiteral("k"));
  EXPECT_NO_THROW(blanks._require_config());
}

TEST(SyncFrame, ServerErrorMessage) {
  // The fields are tried in the order error_ar, message_ar, error, message, and one that is empty
  // or not text is passed over: null, 0 and [] lead on to "m". A body that isn't JSON is shown as
  // text, cut at 300 characters. An empty body, or JSON without a usable field, gives the HTTP
  // status.
  struct Case {
    int status;
    QByteArray body;
    QString expected;
  } cases[] = {
      {500, QByteArray(1000, 'x'), QString(300, 'x')},
      {502, "", QStringLiteral("HTTP 502")},
      {400, R"({"error_ar": "", "error": "bad"})", QStringLiteral("bad")},
      {404, "{}", QStringLiteral("HTTP 404")},
      {400, R"({"error": "e", "message_ar": "رسالة"})", QStringLiteral("رسالة")},
      {400, R"({"error_ar": "خطأ", "message_ar": "رسالة"})", QStringLiteral("خطأ")},
      {400, R"({"error_ar": null, "message_ar": 0, "error": [], "message": "m"})", QStringLiteral("m")},
      {400, "[1, 2]", QStringLiteral("HTTP 400")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SyncService::_server_error_message(SyncResponse{c.status, c.body}), c.expected) << c.body.left(60).data();
  // A status of 200 is not enough: a page of HTML in place of the JSON reply is reported as an
  // error.
  EXPECT_EQ(message_of([] { SyncService::_response_json(SyncResponse{200, "<html>"}); }),
            QStringLiteral("استجابة الخادم غير صالحة أو ليست JSON"));
}

TEST(SyncFrame, RecordIdsAndKeyConditions) {
  const QString stocks = QStringLiteral("product_stocks");
  // The two keys are packed into one number: 12 * 1000000 + 3.
  EXPECT_EQ(SyncService::_synthetic_record_id(stocks, {{"product_id", 12}, {"warehouse_id", 3}}), 12000003);
  // A stock row with one key absent or null has no id at all, not an id built with zero.
  EXPECT_EQ(SyncService::_synthetic_record_id(stocks, {{"product_id", 12}}), std::nullopt);
  EXPECT_EQ(SyncService::_synthetic_record_id(stocks, {{"product_id", 12}, {"warehouse_id", QVariant()}}),
            std::nullopt);
  // Ids may come as text: "7" counts as 7, while "x7" gives no id.
  EXPECT_EQ(SyncService::_synthetic_record_id("products", {{"id", "7"}}), 7);
  EXPECT_EQ(SyncService::_synthetic_record_id("products", {{"id", QVariant()}}), std::nullopt);
  EXPECT_EQ(SyncService::_synthetic_record_id("products", {{"id", "x7"}}), std::nullopt);
  EXPECT_EQ(SyncService::_synthetic_record_id("products", {}), std::nullopt);

  EXPECT_EQ(SyncService::_decode_composite_record_id(12000003), (QPair<qint64, qint64>{12, 3}));
  // The division rounds down, so the second part stays between 0 and 999999: -1 is -1 * 1000000 +
  // 999999. Plain C++ division would give 0 and -1.
  EXPECT_EQ(SyncService::_decode_composite_record_id(-1), (QPair<qint64, qint64>{-1, 999999}));

  // The reverse of the packing above: the single record id becomes a condition on both key
  // columns, with the values bound as parameters.
  const auto composite = SyncService::_key_where(stocks, 12000003);
  EXPECT_EQ(composite.first, QStringLiteral("product_id = ? AND warehouse_id = ?"));
  EXPECT_EQ(composite.second, (QVariantList{12, 3}));
  const auto plain = SyncService::_key_where("products", "45");
  EXPECT_EQ(plain.first, QStringLiteral("id = ?"));
  EXPECT_EQ(plain.second, (QVariantList{45}));
  // Text that is no number throws here, so no condition is built from it.
  EXPECT_ANY_THROW(SyncService::_key_where("products", "abc"));
  EXPECT_EQ(SyncService::_primary_key(stocks), (QStringList{"product_id", "warehouse_id"}));
}

// ------------------------------------------------------ with a database ----

class SyncServiceTest : public testing::PreparedDbTest {
 protected:
  // The order matters: the server must exist before its CA file and address can be used, and the
  // service must exist before a test calls it.
  void SetUp() override {
    PreparedDbTest::SetUp();
    server_ = std::make_unique<FakeCloudServer>();
    server_->add_branch(kKey, kCode, kToken);
    set_extra_ca_file_for_tests(server_->ca_file());
    service_ = std::make_unique<SyncService>(server_->url(), kKey, kCode, kToken);
    // Start from a database where nothing waits for the cloud.
    exec("UPDATE sync_deletions SET id = id");
    // The prepared rows count as unsent and would otherwise mix with those of a test. The revision
    // is raised together with the status, as happens when a cloud record is merged into an
    // existing row.
    for (const QString& table : SYNC_TABLES) exec("UPDATE " + table + " SET sync_status = 'synced', sync_rev = sync_rev + 1");
    // Last, so that no tombstone from the preparation is left for the first upload.
    exec("DELETE FROM sync_deletions");
  }
  // The CA file and the branch steps would otherwise carry over into the next test of the process.
  // The service goes before the server whose address it holds.
  void TearDown() override {
    set_extra_ca_file_for_tests(QString());
    set_branch_sync_steps({});
    service_.reset();
    server_.reset();
  }

  void exec(const QString& sql, const QVariantList& parameters = {}) {
    local_session([&](Connection& c) { c.execute(sql, parameters); });
  }
  QVariant scalar(const QString& sql, const QVariantList& parameters = {}) {
    return local_session([&](Connection& c) { return c.execute(sql, parameters).scalar(); });
  }
  // Names are numbered from 0 and unit names are unique, so a test must delete the units of an
  // earlier call before it calls this again.
  void add_units(int n, const QString& status = QStringLiteral("pending")) {
    local_session([&](Connection& c) {
      for (int i = 0; i < n; ++i)
        c.execute("INSERT INTO units (name, sync_status) VALUES (?, ?)", {QStringLiteral("وحدة %1").arg(i), status});
    });
  }
  // The bodies in the order in which the server received them, so an index stands for an upload
  // round.
  QList<QJsonObject> push_bodies() const {
    QList<QJsonObject> out;
    for (const auto& r : server_->requests())
      if (r.path == "/api/sync/push") out << QJsonDocument::fromJson(r.body).object();
    return out;
  }
  // Takes in the request for the summary, which has the bare path, as well as those for pages,
  // which carry a query.
  QStringList pull_paths() const {
    QStringList out;
    for (const auto& r : server_->requests())
      if (r.path.startsWith("/api/sync/pull")) out << QString::fromUtf8(r.path);
    return out;
  }

  std::unique_ptr<FakeCloudServer> server_;
  std::unique_ptr<SyncService> service_;
};

TEST_F(SyncServiceTest, CollectAndCountPendingRowsAndTombstones) {
  EXPECT_TRUE(service_->count_pending_sync_records().isEmpty());
  EXPECT_TRUE(service_->_collect_pending().payload.isEmpty());
  EXPECT_TRUE(service_->_pending_deletions().isEmpty());

  add_units(1200);
  exec("INSERT INTO product_stocks (product_id, warehouse_id, current_balance, sync_status) "
       "SELECT (SELECT MIN(id) FROM products), 1, 2.0, 'modified' WHERE EXISTS (SELECT 1 FROM products)");
  // A new user is pending from the start, which gives the upload one row of a table with private
  // columns.
  const qint64 clerk = testing::insert_test_user("clerk", "secret-1");
  local_session([&](Connection& c) {
    for (int i = 0; i < 2500; ++i) c.execute("INSERT INTO sync_deletions (table_name, record_id) VALUES ('units', ?)", {100000 + i});
  });

  const auto batch = service_->_collect_pending();
  QList<SyncService::UploadRecord> units, users;
  // The payload is a list of pairs that keeps the order of the tables, not a map, so the two
  // tables are looked for by name.
  for (const auto& [table, records] : batch.payload) {
    if (table == "units") units = records;
    if (table == "users") users = records;
  }
  // One collection takes at most 500 rows of a table, while the count further down reports the
  // full 1200.
  ASSERT_EQ(units.size(), 500);
  // The revision is read together with the row. The confirmation compares it later to find out
  // whether the row changed in the meantime.
  EXPECT_EQ(batch.revisions.value("units").size(), 500);
  ASSERT_EQ(users.size(), 1);
  QStringList user_fields;
  for (const auto& field : users[0].fields) user_fields << field.first;
  // Password data and the device's own bookkeeping must not leave the device; cloud_id does
  // travel.
  for (const char* hidden : {"salt", "password_hash", "sync_status", "sync_rev"}) EXPECT_FALSE(user_fields.contains(hidden));
  EXPECT_TRUE(user_fields.contains("cloud_id"));
  EXPECT_EQ(users[0].id, clerk);
  EXPECT_TRUE(batch.revisions.value("users").contains(clerk));

  const auto tombstones = service_->_pending_deletions();
  // Tombstones have a limit of their own, 1000 in a round, and the oldest go first.
  ASSERT_EQ(tombstones.size(), 1000);
  EXPECT_EQ(tombstones.first().value("record_id").toLongLong(), 100000);

  const auto counts = service_->count_pending_sync_records();
  EXPECT_EQ(counts.value("units"), 1200);
  EXPECT_EQ(counts.value("users"), 1);
  EXPECT_EQ(counts.value("_deletions"), 2500);
  // The deletions come after the tables, under a key that can't be mistaken for one of them.
  EXPECT_EQ(counts.keys().last(), QStringLiteral("_deletions"));
}

TEST_F(SyncServiceTest, ProductStockRecordCarriesItsCompositeId) {
  // The rows that the stock refers to are written as 'synced', so the stock row, left at its
  // default state, is the one thing to collect.
  exec("INSERT INTO categories (name, sync_status) VALUES ('فئة', 'synced')");
  exec("INSERT INTO products (id, code, name_ar, sync_status) VALUES (12, 'P12', 'صنف', 'synced')");
  exec("INSERT INTO warehouses (id, name, sync_status) VALUES (3, 'مستودع 3', 'synced')");
  exec("INSERT INTO product_stocks (product_id, warehouse_id, current_balance) VALUES (12, 3, 2.0)");
  const auto batch = service_->_collect_pending();
  ASSERT_EQ(batch.payload.size(), 1);
  ASSERT_EQ(batch.payload[0].first, QStringLiteral("product_stocks"));
  const auto& record = batch.payload[0].second.at(0);
  EXPECT_EQ(record.id, 12000003);
  // The table has no id column; the composite id is added behind the real columns.
  EXPECT_EQ(record.fields.last().first, QStringLiteral("id"));
  EXPECT_TRUE(batch.revisions.value("product_stocks").contains(12000003));

  EXPECT_EQ(service_->sync_push().value("product_stocks"), 1);
  // The raw bytes are searched, since a parsed body would no longer tell 2.0 from 2.
  const QByteArray body = server_->requests().first().body;
  EXPECT_TRUE(body.contains("\"product_id\":12")) << body.data();
  EXPECT_TRUE(body.contains("\"current_balance\":2.0")) << body.data();  // reals stay reals
  EXPECT_TRUE(body.contains("\"id\":12000003")) << body.data();
}

TEST_F(SyncServiceTest, UploadsInBatchesOf500AndTombstonesOf1000) {
  add_units(1200);
  local_session([&](Connection& c) {
    for (int i = 0; i < 2500; ++i) c.execute("INSERT INTO sync_deletions (table_name, record_id) VALUES ('units', ?)", {100000 + i});
  });
  const OrderedCounts totals = service_->sync_push();
  // 1200 units make rounds of 500, 500 and 200, and the 2500 tombstones go along in the same
  // bodies as 1000, 1000 and 500. The totals add up the rounds.
  EXPECT_EQ(totals.value("units"), 1200);
  EXPECT_EQ(totals.value("_deletions"), 2500);
  EXPECT_EQ(totals.keys(), (QStringList{"units", "_deletions"}));
  const auto bodies = push_bodies();
  ASSERT_EQ(bodies.size(), 3);  // the fourth round finds nothing and sends nothing
  EXPECT_EQ(bodies[0].value("units").toArray().size(), 500);
  EXPECT_EQ(bodies[1].value("units").toArray().size(), 500);
  EXPECT_EQ(bodies[2].value("units").toArray().size(), 200);
  EXPECT_EQ(bodies[0].value("_deletions").toArray().size(), 1000);
  EXPECT_EQ(bodies[2].value("_deletions").toArray().size(), 500);
  // The local column table_name is called "table" in the request. Qt lists the keys of an object
  // in sorted order.
  EXPECT_EQ(bodies[0].value("_deletions").toArray().at(0).toObject().keys(), (QStringList{"record_id", "table"}));
  EXPECT_TRUE(service_->count_pending_sync_records().isEmpty());
  // The cloud ids in the replies are written back to the rows they belong to, across the three
  // rounds.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM units WHERE cloud_id LIKE 'cl-%'").toInt(), 1200);

  // Every call names the branch and carries its key and token.
  for (const auto& r : server_->requests()) {
    EXPECT_EQ(r.status, 200);
    QMap<QByteArray, QByteArray> headers;
    // Header names don't depend on case in HTTP, so they are compared in lower case.
    for (const auto& [name, value] : r.headers) headers.insert(name.toLower(), value);
    EXPECT_EQ(headers.value("x-branch-code"), kCode.toUtf8());
    EXPECT_EQ(headers.value("x-branch-token"), kToken.toUtf8());
    EXPECT_EQ(headers.value("x-api-key"), kKey.toUtf8());
    EXPECT_EQ(headers.value("content-type"), QByteArray("application/json"));
  }

  // Nothing pending: no request at all.
  const int before = static_cast<int>(server_->requests().size());
  EXPECT_TRUE(service_->sync_push().isEmpty());
  EXPECT_EQ(server_->requests().size(), before);
}

TEST_F(SyncServiceTest, OnlyTombstonesGoAloneInTheBody) {
  exec("INSERT INTO sync_deletions (table_name, record_id) VALUES ('units', 99)");
  EXPECT_EQ(service_->sync_push().value("_deletions"), 1);
  // A table without pending rows is left out of the body and not sent as an empty list.
  EXPECT_EQ(push_bodies().at(0).keys(), QStringList{"_deletions"});
}

TEST_F(SyncServiceTest, ServerFaultsOnUpload) {
  // A row gives the scripted reply and what must be left after it. Rows and tombstones are
  // confirmed separately: "_deletions as []" marks the three units and keeps the tombstone, while
  // a null cloud id holds back one unit and still clears the tombstone.
  struct Case {
    const char* name;
    FakeCloudServer::Fault fault;
    QString error;           // empty: the run succeeds
    int synced_after_first;  // of the three units
    int tombstones_left;
  } cases[] = {
      {"500 with a JSON error", FakeCloudServer::Fault::Error500Json, "فشل الرفع للسحابة: خطأ في الخادم", 0, 1},
      {"500 with a text body", FakeCloudServer::Fault::Error500Plain, "فشل الرفع للسحابة: Internal Server Error", 0, 1},
      {"200 that is not JSON", FakeCloudServer::Fault::NonJson200, "استجابة الخادم غير صالحة أو ليست JSON", 0, 1},
      {"empty results", FakeCloudServer::Fault::EmptyResults, "", 0, 1},
      {"a null cloud id", FakeCloudServer::Fault::CloudIdNull, "", 2, 0},
      {"cloud ids as an object", FakeCloudServer::Fault::CloudIdsObject, "", 1, 0},
      {"_deletions as []", FakeCloudServer::Fault::DeletionsArray, "", 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Units first and tombstones second, because deleting a unit that was synced in the previous
    // case writes a tombstone.
    exec("DELETE FROM units WHERE name LIKE 'وحدة %'");
    exec("DELETE FROM sync_deletions");
    add_units(3);
    exec("INSERT INTO sync_deletions (table_name, record_id) VALUES ('units', 999)");
    server_->script_push(c.fault);
    // One round only: a single round shows what the reply confirmed.
    if (c.error.isEmpty()) {
      // sync_push() would go on to another round with a normal reply and confirm the rows that
      // this case expects to be left over.
      service_->_push_once();
    } else {
      // A failing first round ends the run, so sync_push() shows the state after a single reply
      // here too.
      EXPECT_EQ(message_of([&] { service_->sync_push(); }), c.error);
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM units WHERE name LIKE 'وحدة %' AND sync_status = 'synced'").toInt(),
              c.synced_after_first);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_deletions").toInt(), c.tombstones_left);
  }
  // The one left out by a null cloud id goes again and is confirmed then.
  exec("DELETE FROM units WHERE name LIKE 'وحدة %'");
  exec("DELETE FROM sync_deletions");
  add_units(3);
  server_->script_push(FakeCloudServer::Fault::CloudIdNull);
  // The first round confirms two of the three units; sync_push() sends the third again in its next
  // round.
  service_->sync_push();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM units WHERE sync_status != 'synced'").toInt(), 0);
}

TEST_F(SyncServiceTest, ExchangeFailuresNameTheConnection) {
  add_units(2);
  // A plain-text address is refused before anything is sent.
  SyncService plain(QStringLiteral("http://127.0.0.1:1"), kKey, kCode, kToken);
  // Upload and download word a broken connection differently, so a message tells which of the two
  // failed.
  EXPECT_TRUE(message_of([&] { plain.sync_push(); }).startsWith(QStringLiteral("تعذر الاتصال بالخادم: ")));
  EXPECT_TRUE(message_of([&] { plain.sync_pull(); }).startsWith(QStringLiteral("تعذر الاتصال بالخادم أثناء السحب: ")));
  // A server whose certificate is not trusted.
  set_extra_ca_file_for_tests(QString());
  EXPECT_TRUE(message_of([&] { service_->sync_push(); }).startsWith(QStringLiteral("تعذر الاتصال بالخادم: ")));
  set_extra_ca_file_for_tests(server_->ca_file());
  // A wrong token is the server's refusal.
  SyncService wrong(server_->url(), kKey, kCode, QStringLiteral("other"));
  EXPECT_EQ(message_of([&] { wrong.sync_push(); }), QStringLiteral("فشل الرفع للسحابة: ") + FakeCloudServer::kAuthError);
  // The download begins with the summary, so a refused token shows up there and not at a table.
  EXPECT_EQ(message_of([&] { wrong.sync_pull(); }),
            QStringLiteral("فشل جلب ملخص البيانات من السحابة: ") + FakeCloudServer::kAuthError);
  // None of the failed attempts above may have marked a unit as sent.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM units WHERE sync_status = 'synced' AND name LIKE 'وحدة %'").toInt(), 0);
}

TEST_F(SyncServiceTest, ConfirmationMarksOnlyWhatWasSentAsItWasSent) {
  add_units(2);
  const qint64 first = scalar("SELECT MIN(id) FROM units WHERE name LIKE 'وحدة %'").toLongLong();
  // The two units are inserted one after the other, so their ids are consecutive.
  const qint64 second = first + 1;
  const qint64 rev = scalar("SELECT sync_rev FROM units WHERE id = ?", {first}).toLongLong();
  // Confirmed but not in this round: left pending.
  EXPECT_EQ(service_->mark_records_as_synced("units", {first, second}, {{QString::number(first), "c-9"}},
                                             QMap<qint64, qint64>{{first, rev}}),
            1);
  EXPECT_EQ(scalar("SELECT sync_status || '|' || cloud_id FROM units WHERE id = ?", {first}).toString(),
            QStringLiteral("synced|c-9"));
  EXPECT_EQ(scalar("SELECT sync_status FROM units WHERE id = ?", {second}).toString(), QStringLiteral("pending"));
  // Changed since it was read: left pending.
  exec("UPDATE units SET name = 'أخرى' WHERE id = ?", {second});
  // The edit above raised the row's revision, so the 0 that is passed as the revision sent no
  // longer matches and nothing is marked.
  EXPECT_EQ(service_->mark_records_as_synced("units", {second}, {}, QMap<qint64, qint64>{{second, 0}}), 0);
  EXPECT_EQ(scalar("SELECT sync_status FROM units WHERE id = ?", {second}).toString(), QStringLiteral("pending"));
  // A confirmation does not count as a local change.
  EXPECT_EQ(service_->mark_records_as_synced("units", {QString::number(second)}), 1);
  EXPECT_EQ(scalar("SELECT sync_status FROM units WHERE id = ?", {second}).toString(), QStringLiteral("synced"));
  // activity_logs has no cloud_id column.
  exec("INSERT INTO activity_logs (description) VALUES ('x')");
  const qint64 log_id = scalar("SELECT MAX(id) FROM activity_logs").toLongLong();
  // The cloud id is dropped for such a table and the row is still marked, or it would be uploaded
  // again and again.
  EXPECT_EQ(service_->mark_records_as_synced("activity_logs", {log_id}, {{QString::number(log_id), "c-1"}}), 1);
  // An id that is no number is an error, while an empty list is simply nothing to do and returns
  // 0.
  EXPECT_ANY_THROW(service_->mark_records_as_synced("units", {"x"}));
  EXPECT_EQ(service_->mark_records_as_synced("units", {}), 0);
}

TEST_F(SyncServiceTest, CloudIdRebuild) {
  QList<SyncService::UploadRecord> sent(3);
  sent[0].id = 1;
  sent[1].id = 2;
  sent[2].id = 3;
  // A list is matched by position with the records sent: "a" belongs to id 1, the null leaves id 2
  // out, "c" belongs to id 3, and "d" has no record and is dropped.
  const auto from_array = SyncService::_rebuild_cloud_ids(QJsonArray{"a", QJsonValue(), "c", "d"}, sent);
  EXPECT_EQ(from_array, (QMap<QString, QString>{{"1", "a"}, {"3", "c"}}));
  // An object already names the record ids, so it is taken without a look at what was sent: 17 is
  // kept although it isn't among them.
  EXPECT_EQ(SyncService::_rebuild_cloud_ids(QJsonObject{{"17", "z"}}, sent), (QMap<QString, QString>{{"17", "z"}}));
  // A value that is neither a list nor an object yields no cloud ids and no error.
  EXPECT_TRUE(SyncService::_rebuild_cloud_ids(QJsonValue("x"), sent).isEmpty());
  // A null or false member of the object form names no cloud id either.
  EXPECT_EQ(SyncService::_rebuild_cloud_ids(QJsonObject{{"1", QJsonValue()}, {"2", false}, {"3", "c"}, {"4", ""}}, sent),
            (QMap<QString, QString>{{"3", "c"}}));
}

TEST_F(SyncServiceTest, ANullCloudIdInTheConfirmationIsNotStored) {
  add_units(1);
  const qint64 unit = scalar("SELECT MAX(id) FROM units").toLongLong();
  exec("UPDATE units SET cloud_id = 'c-old' WHERE id = ?", {unit});
  // The null is dropped while the map is built, so the row is marked and its earlier cloud id
  // stays. The list of sent records can be empty because the object form doesn't use it.
  EXPECT_EQ(service_->mark_records_as_synced("units", {unit}, SyncService::_rebuild_cloud_ids(
                                                                  QJsonObject{{QString::number(unit), QJsonValue()}}, {})),
            1);
  EXPECT_EQ(scalar("SELECT cloud_id || '|' || sync_status FROM units WHERE id = ?", {unit}).toString(), "c-old|synced");
}

// -------------------------------------------------------------- download ----

TEST_F(SyncServiceTest, PagesOf1000UntilAShortPage) {
  // 2500 records fill two pages and half of a third. With exactly 1000 the first page is full and
  // can't show that it is the last, so a second, empty page has to be fetched.
  for (int n : {2500, 1000}) {
    SCOPED_TRACE(n);
    exec("DELETE FROM audit_logs");
    QList<QJsonObject> records;
    // The id range depends on n (25000001 and up, then 10000001 and up), so the second run doesn't
    // meet ids deleted in the first.
    for (int i = 1; i <= n; ++i) records << QJsonObject{{"id", 10000 * n + i}, {"action", "a"}};
    server_->seed_records(kKey, kCode, "audit_logs", records);
    // The server keeps the requests of both runs; the ones before this point are skipped below.
    const int before = static_cast<int>(pull_paths().size());
    const OrderedCounts pulled = service_->sync_pull();
    EXPECT_EQ(pulled.value("audit_logs"), n);
    QStringList pages;
    for (const QString& path : pull_paths().mid(before)) {
      const QUrlQuery q(path.mid(path.indexOf('?') + 1));
      if (q.queryItemValue("table") != "audit_logs") continue;
      pages << q.queryItemValue("page");
      EXPECT_TRUE(path.startsWith("/api/sync/pull?table=audit_logs&page=") && path.endsWith("&limit=1000"))
          << path.toStdString();
    }
    EXPECT_EQ(pages, n == 2500 ? QStringList({"1", "2", "3"}) : QStringList({"1", "2"}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM audit_logs WHERE sync_status = 'synced'").toInt(), n);
    // Merging downloaded rows must not look like local deletions, or the next upload would remove
    // them from the cloud.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_deletions").toInt(), 0);
    // Deleting them here clears the cloud's copy with the next upload.
    exec("DELETE FROM audit_logs");
    service_->sync_push();
  }
}

TEST_F(SyncServiceTest, AFailingPageKeepsTheTablesCommittedBeforeIt) {
  QList<QJsonObject> logs;
  for (int i = 1; i <= 1500; ++i) logs << QJsonObject{{"id", 50000 + i}, {"action", "سحب"}};
  server_->seed_records(kKey, kCode, "audit_logs", logs);
  server_->seed_records(kKey, kCode, "units", {QJsonObject{{"id", 7001}, {"name", "وحدة أولى"}}});
  // Of 1500 records the first 1000 arrive and the second page fails, so the table breaks off after
  // it has begun.
  server_->fail_page("audit_logs", 2);
  // Emptied to serve as a sign: a completed download fills this table again, while one that fails
  // leaves it empty.
  exec("DELETE FROM document_sequences");
  EXPECT_EQ(message_of([&] { service_->sync_pull(); }), QStringLiteral("فشل سحب جدول audit_logs: page failed"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM units WHERE id = 7001").toInt(), 1);
  // The first page had arrived, yet none of its rows are stored: a table is written in full or not
  // at all. The units were finished before and stay.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM audit_logs WHERE id > 50000").toInt(), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM document_sequences").toInt(), 0);
  // The next pull starts again from page 1 and completes.
  EXPECT_EQ(service_->sync_pull().value("audit_logs"), 1500);
  EXPECT_GT(scalar("SELECT COUNT(*) FROM document_sequences").toInt(), 0);
}

TEST_F(SyncServiceTest, MissingTablesAreSkipped) {
  // An older database: no tombstone table and no triggers that write it.
  exec("DROP TABLE activity_logs");
  local_session([&](Connection& c) {
    // The names are read completely before the first DROP, since the loop changes the very table
    // the query reads. The triggers have to go as well, or a later change would fire one that
    // writes to the dropped table.
    for (const Row& trigger :
         c.execute("SELECT name FROM sqlite_master WHERE type = 'trigger' AND sql LIKE '%sync_deletions%'").fetchall())
      c.execute("DROP TRIGGER " + trigger[0].toString());
    c.execute("DROP TABLE sync_deletions");
  });
  add_units(2);
  EXPECT_TRUE(service_->_pending_deletions().isEmpty());
  const OrderedCounts counts = service_->count_pending_sync_records();
  // Without the tombstone table there is no "_deletions" entry, and counting doesn't fail.
  EXPECT_EQ(counts.keys(), QStringList{"units"});
  EXPECT_EQ(service_->sync_push().value("units"), 2);
  // The cloud offers records for the table that is absent here; the download must not even ask for
  // its pages.
  server_->seed_records(kKey, kCode, "activity_logs", {QJsonObject{{"id", 1}, {"description", "x"}}});
  const OrderedCounts pulled = service_->sync_pull();
  EXPECT_FALSE(pulled.contains("activity_logs"));
  for (const QString& path : pull_paths()) EXPECT_FALSE(path.contains("activity_logs")) << path.toStdString();
}

TEST_F(SyncServiceTest, EmptySummaryPullsNothing) {
  exec("DELETE FROM document_sequences");
  EXPECT_TRUE(service_->sync_pull().isEmpty());
  // The summary is the single request. With nothing listed in it no page is fetched, and the
  // document sequences stay as they are.
  EXPECT_EQ(pull_paths(), QStringList{"/api/sync/pull"});
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM document_sequences").toInt(), 0);
}

TEST_F(SyncServiceTest, DownloadKeepsUnsentChangesAndDeletionsAndReplacesDefaults) {
  exec("INSERT INTO products (id, code, name_ar, sync_status) VALUES (5, 'P5', 'أصل', 'pending')");
  exec("INSERT INTO products (id, code, name_ar, sync_status) VALUES (6, 'P6', 'أصل', 'pending')");
  exec("INSERT INTO products (id, code, name_ar, sync_status) VALUES (7, 'P7', 'أصل', 'pending')");
  exec("UPDATE units SET name_en = 'seed' WHERE id = 1");  // a seed row as prepared, made pending
  // The state of an untouched default row: status 'local' and revision 0. The edit in the line
  // before has changed both, so they are put back.
  exec("UPDATE units SET sync_status = 'local', sync_rev = 0 WHERE id = 1");
  service_->sync_push();
  // The cloud now holds the three products and unit 1; change each of them there.
  exec("UPDATE products SET name_ar = 'سحابي', sync_status = 'pending' WHERE id IN (5, 6, 7)");
  exec("UPDATE units SET name_en = 'cloud', sync_status = 'pending' WHERE id = 1");
  service_->sync_push();
  // Locally: 5 edited and unsent, 6 deleted and unsent, 7 synced, unit 1 back to a seed row.
  exec("UPDATE products SET name_ar = 'محلي' WHERE id = 5");
  // A synced row leaves a tombstone when it is deleted, and that is what must stop the download
  // from bringing it back.
  exec("DELETE FROM products WHERE id = 6");
  // The status is set by hand, so the row passes for one that was synced earlier with an older
  // text.
  exec("UPDATE products SET name_ar = 'قديم', sync_status = 'synced', sync_rev = sync_rev + 1 WHERE id = 7");
  exec("UPDATE units SET name_en = 'seed', sync_status = 'local', sync_rev = 0 WHERE id = 1");

  const OrderedCounts pulled = service_->sync_pull();
  EXPECT_EQ(scalar("SELECT name_ar || '|' || sync_status FROM products WHERE id = 5").toString(), QStringLiteral("محلي|modified"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM products WHERE id = 6").toInt(), 0);
  EXPECT_EQ(scalar("SELECT name_ar || '|' || sync_status FROM products WHERE id = 7").toString(), QStringLiteral("سحابي|synced"));
  EXPECT_EQ(scalar("SELECT name_en || '|' || sync_status FROM units WHERE id = 1").toString(), QStringLiteral("cloud|synced"));
  // Three products come from the cloud and one is merged: 5 has an unsent edit and 6 an unsent
  // deletion, so neither is counted.
  EXPECT_EQ(pulled.value("products"), 1);
  // The kept change and deletion go out with the next upload.
  const auto totals = service_->sync_push();
  EXPECT_EQ(totals.value("products"), 1);
  EXPECT_EQ(totals.value("_deletions"), 1);
}

TEST_F(SyncServiceTest, RowsTheProgramWroteWaitForTheirUploadOnlySeedRowsGiveWay) {
  // As a sale posts it: an entry and its lines, left at the table defaults.
  const qint64 entry = local_session([](Connection& c) {
    // A balanced entry of 115 on both sides, which makes two lines. It is posted through the
    // program's own helper, so the rows get the state that real bookkeeping gives them.
    return post_journal_entry(c, "فاتورة بيع INV-1", "sales_invoice", 1,
                              {PostingLine{{"account_code", ACCOUNT_CASH}, {"debit", 115}},
                               PostingLine{{"account_code", ACCOUNT_SALES}, {"credit", 115}}});
  });
  const qint64 line = scalar("SELECT MIN(id) FROM journal_items WHERE entry_id = ?", {entry}).toLongLong();
  const qint64 unit = ProductRepository().create_unit("رزمة خاصة", "رزمة");
  exec("UPDATE units SET name_en = 'seed', sync_status = 'local', sync_rev = 0 WHERE id = 1");  // as prepared
  // Puts the entry, the sums of its lines and the unit into one text, so a single comparison shows
  // whether the download changed any of them.
  const auto local_state = [&] {
    return scalar("SELECT (SELECT entry_no || '|' || description FROM journal_entries WHERE id = ?) || '|' || "
                  "(SELECT SUM(debit) || '/' || SUM(credit) FROM journal_items WHERE entry_id = ?) || '|' || "
                  "(SELECT name FROM units WHERE id = ?)",
                  {entry, entry, unit})
        .toString();
  };
  const QString before = local_state();

  // The cloud carries other records under the same ids.
  server_->seed_records(kKey, kCode, "journal_entries",
                        {QJsonObject{{"id", entry}, {"entry_no", "JE-CLOUD"}, {"entry_date", "2020-01-01 10:00:00"},
                                     {"description", "قيد سحابي"}}});
  server_->seed_records(kKey, kCode, "journal_items",
                        {QJsonObject{{"id", line}, {"entry_id", entry}, {"account_id", 1}, {"debit", 999}, {"credit", 0}}});
  server_->seed_records(kKey, kCode, "units",
                        {QJsonObject{{"id", unit}, {"name", "وحدة سحابية"}}, QJsonObject{{"id", 1}, {"name", "حبة سحابية"}}});
  service_->sync_pull();
  EXPECT_EQ(local_state(), before);
  // Unit 1 has the same kind of conflict but is an untouched default, so the cloud's name wins.
  EXPECT_EQ(scalar("SELECT name FROM units WHERE id = 1").toString(), QStringLiteral("حبة سحابية"));

  // Uploaded, they are the cloud's copy from then on.
  const auto pushed = service_->sync_push();
  // The kept rows were still pending and now go out: one entry, its two lines and the unit that
  // was created here. Unit 1 is already synced by the download and is not among them.
  EXPECT_EQ(pushed.value("journal_entries"), 1);
  EXPECT_EQ(pushed.value("journal_items"), 2);
  EXPECT_EQ(pushed.value("units"), 1);
}

TEST_F(SyncServiceTest, HostileRecordsAreConflictsAndTheRestIsMerged) {
  const QString taken = scalar("SELECT name FROM units ORDER BY id LIMIT 1").toString();
  const qint64 units_before = scalar("SELECT COUNT(*) FROM units").toLongLong();
  server_->seed_records(kKey, kCode, "units",
                        {QJsonObject{{"id", 9001}, {"name", "وحدة سحابية"}},
                         QJsonObject{{"id", 9002}, {"name", taken}},  // a name another local unit holds
                         QJsonObject{{"id", 9003}, {"name", "أخرى"}, {"symbol) VALUES (1); DROP TABLE units; --", 1}},
                         QJsonObject{{"id", 9004}, {"name", QJsonValue()}}});
  server_->seed_records(kKey, kCode, "products", {QJsonObject{{"id", 77}, {"code", "P77"}, {"name_ar", "صنف"},
                                                              {"main_unit_id", 999999}}});  // no such unit
  const OrderedCounts pulled = service_->sync_pull();
  EXPECT_EQ(pulled.value("units"), 2);
  // A table with no merged record gets no entry in the result, not an entry of 0.
  EXPECT_FALSE(pulled.contains("products"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM units").toLongLong(), units_before + 2);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM units WHERE id IN (9002, 9004)").toInt(), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM products WHERE id = 77").toInt(), 0);
}

TEST_F(SyncServiceTest, UpsertStatementsAndValueConversion) {
  const qint64 clerk = testing::insert_test_user("clerk", "secret-1");
  local_session([&](Connection& c) {
    const QStringList columns = SyncService::_table_columns(c, "units");
    EXPECT_EQ(columns.mid(0, 5), (QStringList{"id", "name", "name_en", "symbol", "cloud_id"}));
    // An unknown table gives an empty column list and no error, which callers can use to skip it.
    EXPECT_TRUE(SyncService::_table_columns(c, "no_such_table").isEmpty());
    EXPECT_FALSE(SyncService::_table_has_column(c, "no_such_table", "id"));
    // A record with id, name and bookkeeping members: only id and name are taken.
    SyncService::_upsert_record(c, "units", columns,
                                QJsonObject{{"id", 4000}, {"name", "كرتونة سحابية"}, {"sync_status", "local"}, {"sync_rev", 99}});
    const Record row = *c.execute("SELECT name, name_en, sync_status, sync_rev FROM units WHERE id = 4000").fetchone_map();
    EXPECT_EQ(row.value("name").toString(), QStringLiteral("كرتونة سحابية"));
    EXPECT_TRUE(row.value("name_en").isNull());
    EXPECT_EQ(row.value("sync_status").toString(), QStringLiteral("synced"));
    EXPECT_EQ(row.value("sync_rev").toLongLong(), 0);
    // The same id again updates the row and raises its revision from 0 to 1, so an upload that
    // read the row earlier can see that it has changed.
    SyncService::_upsert_record(c, "units", columns, QJsonObject{{"id", 4000}, {"name", "علبة سحابية"}});
    EXPECT_EQ(c.execute("SELECT name || '|' || sync_rev FROM units WHERE id = 4000").scalar().toString(), QStringLiteral("علبة سحابية|1"));
    // Nothing to take: nothing written.
    SyncService::_upsert_record(c, "units", columns, QJsonObject{{"other", 1}});
    // A unit name held by another id is a constraint error.
    EXPECT_THROW(SyncService::_upsert_record(c, "units", columns, QJsonObject{{"id", 4001}, {"name", "علبة سحابية"}}), IntegrityError);

    // Users: new ones get the unusable marker; existing ones keep their secrets.
    const QStringList user_columns = SyncService::_table_columns(c, "users");
    // The hash and salt in the record must not be taken over. A new user gets the marker, the salt
    // "00" and the duty to change the password, although the record says 0 there.
    SyncService::_upsert_record(c, "users", user_columns,
                                QJsonObject{{"id", 50}, {"username", "cloud"}, {"full_name", "سحابي"}, {"role_id", 1},
                                            {"must_change_password", 0}, {"password_hash", "x"}, {"salt", "y"},
                                            {"is_active", true}, {"permissions", QJsonArray{"sales.create", "تقارير"}}});
    const Record user = *c.execute("SELECT * FROM users WHERE id = 50").fetchone_map();
    EXPECT_EQ(user.value("password_hash").toString(), CLOUD_USER_PASSWORD_MARKER);
    EXPECT_EQ(user.value("salt").toString(), QStringLiteral("00"));
    EXPECT_EQ(user.value("must_change_password").toInt(), 1);
    EXPECT_EQ(user.value("is_active").toInt(), 1);
    // A list is stored as JSON text, with a space after the comma and the Arabic letters
    // unescaped; true and false become 1 and 0.
    EXPECT_EQ(user.value("permissions").toString(), QStringLiteral("[\"sales.create\", \"تقارير\"]"));
    const Record admin_before =
        *c.execute("SELECT password_hash, salt, must_change_password FROM users WHERE id = ?", {clerk}).fetchone_map();
    // The record asks for a password change and the existing user still keeps 0: the name and the
    // active flag are taken, while the three login fields stay as they are on this device.
    SyncService::_upsert_record(c, "users", user_columns,
                                QJsonObject{{"id", clerk}, {"username", "clerk"}, {"full_name", "المدير العام"}, {"role_id", 1},
                                            {"must_change_password", 1}, {"is_active", false}});
    const Record admin =
        *c.execute("SELECT password_hash, salt, must_change_password, full_name, is_active FROM users WHERE id = ?", {clerk})
             .fetchone_map();
    EXPECT_EQ(admin_before.value("must_change_password").toInt(), 0);
    EXPECT_EQ(admin.value("password_hash"), admin_before.value("password_hash"));
    EXPECT_EQ(admin.value("salt"), admin_before.value("salt"));
    EXPECT_EQ(admin.value("must_change_password"), admin_before.value("must_change_password"));
    EXPECT_EQ(admin.value("full_name").toString(), QStringLiteral("المدير العام"));
    EXPECT_EQ(admin.value("is_active").toInt(), 0);
  });
}

// ------------------------------------------------------------- full run ----

TEST_F(SyncServiceTest, FullRunReportsUploadAndBranchSteps) {
  // The expected numbers follow from the steps' replies. The catalogue counts applied plus
  // deleted, 3 + 1 = 4, without its conflicts; transfers count the incoming 2 and not the 5 sent.
  // A sum of zero leaves no entry.
  struct Case {
    const char* name;
    QVariantMap catalog;  // empty with catalog_fails: the step throws
    bool catalog_fails;
    QVariantMap transfers;
    bool transfers_fails;
    QStringList pulled_keys;
    // Matched with pulled_keys by position, so both lists must have the same length.
    QList<qint64> pulled_values;
    int warnings;
  } cases[] = {
      {"main branch: nothing to pull", {{"applied", 0}, {"deleted", 0}}, false, {{"incoming", 0}}, false, {}, {}, 0},
      {"secondary branch", {{"applied", 3}, {"deleted", 1}, {"conflicts", 2}}, false, {{"incoming", 2}, {"sent", 5}},
       false, {"catalog", "incoming_transfers"}, {4, 2}, 0},
      {"conflicts only", {{"applied", 0}, {"deleted", 0}, {"conflicts", 3}}, false, {{"incoming", 0}}, false, {}, {}, 0},
      {"catalogue step fails", {}, true, {{"incoming", 2}}, false, {"incoming_transfers"}, {2}, 1},
      {"both steps fail", {}, true, {}, true, {}, {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    add_units(1, QStringLiteral("pending"));
    exec("UPDATE units SET name = name || '.' WHERE sync_status = 'pending'");
    QStringList calls;
    set_branch_sync_steps({[&] {
                             calls << "catalog";
                             if (c.catalog_fails) throw UserError(QStringLiteral("تعذر الاتصال بالخادم"));
                             return c.catalog;
                           },
                           [&] {
                             calls << "transfers";
                             // Another kind of exception than the catalogue's UserError; both have
                             // to end as a warning.
                             if (c.transfers_fails) throw std::runtime_error("boom");
                             return c.transfers;
                           }});
    const SyncRunResult result = service_->perform_full_sync();
    // A failed branch step doesn't undo the run: the upload has been done, so the status stays
    // "success" and the failures are listed as warnings with the name of their step in front.
    EXPECT_EQ(result.status, QStringLiteral("success"));
    EXPECT_EQ(result.pushed.value("units"), 1);
    EXPECT_EQ(calls, (QStringList{"catalog", "transfers"}));
    EXPECT_EQ(result.pulled.keys(), c.pulled_keys);
    for (int i = 0; i < c.pulled_keys.size(); ++i) EXPECT_EQ(result.pulled.value(c.pulled_keys[i]), c.pulled_values[i]);
    ASSERT_EQ(result.warnings.size(), c.warnings);
    if (c.warnings >= 1) {
      EXPECT_EQ(result.warnings[0], QStringLiteral("أصناف الفرع الرئيسي: تعذر الاتصال بالخادم"));
    }
    if (c.warnings == 2) {
      EXPECT_EQ(result.warnings[1], QStringLiteral("التحويلات بين الفروع: boom"));
    }
    // Removing the synced unit writes a tombstone, so the tombstones are cleared after it and the
    // next case starts with nothing waiting.
    exec("DELETE FROM units WHERE name LIKE 'وحدة %'");
    exec("DELETE FROM sync_deletions");
  }
}

TEST_F(SyncServiceTest, FullRunStopsAfterAFailedUpload) {
  int branch_calls = 0;
  // Both steps raise the same counter, so a value of 0 shows that neither was called.
  set_branch_sync_steps({[&] { ++branch_calls; return QVariantMap(); }, [&] { ++branch_calls; return QVariantMap(); }});
  add_units(1);
  server_->script_push(FakeCloudServer::Fault::Error500Json);
  // The failure comes back in the result with its message; perform_full_sync() doesn't throw it on
  // to the caller.
  SyncRunResult result = service_->perform_full_sync();
  EXPECT_EQ(result.status, QStringLiteral("error"));
  EXPECT_EQ(result.message, QStringLiteral("فشل الرفع للسحابة: خطأ في الخادم"));
  EXPECT_EQ(branch_calls, 0);

  SyncService unconfigured;
  result = unconfigured.perform_full_sync();
  EXPECT_EQ(result.message, QStringLiteral("يرجى إعداد الرابط ومفتاح الـ API للربط السحابي."));
  EXPECT_EQ(branch_calls, 0);

  // No branch step registered and nothing pending: an empty success.
  set_branch_sync_steps({});
  // Sends the unit that the failed upload left pending, so the run below has nothing to upload.
  service_->sync_push();
  result = service_->perform_full_sync();
  EXPECT_EQ(result.status, QStringLiteral("success"));
  EXPECT_TRUE(result.pushed.isEmpty());
  EXPECT_TRUE(result.pulled.isEmpty());
  EXPECT_TRUE(result.warnings.isEmpty());
}

}  // namespace
}  // namespace tarnu
