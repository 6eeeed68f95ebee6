#include "core/src/commit/packed_run_rows.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>
#include <optional>
#include <ranges>
#include <utility>

#include "core/src/commit/core_transaction.h"
#include "platform/src/binary_codec.h"
#include "platform/src/huge_pages.h"
#include "platform/src/invariant.h"

namespace rerazuder::core {

namespace {

// A record's leading row count.
constexpr std::uint64_t kRecordHeaderBytes = 8;
// Row::encode's layout: row id, then the commit epoch.
constexpr std::size_t kEpochOffset = 8;

// Room reserved past a record's limit: the row that takes a record past it
// is encoded into this room before it moves to a record of its own, so the
// record is not grown (a copy of its 24 MiB beside it, resident at once)
// for a row of up to this many bytes. Reserved only: no page of it is
// resident unless written.
constexpr std::size_t kCrossingRowRoom = std::size_t{4} << 20;

// The bytes are this object's own encoding: a failure to read them back is
// a fault of the encoder, never of input.
template <class T>
T read_back(platform::CodecResult<T> read) {
    if (!read) platform::invariant_failed("packed run rows do not decode");
    return std::move(*read);
}

// A row's cells read in place from its encoding: the column ids and the
// bytes of values of a fixed width or of a byte string (a text, bytes or
// JSON) are read straight from the bytes, a value of any other kind through
// its decoder. A row's columns are read one at a time, each past the cells
// before it, so the cells before a wide row's last are passed over often.
class CellWalk {
public:
    // Row::encode's layout: row id, commit epoch, then the cell count.
    explicit CellWalk(std::span<const std::uint8_t> row)
        : row_(row), at_(kCellsOffset), cells_left_(platform::load_le<std::uint64_t>(row, kCellsOffset - 8)) {}

    // The value of `column_id` decoded onto `held`'s end, null when the row
    // has none. A row's cells are encoded once each, ascending by column id.
    const Value* find(std::uint16_t column_id, std::vector<Value>& held) {
        for (; cells_left_ != 0; --cells_left_) {
            const auto column = platform::load_le<std::uint16_t>(row_, at_);
            if (column > column_id) return nullptr;
            at_ += 2;
            if (column == column_id) return &value_onto(held);
            skip_value();
        }
        return nullptr;
    }

    // The bytes of `column_id`'s byte string read in place into `out`, of
    // null data when the row has none or holds a null; false when the cell
    // holds a value of another kind.
    bool find_bytes(std::uint16_t column_id, std::span<const std::uint8_t>& out) {
        out = {};
        for (; cells_left_ != 0; --cells_left_) {
            const auto column = platform::load_le<std::uint16_t>(row_, at_);
            if (column > column_id) return true;
            at_ += 2;
            if (column == column_id) {
                const ValueKind kind = kind_here();
                if (kind == ValueKind::Null) return true;
                if (kind != ValueKind::Bytes) return false;
                out = row_.subspan(at_ + 12, byte_string_length());
                return true;
            }
            skip_value();
        }
        return true;
    }

    // Past the value after the column id read last.
    void skip_value() {
        const ValueKind kind = kind_here();
        // The usual cell before another: an integer or a real.
        if (kind == ValueKind::Int64 || kind == ValueKind::Float64) {
            if (row_.size() - at_ < 12) platform::invariant_failed("packed run rows do not decode");
            at_ += 12;
            return;
        }
        std::uint64_t width = 0;
        if (const std::optional<std::size_t> fixed = Value::fixed_encoded_width(kind)) {
            width = *fixed;
        } else if (kind == ValueKind::Bytes || kind == ValueKind::Json) {
            width = 8 + byte_string_length();
        } else {
            (void)read_back(decode());
            return;
        }
        if (width > row_.size() - at_ - 4) platform::invariant_failed("packed run rows do not decode");
        at_ += 4 + width;
    }

    // The value after the column id read last, decoded onto `held`'s end: a
    // byte string built in place, a value of any other kind moved there from
    // value(). Inlined into the column read, so that a value costs no call.
    [[gnu::always_inline]] const Value& value_onto(std::vector<Value>& held) {
        if (kind_here() != ValueKind::Bytes) return held.emplace_back(value());
        Value& bytes = held.emplace_back();
        bytes_into(bytes);
        return bytes;
    }

private:
    static constexpr std::size_t kCellsOffset = 24;

