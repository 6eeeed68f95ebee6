#include "core/src/sorted_run/page_chunks.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include <tbb/parallel_for.h>

#include "core/src/columnar/native_column.h"
#include "core/src/columnar/page_codec.h"
#include "core/src/sorted_run/run_format.h"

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

// A dictionary when fewer than half the values are distinct. Stops as soon
// as the answer is known: once half are distinct, or once the values left
// could not bring them to half.
uint8_t column_codec_hint(const TypeId& type, const ChunkValues& values, std::span<const PageChunk> chunks) {
    const std::size_t n = chunks.empty() ? 0 : chunks.back().end - chunks.front().start;
    if (type.kind() != TypeKind::Bytes || n == 0) return kCodecHintPlain;
    // The count stops on reaching half of n.
    DistinctBytes distinct(n / 2 + 1);
    // The views point into the chunks' values, kept until the answer.
    std::vector<std::vector<Value>> kept;
    std::vector<const Value*> refs;
    std::size_t seen = 0;
    for (const PageChunk& chunk : chunks) {
        std::vector<Value> held;
        refs.clear();
        values(chunk, held, refs);
        for (const Value* v : refs) {
            ++seen;
            if (v == nullptr || v->kind() != ValueKind::Bytes) continue;
            const auto& b = v->as_bytes();
            distinct.insert(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
            if (2 * distinct.size() >= n) return kCodecHintPlain;
        }
        if (!held.empty()) kept.push_back(std::move(held));
        if (2 * (distinct.size() + (n - seen)) < n) return kCodecHintDictionary;
    }
    return 2 * distinct.size() < n ? kCodecHintDictionary : kCodecHintPlain;
}

}  // namespace

std::vector<PageChunk> plan_page_chunks(std::span<const uint64_t> row_ids) {
    std::vector<PageChunk> chunks;
    if (row_ids.empty()) {
        chunks.push_back({});
        return chunks;
    }
    for (std::size_t start = 0; start < row_ids.size(); start += kMaxRowsPerPage) {
        const std::size_t end = std::min<std::size_t>(start + kMaxRowsPerPage, row_ids.size());
        chunks.push_back({start, end, row_ids[start], row_ids[end - 1]});
    }
    return chunks;
}

Result<ColumnToWrite> encode_column_pages(const TypeId& type, const ChunkValues& values,
                                          std::span<const PageChunk> chunks) {
    ColumnToWrite column;
    column.encoding = column_codec_hint(type, values, chunks);
    column.pages.resize(chunks.size());
    column.stats.resize(chunks.size());
    std::vector<std::optional<Error>> errors(chunks.size());
    // Pages are independent; each chunk writes only its own slots.
    tbb::parallel_for(std::size_t{0}, chunks.size(), [&](std::size_t i) {
        const PageChunk& chunk = chunks[i];
        std::vector<Value> held;
        std::vector<const Value*> refs;
        values(chunk, held, refs);
        auto page = encode_page_refs(type, refs, column.encoding);
        if (!page) {
            errors[i] = std::move(page.error());
            return;
        }
        column.pages[i] = std::move(*page);
        column.stats[i] =
            page_stat(NativeColumn::from_value_refs(type, refs), chunk.first_row_id, chunk.last_row_id);
    });
    for (auto& error : errors) {
        if (error) return fail(std::move(*error));
    }
    return column;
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
