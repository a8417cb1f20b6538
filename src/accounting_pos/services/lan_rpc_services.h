#pragma once

// Hands the data server's remote calls the services they reach on the main
// device: e-invoicing and backups.

#include "accounting_pos/network/protocol.h"

namespace tarnu {

struct SendResult;

// A send result in its wire form: the ten fields in record order.
network::MessageMap send_result_message(const SendResult& result);

// Registers the services with the data server's remote-call table. The
// process that hosts the data server calls it once before starting it.
void install_lan_rpc_services();

}  // namespace tarnu
