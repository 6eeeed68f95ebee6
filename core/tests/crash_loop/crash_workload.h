#pragma once

// A seeded, deterministic workload over a whole database, one transaction per
// step, and the model of what the database holds after any prefix of it. The
// step drawn at a given position depends only on the seed, the position and
// the model before it, so a process that knows which steps were acknowledged
// rebuilds the expected state without talking to the process that ran them.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/src/commit/commit_pipeline.h"
#include "core/src/database/catalog_commands.h"
#include "core/src/database/database.h"
#include "core/src/database/table_creation.h"
#include "core/src/database/table_handle.h"
#include "core/src/table/checkpoint.h"
#include "core/src/table/primary_key_rebuild.h"
#include "core/src/table/row_location.h"
#include "core/src/table/staged_commit.h"
#include "core/src/table/visible_scan.h"
#include "core/tests/catalog/catalog_test_support.h"

namespace rerazuder::core::crash_loop {

struct Cells {
    std::int64_t k = 0;
    std::int64_t v = 0;
    auto operator<=>(const Cells&) const = default;
};

using TableRows = std::map<std::uint64_t, Cells>;  // by row id

// What a reader can see of the database: the live tables with their rows and
// the roles with their grants.
struct Observed {
    std::map<std::string, TableRows> tables;
    std::map<std::string, std::vector<Permission>> roles;
    bool operator==(const Observed&) const = default;
};

// One transaction of the workload.
struct RowCommit {
    std::string table;
    bool truncate = false;
    std::vector<std::pair<std::uint64_t, Cells>> puts;  // under fresh row ids
    std::vector<std::uint64_t> deletions;
};
struct Checkpoint {
    std::string table;
};
struct CreateTable {
    std::string name;
};
struct CreateRole {
    std::string name;
};
struct GrantInsert {
    std::string role;
    std::string table;
};
// One transaction over several tables through the commit pipeline. Per
// table its writes are staged updates, then inserts, then deletions; an
// update commits as a deletion and its new image under a fresh row id, so
// the updates' images and the inserts take the table's next row ids in that
// order.
struct TableWrites {
    std::string table;
    std::vector<std::pair<std::uint64_t, Cells>> updates;  // row id, new cells
    std::vector<Cells> inserts;
    std::vector<std::uint64_t> deletions;
};
struct MultiTableCommit {
    std::vector<TableWrites> tables;
};
using Step = std::variant<RowCommit, Checkpoint, CreateTable, CreateRole, GrantInsert, MultiTableCommit>;

inline constexpr std::size_t kMaxTables = 5;
inline constexpr std::size_t kMaxRoles = 6;

// The expected database after a prefix of the workload.
struct Model {
    Observed state;
    std::uint64_t next_row_id = 1;  // row ids are never reused, across tables
    // Per table the next row id it hands out itself: past every id it holds.
    std::map<std::string, std::uint64_t> table_next_row_id;
    std::uint64_t steps = 0;  // steps applied
};

inline std::string describe(const Step& step) {
    struct Describe {
        std::string operator()(const RowCommit& c) const {
            return fmt::format("row commit on {}: truncate {}, {} puts, {} deletions", c.table, c.truncate,
                               c.puts.size(), c.deletions.size());
        }
        std::string operator()(const Checkpoint& c) const { return "checkpoint of " + c.table; }
        std::string operator()(const CreateTable& c) const { return "create table " + c.name; }
        std::string operator()(const CreateRole& c) const { return "create role " + c.name; }
        std::string operator()(const GrantInsert& c) const {
            return fmt::format("grant insert on {} to {}", c.table, c.role);
        }
        std::string operator()(const MultiTableCommit& c) const {
            std::string out = "transaction over";
            for (const TableWrites& t : c.tables) {
                out += fmt::format(" {} ({} updates, {} inserts, {} deletions)", t.table, t.updates.size(),
                                   t.inserts.size(), t.deletions.size());
            }
            return out;
        }
    };
    return std::visit(Describe{}, step);
}

inline std::string describe(const Observed& state) {
    std::string out;
    for (const auto& [name, rows] : state.tables) {
        out += fmt::format("table {}: {} rows;", name, rows.size());
        for (const auto& [id, cells] : rows) out += fmt::format(" {}=({},{})", id, cells.k, cells.v);
        out += "\n";
    }
    for (const auto& [name, grants] : state.roles) out += fmt::format("role {}: {} grants\n", name, grants.size());
    return out;
}

namespace detail {

template <typename Map>
const std::string& pick_name(const Map& map, std::mt19937_64& rng) {
    auto it = map.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(rng() % map.size()));
    return it->first;
}

inline RowCommit draw_row_commit(const Model& model, std::mt19937_64& rng) {
    RowCommit commit;
    commit.table = pick_name(model.state.tables, rng);
    const TableRows& rows = model.state.tables.at(commit.table);
    std::uint64_t next_id = model.next_row_id;
    auto cells = [&] { return Cells{static_cast<std::int64_t>(rng() % 1000), static_cast<std::int64_t>(rng())}; };
    commit.truncate = !rows.empty() && rng() % 25 == 0;
    const std::uint64_t inserts = rng() % 5;
    for (std::uint64_t i = 0; i < inserts; ++i) commit.puts.emplace_back(next_id++, cells());
    if (!commit.truncate) {
        // Each existing row is left, updated or deleted; a large table
        // changes rows faster so that the tables stay small.
        const std::uint64_t change_one_in = rows.size() > 40 ? 3 : 8;
        for (const auto& [id, old] : rows) {
            if (rng() % change_one_in != 0) continue;
            // An update, as the engine commits one: the old row deleted and
            // its new image inserted under a fresh row id.
            commit.deletions.push_back(id);
            if (rng() % 2 == 0) commit.puts.emplace_back(next_id++, cells());
        }
    }
    // A commit that would write nothing writes one fresh row instead.
    if (!commit.truncate && commit.puts.empty() && commit.deletions.empty()) {
        commit.puts.emplace_back(next_id, cells());
    }
    return commit;
}

inline MultiTableCommit draw_multi_table_commit(const Model& model, std::mt19937_64& rng) {
    MultiTableCommit commit;
    auto cells = [&] { return Cells{static_cast<std::int64_t>(rng() % 1000), static_cast<std::int64_t>(rng())}; };
    for (const auto& [name, rows] : model.state.tables) {
        if (rng() % 2 != 0 && !(commit.tables.empty() && name == model.state.tables.rbegin()->first)) continue;
        TableWrites writes{name, {}, {}, {}};
        const std::uint64_t change_one_in = rows.size() > 40 ? 3 : 8;
        for (const auto& [id, old] : rows) {
            if (rng() % change_one_in != 0) continue;
            if (rng() % 2 == 0) {
                writes.updates.emplace_back(id, cells());
            } else {
                writes.deletions.push_back(id);
            }
        }
        for (std::uint64_t i = 1 + rng() % 3; i > 0; --i) writes.inserts.push_back(cells());
        commit.tables.push_back(std::move(writes));
    }
    return commit;
}

}  // namespace detail

