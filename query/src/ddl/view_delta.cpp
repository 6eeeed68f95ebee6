/*
 * Brings an incremental view up to date from the change log of its source table instead of from a
 * full scan. apply_incremental_view_delta fixes an epoch, reads the events behind the plan's
 * checkpoint, and lets fold_view_changes reduce them to one count and sum change per group. It
 * then adds those changes to the view rows already held, sorts the results into inserts, updates
 * and deletes, and commits them together with the new checkpoint. An empty result or a false means
 * the changes could not be folded and nothing was written; errors are kept for interruption,
 * limits and failed calls.
 */
#include "query/src/ddl/view_delta.h"

#include <charconv>
#include <limits>
#include <string_view>

#include "core/include/reads/change_capture.h"
#include "core/include/reads/value_key_bytes.h"
#include "core/include/database/catalog_access.h"
#include "query/src/change_rows/row_from_json.h"
#include "query/src/ddl/incremental_plan.h"
#include "query/src/ddl/view_rows.h"
#include "query/src/router/name_resolution.h"

namespace rerazuder::query::ddl {

namespace {

namespace json = platform::json;

struct SignedRows {
    std::vector<core::Row> rows;
    int sign = 0;
};

// The rows of one event and their sign; nothing when the event is unusable
// (or a truncate); an empty list for an event the delta skips.
std::optional<SignedRows> event_rows(const ViewChange& change) {
    // Empty when the value is not an array or its rows cannot be read; the callers below turn both
    // into an unusable event.
    const auto rows_of = [](const json::JsonValue& value) -> std::optional<std::vector<core::Row>> {
        if (!value.is_array()) return std::nullopt;
        auto rows = row_list_from_value(value);
        if (!rows) return std::nullopt;
        return std::move(*rows);
    };
    if (change.op == "put" || change.op == "put_run") {
        if (!change.data) return std::nullopt;
        // A "put" carries the row array directly, while a "put_run" wraps it in an object under
        // "rows".
        const json::JsonValue* list = &*change.data;
        if (change.op == "put_run") {
            const json::JsonObject* object = change.data->as_object();
            list = object != nullptr ? object->find("rows") : nullptr;
            if (list == nullptr) return std::nullopt;
        }
        auto rows = rows_of(*list);
        if (!rows) return std::nullopt;
        return SignedRows{std::move(*rows), 1};
    }
    if (change.op == "delete") {
        const json::JsonObject* object = change.data ? change.data->as_object() : nullptr;
        const json::JsonValue* before = object != nullptr ? object->find("before") : nullptr;
        if (before == nullptr) return std::nullopt;
        auto rows = rows_of(*before);
        if (!rows) return std::nullopt;
        const json::JsonValue* ids = object->find("row_ids");
        const std::size_t id_count = ids != nullptr && ids->is_array() ? ids->as_array()->size() : 0;
        // The before-image must account for every deleted row. Three ids with two rows would leave
        // one row counted in the view, so the event is unusable. Missing ids count as zero and
        // pass only with an empty row list.
        if (id_count != rows->size()) return std::nullopt;
        return SignedRows{std::move(*rows), -1};
    }
    if (change.op == "truncate") return std::nullopt;
    // Any other operation yields no rows, so the fold passes over it without declining.
    return SignedRows{};
}

// An absent cell is either zero or unusable, as the caller asks: the fold passes false for source
// rows, the apply step passes true for view rows. A cell of another kind is unusable in both
// cases.
std::optional<std::int64_t> int64_cell(const core::ColumnMap& columns, std::uint16_t id, bool absent_is_zero) {
    auto found = columns.find(id);
    if (found == columns.end()) return absent_is_zero ? std::optional<std::int64_t>(0) : std::nullopt;
    if (found->second.kind() != core::ValueKind::Int64) return std::nullopt;
    return found->second.as_int64();
}

// A source table rebuilt since the checkpoint (ALTER TABLE swaps in a copy
// under a new id, which the plan follows) has its rows under the old id and
// the copy's chunks as puts under the new one: neither folds exactly.
bool source_replaced_since(const core::Database& database, const core::IncrementalAggregateView& plan) {
    const std::string_view checkpoint = plan.checkpoint_event_id;
    // The digits before the first colon of the checkpoint are its epoch, so "41:7" gives 41; the
    // part behind the colon plays no role here.
    std::uint64_t since = 0;
    const std::size_t colon = checkpoint.find(':');
    const auto parsed = std::from_chars(checkpoint.data(), checkpoint.data() + colon, since);
    if (colon == std::string_view::npos || parsed.ec != std::errc{} || parsed.ptr != checkpoint.data() + colon) {
        return true;
    }
    bool found = false;
    for (const core::CatalogEntry& table : core::catalog_snapshot(database).tables) {
        if (table.name != plan.source_table) continue;
        // A table of this name dropped after the checkpoint may still have events under its old id
        // in the range to be folded. One dropped at or before the checkpoint has no bearing on it
        // and is passed over.
        if (const auto* dropped = std::get_if<core::DroppedTable>(&table.state); dropped && dropped->at_epoch > since) {
            return true;
        }
        if (table.is_live()) {
            found = true;
            if (table.table_id != plan.source_table_id || table.created_epoch > since) return true;
        }
    }
    // Without a live table of that name there is nothing the plan could refer to, which counts as
    // replaced.
    return !found;
}

}  // namespace

// On false or on an error `deltas` may already hold part of the changes, so the caller must throw
// it away. The byte total starts at zero on each call and counts only groups added by that call.
QueryResult<bool> fold_view_changes(SqlSession& session, const core::IncrementalAggregateView& plan,
                                    const std::vector<ViewChange>& changes, GroupDeltas& deltas,
                                    const RegisteredQuery& query) {
    std::uint64_t bytes = 0;
    std::uint64_t events = 0;
    for (const ViewChange& change : changes) {
        if (!change.table_id || *change.table_id != plan.source_table_id) continue;
        if (auto interrupted = check_query_interrupt(session, query, events++); !interrupted) {
            return fail(std::move(interrupted.error()));
        }
        auto signed_rows = event_rows(change);
        if (!signed_rows) return false;
        std::uint64_t count = 0;
        for (const core::Row& row : signed_rows->rows) {
            if (auto interrupted = check_query_interrupt(session, query, count++); !interrupted) {
                return fail(std::move(interrupted.error()));
            }
            if (row.columns.empty()) return false;
            auto group = row.columns.find(plan.group_column);
            // A row without a cell for the group column is treated like one with a NULL there:
            // neither can be assigned to a group, so the fold declines.
            if (group == row.columns.end() || group->second.is_null()) return false;
            GroupKey key = core::value_key_bytes(group->second);
            auto found = deltas.find(key);
            if (found == deltas.end()) {
                // The limit applies to new groups only. Once it is reached, rows of groups already
                // present still fold, and the first row of another group makes the delta decline.
                if (deltas.size() >= kIncrementalGroupLimit) return false;
                // A group is charged once, when first seen, with room for all the plan's outputs.
                // Later rows change its numbers in place and add nothing to the estimate.
                bytes = add_saturating(bytes,
                                       estimate_group_state_bytes(key.size(), group->second, plan.outputs.size()));
                if (bytes > kIncrementalStateBytes) {
                    return fail(QueryError::core(core::Error::resource_limit_exceeded(
                        "incremental materialized view delta state bytes", bytes, kIncrementalStateBytes)));
                }
                found = deltas.emplace(std::move(key), GroupDelta{group->second, 0, {}}).first;
            }
            GroupDelta& delta = found->second;
            // A row put and later deleted cancels out to a count of 0, but its group stays in the
            // map and its view row is still visited.
            if (__builtin_add_overflow(delta.count, signed_rows->sign, &delta.count)) return false;
            for (const core::IncrementalAggregateOutput& output : plan.outputs) {
                const auto* sum = std::get_if<core::SumAggregate>(&output.kind);
                if (sum == nullptr) continue;
                auto value = int64_cell(row.columns, sum->source_column, false);
                if (!value) return false;
                std::int64_t product = 0;
                // Multiplying by 1 or -1 overflows in a single case: the lowest int64 value
                // negated for a delete.
                if (__builtin_mul_overflow(*value, static_cast<std::int64_t>(signed_rows->sign), &product)) {
                    return false;
                }
                std::int64_t& total = delta.sums[sum->source_column];
                // Totals are added in event order, so a passing overflow declines even if later
                // rows would have brought the sum back into range.
                if (__builtin_add_overflow(total, product, &total)) return false;
            }
        }
    }
    return true;
}

QueryResult<std::optional<std::uint64_t>> apply_incremental_view_delta(SqlSession& session,
                                                                       const core::Database& database,
                                                                       core::MaterializedViewEntry& entry,
                                                                       const RegisteredQuery& query) {
    using Outcome = std::optional<std::uint64_t>;
    if (!entry.incremental) return fail(QueryError::schema("materialized view has no incremental plan"));
    // Work goes on in a copy, so the caller's entry keeps its old checkpoint if anything below
    // fails or declines.
    core::IncrementalAggregateView plan = *entry.incremental;
    QueryControl& control = *query.control;
    if (auto checked = control.query_checkpoint(); !checked) return fail(std::move(checked.error()));
    // Every epoch visible now was applied and logged before the log is read;
    // later ones are left for the next refresh, so none is skipped.
    const std::uint64_t epoch = database.core().data_version();
    auto batch = core::read_cdc_events(database, plan.checkpoint_event_id, control.scope());
    if (!batch) return fail(QueryError::core(std::move(batch.error())));
    if (auto checked = control.query_checkpoint(); !checked) return fail(std::move(checked.error()));
    if (batch->history_incomplete) return Outcome{};
    // The catalog is checked after the log has been read, so a replacement of the source finished
    // by then is noticed.
    if (source_replaced_since(database, plan)) return Outcome{};
    std::vector<ViewChange> changes;
    changes.reserve(batch->events.size());
    for (core::CdcEvent& event : batch->events) {
        // With epoch 50 an event of epoch 51 is left out here, and the checkpoint set below stands
        // after 50, so the next refresh still finds it.
        if (event.epoch > epoch) continue;
        changes.push_back(ViewChange{event.table_id, std::move(event.op), std::move(event.data)});
    }
    batch->events.clear();
    GroupDeltas deltas;
    auto folded = fold_view_changes(session, plan, changes, deltas, query);
    if (!folded) return fail(std::move(folded.error()));
    if (!*folded) return Outcome{};
    changes.clear();

    GroupStates touched;
    // Counts and sums stay empty here: the map only tells the read which groups are wanted.
    for (const auto& [key, delta] : deltas) touched.emplace(key, GroupState{delta.group_value, 0, {}});
    ExistingGroupRows existing;
    // With no touched group the read is skipped, but the commit below still runs and moves the
    // checkpoint past the events looked at.
    if (!touched.empty()) {
        auto read = read_existing_group_rows(session, database, entry.name, plan.group_output_column, &touched, query);
        if (!read) return fail(std::move(read.error()));
        existing = std::move(*read);
    }

    ViewWrites writes;
    std::uint64_t mutation_bytes = 0;
    std::uint64_t count = 0;
    for (const auto& [key, delta] : deltas) {
        if (auto interrupted = check_query_interrupt(session, query, count++); !interrupted) {
            return fail(std::move(interrupted.error()));
        }
        auto found = existing.find(key);
        const ExistingGroupRow* row = found != existing.end() ? &found->second : nullptr;
        std::int64_t old_count = 0;
        if (row != nullptr) {
            auto held = int64_cell(row->columns, plan.count_output_column, true);
            if (!held) return Outcome{};
            old_count = *held;
        }
        std::int64_t new_count = 0;
        // A held count of 2 with a change of -3 gives -1, which no set of rows can have: the view
        // and the log disagree, and only a recomputation settles it.
        if (__builtin_add_overflow(old_count, delta.count, &new_count) || new_count < 0) return Outcome{};
        if (new_count == 0) {
            // The last row of the group is gone, so its view row goes too. A group that came and
            // went between two refreshes has no view row and needs no write.
            if (row != nullptr) writes.deletes.push_back(row->row_id);
            continue;
        }
        SumStates sums;
        for (const core::IncrementalAggregateOutput& output : plan.outputs) {
            const auto* sum = std::get_if<core::SumAggregate>(&output.kind);
            if (sum == nullptr) continue;
            std::int64_t old_sum = 0;
            if (row != nullptr) {
                auto held = int64_cell(row->columns, output.output_column, true);
                if (!held) return Outcome{};
                old_sum = *held;
            }
            // With a held sum of 40, a put of 5 and a delete of 10 give a change of -5 and a total
            // of 35, while the count stays as it was.
            auto change = delta.sums.find(sum->source_column);
            std::int64_t total = 0;
            if (__builtin_add_overflow(old_sum, change != delta.sums.end() ? change->second : 0, &total)) {
                return Outcome{};
            }
            sums[sum->source_column] = total;
        }
        auto built = build_incremental_view_row(plan, delta.group_value, new_count, sums);
        if (!built) return fail(std::move(built.error()));
        // Built rows are charged before they are queued; deletes carry only a row id and are not
        // counted. Passing the limit is an error and not a decline, so the caller does not go on
        // to a rebuild.
        mutation_bytes = add_saturating(mutation_bytes, estimate_staged_row_bytes(*built));
        if (mutation_bytes > kIncrementalStateBytes) {
            return fail(QueryError::core(core::Error::resource_limit_exceeded(
                "incremental materialized view mutation bytes", mutation_bytes, kIncrementalStateBytes)));
        }
        if (row != nullptr) {
            writes.updates.emplace_back(row->row_id, std::move(*built));
        } else {
            writes.inserts.push_back(std::move(*built));
        }
    }

    plan.checkpoint_event_id = checkpoint_after_epoch(epoch);
    core::MaterializedViewEntry updated = entry;
    updated.incremental = std::move(plan);
    // Rows and checkpoint go into the same commit. If the checkpoint moved without the rows,
    // changes would be lost; if the rows moved without it, they would be folded twice.
    auto committed = commit_view_writes(session, database, updated, std::move(writes), query);
    if (!committed) return fail(std::move(committed.error()));
    // The caller's entry changes only after the commit has succeeded.
    entry = std::move(updated);
    return Outcome{*committed};
}

}  // namespace rerazuder::query::ddl
