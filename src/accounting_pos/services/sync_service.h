#pragma once

// Record-level cloud synchronisation: uploads the pending rows and deletion
// tombstones of the synchronised tables in bounded rounds, downloads the
// cloud's copy page by page without overwriting unsent local changes, and
// runs the full synchronisation behind the dashboard's command.

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/logger.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/database/sync_tables.h"

namespace tarnu {

// JSON truth as the cloud's replies mean it: null, false, 0 and empty values are false.
bool json_truthy(const QJsonValue& v);

// Statuses of a row that still has to reach the cloud.
inline const QStringList PENDING_STATUSES = {QStringLiteral("local"), QStringLiteral("pending"),
                                             QStringLiteral("modified")};

// Column values written only when a downloaded row is inserted as new.
using ColumnDefaults = QList<QPair<QString, QVariant>>;
const QMap<QString, ColumnDefaults>& INSERT_DEFAULTS();
// The unusable password hash of a user that came from the cloud.
extern const QString CLOUD_USER_PASSWORD_MARKER;

// Counts by name in the order the names were first added.
class OrderedCounts {
 public:
  void add(const QString& key, qint64 count);
  void set(const QString& key, qint64 count);
  qint64 value(const QString& key, qint64 fallback = 0) const;
  bool contains(const QString& key) const;
  QStringList keys() const;
  qint64 sum() const;
  bool isEmpty() const { return entries_.isEmpty(); }
  int size() const { return static_cast<int>(entries_.size()); }
  const QList<QPair<QString, qint64>>& entries() const { return entries_; }
  bool operator==(const OrderedCounts& other) const { return entries_ == other.entries_; }

 private:
  QList<QPair<QString, qint64>> entries_;
};

// What perform_full_sync returns. On success `message` is empty; on a failed
// upload only `status` ("error") and `message` are meaningful.
struct SyncRunResult {
  QString status;
  OrderedCounts pushed;
  OrderedCounts pulled;  // "catalog", "incoming_transfers"
  QStringList warnings;
  QString message;
};

// The branch steps of the full run (catalogue pull from the main branch and
// the transfer synchronisation). The branch services register them; until
// then the run has no branch step. Each returns its counts map ("applied",
// "deleted" / "incoming") or throws.
struct BranchSyncSteps {
  std::function<QVariantMap()> pull_catalog;
  std::function<QVariantMap()> sync_transfers;
};
void set_branch_sync_steps(BranchSyncSteps steps);
BranchSyncSteps branch_sync_steps();

// An answer of the cloud server as the client saw it.
struct SyncResponse {
  int status = 0;
  QByteArray body;
};

class SyncService {
 public:
  static constexpr int PUSH_BATCH_LIMIT = 500;
  static constexpr int DELETIONS_BATCH_LIMIT = 1000;
  static constexpr int MAX_PUSH_ROUNDS = 50;
  static constexpr int PULL_PAGE_LIMIT = 1000;
  // A server that keeps sending full pages is cut off here (10 million rows).
  static constexpr int MAX_PULL_PAGES = 10000;

  explicit SyncService(std::optional<QString> api_url = std::nullopt,
                       std::optional<QString> api_key = std::nullopt,
                       std::optional<QString> branch_code = std::nullopt,
                       std::optional<QString> branch_token = std::nullopt);

  std::optional<QString> api_url;
  std::optional<QString> api_key;
  std::optional<QString> branch_code;
  std::optional<QString> branch_token;

  // ---- frame ----
  QString _base_url() const;
  QList<QPair<QByteArray, QByteArray>> _headers(bool json_content = false) const;
  void _require_config() const;
  static QJsonValue _response_json(const SyncResponse& response);
  static QString _server_error_message(const SyncResponse& response);

  static std::optional<qint64> _synthetic_record_id(const QString& table, const QVariantMap& row);
  static QPair<qint64, qint64> _decode_composite_record_id(const QVariant& record_id);
  static QPair<QString, QVariantList> _key_where(const QString& table, const QVariant& record_id);
  static QStringList _primary_key(const QString& table);
  static QStringList _table_columns(Connection& conn, const QString& table);
  static bool _table_has_column(Connection& conn, const QString& table, const QString& column);

  // ---- pending changes ----
  // One row as it goes to the cloud: its columns in table order, `id` set to
  // the record id.
  struct UploadRecord {
    qint64 id = 0;
    QList<QPair<QString, QVariant>> fields;  // stored values: integer, real, text or null
  };
  struct PendingBatch {
    QList<QPair<QString, QList<UploadRecord>>> payload;  // SYNC_TABLES order
    QMap<QString, QMap<qint64, qint64>> revisions;
  };
  PendingBatch _collect_pending() const;
  Records _pending_deletions() const;
  OrderedCounts count_pending_sync_records() const;

  // ---- upload ----
  OrderedCounts sync_push();
  QPair<OrderedCounts, qint64> _push_once();
  // Marks rows synced. Ids without a revision in `revisions` are left alone
  // when `revisions` is given: only what was sent in this round is confirmed.
  int mark_records_as_synced(const QString& table, const QVariantList& record_ids,
                             const QMap<QString, QString>& cloud_ids = {},
                             const std::optional<QMap<qint64, qint64>>& revisions = std::nullopt);
  static QMap<QString, QString> _rebuild_cloud_ids(const QJsonValue& raw_cloud_ids,
                                                   const QList<UploadRecord>& sent_records);

  // ---- download ----
  OrderedCounts sync_pull();
  QSet<qint64> _pending_record_ids(Connection& conn, const QString& table) const;
  // Writes one record (insert or update on the key); never commits; a
  // constraint violation is raised as IntegrityError.
  static void _upsert_record(Connection& conn, const QString& table, const QStringList& columns,
                             const QJsonObject& record);

  // ---- full run ----
  SyncRunResult perform_full_sync();

  // JSON text of a stored value; reals keep their decimal point (2.0, not 2).
  static QByteArray json_text(const QVariant& value);

 private:
  template <class F>
  auto _session(F&& block) const {
    return db_session(std::forward<F>(block));
  }
  SyncResponse _exchange(const QString& url, const QByteArray& method, bool json_content,
                         const std::optional<QByteArray>& body, int timeout) const;
  Logger log_;
};

}  // namespace tarnu