// The step at position `model.steps` of the workload seeded with `seed`.
inline Step draw_step(const Model& model, std::uint64_t seed) {
    std::mt19937_64 rng(seed * 0x9E3779B97F4A7C15ull + model.steps);
    const Observed& state = model.state;
    if (state.tables.empty()) return CreateTable{"t" + std::to_string(model.steps)};
    const std::uint64_t roll = rng() % 100;
    if (roll < 6 && state.tables.size() < kMaxTables) return CreateTable{"t" + std::to_string(model.steps)};
    if (roll < 10 && state.roles.size() < kMaxRoles) return CreateRole{"r" + std::to_string(model.steps)};
    if (roll < 16 && !state.roles.empty()) {
        const std::string& role = detail::pick_name(state.roles, rng);
        const std::string& table = detail::pick_name(state.tables, rng);
        const auto& grants = state.roles.at(role);
        if (std::find(grants.begin(), grants.end(), Permission::insert(table)) == grants.end()) {
            return GrantInsert{role, table};
        }
    }
    if (roll < 28) return Checkpoint{detail::pick_name(state.tables, rng)};
    if (roll < 48) return detail::draw_multi_table_commit(model, rng);
    return detail::draw_row_commit(model, rng);
}

// The model after `step`, as the engine applies it: truncate, puts, deletions.
inline void apply_step(Model& model, const Step& step) {
    Observed& state = model.state;
    if (const auto* commit = std::get_if<RowCommit>(&step)) {
        TableRows& rows = state.tables.at(commit->table);
        if (commit->truncate) rows.clear();
        std::uint64_t& table_next = model.table_next_row_id[commit->table];
        for (const auto& [id, cells] : commit->puts) {
            rows[id] = cells;
            model.next_row_id = std::max(model.next_row_id, id + 1);
            table_next = std::max(table_next, id + 1);
        }
        for (std::uint64_t id : commit->deletions) rows.erase(id);
    } else if (const auto* transaction = std::get_if<MultiTableCommit>(&step)) {
        for (const TableWrites& writes : transaction->tables) {
            TableRows& rows = state.tables.at(writes.table);
            std::uint64_t& table_next = model.table_next_row_id[writes.table];
            for (const auto& [id, cells] : writes.updates) {
                rows.erase(id);
                rows[table_next++] = cells;
            }
            for (const Cells& cells : writes.inserts) rows[table_next++] = cells;
            for (std::uint64_t id : writes.deletions) rows.erase(id);
            model.next_row_id = std::max(model.next_row_id, table_next);
        }
    } else if (const auto* create = std::get_if<CreateTable>(&step)) {
        state.tables[create->name];
    } else if (const auto* role = std::get_if<CreateRole>(&step)) {
        state.roles[role->name];
    } else if (const auto* grant = std::get_if<GrantInsert>(&step)) {
        state.roles.at(grant->role).push_back(Permission::insert(grant->table));
    }
    ++model.steps;
}

