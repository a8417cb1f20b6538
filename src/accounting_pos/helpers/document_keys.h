#pragma once

// The key a till gives a document when the cashier starts it. The shop's
// database keeps one document per key: a save whose answer was lost (the
// link dropped, the main device stopped) is asked for by its key instead of
// being guessed, and a retry of the same cart is never a second document.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/database/connection.h"

namespace tarnu {

struct KeyedDocuments {
  QString table;
  QString number_column;
};
inline const KeyedDocuments SALE_KEYS{QStringLiteral("sales_invoices"), QStringLiteral("invoice_no")};
inline const KeyedDocuments SALES_RETURN_KEYS{QStringLiteral("sales_returns"), QStringLiteral("return_no")};
inline const KeyedDocuments PURCHASE_KEYS{QStringLiteral("purchase_invoices"), QStringLiteral("invoice_no")};
inline const KeyedDocuments RECEIPT_KEYS{QStringLiteral("receipt_vouchers"), QStringLiteral("receipt_no")};
inline const KeyedDocuments PAYMENT_KEYS{QStringLiteral("payment_vouchers"), QStringLiteral("payment_no")};
inline const KeyedDocuments EXPENSE_KEYS{QStringLiteral("expenses"), QStringLiteral("expense_no")};
inline const KeyedDocuments JOURNAL_KEYS{QStringLiteral("journal_entries"), QStringLiteral("entry_no")};
inline const KeyedDocuments CASHIER_SESSION_KEYS{QStringLiteral("cashier_sessions"), QStringLiteral("session_no")};
// A drawer movement has no number of its own: its row id names it.
inline const KeyedDocuments CASH_MOVEMENT_KEYS{QStringLiteral("cash_drawer_movements"), QStringLiteral("id")};
inline const KeyedDocuments STOCK_COUNT_KEYS{QStringLiteral("inventory_adjustments"),
                                             QStringLiteral("adjustment_no")};
inline const KeyedDocuments STOCK_TRANSFER_KEYS{QStringLiteral("stock_transfers"),
                                                QStringLiteral("transfer_no")};
inline const KeyedDocuments PURCHASE_RETURN_KEYS{QStringLiteral("purchase_returns"),
                                                 QStringLiteral("return_no")};
inline const KeyedDocuments HELD_SALE_KEYS{QStringLiteral("held_sales_invoices"), QStringLiteral("hold_no")};
// A manual points change has no number either: its row id names it.
inline const KeyedDocuments POINTS_ADJUSTMENT_KEYS{QStringLiteral("customer_points_transactions"), QStringLiteral("id")};
// What a manual points change says, as its caller gives it.
inline const QStringList POINTS_ADJUSTMENT_FIELDS{
    QStringLiteral("customer_id"),  QStringLiteral("points"),       QStringLiteral("transaction_type"),
    QStringLiteral("reference_type"), QStringLiteral("reference_id"), QStringLiteral("warehouse_id"),
    QStringLiteral("notes")};
// A new customer, supplier or product is named by its code.
inline const KeyedDocuments CUSTOMER_KEYS{QStringLiteral("customers"), QStringLiteral("code")};
inline const KeyedDocuments SUPPLIER_KEYS{QStringLiteral("suppliers"), QStringLiteral("code")};
inline const KeyedDocuments PRODUCT_KEYS{QStringLiteral("products"), QStringLiteral("code")};
// A new warehouse is named by its name (unique).
inline const KeyedDocuments WAREHOUSE_KEYS{QStringLiteral("warehouses"), QStringLiteral("name")};
inline const KeyedDocuments BRANCH_TRANSFER_KEYS{QStringLiteral("branch_transfers"),
                                                 QStringLiteral("reference_no")};

// The member of a document record that carries its key.
inline const QString DOCUMENT_KEY = QStringLiteral("client_key");
// The member that carries the digest of what the document says, stored
// beside its key: a retry is answered with the stored document only when
// it says the same.
inline const QString DOCUMENT_DIGEST = QStringLiteral("client_digest");

// A fresh key for a document being started.
QString new_document_key();

// The document's key, empty when it has none; UserError for a key that is
// not a short text.
QString document_key(const Record& document);

// A figure as a digest reads it: to six decimals, never -0, so that a
// retry's 1 and 1.0 (or 0.1 + 0.2 and 0.3) are one figure.
QString digest_figure(double value);
// A record's id as a digest reads it: empty for none, else its integer.
QString digest_reference(const QVariant& id);
// The digest of a document: its header fields and its lines, in the order
// given, each already in its canonical text.
QString content_digest(const QStringList& header, const QList<QStringList>& lines);

// A caller's value as a digest reads it: a number as digest_figure, a
// truth as 1 or 0, empty for none, else its trimmed text.
QString digest_value(const QVariant& value);
// The digest of a document of `kind` made of the `fields` of `document`
// and the `line_fields` of each of its `lines`, as the caller gave them.
QString fields_digest(const QString& kind, const Record& document, const QStringList& fields,
                      const QList<Record>& lines = {}, const QStringList& line_fields = {});

// Carries the caller's key (when it gave one) over to the record a
// service builds for its repository.
void carry_document_key(const Record& from, Record& to);
// The digest of a record as its caller sent it: every member but its id,
// key and digest, in name order, and the lists stored with it.
QString record_digest(const QString& kind, const Record& record, const QList<Records>& lists = {});

// Carries the caller's key, when it gave one, into the record a repository
// stores, with the digest of what the document says.
void keep_document_key(Record& stored, const Record& caller, const QString& digest);

// The document's key as a column value: null when it has none.
QVariant document_key_value(const Record& document);

// The document's digest (DOCUMENT_DIGEST) as a column value: null when the
// document has no key or no digest.
QVariant document_digest(const Record& document);

// The stored document with `key` as {id, <number column>, client_digest,
// already_stored}; none when no document holds it.
std::optional<Record> stored_document(Connection& connection, const KeyedDocuments& documents, const QString& key);

// A save under a key whose stored document says something else: the
// stored one stands under `number`, and the change was not saved.
class DocumentChangedError : public UserError {
 public:
  DocumentChangedError(const QString& message, const QString& number) : UserError(message), number_(number) {}
  const QString& number() const { return number_; }

