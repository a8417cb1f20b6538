#pragma once

// Stock transfers between branches through the cloud: the sending side.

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
  static void _move_stock(Connection& connection, qint64 product_id, qint64 warehouse_id, double quantity,
                          const QString& movement_type, qint64 transfer_id, const QString& reference);
  static std::optional<BranchTransferRow> _row(Connection& connection, const QString& uid);

  // `to_branch` holds `code` and `name`; each item `product_id`,
  // `product_name`, `product_code` and `quantity`; `user` only lends its id.
  QVariantMap send(const QVariantMap& to_branch, qint64 warehouse_id, const QVariantList& items,
                   const QString& notes = QString(), const QVariantMap& user = {});
  bool _push_one(const QString& uid);

 private:
  std::once_flag client_once_;
  std::unique_ptr<CloudClient> client_;
};

}  // namespace tarnu
