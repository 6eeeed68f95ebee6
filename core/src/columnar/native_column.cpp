/*
 * Builds, cuts, joins, encodes and summarises columns held as typed arrays with a validity bitmap,
 * where row i is bit i % 8 of byte i / 8, counted from the low bit. A null row still has its slot
 * in the data, so one row number indexes both arrays; a Bytes column has one offset more than it
 * has rows, and row i is the bytes between offsets i and i + 1. Values enter through the from_
 * builders, later steps dispatch on the storage variant, and single cells leave through
 * NativeCellReader. A row past the end reads as Null, but slice and take treat it as a broken
 * invariant. Joins and takes that would pass the byte limit return an error instead.
 */
#include "core/src/columnar/native_column.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <type_traits>

#include "core/src/columnar/native_cell.h"
#include "platform/include/codec.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

namespace {

using platform::invariant_failed;

// Joins several lambdas into one visitor for std::visit. The using line brings each lambda's
// operator() into one overload set; a lambda that names NativeBytes then wins over a generic const
// auto& one, because a non-template is preferred when both match equally well.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
// Lets Overload{...} deduce its bases from the lambdas given, whose closure types have no name to
// write out.
template <class... F>
Overload(F...) -> Overload<F...>;

// Most significant byte first, in eight bytes whatever the value: 258 gives six zero bytes, then 1
// and 2.
std::vector<uint8_t> be_bytes(uint64_t v) {
    platform::BinaryWriter out(8);
    out.put_u64_be(v);
    return out.take();
}

// Copies the validity bits of rows [start, end) to bits 0 .. end - start, a
// byte at a time; bits past the source's last byte read as unset and the
// bits past end - start in the last byte are left unset.
NativeArray<uint8_t> slice_validity(std::span<const uint8_t> validity, std::size_t start, std::size_t end) {
    NativeArray<uint8_t> out((end - start + 7) / 8, 0);
    // For rows 3 to 13 this gives first 0 and shift 3: output byte 0 takes bits 3 to 7 of source
    // byte 0 and, above them, bits 0 to 2 of source byte 1.
    const std::size_t first = start / 8;
    const unsigned shift = static_cast<unsigned>(start % 8);
    // The loop looks one byte ahead, so for the last output byte it can ask for a byte just past
    // the bitmap; that read has to give zero bits and not touch memory.
    auto source = [&](std::size_t byte) -> unsigned { return byte < validity.size() ? validity[byte] : 0u; };
    for (std::size_t j = 0; j < out.size(); ++j) {
        unsigned bits = source(first + j) >> shift;
        // With shift 0 the next byte would land wholly above bit 7 and be dropped by the cast
        // below, so it is not fetched.
        if (shift != 0) bits |= source(first + j + 1) << (8 - shift);
        out[j] = static_cast<uint8_t>(bits);
    }
    // Rows 3 to 13 are ten rows, so tail is 2 and the last byte is masked with 0b11, which drops
    // the bits of rows from 13 on. A tail other than zero means there is at least one row, so
    // back() has a byte to work on.
    if (const std::size_t tail = (end - start) % 8; tail != 0) out.back() &= static_cast<uint8_t>((1u << tail) - 1);
    return out;
}

// Positions that are one ascending stretch of rows, first, first + 1, ...,
// ending before the largest index.
bool one_stretch(std::span<const std::size_t> positions) {
    // The largest index is refused because take forms its exclusive end as back() + 1, which would
    // wrap to 0. The test of back() against front() refuses a run that itself wraps, such as the
    // largest index followed by 0, which the step test below would accept.
    if (positions.empty() || positions.back() < positions.front() ||
        positions.back() == std::numeric_limits<std::size_t>::max()) {
        return false;
    }
    for (std::size_t i = 1; i < positions.size(); ++i) {
        // {4, 5, 6} passes; {4, 6}, {5, 4} and the repeated {4, 4} do not, and take copies those
        // row by row.
        if (positions[i] != positions[i - 1] + 1) return false;
    }
    return true;
}

// Checks the offsets of row `row` and returns its byte range.
std::pair<uint32_t, uint32_t> bytes_range(const NativeBytes& c, std::size_t row) {
    // The caller must already know that offsets row and row + 1 exist; what is tested here is the
    // offsets' values, not their number.
    const uint32_t begin = c.offsets[row];
    const uint32_t end = c.offsets[row + 1];
    // begin equal to end is a valid empty value. The range must be ordered before anyone computes
    // end - begin, since that unsigned subtraction would wrap to a huge length.
    if (begin > end || end > c.values.size()) invariant_failed("native bytes column offsets out of range");
    return {begin, end};
}

}  // namespace

