/*
 * Plays the cloud for the tests over TLS on localhost: registration, sync push and pull, the
 * catalogue of the main branch, and transfers between branches, all held in memory. Each request
 * enters through handle(), which records it, checks the branch's credentials and passes it to the
 * method for its path. Tests seed data, script faults and read results through the public methods,
 * which share one mutex with the handler. Branches are keyed by "api key|branch code" and
 * transfers by "api key|uid", so accounts never mix. To catch a request midway, a test asks for a
 * hold, waits with wait_until_held() and then calls release().
 */
#include "support/fake_cloud_server.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

#include <chrono>

#include "accounting_pos/core/ordered_json.h"
#include "accounting_pos/database/sync_tables.h"

namespace tarnu::testing {

const QString FakeCloudServer::kAuthError = QStringLiteral("بيانات الربط غير صحيحة");

QByteArray fake_cloud_json(const QJsonValue& value) { return json_value_text(value, false, false); }

namespace {

TestHttpResponse json_reply(int status, const QJsonValue& value) {
  return TestHttpResponse{status, {{"Content-Type", "application/json"}}, fake_cloud_json(value)};
}

}  // namespace

// The authority comes first because the server needs its localhost certificate, and the server
// starts last. The handler captures `this`, so it reaches the members of this very object.
FakeCloudServer::FakeCloudServer() {
  ca_ = std::make_unique<TestCertificateAuthority>(dir_.filePath(QStringLiteral("ca")));
  server_ = std::make_unique<TlsTestServer>(ca_->localhost(), [this](const TestHttpRequest& r) { return handle(r); });
  server_->start();
}

// Wakes a request parked in hold_here() before stopping the server. stop() is called with the
// mutex free, since a request still being handled needs it to finish.
FakeCloudServer::~FakeCloudServer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  server_->stop();
}

// Adding a branch again replaces its token and keeps its stored rows; its code is listed once. The
// order of adding matters: the first code of an account is its main branch.
void FakeCloudServer::add_branch(const QString& api_key, const QString& branch_code, const QString& token) {
  std::lock_guard<std::mutex> lock(mutex_);
  branches_[api_key + QLatin1Char('|') + branch_code].token = token;
  if (!accounts_[api_key].contains(branch_code)) accounts_[api_key] << branch_code;
}

// Naming a branch that was not added creates it without a token and without listing it in the
// account, so handle() still refuses its requests.
void FakeCloudServer::set_branch_name(const QString& api_key, const QString& branch_code, const QString& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  branches_[api_key + QLatin1Char('|') + branch_code].name = name;
}

void FakeCloudServer::add_account(const QString& api_key) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The bare lookup inserts an empty list of codes. register_branch() accepts only keys present
  // here, and the first branch it registers under this key becomes the main one.
  accounts_[api_key];
}

// A row seeded again under the same id gets the new content but keeps its cloud id. It also takes
// a new position, so a catalogue pull sees it as changed. Records without an id all land on row 0,
// each replacing the one before.
void FakeCloudServer::seed_records(const QString& api_key, const QString& branch_code, const QString& table,
                                   const QList<QJsonObject>& records) {
  std::lock_guard<std::mutex> lock(mutex_);
  QMap<qint64, Stored>& rows = branches_[api_key + QLatin1Char('|') + branch_code].store[table];
  for (const QJsonObject& record : records) {
    Stored& stored = rows[record.value(QStringLiteral("id")).toVariant().toLongLong()];
    if (stored.cloud_id.isEmpty()) stored.cloud_id = QStringLiteral("cl-") + QString::number(next_cloud_id_++);
    stored.record = record;
    stored.record.insert(QStringLiteral("cloud_id"), stored.cloud_id);
    stored.stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    stored.position = next_position_++;
  }
}

// The deletion is logged even if the row never existed. The log is only appended to, because
// catalog_pull() uses the place of an entry in it as its cursor.
void FakeCloudServer::seed_deletions(const QString& api_key, const QString& branch_code, const QString& table,
                                     const QList<qint64>& record_ids) {
  std::lock_guard<std::mutex> lock(mutex_);
  Branch& branch = branches_[api_key + QLatin1Char('|') + branch_code];
  for (qint64 id : record_ids) {
    branch.store[table].remove(id);
    branch.deletions.append({table, id});
  }
}

