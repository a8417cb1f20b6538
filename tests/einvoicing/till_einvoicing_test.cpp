// A till process, a client device of this process (the main device, with
// the test authority on 127.0.0.1), completes sales through the sales
// service: a sale's e-invoice is owed in the main device's database from
// its own commit, so whatever fails after it the main device's resend makes
// and sends it, cancelling it is refused and a credit note waits for it.
// What a till kept as a file (its row could not be written) it hands over
// by itself once the main device answers again.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <stdexcept>

#include "accounting_pos/config.h"
#include "accounting_pos/einvoicing/automatic_resend.h"
#include "accounting_pos/einvoicing/kept_reason.h"
#include "accounting_pos/einvoicing_zatca/storage.h"
#include "accounting_pos/repositories/sales_repository.h"
#include "accounting_pos/network/server.h"
#include "accounting_pos/services/lan_rpc_services.h"
#include "accounting_pos/services/sales_service.h"
#include "einvoicing/einvoicing_shop.h"
#include "repositories/catalog_test_helpers.h"
#include "support/lan_client_mode.h"
#include "support/sql_helpers.h"
#include "utils/protected_db.h"

namespace tarnu {
namespace {

using testing::sql_rows;
using testing::sql_value;

class TillEInvoicingTest : public testing::ProtectedDbTest {
 protected:
  void SetUp() override {
    ProtectedDbTest::SetUp();
    testing::ensure_core_app();
    QString failure;
    authority_ = testing::open_einvoicing_shop(failure);
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    product_ = testing::make_product("P", QStringLiteral("صنف"), 100);

    install_lan_rpc_services();
    install_sales_einvoice_finisher();  // as the main device's program does before its resend
    set_network_client_probe([] { return false; });
    // Restarted on its port by some tests.
    testing::start_on_restartable_port([this](int port) {
      server_ = std::make_unique<network::LanServer>(port, 0);
      server_->start();
    });
    ASSERT_TRUE(QDir().mkpath(till_folder()));
    till_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TARNU_LAN_TILL_RESEND_MS"), QStringLiteral("200"));
    till_.setProcessEnvironment(environment);
    till_.start(QStringLiteral(TARNU_LAN_TILL), {till_folder(), QString::number(server_->port), server_->fingerprint,
                                                 server_->start_pairing(), QStringLiteral("till-1")});
    ASSERT_TRUE(till_.waitForStarted(10000));
    ASSERT_EQ(next_line(), "ready");
  }
  void TearDown() override {
    hold_automatic_resend_for_tests(false);
    stop_automatic_resend();
    set_automatic_resend_first_wait_for_tests(0);
    if (till_.state() != QProcess::NotRunning) {
      till_.closeWriteChannel();
      if (!till_.waitForFinished(10000)) till_.kill();
      till_.waitForFinished(5000);
    }
    server_.reset();
    network::set_rpc_services({});
    set_network_client_probe({});
    testing::close_einvoicing_shop(authority_);
    replace_einvoicing_service_for_tests(nullptr);
    ProtectedDbTest::TearDown();
  }

  static QString till_folder() { return QDir(BASE_DIR()).filePath(QStringLiteral("till")); }
  QString next_line() {
    while (!till_.canReadLine())
      if (!till_.waitForReadyRead(60000)) return {};
    return QString::fromUtf8(till_.readLine()).trimmed();
  }
  // The till's sale: {id, e-invoicing status}.
  QStringList complete_on_till() {
    till_.write(QStringLiteral("complete %1 1 %2\n").arg(product_).arg(testing::acting_administrator()).toUtf8());
    const QStringList words = next_line().split(QLatin1Char(' '));
    EXPECT_EQ(words.value(0), "completed") << words.join(' ').toStdString();
    return words.mid(1);
  }
  static Record newest_row(const QString& id, const QString& kind = QStringLiteral("sales_invoice")) {
    return sql_rows("SELECT * FROM einvoicing_submissions WHERE document_kind = ? AND document_id = ? "
                    "ORDER BY id DESC LIMIT 1",
                    {kind, id.toLongLong()})
        .value(0);
  }
  // What the resend was asked for has run, and none runs until released:
  // what the books owe is looked at before the main device sends it.
  static void hold_resend() {
    ASSERT_TRUE(wait_for_automatic_resend(60000));
    hold_automatic_resend_for_tests(true);
  }
  void restart_main_device(int port) {
    server_ = std::make_unique<network::LanServer>(port, 0);
    server_->start();
  }

