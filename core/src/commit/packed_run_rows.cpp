#include "core/src/commit/packed_run_rows.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>
#include <optional>
#include <ranges>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include <sys/mman.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "core/src/columnar/page_compression.h"
#include "core/src/commit/core_transaction.h"
#include "core/src/value_encoding.h"
#include "platform/include/codec.h"
#include "platform/include/memory.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

namespace {

// A record's leading row count.
constexpr std::uint64_t kRecordHeaderBytes = 8;
// Row::encode's layout: row id, then the commit epoch.
constexpr std::size_t kEpochOffset = 8;

// The blocks a record is made of that take_record writes into it at once
// (about 4 MiB of it), each freed once written.
constexpr std::size_t kBlocksTakenAtOnce = 8;
// The record's room made resident by one thread at a time (2 MiB).
constexpr std::size_t kPopulatedAtOnce = std::size_t{2} << 20;
// Rows of a plain block given their epoch by one task.
constexpr std::size_t kRowsStampedAtOnce = 16'384;

// Room reserved past a block's size: the row that fills a block is encoded
// into it without the block growing (a copy of it beside it) for a row of up
// to this many bytes.
constexpr std::size_t kCrossingRowRoom = std::size_t{64} << 10;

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

    // The bits of `column_id`'s cell of `kind` (Int64 or Float64) into
    // `bits`, `present` 1, or `present` 0 when the row has none or holds a
    // null; false when the cell holds a value of another kind. The walk is
    // left past the cell, so that a later column is found from there.
    bool find_word(std::uint16_t column_id, ValueKind kind, std::uint64_t& bits, std::uint8_t& present) {
        bits = 0;
        present = 0;
        for (; cells_left_ != 0; --cells_left_) {
            const auto column = platform::load_le<std::uint16_t>(row_, at_);
            if (column > column_id) return true;
            at_ += 2;
            if (column != column_id) {
                skip_value();
                continue;
            }
            const ValueKind here = kind_here();
            if (here != ValueKind::Null && here != kind) return false;
            const std::size_t value_at = at_;
            skip_value();
            --cells_left_;
            if (here == kind) {
                bits = platform::load_le<std::uint64_t>(row_, value_at + 4);
                present = 1;
            }
            return true;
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

// A staged cell's value, written inline in its row's encoding: a load
// writes millions of cells, and a call a cell costs more than the writing.
struct LoadCell {
    const Value& value;

    template <class Sink>
    [[gnu::always_inline]] void encode(Sink& out) const {
        encode_value_into(value, out);
    }
};

}  // namespace

// A thread of its own compresses the sealed blocks in the order sealed,
// while the rows after them are appended: a pool's tasks would be run by the
// appending thread itself once it waits, or whenever it joins the pool.
class PackedRunRows::Sealing {
public:
    Sealing() : worker_([this] { work(); }) {}
    ~Sealing() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }
    Sealing(const Sealing&) = delete;
    Sealing& operator=(const Sealing&) = delete;

    // The block stays where it is, unread, until settle() returns.
    void compress(Block* block) {
        {
            const std::lock_guard lock(mutex_);
            queue_.push_back(block);
        }
        changed_.notify_all();
    }
    // Returns once every block handed over is compressed.
    void settle() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return queue_.empty() && !busy_; });
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        while (true) {
            changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            Block* block = queue_.front();
            queue_.pop_front();
            busy_ = true;
            lock.unlock();
            // Kept plain if it does not compress (it always does: LZ4
            // refuses only blocks beyond 2 GiB). The bytes move to pages of
            // their own at their length.
            if (append_lz4_page(block->plain, packed_) && packed_.size() < block->plain.size()) {
                block->packed.assign(packed_.begin(), packed_.end());
                std::vector<std::uint8_t>().swap(block->plain);
            }
            packed_.clear();
            lock.lock();
            busy_ = false;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Block*> queue_;
    // The worker's room to compress into, reused from block to block.
    std::vector<std::uint8_t> packed_;
    bool busy_ = false;
    bool stopping_ = false;
    // Last: started once the rest is made.
    std::thread worker_;
};

bool cells_in_row_order(std::span<const Cell> cells) {
    return std::ranges::adjacent_find(cells, std::ranges::greater_equal{}, &Cell::column_id) == cells.end();
}

void* PackedRunRows::allocate_own_pages(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    void* at = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) throw std::bad_alloc();
    return at;
}

void PackedRunRows::free_own_pages(void* at, std::size_t bytes) noexcept {
    if (at != nullptr) (void)munmap(at, bytes);
}

