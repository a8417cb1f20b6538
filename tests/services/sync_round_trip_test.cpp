// Devices in their own processes (the driver) against the fake cloud:
// a full round trip of the 40 tables, changes made while an upload or a
// download is under way, and an upload whose connection breaks after the
// cloud stored it.

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/database/sync_tables.h"
#include "support/driver_process.h"
#include "support/fake_cloud_server.h"

namespace tarnu {
namespace {

using testing::FakeCloudServer;

// SetUp registers the branch with these three values and arguments() hands the same three to the
// driver, so a change here reaches both ends at once.
const QString kKey = QStringLiteral("shop-key");
const QString kCode = QStringLiteral("BR-7");
const QString kToken = QStringLiteral("branch-secret");

// A device is a folder below root_ with its own database, and the driver process works on that
// folder. The tests open the same SQLite file directly, between runs and also while a run is held
// by the server, to change rows or to check them.
class DeviceRoundTrip : public ::testing::Test {
 protected:
  // A fatal assertion here makes gtest skip the test body, so no test goes on without its folder
  // or its server.
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    server_ = std::make_unique<FakeCloudServer>();
    server_->add_branch(kKey, kCode, kToken);
  }

  QString folder(const QString& name) const { return root_.filePath(name); }
  QString db_path(const QString& name) const { return folder(name) + QStringLiteral("/data/accounting_pos.sqlite3"); }

  // Preparing a device needs just its folder. The other operations also get the server's address,
  // the branch's key, code and token, and the CA file by which the driver can accept the fake
  // server's certificate.
  QStringList arguments(const QString& device, const QString& operation) const {
    QStringList args{folder(device), operation};
    if (operation != QLatin1String("prepare")) args << server_->url() << kKey << kCode << kToken << server_->ca_file();
    return args;
  }
  // Hands back the running process without waiting for its reply, which lets a test change rows in
  // the middle of an upload or a download. Such a test must call finish() later to collect the
  // reply.
  std::unique_ptr<QProcess> start(const QString& device, const QString& operation) {
    return testing::start_driver(QStringLiteral(TARNU_SYNC_DRIVER), arguments(device, operation));
  }
  static QJsonObject finish(QProcess& process) { return testing::finish_driver(process); }
  QJsonObject run(const QString& device, const QString& operation) {
    auto process = start(device, operation);
    return finish(*process);
  }
  // The ASSERT macro needs a function returning void, so this check stands apart from run(). On
  // failure it prints the whole reply of the driver; it ends this helper and not the test that
  // called it.
  void run_ok(const QString& device, const QString& operation) {
    const QJsonObject reply = run(device, operation);
    ASSERT_TRUE(reply.value("ok").toBool()) << QJsonDocument(reply).toJson().data();
  }

  ConnectionPtr open(const QString& device) { return open_sqlite_connection(db_path(device)); }
  // Opens a connection of its own and closes it after the commit, so the driver's process sees the
  // change and no lock stays behind. The SQL usually leaves sync_status alone: the database itself
  // marks an edited row 'modified' and writes a tombstone for a deleted one.
  void exec(const QString& device, const QString& sql) {
    ConnectionPtr c = open(device);
    c->execute(sql);
    c->commit();
    c->close();
  }
  qint64 count(const QString& device, const QString& sql) {
    ConnectionPtr c = open(device);
    const qint64 n = c->execute(sql).scalar().toLongLong();
    c->close();
    return n;
  }
  // Everything that still waits for the cloud: the tombstones plus the rows in one of the three
  // unsent states. One deleted unit, one edited unit and one new warehouse give 1 + 1 + 1 = 3.
  qint64 pending(const QString& device) {
    ConnectionPtr c = open(device);
    qint64 n = c->execute("SELECT COUNT(*) FROM sync_deletions").scalar().toLongLong();
    for (const QString& table : SYNC_TABLES)
      n += c->execute("SELECT COUNT(*) FROM " + table + " WHERE sync_status IN ('local', 'pending', 'modified')")
               .scalar()
               .toLongLong();
    c->close();
    return n;
  }