  std::unique_ptr<testing::FakeZatcaAuthority> authority_;
  std::unique_ptr<network::LanServer> server_;
  QProcess till_;
  qint64 product_ = 0;
};

// Each cause: what fails after the sale is stored. Either way the main
// device's database holds the sale as owed at once, nothing is kept on the
// till, and the main device's resend sends it.
TEST_F(TillEInvoicingTest, ASaleWhoseCallToTheMainDeviceFailsIsKeptThereAndSentOnceItWorks) {
  set_automatic_resend_first_wait_for_tests(60 * 60 * 1000);  // only what a send asks for runs
  start_automatic_resend();
  ASSERT_TRUE(wait_for_automatic_resend(30000));
  const int port = server_->port;
  struct Case {
    const char* name;
    std::function<void()> after_storing, mend;
    QString reason;  // the whole stored reason
  };
  const Case cases[] = {
      {"the main device's e-invoicing call fails",
       [] {
         network::RpcServices failing;
         failing.einvoice_send = [](const QVariantMap&) -> network::MessageMap {
           throw std::runtime_error("e-invoicing is not ready on the main device");
         };
         network::set_rpc_services(failing);
       },
       [] { install_lan_rpc_services(); }, MAIN_DEVICE_FAILED_REASON},
      {"the main device is gone right after the sale was stored", [&] { server_.reset(); },
       [&] { restart_main_device(port); }, NOT_SENT_YET_REASON},
  };
  int documents = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(complete_on_till().value(1), "REPORTED");
    ASSERT_NO_FATAL_FAILURE(hold_resend());
    till_.write("pause-send\n");
    ASSERT_EQ(next_line(), "paused");
    till_.write(QStringLiteral("complete %1 1 %2\n").arg(product_).arg(testing::acting_administrator()).toUtf8());
    ASSERT_EQ(next_line(), "stored");
    c.after_storing();
    till_.write("go\n");
    const QStringList kept = next_line().split(QLatin1Char(' '));
    ASSERT_EQ(kept.size(), 3) << kept.join(' ').toStdString();
    EXPECT_EQ(kept[2], "NOT_SENT");
    const QString sale = kept[1];
    EXPECT_EQ(sql_value("SELECT status FROM sales_invoices WHERE id = ?", {sale.toLongLong()}), "completed");
    Record row = newest_row(sale);
    EXPECT_EQ(row.value("status"), "NOT_SENT");
    EXPECT_EQ(row.value("company_id"), "399999999900003");
    // The main device's own words are in the log, not in what the cashier reads.
    EXPECT_EQ(submission_answer_reason(row.value("response_json").toString()), c.reason);
    EXPECT_EQ(documents_waiting_summary(0).value("count").toInt(), 1);
    EXPECT_FALSE(QFile::exists(QDir(till_folder()).filePath("data/einvoicing_unsent/sales_invoice_" + sale + ".json")))
        << "the books hold it: nothing kept on the till";
    hold_automatic_resend_for_tests(false);

    // The call works again: the next sale through it wakes the main
    // device's resend, which makes the kept sale and sends it.
    c.mend();
    EXPECT_EQ(complete_on_till().value(1), "REPORTED");
    ASSERT_TRUE(wait_for_automatic_resend(60000));
    row = newest_row(sale);
    EXPECT_EQ(row.value("status"), "REPORTED") << row.value("response_json").toString().toStdString();
    EXPECT_EQ(documents_waiting_summary(0).value("count").toInt(), 0);
    documents += 3;
  }
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM einvoicing_submissions WHERE status = 'REPORTED'").toInt(), documents);
  EXPECT_TRUE(QDir(QDir(till_folder()).filePath("data/einvoicing_unsent")).isEmpty());
  EXPECT_TRUE(authority_->problems().isEmpty()) << authority_->problems().join("\n").toStdString();
}

// The link fails from the moment a sale or a return is stored: nothing
// after its commit reaches the main device (its settings, its catalogue,
// its e-invoicing). The document is owed in the main device's books from its
// own commit, nothing is kept on the till, and once the main device is back
// its resend makes the document and sends it.
TEST_F(TillEInvoicingTest, ADocumentStoredRightBeforeTheLinkFailsIsOwedInTheMainDevicesBooks) {
  set_automatic_resend_first_wait_for_tests(60 * 60 * 1000);
  start_automatic_resend();
  ASSERT_TRUE(wait_for_automatic_resend(30000));
  const int port = server_->port;
  struct Case {
    const char* kind;
    const char* command;  // {sale} the sale accepted before
    const char* answer;
  };
  const Case cases[] = {
      {"sales_invoice", "complete {product} 1 {cashier}\n", "completed"},
      {"sales_return", "give-back {sale} {product} 1 {cashier}\n", "returned"},
  };
  int documents = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const QStringList accepted = complete_on_till();
    ASSERT_EQ(accepted.value(1), "REPORTED");
    ASSERT_NO_FATAL_FAILURE(hold_resend());
    till_.write("cut-after-commit\n");
    ASSERT_EQ(next_line(), "armed");
    till_.write(QString::fromLatin1(c.command)
                    .replace("{sale}", accepted.value(0))
                    .replace("{product}", QString::number(product_))
                    .replace("{cashier}", QString::number(testing::acting_administrator()))
                    .toUtf8());
    ASSERT_EQ(next_line(), "committed");
    server_.reset();
    till_.write("go\n");
    const QStringList kept = next_line().split(QLatin1Char(' '));
    ASSERT_EQ(kept.size(), 3) << kept.join(' ').toStdString();
    EXPECT_EQ(kept[0], c.answer);
    EXPECT_EQ(kept[2], "NOT_SENT");
    const QString id = kept[1];
    const QString table = c.kind == QLatin1String("sales_return") ? "sales_returns" : "sales_invoices";
    EXPECT_EQ(sql_value("SELECT COUNT(*) FROM " + table + " WHERE id = ?", {id.toLongLong()}).toInt(), 1);
    EXPECT_EQ(newest_row(id, c.kind).value("status"), "NOT_SENT");
    EXPECT_FALSE(QFile::exists(
        QDir(till_folder()).filePath(QStringLiteral("data/einvoicing_unsent/%1_%2.json").arg(c.kind, id))))
        << "the books hold it: nothing kept on the till";
    hold_automatic_resend_for_tests(false);

    restart_main_device(port);
    EXPECT_EQ(complete_on_till().value(1), "REPORTED");
    ASSERT_TRUE(wait_for_automatic_resend(60000));
    const Record row = newest_row(id, c.kind);
    EXPECT_EQ(row.value("status"), "REPORTED") << row.value("response_json").toString().toStdString();
    documents += 3;
  }
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM einvoicing_submissions WHERE status = 'REPORTED'").toInt(), documents);
  EXPECT_EQ(documents_waiting_summary(0).value("count").toInt(), 0);
  EXPECT_TRUE(QDir(QDir(till_folder()).filePath("data/einvoicing_unsent")).isEmpty());
  EXPECT_TRUE(authority_->problems().isEmpty()) << authority_->problems().join("\n").toStdString();
  EXPECT_EQ(testing::check_stored_chain(), QStringLiteral("chain of %1 documents checked").arg(documents));
  testing::copy_stored_documents(QStringLiteral("till"));
}

