#include "core/src/sorted_run/page_chunks.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "core/src/columnar/native_column.h"
#include "core/src/columnar/page_codec.h"
#include "core/src/sorted_run/run_format.h"
#include "platform/include/codec.h"

namespace rerazuder::core {
namespace {

// The distinct byte strings seen so far: views kept densely with their
// hashes, found through open addressing over their positions (position + 1;
// 0 is empty) at most half full. Growing rehashes the stored hashes only,
// and the dense entries are reserved once for the most the count can reach
// before its answer is known, so a column costs a few allocations, not one
// node per value.
class DistinctBytes {
public:
    explicit DistinctBytes(std::size_t most) { entries_.reserve(most); }

    std::size_t size() const { return entries_.size(); }

    void insert(std::string_view bytes) {
        const std::size_t hash = std::hash<std::string_view>{}(bytes);
        if (2 * (entries_.size() + 1) > slots_.size()) grow();
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const std::size_t slot = slots_[at];
            if (slot == 0) {
                entries_.push_back({hash, bytes});
                slots_[at] = entries_.size();
                return;
            }
            const Entry& entry = entries_[slot - 1];
            if (entry.hash == hash && entry.bytes == bytes) return;
        }
    }

private:
    struct Entry {
        std::size_t hash = 0;
        std::string_view bytes;
    };

    void grow() {
        std::vector<std::size_t> slots(std::max<std::size_t>(64, 2 * slots_.size()), 0);
        const std::size_t mask = slots.size() - 1;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            std::size_t at = entries_[i].hash & mask;
            while (slots[at] != 0) at = (at + 1) & mask;
            slots[at] = i + 1;
        }
        slots_ = std::move(slots);
    }

    std::vector<Entry> entries_;
    std::vector<std::size_t> slots_;
};

std::string_view bytes_view(const Value& v) {
    const auto& b = v.as_bytes();
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// A dictionary when fewer than half the values are distinct. Stops as soon
// as the answer is known: once half are distinct, or once the values left
// could not bring them to half.
uint8_t column_codec_hint(const TypeId& type, const ChunkValues& values, const ChunkBytes& bytes,
                          std::span<const PageChunk> chunks) {
    const std::size_t n = chunks.empty() ? 0 : chunks.back().end - chunks.front().start;
    if (type.kind() != TypeKind::Bytes || n == 0) return kCodecHintPlain;
    // The count stops on reaching half of n.
    DistinctBytes distinct(n / 2 + 1);
    // The views point into the chunks' values or the bytes copied out for
    // them, kept until the answer.
    std::vector<std::vector<Value>> kept;
    std::vector<std::vector<std::vector<uint8_t>>> kept_rooms;
    std::vector<const Value*> refs;
    std::vector<std::span<const uint8_t>> cells;
    std::size_t seen = 0;
    for (const PageChunk& chunk : chunks) {
        // A chunk's cells read as their bytes where the source gives them
        // so: no value is made a row.
        std::vector<std::vector<uint8_t>> rooms;
        cells.clear();
        if (bytes && bytes(chunk, rooms, cells)) {
            for (const std::span<const uint8_t> cell : cells) {
                ++seen;
                if (cell.data() == nullptr) continue;
                distinct.insert(std::string_view(reinterpret_cast<const char*>(cell.data()), cell.size()));
                if (2 * distinct.size() >= n) return kCodecHintPlain;
            }
            if (!rooms.empty()) kept_rooms.push_back(std::move(rooms));
        } else {
            std::vector<Value> held;
            refs.clear();
            values(chunk, held, refs);
            for (const Value* v : refs) {
                ++seen;
                if (v == nullptr || v->kind() != ValueKind::Bytes) continue;
                distinct.insert(bytes_view(*v));
                if (2 * distinct.size() >= n) return kCodecHintPlain;
            }
            if (!held.empty()) kept.push_back(std::move(held));
        }
        if (2 * (distinct.size() + (n - seen)) < n) return kCodecHintDictionary;
    }
    return 2 * distinct.size() < n ? kCodecHintDictionary : kCodecHintPlain;
}

}  // namespace

