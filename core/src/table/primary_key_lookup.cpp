#include "core/src/table/primary_key_lookup.h"

#include <array>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "core/src/columnar/native_column.h"
#include "core/src/memtable/memtable.h"
#include "core/src/memtable/visibility.h"
#include "core/src/sorted_run/access/row_access.h"
#include "core/src/sorted_run/access/version_choice.h"
#include "core/src/sorted_run/access/visible_sets.h"
#include "core/src/sorted_run/search/column_condition_scan.h"
#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/table/conditions.h"
#include "core/src/table/mutable_run.h"
#include "core/src/table/table_reads.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/ttl.h"
#include "platform/include/codec.h"

namespace rerazuder::core {
namespace {

// An absent cell keys as the empty byte string, as Null does. An Int64
// cell is compared as its eight key bytes in place, without encoding it.
bool carries_key(const Row& row, uint16_t column_id, const KeyBytes& key) {
    auto cell = row.columns.find(column_id);
    if (cell == row.columns.end()) return key.empty();
    if (cell->second.kind() == ValueKind::Int64) {
        return key.size() == 8 && platform::load_be<uint64_t>(key) == static_cast<uint64_t>(cell->second.as_int64());
    }
    return value_key_bytes(cell->second) == key;
}

Result<std::vector<uint64_t>> run_key_candidates(const TableEngine& table, RunId run_id, const ColumnDef& key_column,
                                                 const KeyBytes& key, const SnapshotStamp& at, bool& saw_deletion) {
    auto run = open_table_run(table, run_id);
    if (!run) return fail(std::move(run.error()));
    // Only an Int64 column's 8 key bytes are the value a range read can find.
    if (key_column.ty.kind() == TypeKind::Int64 && key.size() == 8) {
        const auto value = static_cast<int64_t>(platform::load_be<uint64_t>(key));
        return scan_column_i64(*run, key_column.id, value, value);
    }
    auto versions = visible_rows(*run, at);
    if (!versions) return fail(std::move(versions.error()));
    std::vector<uint64_t> ids;
    for (const RowVersion& version : *versions) {
        if (version.row.deleted) {
            saw_deletion = true;
        } else if (carries_key(version.row, key_column.id, key)) {
            ids.push_back(version.row_id());
        }
    }
    return ids;
}

enum class Verdict { Valid, NoVersion, Deleted, TtlExpired, KeyMismatch };

Verdict verify(const std::optional<RowVersion>& version, const TableEngine& table, uint16_t column_id,
               const KeyBytes& key, int64_t now) {
    if (!version) return Verdict::NoVersion;
    if (version->row.deleted) return Verdict::Deleted;
    if (is_expired(table.counters().ttl, version->row, now)) return Verdict::TtlExpired;
    if (!carries_key(version->row, column_id, key)) return Verdict::KeyMismatch;
    return Verdict::Valid;
}

PkFallbackReason reason_of(Verdict verdict) {
    switch (verdict) {
        case Verdict::TtlExpired: return PkFallbackReason::TtlExpired;
        case Verdict::KeyMismatch: return PkFallbackReason::PrimaryKeyMismatch;
        default: return PkFallbackReason::Tombstone;
    }
}

}  // namespace

const char* pk_fallback_label(PkFallbackReason reason) {
    switch (reason) {
        case PkFallbackReason::MissingMapping: return "missing_mapping";
        case PkFallbackReason::StaleRowId: return "stale_row_id";
        case PkFallbackReason::InvisibleAtSnapshot: return "invisible_at_snapshot";
        case PkFallbackReason::HistoricalSnapshot: return "historical_snapshot";
        case PkFallbackReason::Tombstone: return "tombstone";
        case PkFallbackReason::TtlExpired: return "ttl_expired";
        case PkFallbackReason::PrimaryKeyMismatch: return "primary_key_mismatch";
        case PkFallbackReason::IndexIncomplete: return "index_incomplete";
        case PkFallbackReason::CheckpointRejected: return "checkpoint_rejected";
    }
    return "unknown";
}

namespace {

// Every row whose newest visible version carries the key. Runs are narrowed
// by a range read of the column when it is an Int64 column and the key is
// its 8 bytes; any other key type reads the runs' visible rows.
Result<PkScanOutcome> pk_fallback_scan(const TableEngine& table, const ColumnDef& key_column, const KeyBytes& key,
                                       const SnapshotStamp& at, int64_t now) {
    bool saw_deletion = false;
    std::vector<uint64_t> candidates;
    auto in_memory = in_memory_visible_versions(table, at);
    if (!in_memory) return fail(std::move(in_memory.error()));
    for (const auto& [row_id, version] : *in_memory) {
        if (version.row.deleted) {
            saw_deletion = true;
        } else if (carries_key(version.row, key_column.id, key)) {
            candidates.push_back(row_id);
        }
    }
    uint64_t reads = 0;
    for (const RunRef& ref : table.files().run_refs) {
        auto ids = run_key_candidates(table, ref.run_id, key_column, key, at, saw_deletion);
        if (!ids) {
            table.services().pk_lookup_counters->add_scan(in_memory->size(), reads + 1, reads);
            return fail(std::move(ids.error()));
        }
        ++reads;
        candidates.insert(candidates.end(), ids->begin(), ids->end());
    }
    table.services().pk_lookup_counters->add_scan(in_memory->size(), reads, reads);
    auto kept = verified_live_rows(table, std::move(candidates), at, now,
                                   [&](const Row& row) { return carries_key(row, key_column.id, key); });
    if (!kept) return fail(std::move(kept.error()));
    PkScanOutcome out;
    out.reason = kept->empty() && saw_deletion ? PkFallbackReason::Tombstone : PkFallbackReason::MissingMapping;
    out.rows = RowIdSet::from_ids(std::move(*kept));
    return out;
}

}  // namespace

Result<PkLookupOutcome> pk_lookup(const TableEngine& table, const ColumnDef& key_column, const KeyBytes& key,
                                  const SnapshotStamp& at, int64_t now) {
    PkLookupCounters& counters = *table.services().pk_lookup_counters;
    // The scan's answer, counted under `reason` (the scan's own when none).
    auto fall_back = [&](std::optional<PkFallbackReason> reason) -> Result<PkLookupOutcome> {
        auto scanned = pk_fallback_scan(table, key_column, key, at, now);
        if (!scanned) return fail(std::move(scanned.error()));
        const PkFallbackReason recorded = reason.value_or(scanned->reason);
        counters.add_fallback(recorded);
        return PkLookupOutcome{std::move(scanned->rows), recorded, std::nullopt};
    };
    if (!table.changes().indexes_ready) return fall_back(PkFallbackReason::IndexIncomplete);
    const std::optional<uint64_t> owner = table.keys().primary_key_index.lookup(key);
    if (!owner) return fall_back(std::nullopt);
    // A store that cannot be read leaves the entry unproven; the scan then
    // reports the failure if it persists.
    auto version = newest_visible_version(table, *owner, at);
    const Verdict verdict =
        version ? verify(*version, table, key_column.id, key, now) : Verdict::NoVersion;
    if (verdict != Verdict::Valid) return fall_back(reason_of(verdict));
    counters.add_index_hit();
    return PkLookupOutcome{RowIdSet::single(*owner), std::nullopt, std::move(**version)};
}

namespace {

// The run's cell of `column_id` at the location, read from its decoded page;
// none when the run stores the column another way or the page is short.
std::optional<std::optional<Value>> page_cell(const SortedRun& run, const VersionLocation& location,
                                              uint16_t column_id) {
    if (!run.column(column_id)) return std::optional<Value>();
    if (!reads_cell_from_page(run, column_id)) return std::nullopt;
    auto cell = read_cell(run, 0, location.page, location.index, column_id);
    if (!cell || !*cell) return std::nullopt;
    return std::optional<Value>(std::move(**cell));
}

// carries_key on the run's cell at the location: an absent or null cell keys
// as the empty string. An Int64 cell is compared as its eight key bytes in
// place; none when the cell cannot be read from its page. `found` is the
// cell's page when the caller already holds it.
std::optional<bool> run_cell_carries_key(const SortedRun& run, const VersionLocation& location, uint16_t column_id,
                                         const KeyBytes& key, const KeptPage* found) {
    if (found == nullptr && run.column(column_id) && reads_cell_from_page(run, column_id)) {
        auto page = run.kept_page(column_id, location.page);
        if (!page || location.index >= (*page)->column.rows()) return std::nullopt;
        found = *page;
    }
    if (found != nullptr) {
        const auto row = static_cast<std::size_t>(location.index);
        const auto* numbers = std::get_if<NativeInt64>(&found->column.storage());
        if (numbers != nullptr && found->holds(row) && found->place(row) < numbers->data.size()) {
            if (!found->is_valid(row)) return key.empty();
            return key.size() == 8 &&
                   platform::load_be<uint64_t>(key) == static_cast<uint64_t>(numbers->data[found->place(row)]);
        }
    }
    auto cell = page_cell(run, location, column_id);
    if (!cell) return std::nullopt;
    return *cell ? value_key_bytes(**cell) == key : key.empty();
}

}  // namespace

namespace {

// Where the key index's row has its newest visible version among the runs,
// and where its cells were asked for while it was searched for.
struct LocatedRunVersion {
    PkRunVersion found;
    std::optional<LikelyVersion> guess;
};

// newest_visible_version's offers, runs last to first, on the versions'
// headers alone: the rule reads only their epochs and timestamps. Inside:
// none when no run holds a visible version; outside: none when a run cannot
// be read.
std::optional<std::optional<LocatedRunVersion>> locate_run_version(const TableEngine& table, uint64_t owner,
                                                                   const SnapshotStamp& at,
                                                                   std::span<const uint16_t> column_ids) {
    std::optional<LocatedRunVersion> best;
    RowVersion best_header;
    for (auto ref = table.files().run_refs.rbegin(); ref != table.files().run_refs.rend(); ++ref) {
        if (auto range = table.files().run_row_id_ranges.find(ref->run_id);
            range != table.files().run_row_id_ranges.end()) {
            if (owner < range->second.first || owner > range->second.second) continue;
        }
        auto run = kept_table_run(table, ref->run_id);
        if (!run) return std::nullopt;
        // The row's cells asked for while its version is searched for.
        const auto guessed = prefetch_likely_version(**run, owner, column_ids);
        auto located =
            guessed ? find_visible_version(**run, owner, at, *guessed) : find_visible_version(**run, owner, at);
        if (!located) return std::nullopt;
        if (!*located) continue;
        RowVersion candidate = version_of(owner, (*located)->epoch, (*located)->commit_hlc);
        const RowVersion* kept = best ? &best_header : nullptr;
        keep_newest_visible(at, kept, candidate);
        if (kept != &candidate) continue;
        best_header = std::move(candidate);
        best = LocatedRunVersion{PkRunVersion{std::move(*run), **located}, guessed};
    }
    return best;
}

// A one-row column of a cell (null when absent), built where the answer
// holds it, as RowOfPage below.
struct OneCell {
    const TypeId& type;
    const Value* cell;
    operator NativeColumn() const { return NativeColumn::from_cell(type, cell); }
};

// The projected columns of an in-memory version, one row, built from its
// cells where they lie; none when it is a deletion marker or no longer
// carries the key (pk_lookup then falls back and counts why).
std::optional<ColumnSet> in_memory_columns(const RowVersion& version, uint16_t key_column_id, const KeyBytes& key,
                                           std::span<const ProjectedColumn> projected) {
    if (version.row.deleted || !carries_key(version.row, key_column_id, key)) return std::nullopt;
    const ColumnMap& cells = version.row.columns;
    ColumnSet out;
    out.reserve(projected.size());
    for (const ProjectedColumn& column : projected) {
        auto cell = cells.find(column.column_id);
        out.emplace_back(column.column_id, OneCell{column.type, cell == cells.end() ? nullptr : &cell->second});
    }
    return out;
}

// One row of a kept page (the page's row, one it holds), taken where the
// answer holds it: the pair of the answer is built from it, so the column is
// not moved into place.
struct RowOfPage {
    const KeptPage& page;
    std::size_t row;
    operator NativeColumn() const { return page.column.take_row(page.place(row), page.is_valid(row)); }
};

// The run columns of the version `located` names, as pk_columns describes.
std::optional<ColumnSet> run_version_columns(const LocatedRunVersion& located, const ColumnDef& key_column,
                                             const KeyBytes& key, std::span<const ProjectedColumn> projected) {
    const SortedRun& run = *located.found.run;
    const VersionLocation& location = located.found.location;
    const auto row = static_cast<std::size_t>(location.index);
    const bool asked = located.guess && located.guess->page == location.page && located.guess->index == location.index;
    // Each projected cell's page found once, for every use below. A column
    // stored another way, or with another type, is read through the row.
    // A few columns are held in place, more on the heap.
    constexpr std::size_t kInlinePages = 16;
    std::array<const KeptPage*, kInlinePages> inline_pages{};
    std::vector<const KeptPage*> heap_pages;
    if (projected.size() > kInlinePages) heap_pages.assign(projected.size(), nullptr);
    const std::span<const KeptPage*> pages =
        heap_pages.empty() ? std::span<const KeptPage*>(inline_pages.data(), projected.size())
                           : std::span<const KeptPage*>(heap_pages);
    // The key column's page, when projected, also proves the key below.
    const KeptPage* key_page = nullptr;
    for (std::size_t c = 0; c < projected.size(); ++c) {
        const ProjectedColumn& column = projected[c];
        // The page the guess found for the column, where it guessed right.
        if (asked && c < LikelyVersion::kKeptColumns && located.guess->columns[c] != nullptr) {
            const KeptPage* page = located.guess->columns[c];
            if (!(run.column_type(column.column_id) == column.type)) return std::nullopt;
            if (!page->holds(row)) return std::nullopt;
            pages[c] = page;
            if (column.column_id == key_column.id) key_page = page;
            continue;
        }
        if (!run.column(column.column_id)) continue;
        if (!reads_cell_from_page(run, column.column_id) || !(run.column_type(column.column_id) == column.type)) {
            return std::nullopt;
        }
        auto page = run.kept_page(column.column_id, location.page);
        if (!page || row >= (*page)->column.rows()) return std::nullopt;
        pages[c] = *page;
        if (column.column_id == key_column.id) key_page = *page;
        // Every cell's line asked for first, so that the checks and the
        // takes below overlap their memory reads, unless the guess did.
        if (!asked) prefetch_page_cell(**page, row);
    }
    // The value bytes, whose place is known once the offsets are read.
    for (const KeptPage* page : pages) {
        const auto* bytes = page != nullptr ? std::get_if<NativeBytes>(&page->column.storage()) : nullptr;
        if (bytes == nullptr || !page->holds(row) || page->place(row) + 1 >= bytes->offsets.size()) continue;
        if (const uint32_t begin = bytes->offsets[page->place(row)]; begin < bytes->values.size()) {
            __builtin_prefetch(bytes->values.data() + begin);
        }
    }
    // A unique-row-id run holds no deletion markers (as read_version_at).
    if ((run.header().flags & kRunFlagUniqueRowIds) == 0) {
        auto deleted = page_cell(run, location, kDeletedColumn);
        if (!deleted) return std::nullopt;
        if (*deleted && (*deleted)->kind() == ValueKind::Bool && (*deleted)->as_bool()) return std::nullopt;
    }
    const std::optional<bool> carries = run_cell_carries_key(run, location, key_column.id, key, key_page);
    if (!carries || !*carries) return std::nullopt;
    ColumnSet out;
    out.reserve(projected.size());
    for (std::size_t c = 0; c < projected.size(); ++c) {
        if (pages[c] == nullptr) {
            out.emplace_back(projected[c].column_id, NativeColumn::all_null(native_kind_of(projected[c].type), 1));
            continue;
        }
        // The row's validity from the page's judgment where it can: its
        // bitmap is then not read.
        out.emplace_back(projected[c].column_id, RowOfPage{*pages[c], row});
    }
    return out;
}

}  // namespace

std::optional<ColumnSet> pk_columns(const TableEngine& table, const ColumnDef& key_column, const KeyBytes& key,
                                    std::span<const ProjectedColumn> projected, const SnapshotStamp& at) {
    if (!table.changes().indexes_ready || table.counters().ttl) return std::nullopt;
    const std::optional<uint64_t> owner = table.keys().primary_key_index.lookup(key);
    if (!owner) return std::nullopt;
    // The memtable's version is referenced where it lies. The mutable run's
    // lookup copies, and a read point without a timestamp follows the epoch
    // rule of the copying lookup: both are left to pk_lookup.
    const RowVersion* in_memory = nullptr;
    if (in_memory_version_count(table) != 0) {
        if (mutable_run_len(table.memory().mutable_run) != 0 || !at.has_ts()) return std::nullopt;
        in_memory = memtable_visible_version(table.memory().memtable, *owner, at);
    }
    // A table whose rows are all in memory has no run version to offer
    // against the memtable's.
    if (table.files().run_refs.empty()) {
        const RowVersion* kept = nullptr;
        if (in_memory != nullptr) keep_newest_visible(at, kept, *in_memory);
        if (kept == nullptr) return std::nullopt;
        return in_memory_columns(*in_memory, key_column.id, key, projected);
    }
    // The projected ids the runs are asked for, held in place for the few
    // columns most reads ask for.
    constexpr std::size_t kInlineIds = LikelyVersion::kKeptColumns;
    const std::size_t asked = projected.size();
    std::array<uint16_t, kInlineIds> inline_ids;
    std::vector<uint16_t> heap_ids;
    if (asked > kInlineIds) heap_ids.resize(asked);
    const std::span<uint16_t> ids =
        heap_ids.empty() ? std::span<uint16_t>(inline_ids.data(), asked) : std::span<uint16_t>(heap_ids);
    for (std::size_t c = 0; c < asked; ++c) ids[c] = projected[c].column_id;
    const std::optional<std::optional<LocatedRunVersion>> located = locate_run_version(table, *owner, at, ids);
    if (!located) return std::nullopt;
    if (in_memory != nullptr) {
        // Offered after the runs, as newest_visible_version offers it: it
        // wins unless a run's version is strictly newer.
        RowVersion run_header;
        const RowVersion* kept = nullptr;
        if (*located) {
            run_header = version_of(*owner, (**located).found.location.epoch, (**located).found.location.commit_hlc);
            kept = &run_header;
        }
        keep_newest_visible(at, kept, *in_memory);
        if (kept == in_memory) return in_memory_columns(*in_memory, key_column.id, key, projected);
    }
    if (!*located) return std::nullopt;
    return run_version_columns(**located, key_column, key, projected);
}

}  // namespace rerazuder::core