// Faults queue up, and each push with valid credentials takes one from the front. With two
// scripted, the third push is answered normally.
void FakeCloudServer::script_push(Fault fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  push_faults_.push_back(fault);
}

// Holds one request whose path, without its query, ends with `path_end`. The same end added twice
// holds two requests, one after the other.
void FakeCloudServer::hold_path(const QByteArray& path_end) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_paths_ << path_end;
}

// Holds the next pull of this table, whichever page it asks for. Unlike hold_path(), adding a
// table twice still gives one hold, because every entry for it is removed at once.
void FakeCloudServer::hold_page(const QString& table) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_tables_ << table;
}

// The failure is spent by one request. The page is compared as text with the query's own, so
// "products|2" matches only a pull that says page=2.
void FakeCloudServer::fail_page(const QString& table, int page) {
  std::lock_guard<std::mutex> lock(mutex_);
  failing_pages_ << table + QLatin1Char('|') + QString::number(page);
}

// Returns true at once if a request is already held, and false if none is held within the timeout.
bool FakeCloudServer::wait_until_held(int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return holding_; });
}

// Call it once wait_until_held() has returned true: hold_here() clears `released_` when a hold
// begins, so an earlier release has no effect on it.
void FakeCloudServer::release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

// Waiting gives up the mutex, so other requests and the test's own calls go on while this one is
// parked. Whatever the caller looked up in the shared maps must be looked up again afterwards.
// `stopping_` ends the wait too, so that the destructor does not depend on a release().
void FakeCloudServer::hold_here(std::unique_lock<std::mutex>& lock) {
  holding_ = true;
  released_ = false;
  changed_.notify_all();
  changed_.wait(lock, [this] { return released_ || stopping_; });
  holding_ = false;
}

QList<FakeCloudServer::Recorded> FakeCloudServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

// Counts every request to the path, including those refused for their credentials or answered with
// a scripted fault.
int FakeCloudServer::push_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const Recorded& r : requests_)
    if (r.path == "/api/sync/push") ++n;
  return n;
}

// Copies under the lock, so the result does not change with later requests. A table whose rows
// were all deleted does not appear in it.
QMap<QString, QMap<qint64, QJsonObject>> FakeCloudServer::records(const QString& api_key,
                                                                  const QString& branch_code) const {
  std::lock_guard<std::mutex> lock(mutex_);
  QMap<QString, QMap<qint64, QJsonObject>> out;
  const Store store = branches_.value(api_key + QLatin1Char('|') + branch_code).store;
  for (auto t = store.begin(); t != store.end(); ++t)
    for (auto r = t->begin(); r != t->end(); ++r) out[t.key()][r.key()] = r->record;
  return out;
}

// Takes no lock itself: records() does, and the mutex cannot be locked twice by one thread.
int FakeCloudServer::record_count(const QString& api_key, const QString& branch_code) const {
  int n = 0;
  for (const auto& table : records(api_key, branch_code)) n += static_cast<int>(table.size());
  return n;
}

