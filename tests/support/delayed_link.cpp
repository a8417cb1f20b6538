/*
 * Relays TCP connections over loopback to a target port, holding back the bytes in both directions
 * for a random time and counting the round trips. The constructor opens the listener and starts
 * the accepting thread, which pairs each client with its own socket to the target and runs one
 * pass() per direction. Each pass() reads on its own thread and sends from a second one. The
 * destructor ends the accepting thread first, then wakes and joins the relaying threads, and
 * closes their sockets last.
 */
#include "support/delayed_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "accounting_pos/network/client.h"
#include "accounting_pos/network/settings.h"

namespace tarnu::testing {

using Clock = std::chrono::steady_clock;

// lock guards random, sockets and threads; the atomics are read without it.
struct DelayedLink::State {
  int target = 0;
  int listener = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::atomic<int> min_ms{0};
  std::atomic<int> max_ms{0};
  std::atomic<int> round_trips{0};
  std::mutex lock;
  std::mt19937 random{20261230};
  std::vector<int> sockets;
  std::vector<std::thread> threads;
  std::thread acceptor;

  // Both bounds are inclusive, and a maximum below the minimum counts as the minimum. If the delay
  // goes from 0-10 to 50-80 and a draw falls between the two stores, it sees 50 and 10 and returns
  // 50.
  int draw() {
    const int low = min_ms.load();
    const int high = std::max(low, max_ms.load());
    if (high == low) return low;
    std::lock_guard guard(lock);
    return std::uniform_int_distribution<int>(low, high)(random);
  }

  // One direction of one connection: a reader queues what arrives with the
  // time it may go, a writer sends it then.
  struct Pipe {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::pair<Clock::time_point, std::vector<char>>> packets;
    Clock::time_point last_due{};
    bool closed = false;
  };

  // Which way one connection's bytes went last: true toward the main device.
  struct Turns {
    // Only a change from true to false counts: two chunks out, two back, one out and one back make
    // 2 round trips.
    std::atomic<bool> toward_server{false};
  };

  void pass(int from, int to, bool toward_server, const std::shared_ptr<Turns>& turns) {
    auto pipe = std::make_shared<Pipe>();
    std::thread writer([this, pipe, to, from] {
      for (;;) {
        std::unique_lock guard(pipe->lock);
        // Closing does not discard the queue: the writer leaves only once it is empty.
        pipe->changed.wait(guard, [&] { return pipe->closed || !pipe->packets.empty(); });
        if (pipe->packets.empty()) break;
        auto [due, bytes] = std::move(pipe->packets.front());
        pipe->packets.pop_front();
        guard.unlock();
        // Sleeping without the lock lets the reader go on queueing, so waiting times overlap
        // instead of adding up.
        std::this_thread::sleep_until(due);
        size_t sent = 0;
        while (sent < bytes.size()) {
          const ssize_t n = ::send(to, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<size_t>(n);
        }
        // After a failed send the shutdowns below also end the reader's recv.
        if (sent < bytes.size()) break;
      }
      ::shutdown(to, SHUT_WR);
      ::shutdown(from, SHUT_RD);
    });
    std::vector<char> buffer(1 << 16);
    for (;;) {
      const ssize_t n = ::recv(from, buffer.data(), buffer.size(), 0);
      if (n <= 0 || stopping) break;
      // An answer after what the device sent: one round trip.
      if (turns->toward_server.exchange(toward_server) && !toward_server) ++round_trips;
      // A chunk read at 0 ms with delay 40 is due at 40; one read at 5 ms with delay 10 also waits
      // until 40, not 15.
      std::lock_guard guard(pipe->lock);
      // A later packet never overtakes an earlier one.
      pipe->last_due = std::max(pipe->last_due, Clock::now() + std::chrono::milliseconds(draw()));
      pipe->packets.emplace_back(pipe->last_due, std::vector<char>(buffer.begin(), buffer.begin() + n));
      pipe->changed.notify_all();
    }
    {
      std::lock_guard guard(pipe->lock);
      pipe->closed = true;
      pipe->changed.notify_all();
    }
    writer.join();
  }

  void accept_loop() {
    while (!stopping) {
      const int client = ::accept(listener, nullptr, nullptr);
      // The destructor's shutdown of the listener makes accept fail and so ends this thread.
      if (client < 0) return;
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(target));
      if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      const int on = 1;
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      std::lock_guard guard(lock);
      if (stopping) {
        ::close(client);
        ::close(server);
        return;
      }
      sockets.push_back(client);
      sockets.push_back(server);
      auto turns = std::make_shared<Turns>();
      threads.emplace_back([this, client, server, turns] { pass(client, server, true, turns); });
      threads.emplace_back([this, client, server, turns] { pass(server, client, false, turns); });
    }
  }
};

DelayedLink::DelayedLink(int target_port) : state_(std::make_unique<State>()) {
  state_->target = target_port;
  state_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(state_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(state_->listener, 64);
  // The address was bound with port 0, so the system chose a free port, which is read back here.
  socklen_t length = sizeof address;
  ::getsockname(state_->listener, reinterpret_cast<sockaddr*>(&address), &length);
  state_->port = ntohs(address.sin_port);
  state_->acceptor = std::thread([this] { state_->accept_loop(); });
}

DelayedLink::~DelayedLink() {
  state_->stopping = true;
  ::shutdown(state_->listener, SHUT_RDWR);
  ::close(state_->listener);
  state_->acceptor.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard guard(state_->lock);
    for (const int s : state_->sockets) ::shutdown(s, SHUT_RDWR);
    // The joins run without the lock, because a relaying thread may still need it in draw().
    threads.swap(state_->threads);
  }
  for (auto& t : threads) t.join();
  // Closing waits for the joins, so no thread uses a descriptor number that has been reused.
  for (const int s : state_->sockets) ::close(s);
}

int DelayedLink::port() const { return state_->port; }

int DelayedLink::round_trips() const { return state_->round_trips.load(); }

// Applies to chunks read from now on; those already queued keep their time.
void DelayedLink::set_delay(int min_ms, int max_ms) {
  state_->min_ms = min_ms;
  state_->max_ms = max_ms;
}

// Network settings must already be loadable, as the result is dereferenced to make the copy.
void DelayedLink::carry_the_pairing() const {
  auto settings = std::make_shared<network::NetworkSettings>(*network::load());
  settings->server.port = port();
  network::save(settings);
  network::reset_pool();
}

}  // namespace tarnu::testing
