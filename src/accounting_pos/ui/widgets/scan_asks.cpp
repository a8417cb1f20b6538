#include "accounting_pos/ui/widgets/scan_asks.h"

#include <QMetaObject>
#include <QThreadPool>

#include <utility>

namespace tarnu {

struct ScanAsks::Post {
  std::mutex lock;
  ScanAsks* owner = nullptr;  // null once it is gone
};

bool ScanAsks::Ask::answered() const {
  std::lock_guard guard(lock_);
  return done_;
}

Records ScanAsks::Ask::rows() const {
  std::lock_guard guard(lock_);
  if (error_) std::rethrow_exception(error_);
  return found_;
}

ScanAsks::ScanAsks(MakeRead make_read, std::function<bool()> ahead, QObject* parent)
    : QObject(parent), make_read_(std::move(make_read)), ahead_(std::move(ahead)), post_(std::make_shared<Post>()) {
  post_->owner = this;
}

ScanAsks::~ScanAsks() {
  // An answer arriving from now on goes nowhere; one already posted goes
  // with this object.
  std::lock_guard guard(post_->lock);
  post_->owner = nullptr;
}

ScanAsks::AskPtr ScanAsks::add(const QString& code) {
  if (gathering_.empty() || gathering_.back()->codes_.size() >= kCodesPerRead)
    gathering_.push_back(std::make_shared<Ask>());
  const AskPtr& ask = gathering_.back();
  if (!ask->codes_.contains(code)) ask->codes_ << code;
  return ask;
}

void ScanAsks::send(bool all) {
  while (!gathering_.empty() && (all || static_cast<int>(out_.size()) < kOut)) {
    const AskPtr ask = gathering_.front();
    gathering_.pop_front();
    start(ask);
  }
}

void ScanAsks::wait(AskPtr ask) {
  // The reads gathered before it go first: their lines come first.
  while (!ask->sent_ && !gathering_.empty()) {
    const AskPtr first = gathering_.front();
    gathering_.pop_front();
    start(first);
  }
  if (!ask->sent_) start(ask);
  if (ask->answered()) return;
  // A read that failed fails the wait too, so that what was typed meanwhile
  // is dropped as after any failed wait once its box says so.
  wait_awake([ask] {
    std::unique_lock guard(ask->lock_);
    ask->done_signal_.wait(guard, [&ask] { return ask->done_; });
    if (ask->error_) std::rethrow_exception(ask->error_);
  });
}

void ScanAsks::start(const AskPtr& ask) {
  ask->sent_ = true;
  Read read = make_read_(ask->codes_);
  const auto answer = [ask, read = std::move(read)] {
    Records found;
    std::exception_ptr error;
    try {
      found = read();
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard guard(ask->lock_);
      ask->found_ = std::move(found);
      ask->error_ = error;
      ask->done_ = true;
    }
    ask->done_signal_.notify_all();
  };
  if (!ahead_ || !ahead_()) {
    answer();
    return;
  }
  out_.emplace(ask, std::make_unique<ToldWait>());
  link_workers().start([ask, answer, post = post_] {
    answer();
    std::lock_guard guard(post->lock);
    if (post->owner)
      QMetaObject::invokeMethod(
          post->owner, [owner = post->owner, ask] { owner->answered(ask); }, Qt::QueuedConnection);
  });
}

void ScanAsks::answered(const AskPtr& ask) {
  out_.erase(ask);
  send();
  if (on_answered) on_answered();
}

}  // namespace tarnu