PackedRunRows::PackedRunRows() = default;
PackedRunRows::~PackedRunRows() = default;
// As the move assignment: the rows' count leaves with them.
PackedRunRows::PackedRunRows(PackedRunRows&& other) noexcept { *this = std::move(other); }

PackedRunRows& PackedRunRows::operator=(PackedRunRows&& other) noexcept {
    if (this == &other) return *this;
    // This object's workers finish before its blocks go.
    settle();
    sealing_.reset();
    records_ = std::move(other.records_);
    blocks_ = std::move(other.blocks_);
    filling_ = std::move(other.filling_);
    other.filling_.reset();
    offsets_ = std::move(other.offsets_);
    row_count_ = std::exchange(other.row_count_, 0);
    records_taken_ = std::exchange(other.records_taken_, 0);
    column_ids_ = std::move(other.column_ids_);
    last_columns_ = std::move(other.last_columns_);
    oversized_record_ = other.oversized_record_;
    records_before_oversized_ = other.records_before_oversized_;
    any_deleted_ = other.any_deleted_;
    sealed_full_ = other.sealed_full_;
    taken_ = other.taken_;
    keep_plain_ = other.keep_plain_;
    sealing_ = std::move(other.sealing_);
    return *this;
}

PackedRunRows::PackedRunRows(const PackedRunRows& other)
    : records_(other.records_),
      filling_(other.filling_),
      offsets_(other.offsets_),
      row_count_(other.row_count_),
      records_taken_(other.records_taken_),
      column_ids_(other.column_ids_),
      last_columns_(other.last_columns_),
      oversized_record_(other.oversized_record_),
      records_before_oversized_(other.records_before_oversized_),
      any_deleted_(other.any_deleted_),
      sealed_full_(other.sealed_full_),
      taken_(other.taken_),
      keep_plain_(other.keep_plain_) {
    other.settle();
    blocks_.reserve(other.blocks_.size());
    // A record taken has left its blocks behind.
    for (const std::unique_ptr<Block>& block : other.blocks_) {
        blocks_.push_back(block ? std::make_unique<Block>(*block) : nullptr);
    }
}

PackedRunRows& PackedRunRows::operator=(const PackedRunRows& other) {
    if (this != &other) *this = PackedRunRows(other);
    return *this;
}

PackedRunRows PackedRunRows::of(std::span<const Row> rows) {
    PackedRunRows out;
    for (const Row& row : rows) out.append(row);
    return out;
}

void PackedRunRows::keep_blocks_plain() {
    if (row_count_ != 0 || !records_.empty()) platform::invariant_failed("packed run rows made plain once filled");
    keep_plain_ = true;
}

std::uint64_t PackedRunRows::encoded_bytes() const {
    std::uint64_t bytes = 0;
    for (const Record& record : records_) bytes += record.length;
    return bytes;
}

void PackedRunRows::settle() const {
    if (sealing_) sealing_->settle();
}

void PackedRunRows::check_readable(const char* what) const {
    if (taken_) platform::invariant_failed(what);
    settle();
}

std::size_t PackedRunRows::block_of(std::size_t row) const {
    const auto after = std::ranges::upper_bound(blocks_, row, {}, [](const std::unique_ptr<Block>& block) {
        return block->first_row;
    });
    if (after == blocks_.begin()) platform::invariant_failed("packed run rows read past their last");
    return static_cast<std::size_t>(after - blocks_.begin()) - 1;
}

std::size_t PackedRunRows::block_end(std::size_t block) const {
    return blocks_[block]->first_row + blocks_[block]->rows;
}

std::size_t PackedRunRows::record_end_block(std::size_t record) const {
    return record + 1 < records_.size() ? records_[record + 1].first_block : blocks_.size();
}

void PackedRunRows::write_heads(const Block& block, std::span<std::uint8_t> bytes) const {
    if (!block.ids_from && !block.epoch) return;
    for (std::size_t i = 0; i < block.rows; ++i) {
        const std::size_t offset = offsets_[block.first_row + i];
        if (block.ids_from) platform::store_le<std::uint64_t>(bytes, offset, *block.ids_from + i);
        if (block.epoch) platform::store_le<std::uint64_t>(bytes, offset + kEpochOffset, *block.epoch);
    }
}

std::span<std::uint8_t> PackedRunRows::Scratch::room(std::size_t bytes) {
    if (size_ < bytes) {
        // Not cleared: the block is decompressed over all of it.
        bytes_ = std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
        size_ = bytes;
    }
    return {bytes_.get(), bytes};
}