    // The value after the column id read last. An integer, a real and a
    // byte string are built straight from their bytes, a value of any other
    // kind taken from its decoder's result.
    [[gnu::always_inline]] Value value() {
        const ValueKind kind = kind_here();
        switch (kind) {
            case ValueKind::Int64: {
                const auto bits = platform::load_le<std::uint64_t>(row_, at_ + 4);
                at_ += 12;
                return Value::int64(static_cast<std::int64_t>(bits));
            }
            case ValueKind::Float64: {
                const auto bits = platform::load_le<std::uint64_t>(row_, at_ + 4);
                at_ += 12;
                return Value::float64(std::bit_cast<double>(bits));
            }
            case ValueKind::Bytes: {
                Value bytes;
                bytes_into(bytes);
                return bytes;
            }
            case ValueKind::Json: {
                const std::uint64_t length = byte_string_length();
                const std::uint8_t* first = row_.data() + at_ + 12;
                at_ += 12 + length;
                return Value::json(std::vector<std::uint8_t>(first, first + length));
            }
            default: {
                platform::CodecResult<Value> decoded = decode();
                if (!decoded) platform::invariant_failed("packed run rows do not decode");
                return std::move(*decoded);
            }
        }
    }

    // The byte string at the walk's position into `out`, which keeps its
    // buffer when it holds bytes already.
    [[gnu::always_inline]] void bytes_into(Value& out) {
        const std::uint64_t length = byte_string_length();
        const std::uint8_t* first = row_.data() + at_ + 12;
        at_ += 12 + length;
        out.assign_bytes(first, first + length);
    }

    // The kind at the walk's position. A number past the kinds is taken for
    // one that only its decoder reads, which then refuses it.
    ValueKind kind_here() const {
        const auto index = platform::load_le<std::uint32_t>(row_, at_);
        return index < kValueKindCount ? static_cast<ValueKind>(index) : ValueKind::GeneratedEmbedding;
    }

    // The length of the byte string whose kind is at the walk's position,
    // checked against the bytes after it.
    std::uint64_t byte_string_length() const {
        const auto length = platform::load_le<std::uint64_t>(row_, at_ + 4);
        if (length > row_.size() - at_ - 12) platform::invariant_failed("packed run rows do not decode");
        return length;
    }

    platform::CodecResult<Value> decode() {
        platform::BinaryReader in(row_.subspan(at_));
        platform::CodecResult<Value> decoded = Value::decode(in);
        at_ = row_.size() - in.remaining();
        return decoded;
    }

