#include "accounting_pos/network/message_budget.h"

#include <chrono>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// Under AddressSanitizer the sanitizer's allocator serves every block:
// glibc's arenas hold nothing to trim, and trimming them from several
// threads before glibc's allocator was ever set up races on its set-up.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#define TARNU_TRIM_GLIBC_HEAP 1
#endif

namespace tarnu::network {

MessageBudget::MessageBudget(qint64 bytes) : limit_(bytes) {
#if defined(TARNU_TRIM_GLIBC_HEAP)
  // A large block freed by a session's thread would stay in that thread's
  // arena, one message's worth for each session that ever had one: blocks
  // of a megabyte and more go back to the system when freed.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // A thread's arena gives back the free top of its heap only past this,
  // which glibc would otherwise have raised with the threshold above.
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
#endif
}

bool MessageBudget::take(qint64 cost, double seconds, const std::function<bool()>& give_up, Kind kind,
                         qint64 held) {
  std::unique_lock lock(lock_);
  const auto wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  auto deadline = std::chrono::steady_clock::now() + wait;
  quint64 served = served_[static_cast<int>(kind)];
  for (;;) {
    if (closed_) return false;
    if (taken_ - held <= 0 || taken_ + kept_ + cost <= limit_) {
      taken_ += cost;
      taken_by_[static_cast<int>(kind)] += cost;
      return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (served_[static_cast<int>(kind)] != served) {
      served = served_[static_cast<int>(kind)];
      deadline = now + wait;
    }
    if (now >= deadline || (give_up && give_up())) return false;
    // Woken by a share given back; the short wait also notices a peer
    // that went away meanwhile.
    freed_.wait_for(lock, std::chrono::milliseconds(100));
  }
}

void MessageBudget::add(qint64 cost) {
  std::lock_guard guard(lock_);
  taken_ += cost;
  taken_by_[static_cast<int>(Kind::Message)] += cost;
}

bool MessageBudget::held_by_messages(qint64 held) {
  std::lock_guard guard(lock_);
  const qint64 messages = taken_by_[static_cast<int>(Kind::Message)] - held;
  return messages > 0 && messages >= taken_by_[static_cast<int>(Kind::Statement)] + kept_;
}

void return_freed_memory() {
#if defined(TARNU_TRIM_GLIBC_HEAP)
  // Every arena, each session thread's own included, gives back the pages
  // of the free blocks inside its heaps.
  malloc_trim(0);
  // malloc_trim() leaves the free top of a thread's own heap in place (it
  // shortens only the main one): a large block freed there makes glibc
  // trim the calling thread's heap. Without it, what a session's thread
  // freed last (a long statement's parse, refused or not) stays resident.
  // Volatile, so that the compiler keeps the pair.
  void* volatile block = malloc(256 * 1024);
  free(block);
#endif
}

void MessageBudget::give_back(qint64 cost, Kind kind) {
  // What the message left free but held goes back before the next one
  // comes in.
  return_freed_memory();
  {
    std::lock_guard guard(lock_);
    taken_ -= cost;
    taken_by_[static_cast<int>(kind)] -= cost;
    ++served_[static_cast<int>(kind)];
  }
  freed_.notify_all();
}

void MessageBudget::shrink(qint64 bytes, Kind kind) {
  {
    std::lock_guard guard(lock_);
    taken_ -= bytes;
    taken_by_[static_cast<int>(kind)] -= bytes;
  }
  freed_.notify_all();
}

void MessageBudget::keep(qint64 delta) {
  {
    std::lock_guard guard(lock_);
    kept_ += delta;
  }
  if (delta < 0) freed_.notify_all();
}

void MessageBudget::close() {
  {
    std::lock_guard guard(lock_);
    closed_ = true;
  }
  freed_.notify_all();
}

}  // namespace tarnu::network