std::span<const std::uint8_t> PackedRunRows::block_bytes(std::size_t block, Scratch& scratch, bool with_heads) const {
    const Block& b = *blocks_[block];
    if (filling_ && block + 1 == blocks_.size()) return filling_->view();
    if (b.packed.empty()) return b.plain;
    const std::span<std::uint8_t> bytes = scratch.room(b.bytes);
    const Result<std::size_t> size = decompress_lz4_page(b.packed, bytes);
    if (!size || *size != b.bytes) platform::invariant_failed("packed run rows do not decompress");
    if (with_heads) write_heads(b, bytes);
    return bytes;
}

std::size_t PackedRunRows::row_end(std::size_t block, std::size_t row, std::span<const std::uint8_t> bytes) const {
    return row + 1 < block_end(block) ? offsets_[row + 1] : bytes.size();
}

void PackedRunRows::seal() {
    if (!filling_) return;
    Block& block = *blocks_.back();
    block.plain = filling_->take();
    filling_.reset();
}

void PackedRunRows::seal_full(std::vector<std::uint8_t> bytes) {
    filling_.reset();
    sealed_full_ = true;
    if (blocks_.back()->rows == 0) {
        blocks_.pop_back();
        return;
    }
    Block* block = blocks_.back().get();
    block->plain = std::move(bytes);
    block->bytes = block->plain.size();
    // Read in place: its rows' bytes are their heads.
    if (keep_plain_) return;
    // Rows of consecutive ids, or of one epoch (a load's, 0 until the
    // commit's), have their heads known from beside the compressed block.
    const std::uint64_t first_id = platform::load_le<std::uint64_t>(block->plain, offsets_[block->first_row]);
    const std::uint64_t epoch = platform::load_le<std::uint64_t>(block->plain, offsets_[block->first_row] + kEpochOffset);
    bool consecutive = true;
    bool one_epoch = true;
    for (std::size_t i = 1; i < block->rows && (consecutive || one_epoch); ++i) {
        const std::size_t offset = offsets_[block->first_row + i];
        consecutive = consecutive && platform::load_le<std::uint64_t>(block->plain, offset) == first_id + i;
        one_epoch = one_epoch && platform::load_le<std::uint64_t>(block->plain, offset + kEpochOffset) == epoch;
    }
    if (consecutive) block->ids_from = first_id;
    if (one_epoch) block->epoch = epoch;
    // Each change and read of the blocks settles them first.
    if (!sealing_) {
        try {
            sealing_ = std::make_unique<Sealing>();
        } catch (const std::system_error&) {
            // No thread to be had: the blocks stay plain.
            return;
        }
    }
    sealing_->compress(block);
}

void PackedRunRows::unpack_block(std::size_t block) {
    Block& b = *blocks_[block];
    if (b.packed.empty()) return;
    Scratch scratch;
    const std::span<const std::uint8_t> bytes = block_bytes(block, scratch);
    b.plain.assign(bytes.begin(), bytes.end());
    CompressedBytes().swap(b.packed);
    b.ids_from.reset();
    b.epoch.reset();
}

std::size_t PackedRunRows::block_room() const {
    return (keep_plain_ ? kSpilledChunkLimit : kPackedBlockBytes) + kCrossingRowRoom;
}

void PackedRunRows::start_block() {
    sealed_full_ = false;
    auto block = std::make_unique<Block>();
    block->first_row = row_count_;
    blocks_.push_back(std::move(block));
    filling_.emplace(block_room());
}

void PackedRunRows::start_record() {
    records_.push_back(Record{blocks_.size(), 0, kRecordHeaderBytes});
    start_block();
    // A plain record is one block, its row count's room ahead of its rows,
    // so that the log takes the block itself as the record.
    if (keep_plain_) filling_->put_u64(0);
}

