#pragma once

// The table engine's filter condition on one column (or the primary key),
// and the residual check of one materialised row against it. Key-bytes
// fields hold values already in their value_key_bytes form.

#include <cstdint>
#include <variant>
#include <vector>

#include "core/src/row.h"
#include "core/src/schema/schema.h"
#include "core/src/schema/sparse_vector.h"

namespace rerazuder::core {

using KeyBytes = std::vector<uint8_t>;

struct QueryCondition {
    struct Pk {
        KeyBytes value;
    };
    struct BitmapEq {
        uint16_t column_id = 0;
        KeyBytes value;
    };
    struct BitmapIn {
        uint16_t column_id = 0;
        std::vector<KeyBytes> values;
    };
    struct BytesPrefix {
        uint16_t column_id = 0;
        KeyBytes prefix;
    };
    struct Ann {
        uint16_t column_id = 0;
        std::vector<float> query;
        uint64_t k = 0;
        // The search width asked for; 0 leaves the index's own.
        uint64_t ef_search = 0;
    };
    struct FmContains {
        uint16_t column_id = 0;
        std::vector<uint8_t> pattern;
    };
    struct FmContainsAll {
        uint16_t column_id = 0;
        std::vector<std::vector<uint8_t>> patterns;
    };
    struct Range {
        uint16_t column_id = 0;
        int64_t lo = 0;
        int64_t hi = 0;

        // matches_row's test of a Range, for readers that already know the
        // condition's kind: an Int64 cell between the bounds.
        bool holds(const ColumnMap& cells) const {
            const auto cell = cells.find(column_id);
            if (cell == cells.end() || cell->second.kind() != ValueKind::Int64) return false;
            const int64_t v = cell->second.as_int64();
            return lo <= v && v <= hi;
        }
    };
    struct RangeF64 {
        uint16_t column_id = 0;
        double lo = 0;
        double hi = 0;
        bool lo_inclusive = true;
        bool hi_inclusive = true;
    };
    // (term, weight) pairs.
    struct SparseMatch {
        uint16_t column_id = 0;
        std::vector<SparseEntry> query;
        uint64_t k = 0;
    };
    // The query's set members, each already hashed as the MinHash index
    // hashes members.
    struct MinHashSimilar {
        uint16_t column_id = 0;
        std::vector<uint64_t> query;
        uint64_t k = 0;
    };
    struct IsNull {
        uint16_t column_id = 0;
    };
    struct IsNotNull {
        uint16_t column_id = 0;
    };

    using Variant = std::variant<Pk, BitmapEq, BitmapIn, BytesPrefix, Ann, FmContains, FmContainsAll, Range,
                                 RangeF64, SparseMatch, MinHashSimilar, IsNull, IsNotNull>;
    Variant condition;

    // Whether the row's cells satisfy the condition. Conditions answered only
    // by their indexes (Ann, SparseMatch, MinHashSimilar) accept every row.
    bool matches_row(const ColumnMap& cells, const Schema& schema) const;
};

}  // namespace rerazuder::core