NativeKind native_kind_of(const TypeId& type) {
    switch (type.kind()) {
        case TypeKind::Bool: return NativeKind::Bool;
        case TypeKind::Int64:
        case TypeKind::TimestampNanos:
        case TypeKind::Date64:
        case TypeKind::Time64: return NativeKind::Int64;
        case TypeKind::Float64: return NativeKind::Float64;
        // Every type not named above is stored as Bytes. Because of this default, a new TypeKind
        // that holds a number ends up here without a compiler warning unless it gets its own case.
        default: return NativeKind::Bytes;
    }
}

namespace {

// Stands in for a null pointer in from_value_refs. It has static lifetime because the accessor
// there returns a reference, which must not point at a temporary.
const Value kNullCell = Value::null();

// `value_at(i)` is the i-th of `n` values.
template <class ValueAt>
NativeColumn build_native(const TypeId& type, std::size_t n, const ValueAt& value_at) {
    // The type picks the array, but each value's own kind decides whether its row is valid. All
    // bits start unset and all data zero, so a null or a value of another kind needs no work: for
    // an Int64 column, the values 7, Null and a Bool give data {7, 0, 0} and a validity byte of
    // 0b001.
    NativeArray<uint8_t> validity((n + 7) / 8, 0);
    switch (native_kind_of(type)) {
        case NativeKind::Int64: {
            NativeInt64 c;
            c.data.resize(n, 0);
            for (std::size_t i = 0; i < n; ++i) {
                const Value& value = value_at(i);
                if (value.kind() == ValueKind::Int64) {
                    c.data[i] = value.as_int64();
                    set_validity_bit(validity, i);
                }
            }
            c.validity = std::move(validity);
            return NativeColumn(std::move(c));
        }
        case NativeKind::Float64: {
            NativeFloat64 c;
            c.data.resize(n, 0.0);
            for (std::size_t i = 0; i < n; ++i) {
                const Value& value = value_at(i);
                if (value.kind() == ValueKind::Float64) {
                    c.data[i] = value.as_float64();
                    set_validity_bit(validity, i);
                }
            }
            c.validity = std::move(validity);
            return NativeColumn(std::move(c));
        }
        case NativeKind::Bool: {
            NativeBool c;
            c.data.resize(n, 0);
            for (std::size_t i = 0; i < n; ++i) {
                const Value& value = value_at(i);
                if (value.kind() == ValueKind::Bool) {
                    c.data[i] = value.as_bool() ? 1 : 0;
                    set_validity_bit(validity, i);
                }
            }
            c.validity = std::move(validity);
            return NativeColumn(std::move(c));
        }
        case NativeKind::Bytes: break;
    }
    NativeBytes c;
    c.offsets.reserve(n + 1);
    // The leading 0 makes row i start at offsets[i] without a special case for row 0. The values
    // "ab", Null, "c" give offsets {0, 2, 2, 3}, the bytes "abc" and a validity byte of 0b101.
    c.offsets.push_back(0);
    for (std::size_t i = 0; i < n; ++i) {
        const Value& value = value_at(i);
        if (value.kind() == ValueKind::Bytes) {
            const auto& bytes = value.as_bytes();
            // Tested before the append, because the running size is stored as a 32-bit offset
            // after each row.
            if (c.values.size() + bytes.size() > kNativeBytesLimit) {
                invariant_failed("native bytes column built from values past 4 GiB");
            }
            c.values.insert(c.values.end(), bytes.begin(), bytes.end());
            set_validity_bit(validity, i);
        }
        // Pushed for null rows too, which repeats the previous offset. Without it the rows after a
        // null would read their neighbour's bytes, and rows() would come out short.
        c.offsets.push_back(static_cast<uint32_t>(c.values.size()));
    }
    c.validity = std::move(validity);
    return NativeColumn(std::move(c));
}

}  // namespace

NativeColumn NativeColumn::from_values(const TypeId& type, std::span<const Value> values) {
    // The return type is spelled out because a deduced one would be Value, and each cell, buffer
    // included, would be copied just to be looked at.
    return build_native(type, values.size(), [&](std::size_t i) -> const Value& { return values[i]; });
}

// A null pointer in the list becomes a null row, so a caller can pass a gap without making a Value
// for it.
NativeColumn NativeColumn::from_value_refs(const TypeId& type, std::span<const Value* const> values) {
    return build_native(type, values.size(),
                        [&](std::size_t i) -> const Value& { return values[i] != nullptr ? *values[i] : kNullCell; });
}

