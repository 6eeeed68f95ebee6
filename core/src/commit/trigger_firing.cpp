#include "core/src/commit/trigger_firing.h"

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "core/src/catalog/routine_entries.h"
#include "core/src/commit/write_set_locks.h"
#include "core/src/database/table_handle.h"
#include "core/src/database/table_lookup.h"
#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/table/table_reads.h"
#include "core/src/table/visible_scan.h"

namespace rerazuder::core {

namespace {

struct LiveTableCopy {
    std::string name;
    Schema schema;
};

TriggerRow row_of_cells(const std::vector<Cell>& cells) {
    TriggerRow out;
    for (const Cell& cell : cells) out[cell.column_id] = cell.value;
    return out;
}

TriggerRow row_of_columns(const ColumnMap& columns) {
    TriggerRow out;
    for (const auto& [id, value] : columns) out.emplace(id, value);
    return out;
}

std::vector<std::uint16_t> row_column_ids(const TriggerRow& row) {
    std::vector<std::uint16_t> out;
    out.reserve(row.size());
    for (const auto& [id, value] : row) out.push_back(id);
    return out;
}

TriggerStack union_trigger_stacks(const std::vector<TriggerStack>* stacks, const std::vector<std::uint64_t>& indices) {
    TriggerStack out;
    if (stacks == nullptr) return out;
    for (std::uint64_t index : indices) {
        if (index >= stacks->size()) continue;
        for (const std::string& name : (*stacks)[index]) {
            if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
        }
    }
    return out;
}

const ColumnDef* primary_key_of(const Schema& schema) {
    for (const ColumnDef& column : schema.columns) {
        if (column.flags.primary_key()) return &column;
    }
    return nullptr;
}

std::int64_t snapshot_nanos(const SnapshotStamp& at) {
    constexpr std::uint64_t kMaxMicros = static_cast<std::uint64_t>(INT64_MAX) / 1000;
    if (at.ts.physical_micros > kMaxMicros) return INT64_MAX;
    return static_cast<std::int64_t>(at.ts.physical_micros * 1000);
}

// The row as the snapshot sees it, read under the table's lock.
Result<std::optional<TriggerRow>> old_row_at(const TriggerRunEnv& env, std::uint64_t table_id, std::uint64_t row_id) {
    auto handle = table_handle_by_id(env.database->core(), table_id);
    if (!handle) return fail(std::move(handle.error()));
    const TableLockGuard guard = lock_table(*handle);
    std::optional<RowVersion> version =
        locate_row_versions(guard.table(), row_id, env.snapshot, snapshot_nanos(env.snapshot));
    if (!version) return std::optional<TriggerRow>{};
    return std::optional<TriggerRow>{row_of_columns(version->row.columns)};
}

using KeyQueues = std::map<std::pair<std::uint64_t, std::vector<std::uint8_t>>, std::deque<std::uint64_t>>;

}  // namespace

std::vector<std::uint16_t> changed_column_ids(const std::optional<TriggerRow>& old_row,
                                              const std::optional<TriggerRow>& new_row) {
    static const TriggerRow kEmpty;
    const TriggerRow& before = old_row ? *old_row : kEmpty;
    const TriggerRow& after = new_row ? *new_row : kEmpty;
    std::vector<std::uint16_t> out;
    for (const auto& [id, value] : before) {
        auto other = after.find(id);
        if (other == after.end() || !(other->second == value)) out.push_back(id);
    }
    for (const auto& [id, value] : after) {
        if (!before.contains(id)) out.push_back(id);
    }
    std::sort(out.begin(), out.end());
    return out;
}

Result<std::vector<RowChange>> collect_row_changes(const TriggerRunEnv& env, const std::vector<StagedWrite>& writes,
                                                   const std::vector<TriggerStack>* stacks) {
    std::unordered_map<std::uint64_t, LiveTableCopy> live;
    env.database->core().catalog().read([&](const Catalog& catalog) {
        for (const CatalogEntry& entry : catalog.tables) {
            if (entry.is_live()) live.emplace(entry.table_id, LiveTableCopy{entry.name, entry.schema});
        }
    });

    KeyQueues inserts;
    KeyQueues deletes;
    std::unordered_map<std::uint64_t, std::optional<TriggerRow>> old_rows;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        if (auto ok = cancellation_status(env.scope, i); !ok) return fail(std::move(ok.error()));
        const StagedWrite& write = writes[i];
        auto table = live.find(write.table_id);
        if (table == live.end()) continue;
        const ColumnDef* key = primary_key_of(table->second.schema);
        if (key == nullptr) continue;
        if (const auto* insert = std::get_if<staged_op::Insert>(&write.op)) {
            for (const Cell& cell : insert->cells) {
                if (cell.column_id != key->id) continue;
                inserts[{write.table_id, value_key_bytes(cell.value)}].push_back(i);
                break;
            }
        } else if (const auto* removal = std::get_if<staged_op::Delete>(&write.op)) {
            auto old_row = old_row_at(env, write.table_id, removal->row_id);
            if (!old_row) return fail(std::move(old_row.error()));
            if (*old_row) {
                if (auto cell = (*old_row)->find(key->id); cell != (*old_row)->end()) {
                    deletes[{write.table_id, value_key_bytes(cell->second)}].push_back(i);
                    old_rows[i] = std::move(*old_row);
                }
            }
        } else if (const auto* update = std::get_if<staged_op::Update>(&write.op)) {
            auto old_row = old_row_at(env, write.table_id, update->row_id);
            if (!old_row) return fail(std::move(old_row.error()));
            if (*old_row) old_rows[i] = std::move(*old_row);
        }
    }

