#include <fmt/format.h>

#include "core/src/sorted_run/access/row_access.h"
#include "core/src/sorted_run/page_cache.h"

namespace rerazuder::core {

namespace {

// Every row of the page once, in order: the page itself is the batch, with no
// copy taken of it.
bool selects_whole_page(const std::vector<std::size_t>& positions, std::size_t rows) {
    if (positions.size() != rows) return false;
    for (std::size_t i = 0; i < rows; ++i) {
        if (positions[i] != i) return false;
    }
    return true;
}

}  // namespace

RunBatchIter::RunBatchIter(const SortedRun& run, std::vector<ProjectedColumn> projection,
                           std::vector<PageSelection> selections, bool final_batch,
                           std::optional<std::vector<NativeColumn>> stored_final)
    : run_(&run),
      projection_(std::move(projection)),
      selections_(std::move(selections)),
      final_batch_(final_batch),
      stored_final_(std::move(stored_final)) {}

Result<std::optional<std::vector<NativeColumn>>> RunBatchIter::next() {
    while (next_ < selections_.size() && selections_[next_].positions.empty()) ++next_;
    if (next_ >= selections_.size()) {
        if (!final_batch_) return std::optional<std::vector<NativeColumn>>();
        final_batch_ = false;
        std::vector<NativeColumn> batch = stored_final_ ? std::move(*stored_final_) : std::vector<NativeColumn>{};
        stored_final_.reset();
        return std::optional<std::vector<NativeColumn>>(std::move(batch));
    }
    const PageSelection& selection = selections_[next_++];
    const ColumnPageHeader* ids = run_->column(kRowIdColumn);
    if (!ids) return fail(Error::column_not_found(fmt::format("column {}", kRowIdColumn)));
    const uint64_t rows = selection.page < ids->pages.size() ? ids->pages[selection.page].row_count : 0;
    std::vector<NativeColumn> batch;
    batch.reserve(projection_.size());
    for (const ProjectedColumn& projected : projection_) {
        if (!run_->column(projected.column_id)) {
            batch.push_back(NativeColumn::all_null(native_kind_of(projected.type), selection.positions.size()));
            continue;
        }
        if (selection.positions.size() != rows) {
            // Some rows of the page: taken from the cached page, not a copy of it.
            auto taken = PageCache::take_from_page(*run_, projected.type, projected.column_id, selection.page, rows,
                                                   selection.positions);
            if (!taken) return fail(std::move(taken.error()));
            batch.push_back(std::move(*taken));
            continue;
        }
        auto page = PageCache::decode_pages(*run_, projected.type, projected.column_id, selection.page, rows);
        if (!page) return fail(std::move(page.error()));
        // A selected position past the page is the caller's error, not a
        // reason to read out of bounds.
        const std::size_t page_rows = page->rows();  // asked once: each ask visits the storage
        for (std::size_t p : selection.positions) {
            if (p >= page_rows) return fail(Error::invalid_argument("batch position outside its page"));
        }
        if (selects_whole_page(selection.positions, page_rows)) {
            batch.push_back(std::move(*page));
            continue;
        }
        auto taken = page->take(selection.positions);
        if (!taken) return fail(std::move(taken.error()));
        batch.push_back(std::move(*taken));
    }
    return std::optional<std::vector<NativeColumn>>(std::move(batch));
}

}  // namespace rerazuder::core