    std::span<const std::uint8_t> row_;
    std::size_t at_;
    std::uint64_t cells_left_;
};

}  // namespace

bool cells_in_row_order(std::span<const Cell> cells) {
    return std::ranges::adjacent_find(cells, std::ranges::greater_equal{}, &Cell::column_id) == cells.end();
}

PackedRunRows PackedRunRows::of(std::span<const Row> rows) {
    PackedRunRows out;
    for (const Row& row : rows) out.append(row);
    return out;
}

void PackedRunRows::seal() {
    if (!filling_) return;
    Record& record = records_.back();
    record.bytes = filling_->take();
    filling_.reset();
    platform::store_le<std::uint64_t>(record.bytes, 0, record.rows);
}

void PackedRunRows::begin_filling() {
    // Reserved whole: pages are only resident once written, and a record
    // then never moves while it fills. A record fills 24 MiB in order.
    filling_.emplace(kSpilledChunkLimit + kCrossingRowRoom);
    platform::advise_huge_pages(filling_->view().data(), kSpilledChunkLimit);
}

void PackedRunRows::start_record() {
    seal();
    begin_filling();
    filling_->put_u64(0);
    records_.push_back(Record{});
}

std::span<const std::uint8_t> PackedRunRows::record_bytes(std::size_t record) const {
    if (filling_ && record + 1 == records_.size()) return filling_->view();
    return records_.at(record).bytes;
}

template <class Encode, class Columns>
void PackedRunRows::append_encoded(Encode encode, const Columns& columns) {
    if (taken_) platform::invariant_failed("packed run rows appended after their records were taken");
    if (records_.empty()) {
        start_record();
    } else if (!filling_) {
        // Sealed by a change in place and appended to again: filled anew
        // from its bytes.
        Record& sealed = records_.back();
        begin_filling();
        filling_->put_raw(sealed.bytes);
        std::vector<std::uint8_t>().swap(sealed.bytes);
    }
    // Encoded first and measured after: a row that takes its record past
    // the limit is moved to a record of its own, which costs a copy once a
    // record instead of a measure of every row.
    std::size_t offset = filling_->size();
    encode(*filling_);
    const std::uint64_t row_bytes = filling_->size() - offset;
    if (offset + row_bytes > kSpilledChunkLimit && records_.back().rows > 0) {
        const std::span<const std::uint8_t> encoding = filling_->view().subspan(offset);
        std::vector<std::uint8_t> moved(encoding.begin(), encoding.end());
        seal();
        records_.back().bytes.resize(offset);
        start_record();
        offset = filling_->size();
        filling_->put_raw(moved);
    }
    if (kRecordHeaderBytes + row_bytes > kSpilledChunkLimit && oversized_record_ == 0) {
        oversized_record_ = kRecordHeaderBytes + row_bytes;
        records_before_oversized_ = records_.size() - 1;
    }
    locations_.push_back(Location{static_cast<std::uint32_t>(records_.size() - 1), static_cast<std::uint32_t>(offset)});
    ++records_.back().rows;
    if (!std::ranges::equal(last_columns_, columns)) {
        last_columns_.assign(std::ranges::begin(columns), std::ranges::end(columns));
        std::vector<std::uint16_t> merged;
        std::ranges::set_union(column_ids_, last_columns_, std::back_inserter(merged));
        column_ids_ = std::move(merged);
    }
}

void PackedRunRows::append(const Row& row) {
    append_encoded([&](platform::BinaryWriter& out) { row.encode(out); },
                   row.columns | std::views::transform([](const auto& cell) { return cell.first; }));
}

void PackedRunRows::append_cells(std::uint64_t row_id, std::span<const Cell> cells) {
    append_encoded(
        [&](platform::BinaryWriter& out) {
            encode_row_form(out, row_id, 0, cells,
                            [](const Cell& cell) { return std::pair<std::uint16_t, const Value&>(cell.column_id, cell.value); },
                            false);
        },
        cells | std::views::transform(&Cell::column_id));
}

std::span<const std::uint8_t> PackedRunRows::encoded(std::size_t row) const {
    if (taken_) platform::invariant_failed("packed run rows read after their records were taken");
    const Location at = locations_.at(row);
    return record_bytes(at.record).subspan(at.offset);
}

std::uint64_t PackedRunRows::row_id(std::size_t row) const { return platform::load_le<std::uint64_t>(encoded(row)); }

void PackedRunRows::set_row_id(std::size_t row, std::uint64_t row_id) {
    if (taken_) platform::invariant_failed("packed run rows changed after their records were taken");
    seal();
    const Location at = locations_.at(row);
    platform::store_le<std::uint64_t>(records_[at.record].bytes, at.offset, row_id);
}

void PackedRunRows::set_row_ids(std::uint64_t first) {
    if (taken_) platform::invariant_failed("packed run rows changed after their records were taken");
    seal();
    std::uint64_t row_id = first;
    for (const Location at : locations_) platform::store_le<std::uint64_t>(records_[at.record].bytes, at.offset, row_id++);
}

void PackedRunRows::set_committed_epoch(std::uint64_t epoch) {
    if (taken_) platform::invariant_failed("packed run rows changed after their records were taken");
    seal();
    for (const Location at : locations_) {
        platform::store_le<std::uint64_t>(records_[at.record].bytes, at.offset + kEpochOffset, epoch);
    }
}

Row PackedRunRows::row(std::size_t row) const {
    platform::BinaryReader in(encoded(row));
    return read_back(Row::decode(in));
}

void PackedRunRows::drain(const std::function<void(Row&&)>& visit) {
    if (taken_) platform::invariant_failed("packed run rows drained after their records were taken");
    seal();
    for (std::size_t at = 0; at < locations_.size(); ++at) {
        visit(row(at));
        const std::uint32_t record = locations_[at].record;
        if (at + 1 == locations_.size() || locations_[at + 1].record != record) {
            std::vector<std::uint8_t>().swap(records_[record].bytes);
        }
    }
    *this = PackedRunRows();
}

std::uint64_t PackedRunRows::committed_epoch(std::size_t row) const {
    return platform::load_le<std::uint64_t>(encoded(row).subspan(kEpochOffset));
}

bool PackedRunRows::deleted(std::size_t row) const {
    // Row::encode ends a row with its deleted flag.
    const Location at = locations_.at(row);
    if (taken_) platform::invariant_failed("packed run rows read after their records were taken");
    const std::span<const std::uint8_t> bytes = record_bytes(at.record);
    return bytes[row_end(row, bytes) - 1] != 0;
}

std::size_t PackedRunRows::row_end(std::size_t row, std::span<const std::uint8_t> record) const {
    const bool next_in_record = row + 1 < locations_.size() && locations_[row + 1].record == locations_[row].record;
    return next_in_record ? locations_[row + 1].offset : record.size();
}

// Inlined into each reader, so that a row costs the reader's work alone.
template <class Visit>
[[gnu::always_inline]] inline void PackedRunRows::for_each_encoded(std::size_t start, std::size_t end, Visit visit) const {
    if (taken_) platform::invariant_failed("packed run rows read after their records were taken");
    if (start > end || end > locations_.size()) platform::invariant_failed("packed run rows read past their last");
    // A stretch of rows lies mostly in one record: its bytes are found once
    // for the rows of each record, not once a row.
    std::optional<std::uint32_t> record;
    std::span<const std::uint8_t> bytes;
    for (std::size_t i = start; i < end; ++i) {
        const Location at = locations_[i];
        if (record != at.record) {
            record = at.record;
            bytes = record_bytes(at.record);
        }
        visit(i, at.offset, bytes);
    }
}

void PackedRunRows::heads(std::size_t start, std::size_t end, const RowHeads& out) const {
    const std::size_t n = end < start ? 0 : end - start;
    if ((!out.row_ids.empty() && out.row_ids.size() != n) ||
        (!out.committed_epochs.empty() && out.committed_epochs.size() != n) ||
        (!out.deleted.empty() && out.deleted.size() != n)) {
        platform::invariant_failed("packed run rows' heads read into spans of another length");
    }
    // A row ends with its deleted flag (Row::encode).
    for_each_encoded(start, end, [&](std::size_t i, std::size_t offset, std::span<const std::uint8_t> bytes) {
        if (!out.row_ids.empty()) out.row_ids[i - start] = platform::load_le<std::uint64_t>(bytes, offset);
        if (!out.committed_epochs.empty()) {
            out.committed_epochs[i - start] = platform::load_le<std::uint64_t>(bytes, offset + kEpochOffset);
        }
        if (!out.deleted.empty()) out.deleted[i - start] = bytes[row_end(i, bytes) - 1] != 0 ? 1 : 0;
    });
}

void PackedRunRows::column_cells(std::size_t start, std::size_t end, std::uint16_t column_id,
                                 std::vector<Value>& held, std::vector<const Value*>& refs) const {
    // Reserved whole before the first value, so that no reference moves.
    const std::size_t n = end < start ? 0 : end - start;
    held.reserve(held.size() + n);
    refs.reserve(refs.size() + n);
    for_each_encoded(start, end, [&](std::size_t, std::size_t offset, std::span<const std::uint8_t> bytes) {
        refs.push_back(CellWalk(bytes.subspan(offset)).find(column_id, held));
    });
}

bool PackedRunRows::column_byte_cells(std::size_t start, std::size_t end, std::uint16_t column_id,
                                      std::vector<std::span<const std::uint8_t>>& cells) const {
    cells.reserve(cells.size() + (end < start ? 0 : end - start));
    bool in_place = true;
    for_each_encoded(start, end, [&](std::size_t, std::size_t offset, std::span<const std::uint8_t> bytes) {
        if (!in_place) return;
        std::span<const std::uint8_t> cell;
        in_place = CellWalk(bytes.subspan(offset)).find_bytes(column_id, cell);
        cells.push_back(cell);
    });
    return in_place;
}

std::vector<std::vector<std::uint8_t>> PackedRunRows::take_records() {
    if (taken_) platform::invariant_failed("packed run rows taken twice");
    seal();
    taken_ = true;
    std::vector<std::vector<std::uint8_t>> out;
    out.reserve(records_.size());
    for (Record& record : records_) out.push_back(std::move(record.bytes));
    records_.clear();
    return out;
}

bool operator==(const PackedRunRows& a, const PackedRunRows& b) {
    if (a.taken_ != b.taken_ || a.records_.size() != b.records_.size()) return false;
    // A record's row count is compared apart: a filling record's bytes do
    // not hold it yet.
    for (std::size_t i = 0; i < a.records_.size(); ++i) {
        if (a.records_[i].rows != b.records_[i].rows) return false;
        if (!std::ranges::equal(a.record_bytes(i).subspan(kRecordHeaderBytes), b.record_bytes(i).subspan(kRecordHeaderBytes))) {
            return false;
        }
    }
    return a.oversized_record_ == b.oversized_record_ && a.records_before_oversized_ == b.records_before_oversized_;
}

}  // namespace rerazuder::core