std::vector<PageChunk> plan_page_chunks(std::span<const uint64_t> row_ids, std::size_t rows_per_page) {
    return plan_page_chunks(row_ids.size(), [row_ids](std::size_t row) { return row_ids[row]; }, rows_per_page);
}

std::vector<PageChunk> plan_page_chunks(std::size_t rows, const std::function<uint64_t(std::size_t)>& row_id_at,
                                        std::size_t rows_per_page, PageFraming framing) {
    std::vector<PageChunk> chunks;
    if (rows == 0) {
        chunks.push_back({.framing = framing});
        return chunks;
    }
    const std::size_t per_page = std::clamp<std::size_t>(rows_per_page, 1, kMaxRowsPerPage);
    for (std::size_t start = 0; start < rows; start += per_page) {
        const std::size_t end = std::min<std::size_t>(start + per_page, rows);
        chunks.push_back({start, end, row_id_at(start), row_id_at(end - 1), framing});
    }
    return chunks;
}

namespace {

// A 64-bit statistic's bytes, as column_stats writes them.
std::vector<uint8_t> be_bytes(uint64_t v) {
    std::vector<uint8_t> bytes(8);
    platform::store_be<uint64_t>(bytes, 0, v);
    return bytes;
}

// A byte-string page's lowest and highest cells, widened by `x` (the first
// of equal ones kept, as column_stats keeps it), and their statistics bytes.
using BytesBound = std::optional<std::span<const uint8_t>>;
void widen_bytes(std::span<const uint8_t> x, BytesBound& lo, BytesBound& hi) {
    if (!lo || std::ranges::lexicographical_compare(x, *lo)) lo = x;
    if (!hi || std::ranges::lexicographical_compare(*hi, x)) hi = x;
}
void put_bytes_bounds(PageStat& stat, const BytesBound& lo, const BytesBound& hi) {
    stat.min = std::vector<uint8_t>(lo->begin(), lo->end());
    stat.max = std::vector<uint8_t>(hi->begin(), hi->end());
}

// A page's statistics from the values it was encoded from, as
// page_stat(NativeColumn::from_value_refs(type, values), ...) finds them
// without building that column: a cell counts only when its kind is the one
// the type's column holds (a float's NaN counts as a null), and min and max
// are in the column's statistics bytes.
PageStat page_stat_of_values(const TypeId& type, std::span<const Value* const> values, const PageChunk& chunk) {
    PageStat stat;
    stat.first_row_id = chunk.first_row_id;
    stat.last_row_id = chunk.last_row_id;
    stat.row_count = static_cast<uint32_t>(values.size());
    // The first of equal values is kept, as column_stats keeps it.
    const auto widen = [](auto x, auto& lo, auto& hi) {
        if (!lo || x < *lo) lo = x;
        if (!hi || x > *hi) hi = x;
    };
    // A row holding the very value of the row before (a writer shares one
    // value among the rows that repeat it) counts as that row did. `take`
    // widens the range by a cell of the column's kind and refuses any other,
    // which counts as a null; the kind is looked at once a page.
    const auto each = [&](auto take) {
        const Value* previous = nullptr;
        bool previous_null = false;
        for (const Value* v : values) {
            if (v != nullptr && v == previous) {
                if (previous_null) ++stat.null_count;
                continue;
            }
            previous = v;
            previous_null = v == nullptr || !take(*v);
            if (previous_null) ++stat.null_count;
        }
    };
    std::optional<int64_t> int_lo, int_hi;
    std::optional<double> float_lo, float_hi;
    bool any_false = false, any_true = false;
    BytesBound bytes_lo, bytes_hi;
    switch (native_kind_of(type)) {
        case NativeKind::Int64:
            each([&](const Value& v) {
                if (v.kind() != ValueKind::Int64) return false;
                widen(v.as_int64(), int_lo, int_hi);
                return true;
            });
            break;
        case NativeKind::Float64:
            each([&](const Value& v) {
                if (v.kind() != ValueKind::Float64 || std::isnan(v.as_float64())) return false;
                widen(v.as_float64(), float_lo, float_hi);
                return true;
            });
            break;
        case NativeKind::Bool:
            each([&](const Value& v) {
                if (v.kind() != ValueKind::Bool) return false;
                (v.as_bool() ? any_true : any_false) = true;
                return true;
            });
            break;
        case NativeKind::Bytes:
            each([&](const Value& v) {
                if (v.kind() != ValueKind::Bytes) return false;
                widen_bytes(v.as_bytes(), bytes_lo, bytes_hi);
                return true;
            });
            break;
    }
    if (int_lo) {
        stat.min = be_bytes(static_cast<uint64_t>(*int_lo));
        stat.max = be_bytes(static_cast<uint64_t>(*int_hi));
    } else if (float_lo) {
        stat.min = be_bytes(std::bit_cast<uint64_t>(*float_lo));
        stat.max = be_bytes(std::bit_cast<uint64_t>(*float_hi));
    } else if (any_false || any_true) {
        stat.min = std::vector<uint8_t>{static_cast<uint8_t>(any_false ? 0 : 1)};
        stat.max = std::vector<uint8_t>{static_cast<uint8_t>(any_true ? 1 : 0)};
    } else if (bytes_lo) {
        put_bytes_bounds(stat, bytes_lo, bytes_hi);
    }
    return stat;
}

// The same statistics of a byte-string page from its cells' bytes.
PageStat page_stat_of_bytes(std::span<const std::span<const uint8_t>> cells, const PageChunk& chunk) {
    PageStat stat;
    stat.first_row_id = chunk.first_row_id;
    stat.last_row_id = chunk.last_row_id;
    stat.row_count = static_cast<uint32_t>(cells.size());
    BytesBound lo, hi;
    for (const std::span<const uint8_t> x : cells) {
        if (x.data() == nullptr) {
            ++stat.null_count;
            continue;
        }
        widen_bytes(x, lo, hi);
    }
    if (lo) put_bytes_bounds(stat, lo, hi);
    return stat;
}

// The same statistics of a page of 64-bit slots from its rows' bits: an
// integer's as an integer, a real's as a real whose NaN counts as a null.
PageStat page_stat_of_words(const TypeId& type, std::span<const uint64_t> bits, std::span<const uint8_t> present,
                            const PageChunk& chunk) {
    PageStat stat;
    stat.first_row_id = chunk.first_row_id;
    stat.last_row_id = chunk.last_row_id;
    stat.row_count = static_cast<uint32_t>(bits.size());
    // The first of equal values is kept, as page_stat_of_values keeps it.
    const auto bounds = [&](auto as) {
        using T = decltype(as(uint64_t{}));
        std::optional<T> lo, hi;
        for (std::size_t i = 0; i < bits.size(); ++i) {
            const T x = as(bits[i]);
            if constexpr (std::is_floating_point_v<T>) {
                if (present[i] == 0 || std::isnan(x)) {
                    ++stat.null_count;
                    continue;
                }
            } else if (present[i] == 0) {
                ++stat.null_count;
                continue;
            }
            if (!lo || x < *lo) lo = x;
            if (!hi || x > *hi) hi = x;
        }
        if (lo) {
            stat.min = be_bytes(std::bit_cast<uint64_t>(*lo));
            stat.max = be_bytes(std::bit_cast<uint64_t>(*hi));
        }
    };
    if (type.kind() == TypeKind::Float64) {
        bounds([](uint64_t b) { return std::bit_cast<double>(b); });
    } else {
        bounds([](uint64_t b) { return static_cast<int64_t>(b); });
    }
    return stat;
}

// A cell's byte string, none when it holds none.
std::optional<std::string_view> cell_bytes(const Value* v) {
    if (v == nullptr || v->kind() != ValueKind::Bytes) return std::nullopt;
    return bytes_view(*v);
}
std::optional<std::string_view> cell_bytes(std::span<const uint8_t> cell) {
    if (cell.data() == nullptr) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(cell.data()), cell.size());
}

