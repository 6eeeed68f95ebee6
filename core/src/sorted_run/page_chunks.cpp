#include "core/src/sorted_run/page_chunks.h"

#include <optional>
#include <string_view>
#include <unordered_set>

#include <tbb/parallel_for.h>

#include "core/src/columnar/native_column.h"
#include "core/src/columnar/page_codec.h"
#include "core/src/sorted_run/run_format.h"

namespace rerazuder::core {
namespace {

uint8_t column_codec_hint(const TypeId& type, std::span<const Value> values) {
    if (type.kind() != TypeKind::Bytes || values.empty()) return kCodecHintPlain;
    std::unordered_set<std::string_view> distinct;
    for (const Value& v : values) {
        if (v.kind() != ValueKind::Bytes) continue;
        const auto& b = v.as_bytes();
        distinct.emplace(reinterpret_cast<const char*>(b.data()), b.size());
    }
    return static_cast<double>(distinct.size()) / static_cast<double>(values.size()) < 0.5 ? kCodecHintDictionary
                                                                                           : kCodecHintPlain;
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

Result<ColumnToWrite> encode_column_pages(const TypeId& type, std::span<const Value> values,
                                          std::span<const PageChunk> chunks) {
    ColumnToWrite column;
    column.encoding = column_codec_hint(type, values);
    column.pages.resize(chunks.size());
    column.stats.resize(chunks.size());
    std::vector<std::optional<Error>> errors(chunks.size());
    // Pages are independent; each chunk writes only its own slots.
    tbb::parallel_for(std::size_t{0}, chunks.size(), [&](std::size_t i) {
        const PageChunk& chunk = chunks[i];
        const auto rows = values.subspan(chunk.start, chunk.end - chunk.start);
        auto page = encode_page(type, rows, column.encoding);
        if (!page) {
            errors[i] = std::move(page.error());
            return;
        }
        column.pages[i] = std::move(*page);
        column.stats[i] = page_stat(NativeColumn::from_values(type, rows), chunk.first_row_id, chunk.last_row_id);
    });
    for (auto& error : errors) {
        if (error) return fail(std::move(*error));
    }
    return column;
}

}  // namespace rerazuder::core