// The link drops right after the till's sale commits, and the till is
// never started again. The main device knows the sale is owed to the
// authority all the same: its cancellation is refused with the e-invoicing
// reason, a full return made there meanwhile waits for the sale, and its own
// automatic resend reports the sale and then the credit note, in that
// counter order.
TEST_F(TillEInvoicingTest, ASaleOwedByATillThatNeverComesBackIsSentBeforeItsCreditNote) {
  set_automatic_resend_first_wait_for_tests(200);
  start_automatic_resend();
  // Its look round would send the sale before the return is made.
  ASSERT_NO_FATAL_FAILURE(hold_resend());
  till_.write("cut-after-commit\n");
  ASSERT_EQ(next_line(), "armed");
  till_.write(QStringLiteral("complete %1 2 %2\n").arg(product_).arg(testing::acting_administrator()).toUtf8());
  ASSERT_EQ(next_line(), "committed");
  server_.reset();
  till_.write("go\n");
  const QStringList kept = next_line().split(QLatin1Char(' '));
  ASSERT_EQ(kept.size(), 3) << kept.join(' ').toStdString();
  EXPECT_EQ(kept[2], "NOT_SENT");
  const qint64 sale = kept[1].toLongLong();
  till_.kill();
  till_.waitForFinished(5000);

  SalesService sales;
  try {
    sales.cancel_sale_invoice(sale, testing::acting_administrator());
    ADD_FAILURE() << "the cancellation went through";
  } catch (const UserError& refused) {
    EXPECT_EQ(refused.message(), SENT_INVOICE_CANCEL_MESSAGE);
  }
  EXPECT_EQ(sql_value("SELECT status FROM sales_invoices WHERE id = ?", {sale}), "completed");

  const Record back = sales.create_sales_return(
      testing::acting_administrator(), {{"invoice_id", sale}},
      {Record{{"product_id", product_}, {"product_name", QStringLiteral("صنف")}, {"quantity", 2.0},
              {"unit_price", 10.0}}});
  EXPECT_NE(back.value("einvoicing_status"), "REPORTED") << "the credit note went before its sale";
  hold_automatic_resend_for_tests(false);

  QElapsedTimer clock;
  clock.start();
  const QString note = back.value("id").toString();
  while (clock.elapsed() < 60000 &&
         (newest_row(QString::number(sale)).value("status") != "REPORTED" ||
          newest_row(note, "sales_return").value("status") != "REPORTED"))
    QThread::msleep(50);
  const Record sale_row = newest_row(QString::number(sale));
  const Record note_row = newest_row(note, "sales_return");
  ASSERT_EQ(sale_row.value("status"), "REPORTED") << sale_row.value("response_json").toString().toStdString();
  ASSERT_EQ(note_row.value("status"), "REPORTED") << note_row.value("response_json").toString().toStdString();
  EXPECT_LT(sale_row.value("icv").toLongLong(), note_row.value("icv").toLongLong());
  EXPECT_EQ(authority_->calls().filter("reporting").size(), 2);
  EXPECT_EQ(documents_waiting_summary(0).value("count").toInt(), 0);
  EXPECT_TRUE(authority_->problems().isEmpty()) << authority_->problems().join("\n").toStdString();
  EXPECT_EQ(testing::check_stored_chain(), QStringLiteral("chain of 2 documents checked"));
  testing::copy_stored_documents(QStringLiteral("till_owed"));
}

