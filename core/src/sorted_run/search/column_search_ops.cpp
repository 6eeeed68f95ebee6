#include "core/src/sorted_run/search/column_search_ops.h"

#include <fmt/format.h>

#include "core/src/columnar/page_codec.h"
#include "core/src/sorted_run/page_cache.h"
#include "platform/include/expected.h"

namespace rerazuder::core {
namespace {

uint64_t page_row_count(std::span<const uint64_t> page_rows, uint64_t page) {
    if (page >= page_rows.size()) {
        platform::invariant_failed(fmt::format("page {} has no row count ({} pages)", page, page_rows.size()));
    }
    return page_rows[page];
}

}  // namespace

NativeColumns columns_from_values(ColumnValues values, const std::unordered_set<uint16_t>& requested,
                                  const Schema& schema) {
    NativeColumns out;
    for (auto& [id, list] : values) {
        if (!requested.contains(id)) {
            std::vector<Value>().swap(list);
            continue;
        }
        const ColumnDef* def = schema.find_column(id);
        const TypeId type = def != nullptr ? def->ty : TypeId(TypeKind::Bytes);
        out.emplace_back(id, NativeColumn::from_values(type, list));
        std::vector<Value>().swap(list);
    }
    return out;
}

Result<NativeColumns> take_selected_rows(NativeColumns columns, bool all_selected,
                                         std::span<const std::size_t> positions) {
    if (all_selected) return columns;
    for (auto& entry : columns) {
        auto taken = entry.second.take(positions);
        if (!taken) return fail(std::move(taken.error()));
        entry.second = std::move(*taken);
    }
    return columns;
}

Result<NativeColumn> decode_page_task(const SortedRun& run, uint16_t column_id, const TypeId& type,
                                      std::span<const uint64_t> page_rows, uint64_t page) {
    auto bytes = PageCache::read_mapped_page(run, column_id, page);
    if (!bytes) return fail(std::move(bytes.error()));
    return decode_page_native(type, *bytes, page_row_count(page_rows, page));
}

Result<NativeColumn> cached_page_task(const SortedRun& run, const TypeId& type, uint16_t column_id,
                                      std::span<const uint64_t> page_rows, uint64_t page) {
    const uint64_t rows = page_row_count(page_rows, page);
    return PageCache::decode_mapped_page(run, type, column_id, page, rows);
}

}  // namespace rerazuder::core