// A byte-string chunk's cells copied out of its values a stretch of rows at
// a time, each stretch's bytes into one buffer of their size: a chunk's
// values, each with bytes of its own, are never held whole beside the page
// made from them (on each thread that makes one).
class CopiedCells {
public:
    // False when a cell holds a value of another kind (the page is then
    // made from the values themselves).
    bool read(const ChunkValues& values, const PageChunk& chunk) {
        // An empty byte string is a cell, not a null: its span points here.
        static constexpr uint8_t kNoBytes = 0;
        cells_.reserve(chunk.end - chunk.start);
        std::vector<Value> held;
        std::vector<const Value*> refs;
        for (std::size_t start = chunk.start; start < chunk.end; start += kRowsAtOnce) {
            held.clear();
            refs.clear();
            values(PageChunk{start, std::min(chunk.end, start + kRowsAtOnce), 0, 0}, held, refs);
            std::size_t bytes = 0;
            for (const Value* v : refs) {
                if (v == nullptr || v->kind() == ValueKind::Null) continue;
                if (v->kind() != ValueKind::Bytes) return false;
                bytes += v->as_bytes().size();
            }
            std::vector<uint8_t>& to = stretches_.emplace_back();
            to.reserve(bytes);
            for (const Value* v : refs) {
                if (v == nullptr || v->kind() == ValueKind::Null) {
                    cells_.emplace_back();
                    continue;
                }
                const std::vector<uint8_t>& b = v->as_bytes();
                const std::size_t at = to.size();
                to.insert(to.end(), b.begin(), b.end());
                cells_.push_back(b.empty() ? std::span<const uint8_t>(&kNoBytes, 0) : std::span(to).subspan(at));
            }
        }
        return true;
    }

