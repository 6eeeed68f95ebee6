#include "core/src/sorted_run/access/whole_column.h"

#include <algorithm>
#include <vector>

#include "core/src/sorted_run/page_cache.h"

namespace rerazuder::core {

Result<NativeColumn> decode_whole_column(const SortedRun& run, uint16_t column_id) {
    const auto rows = static_cast<std::size_t>(run.header().row_count);
    const TypeId& type = run.column_type(column_id);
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

Result<SystemColumns> system_columns(const SortedRun& run) {
    SystemColumns out;
    auto ids = decode_whole_column(run, kRowIdColumn);
    if (!ids) return fail(std::move(ids.error()));
    const auto* id_data = std::get_if<NativeInt64>(&ids->storage());
    if (!id_data) return fail(Error::invalid_argument("sys row_id not int64"));
    out.row_ids.assign(id_data->data.begin(), id_data->data.end());
    auto epochs = decode_whole_column(run, kEpochColumn);
    if (!epochs) return fail(std::move(epochs.error()));
    const auto* epoch_data = std::get_if<NativeInt64>(&epochs->storage());
    if (!epoch_data) return fail(Error::invalid_argument("sys epoch not int64"));
    out.epochs.assign(epoch_data->data.begin(), epoch_data->data.end());
    auto deleted = decode_whole_column(run, kDeletedColumn);
    if (!deleted) return fail(std::move(deleted.error()));
    const auto* deleted_data = std::get_if<NativeBool>(&deleted->storage());
    if (!deleted_data) return fail(Error::invalid_argument("sys deleted not bool"));
    out.deleted.assign(deleted_data->data.begin(), deleted_data->data.end());
    // Columns of differing lengths are cut to the shortest rather than read
    // past an end by the run-wide walks.
    const std::size_t n = std::min({out.row_ids.size(), out.epochs.size(), out.deleted.size()});
    out.row_ids.resize(n);
    out.epochs.resize(n);
    out.deleted.resize(n);
    return out;
}

}  // namespace rerazuder::core