  // Three rows in every synchronised table, whatever its columns, with
  // references to rows of the tables before it.
  void fill_every_table(const QString& device) {
    ConnectionPtr c = open(device);
    for (const QString& table : SYNC_TABLES) {
      // Read from the schema, so a new table or foreign key is covered without a change here. The
      // order of SYNC_TABLES matters, as a referenced table must have its rows before the tables
      // that point to it.
      QMap<QString, QPair<QString, QString>> references;  // column -> (table, column)
      for (const Row& fk : c->execute("PRAGMA foreign_key_list(" + table + ")").fetchall())
        references.insert(fk["from"].toString(), {fk["table"].toString(), fk["to"].toString()});
      const QList<Row> columns = c->execute("PRAGMA table_info(" + table + ")").fetchall();
      for (int i = 0; i < 3; ++i) {
        QStringList names;
        QVariantList values;
        for (const Row& column : columns) {
          const QString name = column["name"].toString();
          const QString type = column["type"].toString().toUpper();
          // Left to the table's defaults, so the rows count as unsent in the way the schema itself
          // decides.
          if (name == "sync_status" || name == "sync_rev") continue;
          // SQLite numbers an integer id by itself. The test is on the name too because the first
          // column of a composite key also has pk = 1, and that one must get a value.
          if (column["pk"].toInt() == 1 && name == "id") continue;
          QVariant value;
          if (references.contains(name)) {
            const auto [parent, key] = references.value(name);
            // SQLite reports no target column when a foreign key names just the table; the
            // reference then goes to id.
            const QString key_column = key.isEmpty() ? QStringLiteral("id") : key;
            const qint64 parents = c->execute("SELECT COUNT(*) FROM " + parent).scalar().toLongLong();
            // With no row to point to, the column is left out of the INSERT. This happens for the
            // first row of an empty table that refers to itself.
            if (parents == 0) continue;
            // The remainder spreads the three rows over the parents there are: two parents are
            // taken as 0, 1, 0 and a single one as 0, 0, 0.
            value = c->execute("SELECT " + key_column + " FROM " + parent + " ORDER BY rowid LIMIT 1 OFFSET ?",
                               {i % parents})
                        .scalar();
          } else if (type.contains("INT")) {
            // Differs by row and by column: the column at position 4 gets 14, 24 and 34.
            value = (i + 1) * 10 + column["cid"].toInt();
          } else if (type.contains("REAL") || type.contains("NUM") || type.contains("DEC")) {
            // Odd columns get whole reals (2.0, 4.0, 6.0), even ones get 1.125, 2.25 and 3.375.
            // These are exact in binary, so rounding can't upset the later comparison of their
            // text.
            value = column["cid"].toInt() % 2 ? (i + 1) * 2.0 : (i + 1) * 1.125;
          } else if (type.contains("DATE") || type.contains("TIME")) {
            // The remainder keeps the day between 10 and 19, a valid date however many columns the
            // table has. Row 0 of column 3 becomes 2026-01-13 10:20:30.
            value = QStringLiteral("2026-0%1-1%2 10:20:30").arg(i + 1).arg(column["cid"].toInt() % 10);
          } else {
            // Table, column and row number make the text distinct, which unique columns need, and
            // the Arabic words carry non-ASCII text through the upload and the download.
            value = QStringLiteral("نص %1.%2 رقم %3").arg(table, name).arg(i);
          }
          names << name;
          values << value;
        }
        QStringList marks;
        // Counted from the names taken, as a row may have left out some of its columns.
        for (int k = 0; k < names.size(); ++k) marks << "?";
        try {
          c->execute("INSERT INTO " + table + " (" + names.join(", ") + ") VALUES (" + marks.join(", ") + ")", values);
        } catch (const DatabaseError&) {
          // e.g. the single row of store_settings
        }
      }
      c->commit();
      // An empty table would make the later comparison of two devices pass without proving
      // anything, so at least one row has to be there.
      EXPECT_GT(c->execute("SELECT COUNT(*) FROM " + table).scalar().toLongLong(), 0) << table.toStdString();
    }
    c->close();
  }