    // Pairs of (delete, insert) of one key, in the order of the deletes.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
    for (auto& [key, queue] : deletes) {
        auto matching = inserts.find(key);
        if (matching == inserts.end()) continue;
        while (!queue.empty() && !matching->second.empty()) {
            pairs.emplace_back(queue.front(), matching->second.front());
            queue.pop_front();
            matching->second.pop_front();
        }
    }
    std::sort(pairs.begin(), pairs.end());

    std::vector<RowChange> changes;
    std::set<std::uint64_t> consumed;
    for (const auto& [d, n] : pairs) {
        consumed.insert(d);
        consumed.insert(n);
        RowChange change;
        change.event = TriggerEvent::Update;
        change.table_name = live.at(writes[n].table_id).name;
        change.old_row = old_rows[d];
        change.new_row = row_of_cells(std::get<staged_op::Insert>(writes[n].op).cells);
        change.changed_columns = changed_column_ids(change.old_row, change.new_row);
        change.write_indices = {d, n};
        change.new_row_write = n;
        change.trigger_stack = union_trigger_stacks(stacks, change.write_indices);
        changes.push_back(std::move(change));
    }

    for (std::size_t i = 0; i < writes.size(); ++i) {
        if (auto ok = cancellation_status(env.scope, i); !ok) return fail(std::move(ok.error()));
        const StagedWrite& write = writes[i];
        auto table = live.find(write.table_id);
        if (table == live.end() || consumed.contains(i)) continue;
        RowChange change;
        change.table_name = table->second.name;
        change.write_indices = {i};
        change.trigger_stack = union_trigger_stacks(stacks, change.write_indices);
        if (const auto* insert = std::get_if<staged_op::Insert>(&write.op)) {
            change.event = TriggerEvent::Insert;
            change.new_row = row_of_cells(insert->cells);
            for (const Cell& cell : insert->cells) change.changed_columns.push_back(cell.column_id);
            change.new_row_write = i;
        } else if (const auto* removal = std::get_if<staged_op::Delete>(&write.op)) {
            std::optional<TriggerRow> old_row;
            if (auto recorded = old_rows.find(i); recorded != old_rows.end()) {
                old_row = recorded->second;
            } else {
                auto read = old_row_at(env, write.table_id, removal->row_id);
                if (!read) return fail(std::move(read.error()));
                old_row = std::move(*read);
            }
            if (!old_row) continue;
            change.event = TriggerEvent::Delete;
            change.changed_columns = row_column_ids(*old_row);
            change.old_row = std::move(old_row);
        } else if (const auto* update = std::get_if<staged_op::Update>(&write.op)) {
            change.event = TriggerEvent::Update;
            if (auto recorded = old_rows.find(i); recorded != old_rows.end()) change.old_row = recorded->second;
            change.new_row = row_of_cells(update->cells);
            change.changed_columns = changed_column_ids(change.old_row, change.new_row);
            change.new_row_write = i;
        } else {
            continue;
        }
        changes.push_back(std::move(change));
    }
    return changes;
}

Result<void> fire_triggers_for_changes(const TriggerRunEnv& env, const std::vector<StoredTrigger>& triggers,
                                       const std::vector<RowChange>& changes, std::vector<StagedWrite>* writes,
                                       TriggerOutput& out, std::set<std::uint64_t>& ignored) {
    std::uint64_t pairs = 0;
    for (const RowChange& change : changes) {
        for (const StoredTrigger& trigger : triggers) {
            if (auto ok = cancellation_status(env.scope, pairs++); !ok) return ok;
            const auto suppressed = [&](std::uint64_t index) { return ignored.contains(index); };
            if (std::any_of(change.write_indices.begin(), change.write_indices.end(), suppressed)) break;

            if (trigger.event != change.event || trigger.target.kind != TriggerTargetKind::Table ||
                trigger.target.name != change.table_name) {
                continue;
            }
            if (trigger.event == TriggerEvent::Update && !trigger.update_of.empty()) {
                Result<bool> matches = false;
                env.database->core().catalog().read([&](const Catalog& catalog) {
                    const CatalogEntry* table = find_live_table(catalog.tables, trigger.target.name);
                    if (table == nullptr) {
                        matches = fail(Error::invalid_argument(fmt::format(
                            "trigger {} references unknown table {}", trigger.name, trigger.target.name)));
                        return;
                    }
                    bool any = false;
                    for (const std::string& name : trigger.update_of) {
                        const auto column = std::find_if(table->schema.columns.begin(), table->schema.columns.end(),
                                                         [&](const ColumnDef& c) { return c.name == name; });
                        if (column == table->schema.columns.end()) {
                            matches = fail(Error::invalid_argument(fmt::format(
                                "trigger {} references unknown UPDATE OF column {}", trigger.name, name)));
                            return;
                        }
                        const auto& changed = change.changed_columns;
                        any = any || std::find(changed.begin(), changed.end(), column->id) != changed.end();
                    }
                    matches = any;
                });
                if (!matches) return fail(std::move(matches.error()));
                if (!*matches) continue;
            }
            if (trigger.when) {
                const TriggerOperands rows{change.old_row ? &*change.old_row : nullptr,
                                           change.new_row ? &*change.new_row : nullptr, nullptr};
                auto holds = evaluate_trigger_expr(*trigger.when, rows);
                if (!holds) return fail(std::move(holds.error()));
                if (!*holds) continue;
            }
            TriggerStack stack = change.trigger_stack;
            const bool cycle = std::find(stack.begin(), stack.end(), trigger.name) != stack.end();
            stack.push_back(trigger.name);
            if (cycle) {
                return fail(Error::trigger_validation(
                    fmt::format("trigger recursion cycle detected; trigger stack: {}", format_trigger_stack(stack))));
            }
            auto ran = run_trigger_for_change(env, trigger, change, writes, out, std::move(stack));
            if (!ran) return fail(std::move(ran.error()));
            if (*ran) {
                ignored.insert(change.write_indices.begin(), change.write_indices.end());
                break;
            }
        }
    }
    return {};
}

