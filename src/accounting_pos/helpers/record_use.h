#pragma once

// A record another one still uses is not deleted: the shop is told what
// uses it, in its language, instead of the database's refusal. Every
// deletion of a record by its id goes through delete_unless_used.

#include <QList>
#include <QString>

#include "accounting_pos/database/connection.h"

namespace tarnu {

// One way rows of another table use a record: `table`.`column` holds its id.
struct RecordUse {
  QString table;
  QString column;
};

// The uses of the rows of `table`, in schema order: the foreign keys that
// point at it and neither cascade nor let go (rows deleted or cleared with
// the record are no use of it), and the references that a database made
// before its key was declared still carries without one.
QList<RecordUse> uses_of(Connection& c, const QString& table);

// What the user reads of a use ("فواتير مبيعات"), a "term." text of the
// translation table; empty for a use no name was given.
QString use_name(const RecordUse& use);

// How many rows of each of `uses` hold row `id`, in the order of `uses`.
QList<qint64> use_counts(Connection& c, const QList<RecordUse>& uses, qint64 id);

// Deletes row `id` of `table` in the caller's unit of work (under the write
// lock), unless another record still uses it: then refused (UserError) in
// the kind's own sentence where it has one, else naming the first use and
// how many of its rows hold the record; nothing is deleted. The rows
// deleted: 0 for an id that names no row.
qint64 delete_unless_used(Connection& c, const QString& table, qint64 id);

}  // namespace tarnu