 private:
  QString number_;
};

// The stored document as the answer to a save whose content has `digest`:
// refused by its number (DocumentChangedError) when it says anything else (the cart changed after
// it was saved, and answering with it would lose the change). An empty
// `digest` compares nothing. The stored digest is not part of the answer.
Record same_document(const KeyedDocuments& documents, Record stored, const QString& digest);

// The same in a unit of work of its own, asked behind the write turn: a
// commit still on its way to the main device is stored (or undone) first.
std::optional<Record> find_document(const KeyedDocuments& documents, const QString& key);

// Runs `store`, the unit of work that stores a document with `key`, and
// answers with the stored one when the commit's answer was lost: the key is
// asked for once the main device answers again. UserError when nothing was
// stored; OutcomeUnknownError when the main device still cannot be asked
// (a retry with the same key stores nothing twice). A stored document is
// the answer only when its digest is `digest` (see same_document).
Record store_once(const KeyedDocuments& documents, const QString& key, const QString& digest,
                  const std::function<Record()>& store);

// After a save whose answer was lost: asks `ask` until the main device
// answers, a few times as store_once does. What it found; UserError that
// nothing was saved when it found none; OutcomeUnknownError once the wait
// is over or while the main device is known not to answer.
Record ask_after_lost_save(const std::function<std::optional<Record>()>& ask);

// One keyed document in one unit of work under the write lock, through
// store_once: the stored document with `document`'s key when one holds it,
// else what `store` writes, whose row (its "id" in `documents.table`) then
// carries the key and the digest. The digest is `document`'s own
// DOCUMENT_DIGEST when it has one, else fields_digest of `fields`, taken
// before `store` runs. Without a key `store` is an ordinary unit of work.
Record store_document_once(const KeyedDocuments& documents, const Record& document, const QStringList& fields,
                           const std::function<Record(Connection&)>& store);

// A change to a stored record (a shift's close, an edit, a deletion) told
// as it ended: runs `apply`; when its commit's answer was lost, or it is
// refused because the change already stands (its retry), `done` says what
// is stored: the record, marked already_stored, when the change stands,
// none when it does not (then the refusal, or "nothing was saved" for a
// lost answer). OutcomeUnknownError while the main device cannot be asked.
Record change_once(const std::function<std::optional<Record>()>& done, const std::function<Record()>& apply);

// A deletion of row `id` of `table` whose answer was lost, told as it
// ended: done once the row is gone and the deletion of that `entity_type`
// is in the audit trail (an empty `entity_type`: once the row is gone);
// "nothing was changed" when it is not, and OutcomeUnknownError while the
// main device cannot be asked. The same deletion pressed again while its
// outcome is unknown is answered the same way; any other second deletion
// is refused as before (another device's deletion is no retry of this one).
void remove_once(const QString& table, const QString& entity_type, qint64 id, const std::function<void()>& remove);

// A deletion or cancellation whose answer was lost and that the main device
// could not be asked about yet. `settle` asks it: true when the change
// stands, false when it does not (nothing was changed), none when it was
// settled meanwhile by pressing it again (and told then);
// ServerUnavailableError while the main device still cannot be asked.
class ChangeUnknownError : public OutcomeUnknownError {
 public:
  ChangeUnknownError(const QString& message, std::function<std::optional<bool>()> settle)
      : OutcomeUnknownError(message), settle_(std::move(settle)) {}
  std::optional<bool> settle() const { return settle_(); }

 private:
  std::function<std::optional<bool>()> settle_;
};

// A cancellation (or a deletion that keeps its row) of row `id` of `table`
// whose answer was lost, told as remove_once tells a deletion: done once its
// `column` holds `value`, "nothing was changed" when it does not; a refusal
// stands as before.
void mark_once(const QString& table, const QString& column, const QVariant& value, qint64 id,
               const std::function<void()>& apply);

// How long store_once keeps asking a main device that does not answer
// (the window stays alive meanwhile, but the form waits for the end).
struct DocumentKeyWait {
  int attempts = 3;
  int pause_ms = 1000;
};
DocumentKeyWait& document_key_wait();

}  // namespace tarnu
