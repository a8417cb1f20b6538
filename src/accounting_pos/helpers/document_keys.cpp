#include "accounting_pos/helpers/document_keys.h"

#include "accounting_pos/database/link_wait.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <QSet>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/numbers.h"

namespace tarnu {

namespace {

const QString kNothingSaved =
    QStringLiteral("انقطع الاتصال بالجهاز الرئيسي قبل أن يُحفظ المستند، ولم يُحفظ منه شيء؛ أعد الحفظ");
const QString kOutcomeUnknown =
    QStringLiteral("انقطع الاتصال بالجهاز الرئيسي أثناء الحفظ، ولم يُعرف بعد هل حُفظ المستند. أبقِ السلة كما هي وأعد "
                   "الحفظ حين يعود الجهاز الرئيسي: لن يُحفظ مرتين");
const QString kNothingChanged =
    QStringLiteral("انقطع الاتصال بالجهاز الرئيسي قبل أن يصل الطلب، ولم يتغير شيء؛ أعد المحاولة");
const QString kChangedSinceSaved =
    QStringLiteral("حُفظ هذا المستند من قبل برقم {number} ثم تغيّر، ولم يُحفظ التغيير. راجع المستند المحفوظ وابدأ "
                   "مستنداً جديداً لما تغيّر");

}  // namespace

DocumentKeyWait& document_key_wait() {
  static DocumentKeyWait wait;
  return wait;
}

QString digest_figure(double value) {
  if (!std::isfinite(value)) return QString::number(value);
  double rounded = std::round(value * 1e6) / 1e6;
  if (rounded == 0.0) rounded = 0.0;  // no -0
  return QString::number(rounded, 'f', 6);
}

QString digest_reference(const QVariant& id) {
  if (!id.isValid() || id.isNull()) return {};
  const QString text = id.toString().trimmed();
  if (text.isEmpty()) return {};
  const std::optional<double> written = written_number(text);
  const double number = written.value_or(0.0);
  if (written && std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 9e15)
    return QString::number(static_cast<qint64>(number));
  return text;
}

QString content_digest(const QStringList& header, const QList<QStringList>& lines) {
  QJsonArray rows;
  for (const QStringList& line : lines) rows.append(QJsonArray::fromStringList(line));
  const QByteArray canonical =
      QJsonDocument(QJsonArray{QJsonArray::fromStringList(header), rows}).toJson(QJsonDocument::Compact);
  return QString::fromLatin1(QCryptographicHash::hash(canonical, QCryptographicHash::Sha256).toHex());
}

QString fields_digest(const QString& kind, const Record& document, const QStringList& fields,
                      const QList<Record>& lines, const QStringList& line_fields) {
  QStringList header{kind};
  for (const QString& field : fields) header << digest_value(document.value(field));
  QList<QStringList> rows;
  for (const Record& line : lines) {
    QStringList row;
    for (const QString& field : line_fields) row << digest_value(line.value(field));
    rows << row;
  }
  return content_digest(header, rows);
}

void carry_document_key(const Record& from, Record& to) {
  if (from.contains(DOCUMENT_KEY)) to.insert(DOCUMENT_KEY, from.value(DOCUMENT_KEY));
}

QString digest_value(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return {};
  if (is_numeric_variant(value)) return digest_figure(value.toDouble());
  switch (value.typeId()) {
    case QMetaType::Bool:
      return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::QVariantList: {
      QStringList parts;
      for (const QVariant& member : value.toList()) parts << digest_value(member);
      return content_digest(parts, {});
    }
    case QMetaType::QVariantMap:
      return record_digest(QString(), value.toMap());
    default:
      return value.toString().trimmed();
  }
}

QString record_digest(const QString& kind, const Record& record, const QList<Records>& lists) {
  QStringList header{kind};
  for (auto it = record.constBegin(); it != record.constEnd(); ++it) {
    if (it.key() == QLatin1String("id") || it.key() == DOCUMENT_KEY || it.key() == DOCUMENT_DIGEST) continue;
    header << it.key() << digest_value(it.value());
  }
  QList<QStringList> lines;
  for (const Records& list : lists) {
    QStringList members;
    for (const Record& member : list) members << record_digest(QString(), member);
    lines << members;
  }
  return content_digest(header, lines);
}

void keep_document_key(Record& stored, const Record& caller, const QString& digest) {
  if (!caller.contains(DOCUMENT_KEY)) return;
  stored.insert(DOCUMENT_KEY, caller.value(DOCUMENT_KEY));
  stored.insert(DOCUMENT_DIGEST, digest);
}

QVariant document_key_value(const Record& document) {
  const QString key = document_key(document);
  return key.isEmpty() ? QVariant() : QVariant(key);
}

QVariant document_digest(const Record& document) {
  const QString digest = document.value(DOCUMENT_DIGEST).toString();
  if (digest.isEmpty() || document_key(document).isEmpty()) return {};
  return digest;
}

Record same_document(const KeyedDocuments& documents, Record stored, const QString& digest) {
  const QString held = stored.take(DOCUMENT_DIGEST).toString();
  if (!stored.value(QStringLiteral("already_stored")).toBool() || digest.isEmpty() || held == digest) return stored;
  QString message = kChangedSinceSaved;
  const QString number = stored.value(documents.number_column).toString();
  throw DocumentChangedError(message.replace(QStringLiteral("{number}"), number), number);
}

QString new_document_key() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

QString document_key(const Record& document) {
  const QVariant value = document.value(DOCUMENT_KEY);
  if (!value.isValid() || value.isNull()) return {};
  if (value.typeId() != QMetaType::QString || value.toString().size() > 64)
    throw UserError(QStringLiteral("مفتاح المستند غير صالح"));
  return value.toString().trimmed();
}

std::optional<Record> stored_document(Connection& c, const KeyedDocuments& documents, const QString& key) {
  if (key.isEmpty()) return std::nullopt;
  const auto row = c.execute(QStringLiteral("SELECT id, %1, client_digest FROM %2 WHERE client_key = ?")
                                 .arg(documents.number_column, documents.table),
                             {key})
                       .fetchone();
  if (!row) return std::nullopt;
  return Record{
      {"id", (*row)[0]}, {documents.number_column, (*row)[1]}, {DOCUMENT_DIGEST, (*row)[2]}, {"already_stored", true}};
}

std::optional<Record> find_document(const KeyedDocuments& documents, const QString& key) {
  if (key.isEmpty()) return std::nullopt;
  return db_session([&](Connection& c) {
    // Behind the write turn, as a deletion's question: a save whose commit
    // is still on its way there (its answer lost) ends first.
    hold_write_lock(c);
    std::optional<Record> stored = stored_document(c, documents, key);
    c.rollback();  // nothing written: the turn goes back, no commit to lose
    return stored;
  });
}

namespace {

// Asks `ask` until the main device answers: what it found, else UserError
// `nothing` (that nothing was saved); OutcomeUnknownError once the wait is over.
Record ask_after_lost_answer(const std::function<std::optional<Record>()>& ask, const QString& nothing) {
  const DocumentKeyWait wait = document_key_wait();
  for (int attempt = 1;; ++attempt) {
    try {
      if (std::optional<Record> stored = ask()) return *stored;
      throw UserError(nothing);
    } catch (const OperationalError&) {
      // Not answered (away, or too busy to answer the question): a save that
      // may be stored is never told as not saved. A main device known not
      // to answer is not asked again and again: the save is kept and
      // settled once it answers.
      if (attempt >= wait.attempts || main_device_not_answering()) throw OutcomeUnknownError(kOutcomeUnknown);
      pause_awake(wait.pause_ms);
    }
  }
}

}  // namespace

Record ask_after_lost_save(const std::function<std::optional<Record>()>& ask) {
  return ask_after_lost_answer(ask, kNothingSaved);
}

Record change_once(const std::function<std::optional<Record>()>& done, const std::function<Record()>& apply) {
  const auto stands = [&]() -> std::optional<Record> {
    std::optional<Record> stored = done();
    if (stored) stored->insert(QStringLiteral("already_stored"), true);
    return stored;
  };
  try {
    return apply();
  } catch (const OutcomeUnknownError&) {
    // The commit went out and its answer never came: ask below.
  } catch (const DocumentChangedError&) {
    throw;
  } catch (const UserError&) {
    // Refused: by its own earlier try, whose answer was lost?
    if (std::optional<Record> stored = stands()) return *stored;
    throw;
  }
  return ask_after_lost_answer(stands, kNothingSaved);
}

namespace {

// The deletions this program sent whose outcome it does not know yet, as
// "table:id": pressed again, each is answered by what the main device holds.
struct UnsettledRemovals {
  std::mutex mutex;
  QSet<QString> held;
  bool contains(const QString& which) {
    const std::lock_guard<std::mutex> lock(mutex);
    return held.contains(which);
  }
  void hold(const QString& which, bool unsettled) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (unsettled)
      held.insert(which);
    else
      held.remove(which);
  }
};

UnsettledRemovals& unsettled_removals() {
  static UnsettledRemovals removals;
  return removals;
}

}  // namespace