// The mutex is held for the whole request except during a hold, so the methods called from here
// take no lock of their own and must not call the public ones that do.
TestHttpResponse FakeCloudServer::handle(const TestHttpRequest& request) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Recorded before any check with status 0, so refused requests are listed too, and one that is
  // held or dropped shows 0.
  Recorded recorded{request.method, request.path, request.headers, request.body, 0};
  // An index rather than a reference, because other requests may be appended to the list while
  // this one is held.
  const qsizetype record_index = requests_.size();
  requests_.append(recorded);
  auto finish = [&](TestHttpResponse response) {
    requests_[record_index].status = response.drop_connection ? 0 : response.status;
    return response;
  };

  // Comes before the credentials check because a branch that is registering has no code or token
  // yet.
  if (request.path == "/api/branches/register" && request.method == "POST")
    return finish(register_branch(request.body));

  const QString key = QString::fromUtf8(request.header("X-API-Key"));
  const QString code = QString::fromUtf8(request.header("X-Branch-Code"));
  const QString token = QString::fromUtf8(request.header("X-Branch-Token"));
  auto branch = branches_.find(key + QLatin1Char('|') + code);
  // A branch that was only seeded or named has an empty token, which would equal a missing header,
  // so an empty token is refused outright.
  if (key.isEmpty() || branch == branches_.end() || branch->token.isEmpty() || branch->token != token) {
    QJsonObject error;
    error.insert(QStringLiteral("error_ar"), kAuthError);
    return finish(json_reply(401, error));
  }

  // "/api/sync/pull?table=units&page=2" becomes the path "/api/sync/pull" and the query
  // "table=units&page=2".
  const QByteArray path = request.path.left(request.path.indexOf('?') < 0 ? request.path.size()
                                                                          : request.path.indexOf('?'));
  const QString query = request.path.contains('?')
                            ? QString::fromUtf8(request.path.mid(request.path.indexOf('?') + 1))
                            : QString();
  // This hold comes before the request has any effect. The entry is removed before waiting, so
  // that a second request to the same path is not caught by it.
  for (qsizetype i = 0; i < held_paths_.size(); ++i) {
    if (path.endsWith(held_paths_.at(i))) {
      held_paths_.removeAt(i);
      hold_here(lock);
      // The branches may have changed while the mutex was free, so the iterator is found again.
      branch = branches_.find(key + QLatin1Char('|') + code);
      break;
    }
  }
  if (path == "/api/sync/push" && request.method == "POST") {
    std::optional<Fault> fault;
    if (!push_faults_.empty()) {
      fault = push_faults_.front();
      push_faults_.pop_front();
    }
    TestHttpResponse response = push(*branch, request.body, fault);
    // Here the push is already stored when the wait begins: the test can see the rows on the
    // server while the client has no answer. A hold_path() on the same path stops it before
    // anything is stored.
    if (fault == Fault::Hold) hold_here(lock);
    return finish(response);
  }
  if (path == "/api/sync/pull" && request.method == "GET") {
    const QString table = QUrlQuery(query).queryItemValue(QStringLiteral("table"));
    const QString page_key = table + QLatin1Char('|') + QUrlQuery(query).queryItemValue(QStringLiteral("page"));
    // A page set to fail is answered before the hold is considered, so such a request leaves a
    // hold on its table in place for the next one.
    if (!table.isEmpty() && failing_pages_.removeOne(page_key))
      return finish(json_reply(500, QJsonObject{{QStringLiteral("message"), QStringLiteral("page failed")}}));
    if (!table.isEmpty() && held_tables_.contains(table)) {
      held_tables_.removeAll(table);
      hold_here(lock);
      branch = branches_.find(key + QLatin1Char('|') + code);
    }
    return finish(pull(branch->store, query));
  }
  if (path == "/api/branches" && request.method == "GET") return finish(list_branches(key, code));
  if (path == "/api/catalog/pull" && request.method == "GET") return finish(catalog_pull(key, code, query));
  if (path == "/api/transfers/send" && request.method == "POST") return finish(send_transfer(key, code, request.body));
  if (path == "/api/transfers/outgoing" && request.method == "POST")
    return finish(outgoing_transfers(key, code, request.body));
  if (path == "/api/transfers/incoming" && request.method == "GET") return finish(incoming_transfers(key, code));
  // /api/transfers/{uid}/{receive|reject|cancel}, the uid percent-encoded
  const QList<QByteArray> segments = path.split('/');
  // The leading slash gives an empty first segment, so "/api/transfers/u1/receive" splits into
  // five. The uid is decoded only after the split, so an encoded slash in it does not add a
  // segment.
  if (segments.size() == 5 && segments[1] == "api" && segments[2] == "transfers" && request.method == "POST")
    return finish(resolve_transfer(key, code, QUrl::fromPercentEncoding(segments[3]), QString::fromUtf8(segments[4]),
                                   request.body));
  return finish(json_reply(404, QJsonObject{{QStringLiteral("error"), QStringLiteral("not found")}}));
}