template <class Encode, class Columns>
void PackedRunRows::append_encoded(Encode encode, const Columns& columns) {
    if (taken_) platform::invariant_failed("packed run rows appended after their records were taken");
    if (records_.empty()) {
        start_record();
    } else if (!filling_) {
        // A block sealed full was handed to be compressed, and is not
        // waited for: the next rows start a block of their own.
        Block& last = *blocks_.back();
        if (!sealed_full_ && last.packed.empty() && (keep_plain_ || last.plain.size() < kPackedBlockBytes)) {
            // Sealed by a change in place and appended to again: filled
            // anew from its bytes.
            filling_.emplace(block_room());
            filling_->put_raw(last.plain);
            std::vector<std::uint8_t>().swap(last.plain);
        } else {
            start_block();
        }
    }
    // Encoded first and measured after: a row that takes its record past
    // the limit is moved to a record of its own, which costs a copy once a
    // record instead of a measure of every row.
    std::size_t offset = filling_->size();
    encode(*filling_);
    const std::uint64_t row_bytes = filling_->size() - offset;
    if (records_.back().length + row_bytes > kSpilledChunkLimit && records_.back().rows > 0) {
        const std::span<const std::uint8_t> encoding = filling_->view().subspan(offset);
        std::vector<std::uint8_t> moved(encoding.begin(), encoding.end());
        std::vector<std::uint8_t> before = filling_->take();
        before.resize(offset);
        seal_full(std::move(before));
        start_record();
        offset = filling_->size();
        filling_->put_raw(moved);
    }
    if (kRecordHeaderBytes + row_bytes > kSpilledChunkLimit && oversized_record_ == 0) {
        oversized_record_ = kRecordHeaderBytes + row_bytes;
        records_before_oversized_ = records_.size() - 1;
    }
    offsets_.push_back(static_cast<std::uint32_t>(offset));
    ++row_count_;
    Block& block = *blocks_.back();
    ++block.rows;
    block.bytes = filling_->size();
    ++records_.back().rows;
    records_.back().length += row_bytes;
    // Row::encode ends a row with its deleted flag.
    if (filling_->view().back() != 0) any_deleted_ = true;
    if (!std::ranges::equal(last_columns_, columns)) {
        last_columns_.assign(std::ranges::begin(columns), std::ranges::end(columns));
        std::vector<std::uint16_t> merged;
        std::ranges::set_union(column_ids_, last_columns_, std::back_inserter(merged));
        column_ids_ = std::move(merged);
    }
    if (!keep_plain_ && filling_->size() >= kPackedBlockBytes) seal_full(filling_->take());
}

void PackedRunRows::append(const Row& row) {
    append_encoded([&](platform::BinaryWriter& out) { row.encode(out); },
                   row.columns | std::views::transform([](const auto& cell) { return cell.first; }));
}

void PackedRunRows::append_cells(std::uint64_t row_id, std::span<const Cell> cells) {
    // Sized first and then written into room made once: a load's row costs
    // its stores, not a check of the block's bounds a field.
    const auto encode = [&](auto& out) {
        encode_row_form(out, row_id, 0, cells,
                        [](const Cell& cell) { return std::pair<std::uint16_t, LoadCell>(cell.column_id, {cell.value}); },
                        false);
    };
    append_encoded(
        [&](platform::BinaryWriter& out) {
            platform::BinarySizer sizer;
            encode(sizer);
            out.put_sized(sizer.size(), encode);
        },
        cells | std::views::transform(&Cell::column_id));
}

std::uint64_t PackedRunRows::row_id(std::size_t row) const {
    check_readable("packed run rows read after their records were taken");
    const std::size_t block = block_of(row);
    const Block& b = *blocks_[block];
    if (row >= block_end(block)) platform::invariant_failed("packed run rows read past their last");
    if (!b.packed.empty() && b.ids_from) return *b.ids_from + (row - b.first_row);
    Scratch scratch;
    return platform::load_le<std::uint64_t>(block_bytes(block, scratch), offsets_[row]);
}

std::uint64_t PackedRunRows::committed_epoch(std::size_t row) const {
    check_readable("packed run rows read after their records were taken");
    const std::size_t block = block_of(row);
    const Block& b = *blocks_[block];
    if (row >= block_end(block)) platform::invariant_failed("packed run rows read past their last");
    if (!b.packed.empty() && b.epoch) return *b.epoch;
    Scratch scratch;
    return platform::load_le<std::uint64_t>(block_bytes(block, scratch), offsets_[row] + kEpochOffset);
}

bool PackedRunRows::deleted(std::size_t row) const {
    check_readable("packed run rows read after their records were taken");
    const std::size_t block = block_of(row);
    if (row >= block_end(block)) platform::invariant_failed("packed run rows read past their last");
    if (!any_deleted_) return false;
    Scratch scratch;
    const std::span<const std::uint8_t> bytes = block_bytes(block, scratch);
    return bytes[row_end(block, row, bytes) - 1] != 0;
}