    std::span<const std::span<const uint8_t>> cells() const { return cells_; }

private:
    static constexpr std::size_t kRowsAtOnce = 16384;
    std::vector<std::vector<uint8_t>> stretches_;
    std::vector<std::span<const uint8_t>> cells_;
};

// The pages of a column, encoded side by side, each chunk into its own slots.
class ColumnPages {
public:
    ColumnPages(const TypeId& type, const ChunkValues& values, std::span<const PageChunk> chunks,
                const ChunkBytes& bytes, const ChunkWords& words)
        : type_(type), values_(values), bytes_(bytes), words_(words), chunks_(chunks), errors_(chunks.size()) {
        column_.pages.resize(chunks.size());
        column_.stats.resize(chunks.size());
    }

    // The pages of chunks [from, to) with `encoding`, but for a page whose
    // cells were read in place or as values: `choose` sees the chunk's cells
    // (a span of value pointers or of byte strings read in place) and
    // returns the encoding that page is made with. With `again`, a page
    // already made with `encoding` is kept.
    template <class Choose>
    void encode(uint8_t encoding, Choose choose, std::size_t from, std::size_t to, bool again = false) {
        column_.encoding = encoding;
        // A byte-string page is made from its cells' bytes, read in place
        // when the source gives them so; a plain one else from bytes copied
        // out of the values (a dictionary's values may share their cells).
        const bool of_bytes = type_.kind() == TypeKind::Bytes;
        const bool plain_bytes = of_bytes && encoding != kCodecHintDictionary;
        tbb::parallel_for(from, to, [&](std::size_t i) {
            if (again && made_with_[i] == encoding) return;
            const PageChunk& chunk = chunks_[i];
            errors_[i].reset();
            made_with_[i] = encoding;
            const auto from_cells = [&](std::span<const std::span<const uint8_t>> cells, bool in_place) {
                const uint8_t chosen = choose(i, cells);
                const uint8_t with = in_place ? chosen : encoding;
                made_with_[i] = with;
                auto page = encode_bytes_page(type_, cells, with, chunk.framing);
                if (!page) {
                    errors_[i] = std::move(page.error());
                    return;
                }
                column_.pages[i] = std::move(*page);
                column_.stats[i] = page_stat_of_bytes(cells, chunk);
            };
            if (of_bytes && bytes_) {
                std::vector<std::vector<uint8_t>> rooms;
                std::vector<std::span<const uint8_t>> cells;
                if (bytes_(chunk, rooms, cells)) {
                    from_cells(cells, true);
                    return;
                }
            }
            // A column of 64-bit slots is read as its rows' bits where the
            // source gives them (no cell of it is hashed: it holds no bytes).
            if (words_ && has_words_page(type_)) {
                std::vector<uint64_t> bits(chunk.end - chunk.start);
                std::vector<uint8_t> present(chunk.end - chunk.start);
                if (words_(chunk, bits, present)) {
                    auto page = words_page(type_, chunk, bits, present, encoding, column_.stats[i]);
                    if (!page) {
                        errors_[i] = std::move(page.error());
                        return;
                    }
                    column_.pages[i] = std::move(*page);
                    return;
                }
            }
            if (plain_bytes) {
                CopiedCells copied;
                // Copied out, the cells are made with `encoding` whatever
                // `choose` says: a dictionary is made from the values.
                if (copied.read(values_, chunk)) {
                    from_cells(copied.cells(), false);
                    return;
                }
            }
            std::vector<Value> held;
            std::vector<const Value*> refs;
            values_(chunk, held, refs);
            const uint8_t with = choose(i, std::span<const Value* const>(refs));
            made_with_[i] = with;
            auto page = encode_page_refs(type_, refs, with, chunk.framing);
            if (!page) {
                errors_[i] = std::move(page.error());
                return;
            }
            column_.pages[i] = std::move(*page);
            column_.stats[i] = page_stat_of_values(type_, refs, chunk);
        });
    }
    void encode(uint8_t encoding, std::size_t from, std::size_t to) {
        encode(encoding, [encoding](std::size_t, auto) { return encoding; }, from, to);
    }
    // The pages of chunks [from, to) not yet made with `encoding` made again
    // with it.
    void encode_again(uint8_t encoding, std::size_t from, std::size_t to) {
        encode(encoding, [encoding](std::size_t, auto) { return encoding; }, from, to, true);
    }

