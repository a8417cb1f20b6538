#pragma once

// A fake of the cloud server's synchronisation interface on 127.0.0.1
// (HTTPS with the test authority): POST /api/sync/push and GET
// /api/sync/pull. Its store is kept per API key and branch code; every
// request must carry a known key with its branch's token. Requests are
// recorded and faults can be scripted for the next upload or download.

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "support/tls_test_server.h"

namespace tarnu::testing {

class FakeCloudServer {
 public:
  enum class Fault {
    Error500Json,        // 500 with {"error_ar": ...}
    Error500Plain,       // 500 with a text body
    NonJson200,          // 200 with a body that is not JSON
    CloudIdNull,         // stores; the first table's cloud_ids has null at position 1
    CloudIdsObject,      // stores; the first table's cloud_ids is an object of its first record only
    DeletionsArray,      // stores; "_deletions" confirmed as [] (that is: not confirmed)
    EmptyResults,        // stores nothing; "results" is {}
    Hold,                // stores, then holds the reply until release()
    DropAfterStore,      // stores, then closes the connection without answering
  };

  FakeCloudServer();
  ~FakeCloudServer();

  void add_branch(const QString& api_key, const QString& branch_code, const QString& token);
  // The name the branch list gives a branch added with add_branch.
  void set_branch_name(const QString& api_key, const QString& branch_code, const QString& name);
  // An account that branches may register under (the first becomes main).
  void add_account(const QString& api_key);
  // Shifts every stored stamp of a branch back (as if uploaded earlier).
  // Records a branch's deletions as an upload of tombstones would.
  void seed_deletions(const QString& api_key, const QString& branch_code, const QString& table,
                      const QList<qint64>& record_ids);
  void age_stamps(const QString& api_key, const QString& branch_code, int seconds);
  // Puts records straight into a branch's store (by their `id` member).
  void seed_records(const QString& api_key, const QString& branch_code, const QString& table,
                    const QList<QJsonObject>& records);
  QString url() const { return server_->url(); }
  QString ca_file() const { return ca_->ca_file(); }

  // The next upload meets the fault.
  void script_push(Fault fault);
  // The next page request for `table` is held until release().
  void hold_page(const QString& table);
  // The next request for that page of `table` is answered with 500.
  void fail_page(const QString& table, int page);
  // The next request whose path (without its query) ends with `path_end`
  // is held until release().
  void hold_path(const QByteArray& path_end);
  // Waits until a held request is waiting (false after the time-out).
  bool wait_until_held(int timeout_ms = 30000);
  void release();

  struct Recorded {
    QByteArray method;
    QByteArray path;
    TestHeaders headers;
    QByteArray body;
    int status = 0;
  };
  QList<Recorded> requests() const;
  int push_count() const;

  // A transfer as the cloud holds it (the sender's posted object plus
  // `from_branch_code` and `status`), or an empty object.
  QJsonObject transfer(const QString& api_key, const QString& uid) const;
  int transfer_count(const QString& api_key) const;
  // The next transfer sends are answered with 503 (nothing stored).
  void refuse_transfer_sends(int count);
  // The next transfer sends are refused with this status (nothing stored).
  void refuse_transfer_sends_with(int status, int count);
  // The next transfer sends are stored, then the connection drops unanswered.
  void drop_transfer_sends(int count);
  // Puts a transfer straight into the cloud (by its `transfer_uid`), as
  // another branch's send would, or changes its status there.
  void seed_transfer(const QString& api_key, const QJsonObject& transfer);
  void set_transfer_status(const QString& api_key, const QString& uid, const QString& status);
  // The next incoming-transfers reply lists nothing.
  void empty_next_incoming();

  // The store of one branch: table -> record id -> record as served.
  QMap<QString, QMap<qint64, QJsonObject>> records(const QString& api_key, const QString& branch_code) const;
  // How many records the branch holds in all tables.
  int record_count(const QString& api_key, const QString& branch_code) const;

  static const QString kAuthError;

 private:
  struct Stored {
    QString cloud_id;
    QJsonObject record;
    QString stamp;  // the server's clock when the record last arrived
    qint64 position = 0;
  };
  using Store = QMap<QString, QMap<qint64, Stored>>;
  struct Branch {
    QString token;
    QString name;
    Store store;
    QList<QPair<QString, qint64>> deletions;  // numbered from 1 by their place
  };

  TestHttpResponse handle(const TestHttpRequest& request);
  TestHttpResponse push(Branch& branch, const QByteArray& body, std::optional<Fault> fault);
  TestHttpResponse pull(const Store& store, const QString& query);
  TestHttpResponse register_branch(const QByteArray& body);
  TestHttpResponse catalog_pull(const QString& key, const QString& code, const QString& query) const;
  TestHttpResponse list_branches(const QString& key, const QString& code) const;
  TestHttpResponse send_transfer(const QString& key, const QString& code, const QByteArray& body);
  TestHttpResponse outgoing_transfers(const QString& key, const QString& code, const QByteArray& body) const;
  TestHttpResponse incoming_transfers(const QString& key, const QString& code);
  TestHttpResponse resolve_transfer(const QString& key, const QString& code, const QString& uid,
                                    const QString& action, const QByteArray& body);
  void hold_here(std::unique_lock<std::mutex>& lock);

  QTemporaryDir dir_;
  std::unique_ptr<TestCertificateAuthority> ca_;
  std::unique_ptr<TlsTestServer> server_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  QMap<QString, Branch> branches_;  // "key|code"
  QMap<QString, QStringList> accounts_;  // key -> branch codes, the main branch first
  int next_branch_ = 1;
  qint64 next_position_ = 1;
  std::deque<Fault> push_faults_;
  QStringList held_tables_;
  QList<QByteArray> held_paths_;
  QStringList failing_pages_;  // "table|page"
  bool holding_ = false;
  bool released_ = false;
  bool stopping_ = false;
  qint64 next_cloud_id_ = 1;
  QList<Recorded> requests_;
  QMap<QString, QJsonObject> transfers_;  // "key|uid"
  int refused_transfer_sends_ = 0;
  int refused_send_status_ = 503;
  int dropped_transfer_sends_ = 0;
  bool empty_next_incoming_ = false;
};

// A server body as JSON text (reals keep their decimal point).
QByteArray fake_cloud_json(const QJsonValue& value);

}  // namespace tarnu::testing
