#pragma once

// Stock transfers between branches through the cloud: sending, receiving,
// rejecting and cancelling, and the status synchronisation with the cloud.

#include <QJsonObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <optional>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/services/branch_service.h"

namespace tarnu {

// One branch_transfers row keyed by its column names.
using BranchTransferRow = QVariantMap;

// The labels users see for the four statuses, in this order.
const QList<QPair<QString, QString>>& STATUS_LABELS();

class BranchTransferService {
 public:
  explicit BranchTransferService(std::optional<CloudClient> client = std::nullopt);

  // Built once, on first use, from the branch identity of that moment.
  const CloudClient& client();

  static bool _allow_negative(Connection& connection);
  static std::optional<BranchTransferRow> _row(Connection& connection, const QString& uid);

  // Sending, receiving, rejecting and cancelling act for `acting_user_id`,
  // whose stored account must pass the gate with inventory.transfer before
  // anything is read or written. Sending takes the goods out of 1301 at the
  // average into the inter-branch account; receiving brings them into 1301
  // at the transfer's unit cost; goods that come back take back what left.

  // `to_branch` holds `code` and `name`; each item `product_id`,
  // `product_name`, `product_code` and `quantity`. A transfer sent with a
  // document key (`client_key`) is stored once under it, however its answer is lost.
  QVariantMap send(qint64 acting_user_id, const QVariantMap& to_branch, qint64 warehouse_id,
                   const QVariantList& items, const QString& notes = QString(),
                   const QString& client_key = QString());
  bool _push_one(const QString& uid);

  // The acting account's `full_name` is told to the cloud. Refusals are
  // UserErrors with the finished Arabic text; cloud errors pass through
  // unchanged.
  void cancel(qint64 acting_user_id, const QString& uid);
  void receive(qint64 acting_user_id, const QString& uid, qint64 warehouse_id);
  void reject(qint64 acting_user_id, const QString& uid);

  // Closes the local outgoing row the cloud reports on (`transfer_uid`,
  // `status`, `resolved_at`, `resolved_by`); the stock comes back once.
  void _apply_outgoing_status(const QJsonObject& server);
  // The local half of a receipt; a second call writes nothing.
  void _apply_receipt(const QString& uid, qint64 warehouse_id, const QString& resolved_by = QString());
  // Inside the caller's unit of work, one statement; throws when a line's
  // product is missing.
  static void _ensure_products_exist(Connection& connection, const QVariantList& items);

  // One run: pushes pending transfers, closes outgoing ones the cloud
  // reports on, imports incoming ones. Returns `sent`, `incoming`, `updated`.
  QVariantMap sync();
  // The newest 300 transfers of one direction ("in" or "out"), newest first,
  // with `items`, `total_quantity`, `status_label` and `warehouse_name`.
  QVariantList list(const QString& direction);

 private:
  // Posts one outgoing row and marks it sent; cloud errors are thrown.
  void deliver(const BranchTransferRow& row);
  QJsonValue post_to_transfer(const QString& uid, const char* action, const QString& resolved_by);

  const bool given_client_;
  std::once_flag client_once_;
  std::unique_ptr<CloudClient> client_;
};

// The account's branch list as the cloud gives it (maps with `code`, `name`).
class BranchServiceProxy {
 public:
  static QVariantList branches(const CloudClient& client);
};

// The label users see for a status, or the status itself.
QString status_label(const QString& status);

// Hands `sync` to the full cloud synchronisation run as its transfer step.
void install_transfer_sync_step();

}  // namespace tarnu