// The till's sale could not even write its owed row, its e-invoice could not
// reach the main device either (the document is kept on the till), and the
// till is never started again. A full return made on the main device makes
// the sale's document first from the books: the authority has the sale
// before its credit note, in counter order, and each once.
TEST_F(TillEInvoicingTest, ASaleWithoutARowKeptOnATillThatNeverComesBackIsSentBeforeItsCreditNote) {
  EXPECT_EQ(complete_on_till().value(1), "REPORTED");  // the shop reports its sales already
  testing::sql_exec("ALTER TABLE einvoicing_submissions RENAME TO submissions_away");
  till_.write("cut-after-commit\n");
  ASSERT_EQ(next_line(), "armed");
  till_.write(QStringLiteral("complete %1 2 %2\n").arg(product_).arg(testing::acting_administrator()).toUtf8());
  ASSERT_EQ(next_line(), "committed");
  testing::sql_exec("ALTER TABLE submissions_away RENAME TO einvoicing_submissions");
  server_.reset();
  till_.write("go\n");
  const QStringList kept = next_line().split(QLatin1Char(' '));
  ASSERT_EQ(kept.size(), 3) << kept.join(' ').toStdString();
  EXPECT_EQ(kept[2], "NOT_SENT");
  const qint64 sale = kept[1].toLongLong();
  EXPECT_TRUE(QFile::exists(
      QDir(till_folder()).filePath(QStringLiteral("data/einvoicing_unsent/sales_invoice_%1.json").arg(sale))));
  EXPECT_TRUE(newest_row(QString::number(sale)).isEmpty()) << "no row on the main device";
  till_.kill();
  till_.waitForFinished(5000);
  set_automatic_resend_first_wait_for_tests(200);
  start_automatic_resend();
  ASSERT_TRUE(wait_for_automatic_resend(30000));

  const Record back = SalesService().create_sales_return(
      testing::acting_administrator(), {{"invoice_id", sale}},
      {Record{{"product_id", product_}, {"product_name", QStringLiteral("صنف")}, {"quantity", 2.0},
              {"unit_price", 10.0}}});
  EXPECT_NE(back.value("einvoicing_status"), "REPORTED") << "the credit note went before its sale";

  QElapsedTimer clock;
  clock.start();
  const QString note = back.value("id").toString();
  while (clock.elapsed() < 60000 &&
         (newest_row(QString::number(sale)).value("status") != "REPORTED" ||
          newest_row(note, "sales_return").value("status") != "REPORTED"))
    QThread::msleep(50);
  const Record sale_row = newest_row(QString::number(sale));
  const Record note_row = newest_row(note, "sales_return");
  ASSERT_EQ(sale_row.value("status"), "REPORTED") << sale_row.value("response_json").toString().toStdString();
  ASSERT_EQ(note_row.value("status"), "REPORTED") << note_row.value("response_json").toString().toStdString();
  EXPECT_LT(sale_row.value("icv").toLongLong(), note_row.value("icv").toLongLong());
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM einvoicing_submissions WHERE document_kind = 'sales_invoice' AND "
                      "document_id = ?",
                      {sale})
                .toInt(),
            1);
  EXPECT_EQ(authority_->calls().filter("reporting").size(), 3);
  EXPECT_EQ(documents_waiting_summary(0).value("count").toInt(), 0);
  EXPECT_TRUE(authority_->problems().isEmpty()) << authority_->problems().join("\n").toStdString();
  EXPECT_EQ(testing::check_stored_chain(), QStringLiteral("chain of 3 documents checked"));
}

