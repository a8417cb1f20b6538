#pragma once

// The codes scanned into a window, added as its lines in the order of their
// Enters, each once the read asking about it is in (ScanAsks): the sale
// window's code field, and the search of a count, a transfer or a purchase,
// with the codes a scanner typed onto one of their cells. The field is
// emptied at each Enter, so the next code's keys begin afresh; lines added
// while the user types on leave what was typed and the keyboard where they
// are. Codes whose keys were held while the window waited are asked about
// together, once they are all in.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/ui/widgets/scan_asks.h"

class QLineEdit;

namespace tarnu {

class ScanQueue : public QObject {
 public:
  struct Scan {
    QString code;
    double made_at = 0;  // the window's moment of its Enter
    ScanAsks::AskPtr ask;
  };

  // `field`: where codes are scanned. `make_read`: what reads the products
  // of some codes (made on the window's thread, run on a worker when
  // `ahead` says the database is the main device's).
  ScanQueue(QLineEdit* field, ScanAsks::MakeRead make_read, std::function<bool()> ahead, QObject* parent);

  // Adds one code with the rows its read found (none when the read failed
  // other than by the main device being away: it is then looked up alone).
  std::function<void(const Scan& scan, const Records& found)> add_one;
  // The codes that will not be added (the main device went away).
  std::function<void(const QList<Scan>& lost)> lost;
  // After codes were added, what was typed meanwhile is back in the field.
  std::function<void()> typed_back;
  // Once an add is over (also when it stopped at a code still asked).
  std::function<void()> settled;
  // Runs what an answer sets off, telling what it throws as the window
  // tells its faults; by default it is logged.
  std::function<void(const std::function<void()>& work)> guard;
  // Whether the keyboard goes back where it was once codes were added with
  // nothing typed meanwhile (else it stays where adding them put it).
  bool keep_keyboard = true;

  // The code of an Enter in the field, which is emptied for the next code;
  // added at once or, while held input is handed on, from the loop.
  void entered(const QString& code, double made_at = 0);
  // A code a scanner typed elsewhere (onto a cell, from inside its
  // commit): the field keeps what it holds; added from the loop.
  void taken(const QString& code, double made_at = 0);
  // Adds the queued codes in order, each once its answer is in; with
  // `wait`, waits for every one (before any other action of the window),
  // else stops at the first still asked.
  void add(bool wait);
  void add_all() { add(true); }

  // From add_one: a code no line takes, left selected in the field once the
  // codes are added (the next scan replaces it), unless the next code is
  // being typed there.
  void leave_in_field(const QString& code) { left_ = code; }

  bool pending() const { return !queued_.isEmpty(); }
  bool adding() const { return adding_; }
  // Queued, waiting for the loop or an answer.
  bool busy() const { return adding_ || due_ || !queued_.isEmpty(); }
  // Queued and no add under way.
  bool waiting() const { return !queued_.isEmpty() && !adding_; }

  ScanAsks* asks() const { return asks_; }

 private:
  void queue(const QString& code, double made_at, bool later);
  void ask(bool all);
  void run(const std::function<void()>& work);

  QPointer<QLineEdit> field_;
  ScanAsks* asks_;
  QList<Scan> queued_;  // Entered, not added yet
  bool due_ = false;    // their add waits for the loop
  std::optional<QString> left_;  // a code to leave in the field
  bool adding_ = false;
};

// The row of `found` that names `code` exactly (its code or barcode).
std::optional<Record> row_of_code(const Records& found, const QString& code);
// A product's balance in a warehouse from its "stocks" list, as the reads
// of scanned codes give it; none when the list does not hold it.
std::optional<double> stock_in(const Record& product, qint64 warehouse_id);

}  // namespace tarnu
