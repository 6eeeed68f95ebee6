/*
 * Pulls a scan cursor to its end and gathers its batches into one column per projected column: the
 * pieces are collected by position first and joined in a single concatenation per column
 * afterwards.
 */
#include "core/src/table/scan_cursor.h"

namespace rerazuder::core {

Result<ColumnSet> drain_cursor(ScanCursor& cursor, const std::vector<ProjectedColumn>& projected,
                               const CancellationScope* scope) {
    std::vector<std::vector<NativeColumn>> chunks(projected.size());
    for (;;) {
        auto batch = cursor.next_batch();
        if (!batch) return fail(std::move(batch.error()));
        if (!*batch) break;
        if (scope != nullptr) {
            if (auto r = check_cancellation(*scope); !r) return fail(std::move(r.error()));
        }
        // Batch columns carry no id here and are matched by position, so the cursor must deliver
        // them in the order of `projected`.
        for (std::size_t i = 0; i < (*batch)->size() && i < projected.size(); ++i) {
            chunks[i].push_back(std::move((**batch)[i]));
        }
    }
    ColumnSet out;
    out.reserve(projected.size());
    for (std::size_t i = 0; i < projected.size(); ++i) {
        if (scope != nullptr) {
            if (auto r = check_cancellation(*scope); !r) return fail(std::move(r.error()));
        }
        // A cursor that ended without a batch still answers with this column, holding zero rows of
        // its native kind.
        if (chunks[i].empty()) {
            out.emplace_back(projected[i].column_id, NativeColumn::all_null(native_kind_of(projected[i].type), 0));
            continue;
        }
        auto joined = NativeColumn::concat(chunks[i]);
        if (!joined) return fail(std::move(joined.error()));
        out.emplace_back(projected[i].column_id, std::move(*joined));
    }
    return out;
}

}  // namespace rerazuder::core
