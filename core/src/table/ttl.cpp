/*
 * Judges rows against a table's TTL policy and installs new policies. The expiry tests read a
 * single cell of each row and take the current time from the caller. Installation runs in a fixed
 * order: check the policy against the schema, publish the manifest, then change memory, so an
 * error before the manifest is replaced returns with the in-memory policy and caches untouched.
 */
#include "core/src/table/ttl.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/src/catalog/ttl_policy.h"
#include "core/src/table/incremental_aggregates.h"
#include "core/src/table/table_internals.h"
#include "core/src/table/table_reset.h"
#include "core/src/table/table_runs.h"

namespace rerazuder::core {

namespace {

Result<void> check_ttl_policy(const Schema& schema, const TtlPolicy& policy) {
    const ColumnDef* column = schema.find_column(policy.column_id);
    if (column == nullptr) return fail(Error::schema(fmt::format("unknown TTL column id {}", policy.column_id)));
    // The upper bound keeps a duration within the range of the signed 64-bit timestamps it is
    // added to.
    const uint64_t longest = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (policy.duration_nanos < 1 || policy.duration_nanos > longest || column->ty.kind() != TypeKind::TimestampNanos) {
        return fail(Error::schema("invalid TTL policy"));
    }
    return {};
}

}  // namespace

bool is_expired(const std::optional<TtlPolicy>& ttl, const Row& row, int64_t now) {
    if (!ttl) return false;
    auto cell = row.columns.find(ttl->column_id);
    // The kind is tested before as_int64 reads the cell, so a row with a null or missing timestamp
    // is kept.
    if (cell == row.columns.end() || cell->second.kind() != ValueKind::Int64) return false;
    // With t = 100 and a duration of 50, the row is still live at 149 and expired at 150.
    return ttl_expired(*ttl, cell->second.as_int64(), now);
}

void retain_unexpired_rows(std::vector<Row>& rows, const std::optional<TtlPolicy>& ttl, int64_t now) {
    if (!ttl) return;
    std::erase_if(rows, [&](const Row& row) { return is_expired(ttl, row, now); });
}

Result<TtlPolicy> ttl_policy_for_column(const TableEngine& table, std::string_view column_name,
                                        int64_t duration_nanos) {
    return build_ttl_policy(table.schema(), column_name, duration_nanos);
}

Result<void> apply_ttl_policy(TableEngine& table, std::optional<TtlPolicy> policy, uint64_t epoch) {
    if (policy) {
        if (auto valid = check_ttl_policy(table.schema(), *policy); !valid) return fail(std::move(valid.error()));
    }
    Manifest manifest = table_manifest(table, epoch);
    manifest.ttl = policy;
    // Tells two failures apart: with an error and `published` false the old manifest still stands
    // and nothing more is done; with an error and `published` true the new one is in place, so
    // memory must still follow before the error is reported.
    bool published = false;
    auto written = publish_table_manifest(table, std::move(manifest), published);
    if (!written && !published) return fail(std::move(written.error()));

    // The manifest on disk names the new policy from here on: memory follows it.
    note_ttl_policy(policy);
    table.mutable_counters(table_internal).ttl = policy;
    invalidate_result_cache(table);
    drop_incremental_aggregates(table);  // expiry decides which rows they fold
    // The result is held back rather than returned at once: a manifest left unflushed must still
    // poison the table, and its error takes precedence over a failed removal.
    Result<void> removed = remove_shadow_files(table);
    if (!written) {
        table.mutable_counters(table_internal).poisoned = true;
        return fail(Error::commit_outcome_unknown(
            epoch, fmt::format("TTL policy manifest replaced but not flushed: {}", written.error().message())));
    }
    return removed;
}

}  // namespace rerazuder::core