    // Page i handed to `sink` and let go, or its failure.
    Result<void> hand_on(std::size_t i, const PageSink& sink) {
        if (errors_[i]) return fail(std::move(*errors_[i]));
        const std::vector<uint8_t> page = std::move(column_.pages[i]);
        column_.pages[i] = {};
        return sink(page);
    }

    // The column, or the first failure in chunk order.
    Result<ColumnToWrite> take() {
        for (auto& error : errors_) {
            if (error) return fail(std::move(*error));
        }
        return std::move(column_);
    }

    // The column's statistics and encoding, its pages handed on.
    ColumnToWrite take_handed_on() {
        column_.pages.clear();
        return std::move(column_);
    }

private:
    const TypeId& type_;
    const ChunkValues& values_;
    const ChunkBytes& bytes_;
    const ChunkWords& words_;
    std::span<const PageChunk> chunks_;
    ColumnToWrite column_;
    std::vector<std::optional<Error>> errors_;
    // Per chunk, the encoding its page was last made with.
    std::vector<std::optional<uint8_t>> made_with_ = std::vector<std::optional<uint8_t>>(chunks_.size());
};

// Counts distinct hashes up to `needed`, the hashes of the chunks added as
// each chunk is encoded (under a lock, in any order: the count reached does
// not depend on it). A hash is kept as its low 32 bits in an open-addressing
// set at most half full of the `needed` it may hold: distinct kept bits are
// still distinct values, and the column's hashes are never held whole
// beside the set (a million texts held 8 MB of hashes, and a set of 64-bit
// ones 8 MB more, beside the pages being encoded).
class DistinctHashes {
public:
    explicit DistinctHashes(std::size_t needed)
        : needed_(needed),
          // At least 2 slots, so the shift stays below 64.
          seen_(needed == 0 ? 0 : std::bit_ceil(2 * needed), 0),
          shift_(needed == 0 ? 0 : 64 - std::countr_zero(seen_.size())) {}

    // Whether `needed` distinct hashes were seen; read without the lock, so
    // that a chunk encoded after the count is reached hashes nothing.
    bool reached() const { return distinct_.load(std::memory_order_relaxed) >= needed_; }

    // The distinct byte strings of every cell added, counted exactly while
    // they are few (a column of a few repeated texts, which the hashes
    // alone could not tell from one whose distinct values collide): none
    // once they are more, or once the hashes reached `needed`.
    std::optional<std::size_t> exact_count() const {
        if (!few_exact_ || reached()) return std::nullopt;
        return few_.size();
    }