// Nothing else happens on the main device: no sale, no return, no resend
// asked for. Its automatic resend still looks round after its longest wait
// and sends what the till that never came back owes.
TEST_F(TillEInvoicingTest, TheMainDeviceLooksRoundForWhatATillOwesWithNothingElseHappening) {
  set_automatic_resend_first_wait_for_tests(100);  // the longest wait: 6 seconds
  start_automatic_resend();
  ASSERT_TRUE(wait_for_automatic_resend(30000));
  till_.write("cut-after-commit\n");
  ASSERT_EQ(next_line(), "armed");
  till_.write(QStringLiteral("complete %1 1 %2\n").arg(product_).arg(testing::acting_administrator()).toUtf8());
  ASSERT_EQ(next_line(), "committed");
  server_.reset();
  till_.write("go\n");
  const QStringList kept = next_line().split(QLatin1Char(' '));
  ASSERT_EQ(kept.size(), 3) << kept.join(' ').toStdString();
  till_.kill();
  till_.waitForFinished(5000);
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 30000 && newest_row(kept[1]).value("status") != "REPORTED") QThread::msleep(50);
  const Record row = newest_row(kept[1]);
  EXPECT_EQ(row.value("status"), "REPORTED") << row.value("response_json").toString().toStdString();
  EXPECT_EQ(documents_waiting_summary(0).value("count").toInt(), 0);
  EXPECT_TRUE(authority_->problems().isEmpty()) << authority_->problems().join("\n").toStdString();
  testing::copy_stored_documents(QStringLiteral("till_looked_round"));
}

