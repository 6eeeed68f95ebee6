/*
 * Folds every version in a run into one summary per row id, holding the lowest and highest epoch
 * and commit timestamp and whether some version lacks a timestamp. The columns are read whole and
 * walked side by side by position, with no visibility rule applied.
 */
#include <algorithm>

#include "core/src/sorted_run/sorted_run.h"

namespace rerazuder::core {

Result<std::map<uint64_t, RowIdSummary>> SortedRun::row_id_summary() {
    auto ids = column_values(kRowIdColumn);
    if (!ids) return fail(std::move(ids.error()));
    auto epochs = column_values(kEpochColumn);
    if (!epochs) return fail(std::move(epochs.error()));
    std::vector<std::optional<types::HlcTimestamp>> hlcs;
    // hlcs stays empty when the run has no timestamp column, and each row then counts as one
    // without a timestamp.
    if (column(kCommitHlcColumn)) {
        auto values = column_values(kCommitHlcColumn);
        if (!values) return fail(std::move(values.error()));
        hlcs.reserve((*values)->size());
        for (const Value& v : **values) hlcs.push_back(hlc_from_value(v));
    }
    // The memo is node-based: entries stay put while others are added.
    const std::vector<Value>& id_values = **ids;
    const std::vector<Value>& epoch_values = **epochs;

    std::map<uint64_t, RowIdSummary> out;
    for (std::size_t p = 0; p < id_values.size(); ++p) {
        if (id_values[p].kind() != ValueKind::Int64) continue;
        const auto row_id = static_cast<uint64_t>(id_values[p].as_int64());
        const uint64_t epoch = p < epoch_values.size() && epoch_values[p].kind() == ValueKind::Int64
                                   ? static_cast<uint64_t>(epoch_values[p].as_int64())
                                   : 0;
        const std::optional<types::HlcTimestamp> hlc = p < hlcs.size() ? hlcs[p] : std::nullopt;
        auto [it, first] = out.try_emplace(row_id);
        RowIdSummary& s = it->second;
        if (first) {
            // The first version sets both ends of each range. Epochs 5 then 3, with only the
            // second timestamped, end as 3 to 5, both timestamp bounds from the second version and
            // any_without_hlc true.
            s = RowIdSummary{hlc, hlc, epoch, epoch, !hlc};
            continue;
        }
        s.min_epoch = std::min(s.min_epoch, epoch);
        s.max_epoch = std::max(s.max_epoch, epoch);
        if (!hlc) {
            s.any_without_hlc = true;
            continue;
        }
        if (!s.min_hlc || *hlc < *s.min_hlc) s.min_hlc = hlc;
        if (!s.max_hlc || *hlc > *s.max_hlc) s.max_hlc = hlc;
    }
    return out;
}

}  // namespace rerazuder::core