// Gives the column from_value_refs would give for this one pointer, but builds the one-element
// arrays directly in the storage. The lambda tests the pointer first, so the as_ calls below run
// only on a cell that exists and is of the right kind.
NativeColumn NativeColumn::from_cell(const TypeId& type, const Value* cell) {
    // A cell of another variant than the kind's own is a null row, data zero.
    const auto own = [&](ValueKind kind) { return cell != nullptr && cell->kind() == kind; };
    switch (native_kind_of(type)) {
        case NativeKind::Int64: {
            const bool valid = own(ValueKind::Int64);
            return NativeColumn(std::in_place_type<NativeInt64>, NativeArray<int64_t>{valid ? cell->as_int64() : 0},
                                NativeArray<uint8_t>{static_cast<uint8_t>(valid ? 1 : 0)});
        }
        case NativeKind::Float64: {
            const bool valid = own(ValueKind::Float64);
            return NativeColumn(std::in_place_type<NativeFloat64>,
                                NativeArray<double>{valid ? cell->as_float64() : 0.0},
                                NativeArray<uint8_t>{static_cast<uint8_t>(valid ? 1 : 0)});
        }
        case NativeKind::Bool: {
            const bool valid = own(ValueKind::Bool);
            return NativeColumn(std::in_place_type<NativeBool>,
                                NativeArray<uint8_t>{static_cast<uint8_t>(valid && cell->as_bool() ? 1 : 0)},
                                NativeArray<uint8_t>{static_cast<uint8_t>(valid ? 1 : 0)});
        }
        case NativeKind::Bytes: break;
    }
    if (!own(ValueKind::Bytes)) {
        // A null Bytes row still needs its two offsets: with a single offset the column would have
        // no rows at all.
        return NativeColumn(std::in_place_type<NativeBytes>, NativeArray<uint32_t>{0, 0}, NativeArray<uint8_t>{},
                            NativeArray<uint8_t>{0});
    }
    const auto& bytes = cell->as_bytes();
    if (bytes.size() > kNativeBytesLimit) invariant_failed("native bytes column built from values past 4 GiB");
    // The value's bytes come from a pair of iterators in parentheses, while the offsets and the
    // bitmap are element lists in braces. An empty value differs from a null one here by its
    // validity bit alone.
    return NativeColumn(std::in_place_type<NativeBytes>, NativeArray<uint32_t>{0, static_cast<uint32_t>(bytes.size())},
                        NativeArray<uint8_t>(bytes.begin(), bytes.end()), NativeArray<uint8_t>{1});
}

// The data is filled with zeros at full length because rows() counts data or offsets, never bits.
// With 0 rows the result is an empty column of the given kind, and for Bytes it already has its
// first offset; concat relies on both.
NativeColumn NativeColumn::all_null(NativeKind kind, std::size_t rows) {
    NativeArray<uint8_t> validity((rows + 7) / 8, 0);
    switch (kind) {
        case NativeKind::Int64: return NativeColumn(NativeInt64{NativeArray<int64_t>(rows, 0), std::move(validity)});
        case NativeKind::Float64:
            return NativeColumn(NativeFloat64{NativeArray<double>(rows, 0.0), std::move(validity)});
        case NativeKind::Bool: return NativeColumn(NativeBool{NativeArray<uint8_t>(rows, 0), std::move(validity)});
        case NativeKind::Bytes: break;
    }
    return NativeColumn(NativeBytes{NativeArray<uint32_t>(rows + 1, 0), {}, std::move(validity)});
}

std::size_t NativeColumn::rows() const {
    // A Bytes column may hold no offsets at all, and subtracting 1 from that size would wrap to a
    // huge row count.
    return std::visit(Overload{[](const NativeBytes& c) { return c.offsets.empty() ? 0 : c.offsets.size() - 1; },
                               [](const auto& c) { return c.data.size(); }},
                      storage_);
}

const NativeArray<uint8_t>& NativeColumn::validity() const {
    // The return type must be a reference: with a deduced one the lambda would hand back a copy,
    // and the method would return a reference to that temporary.
    return std::visit([](const auto& c) -> const NativeArray<uint8_t>& { return c.validity; }, storage_);
}

// A null row and a row past the end both give nullopt, so a caller who must tell them apart has to
// compare with rows() first.
std::optional<Value> NativeColumn::get(std::size_t row) const {
    // Built in place, not assigned over a Null: a cell that holds a value is
    // never Null, so the reader's Null is the row without one.
    Value out = NativeCellReader(*this).get(row);
    if (out.is_null()) return std::nullopt;
    return out;
}

// Stores pointers into the column's arrays and not copies of them, so a reader must be made again
// after anything that reallocates those arrays. The row count is worked out as in rows().
NativeCellReader::NativeCellReader(const NativeColumn& column) : kind_(column.kind()), validity_(column.validity()) {
    std::visit(Overload{[&](const NativeBytes& c) {
                            // With no offsets rows_ is 0, so into() and get() answer Null before
                            // any offset is read.
                            rows_ = c.offsets.empty() ? 0 : c.offsets.size() - 1;
                            data_ = c.offsets.data();
                            bytes_ = &c;
                        },
                        [&](const auto& c) {
                            rows_ = c.data.size();
                            data_ = c.data.data();
                        }},
               column.storage());
}

