/*
 * Keeps one process-wide registration for each thing the settings dialog takes from other modules.
 * A setter moves its argument into a function-local static and the matching getter returns a const
 * reference to that same object, so a new registration replaces the old one and shows through
 * references already held.
 */
#include "accounting_pos/ui/settings/settings_hosts.h"

namespace tarnu {
namespace {

// Built on the first call, so a static initialiser elsewhere can register whatever order the files
// are initialised in.
EInvoicingHost& einvoicing_slot() {
  static EInvoicingHost host;
  return host;
}
LanHost& lan_slot() {
  static LanHost host;
  return host;
}
BranchHost& branch_slot() {
  static BranchHost host;
  return host;
}
WarehousesDialogFactory& warehouses_slot() {
  static WarehousesDialogFactory factory;
  return factory;
}

}  // namespace

void EInvoicingPage::load(const QVariantMap&, const QVariantMap&) {}
std::optional<QString> EInvoicingPage::validate() { return std::nullopt; }
QList<QPair<QString, QVariant>> EInvoicingPage::collect() { return {}; }

void set_einvoicing_host(EInvoicingHost host) { einvoicing_slot() = std::move(host); }
const EInvoicingHost& einvoicing_host() { return einvoicing_slot(); }
void set_lan_host(LanHost host) { lan_slot() = std::move(host); }
const LanHost& lan_host() { return lan_slot(); }
void set_branch_host(BranchHost host) { branch_slot() = std::move(host); }
const BranchHost& branch_host() { return branch_slot(); }
void set_warehouses_dialog_factory(WarehousesDialogFactory factory) { warehouses_slot() = std::move(factory); }
const WarehousesDialogFactory& warehouses_dialog_factory() { return warehouses_slot(); }

}  // namespace tarnu
