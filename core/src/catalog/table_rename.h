#pragma once

// Carrying a table's new name to everything in the catalog that names it, so
// a rename leaves no reference to the old name behind.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/src/catalog/catalog.h"
#include "core/src/catalog/catalog_validation.h"
#include "core/src/error.h"

namespace rerazuder::core {

// In this order: re-aims every trigger that names the table (through
// `retarget_trigger`, failing at once with its error), renames the
// materialized view of the old name (the first), the row-security tables, row
// policies, column masks and every role's table and column permissions; then
// the foreign keys of tables that are not dropped (each schema that changes
// one id higher; Schema "schema id space exhausted" past 2^64 - 1), the
// incremental views' sources and the procedures' steps (each changed procedure one version
// higher with `updated_epoch` = `at_epoch` and a new checksum). The table
// entry itself is the caller's.
Result<void> rename_table_references(Catalog& catalog, std::string_view old_name, std::string_view new_name,
                                     uint64_t at_epoch, const CatalogRecordChecks& checks);

// The entry of table `table_id`, whatever its state; nullptr when there is
// none, or NotFound "table id {} not found" for the second form.
CatalogEntry* table_entry_with_id(Catalog& catalog, uint64_t table_id);
Result<CatalogEntry*> existing_table_entry(Catalog& catalog, uint64_t table_id);

// Makes the building table `table_id` take the place of `replaced_table_id`
// under `new_name` at `epoch`: the replaced table dropped, column grants on
// `new_name` cut to the columns the new schema has, incremental views that
// followed the old table re-aimed, `security_version` raised. False, with no
// change, when that is already so. NotFound "table id {} not found".
Result<bool> apply_table_replacement(Catalog& catalog, uint64_t table_id, uint64_t replaced_table_id,
                                     const std::string& new_name, uint64_t epoch);

}  // namespace rerazuder::core