void NativeCellReader::assign_bytes(std::size_t row, Value& out) const {
    // into() has already found row below rows_, which is one less than the number of offsets, so
    // offsets row and row + 1 both exist.
    const auto [begin, end] = bytes_range(*bytes_, row);
    out.assign_bytes(bytes_->values.data() + begin, bytes_->values.data() + end);
}

// Reached from get() after the same row test as in into(); the bytes are copied into a new vector,
// so the Value does not depend on the column afterwards.
Value NativeCellReader::bytes_at(std::size_t row) const {
    const auto [begin, end] = bytes_range(*bytes_, row);
    return Value::bytes(std::vector<uint8_t>(bytes_->values.begin() + begin, bytes_->values.begin() + end));
}

bool native_cell_into(const NativeColumn& column, std::size_t row, Value& out) {
    // Sets up a reader for this one cell. A loop over many rows of one column does better to keep
    // a NativeCellReader, which picks the arrays once.
    return NativeCellReader(column).into(row, out);
}

// Copies rows start up to but not including end, so equal bounds give a column of no rows. The
// result owns its arrays and starts again at row 0.
NativeColumn NativeColumn::slice(std::size_t start, std::size_t end) const {
    if (start > end) invariant_failed("native column slice start past end");
    return std::visit(
        Overload{[&](const NativeBytes& c) {
                     // There is one offset more than there are rows, so end may equal the row
                     // count and still have an offset. A Bytes column without offsets has no
                     // slice, not even an empty one.
                     if (start >= c.offsets.size() || end >= c.offsets.size()) {
                         invariant_failed("native column slice outside the column");
                     }
                     // Offsets are rebased so that the copied bytes start at 0: from {0, 2, 2, 3,
                     // 7}, rows 1 to 3 have base 2 and last 3, and give offsets {0, 0, 1} with one
                     // byte of values.
                     const uint32_t base = c.offsets[start];
                     const uint32_t last = c.offsets[end];
                     if (base > last || last > c.values.size()) {
                         invariant_failed("native bytes column offsets out of range");
                     }
                     NativeBytes out;
                     out.offsets.reserve(end - start + 1);
                     for (std::size_t i = start; i <= end; ++i) {
                         // An offset below base would wrap in the subtraction that follows. The
                         // order of neighbouring offsets is not tested here; bytes_range does that
                         // when a row is read.
                         if (c.offsets[i] < base) invariant_failed("native bytes column offsets out of range");
                         out.offsets.push_back(c.offsets[i] - base);
                     }
                     out.values.assign(c.values.begin() + base, c.values.begin() + last);
                     out.validity = slice_validity(c.validity, start, end);
                     return NativeColumn(std::move(out));
                 },
                 [&](const auto& c) {
                     // start is known to be no larger than end, so this one test bounds both.
                     if (end > c.data.size()) invariant_failed("native column slice outside the column");
                     std::decay_t<decltype(c)> out;
                     out.data.assign(c.data.begin() + static_cast<std::ptrdiff_t>(start),
                                     c.data.begin() + static_cast<std::ptrdiff_t>(end));
                     out.validity = slice_validity(c.validity, start, end);
                     return NativeColumn(std::move(out));
                 }},
        storage_);
}