Result<TriggerLevelOutput> fire_trigger_level(const TriggerRunEnv& env, std::vector<StagedWrite>& writes,
                                              const std::vector<TriggerStack>* stacks) {
    if (auto ok = cancellation_status(env.scope, 0); !ok) return fail(std::move(ok.error()));
    std::vector<StoredTrigger> selected;
    env.database->core().catalog().read(
        [&](const Catalog& catalog) { selected = collect_row_event_triggers(catalog.triggers); });
    TriggerLevelOutput out;
    if (selected.empty() || writes.empty()) return out;
    const std::vector<StoredTrigger> before = collect_before_triggers(selected);
    const std::vector<StoredTrigger> after = collect_after_triggers(selected);
    if (!before.empty()) {
        auto changes = collect_row_changes(env, writes, stacks);
        if (!changes) return fail(std::move(changes.error()));
        if (auto fired = fire_triggers_for_changes(env, before, *changes, &writes, out.before, out.ignored); !fired) {
            return fail(std::move(fired.error()));
        }
    }
    if (!after.empty()) {
        // Built again, so AFTER triggers see what SetNew wrote.
        auto changes = collect_row_changes(env, writes, stacks);
        if (!changes) return fail(std::move(changes.error()));
        std::erase_if(*changes, [&](const RowChange& change) {
            return std::any_of(change.write_indices.begin(), change.write_indices.end(),
                               [&](std::uint64_t index) { return out.ignored.contains(index); });
        });
        if (auto fired = fire_triggers_for_changes(env, after, *changes, nullptr, out.after, out.ignored); !fired) {
            return fail(std::move(fired.error()));
        }
    }
    return out;
}

Result<std::vector<StagedWrite>> run_trigger_recursion(const TriggerRunEnv& env, std::vector<StagedWrite> writes,
                                                       std::vector<TriggerStack> stacks, std::uint32_t depth,
                                                       std::vector<ExternalTriggerWrite>& external) {
    if (writes.empty()) return writes;
    if (auto ok = cancellation_status(env.scope, 0); !ok) return fail(std::move(ok.error()));
    if (auto assigned = assign_auto_increment_values(env.database->core(), env.txn_id, writes, env.scope); !assigned) {
        return fail(std::move(assigned.error()));
    }
    auto level = fire_trigger_level(env, writes, stacks.empty() ? nullptr : &stacks);
    if (!level) return fail(std::move(level.error()));
    if (depth >= env.config.max_depth && (!level->before.writes.empty() || !level->after.writes.empty())) {
        const TriggerStack& first =
            !level->before.writes.empty() ? level->before.stacks.front() : level->after.stacks.front();
        return fail(Error::trigger_validation(fmt::format("trigger recursion exceeded max depth {}; trigger stack: {}",
                                                          env.config.max_depth, format_trigger_stack(first))));
    }
    external.insert(external.end(), level->before.external.begin(), level->before.external.end());
    auto before = run_trigger_recursion(env, std::move(level->before.writes), std::move(level->before.stacks),
                                        depth + 1, external);
    if (!before) return before;
    std::vector<StagedWrite> out = std::move(*before);
    for (std::size_t i = 0; i < writes.size(); ++i) {
        if (!level->ignored.contains(i)) out.push_back(std::move(writes[i]));
    }
    external.insert(external.end(), level->after.external.begin(), level->after.external.end());
    auto after = run_trigger_recursion(env, std::move(level->after.writes), std::move(level->after.stacks), depth + 1,
                                       external);
    if (!after) return after;
    for (StagedWrite& write : *after) out.push_back(std::move(write));
    return out;
}

}  // namespace rerazuder::core
