#include "accounting_pos/services/branch_transfer_service.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QUuid>

#include <cmath>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/logger.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/core/ordered_json.h"
#include "accounting_pos/helpers/sequences.h"
#include "accounting_pos/services/branch_identity.h"

namespace tarnu {

namespace {

Logger& transfer_log() {
  static Logger log = get_logger(QStringLiteral("accounting_pos.services.branch_transfer_service"));
  return log;
}

QString local_now() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

struct Line {
  qint64 product_id = 0;
  QString product_code;
  QString product_name;
  double quantity = 0;
  double unit_cost = 0;
};

// Keys in their fixed order, Arabic kept as UTF-8 text.
QByteArray lines_json(const QList<Line>& lines) {
  QByteArray out = "[";
  for (qsizetype i = 0; i < lines.size(); ++i) {
    OrderedJsonObject o;
    o.insert(QStringLiteral("product_id"), QJsonValue(static_cast<double>(lines[i].product_id)));
    o.insert(QStringLiteral("product_code"), lines[i].product_code);
    o.insert(QStringLiteral("product_name"), lines[i].product_name);
    o.insert(QStringLiteral("quantity"), lines[i].quantity);
    o.insert(QStringLiteral("unit_cost"), lines[i].unit_cost);
    if (i) out += ", ";
    out += o.to_json();
  }
  return out + "]";
}

}  // namespace

const QList<QPair<QString, QString>>& STATUS_LABELS() {
  static const QList<QPair<QString, QString>> labels{
      {QStringLiteral("in_transit"), QStringLiteral("في الطريق")},
      {QStringLiteral("received"), QStringLiteral("تم الاستلام")},
      {QStringLiteral("rejected"), QStringLiteral("مرفوض")},
      {QStringLiteral("cancelled"), QStringLiteral("ملغى")},
  };
  return labels;
}

BranchTransferService::BranchTransferService(std::optional<CloudClient> client) {
  if (client) client_ = std::make_unique<CloudClient>(*client);
}

const CloudClient& BranchTransferService::client() {
  std::call_once(client_once_, [this] {
    if (!client_) client_ = std::make_unique<CloudClient>();
  });
  return *client_;
}

bool BranchTransferService::_allow_negative(Connection& connection) {
  const QVariant value =
      connection.execute(QStringLiteral("SELECT value FROM system_settings WHERE key = 'allow_negative_stock'"))
          .scalar();
  if (!value.isValid()) return false;
  const QString text = value.toString().trimmed().toLower();
  return text == QLatin1String("1") || text == QLatin1String("true") || text == QLatin1String("yes");
}

void BranchTransferService::_move_stock(Connection& connection, qint64 product_id, qint64 warehouse_id,
                                        double quantity, const QString& movement_type, qint64 transfer_id,
                                        const QString& reference) {
  connection.execute(
      QStringLiteral("INSERT INTO product_stocks (product_id, warehouse_id, opening_balance, current_balance, "
                     "sync_status) VALUES (?, ?, 0, ?, 'pending') ON CONFLICT (product_id, warehouse_id) "
                     "DO UPDATE SET current_balance = current_balance + excluded.current_balance"),
      {product_id, warehouse_id, quantity});
  connection.execute(
      QStringLiteral("INSERT INTO stock_movements (product_id, warehouse_id, quantity, movement_type, "
                     "reference_type, reference_id, notes, sync_status) "
                     "VALUES (?, ?, ?, ?, 'branch_transfer', ?, ?, 'pending')"),
      {product_id, warehouse_id, quantity, movement_type, transfer_id, reference});
}

std::optional<BranchTransferRow> BranchTransferService::_row(Connection& connection, const QString& uid) {
  const auto rows =
      connection.execute(QStringLiteral("SELECT * FROM branch_transfers WHERE transfer_uid = ?"), {uid}).fetchall_maps();
  if (rows.isEmpty()) return std::nullopt;
  return rows.first();
}

QVariantMap BranchTransferService::send(const QVariantMap& to_branch, qint64 warehouse_id, const QVariantList& items,
                                        const QString& notes, const QVariantMap& user) {
  const BranchInfo me = current_branch();
  if (!me.registered())
    throw UserError(QStringLiteral("سجّل هذا الفرع في السحابة أولاً (الإعدادات ← المزامنة السحابية)."));
  const QString to_code = to_branch.value(QStringLiteral("code")).toString();
  if (to_branch.isEmpty() || to_code.isEmpty() || to_code == me.code)
    throw UserError(QStringLiteral("اختر فرعاً آخر لاستلام التحويل."));

  QList<Line> lines;
  for (const QVariant& item_value : items) {
    const QVariantMap item = item_value.toMap();
    const double quantity = to_double(item.value(QStringLiteral("quantity")), 0.0);
    // NaN and infinity are no quantity either.
    if (!std::isfinite(quantity) || quantity <= 0) throw UserError(QStringLiteral("الكمية يجب أن تكون أكبر من صفر"));
    bool id_ok = false;
    const qint64 product_id = item.value(QStringLiteral("product_id")).toLongLong(&id_ok);
    if (!id_ok) throw UserError(QStringLiteral("الصنف غير موجود"));
    lines << Line{product_id, item.value(QStringLiteral("product_code")).toString(),
                  item.value(QStringLiteral("product_name")).toString(), quantity, 0.0};
  }
  if (lines.isEmpty()) throw UserError(QStringLiteral("أضف صنفاً واحداً على الأقل"));

  const QString uid = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
  const QString reference = db_session([&](Connection& c) {
    // The balance guard must still hold at commit.
    hold_write_lock(c);
    const bool enforce = !_allow_negative(c);
    QMap<qint64, double> taken;  // what earlier lines of this transfer already take
    for (Line& line : lines) {
      line.unit_cost = to_double(
          c.execute(QStringLiteral("SELECT average_cost FROM products WHERE id = ?"), {line.product_id}).scalar(), 0.0);
      const double balance =
          to_double(c.execute(QStringLiteral("SELECT current_balance FROM product_stocks "
                                             "WHERE product_id = ? AND warehouse_id = ?"),
                              {line.product_id, warehouse_id})
                        .scalar(),
                    0.0) -
          taken.value(line.product_id);
      if (enforce && balance + 1e-9 < line.quantity)
        throw UserError(QStringLiteral("الرصيد غير كافٍ للصنف ") + line.product_name + QStringLiteral("، المتوفر ") +
                        format_fixed(balance, 3));
      taken[line.product_id] += line.quantity;
    }
    const QString number = reserve_document_number(c, QStringLiteral("branch_transfer"));
    const QVariant user_id = user.value(QStringLiteral("id"));
    c.execute(QStringLiteral("INSERT INTO branch_transfers (transfer_uid, reference_no, direction, other_branch_code, "
                             "other_branch_name, warehouse_id, status, cloud_state, stock_applied, items_json, notes, "
                             "created_by_user_id, sent_at) VALUES (?, ?, 'out', ?, ?, ?, 'in_transit', 'pending', 1, "
                             "?, ?, ?, ?)"),
              {uid, number, to_code, to_branch.value(QStringLiteral("name")).toString(), warehouse_id,
               QString::fromUtf8(lines_json(lines)), notes, user_id.isValid() ? user_id : QVariant(), local_now()});
    const qint64 transfer_id = c.execute(QStringLiteral("SELECT last_insert_rowid()")).scalar().toLongLong();
    for (const Line& line : lines)
      _move_stock(c, line.product_id, warehouse_id, -line.quantity, QStringLiteral("branch_transfer_out"),
                  transfer_id, number);
    const QString to_name = to_branch.value(QStringLiteral("name")).toString();
    c.execute(QStringLiteral("INSERT INTO audit_logs (user_id, action, entity_type, entity_id, entity_no, "
                             "description, sync_status) VALUES (?, 'create', 'branch_transfer', ?, ?, ?, 'pending')"),
              {user_id.isValid() ? user_id : QVariant(), transfer_id, number,
               QStringLiteral("تحويل إلى فرع ") + (to_name.isEmpty() ? to_code : to_name)});
    return number;
  });
  const bool sent = _push_one(uid);
  return QVariantMap{{QStringLiteral("transfer_uid"), uid},
                     {QStringLiteral("reference_no"), reference},
                     {QStringLiteral("sent"), sent}};
}

bool BranchTransferService::_push_one(const QString& uid) {
  const auto row = db_session([&](Connection& c) { return _row(c, uid); });
  if (!row || row->value(QStringLiteral("cloud_state")).toString() != QLatin1String("pending") ||
      row->value(QStringLiteral("direction")).toString() != QLatin1String("out"))
    return true;
  const BranchInfo me = current_branch();
  const QJsonArray items = QJsonDocument::fromJson(row->value(QStringLiteral("items_json")).toString().toUtf8()).array();
  const QJsonObject body{
      {QStringLiteral("transfer_uid"), uid},
      {QStringLiteral("to_branch_code"), row->value(QStringLiteral("other_branch_code")).toString()},
      {QStringLiteral("reference_no"), me.code + QLatin1Char('/') + row->value(QStringLiteral("reference_no")).toString()},
      {QStringLiteral("notes"), row->value(QStringLiteral("notes")).toString()},
      {QStringLiteral("sent_at"), row->value(QStringLiteral("sent_at")).toString()},
      {QStringLiteral("items"), items},
  };
  try {
    client().request("POST", QStringLiteral("/api/transfers/send"), true, QJsonValue(body));
  } catch (const CloudError& e) {
    transfer_log().info(QStringLiteral("التحويل %1 لم يُرسل بعد: %2")
                            .arg(row->value(QStringLiteral("reference_no")).toString(), QString::fromUtf8(e.what())));
    return false;
  } catch (const CloudConnectionError& e) {
    transfer_log().info(QStringLiteral("التحويل %1 لم يُرسل بعد: %2")
                            .arg(row->value(QStringLiteral("reference_no")).toString(), QString::fromUtf8(e.what())));
    return false;
  }
  db_session([&](Connection& c) {
    c.execute(QStringLiteral("UPDATE branch_transfers SET cloud_state = 'sent' WHERE transfer_uid = ?"), {uid});
  });
  return true;
}

}  // namespace tarnu
