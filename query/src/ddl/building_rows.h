#pragma once

// Rows for a building table (CREATE TABLE AS SELECT, ALTER TABLE's rebuild,
// materialized-view refreshes): their form, their byte estimate, the cut of
// a row stream into transactions of at most 256 rows and 64 MiB of
// estimated bytes, and one transaction per cut. The engine takes a building
// table's rows one by one inside an open transaction, so every caller stages
// through here.

#include <cstdint>
#include <string>
#include <vector>

#include "core/include/database/database.h"
#include "core/include/schema.h"
#include "core/include/transaction/core_transaction.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_registry.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query::ddl {

inline constexpr std::size_t kStagedChunkRows = 256;
inline constexpr std::uint64_t kStagedChunkBytes = 67'108'864;

// One building-table row: (column id, value) in the table's column order.
using StagedRow = std::vector<core::Cell>;

// a + b, or the largest value where that would overflow.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b);

// 48 bytes per pair plus each value's payload, saturating.
std::uint64_t estimate_staged_row_bytes(const StagedRow& row);

// Each target column takes the existing row's value under its id, or Null;
// values are copied, never converted.
StagedRow project_row_by_column_id(const core::Row& row, const std::vector<core::ColumnDef>& columns);

// All rows in one transaction, committed under the query's cancellation
// scope; an empty list begins nothing. The first refusal rolls the whole
// call back. Errors are Core.
QueryResult<void> stage_rows_in_transaction(SqlSession& session, const core::Database& database,
                                            const std::string& building_table, std::vector<StagedRow> rows,
                                            const RegisteredQuery& query);

// The rows waiting for their transaction and what they are estimated to
// weigh. `add` refuses a row above the limit with the caller's resource
// name, and stages the pending rows first when the new one would make 257
// of them or push the total past the limit.
class PendingBuildingRows {
public:
    PendingBuildingRows(SqlSession& session, const core::Database& database, std::string building_table,
                        const RegisteredQuery& query, const char* resource);

    QueryResult<void> add(StagedRow row);
    // Stages whatever is pending.
    QueryResult<void> flush();

    std::size_t pending() const { return rows_.size(); }
    std::uint64_t pending_bytes() const { return bytes_; }

private:
    SqlSession& session_;
    const core::Database& database_;
    std::string building_table_;
    const RegisteredQuery& query_;
    const char* resource_;
    std::vector<StagedRow> rows_;
    std::uint64_t bytes_ = 0;
};

}  // namespace rerazuder::query::ddl
