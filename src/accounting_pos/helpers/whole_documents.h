#pragma once

// A document saved on a paired device goes to the main device whole, in one
// request, and the main device's own service of its kind saves it there,
// inside that device's write turn: a round trip or two whatever its lines,
// where its statements one by one cost a round trip each. What is stored is
// what the same service stores on the main device itself. The document's key
// goes with it, so a request sent again stores once; after a lost answer the
// device sends it again to be settled only: the main device answers with
// the document stored under its key (refused by its number when it says
// something else) or that nothing was stored, and stores nothing anew.

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <typeinfo>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/helpers/document_keys.h"

namespace tarnu {

// A save call as its service was given it.
struct WholeDocument {
  QString kind;  // which save of which service (the main device's table)
  qint64 acting_user_id = 0;
  Record document;
  Records lines;
  Record options;  // the call's other arguments (the drawer's user, ...)
};

// The saves a paired device sends whole, by the name the request gives.
namespace whole_kind {
inline const QString SALE = QStringLiteral("sale");
inline const QString SALES_RETURN = QStringLiteral("sales_return");
inline const QString PURCHASE = QStringLiteral("purchase");
inline const QString PURCHASE_RETURN = QStringLiteral("purchase_return");
inline const QString STOCK_COUNT = QStringLiteral("stock_count");
inline const QString STOCK_TRANSFER = QStringLiteral("stock_transfer");
inline const QString RECEIPT = QStringLiteral("receipt");
inline const QString PAYMENT = QStringLiteral("payment");
inline const QString EXPENSE = QStringLiteral("expense");
inline const QString JOURNAL_ENTRY = QStringLiteral("journal_entry");
inline const QString BRANCH_TRANSFER = QStringLiteral("branch_transfer");
}  // namespace whole_kind

// The user whose drawer a save's cash moves, as the options carry it.
Record cashier_option(std::optional<qint64> cashier_user_id);
std::optional<qint64> cashier_of(const WholeDocument& save);

// On a paired device whose connection sends documents whole: the stored document as the
// main device's service answered it (already_stored when stored before),
// or its refusal (DocumentChangedError by the stored number); after a lost
// answer what the main device holds under the key: the document, or
// UserError that nothing was saved, or OutcomeUnknownError while it cannot
// be asked. None anywhere else: the caller saves it itself.
std::optional<Record> save_whole_on_main_device(const WholeDocument& save);
// The same, when the service saves through `parts` of its own kinds: the
// main device's service is built of the program's own, so a service given
// another kind of one (a caller's, a test's) saves the document itself.
template <class... Part>
std::optional<Record> save_whole_on_main_device(const WholeDocument& save, const std::shared_ptr<Part>&... parts) {
  if (!((parts && typeid(*parts) == typeid(Part)) && ...)) return std::nullopt;
  return save_whole_on_main_device(save);
}

// The main device's answer to a request: `run` saves the document (the
// service of its kind); a request to settle only answers that nothing was
// stored when `documents` holds nothing under its key, without running it.
// The turn to write is taken first, so that a request sent again waits for
// one still at work. UserError for a request that does not read as one.
Record answer_whole_document(const Record& request, const KeyedDocuments& documents,
                             const std::function<Record(const WholeDocument&)>& run);
// The kind a request names.
QString whole_document_kind(const Record& request);

}  // namespace tarnu