Row PackedRunRows::row(std::size_t row) const {
    check_readable("packed run rows read after their records were taken");
    const std::size_t block = block_of(row);
    if (row >= block_end(block)) platform::invariant_failed("packed run rows read past their last");
    Scratch scratch;
    platform::BinaryReader in(block_bytes(block, scratch).subspan(offsets_[row]));
    return read_back(Row::decode(in));
}

void PackedRunRows::set_row_id(std::size_t row, std::uint64_t row_id) {
    if (taken_) platform::invariant_failed("packed run rows changed after their records were taken");
    settle();
    seal();
    const std::size_t block = block_of(row);
    if (row >= block_end(block)) platform::invariant_failed("packed run rows read past their last");
    unpack_block(block);
    platform::store_le<std::uint64_t>(blocks_[block]->plain, offsets_[row], row_id);
}

void PackedRunRows::set_row_ids(std::uint64_t first) {
    if (taken_) platform::invariant_failed("packed run rows changed after their records were taken");
    settle();
    seal();
    for (const std::unique_ptr<Block>& block : blocks_) {
        if (!block->packed.empty()) {
            block->ids_from = first + block->first_row;
            continue;
        }
        for (std::size_t i = 0; i < block->rows; ++i) {
            platform::store_le<std::uint64_t>(block->plain, offsets_[block->first_row + i], first + block->first_row + i);
        }
    }
}

void PackedRunRows::set_committed_epoch(std::uint64_t epoch) {
    if (taken_) platform::invariant_failed("packed run rows changed after their records were taken");
    settle();
    seal();
    for (const std::unique_ptr<Block>& block : blocks_) {
        if (!block->packed.empty()) {
            block->epoch = epoch;
            continue;
        }
        // A plain record (a large load's, at its commit, under the commit's
        // sequencer) is stamped in stretches side by side: a store a row,
        // each row in a cache line of its own. Isolated: while waiting for
        // its stretches this thread takes no other work.
        Block& b = *block;
        tbb::this_task_arena::isolate([&] {
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, b.rows, kRowsStampedAtOnce),
                              [&](const tbb::blocked_range<std::size_t>& rows) {
                                  for (std::size_t i = rows.begin(); i < rows.end(); ++i) {
                                      platform::store_le<std::uint64_t>(b.plain, offsets_[b.first_row + i] + kEpochOffset,
                                                                        epoch);
                                  }
                              });
        });
    }
}

void PackedRunRows::drain(const std::function<void(Row&&)>& visit) {
    check_readable("packed run rows drained after their records were taken");
    seal();
    Scratch scratch;
    for (std::size_t block = 0; block < blocks_.size(); ++block) {
        const std::span<const std::uint8_t> bytes = block_bytes(block, scratch);
        for (std::size_t row = blocks_[block]->first_row; row < block_end(block); ++row) {
            platform::BinaryReader in(bytes.subspan(offsets_[row]));
            visit(read_back(Row::decode(in)));
        }
        // Freed as soon as its rows are handed on.
        std::vector<std::uint8_t>().swap(blocks_[block]->plain);
        CompressedBytes().swap(blocks_[block]->packed);
    }
    *this = PackedRunRows();
}

// Inlined into each reader, so that a row costs the reader's work alone.
template <class Visit>
[[gnu::always_inline]] inline void PackedRunRows::for_each_encoded(std::size_t start, std::size_t end, Visit visit) const {
    check_readable("packed run rows read after their records were taken");
    if (start > end || end > offsets_.size()) platform::invariant_failed("packed run rows read past their last");
    if (start == end) return;
    // A stretch of rows lies in a few blocks: each is found, and
    // decompressed, once for its rows.
    Scratch scratch;
    for (std::size_t block = block_of(start), i = start; i < end; ++block) {
        // Its readers read the rows' cells, never their ids or epochs.
        const std::span<const std::uint8_t> bytes = block_bytes(block, scratch, false);
        const std::size_t last = std::min(end, block_end(block));
        for (; i < last; ++i) visit(i, offsets_[i], bytes, row_end(block, i, bytes));
    }
}

