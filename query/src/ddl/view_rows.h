#pragma once

// A materialized view's table as its incremental refreshes see it: the
// view rows by the key bytes of their group value, and one transaction that
// deletes, updates and inserts view rows and stores the view's entry with
// them, committed in one controlled durable write.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/include/catalog.h"
#include "core/include/database/database.h"
#include "core/include/values.h"
#include "query/src/ddl/building_rows.h"
#include "query/src/ddl/view_state.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_registry.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query::ddl {

struct ExistingGroupRow {
    std::uint64_t row_id = 0;
    core::ColumnMap columns;
};

struct GroupKeyHash {
    std::size_t operator()(const GroupKey& key) const;
};

using ExistingGroupRows = std::unordered_map<GroupKey, ExistingGroupRow, GroupKeyHash>;

// The view's rows visible now whose group value's key is in `wanted` (every
// row with a group value when `wanted` is null), each counted at the key's
// length + 24 + the row's estimate against 256 MiB: ResourceLimitExceeded
// "incremental materialized view existing state bytes".
QueryResult<ExistingGroupRows> read_existing_group_rows(SqlSession& session, const core::Database& database,
                                                        const std::string& view_name,
                                                        std::uint16_t group_output_column,
                                                        const GroupStates* wanted, const RegisteredQuery& query);

struct ViewWrites {
    std::vector<std::uint64_t> deletes;
    std::vector<std::pair<std::uint64_t, StagedRow>> updates;
    std::vector<StagedRow> inserts;
};

// The writes and the entry in one transaction; returns its commit epoch and
// stamps the entry's last refresh with it.
QueryResult<std::uint64_t> commit_view_writes(SqlSession& session, const core::Database& database,
                                              core::MaterializedViewEntry& entry, ViewWrites writes,
                                              const RegisteredQuery& query);

}  // namespace rerazuder::query::ddl
