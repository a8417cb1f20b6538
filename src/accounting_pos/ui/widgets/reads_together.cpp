#include "accounting_pos/ui/widgets/reads_together.h"

#include <QThreadPool>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/database/link_wait.h"

namespace tarnu {

void read_together(const std::vector<std::function<void()>>& reads) {
  if (!is_network_client() || reads.size() < 2) {
    for (const auto& read : reads) read();
    return;
  }
  struct State {
    std::mutex lock;
    std::condition_variable done_signal;
    std::size_t left = 0;
    std::exception_ptr error;
  };
  // Shared with the workers: a read outlives nothing of the caller's, as
  // this waits for every one before it returns.
  const auto state = std::make_shared<State>();
  state->left = reads.size();
  for (const auto& read : reads) {
    link_workers().start([state, &read] {
      std::exception_ptr error;
      try {
        read();
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard guard(state->lock);
      if (error && !state->error) state->error = error;
      if (--state->left == 0) state->done_signal.notify_all();
    });
  }
  // Thrown inside the wait, so that the input held meanwhile is dropped as
  // after any wait that failed.
  wait_awake([state] {
    std::unique_lock guard(state->lock);
    state->done_signal.wait(guard, [&state] { return state->left == 0; });
    if (state->error) std::rethrow_exception(state->error);
  });
}

}  // namespace tarnu
