#include "core/src/commit/write_set_locks.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/src/commit/commit_step_support.h"
#include "core/src/commit/write_set_summary.h"
#include "core/src/database/table_handle.h"
#include "core/src/locks/lock_manager.h"
#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/table/staged_row_values.h"
#include "core/src/table/table_reads.h"

namespace rerazuder::core {

namespace {

// `tag`, the column or constraint ids joined by commas, ':', then the key
// bytes: "pk:", "uq3:", "fk1,2:". Written straight into the lock's key,
// one allocation a key.
std::vector<std::uint8_t> prefixed(std::string_view tag, std::span<const std::uint16_t> ids,
                                   const std::vector<std::uint8_t>& key) {
    std::vector<std::uint8_t> out;
    out.reserve(tag.size() + 6 * ids.size() + 1 + key.size());
    for (const char c : tag) out.push_back(static_cast<std::uint8_t>(c));
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i != 0) out.push_back(',');
        char digits[8];
        const auto written = std::to_chars(std::begin(digits), std::end(digits), ids[i]);
        for (const char* c = digits; c != written.ptr; ++c) out.push_back(static_cast<std::uint8_t>(*c));
    }
    out.push_back(':');
    out.insert(out.end(), key.begin(), key.end());
    return out;
}

// A foreign key this table declares, with its parent resolved to an id.
struct ParentReference {
    std::uint64_t parent_table_id = 0;
    std::vector<std::uint16_t> columns;
    std::vector<std::uint16_t> ref_columns;
};

// What the key locks of one written table are derived from, copied out of
// the catalog so that no catalog lock is held afterwards.
struct TableKeySource {
    std::vector<std::uint16_t> primary_key_columns;
    std::vector<UniqueConstraint> uniques;
    std::vector<ParentReference> parents;
    // Referenced column lists of the foreign keys naming this table, each once.
    std::vector<std::vector<std::uint16_t>> referenced_keys;

    bool empty() const {
        return primary_key_columns.empty() && uniques.empty() && parents.empty() && referenced_keys.empty();
    }
};

std::map<std::uint64_t, TableKeySource> key_sources(const Catalog& catalog, std::span<const StagedWrite> writes) {
    std::map<std::uint64_t, TableKeySource> sources;
    // A stretch of writes to one table (a load) is looked at once.
    std::optional<std::uint64_t> last;
    for (const StagedWrite& write : writes) {
        if (std::holds_alternative<staged_op::Truncate>(write.op) || write.table_id == last) continue;
        last = write.table_id;
        if (sources.contains(write.table_id)) continue;
        const CatalogEntry* entry = first_catalog_entry(catalog, write.table_id);
        if (entry == nullptr) continue;
        TableKeySource source;
        for (const ColumnDef& column : entry->schema.columns) {
            if (column.flags.primary_key()) source.primary_key_columns.push_back(column.id);
        }
        source.uniques = entry->schema.constraints.uniques;
        for (const ForeignKey& fk : entry->schema.constraints.foreign_keys) {
            const CatalogEntry* parent = find_live_table(catalog.tables, fk.ref_table);
            if (parent == nullptr || fk.columns.size() != fk.ref_columns.size()) continue;
            source.parents.push_back({parent->table_id, fk.columns, fk.ref_columns});
        }
        if (entry->is_live()) {
            for (const CatalogEntry& child : catalog.tables) {
                if (!child.is_live()) continue;
                for (const ForeignKey& fk : child.schema.constraints.foreign_keys) {
                    if (fk.ref_table != entry->name) continue;
                    if (std::ranges::find(source.referenced_keys, fk.ref_columns) == source.referenced_keys.end()) {
                        source.referenced_keys.push_back(fk.ref_columns);
                    }
                }
            }
        }
        sources.emplace(write.table_id, std::move(source));
    }
    std::erase_if(sources, [](const auto& item) { return item.second.empty(); });
    return sources;
}

