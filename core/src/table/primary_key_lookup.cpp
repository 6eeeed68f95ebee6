#include "core/src/table/primary_key_lookup.h"

#include <utility>
#include <vector>

#include "core/src/sorted_run/access/visible_sets.h"
#include "core/src/sorted_run/search/column_condition_scan.h"
#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/table/conditions.h"
#include "core/src/table/table_reads.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/ttl.h"
#include "platform/src/binary_codec.h"

namespace rerazuder::core {
namespace {

// An absent cell keys as the empty byte string, as Null does.
bool carries_key(const Row& row, uint16_t column_id, const KeyBytes& key) {
    auto cell = row.columns.find(column_id);
    if (cell == row.columns.end()) return key.empty();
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
        return PkLookupOutcome{std::move(scanned->rows), recorded};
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

}  // namespace rerazuder::core
