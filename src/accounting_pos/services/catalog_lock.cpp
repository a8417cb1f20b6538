/*
 * Permits a catalogue edit by returning and refuses it by throwing, so it must run before the
 * write.
 */
#include "accounting_pos/services/catalog_lock.h"

#include "accounting_pos/services/branch_identity.h"

namespace tarnu {

void ensure_catalog_editable() {
  const BranchInfo branch = current_branch();
  // An unregistered store passes whatever its is_main holds.
  if (!branch.registered() || branch.is_main) return;
  // Keeps the message's brackets from standing empty.
  const QString main_name = branch.main_name.isEmpty() ? QStringLiteral("الرئيسي") : branch.main_name;
  throw CatalogLockedError(QStringLiteral("الأصناف والأسعار تُدار من الفرع الرئيسي (") + main_name +
                           QStringLiteral(") وتصل لهذا الفرع تلقائياً مع المزامنة. التعديل هنا غير متاح."));
}

}  // namespace tarnu