// The first column sets the kind, and columns of another kind are passed over. Both the counting
// pass and the copying pass must skip the same columns, or the bitmap would no longer line up with
// the data. An empty list gives a default column, as there is no kind to take.
Result<NativeColumn> NativeColumn::concat(std::span<const NativeColumn> columns) {
    if (columns.empty()) return NativeColumn();
    const NativeKind kind = columns.front().kind();
    std::size_t total_rows = 0;
    uint64_t total_bytes = 0;
    for (const NativeColumn& column : columns) {
        if (column.kind() != kind) continue;
        total_rows += column.rows();
        // Counts a column's whole values array, including bytes its offsets do not reach, so the
        // total is at least what will be appended and the reservation made from it is large
        // enough.
        if (kind == NativeKind::Bytes) total_bytes += std::get<NativeBytes>(column.storage_).values.size();
    }
    if (total_bytes > kNativeBytesLimit) return fail(native_bytes_limit_error(total_bytes));

    // Sized for all rows before copying, since copy_bits writes into it by index. The counter
    // below is the next free row of the result and is shared by all calls of copy_bits, so that
    // must run once for each column, in the order the data is appended.
    NativeArray<uint8_t> validity((total_rows + 7) / 8, 0);
    std::size_t row = 0;
    // Whole bytes of bits while the rows so far fill whole bytes (a long
    // column followed by a short one, most often), bit by bit after that.
    auto copy_bits = [&](const NativeColumn& column) {
        const std::span<const uint8_t> bits = column.validity();
        std::size_t i = 0;
        // After a column of 16 rows, row is 16 and the next column's bits can go straight into
        // byte 2 onwards. If that column has 5 rows, row becomes 21 and a column after it is
        // copied bit by bit.
        if (row % 8 == 0) {
            // A last byte that is only partly used is left to the loop below, so stray bits past
            // the column's end cannot mark rows of the next column as valid. The bitmap's own size
            // also caps the copy.
            const std::size_t whole = std::min(column.rows() / 8, bits.size());
            std::copy_n(bits.begin(), whole, validity.begin() + static_cast<std::ptrdiff_t>(row / 8));
            i = whole * 8;
            row += i;
        }
        for (; i < column.rows(); ++i, ++row) {
            if (column.is_valid(i)) set_validity_bit(validity, row);
        }
    };
    // Makes the right variant alternative active, so the visit below takes the branch for this
    // kind, and for Bytes supplies the leading 0 that later offsets follow.
    NativeColumn out = all_null(kind, 0);
    std::visit(Overload{[&](NativeBytes& dst) {
                            dst.offsets.reserve(total_rows + 1);
                            dst.values.reserve(total_bytes);
                            for (const NativeColumn& column : columns) {
                                if (column.kind() != kind) continue;
                                const auto& src = std::get<NativeBytes>(column.storage_);
                                // Fewer than two offsets means no rows. Such a column has to leave
                                // here, because the count below would wrap for one without
                                // offsets.
                                if (src.offsets.size() < 2) {
                                    copy_bits(column);
                                    continue;
                                }
                                // The column's values are one stretch: copied at once, its
                                // offsets moved to where the stretch lands.
                                const std::size_t rows = src.offsets.size() - 1;
                                const uint32_t first = src.offsets[0];
                                // The first offset need not be 0, so the stretch to copy runs from
                                // the first to the last offset, and both are tested before they
                                // are used as iterators.
                                if (first > src.offsets[rows] || src.offsets[rows] > src.values.size()) {
                                    invariant_failed("native bytes column offsets out of range");
                                }
                                // Taken before the insert, while the size is still where the new
                                // stretch will start.
                                const uint32_t base = static_cast<uint32_t>(dst.values.size());
                                dst.values.insert(dst.values.end(), src.values.begin() + first,
                                                  src.values.begin() + src.offsets[rows]);
                                const std::size_t at = dst.offsets.size();
                                dst.offsets.resize(at + rows);
                                uint32_t* out = dst.offsets.data() + at;
                                // Starts at 1 because the column's first offset would repeat the
                                // last offset already in the result.
                                for (std::size_t i = 1; i <= rows; ++i) {
                                    // The earlier test covers just the two ends; an offset out of
                                    // order in between could still fall below first and wrap.
                                    if (src.offsets[i - 1] > src.offsets[i]) {
                                        invariant_failed("native bytes column offsets out of range");
                                    }
                                    // With 5 bytes already in the result and source offsets {2, 4,
                                    // 7}, bytes 2 to 7 are appended and the new offsets are 4 - 2
                                    // + 5 = 7 and 7 - 2 + 5 = 10.
                                    out[i - 1] = src.offsets[i] - first + base;
                                }
                                copy_bits(column);
                            }
                            // Moved only after the last column, because copy_bits fills this
                            // bitmap through a reference until then.
                            dst.validity = std::move(validity);
                        },
                        [&](auto& dst) {
                            using T = std::decay_t<decltype(dst)>;
                            dst.data.reserve(total_rows);
                            for (const NativeColumn& column : columns) {
                                if (column.kind() != kind) continue;
                                const auto& src = std::get<T>(column.storage_);
                                dst.data.insert(dst.data.end(), src.data.begin(), src.data.end());
                                copy_bits(column);
                            }
                            dst.validity = std::move(validity);
                        }},
               out.storage_);
    return out;
}

// The caller passes in the validity. The data is copied even for a null row, so what lay under the
// null is kept and not set to zero.
NativeColumn NativeColumn::take_row(std::size_t p, bool valid) const {
    // Each array built at its size, straight into the column's storage: a
    // point read takes one row of every projected column.
    const uint8_t validity = valid ? 1 : 0;
    return std::visit(Overload{[&](const NativeBytes& src) -> NativeColumn {
                                   if (p + 1 >= src.offsets.size()) {
                                       invariant_failed("native column take outside the column");
                                   }
                                   const auto [begin, end] = bytes_range(src, p);
                                   return NativeColumn(
                                       std::in_place_type<NativeBytes>, NativeArray<uint32_t>{0, end - begin},
                                       NativeArray<uint8_t>(src.values.begin() + begin, src.values.begin() + end),
                                       NativeArray<uint8_t>{validity});
                               },
                               [&](const auto& c) -> NativeColumn {
                                   if (p >= c.data.size()) invariant_failed("native column take outside the column");
                                   using Kind = std::decay_t<decltype(c)>;
                                   // Braces make a one-element array holding the value;
                                   // parentheses could read a number as a size. decltype of the
                                   // member gives its declared type, without the const of c.
                                   return NativeColumn(std::in_place_type<Kind>, decltype(c.data){c.data[p]},
                                                       NativeArray<uint8_t>{validity});
                               }},
                      storage_);
}

