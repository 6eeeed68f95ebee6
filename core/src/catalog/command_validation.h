#pragma once

// The check of one catalog command against a catalog, yielding the delta the
// command causes. It changes nothing, so the same catalog and command always
// give the same result: issuers run it against the published catalog to
// refuse a bad command early (and to finish at once on NoOp), and the command
// log runs it again on its working copy before applying the delta. The
// checks of each command run in a fixed order and the first failure decides
// the error; the validators it calls pass their errors up unchanged.

#include "core/src/catalog/catalog.h"
#include "core/src/catalog/catalog_delta.h"
#include "core/src/catalog/catalog_validation.h"
#include "core/src/catalog/commands/catalog_command.h"
#include "core/src/error.h"

namespace rerazuder::core {

// The checks a new table's schema passes, whatever state it is created in,
// in this order: columns, defaults, index columns, each index's options,
// each check constraint's patterns, the constraints, and each foreign key
// onto `table_name` itself or a live table of `catalog` (Schema "foreign key
// {} references unknown live table {}"). The next open refuses a catalog
// holding a table that fails any of them.
Result<void> validate_new_table_schema(const Catalog& catalog, const std::string& table_name, const Schema& schema);

// `checks` validates stored triggers and procedures by themselves.
Result<CatalogDelta> apply_catalog_command(const Catalog& catalog, const CatalogCommand& command,
                                           const CatalogRecordChecks& checks = unavailable_record_checks());

}  // namespace rerazuder::core