// A sale whose row could not be written with it, and whose e-invoice then
// could not reach the main device, is kept as a file on the till. Once the
// main device answers again the till hands it over by itself, with no sale
// of its own, and the main device reports it; one cancelled on the main
// device meanwhile is never signed.
TEST_F(TillEInvoicingTest, ATillHandsOverWhatItKeptOnceTheLinkIsBackWithoutANewSale) {
  set_automatic_resend_first_wait_for_tests(60 * 60 * 1000);
  start_automatic_resend();
  ASSERT_TRUE(wait_for_automatic_resend(30000));
  const int port = server_->port;
  struct Case {
    const char* name;
    bool cancelled_meanwhile;
  };
  const Case cases[] = {{"cancelled on the main device meanwhile", true}, {"still standing", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::sql_exec("ALTER TABLE einvoicing_submissions RENAME TO submissions_away");
    till_.write("cut-after-commit\n");
    EXPECT_EQ(next_line(), "armed");
    till_.write(QStringLiteral("complete %1 1 %2\n").arg(product_).arg(testing::acting_administrator()).toUtf8());
    EXPECT_EQ(next_line(), "committed");
    testing::sql_exec("ALTER TABLE submissions_away RENAME TO einvoicing_submissions");
    server_.reset();
    till_.write("go\n");
    const QStringList kept = next_line().split(QLatin1Char(' '));
    ASSERT_EQ(kept.size(), 3) << kept.join(' ').toStdString();
    EXPECT_EQ(kept[2], "NOT_SENT");
    const QString sale = kept[1];
    const QString file =
        QDir(till_folder()).filePath(QStringLiteral("data/einvoicing_unsent/sales_invoice_%1.json").arg(sale));
    EXPECT_TRUE(QFile::exists(file)) << "kept on the till";
    EXPECT_TRUE(newest_row(sale).isEmpty());
    if (c.cancelled_meanwhile) SalesService().cancel_sale_invoice(sale.toLongLong(), testing::acting_administrator());
    const qsizetype sent_before = authority_->calls().size();

    restart_main_device(port);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 60000 && (QFile::exists(file) || (!c.cancelled_meanwhile &&
                                                               newest_row(sale).value("status") != "REPORTED")))
      QThread::msleep(50);
    EXPECT_FALSE(QFile::exists(file)) << "handed over";
    if (c.cancelled_meanwhile) {
      EXPECT_TRUE(newest_row(sale).isEmpty()) << newest_row(sale).value("status").toString().toStdString();
      EXPECT_EQ(authority_->calls().size(), sent_before);
    } else {
      const Record row = newest_row(sale);
      EXPECT_EQ(row.value("status"), "REPORTED") << row.value("response_json").toString().toStdString();
      EXPECT_EQ(authority_->calls().size(), sent_before + 1);
    }
  }
  EXPECT_EQ(documents_waiting_summary(0).value("count").toInt(), 0);
  EXPECT_TRUE(authority_->problems().isEmpty()) << authority_->problems().join("\n").toStdString();
  EXPECT_EQ(testing::check_stored_chain(), QStringLiteral("chain of 1 documents checked"));
  testing::copy_stored_documents(QStringLiteral("till_handed_over"));
}