    // `hashes[i]` is the hash of `bytes[i]`. Whether the distinct values
    // added so far, by any caller, are still counted exactly.
    bool add(std::span<const std::uint32_t> hashes, std::span<const std::string_view> bytes) {
        const std::lock_guard lock(mutex_);
        const std::size_t mask = seen_.size() - 1;
        for (std::size_t i = 0; i < hashes.size(); ++i) {
            const std::uint32_t h = hashes[i];
            if (reached()) return false;
            note_few(bytes[i]);
            if (h == 0) {
                // 0 marks an empty slot: a hash of 0 is counted apart.
                if (zero_seen_) continue;
                zero_seen_ = true;
            } else {
                // The slot from the hash's high bits once multiplied, so that
                // hashes alike in their low bits spread all the same.
                auto at = static_cast<std::size_t>((std::uint64_t{h} * 0x9E37'79B9'7F4A'7C15ull) >> shift_);
                while (seen_[at] != 0 && seen_[at] != h) at = (at + 1) & mask;
                if (seen_[at] == h) continue;
                seen_[at] = h;
            }
            distinct_.store(distinct_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        }
        return few_exact_ && !reached();
    }

private:
    // Beyond these the distinct values are not kept: the exact count is
    // left to a reading of the column's values.
    static constexpr std::size_t kFewValues = 256;
    static constexpr std::size_t kFewBytes = std::size_t{16} << 10;

    void note_few(std::string_view bytes) {
        if (!few_exact_ || few_.find(bytes) != few_.end()) return;
        if (few_.size() == kFewValues || few_bytes_ + bytes.size() > kFewBytes) {
            few_exact_ = false;
            std::set<std::string, std::less<>>().swap(few_);
            return;
        }
        few_.emplace(bytes);
        few_bytes_ += bytes.size();
    }

    std::mutex mutex_;
    std::size_t needed_;
    std::vector<std::uint32_t> seen_;
    int shift_;
    bool zero_seen_ = false;
    std::set<std::string, std::less<>> few_;
    std::size_t few_bytes_ = 0;
    bool few_exact_ = true;
    // Changed under the lock only.
    std::atomic<std::size_t> distinct_ = 0;
};

// The hashes of a chunk's byte strings added to `distinct`, unless it has
// seen as many as it needs; whether its distinct values are still counted
// exactly then.
template <class Cells>
bool add_hashes(DistinctHashes& distinct, Cells cells) {
    if (distinct.reached()) return false;
    std::vector<std::uint32_t> hashes;
    std::vector<std::string_view> held;
    hashes.reserve(cells.size());
    held.reserve(cells.size());
    for (const auto& cell : cells) {
        if (const std::optional<std::string_view> bytes = cell_bytes(cell)) {
            hashes.push_back(static_cast<std::uint32_t>(std::hash<std::string_view>{}(*bytes)));
            held.push_back(*bytes);
        }
    }
    return distinct.add(hashes, held);
}

std::size_t rows_of(std::span<const PageChunk> chunks) {
    return chunks.empty() ? 0 : chunks.back().end - chunks.front().start;
}

}  // namespace

namespace {

// A column's pages with `encoding`, or the one its values call for. With a
// sink they are made a window at a time, as many as the calling arena runs
// at once, and handed on in order before the next window is begun: once the
// encoding is settled no page is held past its hand-on. Without one they
// are made side by side, all in one window, and kept in the column.
Result<ColumnToWrite> make_column_pages(const TypeId& type, const ChunkValues& values,
                                        std::span<const PageChunk> chunks, std::optional<uint8_t> encoding,
                                        const ChunkBytes& bytes, const PageSink* sink, const ChunkWords& words) {
    ColumnPages pages(type, values, chunks, bytes, words);
    const std::size_t window =
        sink == nullptr ? std::max<std::size_t>(chunks.size(), 1)
                        : static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
    std::size_t handed = 0;
    const auto hand_on_to = [&](std::size_t end) -> Result<void> {
        if (sink == nullptr) return {};
        for (; handed < end; ++handed) {
            if (auto h = pages.hand_on(handed, *sink); !h) return h;
        }
        return {};
    };
    // The pages from `from` on, the encoding noted even when none is left.
    const auto encode_from = [&](uint8_t with, std::size_t from) -> Result<void> {
        for (std::size_t at = from;; at += window) {
            const std::size_t to = std::min(chunks.size(), at + window);
            pages.encode(with, at, to);
            if (auto h = hand_on_to(to); !h) return h;
            if (to == chunks.size()) return {};
        }
    };
    const auto finished = [&](Result<void> written) -> Result<ColumnToWrite> {
        if (!written) return fail(std::move(written.error()));
        return sink == nullptr ? pages.take() : pages.take_handed_on();
    };
    // Over one chunk the exact count reads no more than the hashes would.
    if (!encoding && type.kind() == TypeKind::Bytes && chunks.size() > 1) {
        // Made while hashed, the pages held only until the hashes settle
        // the column plain (half its rows, for a column of distinct texts);
        // the set is let go then. Equal values hash equally, so there are at
        // least as many distinct values as distinct hashes. A page is made
        // with the dictionary while the column's distinct values, counted
        // with its own, are few enough to be counted exactly (a column of a
        // few repeated texts, which then takes the dictionary), plain else;
        // once the encoding is settled only a page made otherwise is made
        // again.
        std::optional<DistinctHashes> distinct(std::in_place, (rows_of(chunks) + 1) / 2);
        const auto hashed = [&](std::size_t, auto cells) {
            return add_hashes(*distinct, cells) ? kCodecHintDictionary : kCodecHintPlain;
        };
        std::size_t encoded = 0;
        while (encoded < chunks.size() && !distinct->reached()) {
            const std::size_t to = std::min(chunks.size(), encoded + window);
            pages.encode(kCodecHintPlain, hashed, encoded, to);
            encoded = to;
        }
        const bool settled = distinct->reached();
        const std::optional<std::size_t> exact = distinct->exact_count();
        distinct.reset();
        if (settled) {
            pages.encode_again(kCodecHintPlain, 0, encoded);
            if (auto h = hand_on_to(encoded); !h) return fail(std::move(h.error()));
            return finished(encode_from(kCodecHintPlain, encoded));
        }
        // Every page is made: the exact count (the one kept of a few
        // distinct values, else one read from the values) keeps each or
        // makes it again with the encoding it settles.
        encoding = exact ? (2 * *exact < rows_of(chunks) ? kCodecHintDictionary : kCodecHintPlain)
                         : column_codec_hint(type, values, bytes, chunks);
        pages.encode_again(*encoding, 0, chunks.size());
        return finished(hand_on_to(chunks.size()));
    } else if (!encoding) {
        encoding = column_codec_hint(type, values, bytes, chunks);
    }
    return finished(encode_from(*encoding, 0));
}

}  // namespace

Result<ColumnToWrite> encode_column_pages(const TypeId& type, const ChunkValues& values,
                                          std::span<const PageChunk> chunks, const ChunkBytes& bytes) {
    return make_column_pages(type, values, chunks, std::nullopt, bytes, nullptr, {});
}

Result<ColumnToWrite> encode_column_pages(const TypeId& type, const ChunkValues& values,
                                          std::span<const PageChunk> chunks, uint8_t encoding,
                                          const ChunkBytes& bytes) {
    return make_column_pages(type, values, chunks, encoding, bytes, nullptr, {});
}

Result<ColumnToWrite> stream_column_pages(const TypeId& type, const ChunkValues& values,
                                          std::span<const PageChunk> chunks, std::optional<uint8_t> encoding,
                                          const ChunkBytes& bytes, const PageSink& sink, const ChunkWords& words) {
    return make_column_pages(type, values, chunks, encoding, bytes, &sink, words);
}

Result<std::vector<uint8_t>> words_page(const TypeId& type, const PageChunk& chunk, std::span<const uint64_t> bits,
                                        std::span<const uint8_t> present, uint8_t encoding, PageStat& stat) {
    auto page = encode_words_page(type, bits, present, encoding, chunk.framing);
    if (page) stat = page_stat_of_words(type, bits, present, chunk);
    return page;
}

Result<ColumnToWrite> encode_column_pages(const TypeId& type, std::span<const Value> values,
                                          std::span<const PageChunk> chunks) {
    const ChunkValues slice = [values](const PageChunk& chunk, std::vector<Value>&, std::vector<const Value*>& refs) {
        refs.reserve(chunk.end - chunk.start);
        for (std::size_t row = chunk.start; row < chunk.end; ++row) refs.push_back(&values[row]);
    };
    return encode_column_pages(type, slice, chunks);
}

}  // namespace rerazuder::core