inline Result<TableHandle> mounted_table(const Database& database, const std::string& name) {
    const Catalog catalog = database.core().catalog().snapshot();
    const CatalogEntry* entry = find_live_table(catalog.tables, name);
    if (entry == nullptr) return fail(Error::not_found(fmt::format("table {} is not in the catalog", name)));
    std::optional<TableHandle> handle = database.core().mounted_tables().find(entry->table_id);
    if (!handle) return fail(Error::not_found(fmt::format("table {} is not mounted", name)));
    return std::move(*handle);
}

inline Cell int_cell(std::uint16_t column, std::int64_t value) { return Cell{column, Value::int64(value)}; }

// Commits the transaction through the pipeline; the row ids it reports must
// be the ones the model expects (`expected`, in write order).
inline Result<std::uint64_t> commit_multi_table(const std::shared_ptr<Database>& database,
                                                const MultiTableCommit& commit,
                                                const std::vector<std::uint64_t>& expected) {
    CoreTransaction txn = begin_default_transaction(database);
    const Catalog catalog = database->core().catalog().snapshot();
    for (const TableWrites& writes : commit.tables) {
        const CatalogEntry* entry = find_live_table(catalog.tables, writes.table);
        if (entry == nullptr) return fail(Error::not_found(fmt::format("table {} is not in the catalog", writes.table)));
        for (const auto& [id, cells] : writes.updates) {
            txn.writes.push_back(StagedWrite{
                entry->table_id, staged_op::Update{{int_cell(1, cells.k), int_cell(2, cells.v)}, {1, 2}, id}});
        }
        for (const Cells& cells : writes.inserts) {
            txn.writes.push_back(
                StagedWrite{entry->table_id, staged_op::Insert{{int_cell(1, cells.k), int_cell(2, cells.v)}}});
        }
        for (std::uint64_t id : writes.deletions) {
            txn.writes.push_back(StagedWrite{entry->table_id, staged_op::Delete{id}});
        }
    }
    auto summary = commit_transaction(txn);
    if (!summary) return fail(std::move(summary.error()));
    if (summary->inserted_row_ids != expected) {
        return fail(Error::other(fmt::format("the commit inserted row ids {} where {} were expected",
                                             fmt::join(summary->inserted_row_ids, ","), fmt::join(expected, ","))));
    }
    return summary->epoch;
}

