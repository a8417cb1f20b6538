/*
 * Gives the backup service and the e-invoicing service the same remote-call function, which puts
 * Qt arguments into wire form, sends them under a call name and turns the reply back into a Qt
 * value.
 */
#include "accounting_pos/services/lan_client_services.h"

#include "accounting_pos/network/client.h"
#include "accounting_pos/einvoicing/service.h"
#include "accounting_pos/services/backup_service.h"

namespace tarnu {

namespace {

QVariant remote_call(const QString& name, const QVariantList& args) {
  network::MessageList wire;
  for (const QVariant& value : args) wire.append(network::MessageValue::from_variant(value));
  return network::rpc(name, wire).to_variant();
}

}  // namespace

void install_lan_client() {
  network::register_client_hooks();
  set_backup_remote_call(remote_call);
  set_einvoicing_remote_call(remote_call);
}

}  // namespace tarnu
