#pragma once

// This test process as a till of a real main device (a host program over
// the test's database) that the test switches off around the next commit:
// after it, so that it is stored and its answer never arrives, or before
// it. A lost answer is asked for once; the test switches the main device on
// again when it wants it back.

#include <atomic>
#include <memory>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/helpers/document_keys.h"
#include "accounting_pos/network/client.h"
#include "support/forwarding_connection.h"
#include "support/lan_client_mode.h"

namespace tarnu::testing {

// Hangs: the main device hangs (stopped, its port still open) as the commit
// is sent, and stays so until the test wakes it (wake_main_device).
enum class CommitLoss { None, AnswerLost, NeverArrived, Hangs };

class StoppingMainDevice {
 public:
  StoppingMainDevice() {
    qputenv("TARNU_TEST_AS_CLIENT", "1");
    serve_prepared_database_if_client();
    qunsetenv("TARNU_TEST_AS_CLIENT");
    set_remote_connection_factory([] {
      return ConnectionPtr(std::make_unique<Stopping>(std::make_unique<network::RemoteConnection>()));
    });
    saved_wait_ = document_key_wait();
    document_key_wait() = DocumentKeyWait{1, 0};
    next() = CommitLoss::None;
  }
  ~StoppingMainDevice() {
    next() = CommitLoss::None;
    document_key_wait() = saved_wait_;
    network::register_client_hooks();
  }
  StoppingMainDevice(const StoppingMainDevice&) = delete;
  StoppingMainDevice& operator=(const StoppingMainDevice&) = delete;

  static void lose_next_commit(CommitLoss loss) { next() = loss; }
  static void switch_off() { switch_off_main_device(); }
  static void switch_on() { switch_on_main_device(); }

 private:
  static std::atomic<CommitLoss>& next() {
    static std::atomic<CommitLoss> loss{CommitLoss::None};
    return loss;
  }

  class Stopping : public ForwardingConnection {
   public:
    using ForwardingConnection::ForwardingConnection;
    void commit() override {
      const CommitLoss loss = in_transaction() ? next().exchange(CommitLoss::None) : CommitLoss::None;
      // Off before the commit: it meets a dead link, and its outcome is as
      // unknown to the till as a lost answer.
      if (loss == CommitLoss::NeverArrived) switch_off_main_device();
      if (loss == CommitLoss::Hangs) hang_main_device();
      ForwardingConnection::commit();
      if (loss != CommitLoss::AnswerLost) return;
      // Stored there; the main device stops before its answer arrives.
      switch_off_main_device();
      throw OutcomeUnknownError(QStringLiteral("انقطع الاتصال بالجهاز الرئيسي: انقطع الاتصال"));
    }
  };

  DocumentKeyWait saved_wait_;
};

}  // namespace tarnu::testing