// Runs `step`, the one at `model.steps`, as one transaction; returns its
// epoch.
inline Result<std::uint64_t> perform(const std::shared_ptr<Database>& shared, const Model& model, const Step& step) {
    const Database& database = *shared;
    if (const auto* transaction = std::get_if<MultiTableCommit>(&step)) {
        Model after = model;
        apply_step(after, step);
        std::vector<std::uint64_t> expected;
        for (const TableWrites& writes : transaction->tables) {
            for (std::uint64_t id = model.table_next_row_id.count(writes.table) ? model.table_next_row_id.at(writes.table) : 0;
                 id < after.table_next_row_id.at(writes.table); ++id) {
                expected.push_back(id);
            }
        }
        return commit_multi_table(shared, *transaction, expected);
    }
    if (const auto* commit = std::get_if<RowCommit>(&step)) {
        auto handle = mounted_table(database, commit->table);
        if (!handle) return fail(std::move(handle.error()));
        TableLockGuard guard = lock_table(*handle);
        TableEngine& table = table_engine_make_mut(guard);
        if (commit->truncate) table.staged_truncate = 0;
        for (const auto& [id, cells] : commit->puts) {
            Row row;
            row.row_id = RowId{id};
            row.columns[1] = Value::int64(cells.k);
            row.columns[2] = Value::int64(cells.v);
            table.staged_rows.push_back(std::move(row));
        }
        table.staged_deletions = commit->deletions;
        return commit_staged_writes(table);
    }
    if (const auto* checkpoint = std::get_if<Checkpoint>(&step)) {
        auto handle = mounted_table(database, checkpoint->table);
        if (!handle) return fail(std::move(handle.error()));
        TableLockGuard guard = lock_table(*handle);
        TableEngine& table = table_engine_make_mut(guard);
        // Every checkpoint writes a run, so recovery meets runs below the
        // rows it replays.
        table.flush_threshold_bytes = 1;
        return checkpoint_table(table, *primary_key_index_maintenance());
    }
    if (const auto* create = std::get_if<CreateTable>(&step)) {
        auto created =
            create_table(database, create->name, LiveTable{}, catalog_testing::catalog_table_schema(1));
        if (!created) return fail(std::move(created.error()));
        // The creation returns the table id; its epoch is the one it published.
        return database.core().data_version();
    }
    if (const auto* role = std::get_if<CreateRole>(&step)) return create_role(database, role->name);
    const auto& grant = std::get<GrantInsert>(step);
    return grant_permission(database, grant.role, Permission::insert(grant.table));
}

// What the open database holds, read as the workload's model shows it.
inline Result<Observed> observe(const Database& database) {
    Observed observed;
    const Catalog catalog = database.core().catalog().snapshot();
    for (const CatalogEntry& entry : catalog.tables) {
        if (!entry.is_live()) continue;
        std::optional<TableHandle> handle = database.core().mounted_tables().find(entry.table_id);
        if (!handle) return fail(Error::not_found(fmt::format("table {} is not mounted", entry.name)));
        auto rows = collect_visible_rows_now(*lock_table(*handle).share(), kLatestStamp);
        if (!rows) return fail(std::move(rows.error()));
        TableRows& table = observed.tables[entry.name];
        for (const Row& row : *rows) {
            table[row.row_id.value] = Cells{row.columns.at(1).as_int64(), row.columns.at(2).as_int64()};
        }
    }
    for (const RoleEntry& role : catalog.roles) observed.roles[role.name] = role.permissions;
    return observed;
}

}  // namespace rerazuder::core::crash_loop