  // Every row of a table as quote()d columns, minus the device's own bookkeeping.
  QStringList table_rows(const QString& device, const QString& table) {
    ConnectionPtr c = open(device);
    QStringList columns;
    for (const Row& column : c->execute("PRAGMA table_info(" + table + ")").fetchall()) {
      const QString name = column["name"].toString();
      if (name == "sync_status" || name == "sync_rev") continue;
      // These three belong to the device: the password fields are not uploaded, and a download
      // sets must_change_password by its own rule.
      if (table == "users" && (name == "password_hash" || name == "salt" || name == "must_change_password")) continue;
      // quote() turns NULL into the text NULL, without which one null column would make the whole
      // joined row null. It also keeps the text '7' apart from the number 7.
      columns << "quote(" + name + ")";
    }
    // product_stocks is identified by its two key columns and has no id to sort by. A fixed order
    // is needed because the two devices' lists are compared line by line.
    const QString order = table == "product_stocks" ? QStringLiteral("product_id, warehouse_id") : QStringLiteral("id");
    QStringList rows;
    for (const Row& row : c->execute("SELECT " + columns.join(" || '|' || ") + " FROM " + table + " ORDER BY " + order))
      rows << row[0].toString();
    c->close();
    return rows;
  }

  // Declared before the server and so destroyed after it.
  QTemporaryDir root_;
  std::unique_ptr<FakeCloudServer> server_;
};

TEST_F(DeviceRoundTrip, EveryTableArrivesOnANewDeviceOfTheBranch) {
  run_ok("A", "prepare");
  fill_every_table("A");
  // Updates, deletions of new rows (a composite key among them), edited defaults.
  exec("A", "UPDATE products SET name_ar = name_ar || ' معدل', average_cost = 3.0 WHERE id = (SELECT MIN(id) FROM products)");
  exec("A", "UPDATE product_stocks SET current_balance = 7.25 WHERE rowid = (SELECT MIN(rowid) FROM product_stocks)");
  exec("A", "UPDATE customers SET notes = 'ملاحظة \"مقتبسة\"' WHERE id = (SELECT MAX(id) FROM customers)");
  exec("A", "DELETE FROM activity_logs WHERE id = (SELECT MAX(id) FROM activity_logs)");
  exec("A", "DELETE FROM journal_items WHERE id = (SELECT MAX(id) FROM journal_items)");
  exec("A", "DELETE FROM product_barcodes WHERE id = (SELECT MAX(id) FROM product_barcodes)");
  exec("A", "DELETE FROM product_stocks WHERE rowid = (SELECT MAX(rowid) FROM product_stocks)");
  exec("A", "UPDATE units SET name_en = 'Piece (edited)' WHERE id = (SELECT MIN(id) FROM units)");
  exec("A", "UPDATE warehouses SET name = 'المستودع الرئيسي - معدل' WHERE id = 1");
  exec("A", "UPDATE accounts SET name_ar = name_ar || ' *' WHERE id = (SELECT MIN(id) FROM accounts)");
  // The deletions above are plain SQL. This makes sure that they left tombstones, or the upload
  // would have no deletion to carry.
  ASSERT_GT(count("A", "SELECT COUNT(*) FROM sync_deletions"), 0);

  run_ok("A", "push");
  EXPECT_EQ(pending("A"), 0);

  // Preparing B gives it default rows of its own, so the download has to replace those with A's
  // edited versions as well as add the new rows.
  run_ok("B", "prepare");
  run_ok("B", "pull");
  for (const QString& table : SYNC_TABLES) {
    SCOPED_TRACE(table.toStdString());
    const QStringList a = table_rows("A", table);
    const QStringList b = table_rows("B", table);
    EXPECT_FALSE(a.isEmpty());
    EXPECT_EQ(a.join('\n').toStdString(), b.join('\n').toStdString());
  }
}

TEST_F(DeviceRoundTrip, InterruptedUploadSendsAgainAndTheCloudHoldsEachRecordOnce) {
  run_ok("A", "prepare");
  exec("A", "INSERT INTO units (name, sync_status) VALUES ('ربطة', 'pending'), ('شدة', 'pending'), ('لفة', 'pending')");
  run_ok("A", "push");
  // A deletion, an edit and an insertion after a complete upload: one change of each kind, the
  // three that pending() must count.
  exec("A", "DELETE FROM units WHERE name = 'لفة'");
  exec("A", "UPDATE units SET symbol = 'ر' WHERE name = 'ربطة'");
  exec("A", "INSERT INTO warehouses (name, sync_status) VALUES ('مستودع الفرع', 'pending')");
  const qint64 waiting = pending("A");
  ASSERT_EQ(waiting, 3);

  // The server stores the records and then drops the connection, so the device can't tell that
  // they arrived.
  server_->script_push(FakeCloudServer::Fault::DropAfterStore);
  // Not run_ok(), since this run has to fail and its message is checked.
  const QJsonObject failed = run("A", "push");
  EXPECT_FALSE(failed.value("ok").toBool());
  EXPECT_TRUE(failed.value("message").toString().startsWith(QStringLiteral("تعذر الاتصال بالخادم: ")))
      << failed.value("message").toString().toStdString();
  EXPECT_EQ(pending("A"), waiting);  // nothing marked

  // The same changes go out a second time under the same ids. The cloud must overwrite what it
  // holds, which the equal counts below show for the tables one by one.
  run_ok("A", "push");
  EXPECT_EQ(pending("A"), 0);
  const auto cloud = server_->records(kKey, kCode);
  for (const QString& table : SYNC_TABLES) {
    SCOPED_TRACE(table.toStdString());
    ConnectionPtr c = open("A");
    const Records rows = c->execute("SELECT * FROM " + table).fetchall_maps();
    c->close();
    const auto held = cloud.value(table);
    ASSERT_EQ(held.size(), rows.size());
    for (const Record& row : rows) {
      // Stock rows travel under one number built from both keys: product 12 in warehouse 3 is 12 *
      // 1000000 + 3 = 12000003.
      const qint64 id = table == "product_stocks"
                            ? row.value("product_id").toLongLong() * RECORD_ID_FACTOR + row.value("warehouse_id").toLongLong()
                            : row.value("id").toLongLong();
      ASSERT_TRUE(held.contains(id)) << id;
      const QJsonObject record = held.value(id);
      for (auto it = row.begin(); it != row.end(); ++it) {
        // The device's own sync columns and the private columns of a table stay out of the upload,
        // so the cloud's record has nothing to compare them with.
        if (LOCAL_SYNC_COLUMNS.contains(it.key()) || PRIVATE_COLUMNS.value(table).contains(it.key())) continue;
        const QJsonValue sent = record.value(it.key());
        if (it.value().isNull()) {
          EXPECT_TRUE(sent.isNull()) << it.key().toStdString();
        } else if (sent.isDouble()) {
          // Qt reads a JSON number, whole or not, as a double, so both sides are compared as
          // doubles.
          EXPECT_DOUBLE_EQ(sent.toDouble(), it.value().toDouble()) << it.key().toStdString();
        } else {
          EXPECT_EQ(sent.toString(), it.value().toString()) << it.key().toStdString();
        }
      }
    }
  }
  EXPECT_EQ(count("A", "SELECT COUNT(*) FROM units WHERE name = 'لفة'"), 0);
}

TEST_F(DeviceRoundTrip, RowEditedWhileItsUploadAwaitsTheReplyGoesAgain) {
  run_ok("A", "prepare");
  exec("A", "INSERT INTO units (name, sync_status) VALUES ('ربطة', 'pending'), ('شدة', 'pending')");
  run_ok("A", "push");
  exec("A", "UPDATE units SET symbol = 'أ' WHERE name IN ('ربطة', 'شدة')");

  server_->script_push(FakeCloudServer::Fault::Hold);
  auto push = start("A", "push");
  // From here the upload has read its rows and waits for the reply. Editing before this point
  // could put the new symbol into the first body and the case would not be tested.
  ASSERT_TRUE(server_->wait_until_held());
  // The edit moves the row's revision past the one that was sent. The reply to the held request
  // therefore confirms the other unit and leaves this one for the next round.
  exec("A", "UPDATE units SET symbol = 'ب' WHERE name = 'ربطة'");
  server_->release();
  const QJsonObject first = finish(*push);
  ASSERT_TRUE(first.value("ok").toBool());
  // The second round of that run already sent the edit again; the cloud now holds it.
  EXPECT_EQ(pending("A"), 0);
  const auto units = server_->records(kKey, kCode).value("units");
  QStringList symbols;
  for (const QJsonObject& r : units)
    if (r.value("name").toString() == QStringLiteral("ربطة")) symbols << r.value("symbol").toString();
  EXPECT_EQ(symbols, QStringList{QStringLiteral("ب")});
  // The held round confirmed only the unchanged row.
  const QJsonObject bodies = QJsonDocument::fromJson(server_->requests().last().body).object();
  // The last request is that second round; a body with one unit proves that the unchanged one was
  // not sent twice.
  ASSERT_EQ(bodies.value("units").toArray().size(), 1);
  EXPECT_EQ(bodies.value("units").toArray().at(0).toObject().value("symbol").toString(), QStringLiteral("ب"));
}

TEST_F(DeviceRoundTrip, ChangesMadeDuringADownloadStayAndGoOutNext) {
  run_ok("A", "prepare");
  fill_every_table("A");
  run_ok("A", "push");
  run_ok("B", "prepare");
  run_ok("B", "pull");
  const qint64 edited = count("B", "SELECT MIN(id) FROM product_barcodes");
  const qint64 removed = count("B", "SELECT MAX(id) FROM product_barcodes");
  // One row is edited and another deleted, so the table must hold at least two.
  ASSERT_NE(edited, removed);

  // The download stops at the page of this table, so the changes below fall between its start and
  // the merging of these records.
  server_->hold_page("product_barcodes");
  auto pull = start("B", "pull");
  ASSERT_TRUE(server_->wait_until_held());
  exec("B", QStringLiteral("UPDATE product_barcodes SET barcode = 'B-EDIT' WHERE id = %1").arg(edited));
  exec("B", QStringLiteral("DELETE FROM product_barcodes WHERE id = %1").arg(removed));
  server_->release();
  ASSERT_TRUE(finish(*pull).value("ok").toBool());

  // The cloud's record for this id was under way with the old barcode. The local text and the
  // 'modified' state must both survive, or the edit would be lost or not be uploaded.
  EXPECT_EQ(count("B", QStringLiteral("SELECT COUNT(*) FROM product_barcodes WHERE id = %1 AND barcode = 'B-EDIT' "
                                      "AND sync_status = 'modified'").arg(edited)), 1);
  // A merge that overlooked the tombstone would bring the deleted row back.
  EXPECT_EQ(count("B", QStringLiteral("SELECT COUNT(*) FROM product_barcodes WHERE id = %1").arg(removed)), 0);

  run_ok("B", "push");
  EXPECT_EQ(pending("B"), 0);
  const auto barcodes = server_->records(kKey, kCode).value("product_barcodes");
  EXPECT_EQ(barcodes.value(edited).value("barcode").toString(), QStringLiteral("B-EDIT"));
  EXPECT_FALSE(barcodes.contains(removed));
}

}  // namespace
}  // namespace tarnu
