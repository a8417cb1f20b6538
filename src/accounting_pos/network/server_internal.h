#pragma once

// What the data server's units share among themselves: its logger, the
// shapes of its refusals, and the slot a connection holds until its first
// message. Not for use outside network/server*.

#include <QString>

#include <mutex>

#include "accounting_pos/core/logger.h"
#include "accounting_pos/network/protocol.h"
#include "accounting_pos/network/server.h"

namespace tarnu::network::detail {

const Logger& log();
double steady_seconds();
// `bytes` from the secure random source as lower-case hexadecimal text.
QString random_hex(int bytes);
MessageMap error_map(const QString& type, const QString& message);
MessageMap refusal(const QString& type, const QString& message);
// The text form of a request value in the unknown-request messages.
QString value_text(const MessageValue& value);

}  // namespace tarnu::network::detail

namespace tarnu::network {

// A connection in its handshake or first message; its slot is given back
// once the first message is in, or when the connection ends.
struct LanServer::PendingSlot {
  LanServer* server;
  int fd = -1;
  QString address;
  bool stranger = false;
  bool held = true;
  bool pairing = false;
  void release() {
    if (!held) return;
    held = false;
    std::lock_guard guard(server->_lock);
    --server->pending_;
    if (pairing)
      --server->pending_pairing_;
    else if (stranger)
      --server->pending_strangers_;
    if (--server->pending_by_address_[address] <= 0) server->pending_by_address_.remove(address);
    server->pending_deadlines_.remove(fd);
  }
  ~PendingSlot() { release(); }
};

}  // namespace tarnu::network
