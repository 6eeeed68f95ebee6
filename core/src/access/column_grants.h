#pragma once

// The first two gates of every read of table data, and the column check of
// row writes: the principal an operation runs as, and whether its column
// grants cover the columns the operation touches. An administrator passes
// both untouched.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/src/catalog/catalog.h"
#include "core/src/database/database.h"
#include "core/src/error.h"
#include "core/src/schema/schema.h"
#include "core/src/security/column_access.h"
#include "core/src/security/principal.h"

namespace rerazuder::core {

// The principal a read runs as, resolved against `catalog` (the caller holds
// the catalog read lock): the explicit one, else the handle's session
// principal, else none. A principal bound to a user (id not 0), or any
// principal when `refresh` is set, is rebuilt from the user with the same
// id, created epoch and name, so its roles, grants and administrator flag are
// current; AuthRequired when that user is gone.
Result<std::optional<Principal>> resolve_read_principal(const Database& database, const Catalog& catalog,
                                                        const std::optional<Principal>& explicit_principal,
                                                        bool refresh);

// Whether `principal` may use the columns `accessed` (ids, in the order
// given; an id naming no column is skipped) of `table` for `command`.
// PermissionDenied naming the command's table permission when the principal
// has neither it nor a column grant; naming the column grant of the first
// column not granted, that column alone, otherwise.
Result<void> check_column_grants(std::string_view table, const std::vector<ColumnDef>& columns,
                                 ColumnAccessKind command, const std::vector<std::uint16_t>& accessed,
                                 const Principal& principal);

// Whether authorize_table_columns passes whatever the table and columns:
// no explicit principal on a database that does not require authentication.
// A caller that builds the column list per row asks this first.
bool column_grants_waived(const Database& database, const std::optional<Principal>& explicit_principal);

// check_column_grants for the handle's session principal or the explicit
// one, against the live table `table` of the current catalog. Without an
// explicit principal a database that does not require authentication passes
// at once; with no principal at all the table permission of the command goes
// through the permission gate. AuthRequired when a bound principal's user is
// gone; NotFound "table {} not found".
Result<void> authorize_table_columns(const Database& database, std::string_view table, ColumnAccessKind command,
                                     const std::vector<std::uint16_t>& accessed,
                                     const std::optional<Principal>& explicit_principal);

// The ids of the columns of the live table `table` the principal may select,
// in schema order: every column for an unrestricted principal (or, with no
// principal, when the permission gate lets select on the table pass), the
// granted ones for column grants; PermissionDenied for select on the table
// when none is granted. NotFound "table {} not found"; AuthRequired as above.
Result<std::vector<std::uint16_t>> readable_column_ids(const Database& database, std::string_view table,
                                                       const std::optional<Principal>& explicit_principal);

// Whether readable_column_ids, asked under this same catalog read (the
// caller holds it) with `principal` as resolve_read_principal gave it without
// refresh, would pass and list every id of `columns`: the live table found
// and every id one of its columns, the principal holding select on each of
// them, or no principal at all on a catalog that does not require
// authentication, from the process that opened the database. False refuses
// nothing: the caller asks readable_column_ids for the answer and its error.
bool columns_plainly_readable(const Database& database, const Catalog& catalog, std::string_view table,
                              std::span<const std::uint16_t> columns, const std::optional<Principal>& principal);

}  // namespace rerazuder::core