std::optional<std::vector<std::uint8_t>> parent_key(const std::vector<std::uint16_t>& ref_columns,
                                                    const ColumnMap& parent_row) {
    auto key = encode_column_key(ref_columns, parent_row);
    if (!key) return std::nullopt;
    return prefixed("fk", ref_columns, *key);
}

// The parent key a child row refers to: its foreign-key values placed under
// the parent's column ids. None when a value is missing or Null.
std::optional<std::vector<std::uint8_t>> referenced_parent_key(const ParentReference& reference,
                                                               const ColumnMap& child_row) {
    ColumnMap parent_row;
    for (std::size_t i = 0; i < reference.columns.size(); ++i) {
        const auto cell = child_row.find(reference.columns[i]);
        if (cell == child_row.end()) return std::nullopt;
        parent_row.emplace(reference.ref_columns[i], cell->second);
    }
    return parent_key(reference.ref_columns, parent_row);
}

// `own_keys` false: the table's key space is locked whole, so only the
// parent keys its row refers to, which also become conflict keys, are
// wanted.
void add_new_row_locks(std::uint64_t table_id, const TableKeySource& source, const std::vector<Cell>& cells,
                       bool own_keys, std::vector<WriteKeyLock>& out) {
    if (own_keys) {
        for (std::uint16_t column : source.primary_key_columns) {
            const auto cell = std::ranges::find(cells, column, &Cell::column_id);
            if (cell == cells.end()) continue;
            out.push_back({table_id, prefixed("pk", {}, value_key_bytes(cell->value)), true, false});
        }
    }
    if ((!own_keys || source.uniques.empty()) && source.parents.empty()) return;
    const ColumnMap row = row_of_cells(cells);
    for (const UniqueConstraint& unique : own_keys ? source.uniques : std::vector<UniqueConstraint>{}) {
        if (auto key = encode_column_key(unique.columns, row)) {
            out.push_back({table_id, prefixed("uq", std::span(&unique.id, 1), *key), true, false});
        }
    }
    for (const ParentReference& reference : source.parents) {
        if (auto key = referenced_parent_key(reference, row)) {
            out.push_back({reference.parent_table_id, std::move(*key), false, true});
        }
    }
}

// A parent row deleted (no new row) or updated: its referenced keys the new
// row no longer holds are taken exclusively.
void add_removed_parent_locks(std::uint64_t table_id, const TableKeySource& source, const ColumnMap& old_row,
                              const ColumnMap* new_row, std::vector<WriteKeyLock>& out) {
    for (const std::vector<std::uint16_t>& ref_columns : source.referenced_keys) {
        auto old_key = parent_key(ref_columns, old_row);
        if (!old_key) continue;
        if (new_row != nullptr && parent_key(ref_columns, *new_row) == old_key) continue;
        out.push_back({table_id, std::move(*old_key), true, true});
    }
}

// The rows the write set deletes or updates in tables that other tables
// reference, as they stand at the snapshot; each table locked on its own.
Result<std::map<std::pair<std::uint64_t, std::uint64_t>, ColumnMap>> replaced_parent_rows(
    const DatabaseCore& core, const std::map<std::uint64_t, TableKeySource>& sources,
    std::span<const StagedWrite> writes, const SnapshotStamp& snapshot, const CancellationScope* cancel) {
    std::map<std::uint64_t, std::vector<std::uint64_t>> wanted;
    for (const StagedWrite& write : writes) {
        const auto source = sources.find(write.table_id);
        if (source == sources.end() || source->second.referenced_keys.empty()) continue;
        if (const auto* del = std::get_if<staged_op::Delete>(&write.op)) wanted[write.table_id].push_back(del->row_id);
        if (const auto* upd = std::get_if<staged_op::Update>(&write.op)) wanted[write.table_id].push_back(upd->row_id);
    }
    std::map<std::pair<std::uint64_t, std::uint64_t>, ColumnMap> rows;
    std::size_t visited = 0;
    for (const auto& [table_id, row_ids] : wanted) {
        const std::optional<TableHandle> handle = core.mounted_tables().find(table_id);
        if (!handle) continue;
        const TableLockGuard guard = lock_table(*handle);
        for (std::uint64_t row_id : row_ids) {
            if (auto checked = check_cancellation_every_256(cancel, visited++); !checked) return fail(checked.error());
            if (auto version = locate_row_versions(guard.table(), row_id, snapshot)) {
                rows.emplace(std::pair{table_id, row_id}, std::move(version->row.columns));
            }
        }
    }
    return rows;
}

