#pragma once

// PRAGMA foreign_key_check: every visible row whose foreign-key columns hold
// a key no row of the referenced table holds, one row (table, rowid, parent,
// fkid) each. It reads every row of the tables it checks, so it needs
// `admin`, checked before any row is read. A child's key values are
// converted to the parent columns' types by the binder's literal rule (an
// Int64 1 finds a Float64 1.0); a value with no exact form there matches
// nothing. Six meters bound the work and the memory.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/include/database/database.h"
#include "core/include/schema.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_finishing.h"
#include "query/src/session/query_registry.h"

namespace rerazuder::query {
struct SqlSession;
}

namespace rerazuder::query::commands {

struct ForeignKeyCheckLimits {
    std::uint64_t row_visits = 10'000'000;
    std::uint64_t total_key_bytes = 536'870'912;
    std::uint64_t parent_key_bytes = 67'108'864;
    std::uint64_t violations = 100'000;
    std::uint64_t output_bytes = 67'108'864;
    std::uint64_t composite_key_bytes = 67'108'864;
};

// The key of `cells` over `columns`: per column, the value's key bytes after
// a u32 big-endian length. None when a column is absent or NULL. `to_types`,
// when given (one per column), are the types the values are converted to;
// a value without an exact conversion gives `unmatched` set and no key.
struct FkKey {
    std::optional<std::vector<std::uint8_t>> bytes;
    bool unmatched = false;
};
QueryResult<FkKey> encode_fk_composite_key(const core::ColumnMap& cells, std::span<const std::uint16_t> columns,
                                           std::span<const core::TypeId> from_types,
                                           std::span<const core::TypeId> to_types, std::uint64_t limit);

// The types a foreign key's child values are keyed in: each column's own,
// and the referenced column's of the parent when it is there.
struct ForeignKeyTypes {
    std::vector<core::TypeId> from;
    std::vector<core::TypeId> to;
};
ForeignKeyTypes foreign_key_types(const core::Schema& child, const std::optional<core::Schema>& parent,
                                  const core::ForeignKey& key);

// One check's meters, the parent keys of the foreign key being checked and
// the violations found so far; fed the rows of the scans in order.
class ForeignKeyCheckState {
public:
    explicit ForeignKeyCheckState(const ForeignKeyCheckLimits& limits) : limits_(limits) {}

    // A new foreign key: its parent keys start empty.
    void begin_key();
    QueryResult<void> parent_row(const core::Row& row, const core::ForeignKey& key);
    QueryResult<void> child_row(const core::Row& row, const std::string& child, const core::ForeignKey& key,
                                const ForeignKeyTypes& types, bool parent_present);
    // `table`, `rowid`, `parent`, `fkid`, one row per violation in the
    // order found. Leaves the state empty.
    QueryResult<RecordBatches> answer();

private:
    QueryResult<void> visit_row();
    QueryResult<void> charge_key(std::size_t length);

    const ForeignKeyCheckLimits limits_;
    std::uint64_t row_visits_ = 0;
    std::uint64_t total_key_bytes_ = 0;
    std::uint64_t output_bytes_ = 0;
    std::uint64_t parent_key_bytes_ = 0;
    std::unordered_set<std::string> parent_keys_;
    std::vector<std::string> tables_;
    std::vector<std::int64_t> row_ids_;
    std::vector<std::string> parents_;
    std::vector<std::int64_t> key_ids_;
};

QueryResult<RecordBatches> pragma_foreign_key_check(SqlSession& session, const core::Database& database,
                                                    const std::optional<std::string>& table,
                                                    const RegisteredQuery& query,
                                                    const ForeignKeyCheckLimits& limits = {});

}  // namespace rerazuder::query::commands
