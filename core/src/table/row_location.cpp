#include "core/src/table/row_location.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "core/src/execution/clock.h"
#include "core/src/memtable/visibility.h"
#include "core/src/table/commit_apply.h"
#include "core/src/table/mutable_run.h"
#include "core/src/table/point_reads.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/ttl.h"

namespace rerazuder::core {

namespace {

// Candidates come newest store first, so of equally new versions the best
// found so far stays: the visible candidate is offered first and the best
// after it, and the rule keeps the later of equals.
void offer(const SnapshotStamp& at, std::optional<RowVersion>& best, std::optional<RowVersion> candidate) {
    if (!candidate) return;
    const RowVersion* kept = nullptr;
    keep_newest_visible(at, kept, *candidate);
    if (kept == nullptr) return;
    if (best) keep_newest_visible(at, kept, *best);
    if (kept == &*candidate) best = std::move(candidate);
}

// Reads the run's version of the row and offers it; a run that cannot be
// opened or read is passed over.
void offer_from_run(const TableEngine& table, RunId run_id, uint64_t row_id, const SnapshotStamp& at,
                    std::optional<RowVersion>& best) {
    table.services().row_lookup_counters->add_run_read();
    auto run = kept_table_run(table, run_id);
    if (!run) return;
    auto version = run_visible_version(**run, row_id, at);
    if (!version) return;
    offer(at, best, std::move(*version));
}

// Every version the location holds is later than the read point.
bool all_later_than(const RunLocator& location, const SnapshotStamp& at) {
    if (!at.has_ts() || !location.min_hlc) return location.min_epoch > at.epoch;
    const bool stamped_later = *location.min_hlc > at.ts;
    const bool unstamped_later = !location.unstamped || location.min_epoch > at.epoch;
    return stamped_later && unstamped_later;
}

// No version in the location is both visible at the read point and newer
// than `best`. Epochs bound every version; timestamps bound them further
// where the location, the read point and the best version all carry one.
bool cannot_beat(const RunLocator& location, const RowVersion& best, const SnapshotStamp& at) {
    if (std::min(location.max_epoch, at.epoch) > best.epoch()) return false;
    if (at.has_ts() && location.max_hlc && best.commit_ts) {
        return std::min(*location.max_hlc, at.ts) <= *best.commit_ts;
    }
    return true;
}

// Newest first: by the latest timestamp when the read point carries one and
// both locations do, otherwise by the latest epoch. Equal locations keep the
// directory's order.
std::vector<RunLocator> visiting_order(std::vector<RunLocator> locations, const SnapshotStamp& at) {
    std::stable_sort(locations.begin(), locations.end(), [&](const RunLocator& a, const RunLocator& b) {
        if (at.has_ts() && a.max_hlc && b.max_hlc) return *a.max_hlc > *b.max_hlc;
        return a.max_epoch > b.max_epoch;
    });
    return locations;
}

void offer_from_listed_runs(const TableEngine& table, std::vector<RunLocator> locations, uint64_t row_id,
                            const SnapshotStamp& at, std::optional<RowVersion>& best) {
    RowLookupCounters& counters = *table.services().row_lookup_counters;
    std::set<RunId> read;
    uint64_t outranked = 0;
    for (const RunLocator& location : visiting_order(std::move(locations), at)) {
        if (best && cannot_beat(location, *best, at)) {
            ++outranked;
            continue;
        }
        if (all_later_than(location, at)) continue;
        if (!read.insert(location.run_id).second) continue;
        counters.add_directory_run_read();
        offer_from_run(table, location.run_id, row_id, at, best);
    }
    counters.add_locations_outranked(outranked);
    counters.add_directory_lookup();
}

void offer_from_every_run(const TableEngine& table, uint64_t row_id, const SnapshotStamp& at,
                          std::optional<RowVersion>& best) {
    for (const RunRef& ref : table.files().run_refs) {
        if (auto range = table.files().run_row_id_ranges.find(ref.run_id); range != table.files().run_row_id_ranges.end()) {
            if (row_id < range->second.first || row_id > range->second.second) {
                table.services().row_lookup_counters->add_run_skipped_by_range();
                continue;
            }
        }
        offer_from_run(table, ref.run_id, row_id, at, best);
    }
}

void offer_from_runs(const TableEngine& table, uint64_t row_id, const SnapshotStamp& at,
                     std::optional<RowVersion>& best) {
    RowLookupCounters& counters = *table.services().row_lookup_counters;
    const TableRunLookup& lookup = table.files().run_lookup;
    if (!lookup.valid || table_run_set_fingerprint(table) != lookup.fingerprint) {
        counters.add_directory_fallback();
        offer_from_every_run(table, row_id, at, best);
        return;
    }
    if (!lookup.directory) {
        offer_from_every_run(table, row_id, at, best);
        return;
    }
    const std::optional<std::span<const RunLocator>> locations = lookup.directory->lookup(row_id);
    if (!locations || locations->empty()) {
        counters.add_directory_lookup();
        counters.add_directory_miss();
        return;
    }
    offer_from_listed_runs(table, {locations->begin(), locations->end()}, row_id, at, best);
}

}  // namespace

uint64_t table_run_set_fingerprint(const TableEngine& table) {
    std::vector<RunId> runs;
    runs.reserve(table.files().run_refs.size());
    for (const RunRef& ref : table.files().run_refs) runs.push_back(ref.run_id);
    return run_set_fingerprint(runs, table.schema().schema_id, table.files().global_index_epoch);
}

std::optional<RowVersion> locate_row_versions(const TableEngine& table, uint64_t row_id, const SnapshotStamp& at,
                                              int64_t now) {
    std::optional<RowVersion> best;
    offer(at, best, be_tree_get(table.memory().memtable, row_id, at));
    offer(at, best, mutable_run_get_visible(table.memory().mutable_run, row_id, at));
    offer_from_runs(table, row_id, at, best);
    if (!best || best->row.deleted || is_expired(table.counters().ttl, best->row, now)) return std::nullopt;
    return best;
}

std::optional<RowVersion> locate_row_versions(const TableEngine& table, uint64_t row_id, const SnapshotStamp& at) {
    return locate_row_versions(table, row_id, at, unix_nanos_now());
}

TableRowLookup lookup_table_row(const TableEngine& table, const KeyBytes& key, int64_t now) {
    return lookup_table_row(table, key, kLatestStamp, now);
}

TableRowLookup lookup_table_row(const TableEngine& table, const KeyBytes& key, const SnapshotStamp& at, int64_t now) {
    TableRowLookup answer;
    answer.row_id = primary_key_lookup(table.keys().primary_key_index, key);
    if (!answer.row_id) return answer;
    // The index keeps the entries of deleted and re-keyed rows, so the row's
    // version at the read point decides.
    auto version = locate_row_versions(table, *answer.row_id, at, now);
    if (!version) return answer;
    answer.live = table.schema().primary_key_column() == nullptr || primary_key_of(table.schema(), version->row) == key;
    return answer;
}

}  // namespace rerazuder::core
