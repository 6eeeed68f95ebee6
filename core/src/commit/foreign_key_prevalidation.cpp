#include "core/src/commit/foreign_key_prevalidation.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/src/commit/commit_step_support.h"
#include "core/src/commit/constraint_context.h"
#include "core/src/database/snapshot_pin.h"
#include "core/src/database/table_handle.h"
#include "core/src/execution/clock.h"
#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/table/table_reads.h"
#include "core/src/table/visible_scan.h"

namespace rerazuder::core {

namespace {

using KeyBytesSet = std::set<std::vector<std::uint8_t>>;

// One foreign key between tables of the catalog, copied out of it.
struct ForeignKeyRule {
    std::string name;
    std::uint64_t child_id = 0;
    std::string child_name;
    std::vector<std::uint16_t> columns;
    std::string parent_name;
    // None: the referenced table is not live.
    std::optional<std::uint64_t> parent_id;
    std::vector<std::uint16_t> ref_columns;
    FkAction on_delete = FkAction::Restrict;
    FkAction on_update = FkAction::Restrict;
};

// A removed row of a table and why it goes.
struct RemovedRow {
    std::uint64_t row_id = 0;
    bool by_update = false;
};

// What the write set does to one table.
struct TableChanges {
    std::vector<ColumnMap> added;
    std::vector<RemovedRow> removed;
    std::set<std::uint64_t> removed_ids;
    bool truncated = false;
    // Whether the write set adds rows, told apart from `added`, which only
    // the full form holds.
    bool adds = false;
};

// What the write set does to each table; `with_rows` false leaves out the
// added rows, which only a foreign key to judge needs: most write sets have
// none, and a bulk insert would copy every row for nothing.
std::map<std::uint64_t, TableChanges> table_changes(std::span<const StagedWrite> writes, bool with_rows) {
    std::map<std::uint64_t, TableChanges> out;
    TableChanges* changes = nullptr;
    std::uint64_t changes_table = 0;
    for (const StagedWrite& write : writes) {
        if (changes == nullptr || changes_table != write.table_id) {
            changes = &out[write.table_id];
            changes_table = write.table_id;
        }
        if (const auto* insert = std::get_if<staged_op::Insert>(&write.op)) {
            changes->adds = true;
            if (with_rows) changes->added.push_back(row_of_cells(insert->cells));
        } else if (const auto* update = std::get_if<staged_op::Update>(&write.op)) {
            changes->adds = true;
            if (with_rows) changes->added.push_back(row_of_cells(update->cells));
            changes->removed.push_back(RemovedRow{update->row_id, true});
            changes->removed_ids.insert(update->row_id);
        } else if (const auto* del = std::get_if<staged_op::Delete>(&write.op)) {
            changes->removed.push_back(RemovedRow{del->row_id, false});
            changes->removed_ids.insert(del->row_id);
        } else {
            changes->truncated = true;
        }
    }
    return out;
}

// The foreign keys a write set can break: those of tables it adds rows to,
// and those referencing tables it removes rows from.
std::vector<ForeignKeyRule> relevant_rules(const Catalog& catalog, const std::map<std::uint64_t, TableChanges>& changes) {
    std::vector<ForeignKeyRule> out;
    for (const CatalogEntry& child : catalog.tables) {
        if (!child.is_live()) continue;
        for (const ForeignKey& fk : child.schema.constraints.foreign_keys) {
            const CatalogEntry* parent = find_live_table(catalog.tables, fk.ref_table);
            const auto child_changes = changes.find(child.table_id);
            const bool child_adds = child_changes != changes.end() && child_changes->second.adds;
            const auto parent_changes = parent ? changes.find(parent->table_id) : changes.end();
            const bool parent_removes = parent_changes != changes.end() &&
                                        (parent_changes->second.truncated || !parent_changes->second.removed.empty());
            if (!child_adds && !parent_removes) continue;
            out.push_back(ForeignKeyRule{fk.name, child.table_id, child.name, fk.columns, fk.ref_table,
                                         parent ? std::optional(parent->table_id) : std::nullopt, fk.ref_columns,
                                         fk.on_delete, fk.on_update});
        }
    }
    return out;
}

// The parent key of a parent row; none when a referenced value is missing
// or Null.
std::optional<std::vector<std::uint8_t>> parent_row_key(const ForeignKeyRule& rule, const ColumnMap& row) {
    return encode_column_key(rule.ref_columns, row);
}

// The parent key a child row refers to; none when its key is incomplete
// (such a row refers to nothing).
std::optional<std::vector<std::uint8_t>> child_row_key(const ForeignKeyRule& rule, const ColumnMap& row) {
    return referencing_key(rule.columns, rule.ref_columns, row);
}

// A table's state as every commit so far left it; the lock is held only to
// take a reference, and the state read afterwards never changes.
Result<std::shared_ptr<const TableEngine>> latest_state(const DatabaseCore& core, std::uint64_t table_id) {
    const std::optional<TableHandle> handle = core.mounted_tables().find(table_id);
    if (!handle) return fail(Error::not_found(fmt::format("table {} not mounted", table_id)));
    return lock_table(*handle).share();
}

// Each row of the table as the newest committed read point `newest` sees it.
Result<void> scan_table(const DatabaseCore& core, std::uint64_t table_id, const SnapshotStamp& newest,
                        const CancellationScope* cancel, const VisibleRowVisitor& visit) {
    auto state = latest_state(core, table_id);
    if (!state) return fail(std::move(state.error()));
    return scan_visible_rows(**state, newest, unix_nanos_now(), cancel, visit);
}

// The rows the write set removes, as they stood at the snapshot.
Result<std::map<std::uint64_t, ColumnMap>> removed_rows_at_snapshot(const DatabaseCore& core, std::uint64_t table_id,
                                                                    const TableChanges& changes,
                                                                    const SnapshotStamp& snapshot,
                                                                    const CancellationScope* cancel) {
    std::map<std::uint64_t, ColumnMap> out;
    if (changes.removed.empty()) return out;
    const std::optional<TableHandle> handle = core.mounted_tables().find(table_id);
    if (!handle) return fail(Error::not_found(fmt::format("table {} not mounted", table_id)));
    const TableLockGuard guard = lock_table(*handle);
    for (std::size_t i = 0; i < changes.removed.size(); ++i) {
        if (auto live = check_cancellation_every_256(cancel, i); !live) return fail(std::move(live.error()));
        const std::uint64_t row_id = changes.removed[i].row_id;
        if (auto version = locate_row_versions(guard.table(), row_id, snapshot)) {
            out.emplace(row_id, std::move(version->row.columns));
        }
    }
    return out;
}

// A referenced key the write set removes under a CASCADE or SET NULL action
// whose children were all rewritten as of the snapshot, yet a child row
// still refers to it: one committed since, which the cascade could not see.
Error referenced_since_snapshot(const ForeignKeyRule& rule) {
    return Error::conflict(fmt::format("FOREIGN KEY '{}' on table '{}' gained a reference to a removed parent key "
                                       "after the transaction began",
                                       rule.name, rule.child_name));
}

// The wanted parent keys found through the parent's primary-key index, when
// the foreign key references exactly its primary-key column and the index
// is loaded; false when a scan has to answer instead.
bool find_by_primary_key(const TableEngine& parent, const ForeignKeyRule& rule, const TableChanges* changes,
                         const std::map<std::vector<std::uint8_t>, Value>& wanted, const SnapshotStamp& newest,
                         KeyBytesSet& found) {
    const ColumnDef* key_column = parent.schema().primary_key_column();
    if (!parent.changes().indexes_ready || key_column == nullptr || rule.ref_columns.size() != 1 ||
        rule.ref_columns[0] != key_column->id) {
        return false;
    }
    const std::int64_t now = unix_nanos_now();
    for (const auto& [key, value] : wanted) {
        if (found.contains(key)) continue;
        const TableRowLookup lookup = lookup_table_row(parent, value_key_bytes(value), newest, now);
        if (!lookup.live || !lookup.row_id) continue;
        if (changes != nullptr && changes->removed_ids.contains(*lookup.row_id)) continue;
        found.insert(key);
    }
    return true;
}

// Every added child row with a complete key finds its parent.
Result<void> check_children(const DatabaseCore& core, const ForeignKeyRule& rule,
                            const std::map<std::uint64_t, TableChanges>& changes, const SnapshotStamp& newest,
                            const CancellationScope* cancel) {
    const auto child_changes = changes.find(rule.child_id);
    if (child_changes == changes.end()) return {};
    // Parent key -> the child's value of the first referenced column.
    std::map<std::vector<std::uint8_t>, Value> wanted;
    for (const ColumnMap& row : child_changes->second.added) {
        if (auto key = child_row_key(rule, row)) wanted.try_emplace(std::move(*key), row.at(rule.columns[0]));
    }
    if (wanted.empty()) return {};
    if (!rule.parent_id) {
        return fail(Error::invalid_argument(
            fmt::format("FOREIGN KEY '{}' references unknown table '{}'", rule.name, rule.parent_name)));
    }
    const auto parent_changes = changes.find(*rule.parent_id);
    const TableChanges* parent = parent_changes != changes.end() ? &parent_changes->second : nullptr;
    KeyBytesSet found;
    if (parent != nullptr) {
        for (const ColumnMap& row : parent->added) {
            if (auto key = parent_row_key(rule, row); key && wanted.contains(*key)) found.insert(std::move(*key));
        }
    }
    if (found.size() < wanted.size() && (parent == nullptr || !parent->truncated)) {
        auto state = latest_state(core, *rule.parent_id);
        if (!state) return fail(std::move(state.error()));
        if (!find_by_primary_key(**state, rule, parent, wanted, newest, found)) {
            auto scanned =
                scan_visible_rows(**state, newest, unix_nanos_now(), cancel, [&](const Row& row) -> Result<void> {
                    if (parent != nullptr && parent->removed_ids.contains(row.row_id.value)) return {};
                    if (auto key = parent_row_key(rule, row.columns); key && wanted.contains(*key)) {
                        found.insert(std::move(*key));
                    }
                    return {};
                });
            if (!scanned) return scanned;
        }
    }
    if (found.size() == wanted.size()) return {};
    return fail(Error::conflict(fmt::format("FOREIGN KEY '{}' on table '{}' has no matching parent in '{}'", rule.name,
                                            rule.child_name, rule.parent_name)));
}

// No child row that stays refers to a parent key the write set removes.
Result<void> check_parents(const DatabaseCore& core, const ForeignKeyRule& rule,
                           const std::map<std::uint64_t, TableChanges>& changes, const SnapshotStamp& snapshot,
                           const SnapshotStamp& newest, const CancellationScope* cancel) {
    if (!rule.parent_id) return {};
    const auto parent_changes = changes.find(*rule.parent_id);
    if (parent_changes == changes.end()) return {};
    const TableChanges& parent = parent_changes->second;
    const auto child_changes = changes.find(rule.child_id);
    const TableChanges* child = child_changes != changes.end() ? &child_changes->second : nullptr;
    // Child rows the write set adds were judged against the parent as it
    // will stand; only the child rows already there remain.
    if (child != nullptr && child->truncated) return {};

    KeyBytesSet kept;
    for (const ColumnMap& row : parent.added) {
        if (auto key = parent_row_key(rule, row)) kept.insert(std::move(*key));
    }
    if (parent.truncated) {
        bool referenced = false;
        auto scanned = scan_table(core, rule.child_id, newest, cancel, [&](const Row& row) -> Result<void> {
            if (child != nullptr && child->removed_ids.contains(row.row_id.value)) return {};
            if (auto key = child_row_key(rule, row.columns); key && !kept.contains(*key)) referenced = true;
            return {};
        });
        if (!scanned) return scanned;
        if (!referenced) return {};
        // Whatever the foreign key's actions: a truncate cascades nothing.
        return fail(Error::conflict(fmt::format("FOREIGN KEY '{}' on table '{}' restricts truncate of '{}'", rule.name,
                                                rule.child_name, rule.parent_name)));
    }

    auto old_rows = removed_rows_at_snapshot(core, *rule.parent_id, parent, snapshot, cancel);
    if (!old_rows) return fail(std::move(old_rows.error()));
    // Removed key -> whether an update removed it.
    std::map<std::vector<std::uint8_t>, bool> removed;
    for (const RemovedRow& row : parent.removed) {
        const auto old_row = old_rows->find(row.row_id);
        if (old_row == old_rows->end()) continue;
        auto key = parent_row_key(rule, old_row->second);
        if (!key || kept.contains(*key)) continue;
        removed.try_emplace(std::move(*key), row.by_update);
    }
    if (removed.empty()) return {};
    std::optional<bool> by_update;
    auto scanned = scan_table(core, rule.child_id, newest, cancel, [&](const Row& row) -> Result<void> {
        if (child != nullptr && child->removed_ids.contains(row.row_id.value)) return {};
        if (auto key = child_row_key(rule, row.columns)) {
            const auto hit = removed.find(*key);
            if (hit != removed.end() && !by_update) by_update = hit->second;
        }
        return {};
    });
    if (!scanned) return scanned;
    if (!by_update) return {};
    if ((*by_update ? rule.on_update : rule.on_delete) != FkAction::Restrict) {
        return fail(referenced_since_snapshot(rule));
    }
    return fail(Error::conflict(
        *by_update
            ? fmt::format("FOREIGN KEY '{}' on table '{}' restricts update (parent key referenced)", rule.name,
                          rule.child_name)
            : fmt::format("FOREIGN KEY '{}' on table '{}' restricts delete (parent referenced)", rule.name,
                          rule.child_name)));
}

}  // namespace

Result<void> prevalidate_write_set(const DatabaseCore& core, std::span<const StagedWrite> writes,
                                   const SnapshotStamp& snapshot, const CancellationScope* cancel) {
    std::vector<ForeignKeyRule> rules;
    {
        const std::map<std::uint64_t, TableChanges> outline = table_changes(writes, false);
        core.catalog().read([&](const Catalog& catalog) { rules = relevant_rules(catalog, outline); });
    }
    if (rules.empty()) return {};
    const std::map<std::uint64_t, TableChanges> changes = table_changes(writes, true);
    // The newest committed rows are those of the visible epoch, read at its
    // recorded commit timestamp like any other read.
    auto newest = current_read_point(core);
    if (!newest) return fail(std::move(newest.error()));
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (auto live = check_cancellation_every_256(cancel, i); !live) return live;
        if (auto children = check_children(core, rules[i], changes, *newest, cancel); !children) return children;
        if (auto parents = check_parents(core, rules[i], changes, snapshot, *newest, cancel); !parents) {
            return parents;
        }
    }
    return {};
}

}  // namespace rerazuder::core
