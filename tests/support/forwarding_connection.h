#pragma once

// A connection that hands every call to another one, for test programs and
// benchmarks that watch or stop a unit of work on its way to the main device.
// What it watches are statements: a document goes through it statement by
// statement, not whole (send_whole_document is the base's "none").

#include "accounting_pos/database/connection.h"

namespace tarnu::testing {

class ForwardingConnection : public Connection {
 public:
  explicit ForwardingConnection(ConnectionPtr inner) : inner_(std::move(inner)) {}
  Cursor execute(const QString& sql, const QVariantList& p = {}) override { return sent(), inner_->execute(sql, p); }
  Cursor execute(const QString& sql, const QVariantMap& p) override { return sent(), inner_->execute(sql, p); }
  Cursor executemany(const QString& sql, const QList<QVariantList>& p) override {
    return sent(), inner_->executemany(sql, p);
  }
  void execute_script(const QString& s) override { inner_->execute_script(s); }
  void commit() override {
    if (inner_->in_transaction()) committing();
    inner_->commit();
  }
  void rollback() override {
    if (inner_->in_transaction()) sent();
    inner_->rollback();
  }
  bool in_transaction() const override { return inner_->in_transaction(); }
  void close() override { inner_->close(); }
  bool is_remote() const override { return inner_->is_remote(); }

 protected:
  // Before each request that goes out: a statement, a rollback.
  virtual void sent() {}
  // Before the commit of an open transaction.
  virtual void committing() { sent(); }

 private:
  ConnectionPtr inner_;
};

}  // namespace tarnu::testing
