#pragma once

// The one way a catalog changes through a command: the record's versions are
// checked against the catalog's, the command is validated into a delta, the
// delta is applied, the catalog version advances and the record joins the
// log, which keeps the newest kCommandLogCapacity records. A record for a
// version the catalog already has is not applied again: the very record
// already logged there is accepted as NoOp, any other refused.

#include <string>

#include "core/src/catalog/catalog.h"
#include "core/src/catalog/catalog_delta.h"
#include "core/src/catalog/catalog_validation.h"
#include "core/src/catalog/commands/catalog_command.h"
#include "core/src/error.h"

namespace rerazuder::core {

// Changes `catalog` in place; on failure its version and log are unchanged,
// though a delta that failed part-way may have changed other parts, so
// callers work on a working copy they throw away on any error. Returns the
// delta applied, or NoOp for a record already logged or older than the log.
// `checks` validates stored triggers and procedures.
Result<CatalogDelta> apply_command_record(Catalog& catalog, const CatalogCommandRecord& record,
                                          const CatalogRecordChecks& checks = unavailable_record_checks());

// The record's compact JSON text, the form records are compared in; Other
// "catalog command serialize: {}" when a carried record cannot be written.
Result<std::string> encode_command_record(const CatalogCommandRecord& record);

// Issues `command` on the working catalog: a record of layout version 1
// under the next catalog version (refused once the version space is
// exhausted), applied through apply_command_record.
Result<CatalogDelta> record_catalog_command(Catalog& catalog, CatalogCommand command,
                                            const CatalogRecordChecks& checks = unavailable_record_checks());

}  // namespace rerazuder::core
