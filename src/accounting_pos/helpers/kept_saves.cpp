#include "accounting_pos/helpers/kept_saves.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include "accounting_pos/config.h"

namespace tarnu {

namespace {

const QString kKind = QStringLiteral("kind");
const QString kKey = QStringLiteral("key");
const QString kDigest = QStringLiteral("digest");
const QString kNumber = QStringLiteral("number");

bool write_kept(const QList<KeptSave>& saves) {
  if (!make_private_folder(DATA_DIR())) return false;
  QJsonArray entries;
  for (const KeptSave& save : saves)
    entries.append(QJsonObject{{kKind, save.kind}, {kKey, save.key}, {kDigest, save.digest}, {kNumber, save.number}});
  // Through a temporary file: a crash while writing leaves the last whole list.
  QSaveFile file(kept_saves_path());
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(QJsonDocument(entries).toJson(QJsonDocument::Indented));
  return file.commit();
}

}  // namespace

QString kept_saves_path() { return QDir(DATA_DIR()).filePath(QStringLiteral("unconfirmed_saves.json")); }

const QList<KeyedDocuments>& keyed_kinds() {
  static const QList<KeyedDocuments> kinds{
      SALE_KEYS,           SALES_RETURN_KEYS,  PURCHASE_KEYS,       RECEIPT_KEYS,          PAYMENT_KEYS,
      EXPENSE_KEYS,        JOURNAL_KEYS,       CASHIER_SESSION_KEYS, CASH_MOVEMENT_KEYS,   STOCK_COUNT_KEYS,
      STOCK_TRANSFER_KEYS, PURCHASE_RETURN_KEYS, HELD_SALE_KEYS,    CUSTOMER_KEYS,         SUPPLIER_KEYS,
      PRODUCT_KEYS,        WAREHOUSE_KEYS,     BRANCH_TRANSFER_KEYS, POINTS_ADJUSTMENT_KEYS};
  return kinds;
}

const KeyedDocuments* keyed_kind(const QString& table) {
  for (const KeyedDocuments& kind : keyed_kinds())
    if (kind.table == table) return &kind;
  return nullptr;
}

QList<KeptSave> kept_saves() {
  QFile file(kept_saves_path());
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
  QList<KeptSave> saves;
  for (const QJsonValue& value : document.array()) {
    const QJsonObject entry = value.toObject();
    KeptSave save{entry.value(kKind).toString(), entry.value(kKey).toString(), entry.value(kDigest).toString(),
                  entry.value(kNumber).toString()};
    // A hand-edited entry names no table the program does not know.
    if (!keyed_kind(save.kind) || save.key.isEmpty() || save.key.size() > 64) continue;
    saves << save;
  }
  return saves;
}

bool keep_save(const KeptSave& save) {
  QList<KeptSave> saves = kept_saves();
  saves.removeIf([&](const KeptSave& kept) { return kept.key == save.key; });
  saves << save;
  return write_kept(saves);
}

bool forget_save(const QString& key) {
  QList<KeptSave> saves = kept_saves();
  if (saves.removeIf([&](const KeptSave& kept) { return kept.key == key; }) == 0) return true;
  return write_kept(saves);
}

std::optional<KeptSave> kept_save_saying(const QString& kind, const QString& digest) {
  for (const KeptSave& save : kept_saves())
    if (save.kind == kind && save.digest == digest) return save;
  return std::nullopt;
}

QString form_digest(const QString& kind, const Record& content, const QString& number_field) {
  Record said = content;
  if (!number_field.isEmpty()) said.remove(number_field);
  return record_digest(kind, said);
}

QList<SettledSave> settle_kept_saves() {
  QList<SettledSave> settled;
  for (const KeptSave& save : kept_saves()) {
    std::optional<Record> stored;
    try {
      stored = find_document(*keyed_kind(save.kind), save.key);
    } catch (const ServerUnavailableError&) {
      break;  // still away: the rest stay kept
    }
    const KeyedDocuments& documents = *keyed_kind(save.kind);
    settled << SettledSave{save, stored ? std::optional<QString>(stored->value(documents.number_column).toString())
                                        : std::nullopt};
    forget_save(save.key);
  }
  return settled;
}

}  // namespace tarnu
