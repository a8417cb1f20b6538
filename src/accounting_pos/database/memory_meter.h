#pragma once

// What SQLite allocates for the statements run on one thread, kept within
// an allowance. Past it an allocation fails: SQLite ends the statement with
// SQLITE_NOMEM, whatever the memory was for (parsing, code, values,
// aggregates, sorting), and undoes the statement alone or, where it must,
// the whole transaction. Before that, the meter lowers its connection's
// limit on the length of one value to what is left, so that SQLite refuses
// a value that would pass the allowance with SQLITE_TOOBIG before making
// it, which leaves the transaction as it was. The meter is the thread's,
// not the process's: other threads' connections (the shop's own work) are
// never stopped by it.

#include <QtGlobal>

struct sqlite3;

namespace tarnu {

class MemoryMeter {
 public:
  // Puts the counting allocator under SQLite; it only takes before SQLite's
  // first use, so the first open does it.
  static void install();
  static bool installed();

  // `max_value_bytes`: the connection's usual limit on one value.
  MemoryMeter(sqlite3* db, int max_value_bytes);
  ~MemoryMeter() { stop(); }
  MemoryMeter(const MemoryMeter&) = delete;
  MemoryMeter& operator=(const MemoryMeter&) = delete;

  // Counts from now what SQLite takes on this thread, within `allowance`.
  void start(qint64 allowance);
  void raise(qint64 allowance);
  // Gives the connection back its usual limit.
  void stop();
  // Whether the allowance held a value's limit below the usual one since
  // the start (a refusal for length may then be the allowance's).
  bool cut() const { return cut_; }
  // Whether an allocation was refused since the start.
  bool refused() const { return refused_; }
  qint64 used() const { return used_; }
  // The most it counted at once since the start.
  qint64 peak() const { return peak_; }
  // Bytes the statement holds outside SQLite (its reply as it is written),
  // counted within the same allowance.
  void hold(qint64 bytes);

  // By the allocator: whether `bytes` more may be taken, and what was.
  bool admits(qint64 bytes);
  void charge(qint64 bytes);

 private:
  void follow();

  sqlite3* db_;
  int max_value_;
  qint64 allowance_ = 0;
  qint64 used_ = 0;
  qint64 held_ = 0;
  qint64 peak_ = 0;
  qint64 reserve_ = 0;
  int limit_ = 0;
  bool cut_ = false;
  bool refused_ = false;
  bool running_ = false;
};

}  // namespace tarnu
