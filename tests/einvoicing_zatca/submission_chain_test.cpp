// The counter chain and submission records kept beside the certificate folder.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "accounting_pos/einvoicing_zatca/config.h"
#include "accounting_pos/einvoicing_zatca/storage.h"
#include "support/migrated_db.h"

namespace tarnu {
namespace {

class SubmissionChainTest : public testing::MigratedDbTest {
 protected:
  void SetUp() override {
    MigratedDbTest::SetUp();
    qputenv("PROGRAMDATA", QDir(DATA_DIR()).filePath("programdata").toUtf8());
  }
  void TearDown() override {
    qunsetenv("PROGRAMDATA");
    MigratedDbTest::TearDown();
  }

  void insert_row(const QString& company, const QString& environment, const QString& kind, qint64 id, qint64 icv,
                  const QString& status, const QString& qr = QString()) {
    db_->execute("INSERT INTO einvoicing_submissions (provider, company_id, environment, document_kind, document_id, "
                 "document_no, uuid, icv, invoice_hash, status, qr_code) VALUES ('zatca', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                 {company, environment, kind, id, QString("N%1").arg(icv), QString("u%1").arg(icv), icv,
                  QString("h%1").arg(icv), status, qr.isNull() ? QVariant() : QVariant(qr)});
    db_->commit();
  }

  // A callback that signs nothing but records what it was given.
  static ZatcaStorage::BuildAndSign signer(const QString& number, QVariantMap* seen = nullptr) {
    return [number, seen](const QVariantMap& chain) {
      if (seen) *seen = chain;
      const qint64 icv = chain.value("icv").toLongLong();
      return QVariantMap{{"icv", icv},
                         {"document_no", number},
                         {"signed_xml", QStringLiteral("<Invoice>%1 %2</Invoice>").arg(icv).arg(chain.value("pih").toString())},
                         {"uuid", QString("uuid-%1").arg(icv)},
                         {"invoice_hash", QString("hash-%1").arg(icv)},
                         {"submission_type", "reporting"},
                         {"qr_code", QString("qr-%1").arg(icv)},
                         {"extra", "kept"}};
    };
  }

  qint64 count_rows() { return db_->execute("SELECT COUNT(*) FROM einvoicing_submissions").scalar().toLongLong(); }
};

TEST_F(SubmissionChainTest, FirstDocumentStartsTheChainAndIsRecordedPending) {
  ZatcaStorage store("399999999900003", "simulation");
  QVariantMap chain;
  const QVariantMap result = store.reserve_and_record("sales_invoice", 5, signer("INV/000005", &chain));
  EXPECT_EQ(chain.value("icv").toLongLong(), 1);
  EXPECT_EQ(chain.value("pih").toString(), INITIAL_PIH);
  EXPECT_EQ(result.value("extra").toString(), "kept");
  ASSERT_TRUE(result.contains("submission_id"));

  const auto row = store.submission_for_document("sales_invoice", 5);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->value("id").toLongLong(), result.value("submission_id").toLongLong());
  EXPECT_EQ(row->value("status").toString(), "PENDING");
  EXPECT_EQ(row->value("response_json").toString(), "{}");
  EXPECT_EQ(row->value("document_no").toString(), "INV/000005");
  const QString path = row->value("signed_xml_path").toString();
  EXPECT_EQ(QFileInfo(path).fileName(), "1_INV-000005.xml");
  EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(store.invoices_folder()).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(file.readAll()), "<Invoice>1 " + INITIAL_PIH + "</Invoice>");

  // The next document links to this one.
  store.reserve_and_record("sales_invoice", 6, signer("INV-000006", &chain));
  EXPECT_EQ(chain.value("icv").toLongLong(), 2);
  EXPECT_EQ(chain.value("pih").toString(), "hash-1");
}

TEST_F(SubmissionChainTest, FileNamesKeepBothSeparatorsOut) {
  struct Case { qint64 icv; QString number; QString name; };
  for (const Case& c : {Case{7, "INV-000007", "7_INV-000007.xml"}, Case{3, "a/b\\c", "3_a-b-c.xml"},
                        Case{2, "..\\..\\x", "2_..-..-x.xml"}, Case{9, "../../etc", "9_..-..-etc.xml"}})
    EXPECT_EQ(signed_document_file_name(c.icv, c.number), c.name) << c.number.toStdString();
}

TEST_F(SubmissionChainTest, ChainCountsOnlyLiveRowsOfItsCompanyAndEnvironment) {
  ZatcaStorage store("399999999900003", "simulation");
  insert_row("399999999900003", "simulation", "sales_invoice", 1, 1, "REPORTED");
  insert_row("399999999900003", "simulation", "sales_invoice", 2, 2, "CLEARED");
  insert_row("399999999900003", "simulation", "sales_invoice", 3, 3, "WARNING");
  insert_row("399999999900003", "simulation", "sales_invoice", 4, 4, "FAILED");
  insert_row("399999999900003", "production", "sales_invoice", 9, 40, "REPORTED");
  insert_row("300000000000003", "simulation", "sales_invoice", 10, 50, "PENDING");
  const QVariantMap chain = store.next_chain();
  EXPECT_EQ(chain.value("icv").toLongLong(), 4);
  EXPECT_EQ(chain.value("pih").toString(), "h3");
  EXPECT_EQ(ZatcaStorage("399999999900003", "core").next_chain().value("icv").toLongLong(), 1);
}

