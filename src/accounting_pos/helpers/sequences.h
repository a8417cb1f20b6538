#pragma once

// Document numbers: 16 named counters in `document_sequences`. Every function
// works inside the caller's transaction and never commits or rolls back, so a
// number is final only when the caller's unit of work commits.

#include <QList>
#include <QString>
#include <QVariant>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/database/connection.h"

namespace tarnu {

struct DocumentSequence {
  QString key;
  QString prefix;
  int padding;
  QString table;   // the document table that holds the numbers
  QString column;  // its number column
};

// The 16 sequences, in their fixed order.
const QList<DocumentSequence>& DOCUMENT_SEQUENCES();

// A key that DOCUMENT_SEQUENCES does not hold: "Unknown document sequence: <key>".
class UnknownSequenceError : public TarnuException {
 public:
  using TarnuException::TarnuException;
};

// No free number after three attempts; the message is for the user.
class DocumentNumberUnavailableError : public UserError {
 public:
  using UserError::UserError;
};

// Creates the table when missing and moves every counter past the highest
// number already stored in its document table.
void ensure_document_sequences(Connection& connection);

// The next number that no document holds; the counter moves past it.
QString reserve_document_number(Connection& connection, const QString& sequence_key);

// The trimmed number the user typed when it is free (a typed number of the
// sequence's own form moves the counter past it), else a reserved one.
// `supplied` is text or null.
QString claim_document_number(Connection& connection, const QString& sequence_key, const QVariant& supplied);

// The number the next reservation tries first; changes nothing (unless the
// sequence's row is missing and has to be created).
QString preview_document_number(Connection& connection, const QString& sequence_key);

// Prefix followed by the number, zero-filled to at least `padding` digits.
QString format_document_number(const QString& prefix, qint64 number, int padding);

}  // namespace tarnu
