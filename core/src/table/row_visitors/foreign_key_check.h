#pragma once

// The two passes of a foreign-key check over visible rows: the referenced
// table's keys are collected, then every row of the referencing table with
// a complete key that none of them matches is reported. Rows, key bytes,
// distinct parent keys, violations and output are bounded per statement.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/src/execution/cancellation_scope.h"
#include "core/src/schema/table_constraints.h"
#include "core/src/table/row_visitors/statement_bytes.h"
#include "core/src/table/row_visitors/visible_row_visitor.h"

namespace rerazuder::core {

inline constexpr uint64_t kFkCheckRowVisitLimit = 10000000;
inline constexpr uint64_t kFkCheckTotalKeyByteLimit = 536870912;
inline constexpr uint64_t kFkCheckParentKeyByteLimit = 67108864;
inline constexpr uint64_t kFkCheckViolationLimit = 100000;
inline constexpr uint64_t kFkCheckOutputByteLimit = 67108864;

// One output row: the columns "table", "rowid", "parent" and "fkid".
struct ForeignKeyViolation {
    std::string table;
    uint64_t rowid = 0;
    std::string parent;
    uint64_t fkid = 0;

    friend bool operator==(const ForeignKeyViolation&, const ForeignKeyViolation&) = default;
};

// What one check statement keeps across all its tables and foreign keys.
struct ForeignKeyCheck {
    uint64_t row_visits = 0;
    uint64_t total_key_bytes = 0;
    uint64_t output_bytes = 0;
    std::vector<ForeignKeyViolation> violations;  // by table, foreign key, row id
};

// The referenced table's keys for one foreign key; fresh for each.
struct ForeignKeyParents {
    std::unordered_set<ByteKey, ByteKeyHash> keys;
    uint64_t key_bytes = 0;      // each distinct key's length plus 40
    bool parent_exists = false;  // the referenced table was found and scanned
};

// The keys of `fk.ref_columns` in the visible rows of the referenced table.
Result<void> collect_parent_keys(const TableEngine& parent_table, const SnapshotStamp& at,
                                 const CancellationScope* scope, VisibleRowVisitorContext& context,
                                 const ForeignKey& fk, ForeignKeyCheck& check, ForeignKeyParents& parents);

// Reports each visible row of `child_table_name` whose complete key over
// `fk.columns` is not among the parent keys (every such row, when the
// referenced table does not exist).
Result<void> check_child_keys(const TableEngine& child_table, std::string_view child_table_name,
                              const SnapshotStamp& at, const CancellationScope* scope,
                              VisibleRowVisitorContext& context, const ForeignKey& fk, ForeignKeyCheck& check,
                              const ForeignKeyParents& parents);

}  // namespace rerazuder::core
