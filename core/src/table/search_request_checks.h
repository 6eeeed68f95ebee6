#pragma once

// The checks every ranked query and filter condition passes before any index
// is touched: the column has the index its kind needs, and the request stays
// within the fixed size limits. Both read only the table's schema, where the
// indexes and the embedding dimension are declared.

#include <cstdint>

#include "core/src/error.h"
#include "core/src/sorted_run/search/query_condition.h"
#include "core/src/table/hybrid_retriever.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

inline constexpr uint64_t kMaxRetrieverK = 100000;
inline constexpr uint64_t kMaxSparseQueryTerms = 65536;
inline constexpr uint64_t kMaxMinHashMembers = 65536;
inline constexpr uint64_t kMaxMinHashMemberBytes = 1048576;
inline constexpr uint64_t kMaxMinHashInputBytes = 16777216;
inline constexpr uint64_t kMaxBitmapInValues = 65536;
inline constexpr uint64_t kMaxFmPatterns = 256;

// Whether the schema declares an index of `kind` on the column.
bool has_declared_index(const Schema& schema, uint16_t column_id, IndexKind kind);

// InvalidArgument with the first limit the retriever breaks.
Result<void> check_retriever(const TableEngine& table, const HybridRetriever& retriever);

// InvalidArgument with the first limit the condition breaks; the ranked
// kinds go through the retriever check (MinHashSimilar has its own limits).
Result<void> check_condition(const TableEngine& table, const QueryCondition& condition);

}  // namespace rerazuder::core
