#pragma once

// Automatic double-entry journal entries of stored documents, posted against
// the fixed chart codes inside the caller's transaction.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/database/connection.h"

namespace tarnu {

// Chart codes that automatic postings name. The chart's capital account
// ("3101") is reached only by manual entries and has no constant.
inline const QString ACCOUNT_CASH = QStringLiteral("1101");
inline const QString ACCOUNT_BANK = QStringLiteral("1102");
inline const QString ACCOUNT_AR = QStringLiteral("1201");
inline const QString ACCOUNT_INVENTORY = QStringLiteral("1301");
inline const QString ACCOUNT_VAT_RECEIVABLE = QStringLiteral("1401");
inline const QString ACCOUNT_AP = QStringLiteral("2101");
inline const QString ACCOUNT_VAT_PAYABLE = QStringLiteral("2201");
inline const QString ACCOUNT_ACCRUED_EXPENSES = QStringLiteral("2301");
inline const QString ACCOUNT_OPENING_BALANCES = QStringLiteral("3201");
inline const QString ACCOUNT_SALES = QStringLiteral("4101");
inline const QString ACCOUNT_OTHER_INCOME = QStringLiteral("4201");
inline const QString ACCOUNT_COGS = QStringLiteral("5101");
inline const QString ACCOUNT_EXPENSES = QStringLiteral("5201");
inline const QString ACCOUNT_INVENTORY_ADJUSTMENT = QStringLiteral("5301");
// Goods sent to or received from another branch of the shop: what left one
// branch's inventory stands here until the books of both are read together.
inline const QString ACCOUNT_INTER_BRANCH = QStringLiteral("1501");

// Lower-case words that mark a payment method as bank, card, transfer or
// cheque; matched as substrings of the trimmed, lower-cased method.
inline const QStringList BANK_METHOD_KEYWORDS = {
    QStringLiteral("bank"),  QStringLiteral("visa"),   QStringLiteral("master"), QStringLiteral("card"),
    QStringLiteral("mada"),  QStringLiteral("cheque"), QStringLiteral("check"),  QStringLiteral("مدى"),
    QStringLiteral("بطاقة"), QStringLiteral("شبكة"),   QStringLiteral("تحويل"),  QStringLiteral("بنك"),
    QStringLiteral("شيك"),
};

// One line of an automatic entry:
//   "account_code"  text, required: code of an active account
//   "debit", "credit"  numbers; missing, null, 0 or empty text count as 0
//   "description"  optional; when the key is absent the line takes the
//                  entry's description, else its value is stored as given
// Other keys are ignored.
using PostingLine = QVariantMap;

// Faults only a programming or data error can cause (negative or unbalanced
// amounts, a missing chart account); short English messages.
class JournalPostingError : public TarnuException {
 public:
  using TarnuException::TarnuException;
};

// The local time now as the books store it: "yyyy-MM-dd HH:mm:ss".
QString local_timestamp();

bool is_bank_method(const QString& method);
bool is_cash_method(const QString& method);
// ACCOUNT_BANK for a bank method, else ACCOUNT_CASH.
QString payment_account_code(const QString& method);

// Removes every automatic entry (and its lines) of one source document.
void delete_journal_for_reference(Connection& connection, const QString& reference_type, qint64 reference_id);

// Posts the entry of one source document and returns its row id. Amounts are
// rounded to 3 decimals; lines that come to zero are dropped; a negative
// amount or totals more than 0.001 apart throw JournalPostingError before
// anything changes. Any earlier entry of the same reference is replaced;
// with fewer than two lines left it is only removed and 0 is returned.
// An empty `entry_date` stores the local time of posting, the time base of
// every dated document, so a period means the same for every entry.
// Runs inside the caller's transaction and never commits.
qint64 post_journal_entry(Connection& connection, const QString& description, const QString& reference_type,
                          qint64 reference_id, const QList<PostingLine>& lines,
                          const QString& entry_date = QString());
// The same, but the reference's earlier entries stay: for an event that
// recurs on one record (each cost change of a product is an entry of its
// own). With fewer than two lines left nothing is posted and 0 is returned.
qint64 add_journal_entry(Connection& connection, const QString& description, const QString& reference_type,
                         qint64 reference_id, const QList<PostingLine>& lines,
                         const QString& entry_date = QString());

// The store's currency decimals (the setting `currency_decimals`, read as
// currency_decimals() reads it): every document stores its money figures
// rounded to this many places. The first runs on the caller's connection,
// the second in a session of its own.
int store_currency_decimals(Connection& connection);
int store_currency_decimals();

}  // namespace tarnu
