#pragma once

// Preparing the database before anything else uses it: on a standalone or
// main device the layout, migrations, change tracking, document sequences,
// the administrator's rights, the default rows and the registered steps of
// other subsystems; on a client device only a check that the main device
// runs the same schema version.

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/database/connection.h"

namespace tarnu {

// The main device runs another schema version; the message is for the user.
class ServerVersionMismatch : public TarnuException {
 public:
  using TarnuException::TarnuException;
};

// How a client device asks the main device for its answer (name,
// app_version, schema_version, protocol). The local-network client registers
// it at start-up; its errors (ServerUnavailableError, AuthenticationError)
// reach the caller unchanged.
using ServerInfoProvider = std::function<QVariantMap()>;
void set_server_info_provider(ServerInfoProvider provider);

// A step another subsystem adds to the preparation (the field-encryption key,
// then the invoice-signing secret). Steps run after the default rows, in
// registration order, on the preparation's connection and inside its final
// transaction; they never commit. Registering a name again replaces that
// step in its place.
using PreparationStep = std::function<void(Connection&)>;
void register_preparation_step(const QString& name, PreparationStep step);
void unregister_preparation_step(const QString& name);
QStringList preparation_step_names();

// Adds the step that makes a missing product search index (derived data,
// see search_index.h) while the database is prepared at start-up, so that
// the first search at the till does not index the whole catalogue. A search
// still makes one that is missing (after a restore, or without the step).
void install_product_search_index_step();

// Returns the main device's answer when its schema version equals this
// build's; otherwise throws ServerVersionMismatch.
QVariantMap verify_server_compatibility();

// The audit archive's table, with every column of the audit log (those added
// to the log since the archive was made included). The main device makes it
// while its database is prepared and again before it archives; a paired
// device changes no schema and finds it made.
void ensure_audit_archive(Connection& connection);

// Appends to role 1 every catalogue code its stored list lacks (catalogue
// order, at the end); writes nothing when none is missing or role 1 is absent.
void ensure_admin_permissions(Connection& connection);

// Prepares the database of this device (see above). Catches nothing.
void initialize_database();

}  // namespace tarnu
