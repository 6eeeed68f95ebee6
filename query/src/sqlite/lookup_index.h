#pragma once

// The rows of one scan spec by the value of one column: how the `rz_table`
// vtab answers an equality SQLite's planner offers it (a join's inner side
// looked up per outer row) without copying the relation into SQLite. Built
// once per (execution, spec, column) from the spec's one pass, it shares
// that pass's batches.
//
// Keys loosen SQLite's `=` on untyped columns: numbers by their Float64
// value (an INTEGER equals a REAL only when the REAL is exactly it, so both
// land on one key), texts and blobs by a hash of their bytes. A lookup thus
// returns every row `=` keeps, and perhaps a few more, which the statement's
// own condition (never omitted from the text) drops. NULL and NaN (which
// SQLite reads as NULL) equal nothing and are not indexed.
//
// An integer column is keyed by its exact values instead, so its lookups
// return exactly the rows `=` keeps: an INTEGER by its value, a REAL only
// when it is a whole number, never a text or blob (untyped columns convert
// nothing). One whose values fill a compact range (serial keys, the common
// join key) is addressed directly by value: no hash, and probes in key
// order touch neighbouring memory.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "query/src/arrow/record_batch.h"

struct sqlite3_value;

namespace rerazuder::query {

// The integer value of an integer cell, or nothing for NULL and for the
// types that do not cross as one exact INTEGER.
std::optional<std::int64_t> integer_cell(const arrow::Array& column, std::size_t row);

class LookupIndex {
public:
    using Batches = std::vector<std::shared_ptr<const arrow::RecordBatch>>;
    struct Position {
        std::uint32_t batch = 0;
        std::uint32_t row = 0;
    };

    // `column` is the batch column keyed, or -1: a column the spec does not
    // read, which SQLite sees as NULL everywhere (nothing matches).
    LookupIndex(Batches batches, int column);

    // Whether a column of this type crosses to SQLite as one exact INTEGER
    // per value (the types an ordered read below takes).
    static bool integer_keyed(arrow::TypeCode code);

    // Whether find() returns exactly the rows `=` keeps (an integer column,
    // or one not read, where nothing matches), not a few more.
    bool exact() const { return column_ < 0 || integer_keyed_; }
    // The rows whose key is `value`'s; empty for NULL.
    std::span<const Position> find(sqlite3_value* value) const;
    // Every row of an integer-keyed column (or of an unread one, all NULL)
    // in the order SQLite's GROUP BY sorts them: NULLs first, then keys
    // ascending, equal keys in scan order. Made at first call; null when
    // the column is of another type.
    const std::vector<Position>* in_key_order() const;
    const Batches& batches() const { return batches_; }
    const arrow::RecordBatch& batch(std::uint32_t index) const { return *batches_[index]; }
    const std::shared_ptr<const arrow::RecordBatch>& batch_ref(std::uint32_t index) const { return batches_[index]; }

private:
    // One key's rows: positions_[first, first + count). Open addressing
    // with linear probing over a power-of-two table at most half full; a
    // slot of count 0 is empty.
    struct Slot {
        std::uint64_t key = 0;
        std::uint32_t first = 0;
        std::uint32_t count = 0;
    };

    // Builds the direct road when the column's keys allow it.
    bool index_densely(const arrow::Array* const* columns, std::size_t column_count);
    std::span<const Position> find_dense(sqlite3_value* value) const;

    Batches batches_;
    int column_ = -1;
    bool integer_keyed_ = false;
    mutable std::optional<std::vector<Position>> in_key_order_;
    std::vector<Slot> slots_;
    std::vector<Position> positions_;
    // The direct road: key `dense_low_ + i` owns positions_[dense_first_[i],
    // dense_first_[i + 1]); empty when the hashed road is used.
    std::vector<std::uint32_t> dense_first_;
    std::int64_t dense_low_ = 0;
};

}  // namespace rerazuder::query
