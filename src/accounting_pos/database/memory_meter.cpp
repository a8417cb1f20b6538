#include "accounting_pos/database/memory_meter.h"

#include <sqlite3.h>

#include <algorithm>
#include <mutex>

namespace tarnu {

namespace {

sqlite3_mem_methods g_base{};
bool g_installed = false;
thread_local MemoryMeter* t_meter = nullptr;

// Once it has refused, what SQLite may still take to end the statement and
// undo it (its statement journal read back, an error text).
constexpr qint64 kCleanupBytes = 1 << 20;

// What a block of `bytes` takes of the process: SQLite keeps its size in
// 8 bytes before it, and glibc adds its own header and rounds the whole to
// 16 bytes (32 at least). A statement's parse is mostly blocks of a few
// dozen bytes, which take a third more than they hold.
qint64 footprint(qint64 bytes) { return std::max<qint64>(32, (bytes + 16 + 15) & ~qint64(15)); }

void* meter_malloc(int bytes) {
  MemoryMeter* meter = t_meter;
  if (meter && !meter->admits(footprint(g_base.xRoundup(bytes)))) return nullptr;
  void* block = g_base.xMalloc(bytes);
  if (block && meter) meter->charge(footprint(g_base.xSize(block)));
  return block;
}

void meter_free(void* block) {
  if (block && t_meter) t_meter->charge(-footprint(g_base.xSize(block)));
  g_base.xFree(block);
}

void* meter_realloc(void* block, int bytes) {
  MemoryMeter* meter = t_meter;
  const qint64 before = meter && block ? footprint(g_base.xSize(block)) : 0;
  // SQLite keeps the block it had when a larger one is refused.
  if (meter && !meter->admits(footprint(g_base.xRoundup(bytes)) - before)) return nullptr;
  void* grown = g_base.xRealloc(block, bytes);
  if (grown && meter) meter->charge(footprint(g_base.xSize(grown)) - before);
  return grown;
}

int meter_size(void* block) { return g_base.xSize(block); }
int meter_roundup(int bytes) { return g_base.xRoundup(bytes); }
int meter_init(void* data) { return g_base.xInit(data); }
void meter_shutdown(void* data) { g_base.xShutdown(data); }

}  // namespace

void MemoryMeter::install() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &g_base) != SQLITE_OK || !g_base.xMalloc) return;
    sqlite3_mem_methods methods = g_base;
    methods.xMalloc = meter_malloc;
    methods.xFree = meter_free;
    methods.xRealloc = meter_realloc;
    methods.xSize = meter_size;
    methods.xRoundup = meter_roundup;
    methods.xInit = meter_init;
    methods.xShutdown = meter_shutdown;
    g_installed = sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) == SQLITE_OK;
  });
}

bool MemoryMeter::installed() { return g_installed; }

MemoryMeter::MemoryMeter(sqlite3* db, int max_value_bytes) : db_(db), max_value_(max_value_bytes) {}

void MemoryMeter::start(qint64 allowance) {
  stop();
  allowance_ = allowance;
  used_ = 0;
  held_ = 0;
  peak_ = 0;
  reserve_ = 0;
  cut_ = false;
  refused_ = false;
  limit_ = max_value_;
  running_ = true;
  t_meter = this;
  follow();
}

void MemoryMeter::raise(qint64 allowance) {
  if (!running_) return;
  allowance_ = std::max(allowance_, allowance);
  follow();
}

void MemoryMeter::stop() {
  if (!running_) return;
  running_ = false;
  if (t_meter == this) t_meter = nullptr;
  if (limit_ != max_value_) sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, max_value_);
  limit_ = max_value_;
}

bool MemoryMeter::admits(qint64 bytes) {
  if (bytes <= 0 || used_ + held_ + bytes <= allowance_ + reserve_) return true;
  if (!refused_) {
    refused_ = true;
    reserve_ = kCleanupBytes;
  }
  return false;
}

void MemoryMeter::charge(qint64 bytes) {
  used_ += bytes;
  peak_ = std::max(peak_, used_ + held_);
  follow();
}

void MemoryMeter::hold(qint64 bytes) {
  if (!running_) return;
  held_ = bytes;
  follow();
}

void MemoryMeter::follow() {
  const qint64 left = allowance_ - used_ - held_;
  // SQLite takes no limit below 1; a value of a byte or two still passes.
  const int limit = left >= max_value_ ? max_value_ : static_cast<int>(std::max<qint64>(left, 1));
  if (limit == limit_) return;
  limit_ = limit;
  if (limit < max_value_) cut_ = true;
  sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, limit);
}

}  // namespace tarnu