void PackedRunRows::heads(std::size_t start, std::size_t end, const RowHeads& out) const {
    const std::size_t n = end < start ? 0 : end - start;
    if ((!out.row_ids.empty() && out.row_ids.size() != n) ||
        (!out.committed_epochs.empty() && out.committed_epochs.size() != n) ||
        (!out.deleted.empty() && out.deleted.size() != n)) {
        platform::invariant_failed("packed run rows' heads read into spans of another length");
    }
    check_readable("packed run rows read after their records were taken");
    if (start > end || end > offsets_.size()) platform::invariant_failed("packed run rows read past their last");
    Scratch scratch;
    for (std::size_t block = start == end ? 0 : block_of(start), i = start; i < end; ++block) {
        const Block& b = *blocks_[block];
        const std::size_t last = std::min(end, block_end(block));
        // A block is not read when what is asked is known without it: the
        // deleted flags of rows none deleted, and a compressed block's ids
        // and epochs set for every row. A plain block's heads are its bytes
        // (a large load's one record is plain at its run's writing, which
        // asks for the deleted flags alone first).
        const bool compressed = !b.packed.empty();
        const bool known = (out.row_ids.empty() || (compressed && b.ids_from)) &&
                           (out.committed_epochs.empty() || (compressed && b.epoch)) &&
                           (out.deleted.empty() || !any_deleted_);
        if (known) {
            for (; i < last; ++i) {
                if (!out.row_ids.empty()) out.row_ids[i - start] = *b.ids_from + (i - b.first_row);
                if (!out.committed_epochs.empty()) out.committed_epochs[i - start] = *b.epoch;
                if (!out.deleted.empty()) out.deleted[i - start] = 0;
            }
            continue;
        }
        // A row ends with its deleted flag (Row::encode).
        const std::span<const std::uint8_t> bytes = block_bytes(block, scratch);
        for (; i < last; ++i) {
            const std::size_t offset = offsets_[i];
            if (!out.row_ids.empty()) out.row_ids[i - start] = platform::load_le<std::uint64_t>(bytes, offset);
            if (!out.committed_epochs.empty()) {
                out.committed_epochs[i - start] = platform::load_le<std::uint64_t>(bytes, offset + kEpochOffset);
            }
            if (!out.deleted.empty()) out.deleted[i - start] = bytes[row_end(block, i, bytes) - 1] != 0 ? 1 : 0;
        }
    }
}

void PackedRunRows::column_cells(std::size_t start, std::size_t end, std::uint16_t column_id,
                                 std::vector<Value>& held, std::vector<const Value*>& refs) const {
    // Reserved whole before the first value, so that no reference moves.
    const std::size_t n = end < start ? 0 : end - start;
    held.reserve(held.size() + n);
    refs.reserve(refs.size() + n);
    for_each_encoded(start, end, [&](std::size_t, std::size_t offset, std::span<const std::uint8_t> bytes, std::size_t) {
        refs.push_back(CellWalk(bytes.subspan(offset)).find(column_id, held));
    });
}

bool PackedRunRows::column_byte_cells(std::size_t start, std::size_t end, std::uint16_t column_id,
                                      std::vector<std::span<const std::uint8_t>>& cells,
                                      std::vector<std::vector<std::uint8_t>>* rooms) const {
    check_readable("packed run rows read after their records were taken");
    if (start > end || end > offsets_.size()) platform::invariant_failed("packed run rows read past their last");
    if (start == end) return true;
    // A block read from the reader's scratch: a compressed one, unless it is
    // the one still filled.
    const auto from_scratch = [&](std::size_t block) {
        return !blocks_[block]->packed.empty() && !(filling_ && block + 1 == blocks_.size());
    };
    // Without rooms a compressed block's bytes live only as long as the
    // read: its rows are read as values.
    if (rooms == nullptr) {
        for (std::size_t block = block_of(start); block < blocks_.size() && blocks_[block]->first_row < end; ++block) {
            if (from_scratch(block)) return false;
        }
    }
    // An empty byte string is a cell, not a null: its span points here.
    static constexpr std::uint8_t kNoBytes = 0;
    cells.reserve(cells.size() + (end - start));
    Scratch scratch;
    for (std::size_t block = block_of(start), i = start; i < end; ++block) {
        const std::span<const std::uint8_t> bytes = block_bytes(block, scratch, false);
        const std::size_t last = std::min(end, block_end(block));
        const std::size_t first_cell = cells.size();
        std::size_t copied = 0;
        for (; i < last; ++i) {
            std::span<const std::uint8_t> cell;
            if (!CellWalk(bytes.subspan(offsets_[i])).find_bytes(column_id, cell)) return false;
            copied += cell.size();
            cells.push_back(cell);
        }
        if (!from_scratch(block)) continue;
        // The block's cells copied out of the scratch before it is reused,
        // into a buffer of exactly their bytes.
        std::vector<std::uint8_t>& room = rooms->emplace_back();
        room.reserve(copied);
        for (std::size_t c = first_cell; c < cells.size(); ++c) {
            const std::span<const std::uint8_t> cell = cells[c];
            if (cell.data() == nullptr) continue;
            if (cell.empty()) {
                cells[c] = std::span<const std::uint8_t>(&kNoBytes, 0);
                continue;
            }
            const std::size_t at = room.size();
            room.insert(room.end(), cell.begin(), cell.end());
            cells[c] = std::span<const std::uint8_t>(room).subspan(at);
        }
    }
    return true;
}

