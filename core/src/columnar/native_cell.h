#pragma once

// One cell of a decoded column written into a value the caller keeps, so a
// scan that refills one row, row after row, reuses each cell's space: a
// Bytes cell keeps its buffer and allocates only when a value outgrows it.
// NativeColumn::get is this same decode into a fresh value.

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/src/columnar/native_column.h"
#include "core/src/value.h"

namespace rerazuder::core {

// The cells of one column read row after row: the column's kind and arrays
// are found once, so a cell costs a bit test, a bounds test and the copy of
// its value. Valid while the column is.
class NativeCellReader {
public:
    explicit NativeCellReader(const NativeColumn& column);

    // Writes row `row` into `out` (Null where the column has no value there);
    // true when the row holds a value.
    bool into(std::size_t row, Value& out) const {
        if (row >= rows_ || !validity_bit(validity_, row)) {
            out = Value::null();
            return false;
        }
        switch (kind_) {
            case NativeKind::Int64: out = Value::int64(static_cast<const int64_t*>(data_)[row]); break;
            case NativeKind::Float64: out = Value::float64(static_cast<const double*>(data_)[row]); break;
            case NativeKind::Bool: out = Value::boolean(static_cast<const uint8_t*>(data_)[row] != 0); break;
            case NativeKind::Bytes: assign_bytes(row, out); break;
        }
        return true;
    }

    // Row `row` as a fresh value, the value into() writes: a row that is
    // kept costs the construction of its cells, not an assignment over
    // cells a row before it left.
    Value get(std::size_t row) const {
        if (row >= rows_ || !validity_bit(validity_, row)) return Value::null();
        switch (kind_) {
            case NativeKind::Int64: return Value::int64(static_cast<const int64_t*>(data_)[row]);
            case NativeKind::Float64: return Value::float64(static_cast<const double*>(data_)[row]);
            case NativeKind::Bool: return Value::boolean(static_cast<const uint8_t*>(data_)[row] != 0);
            case NativeKind::Bytes: break;
        }
        return bytes_at(row);
    }

private:
    // Checks the row's offsets against the values before copying them.
    void assign_bytes(std::size_t row, Value& out) const;
    Value bytes_at(std::size_t row) const;

    NativeKind kind_;
    std::size_t rows_ = 0;  // rows with data: a row at or past it holds none
    std::span<const uint8_t> validity_;
    const void* data_ = nullptr;        // the kind's array; for Bytes its offsets
    const NativeBytes* bytes_ = nullptr;  // for Bytes
};

// Writes row `row` of `column` into `out` (Null where get has none); true
// when the row holds a value.
bool native_cell_into(const NativeColumn& column, std::size_t row, Value& out);

}  // namespace rerazuder::core
