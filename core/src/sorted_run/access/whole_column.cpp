#include "core/src/sorted_run/access/whole_column.h"

#include <vector>

#include "core/src/sorted_run/page_cache.h"

namespace rerazuder::core {

Result<NativeColumn> decode_whole_column(const SortedRun& run, uint16_t column_id) {
    const auto rows = static_cast<std::size_t>(run.header().row_count);
    const TypeId type = run.column_type(column_id);
    if (column_id == kEpochColumn && run.assigned_epoch()) {
        NativeInt64 epochs;
        epochs.data.assign(rows, static_cast<int64_t>(*run.assigned_epoch()));
        epochs.validity.assign((rows + 7) / 8, 0xFF);
        return NativeColumn(std::move(epochs));
    }
    const ColumnPageHeader* entry = run.column(column_id);
    if (!entry || entry->pages.empty()) return NativeColumn::all_null(native_kind_of(type), rows);
    std::vector<NativeColumn> pages;
    pages.reserve(entry->pages.size());
    for (std::size_t p = 0; p < entry->pages.size(); ++p) {
        auto page = PageCache::decode_pages(run, type, column_id, p, entry->pages[p].row_count);
        if (!page) return fail(std::move(page.error()));
        pages.push_back(std::move(*page));
    }
    if (pages.size() == 1) return std::move(pages.front());
    return NativeColumn::concat(pages);
}

std::vector<std::optional<types::HlcTimestamp>> hlcs_of(const NativeColumn& column) {
    std::vector<std::optional<types::HlcTimestamp>> out(column.rows());
    const auto* bytes = std::get_if<NativeBytes>(&column.storage());
    if (!bytes) return out;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (!column.is_valid(i)) continue;
        if (i + 1 >= bytes->offsets.size()) break;
        const uint32_t start = bytes->offsets[i];
        const uint32_t end = bytes->offsets[i + 1];
        if (end < start || end > bytes->values.size()) continue;
        out[i] = hlc_from_bytes(std::span(bytes->values).subspan(start, end - start));
    }
    return out;
}

}  // namespace rerazuder::core