bool PackedRunRows::column_words(std::size_t start, std::size_t end, std::span<const ColumnWords> columns) const {
    const std::size_t n = end < start ? 0 : end - start;
    for (std::size_t k = 0; k < columns.size(); ++k) {
        const ColumnWords& column = columns[k];
        if (column.bits.size() != n || column.present.size() != n ||
            (column.kind != ValueKind::Int64 && column.kind != ValueKind::Float64) ||
            (k > 0 && columns[k - 1].column_id >= column.column_id)) {
            platform::invariant_failed("packed run rows' words read into columns unfit for them");
        }
    }
    bool read = true;
    for_each_encoded(start, end, [&](std::size_t row, std::size_t offset, std::span<const std::uint8_t> bytes, std::size_t) {
        if (!read) return;
        CellWalk walk(bytes.subspan(offset));
        for (const ColumnWords& column : columns) {
            if (!walk.find_word(column.column_id, column.kind, column.bits[row - start], column.present[row - start])) {
                read = false;
                return;
            }
        }
    });
    return read;
}

std::vector<std::uint8_t> PackedRunRows::record_bytes(std::size_t record) {
    const std::size_t first = records_[record].first_block;
    const std::size_t last = record_end_block(record);
    // Each block's bytes go straight to their place in the record, the
    // blocks side by side: the log waits for a record's blocks once.
    std::vector<std::size_t> at(last - first + 1, kRecordHeaderBytes);
    for (std::size_t block = first; block < last; ++block) at[block - first + 1] = at[block - first] + blocks_[block]->bytes;
    if (at.back() != records_[record].length) platform::invariant_failed("packed run rows' record lost bytes");
    // A record is up to 24 MiB of fresh room, left in small pages: a huge
    // page is a whole free 2 MiB the system may have handed back to the
    // host, and making such pages resident cost the commit anywhere from
    // nothing to tens of milliseconds, where small ones cost a steady few.
    std::vector<std::uint8_t> out;
    out.reserve(records_[record].length);
    out.resize(kRecordHeaderBytes);
    platform::store_le<std::uint64_t>(out, 0, records_[record].rows);
    // A few blocks at a time: their room zeroed (reserved, so the record
    // does not move), their bytes written into it side by side and the
    // blocks freed, their compressed bytes straight back to the system. The
    // record's pages are then made resident as the blocks it is made of go,
    // instead of all of it beside all of them. The blocks are freed here,
    // once the stretch is written: a mapping undone flushes every thread's
    // view of the memory, which on the writing threads cost the record
    // twice its time.
    for (std::size_t from = first; from < last; from += kBlocksTakenAtOnce) {
        const std::size_t to = std::min(last, from + kBlocksTakenAtOnce);
        // The stretch's fresh pages are made resident 2 MiB per thread
        // before they are zeroed: the system's zeroing of a fresh
        // page, in the thread that first writes it, is most of a record's
        // making.
        const std::size_t filled = out.size();
        const std::size_t parts = (at[to - first] - filled + kPopulatedAtOnce - 1) / kPopulatedAtOnce;
        tbb::parallel_for(std::size_t{0}, parts, [&](std::size_t part) {
            const std::size_t begin = filled + part * kPopulatedAtOnce;
            platform::populate_pages(out.data() + begin, std::min(kPopulatedAtOnce, at[to - first] - begin));
        });
        out.resize(at[to - first]);
        tbb::parallel_for(from, to, [&](std::size_t block) {
            const Block& b = *blocks_[block];
            const std::span<std::uint8_t> room = std::span(out).subspan(at[block - first], b.bytes);
            if (b.packed.empty()) {
                std::ranges::copy(b.plain, room.begin());
            } else {
                const Result<std::size_t> size = decompress_lz4_page(b.packed, room);
                if (!size || *size != b.bytes) platform::invariant_failed("packed run rows do not decompress");
                write_heads(b, room);
            }
        });
        for (std::size_t block = from; block < to; ++block) blocks_[block].reset();
    }
    return out;
}

