#include "accounting_pos/helpers/document_keys.h"

#include <QUuid>

#include <chrono>
#include <cmath>
#include <thread>

#include "accounting_pos/core/errors.h"

namespace tarnu {

namespace {

const QString kNothingSaved =
    QStringLiteral("انقطع الاتصال بالجهاز الرئيسي قبل أن يُحفظ المستند، ولم يُحفظ منه شيء؛ أعد الحفظ");
const QString kOutcomeUnknown =
    QStringLiteral("انقطع الاتصال بالجهاز الرئيسي أثناء الحفظ، ولم يُعرف بعد هل حُفظ المستند. أبقِ السلة كما هي وأعد "
                   "الحفظ حين يعود الجهاز الرئيسي: لن يُحفظ مرتين");
const QString kChangedSinceSaved =
    QStringLiteral("حُفظ هذا المستند من قبل برقم {number} ثم تغيّر، ولم يُحفظ التغيير. راجع المستند المحفوظ وابدأ "
                   "مستنداً جديداً لما تغيّر");

// The stored document, unless the one being saved is no longer it.
Record same_document(Record stored, const QVariant& total) {
  if (!stored.value(QStringLiteral("already_stored")).toBool() || !total.isValid() || total.isNull()) return stored;
  if (std::fabs(stored.value(QStringLiteral("total")).toDouble() - total.toDouble()) > 1e-6) {
    QString message = kChangedSinceSaved;
    const QString number = stored.value(QStringLiteral("invoice_no"), stored.value(QStringLiteral("return_no"))).toString();
    throw UserError(message.replace(QStringLiteral("{number}"), number));
  }
  return stored;
}

}  // namespace

DocumentKeyWait& document_key_wait() {
  static DocumentKeyWait wait;
  return wait;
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
  const auto row = c.execute(QStringLiteral("SELECT id, %1, total FROM %2 WHERE client_key = ?")
                                 .arg(documents.number_column, documents.table),
                             {key})
                       .fetchone();
  if (!row) return std::nullopt;
  return Record{{"id", (*row)[0]}, {documents.number_column, (*row)[1]}, {"total", (*row)[2]}, {"already_stored", true}};
}

std::optional<Record> find_document(const KeyedDocuments& documents, const QString& key) {
  if (key.isEmpty()) return std::nullopt;
  return db_session([&](Connection& c) { return stored_document(c, documents, key); });
}

Record store_once(const KeyedDocuments& documents, const QString& key, const QVariant& total,
                  const std::function<Record()>& store) {
  if (key.isEmpty()) return store();
  const auto ask = [&]() -> std::optional<Record> {
    if (std::optional<Record> stored = find_document(documents, key)) return same_document(*stored, total);
    return std::nullopt;
  };
  try {
    return same_document(store(), total);
  } catch (const OutcomeUnknownError&) {
    // The commit went out and its answer never came: ask below.
  } catch (const IntegrityError&) {
    // Another save of the same document got in first.
    if (std::optional<Record> stored = ask()) return *stored;
    throw;
  }
  const DocumentKeyWait wait = document_key_wait();
  for (int attempt = 1;; ++attempt) {
    try {
      if (std::optional<Record> stored = ask()) return *stored;
      throw UserError(kNothingSaved);
    } catch (const ServerUnavailableError&) {
      if (attempt >= wait.attempts) throw OutcomeUnknownError(kOutcomeUnknown);
      std::this_thread::sleep_for(std::chrono::milliseconds(wait.pause_ms));
    }
  }
}

}  // namespace tarnu
