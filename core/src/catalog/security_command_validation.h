#pragma once

// The checks of the commands that change users, roles, permissions, row
// security and column masks. Several are idempotent: when the catalog already
// has the requested state the result is NoOp.

#include "core/src/catalog/catalog.h"
#include "core/src/catalog/catalog_delta.h"
#include "core/src/catalog/commands/catalog_command.h"
#include "core/src/error.h"

namespace rerazuder::core {

// Whether the command is one of those checked here.
bool is_security_command(const CatalogCommand& command);

// `command` must be a security command (an internal invariant otherwise).
Result<CatalogDelta> apply_security_command(const Catalog& catalog, const CatalogCommand& command);

}  // namespace rerazuder::core