void PackedRunRows::unpack_records() {
    check_readable("packed run rows unpacked after their records were taken");
    seal();
    if (keep_plain_) return;
    std::vector<std::unique_ptr<Block>> blocks;
    blocks.reserve(records_.size());
    std::size_t first_row = 0;
    for (std::size_t record = 0; record < records_.size(); ++record) {
        const std::size_t first = records_[record].first_block;
        const std::size_t last = record_end_block(record);
        // Where each block starts in the record, whose row count comes
        // first, noted before the blocks go.
        std::vector<std::pair<std::size_t, std::uint64_t>> starts;
        starts.reserve(last - first);
        std::uint64_t at = kRecordHeaderBytes;
        for (std::size_t block = first; block < last; ++block) {
            starts.emplace_back(blocks_[block]->first_row, at);
            at += blocks_[block]->bytes;
        }
        auto plain = std::make_unique<Block>();
        plain->first_row = first_row;
        plain->rows = records_[record].rows;
        plain->plain = record_bytes(record);
        plain->bytes = plain->plain.size();
        // A row's place, from its block's start, becomes one from the record's.
        for (std::size_t i = 0; i < starts.size(); ++i) {
            const std::size_t end = i + 1 < starts.size() ? starts[i + 1].first : first_row + plain->rows;
            for (std::size_t row = starts[i].first; row < end; ++row) {
                offsets_[row] += static_cast<std::uint32_t>(starts[i].second);
            }
        }
        first_row += plain->rows;
        blocks.push_back(std::move(plain));
        records_[record].first_block = record;
    }
    blocks_ = std::move(blocks);
    keep_plain_ = true;
}

std::vector<std::uint8_t> PackedRunRows::take_record(std::size_t record) {
    if (record >= records_.size() || (taken_ && blocks_[records_[record].first_block] == nullptr)) {
        platform::invariant_failed("packed run rows' record taken twice or never held");
    }
    settle();
    seal();
    taken_ = true;
    const std::size_t first = records_[record].first_block;
    const std::size_t last = record_end_block(record);
    if (keep_plain_) {
        // The record's one block is its bytes, its row count's room ahead.
        if (last != first + 1 || !blocks_[first]->packed.empty() ||
            blocks_[first]->plain.size() != records_[record].length) {
            platform::invariant_failed("packed run rows' plain record is not its one block");
        }
        std::vector<std::uint8_t> out = std::move(blocks_[first]->plain);
        blocks_[first].reset();
        platform::store_le<std::uint64_t>(out, 0, records_[record].rows);
        if (++records_taken_ == records_.size()) std::vector<std::uint32_t>().swap(offsets_);
        return out;
    }
    std::vector<std::uint8_t> out = record_bytes(record);
    // Every record taken, the rows' places are read no more.
    if (++records_taken_ == records_.size()) std::vector<std::uint32_t>().swap(offsets_);
    return out;
}

std::vector<std::vector<std::uint8_t>> PackedRunRows::take_records() {
    if (taken_) platform::invariant_failed("packed run rows taken twice");
    std::vector<std::vector<std::uint8_t>> out;
    out.reserve(records_.size());
    for (std::size_t record = 0; record < records_.size(); ++record) out.push_back(take_record(record));
    return out;
}

bool operator==(const PackedRunRows& a, const PackedRunRows& b) {
    if (a.taken_ != b.taken_ || a.records_.size() != b.records_.size() || a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.records_.size(); ++i) {
        if (a.records_[i].rows != b.records_[i].rows || a.records_[i].length != b.records_[i].length) return false;
    }
    if (a.taken_) return true;
    a.settle();
    b.settle();
    // Compared row by row, however each side holds its rows' bytes.
    const auto reader = [](const PackedRunRows& rows) {
        return [&rows, scratch = PackedRunRows::Scratch(), block = std::size_t{0},
                bytes = std::span<const std::uint8_t>()](std::size_t row) mutable {
            if (row == 0 || row >= rows.block_end(block)) {
                block = rows.block_of(row);
                bytes = rows.block_bytes(block, scratch);
            }
            const std::size_t offset = rows.offsets_[row];
            return bytes.subspan(offset, rows.row_end(block, row, bytes) - offset);
        };
    };
    auto left = reader(a);
    auto right = reader(b);
    for (std::size_t row = 0; row < a.size(); ++row) {
        if (!std::ranges::equal(left(row), right(row))) return false;
    }
    return a.oversized_record_ == b.oversized_record_ && a.records_before_oversized_ == b.records_before_oversized_;
}

}  // namespace rerazuder::core