namespace {

// Runs `apply`, the change `which` names; when its answer is lost, it is
// done once `done` says so, and refused ("nothing was changed") when the
// main device says it is not. Pressed again while its outcome is unknown, it
// is answered by `done` before it is sent again. While the main device
// cannot be asked, ChangeUnknownError carries the question for later.
void settle_change(const QString& which, const std::function<std::optional<Record>()>& done,
                   const std::function<void()>& apply) {
  UnsettledRemovals& unsettled = unsettled_removals();
  const auto unknown = [&] {
    return ChangeUnknownError(kOutcomeUnknown, [which, done]() -> std::optional<bool> {
      UnsettledRemovals& held = unsettled_removals();
      if (!held.contains(which)) return std::nullopt;
      const bool stands = done().has_value();
      held.hold(which, false);
      return stands;
    });
  };
  if (unsettled.contains(which)) {
    try {
      if (done()) {
        unsettled.hold(which, false);
        return;
      }
    } catch (const ServerUnavailableError&) {
      throw unknown();
    }
    unsettled.hold(which, false);
  }
  try {
    apply();
    return;
  } catch (const OutcomeUnknownError&) {
    // The commit went out and its answer never came: ask below.
  }
  try {
    ask_after_lost_answer(done, kNothingChanged);
  } catch (const OutcomeUnknownError&) {
    unsettled.hold(which, true);
    throw unknown();
  } catch (...) {
    unsettled.hold(which, false);  // the main device answered: not done
    throw;
  }
  unsettled.hold(which, false);
}

}  // namespace

