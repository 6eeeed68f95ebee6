#include "core/src/table/table_reads.h"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/src/execution/clock.h"
#include "core/src/memtable/cell_prefetch.h"
#include "core/src/memtable/memtable_scan.h"
#include "core/src/memtable/mutable_run_scan.h"
#include "core/src/memtable/tree_walk.h"
#include "core/src/memtable/visibility.h"
#include "core/src/sorted_run/access/point_reads.h"
#include "core/src/sorted_run/access/row_access.h"
#include "core/src/sorted_run/access/visible_sets.h"
#include "core/src/table/mutable_run.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/table_writes.h"
#include "core/src/table/ttl.h"
#include "core/src/table/visible_scan.h"

namespace rerazuder::core {

std::string unrecorded_commit_timestamp_text(uint64_t epoch) {
    return fmt::format("read point at epoch {} has no recorded commit timestamp", epoch);
}

namespace {

// Offers are made from the lowest-priority store to the highest, so that the
// rule, which keeps the later of equally new versions, lets the earlier
// store win: runs last to first, then the mutable run, then the memtable.
void offer(const SnapshotStamp& at, std::optional<RowVersion>& best, std::optional<RowVersion> candidate) {
    if (!candidate) return;
    const RowVersion* kept = best ? &*best : nullptr;
    keep_newest_visible(at, kept, *candidate);
    if (kept == &*candidate) best = std::move(candidate);
}

// A walk that meets a requested row id this far past its position jumps to
// it instead of stepping there.
constexpr uint64_t kMemtableJumpGap = 16;

// The in-memory stores' chosen version of each requested id, ascending by
// id and referenced where it lies: one pass over the stores when the request
// is large against them, point look-ups otherwise. Only a read point without
// a timestamp, whose memtable look-up cannot reference, copies its versions,
// into `owned`.
struct ChosenInMemory {
    std::vector<InMemoryVersion> versions;
    std::vector<std::unique_ptr<RowVersion>> owned;
};

Result<ChosenInMemory> in_memory_versions(const TableEngine& table, const std::vector<uint64_t>& row_ids,
                                          const SnapshotStamp& at, const CancellationScope* scope) {
    ChosenInMemory found;
    const uint64_t held = in_memory_version_count(table);
    if (held == 0) return found;
    if (24 * static_cast<uint64_t>(row_ids.size()) >= held && mutable_run_len(table.memory().mutable_run) == 0) {
        auto chosen = memtable_versions_of(table.memory().memtable, row_ids, at, scope);
        if (!chosen) return fail(std::move(chosen.error()));
        found.versions = std::move(*chosen);
        return found;
    }
    found.versions.reserve(std::min<uint64_t>(row_ids.size(), held));
    if (24 * static_cast<uint64_t>(row_ids.size()) >= held) {
        auto all = in_memory_newest_versions(table, at, scope);
        if (!all) return fail(std::move(all.error()));
        for (uint64_t id : row_ids) {
            if (const RowVersion* version = find_in_memory_version(*all, id)) found.versions.push_back({id, version});
        }
    } else {
        for (std::size_t i = 0; i < row_ids.size(); ++i) {
            if (auto r = cancellation_status(scope, i); !r) return fail(std::move(r.error()));
            // Offered as `offer` does: the mutable run first, so that the
            // memtable wins a tie.
            const RowVersion* best = mutable_run_visible_version(table.memory().mutable_run, row_ids[i], at);
            if (at.has_ts()) {
                if (const RowVersion* newer = memtable_visible_version(table.memory().memtable, row_ids[i], at)) {
                    keep_newest_visible(at, best, *newer);
                }
            } else if (auto newer = be_tree_get(table.memory().memtable, row_ids[i], at)) {
                found.owned.push_back(std::make_unique<RowVersion>(std::move(*newer)));
                keep_newest_visible(at, best, *found.owned.back());
            }
            if (best != nullptr) found.versions.push_back({row_ids[i], best});
        }
    }
    std::ranges::stable_sort(found.versions, {}, &InMemoryVersion::row_id);
    found.versions.erase(std::unique(found.versions.begin(), found.versions.end(),
                                     [](const InMemoryVersion& a, const InMemoryVersion& b) {
                                         return a.row_id == b.row_id;
                                     }),
                         found.versions.end());
    return found;
}

// The cells read_version_at reads from their run's whole column (those
// without a native page form, such as an embedding's) of versions located
// in `runs` (by id, runs last to first): each such cell's slot in its
// column and then what a list keeps out of line, asked for for every
// version before any is read, so that the memory reads of one row overlap
// another's instead of each row waiting on its own. Only a hint: what
// cannot be found here is left for the reads to report.
void prefetch_whole_column_cells(const std::vector<std::shared_ptr<const SortedRun>>& runs,
                                 const std::vector<std::optional<VersionLocation>>& located) {
    std::vector<const Value*> cells;
    for (std::size_t at = 0; at < located.size(); ++at) {
        if (!located[at]) continue;
        const SortedRun& run = *runs[runs.size() - 1 - at % runs.size()];
        std::optional<uint64_t> position;
        for (const RunColumnDef& column : run.schema().columns) {
            if (run.column(column.id) == nullptr || reads_cell_from_page(run, column.id)) continue;
            if (!position) {
                auto found = run_position(run, located[at]->page, located[at]->index);
                if (!found) return;
                position = *found;
            }
            auto values = run.column_values(column.id);
            if (!values || *position >= (*values)->size()) continue;
            const Value* cell = (*values)->data() + *position;
            __builtin_prefetch(cell);
            cells.push_back(cell);
        }
    }
    constexpr std::size_t kLine = 64;
    constexpr std::size_t kMostLines = 16;
    for (const Value* cell : cells) {
        if (cell->kind() != ValueKind::Embedding) continue;
        const std::vector<float>& components = cell->as_embedding();
        const auto* bytes = reinterpret_cast<const char*>(components.data());
        const std::size_t size = std::min(components.size() * sizeof(float), kMostLines * kLine);
        for (std::size_t line = 0; line < size; line += kLine) __builtin_prefetch(bytes + line);
    }
}

// Per requested id, in request order, the newest visible version across
// every store handed to `take` (void(const RowVersion*, std::optional<
// RowVersion>& read)): null when there is none; an in-memory version is
// referenced where it lies, a run's is read into `read`, which `take` may
// move from. Nothing is copied here.
template <class Take>
Result<void> each_newest_version(const TableEngine& table, const std::vector<uint64_t>& row_ids,
                                 const SnapshotStamp& at, const CancellationScope* scope, Take&& take) {
    auto runs = kept_table_runs(table);
    if (!runs) return fail(std::move(runs.error()));
    auto in_memory = in_memory_versions(table, row_ids, at, scope);
    if (!in_memory) return fail(std::move(in_memory.error()));
    // A request large against a single run reads the run's chosen versions
    // of the requested ids in one pass instead of probing it id by id.
    std::optional<std::vector<RowVersion>> whole_run;
    if (runs->size() == 1 && 24 * static_cast<uint64_t>(row_ids.size()) >= runs->front()->header().row_count) {
        auto chosen = visible_rows_of(*runs->front(), &row_ids, at);
        if (!chosen) return fail(std::move(chosen.error()));
        whole_run = std::move(*chosen);
    }
    // Each id's version in each run, runs last to first, found before any
    // is read, and the cells the reads will take from whole columns asked
    // for then.
    std::vector<std::optional<VersionLocation>> located;
    if (!whole_run) {
        located.reserve(row_ids.size() * runs->size());
        for (std::size_t i = 0; i < row_ids.size(); ++i) {
            if (auto r = cancellation_status(scope, i); !r) return fail(std::move(r.error()));
            for (auto run = runs->rbegin(); run != runs->rend(); ++run) {
                auto location = find_visible_version(**run, row_ids[i], at);
                if (!location) return fail(std::move(location.error()));
                located.push_back(std::move(*location));
            }
        }
        if (row_ids.size() > 1) prefetch_whole_column_cells(*runs, located);
    }
    // Ids asked for once each, ascending (as a condition's ids come), take
    // the run's rows instead of copying them.
    const bool each_once = std::adjacent_find(row_ids.begin(), row_ids.end(), std::greater_equal<uint64_t>()) ==
                           row_ids.end();
    for (std::size_t i = 0; i < row_ids.size(); ++i) {
        if (auto r = cancellation_status(scope, i); !r) return fail(std::move(r.error()));
        std::optional<RowVersion> best;
        if (whole_run) {
            auto it = std::lower_bound(whole_run->begin(), whole_run->end(), row_ids[i],
                                       [](const RowVersion& v, uint64_t id) { return v.row_id() < id; });
            if (it != whole_run->end() && it->row_id() == row_ids[i]) {
                offer(at, best, each_once ? std::move(*it) : *it);
            }
        } else {
            for (std::size_t r = 0; r < runs->size(); ++r) {
                const std::optional<VersionLocation>& location = located[i * runs->size() + r];
                if (!location) continue;
                auto version = read_version_at(*(*runs)[runs->size() - 1 - r], row_ids[i], *location);
                if (!version) return fail(std::move(version.error()));
                offer(at, best, std::move(*version));
            }
        }
        const RowVersion* newest = best ? &*best : nullptr;
        if (const RowVersion* held = find_in_memory_version(in_memory->versions, row_ids[i])) {
            keep_newest_visible(at, newest, *held);
        }
        take(newest, best);
    }
    return {};
}

}  // namespace

namespace {

// memtable_versions_of's versions, ascending, handed to `take` (void(const
// InMemoryVersion&)) as the walk reaches them, only those `keep` (bool(const
// RowVersion&, bool sole)) keeps, where `sole` says the version is the only
// one its row id has in the memtable (false where the walk cannot tell).
// The walk has just asked for the cells of the versions a few places on, so
// a `take` that reads a version's cells finds them on their way.
template <class Keep, class Take>
Result<void> each_kept_memtable_version(const Memtable& memtable, std::vector<uint64_t> row_ids,
                                        const SnapshotStamp& at, const CancellationScope* scope, const Keep& keep,
                                        Take&& take) {
    if (memtable_len(memtable) == 0) return {};
    // The ids mostly come ascending already: checked in one pass, sorted
    // only when they are not.
    if (!std::is_sorted(row_ids.begin(), row_ids.end())) std::ranges::sort(row_ids);
    row_ids.erase(std::unique(row_ids.begin(), row_ids.end()), row_ids.end());
    if (memtable.active.message_count == 0 && memtable.frozen->size() == 1) {
        // One frozen layer and nothing else: each id's versions are found
        // galloping on from the last id's, no scan merging sources set up;
        // the version a few entries on is asked for now, so that the misses
        // of the walk overlap.
        constexpr std::size_t kVersionsAhead = 12;
        constexpr std::size_t kCellsAhead = 4;
        const FrozenLayer& layer = memtable.frozen->front()->layer();
        std::size_t position = 0;
        for (std::size_t i = 0; i < row_ids.size(); ++i) {
            if (scope != nullptr) {
                if (auto r = cancellation_status(scope, i); !r) return fail(std::move(r.error()));
            }
            const uint64_t id = row_ids[i];
            // The first id is found from the layer's interpolated guess, the
            // rest by a short gallop from the one before (none when the walk
            // already stands on it, as for consecutive ids).
            if (i == 0) {
                position = layer.lower_bound(id);
            } else if (position < layer.size() && layer.key(position).row_id < id) {
                position = layer.lower_bound_from(position, id);
            }
            if (position + kVersionsAhead < layer.size()) __builtin_prefetch(&layer.version(position + kVersionsAhead));
            // A version asked for a few ids before has arrived: its cells,
            // which the caller reads next, are asked for in turn.
            if (position + kCellsAhead < layer.size()) prefetch_cells(layer.version(position + kCellsAhead).row);
            const RowVersion* best = nullptr;
            std::size_t versions = 0;
            for (; position < layer.size() && layer.key(position).row_id == id; ++position, ++versions) {
                keep_newest_visible(at, best, layer.version(position));
            }
            if (best != nullptr && keep(*best, versions == 1)) take(InMemoryVersion{id, best});
        }
        return {};
    }
    if (memtable.frozen->empty()) {
        // The active tree alone: one walk from the lowest id picks the ids'
        // versions as it passes them and stops past the highest, starting
        // over at an id it would otherwise walk far to reach.
        std::size_t next = 0;
        while (next < row_ids.size()) {
            bool jump = false;
            auto walked = each_newest_visible_in_tree(
                memtable.active.root, at, row_ids[next], scope,
                [&](const RowVersion& newest, std::size_t versions) -> Result<bool> {
                    const uint64_t id = newest.row_id();
                    while (next < row_ids.size() && row_ids[next] < id) ++next;
                    if (next == row_ids.size()) return false;
                    if (row_ids[next] == id) {
                        if (keep(newest, versions == 1)) take(InMemoryVersion{id, &newest});
                        if (++next == row_ids.size()) return false;
                    }
                    jump = id + kMemtableJumpGap < row_ids[next];
                    return !jump;
                });
            if (!walked) return fail(std::move(walked.error()));
            if (!jump) break;
        }
        return {};
    }
    std::optional<MemtableScan> scan;
    std::optional<ScannedVersion> current;
    for (std::size_t i = 0; i < row_ids.size(); ++i) {
        if (auto r = cancellation_status(scope, i); !r) return fail(std::move(r.error()));
        const uint64_t id = row_ids[i];
        const bool jump = !scan || current->row_id + kMemtableJumpGap < id;
        if (jump) scan.emplace(be_tree_cursor_from(memtable, at, id));
        while (jump || current->row_id < id) {
            auto next = memtable_scan_next(*scan, scope);
            if (!next) return fail(std::move(next.error()));
            current = *next;
            if (!current) return {};
            if (jump) break;
        }
        if (current->row_id == id && keep(*current->version, false)) take(InMemoryVersion{id, current->version});
    }
    return {};
}

// The versions each_kept_memtable_version hands out, as a list.
template <class Keep>
Result<std::vector<InMemoryVersion>> kept_memtable_versions_of(const Memtable& memtable, std::vector<uint64_t> row_ids,
                                                               const SnapshotStamp& at, const CancellationScope* scope,
                                                               const Keep& keep) {
    std::vector<InMemoryVersion> out;
    out.reserve(row_ids.size());
    auto walked = each_kept_memtable_version(memtable, std::move(row_ids), at, scope, keep,
                                             [&](const InMemoryVersion& entry) { out.push_back(entry); });
    if (!walked) return fail(std::move(walked.error()));
    return out;
}

// Whether a candidate of a key range is live in it. A candidate's only
// version is the one that made it a candidate: its key lies in the range,
// and its cells need not be read to say so.
bool live_candidate(const RowVersion& newest, bool sole, const QueryCondition::Range& range) {
    return !newest.row.deleted && (sole || range.holds(newest.row.columns));
}

}  // namespace

Result<std::vector<InMemoryVersion>> memtable_versions_of(const Memtable& memtable, std::vector<uint64_t> row_ids,
                                                          const SnapshotStamp& at, const CancellationScope* scope) {
    return kept_memtable_versions_of(memtable, std::move(row_ids), at, scope,
                                     [](const RowVersion&, bool) { return true; });
}

Result<std::vector<InMemoryVersion>> memtable_live_versions_in_range(const Memtable& memtable,
                                                                     std::vector<uint64_t> candidates,
                                                                     const QueryCondition::Range& range,
                                                                     const SnapshotStamp& at,
                                                                     const CancellationScope* scope) {
    return kept_memtable_versions_of(memtable, std::move(candidates), at, scope,
                                     [&](const RowVersion& newest, bool sole) {
                                         return live_candidate(newest, sole, range);
                                     });
}

Result<uint64_t> fold_memtable_live_in_range(const Memtable& memtable, std::vector<uint64_t> candidates,
                                             const QueryCondition::Range& range, const SnapshotStamp& at,
                                             const CancellationScope* scope, std::span<const uint16_t> column_ids,
                                             std::span<Int64Fold> folds) {
    uint64_t rows = 0;
    const std::size_t columns = std::min(column_ids.size(), folds.size());
    auto walked = each_kept_memtable_version(
        memtable, std::move(candidates), at, scope,
        [&](const RowVersion& newest, bool sole) { return live_candidate(newest, sole, range); },
        [&](const InMemoryVersion& entry) {
            ++rows;
            for (std::size_t i = 0; i < columns; ++i) fold_int64_cell(folds[i], entry.version->row, column_ids[i]);
        });
    if (!walked) return fail(std::move(walked.error()));
    return rows;
}

Result<std::optional<RowVersion>> run_visible_version(const SortedRun& run, uint64_t row_id, const SnapshotStamp& at) {
    // Guided by where the id likely lies, with the row's columns asked for:
    // the first read after an open then keeps only the row's part of each
    // page (SortedRun::kept_page_for_row), and read_version_at reads it
    // there, rather than waiting for every page whole.
    std::array<uint16_t, LikelyVersion::kKeptColumns> asked{};
    const std::vector<RunColumnDef>& columns = run.schema().columns;
    const std::size_t count = std::min(columns.size(), asked.size());
    for (std::size_t c = 0; c < count; ++c) asked[c] = columns[c].id;
    const std::optional<LikelyVersion> likely =
        prefetch_likely_version(run, row_id, std::span<const uint16_t>(asked.data(), count));
    auto located = likely ? find_visible_version(run, row_id, at, *likely) : find_visible_version(run, row_id, at);
    if (!located) return fail(std::move(located.error()));
    if (!*located) return std::optional<RowVersion>();
    auto version = read_version_at(run, row_id, **located);
    if (!version) return fail(std::move(version.error()));
    return std::optional<RowVersion>(std::move(*version));
}

Result<std::vector<InMemoryVersion>> in_memory_newest_versions(const TableEngine& table, const SnapshotStamp& at,
                                                               const CancellationScope* scope) {
    std::vector<InMemoryVersion> out;
    if (in_memory_version_count(table) == 0) return out;
    // Both scans yield each row id's newest visible version in ascending
    // row-id order; a row id both hold is offered the mutable run's version
    // first, so the memtable wins a tie.
    MutableRunScan mutable_scan = mutable_run_merge_cursor(table.memory().mutable_run, at);
    MemtableScan memtable_scan = be_tree_cursor(table.memory().memtable, at);
    std::optional<ScannedVersion> from_mutable = mutable_run_scan_next(mutable_scan);
    auto first = memtable_scan_next(memtable_scan, scope);
    if (!first) return fail(std::move(first.error()));
    std::optional<ScannedVersion> from_memtable = *first;
    for (uint64_t i = 0; from_mutable || from_memtable; ++i) {
        if (auto r = cancellation_status(scope, i); !r) return fail(std::move(r.error()));
        const uint64_t id = from_mutable && from_memtable ? std::min(from_mutable->row_id, from_memtable->row_id)
                            : from_mutable               ? from_mutable->row_id
                                                         : from_memtable->row_id;
        const RowVersion* best = nullptr;
        if (from_mutable && from_mutable->row_id == id) {
            keep_newest_visible(at, best, *from_mutable->version);
            from_mutable = mutable_run_scan_next(mutable_scan);
        }
        if (from_memtable && from_memtable->row_id == id) {
            keep_newest_visible(at, best, *from_memtable->version);
            auto next = memtable_scan_next(memtable_scan, nullptr);
            if (!next) return fail(std::move(next.error()));
            from_memtable = *next;
        }
        if (best != nullptr) out.push_back({id, best});
    }
    return out;
}

const RowVersion* find_in_memory_version(const std::vector<InMemoryVersion>& versions, uint64_t row_id) {
    auto it = std::lower_bound(versions.begin(), versions.end(), row_id,
                               [](const InMemoryVersion& v, uint64_t id) { return v.row_id < id; });
    return it != versions.end() && it->row_id == row_id ? it->version : nullptr;
}

Result<std::map<uint64_t, RowVersion>> in_memory_visible_versions(const TableEngine& table, const SnapshotStamp& at,
                                                                  const CancellationScope* scope) {
    auto newest = in_memory_newest_versions(table, at, scope);
    if (!newest) return fail(std::move(newest.error()));
    std::map<uint64_t, RowVersion> out;
    for (const InMemoryVersion& entry : *newest) out.emplace_hint(out.end(), entry.row_id, *entry.version);
    return out;
}

uint64_t in_memory_version_count(const TableEngine& table) {
    return memtable_len(table.memory().memtable) + mutable_run_len(table.memory().mutable_run);
}

Result<std::vector<Row>> fetch_rows(const TableEngine& table, const std::vector<uint64_t>& row_ids,
                                    const SnapshotStamp& at, int64_t now, const CancellationScope* scope) {
    std::vector<Row> rows;
    rows.reserve(row_ids.size());
    auto walked = each_newest_version(table, row_ids, at, scope,
                                      [&](const RowVersion* newest, std::optional<RowVersion>& read) {
                                          if (newest == nullptr || newest->row.deleted) return;
                                          if (read && newest == &*read) {
                                              rows.push_back(std::move(read->row));
                                          } else {
                                              rows.push_back(newest->row);
                                          }
                                      });
    if (!walked) return fail(std::move(walked.error()));
    retain_unexpired_rows(rows, table.counters().ttl, now);
    return rows;
}

Result<std::vector<uint64_t>> live_row_ids(const TableEngine& table, const std::vector<uint64_t>& row_ids,
                                           const SnapshotStamp& at, int64_t now, const CancellationScope* scope) {
    std::vector<uint64_t> live;
    live.reserve(row_ids.size());
    const std::optional<TtlPolicy>& ttl = table.counters().ttl;
    auto walked = each_newest_version(table, row_ids, at, scope,
                                      [&](const RowVersion* newest, std::optional<RowVersion>&) {
                                          if (newest == nullptr || newest->row.deleted) return;
                                          if (is_expired(ttl, newest->row, now)) return;
                                          live.push_back(newest->row.row_id.value);
                                      });
    if (!walked) return fail(std::move(walked.error()));
    return live;
}

Result<std::vector<Row>> fetch_rows_now(const TableEngine& table, const std::vector<uint64_t>& row_ids,
                                        const SnapshotStamp& at) {
    return fetch_rows(table, row_ids, at, unix_nanos_now());
}

Result<std::unordered_set<uint64_t>> fetch_visible_rows_for_ids(const TableEngine& table,
                                                                const std::vector<uint64_t>& row_ids,
                                                                const SnapshotStamp& at, int64_t now) {
    auto rows = fetch_rows(table, row_ids, at, now);
    if (!rows) return fail(std::move(rows.error()));
    std::unordered_set<uint64_t> ids;
    ids.reserve(rows->size());
    for (const Row& row : *rows) ids.insert(row.row_id.value);
    return ids;
}

Result<std::optional<RowVersion>> newest_visible_version(const TableEngine& table, uint64_t row_id,
                                                         const SnapshotStamp& at) {
    // The offers of newest_versions for one id, without its batch machinery:
    // runs last to first, then the mutable run, then the memtable. A run
    // whose row ids do not reach this one holds none of its versions.
    std::optional<RowVersion> best;
    for (auto ref = table.files().run_refs.rbegin(); ref != table.files().run_refs.rend(); ++ref) {
        if (auto range = table.files().run_row_id_ranges.find(ref->run_id); range != table.files().run_row_id_ranges.end()) {
            if (row_id < range->second.first || row_id > range->second.second) continue;
        }
        auto run = kept_table_run(table, ref->run_id);
        if (!run) return fail(std::move(run.error()));
        auto version = run_visible_version(**run, row_id, at);
        if (!version) return fail(std::move(version.error()));
        offer(at, best, std::move(*version));
    }
    if (in_memory_version_count(table) != 0) {
        offer(at, best, mutable_run_get_visible(table.memory().mutable_run, row_id, at));
        offer(at, best, be_tree_get(table.memory().memtable, row_id, at));
    }
    return best;
}

namespace {

// Candidates come newest store first, so of equally new versions the best
// found so far stays: the visible candidate is offered first and the best
// after it, and the rule keeps the later of equals.
void offer_newest_first(const SnapshotStamp& at, std::optional<RowVersion>& best,
                        std::optional<RowVersion> candidate) {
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
    offer_newest_first(at, best, std::move(*version));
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
    offer_newest_first(at, best, be_tree_get(table.memory().memtable, row_id, at));
    offer_newest_first(at, best, mutable_run_get_visible(table.memory().mutable_run, row_id, at));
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
    answer.row_id = table.keys().primary_key_index.lookup(key);
    if (!answer.row_id) return answer;
    // The index keeps the entries of deleted and re-keyed rows, so the row's
    // version at the read point decides.
    auto version = locate_row_versions(table, *answer.row_id, at, now);
    if (!version) return answer;
    answer.live = table.schema().primary_key_column() == nullptr || primary_key_of(table.schema(), version->row) == key;
    return answer;
}

}  // namespace rerazuder::core
