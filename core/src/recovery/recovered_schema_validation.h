#pragma once

// The whole-schema check a table schema passes when it reaches the catalog
// through log replay: the column, default and index checks of new schemas,
// plus the structure a stored schema must have (unique columns, valid type
// parameters, unique named indexes, disjoint co-location groups, well-formed
// constraints). `check_constraint_columns` (constraint_validation.h) is the
// walk over a check expression's column references that it shares with the
// constraint rules.

#include "core/src/error.h"
#include "core/src/schema/constraint_validation.h"
#include "core/src/schema/schema.h"

namespace rerazuder::core {

// The first failure, all Schema except the errors of the shared checks,
// which are returned unchanged: "recovered schema contains duplicate
// columns", "column {} has invalid decimal precision or scale", "column {}
// has invalid enum variants", "recovered index {} references missing column
// {}" (also for an empty or repeated index name), "recovered schema contains
// invalid column co-location groups", then the constraint rules.
Result<void> validate_recovered_schema(const Schema& schema);

}  // namespace rerazuder::core
