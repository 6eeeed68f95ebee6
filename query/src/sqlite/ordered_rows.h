#pragma once

// A scan's rows in the order of an ORDER BY SQLite hands the `rz_table`
// vtab, so that it reads them in that order instead of sorting every row
// it was handed: each key by SQLite's own comparison of the values its
// cells cross as (NULL first, then numbers, texts and blobs by their bytes,
// as the BINARY collation does; a NaN crosses as NULL), descending where
// asked, equal rows in scan order, as SQLite's sorter leaves them. With a
// count to keep only that many first rows are placed, the rest never
// ordered.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "query/src/arrow/record_batch.h"
#include "query/src/sqlite/lookup_index.h"

namespace rerazuder::query {

struct OrderKey {
    // The batch column read, or -1: a column the scan does not read (NULL
    // everywhere).
    int column = -1;
    // The column's NULL flag (1 where it is NULL, else 0) rather than its value.
    bool null_flag = false;
    bool descending = false;
};

// Whether cells of this type cross to SQLite as values this order compares
// (numbers, texts and blobs that are their bytes).
bool orderable_type(arrow::TypeCode code);

// Whether the cell crosses to SQLite as NULL.
bool crosses_as_null(const arrow::Array& column, std::size_t row);

// The positions of every row of `batches` in the keys' order, or of the
// first `keep` of them. Nothing when a key column holds a type
// orderable_type refuses.
std::optional<std::vector<LookupIndex::Position>> ordered_positions(const LookupIndex::Batches& batches,
                                                                    const std::vector<OrderKey>& keys,
                                                                    std::optional<std::uint64_t> keep);

}  // namespace rerazuder::query
