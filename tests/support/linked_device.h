#pragma once

// This test process taken for a device linked to a main device whose
// database is the test's own file: every unit of work goes through the
// remote connection seam, to a local connection, so that what a linked
// device does around a save (keeping it until its answer is known) runs,
// while the test's own repository decides how each answer ends.

#include "accounting_pos/database/connection.h"

namespace tarnu::testing {

class LinkedToOwnDatabase {
 public:
  LinkedToOwnDatabase() {
    set_network_client_probe([] { return true; });
    set_remote_connection_factory([] { return get_local_connection(); });
  }
  ~LinkedToOwnDatabase() {
    set_remote_connection_factory({});
    set_network_client_probe({});
  }
  LinkedToOwnDatabase(const LinkedToOwnDatabase&) = delete;
  LinkedToOwnDatabase& operator=(const LinkedToOwnDatabase&) = delete;
};

}  // namespace tarnu::testing