// The main device stores a till's document and stops before its answer
// reaches the till. Once it is back the till asks for the document's key
// and finishes it as saved, and a retry of the same document with the same
// key stores nothing new: one document, its stock once, one e-invoice.
TEST_F(TillEInvoicingTest, ADocumentWhoseAnswerIsLostIsFoundByItsKeyAndStoredOnce) {
  const int port = server_->port;
  const qint64 supplier = sql_value("SELECT id FROM suppliers ORDER BY id LIMIT 1").toLongLong() > 0
                              ? sql_value("SELECT id FROM suppliers ORDER BY id LIMIT 1").toLongLong()
                              : local_session([](Connection& c) {
                                  return c.execute(QStringLiteral("INSERT INTO suppliers (code, name) "
                                                                  "VALUES ('S-KEY', 'مورد')"))
                                      .lastrowid();
                                });
  const QStringList sale = complete_on_till();
  ASSERT_EQ(sale.value(1), "REPORTED");
  struct Case {
    const char* kind;
    const char* table;
    const char* command;
    const char* answer;
  };
  const Case cases[] = {
      {"sales_invoice", "sales_invoices", "complete {product} 1 {cashier}", "completed"},
      {"sales_return", "sales_returns", "give-back {sale} {product} 1 {cashier}", "returned"},
      {"purchase_invoice", "purchase_invoices", "buy {product} 1 {supplier}", "bought"},
  };
  const auto counts = [] {
    return sql_rows("SELECT (SELECT COUNT(*) FROM sales_invoices) || '/' || (SELECT COUNT(*) FROM sales_returns) || "
                    "'/' || (SELECT COUNT(*) FROM purchase_invoices) || '/' || (SELECT COUNT(*) FROM stock_movements) "
                    "|| '/' || (SELECT COUNT(*) FROM einvoicing_submissions) || '/' || "
                    "(SELECT COUNT(*) FROM journal_entries) AS counts")
        .value(0)
        .value("counts")
        .toString();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const QString key = QStringLiteral("till-1-%1").arg(QLatin1String(c.kind));
    const QString command = QString::fromLatin1(c.command)
                                .replace("{sale}", sale.value(0))
                                .replace("{product}", QString::number(product_))
                                .replace("{cashier}", QString::number(testing::acting_administrator()))
                                .replace("{supplier}", QString::number(supplier)) +
                            QLatin1Char('\n');
    till_.write(QStringLiteral("key %1\n").arg(key).toUtf8());
    ASSERT_EQ(next_line(), "keyed");
    till_.write("lose-answer\n");
    ASSERT_EQ(next_line(), "armed");
    const QString before = counts();
    till_.write(command.toUtf8());
    ASSERT_EQ(next_line(), "committed");
    server_.reset();
    restart_main_device(port);
    till_.write("go\n");
    const QStringList saved = next_line().split(QLatin1Char(' '));
    ASSERT_EQ(saved.value(0), c.answer) << saved.join(' ').toStdString();
    const QString id = saved.value(1);
    EXPECT_EQ(sql_value(QStringLiteral("SELECT client_key FROM %1 WHERE id = ?").arg(QLatin1String(c.table)),
                        {id.toLongLong()}),
              key);
    const QString after = counts();
    EXPECT_NE(after, before);

    // The cashier saves the same document again: the stored one answers.
    till_.write(command.toUtf8());
    const QStringList again = next_line().split(QLatin1Char(' '));
    EXPECT_EQ(again.value(0), c.answer) << again.join(' ').toStdString();
    EXPECT_EQ(again.value(1), id);
    EXPECT_EQ(counts(), after);
    EXPECT_EQ(sql_value(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE client_key = ?").arg(QLatin1String(c.table)),
                        {key})
                  .toInt(),
              1);
    if (QLatin1String(c.kind) != QLatin1String("purchase_invoice")) {
      EXPECT_EQ(sql_value("SELECT COUNT(*) FROM einvoicing_submissions WHERE document_kind = ? AND document_id = ?",
                          {QString::fromLatin1(c.kind), id})
                    .toInt(),
                1);
      EXPECT_EQ(newest_row(id, c.kind).value("status"), "REPORTED");
    }
  }
  till_.write("key -\n");
  ASSERT_EQ(next_line(), "keyed");
  EXPECT_TRUE(authority_->problems().isEmpty()) << authority_->problems().join("\n").toStdString();
}

}  // namespace
}  // namespace tarnu
