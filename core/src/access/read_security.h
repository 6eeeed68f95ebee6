#pragma once

// The last two gates of every read of table data on a principal's behalf,
// after the principal is resolved and its column grants checked
// (column_grants.h): rows the table's row policies refuse the principal are
// left out, and the cells of masked columns are replaced by their masked
// form. An administrator sees every row and no masked cell. A table with row
// security or a mask is never read without a principal, even when the
// database does not require authentication.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/src/database/database.h"
#include "core/src/database/snapshot_reads.h"
#include "core/src/error.h"
#include "core/src/execution/ai_query_budget.h"
#include "core/src/row.h"
#include "core/src/row_id_set/row_id_bitmap.h"
#include "core/src/security/principal.h"
#include "core/src/security/security_catalog.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

// The ids of the rows of `table` (the state the caller holds, read at `at`,
// unexpired now) that the select policies let `principal` see; none when the
// table is not under row security and needs no filter. AuthRequired without a
// principal. Sets are kept in the core's visibility cache under the table's
// write count, `security_version` (that of the catalog `security` was copied
// from), the read point and the principal, and computed on a miss. With a
// budget, each chunk of 256 rows is charged its row count before it is
// examined (WorkBudgetExceeded, DeadlineExceeded, Cancelled); a failed
// computation caches nothing.
Result<std::optional<std::shared_ptr<const RowIdBitmap>>> rls_visible_row_ids(
    DatabaseCore& core, std::string_view table_name, const TableEngine& table, const SnapshotStamp& at,
    const SecurityCatalog& security, std::uint64_t security_version, const std::optional<Principal>& principal,
    const AiQueryBudget* budget);

// The rows the principal (explicit, else the session's, resolved against the
// current catalog) may see, in the order given, masked. Rows of a table with
// neither row security nor a mask come back unchanged. With a budget, one
// unit per row before it is examined.
Result<std::vector<Row>> secure_result_rows(const Database& database, std::string_view table, std::vector<Row> rows,
                                            const std::optional<Principal>& explicit_principal,
                                            const AiQueryBudget* budget);

// Masks every given row in place for the principal; no row is removed (the
// caller filters rows through rls_visible_row_ids).
Result<void> apply_read_masks(const Database& database, std::string_view table, std::span<Row> rows,
                              const std::optional<Principal>& explicit_principal);

// A whole read through all four gates: the principal resolved, its select
// grants checked against `columns` (ids), a snapshot cursor opened at
// `target`, the rows the policies refuse left out, masks applied and each row
// cut down to `columns`. Rows ascend by row id.
Result<std::vector<Row>> read_secure_rows(const Database& database, std::string_view table,
                                          const std::vector<std::uint16_t>& columns,
                                          const std::optional<Principal>& explicit_principal, ReadTarget target,
                                          const AiQueryBudget* budget);

}  // namespace rerazuder::core