TEST_F(SubmissionChainTest, LiveRecordAnywhereAnswersExistingWithoutSigning) {
  ZatcaStorage store("399999999900003", "simulation");
  insert_row("300000000000003", "production", "sales_return", 8, 12, "PENDING");
  bool called = false;
  const QVariantMap result = store.reserve_and_record("sales_return", 8, [&](const QVariantMap&) {
    called = true;
    return QVariantMap{};
  });
  EXPECT_FALSE(called);
  ASSERT_EQ(result.keys(), QStringList{"existing"});
  EXPECT_EQ(result.value("existing").toMap().value("icv").toLongLong(), 12);
  EXPECT_EQ(count_rows(), 1);
}

TEST_F(SubmissionChainTest, FailedRowIsRecordedAgainAtTheNextPosition) {
  ZatcaStorage store("399999999900003", "simulation");
  insert_row("399999999900003", "simulation", "sales_invoice", 1, 1, "REPORTED");
  insert_row("399999999900003", "simulation", "sales_invoice", 2, 2, "FAILED");
  const QVariantMap result = store.reserve_and_record("sales_invoice", 2, signer("INV-2"));
  EXPECT_EQ(result.value("icv").toLongLong(), 2);
  EXPECT_EQ(db_->execute("SELECT COUNT(*) FROM einvoicing_submissions WHERE document_id = 2").scalar().toInt(), 2);
  EXPECT_EQ(store.submission_for_document("sales_invoice", 2)->value("status").toString(), "PENDING");
}

TEST_F(SubmissionChainTest, RefusedOrThrowingCallbackLeavesNothingAndTheSamePosition) {
  ZatcaStorage store("399999999900003", "simulation");
  const QVariantMap refused{{"failed", true}, {"errors", QStringList{"A", "B"}}};
  EXPECT_EQ(store.reserve_and_record("sales_invoice", 1, [&](const QVariantMap&) { return refused; }), refused);
  EXPECT_THROW(store.reserve_and_record("sales_invoice", 1,
                                        [](const QVariantMap&) -> QVariantMap { throw std::runtime_error("no"); }),
               std::runtime_error);
  // A map that lacks what the record needs stores no row.
  EXPECT_ANY_THROW(store.reserve_and_record("sales_invoice", 1, [](const QVariantMap& chain) {
    return QVariantMap{{"icv", chain.value("icv")}, {"document_no", "X"}, {"signed_xml", "<x/>"}};
  }));
  EXPECT_EQ(count_rows(), 0);
  QVariantMap chain;
  store.reserve_and_record("sales_invoice", 1, signer("INV-1", &chain));
  EXPECT_EQ(chain.value("icv").toLongLong(), 1);
  EXPECT_EQ(chain.value("pih").toString(), INITIAL_PIH);
}

TEST_F(SubmissionChainTest, PendingListedByCounterAndStatusUpdated) {
  ZatcaStorage store("399999999900003", "simulation");
  insert_row("399999999900003", "simulation", "sales_invoice", 1, 9, "PENDING");
  insert_row("399999999900003", "simulation", "sales_invoice", 2, 7, "PENDING");
  insert_row("399999999900003", "simulation", "sales_invoice", 3, 8, "REPORTED");
  insert_row("399999999900003", "production", "sales_invoice", 4, 1, "PENDING");
  QList<qint64> icvs;
  for (const QVariantMap& row : store.pending_submissions()) icvs << row.value("icv").toLongLong();
  EXPECT_EQ(icvs, (QList<qint64>{7, 9}));
  const qint64 id = store.pending_submissions().first().value("id").toLongLong();
  store.update_submission_status(id, "CLEARED", R"({"ok":true})");
  store.update_submission_status(99999, "CLEARED", "{}");  // no such row: nothing happens
  EXPECT_EQ(store.pending_submissions().size(), 1);
  EXPECT_EQ(store.submission_for_document("sales_invoice", 2)->value("response_json").toString(), R"({"ok":true})");
}

TEST_F(SubmissionChainTest, QrCodeOfTheNewestLiveRowThatHasOne) {
  insert_row("c", "simulation", "sales_invoice", 4, 1, "REPORTED", "older");
  insert_row("c", "simulation", "sales_invoice", 4, 2, "PENDING", "");
  insert_row("c", "simulation", "sales_invoice", 4, 3, "FAILED", "failed");
  insert_row("c", "simulation", "sales_invoice", 5, 4, "FAILED", "failed");
  EXPECT_EQ(get_qr_code_for_document("sales_invoice", 4), "older");
  EXPECT_EQ(get_qr_code_for_document("sales_invoice", 5), "");
  EXPECT_EQ(get_qr_code_for_document("sales_return", 4), "");
  EXPECT_EQ(get_qr_code_for_document("sales_invoice", 0), "");
}

TEST_F(SubmissionChainTest, ThreadsNeverShareACounter) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      ZatcaStorage store("399999999900003", "simulation");
      for (int i = 0; i < 5; ++i) store.reserve_and_record("sales_invoice", t * 100 + i, signer("N"));
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(db_->execute("SELECT COUNT(DISTINCT icv) FROM einvoicing_submissions").scalar().toInt(), 20);
  EXPECT_EQ(db_->execute("SELECT MAX(icv) FROM einvoicing_submissions").scalar().toInt(), 20);
  // Each row's document was signed over its predecessor's hash.
  const Records rows = db_->execute("SELECT icv, signed_xml_path FROM einvoicing_submissions ORDER BY icv").fetchall_maps();
  for (const Record& row : rows) {
    QFile file(row.value("signed_xml_path").toString());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const qint64 icv = row.value("icv").toLongLong();
    const QString pih = icv == 1 ? INITIAL_PIH : QString("hash-%1").arg(icv - 1);
    EXPECT_EQ(QString::fromUtf8(file.readAll()), QString("<Invoice>%1 %2</Invoice>").arg(icv).arg(pih));
  }
}

}  // namespace
}  // namespace tarnu