void remove_once(const QString& table, const QString& entity_type, qint64 id, const std::function<void()>& remove) {
  // Kept by the question a lost answer carries: by value.
  const auto gone = [table, entity_type, id]() -> std::optional<Record> {
    const bool done = db_session([&](Connection& c) {
      // Behind the write turn: a lost commit still on its way there (the
      // main device just woke) ends first, stored or rolled back.
      hold_write_lock(c);
      const bool removed =
          !c.execute(QStringLiteral("SELECT 1 FROM %1 WHERE id = ?").arg(table), {id}).fetchone() &&
          (entity_type.isEmpty() ||
           c.execute(QStringLiteral("SELECT 1 FROM audit_logs WHERE action = 'delete' AND entity_type = ? AND "
                                    "entity_id = ?"),
                     {entity_type, id})
               .fetchone()
               .has_value());
      c.rollback();  // nothing written: the turn goes back, no commit to lose
      return removed;
    });
    return done ? std::optional<Record>(Record{{"id", id}}) : std::nullopt;
  };
  settle_change(QStringLiteral("remove:%1:%2").arg(table).arg(id), gone, remove);
}

void mark_once(const QString& table, const QString& column, const QVariant& value, qint64 id,
               const std::function<void()>& apply) {
  const auto marked = [table, column, value, id]() -> std::optional<Record> {
    const bool done = db_session([&](Connection& c) {
      hold_write_lock(c);  // as for a deletion
      const bool applied =
          c.execute(QStringLiteral("SELECT 1 FROM %1 WHERE id = ? AND %2 = ?").arg(table, column), {id, value})
              .fetchone()
              .has_value();
      c.rollback();
      return applied;
    });
    return done ? std::optional<Record>(Record{{"id", id}}) : std::nullopt;
  };
  settle_change(QStringLiteral("mark:%1:%2:%3").arg(table, column).arg(id), marked, apply);
}

Record store_once(const KeyedDocuments& documents, const QString& key, const QString& digest,
                  const std::function<Record()>& store) {
  if (key.isEmpty()) return store();
  const auto ask = [&]() -> std::optional<Record> {
    if (std::optional<Record> stored = find_document(documents, key)) return same_document(documents, *stored, digest);
    return std::nullopt;
  };
  try {
    return same_document(documents, store(), digest);
  } catch (const OutcomeUnknownError&) {
    // The commit went out and its answer never came: ask below.
  } catch (const IntegrityError&) {
    // Another save of the same document got in first.
    if (std::optional<Record> stored = ask()) return *stored;
    throw;
  }
  return ask_after_lost_answer(ask, kNothingSaved);
}

Record store_document_once(const KeyedDocuments& documents, const Record& document, const QStringList& fields,
                           const std::function<Record(Connection&)>& store) {
  const QString key = document_key(document);
  if (key.isEmpty()) return db_session([&](Connection& c) { return store(c); });
  QString digest = document.value(DOCUMENT_DIGEST).toString();
  if (digest.isEmpty()) digest = fields_digest(documents.table, document, fields);
  return store_once(documents, key, digest, [&] {
    return db_session([&](Connection& c) -> Record {
      hold_write_lock(c);
      if (std::optional<Record> stored = stored_document(c, documents, key)) return *stored;
      Record made = store(c);
      c.execute(QStringLiteral("UPDATE %1 SET client_key = ?, client_digest = ? WHERE id = ?").arg(documents.table),
                {key, digest, made.value(QStringLiteral("id"))});
      made.insert(DOCUMENT_DIGEST, digest);
      return made;
    });
  });
}

}  // namespace tarnu