// "sequence:auto_inc:{table id}": the barrier that makes committers of one
// table's AUTO_INCREMENT values take them one transaction at a time.
std::string auto_increment_barrier_name(std::uint64_t table_id) {
    return fmt::format("sequence:{}", fmt::format("auto_inc:{}", table_id));
}

// write_key_locks, leaving out the primary and unique keys of the tables in
// `whole_tables` (their key spaces are locked whole); parent keys, which
// also become conflict keys, all stay. `keyed` receives the
// tables of `whole_tables` that have keys of their own to leave out.
Result<std::vector<WriteKeyLock>> key_locks_outside(const DatabaseCore& core, std::span<const StagedWrite> writes,
                                                    const SnapshotStamp& snapshot, const CancellationScope* cancel,
                                                    const std::set<std::uint64_t>& whole_tables,
                                                    std::set<std::uint64_t>* keyed = nullptr) {
    std::map<std::uint64_t, TableKeySource> sources;
    core.catalog().read([&](const Catalog& catalog) { sources = key_sources(catalog, writes); });
    std::vector<WriteKeyLock> locks;
    if (sources.empty()) return locks;
    // Room for a key or two a write, as most commits take, in one allocation.
    locks.reserve(std::min<std::size_t>(2 * writes.size(), 64));
    for (const auto& [table_id, source] : sources) {
        const bool own = !source.primary_key_columns.empty() || !source.uniques.empty() ||
                         !source.referenced_keys.empty();
        if (keyed != nullptr && own && whole_tables.contains(table_id)) keyed->insert(table_id);
    }

    auto parent_rows = replaced_parent_rows(core, sources, writes, snapshot, cancel);
    if (!parent_rows) return fail(parent_rows.error());
    // The source and whether the table's own keys are built, found again
    // only when the table changes from one write to the next.
    std::optional<std::uint64_t> last;
    auto source = sources.end();
    bool own_keys = false;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        if (auto checked = check_cancellation_every_256(cancel, i); !checked) return fail(checked.error());
        const StagedWrite& write = writes[i];
        if (write.table_id != last) {
            last = write.table_id;
            source = sources.find(write.table_id);
            own_keys = !whole_tables.contains(write.table_id);
        }
        if (source == sources.end()) continue;
        const std::vector<Cell>* new_cells = nullptr;
        std::optional<std::uint64_t> replaced_row_id;
        if (const auto* insert = std::get_if<staged_op::Insert>(&write.op)) new_cells = &insert->cells;
        if (const auto* update = std::get_if<staged_op::Update>(&write.op)) {
            new_cells = &update->cells;
            replaced_row_id = update->row_id;
        }
        if (const auto* del = std::get_if<staged_op::Delete>(&write.op)) replaced_row_id = del->row_id;
        if (new_cells) add_new_row_locks(write.table_id, source->second, *new_cells, own_keys, locks);
        // Removed parent keys are also conflict keys: built even for a
        // table locked whole.
        if (replaced_row_id) {
            const auto old_row = parent_rows->find({write.table_id, *replaced_row_id});
            if (old_row != parent_rows->end()) {
                const std::optional<ColumnMap> new_row =
                    new_cells ? std::optional<ColumnMap>(row_of_cells(*new_cells)) : std::nullopt;
                add_removed_parent_locks(write.table_id, source->second, old_row->second,
                                         new_row ? &*new_row : nullptr, locks);
            }
        }
    }

    std::ranges::sort(locks, [](const WriteKeyLock& a, const WriteKeyLock& b) {
        return std::tie(a.table_id, a.key) < std::tie(b.table_id, b.key);
    });
    std::vector<WriteKeyLock> merged;
    merged.reserve(locks.size());
    for (WriteKeyLock& lock : locks) {
        if (!merged.empty() && merged.back().table_id == lock.table_id && merged.back().key == lock.key) {
            merged.back().exclusive = merged.back().exclusive || lock.exclusive;
        } else {
            merged.push_back(std::move(lock));
        }
    }
    return merged;
}

}  // namespace

