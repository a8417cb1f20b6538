#pragma once

// The reads of the codes scanned into a window (the till's sale window, a
// count, a transfer, a purchase), in the order of their Enters, and of a
// live search's texts. On a device linked to the main device each is sent
// as its Enter comes, on
// a worker, while the window goes on taking the keys of the next code: a
// code's line waits one round trip, not one behind every code scanned
// before it. A few reads are out at once, each on a channel of its own;
// codes Entered while all are out go together in the next read. Where the
// database is the device's own, a read is answered in place as it is sent.
// The window uses the answers in the order of the Enters; this only asks
// and keeps what came back.

#include <QObject>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/database/link_wait.h"

namespace tarnu {

class ScanAsks : public QObject {
 public:
  // Reads at most so many at once; each takes a channel to the main device.
  static constexpr int kOut = 4;
  static constexpr qsizetype kCodesPerRead = 200;

  // Runs on a worker: the saleable products the codes name.
  using Read = std::function<Records()>;
  // Made on the window's thread as a read is sent, with what it reads by then.
  using MakeRead = std::function<Read(const QStringList& codes)>;

  // One read of some codes.
  class Ask {
   public:
    bool answered() const;
    // The rows found; what the read threw is thrown again.
    Records rows() const;

   private:
    friend class ScanAsks;
    QStringList codes_;
    bool sent_ = false;  // the window's thread's
    mutable std::mutex lock_;
    std::condition_variable done_signal_;
    bool done_ = false;
    Records found_;
    std::exception_ptr error_;
  };
  using AskPtr = std::shared_ptr<Ask>;

  // `ahead`: whether reads go to the main device (else they run in place).
  ScanAsks(MakeRead make_read, std::function<bool()> ahead, QObject* parent);
  ~ScanAsks() override;
  ScanAsks(const ScanAsks&) = delete;
  ScanAsks& operator=(const ScanAsks&) = delete;

  // The read that will ask about `code`: the one being gathered (a code
  // already in it is asked about once).
  AskPtr add(const QString& code);
  // Sends the reads gathered while fewer than kOut are out; with `all`,
  // every one, however many are out (before the window waits for them).
  void send(bool all = false);
  // Waits, the window alive and its input held, until `ask` is answered;
  // sends it first if it is not out yet. Throws what the read threw, once
  // it was waited for. Taken by value: the caller's may sit in a list that
  // grows while the loop turns.
  void wait(AskPtr ask);
  // Told on the window's thread after each read's answer is in.
  std::function<void()> on_answered;

 private:
  struct Post;  // how a worker reaches this object while it lives
  void start(const AskPtr& ask);
  void answered(const AskPtr& ask);

  MakeRead make_read_;
  std::function<bool()> ahead_;
  std::deque<AskPtr> gathering_;  // not sent yet, in the order of their codes
  // The reads out, each told as a wait until its answer is in (ended here,
  // on the window's thread, also when the window goes first).
  std::map<AskPtr, std::unique_ptr<ToldWait>> out_;
  std::shared_ptr<Post> post_;
};

}  // namespace tarnu
