#pragma once

// The branch catalogue lock: on a registered secondary branch the catalogue
// (products, categories, units, barcodes) comes from the main branch through
// synchronisation, so local edits are refused.

#include "accounting_pos/core/errors.h"

namespace tarnu {

class CatalogLockedError : public UserError {
 public:
  using UserError::UserError;
};

// Reads the branch identity in its own unit of work and throws
// CatalogLockedError on a registered branch that is not the main branch.
void ensure_catalog_editable();

}  // namespace tarnu
