#pragma once

// Runs the units of work of a test as a till runs them, every one through
// a connection that counts the requests it sends (each a round trip from a
// till), here on the local test database. local_session stays uncounted.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "accounting_pos/database/connection.h"
#include "support/forwarding_connection.h"

namespace tarnu::testing {

class StatementCounter {
 public:
  StatementCounter() {
    set_network_client_probe([] { return true; });
    set_remote_connection_factory([] { return ConnectionPtr(std::make_unique<Counted>(get_local_connection())); });
  }
  ~StatementCounter() {
    set_remote_connection_factory({});
    set_network_client_probe({});
  }
  StatementCounter(const StatementCounter&) = delete;
  StatementCounter& operator=(const StatementCounter&) = delete;

  // The requests `work` sends.
  template <class F>
  int of(F&& work) {
    sent_ = 0;
    std::forward<F>(work)();
    return sent_.load();
  }

 private:
  struct Counted : ForwardingConnection {
    using ForwardingConnection::ForwardingConnection;
    void sent() override { ++sent_; }
  };
  static inline std::atomic<int> sent_{0};
};

// A kind of document and the requests that saving one of so many lines sends.
struct DocumentStatements {
  const char* name;
  std::function<int(int lines)> statements;
};

// Each kind costs a document of `many` lines what it costs one of `few`.
inline void expect_statements_whatever_the_lines(const std::vector<DocumentStatements>& kinds, int few, int many) {
  for (const DocumentStatements& kind : kinds) {
    SCOPED_TRACE(kind.name);
    EXPECT_EQ(kind.statements(many), kind.statements(few));
  }
}

}  // namespace tarnu::testing
