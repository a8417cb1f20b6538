#include "accounting_pos/helpers/whole_documents.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QStringList>
#include <QUuid>


namespace tarnu {

namespace {

const QString kMalformed = QStringLiteral("طلب حفظ مستند غير صالح");
// A request that reached the main device after the device was told that
// nothing of it was stored (it was on its way when the device asked).
const QString kTooLate = QStringLiteral("وصل طلب الحفظ بعد أن قيل للجهاز إنه لم يُحفظ، فلم يُحفظ");

// The sends that a request to settle found unstored: one still on its way
// is refused when it comes. Asked and marked only while the write turn is
// held, so a send is either stored before its settle asks or refused after.
// This process only: a send outlives no restart of the main device.
class SettledSends {
 public:
  void mark(const QString& attempt) {
    QMutexLocker lock(&mutex_);
    if (marked_.contains(attempt)) return;
    marked_.insert(attempt);
    order_.append(attempt);
    while (order_.size() > kKept) marked_.remove(order_.takeFirst());
  }
  bool marked(const QString& attempt) {
    QMutexLocker lock(&mutex_);
    return marked_.contains(attempt);
  }

 private:
  static constexpr int kKept = 10000;
  QMutex mutex_;
  QSet<QString> marked_;
  QStringList order_;
};

SettledSends& settled_sends() {
  static SettledSends sends;
  return sends;
}

Record request_of(const WholeDocument& save, const QString& attempt, bool settle) {
  QVariantList lines;
  lines.reserve(save.lines.size());
  for (const Record& line : save.lines) lines.append(line);
  Record request{{"kind", save.kind},   {"acting_user_id", save.acting_user_id}, {"document", save.document},
                 {"lines", lines},      {"options", save.options},               {"key", document_key(save.document)},
                 {"attempt", attempt}};
  if (settle) request.insert(QStringLiteral("settle"), true);
  return request;
}

WholeDocument document_of(const Record& request) {
  const QVariant document = request.value(QStringLiteral("document"));
  const QVariant lines = request.value(QStringLiteral("lines"));
  const QVariant options = request.value(QStringLiteral("options"));
  const QVariant user_value = request.value(QStringLiteral("acting_user_id"));
  bool whole = false;
  const qint64 user = user_value.toLongLong(&whole);
  whole = whole && (user_value.typeId() == QMetaType::LongLong || user_value.typeId() == QMetaType::Int);
  if (!whole || document.typeId() != QMetaType::QVariantMap ||
      (lines.isValid() && !lines.isNull() && lines.typeId() != QMetaType::QVariantList) ||
      (options.isValid() && !options.isNull() && options.typeId() != QMetaType::QVariantMap))
    throw UserError(kMalformed);
  WholeDocument save{whole_document_kind(request), user, document.toMap(), {}, options.toMap()};
  for (const QVariant& line : lines.toList()) {
    if (line.typeId() != QMetaType::QVariantMap) throw UserError(kMalformed);
    save.lines.append(line.toMap());
  }
  return save;
}

// What a reply says: the stored document, none when nothing was stored,
// the refusal of a changed document as its own error.
std::optional<Record> reply_of(const Record& reply) {
  if (reply.contains(QStringLiteral("changed")))
    throw DocumentChangedError(reply.value(QStringLiteral("message")).toString(),
                               reply.value(QStringLiteral("changed")).toString());
  if (!reply.value(QStringLiteral("stored")).toBool()) return std::nullopt;
  return reply.value(QStringLiteral("result")).toMap();
}

}  // namespace

Record cashier_option(std::optional<qint64> cashier_user_id) {
  return Record{{"cashier_user_id", cashier_user_id ? QVariant(*cashier_user_id) : QVariant()}};
}

std::optional<qint64> cashier_of(const WholeDocument& save) {
  const QVariant cashier = save.options.value(QStringLiteral("cashier_user_id"));
  if (!cashier.isValid() || cashier.isNull()) return std::nullopt;
  // A whole number as the acting user's is: 1.5, "7" or true are no user's id.
  if (cashier.typeId() != QMetaType::LongLong && cashier.typeId() != QMetaType::Int) throw UserError(kMalformed);
  return cashier.toLongLong();
}

QString whole_document_kind(const Record& request) {
  const QVariant kind = request.value(QStringLiteral("kind"));
  if (kind.typeId() != QMetaType::QString) throw UserError(kMalformed);
  return kind.toString();
}

std::optional<Record> save_whole_on_main_device(const WholeDocument& save) {
  if (!is_network_client()) return std::nullopt;
  // Names this send, so that a request to settle it stops it if it is
  // still on its way.
  const QString attempt = QUuid::createUuid().toString(QUuid::WithoutBraces);
  try {
    const std::optional<Record> reply = get_connection()->send_whole_document(request_of(save, attempt, false));
    if (!reply) return std::nullopt;  // saved statement by statement
    if (std::optional<Record> stored = reply_of(*reply)) return stored;
    // Only a request to settle is answered without its document.
    throw UserError(kMalformed);
  } catch (const OutcomeUnknownError&) {
    // Without a key the main device cannot be asked about it.
    if (document_key(save.document).isEmpty()) throw;
  }
  const Record settle = request_of(save, attempt, true);
  return ask_after_lost_save([&]() -> std::optional<Record> {
    const std::optional<Record> reply = get_connection()->send_whole_document(settle);
    return reply ? reply_of(*reply) : std::nullopt;
  });
}

Record answer_whole_document(const Record& request, const KeyedDocuments& documents,
                             const std::function<Record(const WholeDocument&)>& run) {
  const WholeDocument save = document_of(request);
  // The device's name for this send: a UUID, or none. Kept in memory by the
  // main device, so nothing longer is taken.
  const QString attempt = request.value(QStringLiteral("attempt")).toString();
  if (attempt.size() > 64) throw UserError(kMalformed);
  // Behind the turn: the same request sent before and still at work (its
  // answer lost on the way) ends first, stored or not.
  WriteTurnGate* gate = served_request_gate();
  if (gate) gate->take();
  if (request.value(QStringLiteral("settle")).toBool()) {
    const QString key = document_key(save.document);
    if (key.isEmpty() || !find_document(documents, key).has_value()) {
      // A send without a key is never settled, so never marked.
      if (!attempt.isEmpty() && !key.isEmpty()) settled_sends().mark(attempt);
      return Record{{"stored", false}};
    }
  } else if (!attempt.isEmpty()) {
    const auto too_late = [attempt] {
      if (settled_sends().marked(attempt)) throw UserError(kTooLate);
    };
    too_late();
    if (gate) gate->commit_check = too_late;
  }
  struct Unchecked {
    WriteTurnGate* gate;
    ~Unchecked() {
      if (gate) gate->commit_check = nullptr;
    }
  } unchecked{gate};
  try {
    return Record{{"stored", true}, {"result", run(save)}};
  } catch (const DocumentChangedError& changed) {
    return Record{{"changed", changed.number()}, {"message", changed.message()}};
  }
}

}  // namespace tarnu
