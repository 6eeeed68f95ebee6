#pragma once

// UPDATE and DELETE with ORDER BY and LIMIT: the LIMIT's value, the ORDER BY
// items that name columns, the sort key of a cell, and the cancellable
// stable sort of the gathered rows. The key is order preserving per type:
// Null (or a missing cell) before every value, false before true, integers
// and floats by value (-0.0 equal to 0.0, NaN after every number), decimals
// by value, text, bytes, JSON and UUIDs by their bytes with a prefix first.
// DESC reverses a key; rows equal on every key keep their scan order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/include/schema.h"
#include "core/include/values.h"
#include "query/src/parser/ast.h"
#include "query/src/records/query_error.h"
#include "query/src/router/update_assignments.h"
#include "query/src/session/query_registry.h"

namespace rerazuder::query {

struct SqlSession;

inline constexpr std::uint64_t kOrderedDmlRowLimit = 100'000;
inline constexpr std::uint64_t kOrderedDmlRowByteLimit = 268'435'456;
inline constexpr std::uint64_t kOrderedDmlKeyByteLimit = 67'108'864;
inline constexpr std::size_t kOrderedDmlSortChunk = 1'024;

// A digits-only number literal (one leading "+" allowed) that fits 64 bits;
// anything else is no limit.
std::optional<std::uint64_t> parse_dml_limit(const std::optional<sql::Expr>& limit);

struct SortColumn {
    std::uint16_t column_id = 0;
    bool descending = false;
};

// The items naming a column of the schema (exact names; the last part of a
// compound name), in order; every other item is dropped.
std::vector<SortColumn> ordered_dml_sort_columns(const std::vector<sql::OrderByExpr>& items,
                                                 const core::Schema& schema);

// The order-preserving key of one cell: empty for Null, else a marker byte
// and the value's ordered bytes.
std::string ordered_dml_sort_key(const core::Value& value);

// Whether the keys of a sort before those of b.
bool sort_keys_before(const std::vector<SortColumn>& columns, const std::vector<std::string>& a,
                      const std::vector<std::string>& b);

// One gathered row: where it comes from (opaque to the sort) and its cells.
template <class Origin>
struct GatheredRow {
    Origin origin;
    CellMap cells;
};

// Counts gathered rows against the ordered statement's limits
// ("ordered UPDATE matched rows" / "... matched row bytes", or DELETE's).
class OrderedGatherBudget {
public:
    explicit OrderedGatherBudget(bool update) : update_(update) {}
    [[nodiscard]] QueryResult<void> admit(const CellMap& cells);

private:
    bool update_;
    std::uint64_t rows_ = 0;
    std::uint64_t bytes_ = 0;
};

// The permutation that sorts rows by `keys` (one key vector per row),
// stable, in chunks of 1,024 merged bottom-up, checking the query as it
// goes; the key budget "ordered DML sort key bytes" is checked up front
// and while the keys are taken (`key_bytes` is that total).
QueryResult<std::vector<std::size_t>> ordered_dml_permutation(SqlSession& session, const RegisteredQuery& query,
                                                              const std::vector<SortColumn>& columns,
                                                              const std::vector<std::vector<std::string>>& keys);

// The sort keys of rows' cells, checking the key budget.
QueryResult<std::vector<std::vector<std::string>>> ordered_dml_keys(SqlSession& session, const RegisteredQuery& query,
                                                                    const std::vector<SortColumn>& columns,
                                                                    const std::vector<const CellMap*>& rows);

}  // namespace rerazuder::query