TestHttpResponse FakeCloudServer::register_branch(const QByteArray& body) {
  const QJsonObject object = QJsonDocument::fromJson(body).object();
  const QString key = object.value(QStringLiteral("api_key")).toString();
  if (key.isEmpty() || !accounts_.contains(key))
    return json_reply(401, QJsonObject{{QStringLiteral("error_ar"), kAuthError}});
  const QString name = object.value(QStringLiteral("name")).toString();
  if (name.isEmpty())
    return json_reply(400, QJsonObject{{QStringLiteral("error_ar"), QStringLiteral("اسم الفرع مطلوب")}});
  // The number is padded to four digits, so 7 gives "BR-0007". It is shared by all accounts, so no
  // two registrations get the same code.
  const QString code = QStringLiteral("BR-%1").arg(next_branch_, 4, 10, QLatin1Char('0'));
  const QString token = QStringLiteral("tok-%1-%2").arg(next_branch_).arg(QUuid::createUuid().toString(QUuid::Id128));
  ++next_branch_;
  QStringList& codes = accounts_[key];
  codes << code;
  Branch& branch = branches_[key + QLatin1Char('|') + code];
  branch.token = token;
  // The name is stored before the reply is built, because the first branch of an account is also
  // reported as its own main branch, looked up below.
  branch.name = name;
  // The new code is already in the list, so a size of one means the account had no branch before.
  const bool is_main = codes.size() == 1;
  OrderedJsonObject entry;
  entry.insert(QStringLiteral("code"), code);
  entry.insert(QStringLiteral("name"), name);
  entry.insert(QStringLiteral("is_main"), is_main);
  entry.insert(QStringLiteral("token"), token);
  OrderedJsonObject main_branch;
  main_branch.insert(QStringLiteral("code"), codes.first());
  main_branch.insert(QStringLiteral("name"), branches_.value(key + QLatin1Char('|') + codes.first()).name);
  OrderedJsonObject reply;
  reply.insert(QStringLiteral("branch"), entry);
  reply.insert(QStringLiteral("main_branch"), main_branch);
  return TestHttpResponse{200, {{"Content-Type", "application/json"}}, reply.to_json()};
}