// Rows come out in the order of positions, and a repeated position repeats its row: {5, 2, 2}
// gives three rows. An empty list takes the general path below and gives a column of no rows in
// the same kind.
Result<NativeColumn> NativeColumn::take(std::span<const std::size_t> positions) const {
    // One row, as a point read takes it from each column: its cell copied
    // straight, without the passes a batch of rows needs.
    if (positions.size() == 1) return take_row(positions[0], is_valid(positions[0]));
    // A stretch of rows, as a key range selects them: copied whole, after
    // the checks the row-by-row copy makes on each row.
    if (one_stretch(positions)) {
        const std::size_t first = positions.front();
        // Cannot wrap, since one_stretch refuses a run that ends at the largest index.
        const std::size_t end = positions.back() + 1;
        if (const auto* src = std::get_if<NativeBytes>(&storage_)) {
            if (end >= src->offsets.size()) invariant_failed("native column take outside the column");
            for (std::size_t p = first; p < end; ++p) {
                if (src->offsets[p] > src->offsets[p + 1]) invariant_failed("native bytes column offsets out of range");
            }
            // With the offsets known to be in order, the last one is the largest, so this single
            // test bounds the whole stretch.
            if (src->offsets[end] > src->values.size()) invariant_failed("native bytes column offsets out of range");
        } else if (end > rows()) {
            invariant_failed("native column take outside the column");
        }
        // No limit test is needed on this path: each row is taken once, so the result cannot hold
        // more bytes than the source. Below, repeated positions can make it larger.
        return slice(first, end);
    }
    NativeArray<uint8_t> validity((positions.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < positions.size(); ++i) {
        if (is_valid(positions[i])) set_validity_bit(validity, i);
    }
    if (const auto* src = std::get_if<NativeBytes>(&storage_)) {
        // Two passes: the first checks each range and adds up the bytes, the second copies. The
        // sum is 64 bits wide because repeated rows can take it beyond what 32-bit offsets
        // express.
        uint64_t total = 0;
        for (std::size_t p : positions) {
            if (p + 1 >= src->offsets.size()) invariant_failed("native column take outside the column");
            const auto [begin, end] = bytes_range(*src, p);
            total += end - begin;
        }
        // Tested before anything is reserved. Too many bytes is an error the caller receives,
        // while a position outside the column is a broken invariant.
        if (total > kNativeBytesLimit) return fail(native_bytes_limit_error(total));
        NativeBytes out;
        out.offsets.reserve(positions.size() + 1);
        out.offsets.push_back(0);
        out.values.reserve(total);
        for (std::size_t p : positions) {
            const auto [begin, end] = bytes_range(*src, p);
            out.values.insert(out.values.end(), src->values.begin() + begin, src->values.begin() + end);
            // The offset is the size after the append, so a null or empty row repeats the one
            // before it.
            out.offsets.push_back(static_cast<uint32_t>(out.values.size()));
        }
        out.validity = std::move(validity);
        return NativeColumn(std::move(out));
    }
    // Bytes has already returned above; its arm is there because std::visit needs a callable for
    // each alternative.
    return std::visit(Overload{[&](const NativeBytes&) -> NativeColumn { return NativeColumn(); },
                               [&](const auto& c) -> NativeColumn {
                                   // A fresh column of the kind: copying the source
                                   // first would copy every row to keep a few.
                                   std::decay_t<decltype(c)> out;
                                   out.data.reserve(positions.size());
                                   for (std::size_t p : positions) {
                                       if (p >= c.data.size()) invariant_failed("native column take outside the column");
                                       out.data.push_back(c.data[p]);
                                   }
                                   out.validity = std::move(validity);
                                   return NativeColumn(std::move(out));
                               }},
                      storage_);
}

namespace {

// One template serves both the writer and the sizer, so the size computed comes from the same
// sequence of calls as the bytes written. A field added here reaches both, but decode has to be
// changed by hand to match.
template <class Sink>
void encode_column(const NativeColumn::Storage& storage, Sink& out) {
    // The position of the alternative in Storage is the tag on the wire, so reordering the variant
    // changes the format and the case numbers in decode.
    out.put_variant(static_cast<uint32_t>(storage.index()));
    std::visit(Overload{[&](const NativeInt64& c) {
                            out.put_len(c.data.size());
                            for (int64_t v : c.data) out.put_i64(v);
                            out.put_bytes(c.validity);
                        },
                        [&](const NativeFloat64& c) {
                            out.put_len(c.data.size());
                            for (double v : c.data) out.put_f64(v);
                            out.put_bytes(c.validity);
                        },
                        [&](const NativeBool& c) {
                            out.put_bytes(c.data);
                            out.put_bytes(c.validity);
                        },
                        [&](const NativeBytes& c) {
                            // Writes the number of offsets, not the number of rows: three rows
                            // write 4. This lets a column without any offsets come back as it was.
                            out.put_len(c.offsets.size());
                            for (uint32_t v : c.offsets) out.put_u32(v);
                            out.put_bytes(c.values);
                            out.put_bytes(c.validity);
                        }},
               storage);
}

// Copies the bytes into a vector of their own, so the decoded column does not depend on the
// reader's input. A read error is passed on unchanged.
platform::CodecResult<std::vector<uint8_t>> read_byte_vector(platform::BinaryReader& in) {
    auto bytes = in.bytes();
    if (!bytes) return tl::make_unexpected(bytes.error());
    return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

}  // namespace

void NativeColumn::encode(platform::BinaryWriter& out) const { encode_column(storage_, out); }
void NativeColumn::encode(platform::BinarySizer& out) const { encode_column(storage_, out); }

// Reads the fields in the order encode_column writes them and stops at the first one that fails,
// returning its error. The reader has then already moved past the fields before it.
platform::CodecResult<NativeColumn> NativeColumn::decode(platform::BinaryReader& in) {
    using platform::CodecResult;
    auto variant = in.variant(4);
    if (!variant) return tl::make_unexpected(variant.error());
    switch (*variant) {
        case 0: {
            auto data = platform::read_list<int64_t>(in, [](auto& r) { return r.i64(); });
            if (!data) return tl::make_unexpected(data.error());
            auto validity = read_byte_vector(in);
            if (!validity) return tl::make_unexpected(validity.error());
            return NativeColumn(NativeInt64{std::move(*data), std::move(*validity)});
        }
        case 1: {
            auto data = platform::read_list<double>(in, [](auto& r) { return r.f64(); });
            if (!data) return tl::make_unexpected(data.error());
            auto validity = read_byte_vector(in);
            if (!validity) return tl::make_unexpected(validity.error());
            return NativeColumn(NativeFloat64{std::move(*data), std::move(*validity)});
        }
        case 2: {
            auto data = read_byte_vector(in);
            if (!data) return tl::make_unexpected(data.error());
            auto validity = read_byte_vector(in);
            if (!validity) return tl::make_unexpected(validity.error());
            return NativeColumn(NativeBool{std::move(*data), std::move(*validity)});
        }
        // Takes the tag left after the three numeric kinds, which is Bytes, with its offsets
        // first, then values, then validity.
        default: {
            auto offsets = platform::read_list<uint32_t>(in, [](auto& r) { return r.u32(); });
            if (!offsets) return tl::make_unexpected(offsets.error());
            auto values = read_byte_vector(in);
            if (!values) return tl::make_unexpected(values.error());
            auto validity = read_byte_vector(in);
            if (!validity) return tl::make_unexpected(validity.error());
            return NativeColumn(NativeBytes{std::move(*offsets), std::move(*values), std::move(*validity)});
        }
    }
}

// Each id gets an entry, even where the column has no value at this row or is too short: the entry
// is then an explicit Null. If an id occurs twice, the later column wins.
ColumnMap row_from_columns(std::span<const std::pair<uint16_t, NativeColumn>> columns, std::size_t row) {
    ColumnMap out;
    out.reserve(columns.size());
    for (const auto& [id, column] : columns) {
        std::optional<Value> cell = column.get(row);
        out.insert_or_assign(id, cell ? std::move(*cell) : Value::null());
    }
    return out;
}

// Finds the smallest and largest valid value and counts the others as nulls. When no row counts,
// min and max are left as ColumnStats starts them, so an all-null column is distinct from one
// whose smallest value is 0.
ColumnStats column_stats(const NativeColumn& column) {
    ColumnStats stats;
    const std::size_t n = column.rows();
    std::visit(
        Overload{[&](const NativeInt64& c) {
                     std::optional<int64_t> lo, hi;
                     for (std::size_t i = 0; i < n; ++i) {
                         if (!column.is_valid(i)) {
                             ++stats.null_count;
                             continue;
                         }
                         const int64_t v = c.data[i];
                         // The first valid value passes both tests and becomes both bounds, so hi
                         // is set whenever lo is, and testing lo alone is enough further down.
                         if (!lo || v < *lo) lo = v;
                         if (!hi || v > *hi) hi = v;
                     }
                     if (lo) {
                         // The bounds are compared as numbers and turned into bytes only here. The
                         // bytes are the plain two's complement pattern, so -1 becomes eight 0xFF
                         // bytes and does not sort below 0 as bytes.
                         stats.min = be_bytes(static_cast<uint64_t>(*lo));
                         stats.max = be_bytes(static_cast<uint64_t>(*hi));
                     }
                 },
                 [&](const NativeFloat64& c) {
                     std::optional<double> lo, hi;
                     for (std::size_t i = 0; i < n; ++i) {
                         // NaN counts as a null here although its row is valid. Comparisons with
                         // NaN are false, so one that came first would stay as both bounds and
                         // hide every later value.
                         if (!column.is_valid(i) || std::isnan(c.data[i])) {
                             ++stats.null_count;
                             continue;
                         }
                         const double v = c.data[i];
                         if (!lo || v < *lo) lo = v;
                         if (!hi || v > *hi) hi = v;
                     }
                     if (lo) {
                         // Stores the bit pattern of the double, not a rounded integer: 1.0
                         // becomes 3F F0 followed by six zero bytes.
                         stats.min = be_bytes(std::bit_cast<uint64_t>(*lo));
                         stats.max = be_bytes(std::bit_cast<uint64_t>(*hi));
                     }
                 },
                 [&](const NativeBool& c) {
                     bool any = false, any_false = false, any_true = false;
                     for (std::size_t i = 0; i < n; ++i) {
                         if (!column.is_valid(i)) {
                             ++stats.null_count;
                             continue;
                         }
                         any = true;
                         (c.data[i] != 0 ? any_true : any_false) = true;
                     }
                     if (any) {
                         // One byte for each bound: only false gives 0 and 0, only true gives 1
                         // and 1, and a mixture gives 0 and 1. The any flag keeps a column without
                         // valid rows from getting bounds.
                         stats.min = std::vector<uint8_t>{static_cast<uint8_t>(any_false ? 0 : 1)};
                         stats.max = std::vector<uint8_t>{static_cast<uint8_t>(any_true ? 1 : 0)};
                     }
                 },
                 [&](const NativeBytes& c) {
                     // The bounds are views into the column's values while scanning, so a new
                     // minimum or maximum costs no allocation; they are copied once at the end.
                     std::optional<std::span<const uint8_t>> lo, hi;
                     const std::span<const uint8_t> values = c.values;
                     for (std::size_t i = 0; i < n; ++i) {
                         if (!column.is_valid(i)) {
                             ++stats.null_count;
                             continue;
                         }
                         const auto [begin, end] = bytes_range(c, i);
                         const auto v = values.subspan(begin, end - begin);
                         // Compares unsigned bytes from the left, and a value that is a prefix of
                         // another sorts first: "ab" is below "abc", and an empty value is below
                         // both. The bounds are kept at full length, not cut.
                         if (!lo || std::lexicographical_compare(v.begin(), v.end(), lo->begin(), lo->end())) lo = v;
                         if (!hi || std::lexicographical_compare(hi->begin(), hi->end(), v.begin(), v.end())) hi = v;
                     }
                     if (lo) {
                         stats.min = std::vector<uint8_t>(lo->begin(), lo->end());
                         stats.max = std::vector<uint8_t>(hi->begin(), hi->end());
                     }
                 }},
        column.storage());
    return stats;
}

// Combines the column's statistics with a row id range that is taken as given and not compared
// with the number of rows.
PageStat page_stat(const NativeColumn& column, uint64_t first_row_id, uint64_t last_row_id) {
    ColumnStats stats = column_stats(column);
    PageStat page;
    page.first_row_id = first_row_id;
    page.last_row_id = last_row_id;
    page.null_count = stats.null_count;
    // Counts all rows, nulls included, so the valid ones are row_count less null_count, with NaN
    // rows already among the nulls.
    page.row_count = static_cast<uint32_t>(column.rows());
    page.min = std::move(stats.min);
    page.max = std::move(stats.max);
    return page;
}

// Looks only at whether a value is null, not at its kind. from_values is stricter: an Int64 in a
// Bool column has its bit set here but is a null row there.
std::vector<uint8_t> validity_from_values(std::span<const Value> values) {
    std::vector<uint8_t> bits((values.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!values[i].is_null()) set_validity_bit(bits, i);
    }
    return bits;
}

// The bits past n are cleared, as slice_validity does: n of 10 gives 0xFF and 0x03. With n of 0
// the bitmap is empty, and the remainder test keeps back() from being called on it.
std::vector<uint8_t> all_valid_bitmap(std::size_t n) {
    std::vector<uint8_t> bits((n + 7) / 8, 0xFF);
    if (n % 8 != 0) bits.back() = static_cast<uint8_t>((1u << (n % 8)) - 1);
    return bits;
}

// Shared by concat and take so that both report the limit alike; requested is the total number of
// value bytes the result would have needed.
Error native_bytes_limit_error(uint64_t requested) {
    return Error::resource_limit_exceeded("native bytes column values", requested, kNativeBytesLimit);
}

}  // namespace rerazuder::core
