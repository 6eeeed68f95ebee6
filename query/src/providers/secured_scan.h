#pragma once

// The secured road of a session table's scan: the principal (re-resolved
// when its binding says so), column authorization of exactly the columns
// read, the rows the table's row policies let the principal see, masks
// applied by the engine, and the source limits counted as each row is
// produced. The conditions handed in pre-select row ids through the table's
// condition resolver, intersected with the row-security set, so a point
// query reads its rows and not the table; a condition on a column masked for
// the principal is never used (its raw value would decide which rows come
// back), and the statement's own text filters the rows again either way.
// A table without masks and TTL whose rows lie in sorted runs is read as
// native column batches, restricted to the pre-selected and permitted row
// ids, so the read costs the rows it returns; otherwise rows are read whole.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/include/database/database.h"
#include "core/include/database/table_handle.h"
#include "core/include/values.h"
#include "core/include/security/principal.h"
#include "core/include/security/security_catalog.h"
#include "core/include/conditions.h"
#include "core/include/reads/scan_cursors.h"
#include "query/src/arrow/array.h"
#include "query/src/providers/source_limits.h"
#include "query/src/records/query_error.h"
#include "query/src/sqlite/scan_cursor.h"

namespace rerazuder::query::providers {

// Borrows the table's binding and the pushed conditions for the one call:
// a scan opened per statement copies no principal, name or condition.
struct SecuredScanRequest {
    const core::Database& database;
    std::string_view table_name;
    const core::TableHandle& handle;
    const std::optional<core::Principal>& principal;
    bool reresolve_principal = false;
    // Set for a historical read: that pinned read point, and no conditions.
    std::optional<core::SnapshotStamp> historical;
    // The ids of the columns read, in the order the scan produces them;
    // empty: only the row count is needed.
    std::span<const std::uint16_t> columns;
    // The declared type of each column read, in the same order.
    std::span<const core::TypeId> column_types;
    // None: no conditions.
    const std::vector<core::QueryCondition>* conditions = nullptr;
    // Set by a read of one primary key that needs no key column back: where
    // the engine's own key read answers, its conditions select exactly that
    // key's rows, and these columns (the request's without the key) are read
    // instead; each row still counts `keyless_row_bytes` for the key.
    std::span<const std::uint16_t> keyless_columns;
    std::span<const core::TypeId> keyless_types;
    std::uint64_t keyless_row_bytes = 0;
};

// The rows read, in request order: whole chunks already converted to
// arrays (one array per requested column each, kScanBatchMaxRows rows), then
// one value list per requested column for the rest (no lists at all may
// follow whole chunks that hold every row); `rows` counts both.
struct ScannedColumns {
    std::vector<std::vector<arrow::ArrayRef>> chunks;
    std::vector<std::vector<core::Value>> columns;
    std::uint64_t rows = 0;
    // The columns are the request's keyless ones.
    bool keyless = false;
};

// Native column batches of the requested columns, in request order; the
// cursor keeps the table state it reads alive, and the caller counts the
// source limits as batches arrive.
struct ScannedCursor {
    std::unique_ptr<core::ScanCursor> cursor;
    std::uint64_t rows = 0;
};

using SecuredScan = std::variant<ScannedColumns, ScannedCursor>;

QueryResult<SecuredScan> secured_scan(const SecuredScanRequest& request, ExecutionReadPoint& read_point,
                                      SourceCounter& counter);

// The columns of `table` whose masks apply to `principal` (every masked
// column without a principal; none for an administrator).
std::vector<std::uint16_t> masked_columns(const core::SecurityCatalog& security, std::string_view table,
                                          const std::optional<core::Principal>& principal);

}  // namespace rerazuder::query::providers