// Moves the stamps of all the branch's rows back, as if they had been stored earlier: with 10
// seconds, 10:00:05 becomes 09:59:55. Positions stay as they are.
void FakeCloudServer::age_stamps(const QString& api_key, const QString& branch_code, int seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& table : branches_[api_key + QLatin1Char('|') + branch_code].store)
    for (Stored& stored : table)
      stored.stamp = QDateTime::fromString(stored.stamp, QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                         .addSecs(-seconds)
                         .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The main branch's catalogue rows after "stamp|position", in upload order,
// and its catalogue deletions after their number.
TestHttpResponse FakeCloudServer::catalog_pull(const QString& key, const QString& code, const QString& query) const {
  const QUrlQuery params(query);
  const QStringList codes = accounts_.value(key);
  const QString main_code = codes.value(0);
  // A copy that lives to the end of the method, since `changed` keeps pointers into its rows.
  const Branch main = branches_.value(key + QLatin1Char('|') + main_code);
  const QString cursor = params.queryItemValue(QStringLiteral("cursor"), QUrl::FullyDecoded);
  // The stamps are written from year down to second with fixed widths, so comparing them as text
  // compares them in time.
  const QString after_stamp = cursor.section(QLatin1Char('|'), 0, 0);
  const qint64 after_position = cursor.section(QLatin1Char('|'), 1, 1).toLongLong();
  const qint64 after_deletion = params.queryItemValue(QStringLiteral("deletions_cursor")).toLongLong();
  const int limit = std::max(1, params.queryItemValue(QStringLiteral("limit")).toInt());
  static const QStringList catalog = {"categories", "units", "products", "product_barcodes", "product_unit_prices"};

  QList<QPair<const Stored*, QString>> changed;
  for (const QString& table : catalog) {
    const auto rows = main.store.constFind(table);
    if (rows == main.store.constEnd()) continue;
    // Strictly after the cursor: the position decides only between equal stamps, which are common
    // as they count whole seconds. After "S|12", a row stamped S at position 13 is sent and the
    // one at 12 is not, while a row with an older stamp is left out even at position 40.
    for (const Stored& stored : *rows)
      if (cursor.isEmpty() || stored.stamp > after_stamp ||
          (stored.stamp == after_stamp && stored.position > after_position))
        changed.append({&stored, table});
  }
  // The rows were gathered by table and id. Without this sort, cutting at `limit` would move the
  // cursor past rows that had not been sent.
  std::sort(changed.begin(), changed.end(), [](const auto& a, const auto& b) {
    return std::pair(a.first->stamp, a.first->position) < std::pair(b.first->stamp, b.first->position);
  });
  QJsonArray records;
  QString next_cursor;
  for (qsizetype i = 0; i < changed.size() && i < limit; ++i) {
    records.append(QJsonObject{{QStringLiteral("table"), changed[i].second},
                               {QStringLiteral("data"), changed[i].first->record}});
    next_cursor = changed[i].first->stamp + QLatin1Char('|') + QString::number(changed[i].first->position);
  }
  QJsonArray deletions;
  qint64 next_deletion = after_deletion;
  // Deletions are numbered from 1, so number n sits at index n - 1. Those of other tables are
  // passed over without counting towards the limit: with products, customers and units deleted in
  // turn, a pull after 0 sends numbers 1 and 3 and returns 3 as the cursor.
  for (qint64 n = after_deletion + 1; n <= main.deletions.size() && deletions.size() < limit; ++n) {
    const auto& [table, record_id] = main.deletions.at(n - 1);
    if (!catalog.contains(table)) continue;
    deletions.append(QJsonObject{{QStringLiteral("table"), table}, {QStringLiteral("record_id"), record_id}});
    next_deletion = n;
  }
  QJsonObject reply;
  reply.insert(QStringLiteral("is_main"), code == main_code);
  reply.insert(QStringLiteral("main_branch"),
               QJsonObject{{QStringLiteral("code"), main_code}, {QStringLiteral("name"), main.name}});
  reply.insert(QStringLiteral("records"), records);
  reply.insert(QStringLiteral("deletions"), deletions);
  // Left out when no row is sent, whereas the deletions cursor is always returned and repeats the
  // one asked with when there is nothing new.
  if (!next_cursor.isEmpty()) reply.insert(QStringLiteral("cursor"), next_cursor);
  reply.insert(QStringLiteral("deletions_cursor"), next_deletion);
  // A full page of deletions counts as more to come even if it was the last. With a limit of 2 and
  // exactly two deletions, the client pulls once more and gets none.
  reply.insert(QStringLiteral("has_more"), changed.size() > limit || deletions.size() == limit);
  return json_reply(200, reply);
}

TestHttpResponse FakeCloudServer::list_branches(const QString& key, const QString& code) const {
  QJsonArray list;
  const QStringList codes = accounts_.value(key);
  for (const QString& c : codes) {
    QJsonObject entry;
    entry.insert(QStringLiteral("code"), c);
    entry.insert(QStringLiteral("name"), branches_.value(key + QLatin1Char('|') + c).name);
    entry.insert(QStringLiteral("is_main"), c == codes.first());
    entry.insert(QStringLiteral("is_current"), c == code);
    list.append(entry);
  }
  return json_reply(200, QJsonObject{{QStringLiteral("branches"), list}});
}

// A repeated send of one uid changes nothing; a transfer to an unknown
// branch or to the sender itself is refused.
TestHttpResponse FakeCloudServer::send_transfer(const QString& key, const QString& code, const QByteArray& body) {
  // Refused before the body is read, so a refused send leaves nothing stored and the client's
  // retry is treated as a first send.
  if (refused_transfer_sends_ > 0) {
    --refused_transfer_sends_;
    return json_reply(refused_send_status_,
                      QJsonObject{{QStringLiteral("error_ar"), QStringLiteral("الخدمة غير متاحة")}});
  }
  const QJsonObject object = QJsonDocument::fromJson(body).object();
  const QString uid = object.value(QStringLiteral("transfer_uid")).toString();
  const QString to = object.value(QStringLiteral("to_branch_code")).toString();
  if (uid.isEmpty() || to == code || !accounts_.value(key).contains(to))
    return json_reply(400, QJsonObject{{QStringLiteral("error_ar"), QStringLiteral("تحويل غير صالح")}});
  const QString store_key = key + QLatin1Char('|') + uid;
  // The first body sent under a uid stays. A repeat is answered with the transfer as held,
  // including any status it has reached since.
  if (!transfers_.contains(store_key)) {
    QJsonObject stored = object;
    stored.insert(QStringLiteral("from_branch_code"), code);
    stored.insert(QStringLiteral("status"), QStringLiteral("in_transit"));
    transfers_.insert(store_key, stored);
  }
  // The connection is dropped after storing, so the sender cannot tell whether the transfer
  // arrived. Its retry finds the stored one and gets 200.
  if (dropped_transfer_sends_ > 0) {
    --dropped_transfer_sends_;
    TestHttpResponse dropped;
    dropped.drop_connection = true;
    return dropped;
  }
  return json_reply(200, QJsonObject{{QStringLiteral("transfer"), transfers_.value(store_key)}});
}

namespace {

// Copies only the fields present, so a transfer sent and still in transit carries no `resolved_at`
// or `resolved_by`.
QJsonObject transfer_state(const QJsonObject& stored) {
  QJsonObject state;
  for (const char* key : {"transfer_uid", "status", "resolved_at", "resolved_by"})
    if (stored.contains(QLatin1String(key))) state.insert(QLatin1String(key), stored.value(QLatin1String(key)));
  return state;
}

}  // namespace

// The states of the asked transfers this branch sent.
TestHttpResponse FakeCloudServer::outgoing_transfers(const QString& key, const QString& code,
                                                     const QByteArray& body) const {
  QJsonArray list;
  for (const QJsonValue& uid : QJsonDocument::fromJson(body).object().value(QStringLiteral("uids")).toArray()) {
    // Unknown uids and transfers sent by another branch are left out of the answer without an
    // error.
    const QJsonObject stored = transfers_.value(key + QLatin1Char('|') + uid.toString());
    if (!stored.isEmpty() && stored.value(QStringLiteral("from_branch_code")).toString() == code)
      list.append(transfer_state(stored));
  }
  return json_reply(200, QJsonObject{{QStringLiteral("transfers"), list}});
}

// Every transfer addressed to this branch, whatever its status.
TestHttpResponse FakeCloudServer::incoming_transfers(const QString& key, const QString& code) {
  QJsonArray list;
  if (empty_next_incoming_) {
    empty_next_incoming_ = false;
  } else {
    // The separator belongs to the prefix: without it, the key "ab" would also match the transfers
    // of "abc".
    for (auto it = transfers_.cbegin(); it != transfers_.cend(); ++it)
      if (it.key().startsWith(key + QLatin1Char('|')) &&
          it->value(QStringLiteral("to_branch_code")).toString() == code)
        list.append(*it);
  }
  return json_reply(200, QJsonObject{{QStringLiteral("transfers"), list}});
}

// Only the addressee receives or rejects, only the sender cancels, and only
// while in transit; a repeated receive succeeds. A refusal is 409 with the
// transfer as held.
TestHttpResponse FakeCloudServer::resolve_transfer(const QString& key, const QString& code, const QString& uid,
                                                   const QString& action, const QByteArray& body) {
  static const QMap<QString, QString> outcome{
      {QStringLiteral("receive"), QStringLiteral("received")},
      {QStringLiteral("reject"), QStringLiteral("rejected")},
      {QStringLiteral("cancel"), QStringLiteral("cancelled")}};
  const auto stored = transfers_.find(key + QLatin1Char('|') + uid);
  if (!outcome.contains(action) || stored == transfers_.end())
    return json_reply(404, QJsonObject{{QStringLiteral("error_ar"), QStringLiteral("التحويل غير موجود")}});
  const QString party = action == QLatin1String("cancel") ? QStringLiteral("from_branch_code")
                                                          : QStringLiteral("to_branch_code");
  if (stored->value(party).toString() != code)
    return json_reply(403, QJsonObject{{QStringLiteral("error_ar"), QStringLiteral("غير مصرح لهذا الفرع")}});
  const QString status = stored->value(QStringLiteral("status")).toString();
  const QString target = outcome.value(action);
  // A repeated receive returns the transfer untouched, with its first `resolved_at`. A repeated
  // reject or cancel falls through to the 409 below.
  if (status == target && action == QLatin1String("receive"))
    return json_reply(200, QJsonObject{{QStringLiteral("transfer"), *stored}});
  if (status != QLatin1String("in_transit"))
    return json_reply(409, QJsonObject{{QStringLiteral("error_ar"), QStringLiteral("لا يمكن تغيير حالة التحويل")},
                                       {QStringLiteral("transfer"), transfer_state(*stored)}});
  stored->insert(QStringLiteral("status"), target);
  stored->insert(QStringLiteral("resolved_at"),
                 QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
  stored->insert(QStringLiteral("resolved_by"),
                 QJsonDocument::fromJson(body).object().value(QStringLiteral("resolved_by")).toString());
  return json_reply(200, QJsonObject{{QStringLiteral("transfer"), *stored}});
}

// Sets the count rather than adding to it, so 0 ends the refusals. They are spent before any
// drops: with two refusals and one drop set, the third valid send is stored and dropped, and the
// fourth is answered.
void FakeCloudServer::refuse_transfer_sends_with(int status, int count) {
  std::lock_guard lock(mutex_);
  refused_send_status_ = status;
  refused_transfer_sends_ = count;
}

void FakeCloudServer::drop_transfer_sends(int count) {
  std::lock_guard lock(mutex_);
  dropped_transfer_sends_ = count;
}

// Stored exactly as given, replacing any transfer with the same uid. It needs its own
// `from_branch_code`, `to_branch_code` and an "in_transit" status for a branch to be able to
// resolve it.
void FakeCloudServer::seed_transfer(const QString& api_key, const QJsonObject& transfer) {
  std::lock_guard lock(mutex_);
  transfers_.insert(api_key + QLatin1Char('|') + transfer.value(QStringLiteral("transfer_uid")).toString(), transfer);
}

// Sets the status without the checks of resolve_transfer() and leaves `resolved_at` and
// `resolved_by` alone. An unknown uid becomes a transfer holding only a status.
void FakeCloudServer::set_transfer_status(const QString& api_key, const QString& uid, const QString& status) {
  std::lock_guard lock(mutex_);
  transfers_[api_key + QLatin1Char('|') + uid].insert(QStringLiteral("status"), status);
}

void FakeCloudServer::empty_next_incoming() {
  std::lock_guard lock(mutex_);
  empty_next_incoming_ = true;
}

QJsonObject FakeCloudServer::transfer(const QString& api_key, const QString& uid) const {
  std::lock_guard lock(mutex_);
  return transfers_.value(api_key + QLatin1Char('|') + uid);
}

int FakeCloudServer::transfer_count(const QString& api_key) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (auto it = transfers_.cbegin(); it != transfers_.cend(); ++it)
    if (it.key().startsWith(api_key + QLatin1Char('|'))) ++n;
  return n;
}

void FakeCloudServer::refuse_transfer_sends(int count) {
  std::lock_guard lock(mutex_);
  refused_send_status_ = 503;
  refused_transfer_sends_ = count;
}

TestHttpResponse FakeCloudServer::push(Branch& branch, const QByteArray& body, std::optional<Fault> fault) {
  Store& store = branch.store;
  const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  // These four faults return before the body is parsed, so nothing is stored, even where the
  // status is 200.
  if (fault == Fault::Error500Json)
    return json_reply(500, QJsonObject{{QStringLiteral("error_ar"), QStringLiteral("خطأ في الخادم")}});
  if (fault == Fault::Error500Plain) return TestHttpResponse{500, {}, "Internal Server Error"};
  if (fault == Fault::NonJson200) return TestHttpResponse{200, {}, "<html>ok</html>"};
  if (fault == Fault::EmptyResults) return json_reply(200, QJsonObject{{QStringLiteral("results"), QJsonObject()}});

  const QJsonDocument doc = QJsonDocument::fromJson(body);
  if (!doc.isObject()) return json_reply(400, QJsonObject{{QStringLiteral("error"), QStringLiteral("bad body")}});
  const QJsonObject object = doc.object();
  OrderedJsonObject results;
  bool first_table = true;
  // Tables in the order the client sends them, then the tombstones.
  for (const QString& table : SYNC_TABLES) {
    if (!object.value(table).isArray()) continue;
    QJsonArray cloud_ids;
    QMap<qint64, Stored>& rows = store[table];
    for (const QJsonValue& item : object.value(table).toArray()) {
      QJsonObject record = item.toObject();
      const qint64 id = record.value(QStringLiteral("id")).toVariant().toLongLong();
      Stored& stored = rows[id];
      // A row keeps its cloud id over repeated pushes. Deleting it forgets the id, so the same row
      // pushed again later gets a new one.
      if (stored.cloud_id.isEmpty()) stored.cloud_id = QStringLiteral("cl-") + QString::number(next_cloud_id_++);
      record.insert(QStringLiteral("cloud_id"), stored.cloud_id);
      stored.record = record;
      stored.stamp = stamp;
      stored.position = next_position_++;
      cloud_ids.append(stored.cloud_id);
    }
    OrderedJsonObject confirmation;
    // The rows are all stored, but the second of the first table is confirmed with null. A first
    // table with a single row is confirmed normally.
    if (first_table && fault == Fault::CloudIdNull && cloud_ids.size() > 1) {
      cloud_ids[1] = QJsonValue(QJsonValue::Null);
    }
    // Confirms only the first row, as an object keyed by its local id instead of a list: rows 7
    // and 8 give {"7": "cl-1"} if that is the cloud id of row 7.
    if (first_table && fault == Fault::CloudIdsObject) {
      const QJsonObject first = object.value(table).toArray().at(0).toObject();
      OrderedJsonObject by_id;
      by_id.insert(QString::number(first.value(QStringLiteral("id")).toVariant().toLongLong()), cloud_ids.at(0));
      confirmation.insert(QStringLiteral("cloud_ids"), by_id);
    } else {
      confirmation.insert(QStringLiteral("cloud_ids"), cloud_ids);
    }
    results.insert(table, confirmation);
    first_table = false;
  }
  // Applied after the rows, so one that is both sent and deleted in the same push ends up deleted.
  if (object.value(QStringLiteral("_deletions")).isArray()) {
    int deleted = 0;
    for (const QJsonValue& item : object.value(QStringLiteral("_deletions")).toArray()) {
      const QJsonObject tombstone = item.toObject();
      const QString table = tombstone.value(QStringLiteral("table")).toString();
      const qint64 record_id = tombstone.value(QStringLiteral("record_id")).toVariant().toLongLong();
      // remove() returns 0 for a row that is not there, so `deleted` counts only rows that
      // existed, while every tombstone is logged for catalog_pull().
      deleted += store[table].remove(record_id);
      branch.deletions.append({table, record_id});
    }
    if (fault == Fault::DeletionsArray) {
      results.insert(QStringLiteral("_deletions"), QJsonArray());
    } else {
      OrderedJsonObject confirmation;
      confirmation.insert(QStringLiteral("deleted"), deleted);
      results.insert(QStringLiteral("_deletions"), confirmation);
    }
  }
  // Everything above is stored by now; the client only loses the answer, and its next push repeats
  // rows the server already has.
  if (fault == Fault::DropAfterStore) {
    TestHttpResponse dropped;
    dropped.drop_connection = true;
    return dropped;
  }
  OrderedJsonObject reply;
  reply.insert(QStringLiteral("results"), results);
  return TestHttpResponse{200, {{"Content-Type", "application/json"}}, reply.to_json()};
}

TestHttpResponse FakeCloudServer::pull(const Store& store, const QString& query) {
  const QUrlQuery params(query);
  const QString table = params.queryItemValue(QStringLiteral("table"));
  // Without a table, the answer is the number of rows in each table that has some.
  if (table.isEmpty()) {
    OrderedJsonObject tables;
    for (auto t = store.begin(); t != store.end(); ++t)
      if (!t->isEmpty()) tables.insert(t.key(), static_cast<qint64>(t->size()));
    OrderedJsonObject reply;
    reply.insert(QStringLiteral("tables"), tables);
    return TestHttpResponse{200, {{"Content-Type", "application/json"}}, reply.to_json()};
  }
  // Pages count from 1. A missing or unreadable page is taken as 1, and so is the limit, which
  // then gives one row a page.
  const int page = std::max(1, params.queryItemValue(QStringLiteral("page")).toInt());
  const int limit = std::max(1, params.queryItemValue(QStringLiteral("limit")).toInt());
  QJsonArray records;
  const QMap<qint64, Stored> rows = store.value(table);
  qsizetype index = 0;
  for (auto it = rows.begin(); it != rows.end(); ++it, ++index) {
    // Rows go in order of id. Page 3 with a limit of 2 skips indexes 0 to 3 and sends 4 and 5; a
    // page past the end is an empty list with status 200.
    if (index < qsizetype(page - 1) * limit) continue;
    if (records.size() >= limit) break;
    records.append(it->record);
  }
  return json_reply(200, QJsonObject{{QStringLiteral("records"), records}});
}

}  // namespace tarnu::testing
