/*
 * Moves goods between branches through the cloud server, keeping stock, journal entries and the
 * branch_transfers row in step. send() books the goods out and stores the row, then _push_one()
 * delivers it; sync() pushes again what is still pending and applies the final statuses the cloud
 * reports. Incoming transfers are imported by sync() without touching stock, and receive() books
 * them in. The row's status, cloud_state and stock_applied are the shared state, and the guards on
 * them keep a step from being applied twice. Sending commits locally before the network is used,
 * while receiving, rejecting and cancelling ask the cloud first.
 */
#include "accounting_pos/services/branch_transfer_service.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <QUuid>

#include <cmath>
#include <limits>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/logger.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/core/ordered_json.h"
#include "accounting_pos/core/money.h"
#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/helpers/whole_documents.h"
#include "accounting_pos/helpers/document_keys.h"
#include "accounting_pos/helpers/sequences.h"
#include "accounting_pos/repositories/account_gate.h"
#include "accounting_pos/repositories/catalog_values.h"
#include "accounting_pos/repositories/inventory_repository.h"
#include "accounting_pos/services/branch_identity.h"
#include "accounting_pos/services/sync_service.h"
#include "accounting_pos/utils/audit_logger.h"

namespace tarnu {

namespace {

Logger& transfer_log() {
  static Logger log = get_logger(QStringLiteral("accounting_pos.services.branch_transfer_service"));
  return log;
}

QString local_now() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

// A line as it is sent. Code and name travel with it, so the receiving branch can name a product
// it does not have.
struct Line {
  qint64 product_id = 0;
  QString product_code;
  QString product_name;
  double quantity = 0;
  // Stays 0 until send() reads the product's average cost under the write lock.
  double unit_cost = 0;
};

// Keys in their fixed order, Arabic kept as UTF-8 text.
QByteArray lines_json(const QList<Line>& lines) {
  // An empty list gives "[]"; the result is what items_json stores and items_of() reads back.
  QByteArray out = "[";
  for (qsizetype i = 0; i < lines.size(); ++i) {
    OrderedJsonObject o;
    // JSON numbers are doubles, exact for whole ids up to 9007199254740992, the bound
    // checked_line() applies when reading.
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

// The only open status: the other three are final, and no method here moves a row out of them.
const QString kInTransit = QStringLiteral("in_transit");
const QString kReceived = QStringLiteral("received");
const QString kRejected = QStringLiteral("rejected");
const QString kCancelled = QStringLiteral("cancelled");
const QString kNotFound = QStringLiteral("التحويل غير موجود");
const QString kBadLines = QStringLiteral("بنود التحويل غير صالحة");

QString text_of(const BranchTransferRow& row, const char* column) { return row.value(QLatin1String(column)).toString(); }

// Stored as the reference type of stock movements and journal entries. _apply_outgoing_status()
// finds the movements of a sending by it, so another text would cut off those already stored.
const QString kTransferKind = QStringLiteral("branch_transfer");
const QString kRight = QStringLiteral("inventory.transfer");

QString full_name(const QVariantMap& user) { return user.value(QStringLiteral("full_name")).toString(); }

using StockMove = InventoryRepository::StockMove;

// A line as a transfer carries it: an integer product id and a finite
// quantity above 0. Anything else is not a line.
struct StoredLine {
  qint64 product_id = 0;
  double quantity = 0;
  double unit_cost = 0;  // a missing or unreadable cost counts 0
  bool cost_kept = false;  // the line carries a cost of its own (0 included)
};

// Accepts product_id 7 with quantity 2.5; refuses a quantity of 0, a quantity given as the text
// "2.5", and an id of 7.5.
std::optional<StoredLine> checked_line(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonValue id = value.toObject().value(QStringLiteral("product_id"));
  const QJsonValue quantity = value.toObject().value(QStringLiteral("quantity"));
  if (!id.isDouble() || !quantity.isDouble()) return std::nullopt;
  const double id_value = to_double(id.toVariant());
  const double q = to_double(quantity.toVariant());
  // Past 2 to the 53rd a double no longer tells neighbouring whole numbers apart, so a larger id
  // could name another product.
  if (!std::isfinite(id_value) || id_value != std::floor(id_value) || std::abs(id_value) > 9007199254740992.0)
    return std::nullopt;
  if (!std::isfinite(q) || q <= 0) return std::nullopt;
  const QJsonValue cost = value.toObject().value(QStringLiteral("unit_cost"));
  const double cost_value = to_double(cost.toVariant());
  // A bad cost does not refuse the line as a bad id or quantity does: -1 is read as 0 with the
  // flag off, which lets a return tell "no cost" from a true cost of 0.
  const bool kept = cost.isDouble() && std::isfinite(cost_value) && cost_value >= 0;
  const double unit_cost = kept ? cost_value : 0.0;
  return StoredLine{static_cast<qint64>(id_value), q, unit_cost, kept};
}

// An empty column counts as no lines; text that is no JSON array throws.
QJsonArray items_of(const BranchTransferRow& row) {
  const QString text = text_of(row, "items_json");
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(text.isEmpty() ? QByteArray("[]") : text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isArray()) throw UserError(kBadLines);
  return doc.array();
}

// Every line of the row, or an error before anything moves.
QList<StoredLine> stored_lines(const BranchTransferRow& row) {
  // One bad line refuses the whole transfer, so it is never booked in part.
  QList<StoredLine> lines;
  for (const QJsonValue& item : items_of(row)) {
    const auto line = checked_line(item);
    if (!line) throw UserError(kBadLines);
    lines << *line;
  }
  return lines;
}

// Lowercase hexadecimal in groups of 8, 4, 4, 4 and 12, the form send() gives to its own uids.
bool canonical_uid(const QString& uid) {
  static const QRegularExpression pattern(
      QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
  return pattern.match(uid).hasMatch();
}

// These two endings bring the goods back to the sender; a received transfer leaves its stock
// untouched.
bool closes_with_return(const QString& status) { return status == kRejected || status == kCancelled; }

// A reply of another shape gives an empty array, so the callers' loops simply do not run.
QJsonArray array_member(const QJsonValue& reply, const char* key) {
  return reply.toObject().value(QLatin1String(key)).toArray();
}

// The entry of one step of a transfer: `amount` between 1301 and the
// inter-branch account (into inventory when `into_stock`), and what the
// stock could not carry between 1301 and 5301.
QList<PostingLine> transfer_lines(Connection& c, double amount, bool into_stock, double difference,
                                  const QString& description) {
  const int places = store_currency_decimals(c);
  // Rounded once and used on both sides, so the two lines always balance: with two decimals 10.006
  // is 10.01 in debit and in credit. For goods going out the debit falls on the inter-branch
  // account, for goods coming in on inventory.
  const double value = round_money(amount, places);
  QList<PostingLine> lines{
      PostingLine{{"account_code", ACCOUNT_INVENTORY}, {into_stock ? "debit" : "credit", value}},
      PostingLine{{"account_code", ACCOUNT_INTER_BRANCH}, {into_stock ? "credit" : "debit", value}},
  };
  return lines + InventoryRepository::stock_difference_lines(c, difference, description);
}

double sum_of(const QList<double>& values) {
  double total = 0;
  for (const double value : values) total += value;
  return total;
}

// Goods arriving at a cost of their own (received, or sent ones coming
// back): the averages take them in as a purchase's would, the stock and its
// movements are written, and the entry posted. A few statements whatever
// the count of lines.
void bring_in(Connection& c, qint64 transfer_id, qint64 warehouse_id, const QList<StockMove>& moves,
              const QString& movement_type, const QString& reference, const QString& description, bool recurring) {
  // A return may have no valued lines at all; then there is no movement to write and nothing to
  // post.
  if (moves.isEmpty()) return;
  // Runs before the movements are written, while the balance is still without the arriving goods;
  // the other order would count them twice in the average.
  const double difference = sum_of(InventoryRepository::revalue_lines(c, warehouse_id, moves));
  InventoryRepository::add_stock_movements(c, warehouse_id, moves, movement_type, kTransferKind, transfer_id,
                                           reference);
  double value = 0;
  for (const StockMove& move : moves) value += move.value;
  const QList<PostingLine> lines = transfer_lines(c, value, true, difference, description);
  // A return is a further entry under the same kind and id as the one send() posted, so it is
  // added to it; a receipt is the first entry of its transfer.
  if (recurring)
    add_journal_entry(c, description, kTransferKind, transfer_id, lines);
  else
    post_journal_entry(c, description, kTransferKind, transfer_id, lines);
}

}  // namespace

// A status without a label is shown as it stands.
QString status_label(const QString& status) {
  for (const auto& [key, label] : STATUS_LABELS())
    if (key == status) return label;
  return status;
}

// A list of pairs, not a map, so the labels keep this order.
const QList<QPair<QString, QString>>& STATUS_LABELS() {
  static const QList<QPair<QString, QString>> labels{
      {QStringLiteral("in_transit"), QStringLiteral("في الطريق")},
      {QStringLiteral("received"), QStringLiteral("تم الاستلام")},
      {QStringLiteral("rejected"), QStringLiteral("مرفوض")},
      {QStringLiteral("cancelled"), QStringLiteral("ملغى")},
  };
  return labels;
}

BranchTransferService::BranchTransferService(std::optional<CloudClient> client) : given_client_(client.has_value()) {
  if (client) client_ = std::make_unique<CloudClient>(*client);
}

// The client is made on first use, and call_once makes that happen once even if several threads
// ask together. It keeps the branch identity read at that moment.
const CloudClient& BranchTransferService::client() {
  std::call_once(client_once_, [this] {
    if (!client_) client_ = std::make_unique<CloudClient>();
  });
  return *client_;
}

// Reads through the caller's connection, so send() sees the setting in the same session as the
// balances. " TRUE " counts as allowed; a missing setting or any other text, such as "on", does
// not.
bool BranchTransferService::_allow_negative(Connection& connection) {
  const QVariant value =
      connection.execute(QStringLiteral("SELECT value FROM system_settings WHERE key = 'allow_negative_stock'"))
          .scalar();
  if (!value.isValid()) return false;
  const QString text = value.toString().trimmed().toLower();
  return text == QLatin1String("1") || text == QLatin1String("true") || text == QLatin1String("yes");
}

// Empty when no transfer has the uid. The row holds all columns by name, as text_of() needs.
std::optional<BranchTransferRow> BranchTransferService::_row(Connection& connection, const QString& uid) {
  const auto rows =
      connection.execute(QStringLiteral("SELECT * FROM branch_transfers WHERE transfer_uid = ?"), {uid}).fetchall_maps();
  if (rows.isEmpty()) return std::nullopt;
  return rows.first();
}

// Checks the input, books the transfer in one session under the write lock, and pushes it after
// that session has ended. A push that fails does not undo the sending: the result says "sent"
// false and sync() tries again.
QVariantMap BranchTransferService::send(qint64 acting_user_id, const QVariantMap& to_branch, qint64 warehouse_id,
                                        const QVariantList& items, const QString& notes, const QString& client_key) {
  // The main device's own service reaches the cloud the same way: only one
  // given a client of its own sends it itself (its client made later, on
  // first use, is no client given).
  if (!given_client_) {
    // Only an empty answer goes on to save here; otherwise the main device's result is returned as
    // it is.
    Records lines;
    for (const QVariant& item : items) lines << item.toMap();
    if (auto sent = save_whole_on_main_device({whole_kind::BRANCH_TRANSFER,
                                               acting_user_id,
                                               {{"to_branch", to_branch},
                                                {"warehouse_id", warehouse_id},
                                                {"notes", notes},
                                                {DOCUMENT_KEY, client_key}},
                                               lines}))
      return *sent;
  }
  require_right(acting_user_id, kRight);
  const BranchInfo me = current_branch();
  if (!me.registered())
    throw UserError(QStringLiteral("سجّل هذا الفرع في السحابة أولاً (الإعدادات ← المزامنة السحابية)."));
  const QString to_code = to_branch.value(QStringLiteral("code")).toString();
  // A transfer needs a receiver with a code, and not this very branch.
  if (to_branch.isEmpty() || to_code.isEmpty() || to_code == me.code)
    throw UserError(QStringLiteral("اختر فرعاً آخر لاستلام التحويل."));

  QList<Line> lines;
  for (const QVariant& item_value : items) {
    const QVariantMap item = item_value.toMap();
    // Text by the typed figures' rules: "12,5", "1e5" or an empty text is
    // no quantity, and a fourth decimal is refused, never cut.
    const double quantity = catalog::given_number(item.value(QStringLiteral("quantity")), QStringLiteral("quantity"),
                                                  catalog::kQuantityPlaces)
                                .value_or(std::numeric_limits<double>::quiet_NaN());
    // NaN and infinity are no quantity either.
    if (!std::isfinite(quantity) || quantity <= 0) throw UserError(QStringLiteral("الكمية يجب أن تكون أكبر من صفر"));
    // Refused here, before any stock is read, with the bounds named in the error.
    if (quantity > kLargestFigure)
      catalog::refuse_past_bounds(QStringLiteral("quantity"), item.value(QStringLiteral("quantity")), 0.0,
                                  kLargestFigure);
    // A whole number, read as any figure a caller gives (1.5 is refused).
    const std::optional<double> id = catalog::given_number(item.value(QStringLiteral("product_id")),
                                                           QStringLiteral("product_id"), 0);
    // The bound stands below the largest qint64, about 9.22e18, because casting a larger double
    // would be undefined.
    if (!id || std::fabs(*id) > 9.0e18) throw UserError(QStringLiteral("الصنف غير موجود"));
    const qint64 product_id = static_cast<qint64>(*id);
    // The cost is filled in later, from the average valid at the moment of saving.
    lines << Line{product_id, item.value(QStringLiteral("product_code")).toString(),
                  item.value(QStringLiteral("product_name")).toString(), quantity, 0.0};
  }
  if (lines.isEmpty()) throw UserError(QStringLiteral("أضف صنفاً واحداً على الأقل"));

  // The caller's key marks a repeated attempt at the same sending. Without one the digest stays
  // empty and each call is a new transfer.
  const QString key = document_key(Record{{DOCUMENT_KEY, client_key}});
  QString digest;
  if (!key.isEmpty()) {
    // The digest covers only what the caller said. Cost and number are settled while saving and
    // could differ on a retry of the same request.
    Records said;
    for (const Line& line : lines)
      said << Record{{"product_id", line.product_id}, {"product_code", line.product_code},
                     {"product_name", line.product_name}, {"quantity", line.quantity}};
    // Who sends it too: the transfer is stored as his.
    digest = record_digest(QStringLiteral("branch transfer"),
                           {{"to_code", to_code}, {"to_name", to_branch.value(QStringLiteral("name"))},
                            {"warehouse_id", warehouse_id}, {"notes", notes}, {"sent_by", acting_user_id}},
                           {said});
  }
  // Without braces and in lowercase, it has the canonical form sync() requires of an incoming
  // transfer.
  const QString new_uid = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
  const Record stored = store_once(BRANCH_TRANSFER_KEYS, key, digest, [&] { return db_session([&](Connection& c) -> Record {
    // The balance guard must still hold at commit.
    hold_write_lock(c);
    // Looked up again under the lock: of two attempts arriving together, the second finds the row
    // of the first and returns it instead of taking the stock twice.
    if (std::optional<Record> stored = stored_document(c, BRANCH_TRANSFER_KEYS, key)) return *stored;
    // Read in this session, so the rule and the balances it is applied to belong together.
    const bool enforce = !_allow_negative(c);
    QList<qint64> ids;
    for (const Line& line : lines) ids << line.product_id;
    // Costs and balances of every line in one statement.
    QHash<qint64, QPair<double, double>> held;  // product -> (average cost, balance here)
    // A product without a stock row in this warehouse counts as balance 0, and a null average cost
    // as 0.
    for (const Row& row : c.execute(QStringLiteral("SELECT p.id, COALESCE(p.average_cost, 0), COALESCE((SELECT "
                                                   "s.current_balance FROM product_stocks s WHERE s.product_id = p.id "
                                                   "AND s.warehouse_id = ?), 0) FROM products p "
                                                   "WHERE p.id IN (SELECT value FROM json_each(?))"),
                                    {warehouse_id, json_list(ids)}))
      held.insert(to_int(row[0]), {to_double(row[1], 0.0), to_double(row[2], 0.0)});
    // Without it, two lines of one product would each be checked against the full balance: with 10
    // in stock, lines of 6 and 6 would both pass, while here the second finds only 4.
    QMap<qint64, double> taken;  // what earlier lines of this transfer already take
    for (Line& line : lines) {
      const auto stored = held.value(line.product_id, {0.0, 0.0});
      // Goes into items_json, so the receiving branch books the goods at the cost they left with.
      line.unit_cost = stored.first;
      const double balance = stored.second - taken.value(line.product_id);
      // The small margin absorbs binary rounding: 0.3 less 0.1 gives 0.19999999999999998, which
      // must still cover a line of 0.2.
      if (enforce && balance + 1e-9 < line.quantity)
        throw UserError(QStringLiteral("الرصيد غير كافٍ للصنف ") + line.product_name + QStringLiteral("، المتوفر ") +
                        format_fixed(balance, 3));
      taken[line.product_id] += line.quantity;
    }
    // Reserved only after every line has passed, so a refused transfer takes no number.
    const QString number = reserve_document_number(c, QStringLiteral("branch_transfer"));
    const QVariant user_id = acting_user_id;
    // Inserted before the movements and the entry because both refer to its id. stock_applied is 1
    // since the goods leave in this same session, and cloud_state stays 'pending' until deliver()
    // succeeds.
    const qint64 transfer_id =
        c.execute(QStringLiteral("INSERT INTO branch_transfers (transfer_uid, reference_no, direction, "
                                 "other_branch_code, other_branch_name, warehouse_id, status, cloud_state, "
                                 "stock_applied, items_json, notes, created_by_user_id, sent_at, client_key, "
                                 "client_digest) VALUES (?, ?, 'out', ?, ?, ?, 'in_transit', 'pending', 1, ?, ?, ?, ?, ?, ?)"),
                  {new_uid, number, to_code, to_branch.value(QStringLiteral("name")).toString(), warehouse_id,
                   QString::fromUtf8(lines_json(lines)), notes, user_id, local_now(),
                   key.isEmpty() ? QVariant() : QVariant(key), digest.isEmpty() ? QVariant() : QVariant(digest)})
            .lastrowid();
    // The goods leave at the average, as a sale's do, and what they took out
    // of 1301 stands in the inter-branch account until they arrive or return.
    QList<StockMove> moves;
    // Leaving goods have a negative quantity, and their values come out negative too: 3 pieces at
    // an average of 4.00 make -3 and -12.
    for (const Line& line : lines) moves << StockMove{line.product_id, -line.quantity, 0.0};
    const QList<double> values = InventoryRepository::value_at_average(c, moves);
    // The value is kept with the movement, because a later return brings back exactly this amount
    // whatever the average has become.
    for (qsizetype i = 0; i < moves.size(); ++i) moves[i].value = values[i];
    InventoryRepository::move_stock_lines(c, warehouse_id, moves, QStringLiteral("branch_transfer_out"), kTransferKind,
                                          transfer_id, number);
    const QString description = QStringLiteral("تحويل بين الفروع ") + number;
    // The sign is turned because transfer_lines() takes a positive amount: values adding up to -12
    // post 12 from inventory to the inter-branch account.
    post_journal_entry(c, description, kTransferKind, transfer_id, transfer_lines(c, -sum_of(values), false, 0.0, description));
    const QString to_name = to_branch.value(QStringLiteral("name")).toString();
    // Written in the same session, so the audit row stands or falls with the transfer it records.
    append_audit_row(c, QStringLiteral("create"), kTransferKind, transfer_id, number,
                     QStringLiteral("تحويل إلى فرع ") + (to_name.isEmpty() ? to_code : to_name), user_id, QString(),
                     QString());
    return Record{{"id", transfer_id}, {"reference_no", number}, {"transfer_uid", new_uid}};
  }); });
  // A retry answered with the stored transfer pushes the one stored.
  QString uid = stored.value(QStringLiteral("transfer_uid")).toString();
  // An answer for a transfer stored earlier may carry only its id, so the uid is looked up by it.
  if (uid.isEmpty())
    uid = db_session([&](Connection& c) {
      return c.execute(QStringLiteral("SELECT transfer_uid FROM branch_transfers WHERE id = ?"), {stored.value(QStringLiteral("id"))})
          .scalar()
          .toString();
    });
  // Outside the session, so no write lock is held while the network is slow.
  const bool sent = _push_one(uid);
  return QVariantMap{{QStringLiteral("transfer_uid"), uid},
                     {QStringLiteral("reference_no"), stored.value(QStringLiteral("reference_no"))},
                     {QStringLiteral("sent"), sent},
                     {QStringLiteral("already_stored"), stored.value(QStringLiteral("already_stored")).toBool()}};
}

// Returns true when nothing is left to push, false when the transfer is still waiting and a later
// sync() will try again.
bool BranchTransferService::_push_one(const QString& uid) {
  const auto row = db_session([&](Connection& c) { return _row(c, uid); });
  // A transfer that is missing, already sent, incoming or settled counts as done and is not sent.
  if (!row || text_of(*row, "cloud_state") != QLatin1String("pending") || text_of(*row, "direction") != QLatin1String("out") ||
      text_of(*row, "status") != kInTransit)
    return true;
  try {
    deliver(*row);
  } catch (const CloudError& e) {
    // A refusal and a lost connection are both only logged: the row stays 'pending', and the goods
    // are already booked out.
    transfer_log().info(QStringLiteral("التحويل %1 لم يُرسل بعد: %2").arg(text_of(*row, "reference_no"), e.message()));
    return false;
  } catch (const CloudConnectionError& e) {
    transfer_log().info(
        QStringLiteral("التحويل %1 لم يُرسل بعد: %2").arg(text_of(*row, "reference_no"), QString::fromUtf8(e.what())));
    return false;
  }
  return true;
}

// Sends the stored row and throws if the server does not accept it; each caller decides what a
// failure means.
void BranchTransferService::deliver(const BranchTransferRow& row) {
  const QString uid = text_of(row, "transfer_uid");
  const BranchInfo me = current_branch();
  // Built from the stored row, so a repeated delivery repeats the same uid and content. The branch
  // code before the number, as in "B2/15", tells apart equal numbers of different senders.
  const QJsonObject body{
      {QStringLiteral("transfer_uid"), uid},
      {QStringLiteral("to_branch_code"), text_of(row, "other_branch_code")},
      {QStringLiteral("reference_no"), me.code + QLatin1Char('/') + text_of(row, "reference_no")},
      {QStringLiteral("notes"), text_of(row, "notes")},
      {QStringLiteral("sent_at"), text_of(row, "sent_at")},
      {QStringLiteral("items"), items_of(row)},
  };
  client().request("POST", QStringLiteral("/api/transfers/send"), true, QJsonValue(body));
  // Marked only after the server has accepted. If this step is lost, the row stays 'pending' and
  // is delivered again under the same uid.
  db_session([&](Connection& c) {
    c.execute(QStringLiteral("UPDATE branch_transfers SET cloud_state = 'sent' WHERE transfer_uid = ?"), {uid});
  });
}

// Shared by cancel, receive and reject, each naming its action as the last path segment. Encoding
// turns a "/" inside the uid into %2F.
QJsonValue BranchTransferService::post_to_transfer(const QString& uid, const char* action, const QString& resolved_by) {
  // The uid comes from stored data: it stays one path segment whatever it holds.
  const QString path = QStringLiteral("/api/transfers/") + QString::fromLatin1(QUrl::toPercentEncoding(uid)) +
                       QLatin1Char('/') + QLatin1String(action);
  return client().request("POST", path, true, QJsonObject{{QStringLiteral("resolved_by"), resolved_by}});
}

// ---- receiving, rejecting, cancelling ----

void BranchTransferService::cancel(qint64 acting_user_id, const QString& uid) {
  // Checked before the transfer is looked up; the user's full name is also what the cloud is told
  // as resolver.
  const QString by = full_name(require_right(acting_user_id, kRight));
  const auto row = db_session([&](Connection& c) { return _row(c, uid); });
  // An incoming transfer is answered like an unknown one: the receiver rejects, only the sender
  // cancels.
  if (!row || text_of(*row, "direction") != QLatin1String("out")) throw UserError(kNotFound);
  // Settled as it ended when the answer of its local change is lost.
  mark_once(QStringLiteral("branch_transfers"), QStringLiteral("status"), kCancelled,
            to_int(row->value(QStringLiteral("id"))), [&] {
    // A transfer already received, rejected or cancelled has settled its stock, so cancelling it
    // again would bring the goods back twice.
    if (text_of(*row, "status") != kInTransit)
      throw UserError(QStringLiteral("لا يمكن الإلغاء: الحالة ") + status_label(text_of(*row, "status")));
    bool in_cloud = text_of(*row, "cloud_state") == QLatin1String("sent");
    if (!in_cloud) {
      // A push that timed out may still have reached the cloud, where the
      // transfer would stay receivable: deliver it (the uid makes that
      // idempotent) and cancel it there. A cloud that refuses the transfer
      // itself never holds it, so the cancel stays local.
      try {
        deliver(*row);
        in_cloud = true;
      } catch (const CloudError& e) {
        // Only a 4xx means the transfer itself was refused: after a 422 the cancel goes on
        // locally. After a 503 or a lost connection the cloud's state is unknown, so the error
        // goes to the user and the transfer stays in transit.
        if (e.status_code < 400 || e.status_code >= 500) throw;
      }
    }
    if (in_cloud) {
      try {
        // The cloud must agree first: bringing the goods back while the other branch can still
        // receive them would count them twice.
        post_to_transfer(uid, "cancel", by);
      } catch (const CloudError& e) {
        // The cloud's own state of the transfer (received, rejected) is taken over.
        const QJsonValue held = e.payload.value(QStringLiteral("transfer"));
        if (held.isObject() && !held.toObject().isEmpty()) {
          QJsonObject server = held.toObject();
          // The local uid is put in, so the status lands on this row whatever the answer carries
          // under that name.
          server.insert(QStringLiteral("transfer_uid"), uid);
          _apply_outgoing_status(server);
        }
        // The user still learns that the cancel failed, though the row now shows how the transfer
        // ended; if it was received, no stock comes back.
        throw;
      }
    }
    // Brings the goods back through the same step sync() uses for a rejection, so both endings
    // book alike.
    _apply_outgoing_status(QJsonObject{{QStringLiteral("transfer_uid"), uid}, {QStringLiteral("status"), kCancelled}});
  });
}

// Closes an outgoing transfer as the cloud reports it, bringing the goods back for a rejection or
// a cancel. Applying the same status again does nothing, because the row is no longer in transit.
void BranchTransferService::_apply_outgoing_status(const QJsonObject& server) {
  const QString status = server.value(QStringLiteral("status")).toString();
  // Only a final status closes a row: anything else would strand its stock.
  if (status != kReceived && !closes_with_return(status)) return;
  const QString uid = server.value(QStringLiteral("transfer_uid")).toString();
  db_session([&](Connection& c) {
    // The guard (still in transit) must hold until the commit.
    hold_write_lock(c);
    const auto row = _row(c, uid);
    if (!row || text_of(*row, "direction") != QLatin1String("out") || text_of(*row, "status") != kInTransit) return;
    const qint64 id = to_int(row->value(QStringLiteral("id")));
    const bool returned = closes_with_return(status);
    // Goods come back only if they are still booked out; a received transfer skips this block and
    // only changes its status.
    if (returned && to_int(row->value(QStringLiteral("stock_applied"))) != 0) {
      const qint64 warehouse_id = to_int(row->value(QStringLiteral("warehouse_id")));
      // Throws on an unreadable line before any stock has moved.
      const QList<StoredLine> lines = stored_lines(*row);
      // Each line comes back with what its leaving took out of 1301. A line
      // sent before leaving was valued took nothing out: 1301 still holds it
      // at the cost it left at (the average then, kept with the line), so it
      // comes back at that value without posting it, and the stock is worth
      // what 1301 holds whatever the average did meanwhile. Without a kept
      // cost its quantity comes back alone.
      QHash<qint64, double> left_at;
      for (const StoredLine& line : lines)
        if (line.cost_kept && !left_at.contains(line.product_id)) left_at.insert(line.product_id, line.unit_cost);
      // Its values were taken out of 1301 by the sending, so they are posted back there by
      // bring_in() at the end.
      QList<StockMove> back;
      QList<StockMove> held;  // still in 1301 at their kept cost
      // No value is known for these, so only their quantity is moved.
      QList<StockMove> unvalued;
      // The recorded movements are read, not the lines, because they hold what each leaving really
      // took.
      for (const Row& out : c.execute(QStringLiteral("SELECT product_id, quantity, value FROM "
                                                     "stock_movements WHERE reference_type = ? AND reference_id = ? "
                                                     "AND movement_type = 'branch_transfer_out' ORDER BY id"),
                                      {kTransferKind, id})) {
        // Turns the signs: a leaving of -3 worth -12 comes back as 3 worth 12. A null value reads
        // as 0 here and is sorted out next.
        StockMove move{to_int(out[0]), -to_double(out[1], 0.0), -to_double(out[2], 0.0)};
        if (!out[2].isNull()) {
          back << move;
        } else if (left_at.contains(move.product_id)) {
          // For example 5 pieces with a kept cost of 2.40 come back worth 12.00.
          move.value = move.quantity * left_at.value(move.product_id);
          held << move;
        } else {
          unvalued << move;
        }
      }
      // With no movement recorded for the sending, the transfer's own lines tell what to bring
      // back.
      if (back.isEmpty() && held.isEmpty() && unvalued.isEmpty())
        for (const StoredLine& line : lines) unvalued << StockMove{line.product_id, line.quantity, 0.0};
      const QString reference = text_of(*row, "reference_no");
      const QString description = QStringLiteral("إعادة تحويل بين الفروع ") + reference;
      if (!unvalued.isEmpty())
        InventoryRepository::move_stock_lines(c, warehouse_id, unvalued, QStringLiteral("branch_transfer_return"),
                                              kTransferKind, id, reference);
      if (!held.isEmpty()) {
        // The averages take the goods in at their kept cost, before the movements raise the
        // balance.
        const double difference = sum_of(InventoryRepository::revalue_lines(c, warehouse_id, held));
        // Their movements posted nothing to 1301, as their leaving did not.
        QList<StockMove> posted_nothing = held;
        // Only the copy written to the movements is set to 0; the averages have already been
        // worked out from the kept values.
        for (StockMove& move : posted_nothing) move.value = 0.0;
        InventoryRepository::add_stock_movements(c, warehouse_id, posted_nothing,
                                                 QStringLiteral("branch_transfer_return"), kTransferKind, id, reference);
        // Only what the stock could not carry is posted, from 1301 to 5301.
        const QList<PostingLine> entry = InventoryRepository::stock_difference_lines(c, difference, description);
        if (!entry.isEmpty()) add_journal_entry(c, description, kTransferKind, id, entry);
      }
      // Does nothing when no line had a value of its own; otherwise it adds the entry that
      // reverses the sending.
      bring_in(c, id, warehouse_id, back, QStringLiteral("branch_transfer_return"), reference, description, true);
    }
    const QString resolved_at = server.value(QStringLiteral("resolved_at")).toString();
    const QJsonValue resolved_by = server.value(QStringLiteral("resolved_by"));
    // A return sets stock_applied to 0, as the goods are no longer out. The server's time is kept
    // when it gives one, else this device's; a resolver that is not text is stored as null.
    c.execute(QStringLiteral("UPDATE branch_transfers SET status = ?, resolved_at = ?, resolved_by = ?, "
                             "stock_applied = CASE WHEN ? THEN 0 ELSE stock_applied END WHERE id = ?"),
              {status, resolved_at.isEmpty() ? local_now() : resolved_at,
               resolved_by.isString() ? QVariant(resolved_by.toString()) : QVariant(), returned ? 1 : 0, id});
  });
}

// Throws if a line names a product this branch lacks. receive() calls it before telling the cloud,
// so goods are not accepted that cannot be booked.
void BranchTransferService::_ensure_products_exist(Connection& connection, const QVariantList& items) {
  QList<qint64> ids;
  for (const QVariant& item : items) ids << to_int(item.toMap().value(QStringLiteral("product_id")));
  QSet<qint64> found;
  for (const Row& row : connection.execute(QStringLiteral("SELECT id FROM products WHERE id IN (SELECT value FROM "
                                                          "json_each(?))"),
                                           {json_list(ids)}))
    found.insert(to_int(row[0]));
  QStringList missing;
  // ids and items run in the same order, so an index gives the name belonging to a missing id.
  for (qsizetype i = 0; i < items.size(); ++i)
    if (!found.contains(ids[i])) missing << items[i].toMap().value(QStringLiteral("product_name")).toString();
  if (missing.isEmpty()) return;
  // At most five names are shown: with 8 missing, the first 5 are listed.
  throw UserError(QStringLiteral("أصناف غير موجودة في هذا الفرع: ") + missing.mid(0, 5).join(QStringLiteral("، ")) +
                  QLatin1Char('\n') + QStringLiteral("نفّذ المزامنة لاستقبال أصناف الفرع الرئيسي ثم أعد المحاولة."));
}

// Checks in one session, tells the cloud with no session open, then books in another. If the cloud
// refuses or cannot be reached, nothing local has changed.
void BranchTransferService::receive(qint64 acting_user_id, const QString& uid, qint64 warehouse_id) {
  const QString by = full_name(require_right(acting_user_id, kRight));
  db_session([&](Connection& c) {
    const auto row = _row(c, uid);
    if (!row || text_of(*row, "direction") != QLatin1String("in")) throw UserError(kNotFound);
    // Gives the actual status as the reason, so the user sees how the transfer ended.
    if (text_of(*row, "status") != kInTransit)
      throw UserError(QStringLiteral("الحالة الحالية: ") + status_label(text_of(*row, "status")));
    // Checked before the cloud hears of the receipt, so the local step has
    // nothing left to refuse.
    if (!c.execute(QStringLiteral("SELECT 1 FROM warehouses WHERE id = ?"), {warehouse_id}).scalar().isValid())
      throw UserError(QStringLiteral("المستودع غير موجود"));
    // Called only for its check: it throws on a bad line, and the lines are read again when they
    // are booked.
    stored_lines(*row);
    _ensure_products_exist(c, items_of(*row).toVariantList());
  });
  // Comes before the stock is touched, since the sender may have cancelled in the meantime and
  // only the cloud knows it.
  post_to_transfer(uid, "receive", by);
  _apply_receipt(uid, warehouse_id, by);
}

void BranchTransferService::_apply_receipt(const QString& uid, qint64 warehouse_id, const QString& resolved_by) {
  db_session([&](Connection& c) {
    // The checks in receive() belong to a session that has ended, so they are repeated below under
    // the lock; two receipts at once then book the goods only once.
    hold_write_lock(c);
    const auto row = _row(c, uid);
    // Applied once, and only to an incoming transfer still open.
    if (!row || to_int(row->value(QStringLiteral("stock_applied"))) != 0 ||
        text_of(*row, "direction") != QLatin1String("in") || text_of(*row, "status") != kInTransit)
      return;
    const qint64 id = to_int(row->value(QStringLiteral("id")));
    // The goods arrive at the cost they left the sender with, as a purchase's.
    const int places = store_currency_decimals(c);
    QList<StockMove> moves;
    // Each line is rounded on its own, and the entry is the sum of these values: 3 pieces at 2.333
    // make 6.999, booked as 7.00 with two decimals.
    for (const StoredLine& line : stored_lines(*row))
      moves << StockMove{line.product_id, line.quantity, round_money(line.quantity * line.unit_cost, places)};
    const QString reference = text_of(*row, "reference_no");
    // Not recurring: importing the transfer posted nothing, so this is its first entry in this
    // branch.
    bring_in(c, id, warehouse_id, moves, QStringLiteral("branch_transfer_in"), reference,
             QStringLiteral("استلام تحويل بين الفروع ") + reference, false);
    // The warehouse is set only now, since an imported transfer has none until someone chooses
    // where to receive it.
    c.execute(QStringLiteral("UPDATE branch_transfers SET status = 'received', stock_applied = 1, warehouse_id = ?, "
                             "resolved_at = ?, resolved_by = ? WHERE id = ?"),
              {warehouse_id, local_now(), resolved_by, id});
  });
}

// Goods of an incoming transfer enter stock only on receipt, so a rejection changes the status
// alone; the sender's next sync() brings them back there.
void BranchTransferService::reject(qint64 acting_user_id, const QString& uid) {
  const QString by = full_name(require_right(acting_user_id, kRight));
  const auto row = db_session([&](Connection& c) { return _row(c, uid); });
  if (!row || text_of(*row, "direction") != QLatin1String("in") || text_of(*row, "status") != kInTransit)
    throw UserError(QStringLiteral("لا يمكن رفض هذا التحويل"));
  post_to_transfer(uid, "reject", by);
  db_session([&](Connection& c) {
    // The conditions repeat the check made before the cloud call, so a receipt applied in between
    // is not overwritten.
    c.execute(QStringLiteral("UPDATE branch_transfers SET status = 'rejected', resolved_at = ? "
                             "WHERE transfer_uid = ? AND direction = 'in' AND status = 'in_transit' "
                             "AND stock_applied = 0"),
              {local_now(), uid});
  });
}

// ---- synchronisation and lists ----

QVariantList BranchServiceProxy::branches(const CloudClient& client) {
  // A reply without the list gives an empty one; a failed request throws, and sync() goes on
  // without names.
  return array_member(client.request("GET", QStringLiteral("/api/branches")), "branches").toVariantList();
}

// Runs in a fixed order: push what is pending, ask how the sent ones ended, read the branch names,
// then import what is coming in. Does nothing for an unregistered branch. A failed request other
// than a push or the names ends the run, with the earlier steps kept.
QVariantMap BranchTransferService::sync() {
  QVariantMap result{{QStringLiteral("sent"), 0}, {QStringLiteral("incoming"), 0}, {QStringLiteral("updated"), 0}};
  if (!current_branch().registered()) return result;

  // Both lists are taken before anything is pushed, so a transfer sent in this run is first asked
  // about in the next one.
  const auto [pending, open] = db_session([](Connection& c) {
    auto uids = [&](const char* cloud_state) {
      QStringList out;
      for (const Row& row : c.execute(QStringLiteral("SELECT transfer_uid FROM branch_transfers WHERE direction = "
                                                     "'out' AND status = 'in_transit' AND cloud_state = ? ORDER BY id"),
                                      {QString::fromLatin1(cloud_state)})
                                .fetchall())
        out << row[0].toString();
      return out;
    };
    return std::pair(uids("pending"), uids("sent"));
  });

  int sent = 0;
  // The uids come in the order the transfers were stored, and one that fails does not hold up the
  // rest.
  for (const QString& uid : pending)
    if (_push_one(uid)) ++sent;

  int updated = 0;
  // With nothing waiting for an answer the request is spared.
  if (!open.isEmpty()) {
    const QJsonValue reply = client().request("POST", QStringLiteral("/api/transfers/outgoing"), true,
                                              QJsonObject{{QStringLiteral("uids"), QJsonArray::fromStringList(open)}});
    for (const QJsonValue& item : array_member(reply, "transfers")) {
      const QString status = item.toObject().value(QStringLiteral("status")).toString();
      // The same test stands inside _apply_outgoing_status(); it is repeated here so that
      // transfers still on their way are not counted as updated.
      if (status != kReceived && !closes_with_return(status)) continue;
      _apply_outgoing_status(item.toObject());
      ++updated;
    }
  }

  QMap<QString, QString> names;
  try {
    for (const QVariant& entry : BranchServiceProxy::branches(client())) {
      const QVariantMap branch = entry.toMap();
      // One incomplete entry drops the whole list through the catch below.
      if (!branch.contains(QStringLiteral("code")) || !branch.contains(QStringLiteral("name")))
        throw UserError(QStringLiteral("branch entry without code or name"));
      names.insert(branch.value(QStringLiteral("code")).toString(), branch.value(QStringLiteral("name")).toString());
    }
  } catch (const std::exception&) {
    names.clear();  // names only decorate; the run goes on
  }

  // Fetched before the session opens, so the write lock is not held during the request.
  const QJsonArray incoming_list =
      array_member(client().request("GET", QStringLiteral("/api/transfers/incoming")), "transfers");
  int incoming = 0;
  db_session([&](Connection& c) {
    // Two runs at once import each transfer once: the second waits here.
    hold_write_lock(c);
    int closed = 0;
    for (const QJsonValue& item : incoming_list) {
      const QJsonObject object = item.toObject();
      const QString uid = object.value(QStringLiteral("transfer_uid")).toString();
      // A bad uid skips this one transfer and the import goes on with the others.
      if (!canonical_uid(uid)) {
        transfer_log().warning(QStringLiteral("تحويل وارد بمعرّف غير صالح لم يُستورد"));
        continue;
      }
      const QString status = object.value(QStringLiteral("status")).toString();
      const auto row = _row(c, uid);
      if (!row) {
        // A transfer that ended before it was ever seen here has nothing to receive or to undo.
        if (status != kInTransit) continue;
        const QString from = object.value(QStringLiteral("from_branch_code")).toString();
        const QJsonValue items = object.value(QStringLiteral("items"));
        // Checked on import with the rule receive() applies later, so a stored transfer can be
        // booked. It needs a sender, at least one line, and valid lines throughout: of two lines,
        // one with the quantity "3" as text keeps the whole transfer out.
        bool valid = !from.isEmpty() && items.isArray() && !items.toArray().isEmpty();
        for (const QJsonValue& line : items.toArray()) valid = valid && checked_line(line).has_value();
        if (!valid) {
          transfer_log().warning(QStringLiteral("التحويل الوارد %1 لم يُستورد: بنوده غير صالحة").arg(uid));
          continue;
        }
        // No stock moves here: stock_applied is 0 until receive(). cloud_state is 'sent' because
        // the cloud already holds it, and an unknown sender code leaves the branch name empty.
        c.execute(QStringLiteral("INSERT INTO branch_transfers (transfer_uid, reference_no, direction, "
                                 "other_branch_code, other_branch_name, status, cloud_state, stock_applied, "
                                 "items_json, notes, sent_at) VALUES (?, ?, 'in', ?, ?, 'in_transit', 'sent', 0, "
                                 "?, ?, ?)"),
                  {uid, object.value(QStringLiteral("reference_no")).toString(), from, names.value(from),
                   QString::fromUtf8(json_value_text(items, false, false)),
                   object.value(QStringLiteral("notes")).toString(),
                   object.value(QStringLiteral("sent_at")).toString()});
        ++incoming;
      } else if (text_of(*row, "direction") == QLatin1String("in") && text_of(*row, "status") == kInTransit &&
                 closes_with_return(status)) {
        // Only the cloud's explicit word closes an incoming transfer: a
        // transfer it leaves out may be one received there whose local
        // step failed, and stays receivable.
        c.execute(QStringLiteral("UPDATE branch_transfers SET status = ?, resolved_at = ? WHERE id = ?"),
                  {status, object.value(QStringLiteral("resolved_at")).toString(), row->value(QStringLiteral("id"))});
        // No stock has to be undone, since a transfer still in transit was never booked in here.
        ++closed;
      }
    }
    updated += closed;
  });
  result[QStringLiteral("sent")] = sent;
  result[QStringLiteral("incoming")] = incoming;
  result[QStringLiteral("updated")] = updated;
  return result;
}

// Gives the newest 300 transfers of one direction. The left join keeps incoming ones that have no
// warehouse yet, with an empty name.
QVariantList BranchTransferService::list(const QString& direction) {
  const auto rows = db_session([&](Connection& c) {
    return c
        .execute(QStringLiteral("SELECT t.*, COALESCE(w.name, '') AS warehouse_name FROM branch_transfers t "
                                "LEFT JOIN warehouses w ON w.id = t.warehouse_id WHERE t.direction = ? "
                                "ORDER BY t.id DESC LIMIT 300"),
                 {direction})
        .fetchall_maps();
  });
  QVariantList out;
  for (QVariantMap row : rows) {
    const QJsonArray items = items_of(row);
    // The raw text is replaced by the parsed "items", so callers have no JSON to read.
    row.remove(QStringLiteral("items_json"));
    double total = 0;
    for (const QJsonValue& line : items) {
      const QJsonValue quantity = line.toObject().value(QStringLiteral("quantity"));
      // A line without a quantity adds nothing to the total and is still listed.
      if (quantity.isUndefined() || quantity.isNull() || (quantity.isString() && quantity.toString().isEmpty()))
        continue;
      double value = 0;
      // Reads more than checked_line() does: a quantity written as text counts too, so 2, "1.5"
      // and null add up to 3.5. Other values throw.
      if (quantity.isDouble()) {
        value = to_double(quantity.toVariant());
      } else if (const std::optional<double> written = quantity.isString() ? written_number(quantity.toString())
                                                                              : std::nullopt) {
        value = *written;  // as the sending branch wrote it
      } else {
        throw UserError(kBadLines);
      }
      total += value;
    }
    row.insert(QStringLiteral("items"), items.toVariantList());
    row.insert(QStringLiteral("total_quantity"), total);
    // The code stays in "status" for decisions; the label is only for display.
    row.insert(QStringLiteral("status_label"), status_label(text_of(row, "status")));
    out << row;
  }
  return out;
}

// Sets only the transfer step and keeps a catalogue step already there. Each run makes a new
// service, so its client takes the branch identity as stored at that time.
void install_transfer_sync_step() {
  BranchSyncSteps steps = branch_sync_steps();
  steps.sync_transfers = [] { return BranchTransferService().sync(); };
  set_branch_sync_steps(std::move(steps));
}

}  // namespace tarnu