Result<void> assign_auto_increment_values(const DatabaseCore& core, std::uint64_t txn_id,
                                          std::span<StagedWrite> writes, const CancellationScope* cancel) {
    if (auto checked = check_cancellation(cancel); !checked) return checked;
    const std::vector<std::uint64_t> inserted = put_tables(writes);
    if (inserted.empty()) return {};

    // Those with an AUTO_INCREMENT column, with its id, ascending.
    std::vector<std::pair<std::uint64_t, std::uint16_t>> columns;
    core.catalog().read([&](const Catalog& catalog) {
        for (std::uint64_t table_id : inserted) {
            const CatalogEntry* entry = first_catalog_entry(catalog, table_id);
            if (entry == nullptr) continue;
            const auto column = std::ranges::find_if(entry->schema.columns,
                                                     [](const ColumnDef& c) { return c.flags.auto_increment(); });
            if (column != entry->schema.columns.end()) columns.emplace_back(table_id, column->id);
        }
    });
    if (columns.empty()) return {};

    // The insert positions of those tables only, and the tables a row needs
    // a value from.
    std::map<std::uint64_t, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        if (auto checked = check_cancellation_every_256(cancel, i); !checked) return checked;
        if (!std::holds_alternative<staged_op::Insert>(writes[i].op)) continue;
        const auto column = std::ranges::lower_bound(columns, writes[i].table_id, {},
                                                     &std::pair<std::uint64_t, std::uint16_t>::first);
        if (column != columns.end() && column->first == writes[i].table_id) groups[column->first].push_back(i);
    }
    std::vector<std::uint64_t> with_column;
    std::vector<std::uint64_t> selected;
    for (const auto& [table_id, column_id] : columns) {
        with_column.push_back(table_id);
        const bool needs_value = std::ranges::any_of(groups.at(table_id), [&](std::size_t position) {
            const auto& cells = std::get<staged_op::Insert>(writes[position].op).cells;
            const auto cell = std::ranges::find(cells, column_id, &Cell::column_id);
            return cell == cells.end() || cell->value.is_null();
        });
        if (needs_value) selected.push_back(table_id);
    }
    // `columns` ascends by table id, so both lists do.
    for (std::uint64_t table_id : selected) {
        const LockTarget barrier = lock_target::Barrier{auto_increment_barrier_name(table_id)};
        if (auto locked = acquire_transaction_lock(*core.lock_manager(), txn_id, barrier, true, cancel); !locked) {
            return locked;
        }
    }

    std::size_t group_index = 0;
    for (std::uint64_t table_id : with_column) {
        if (auto checked = check_cancellation_every_256(cancel, group_index++); !checked) return checked;
        const std::optional<TableHandle> handle = core.mounted_tables().find(table_id);
        if (!handle) continue;
        TableLockGuard guard = lock_table(*handle);
        TableEngine& table = table_engine_make_mut(guard);
        const std::vector<std::size_t>& positions = groups.at(table_id);
        for (std::size_t i = 0; i < positions.size(); ++i) {
            if (auto checked = check_cancellation_every_256(cancel, i); !checked) return checked;
            auto& cells = std::get<staged_op::Insert>(writes[positions[i]].op).cells;
            RowCells row = to_row_cells(cells);
            if (auto assigned = assign_auto_increment(table, row); !assigned) return fail(assigned.error());
            cells = from_row_cells(std::move(row));
        }
    }
    return {};
}

