// The settings dialog shows this installation's branch and registers it
// through the cloud branch service.

#include "accounting_pos/services/branch_service.h"
#include "accounting_pos/ui/settings/settings_hosts.h"

namespace tarnu {

BranchState branch_state_of(const BranchInfo& info) {
  BranchState state;
  state.code = info.code;
  state.is_main = info.is_main;
  state.main_name = info.main_name;
  state.registered = info.registered();
  state.token = info.token;
  return state;
}

void install_branch_settings_host() {
  set_branch_host(BranchHost{[] { return branch_state_of(current_branch()); },
                             [](const QString& name) { return BranchService().register_branch(name); }});
}

namespace {
const bool branch_host_installed = [] {
  install_branch_settings_host();
  return true;
}();
}  // namespace

}  // namespace tarnu
