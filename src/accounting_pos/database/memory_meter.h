#pragma once

// What SQLite allocates for the statements run on one thread, kept within
// an allowance. The meter lowers its connection's limit on the length of
// one value to what is left of the allowance, so SQLite itself refuses a
// value (or a row it writes) that would pass it with SQLITE_TOOBIG before
// making it: the statement fails as one whose value is too long, and its
// transaction is left as it was. (A failed allocation, which SQLite's heap
// limits give, rolls the whole transaction back; and those limits are one
// for the process, the shop's own connections included.)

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
  qint64 used() const { return used_; }

  void charge(qint64 bytes);  // by the allocator

 private:
  void follow();

  sqlite3* db_;
  int max_value_;
  qint64 allowance_ = 0;
  qint64 used_ = 0;
  int limit_ = 0;
  bool cut_ = false;
  bool running_ = false;
};

}  // namespace tarnu
