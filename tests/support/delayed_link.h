#pragma once

// A TCP relay on 127.0.0.1 in front of a port (the main device's data
// server) that holds every packet, each way, for a delay before passing it
// on, as a slow network does: the delay of each packet is drawn from a
// range, and packets keep their order. The range may change at any time;
// it applies to the packets read from then on.

#include <atomic>
#include <memory>

namespace tarnu::testing {

class DelayedLink {
 public:
  explicit DelayedLink(int target_port);
  ~DelayedLink();
  DelayedLink(const DelayedLink&) = delete;
  DelayedLink& operator=(const DelayedLink&) = delete;

  int port() const;
  // Every packet from now on waits between `min_ms` and `max_ms`.
  void set_delay(int min_ms, int max_ms);
  // The round trips carried so far, over every connection: each time an
  // answer follows what the device sent (the set-up of a connection
  // counted too).
  int round_trips() const;
  // This process, paired to the main device, reaches it through the relay
  // from its next connection on.
  void carry_the_pairing() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tarnu::testing