Result<std::vector<WriteKeyLock>> write_key_locks(const DatabaseCore& core, std::span<const StagedWrite> writes,
                                                  const SnapshotStamp& snapshot, const CancellationScope* cancel) {
    return key_locks_outside(core, writes, snapshot, cancel, {});
}

Result<std::vector<WriteKeyLock>> lock_unique_keys(const DatabaseCore& core, std::uint64_t txn_id,
                                                   std::span<const StagedWrite> writes, const SnapshotStamp& snapshot,
                                                   const CancellationScope* cancel) {
    // A table written more often than the threshold has at least as many
    // keys: its key space is locked whole, its own keys never built.
    // Counted a stretch of writes to one table at a time.
    // A commit writes a few tables: their counts are kept in a list, not a
    // map whose every table would be an allocation.
    std::vector<std::pair<std::uint64_t, std::size_t>> writes_per_table;
    writes_per_table.reserve(4);
    for (std::size_t from = 0; from < writes.size();) {
        const std::uint64_t table_id = writes[from].table_id;
        std::size_t to = from + 1;
        while (to < writes.size() && writes[to].table_id == table_id) ++to;
        const auto counted = std::ranges::find(writes_per_table, table_id, &std::pair<std::uint64_t, std::size_t>::first);
        if (counted == writes_per_table.end()) {
            writes_per_table.emplace_back(table_id, to - from);
        } else {
            counted->second += to - from;
        }
        from = to;
    }
    std::set<std::uint64_t> whole_tables;
    for (const auto& [table_id, count] : writes_per_table) {
        if (count > kKeySpaceLockThreshold) whole_tables.insert(table_id);
    }
    std::set<std::uint64_t> keyed_whole_tables;
    auto locks = key_locks_outside(core, writes, snapshot, cancel, whole_tables, &keyed_whole_tables);
    if (!locks) return locks;
    // Every table with keys to lock, in ascending id, whether locked whole.
    // The locks come sorted by table, so each table's are one stretch.
    std::vector<std::pair<std::uint64_t, bool>> tables;
    tables.reserve(writes_per_table.size());
    for (auto from = locks->begin(); from != locks->end();) {
        const std::uint64_t table_id = from->table_id;
        const auto to = std::find_if(from, locks->end(), [&](const WriteKeyLock& l) { return l.table_id != table_id; });
        tables.emplace_back(table_id, static_cast<std::size_t>(to - from) > kKeySpaceLockThreshold);
        from = to;
    }
    for (std::uint64_t table_id : keyed_whole_tables) {
        const auto at = std::ranges::lower_bound(tables, table_id, {}, &std::pair<std::uint64_t, bool>::first);
        if (at != tables.end() && at->first == table_id) {
            at->second = true;
        } else {
            tables.emplace(at, table_id, true);
        }
    }

    LockManager& manager = *core.lock_manager();
    auto next = locks->begin();
    for (const auto& [table_id, whole_space] : tables) {
        if (auto locked = acquire_transaction_lock(manager, txn_id, key_space_lock_target(table_id), whole_space, cancel);
            !locked) {
            return fail(locked.error());
        }
        for (; next != locks->end() && next->table_id == table_id; ++next) {
            if (whole_space) continue;
            const LockTarget target = lock_target::Key{next->table_id, next->key};
            if (auto locked = acquire_transaction_lock(manager, txn_id, target, next->exclusive, cancel); !locked) {
                return fail(locked.error());
            }
        }
    }
    return locks;
}

LockTarget key_space_lock_target(std::uint64_t table_id) {
    // Taken by every commit that writes keys: no formatting call for its name.
    return lock_target::Barrier{"keys:" + std::to_string(table_id)};
}

}  // namespace rerazuder::core
