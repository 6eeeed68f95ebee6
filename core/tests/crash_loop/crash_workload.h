#pragma once

// A seeded, deterministic workload over a whole database, one transaction per
// step, and the model of what the database holds after any prefix of it. The
// step drawn at a given position depends only on the seed, the position and
// the model before it, so a process that knows which steps were acknowledged
// rebuilds the expected state without talking to the process that ran them.
//
// Every table holds k and v (never null) and w, created nullable with a
// default; the workload renames w, makes it NOT NULL (filling the rows that
// lack it first) and nullable again.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/src/catalog/external_table_record.h"
#include "core/src/commit/commit_pipeline.h"
#include "core/src/database/database.h"
#include "core/src/database/table_handle.h"
#include "core/src/ddl/catalog_commands.h"
#include "core/src/ddl/column_backfill.h"
#include "core/src/ddl/routine_ddl.h"
#include "core/src/ddl/table_creation.h"
#include "core/src/table/checkpoint.h"
#include "core/src/table/primary_key_rebuild.h"
#include "core/src/table/staged_commit.h"
#include "core/src/table/table_reads.h"
#include "core/src/table/visible_scan.h"
#include "core/tests/catalog/catalog_test_support.h"
#include "platform/include/json.h"

namespace rerazuder::core::crash_loop {

struct Cells {
    Cells() = default;
    Cells(std::int64_t k_value, std::int64_t v_value, std::optional<std::int64_t> w_value = std::nullopt)
        : k(k_value), v(v_value), w(w_value) {}

    std::int64_t k = 0;
    std::int64_t v = 0;
    std::optional<std::int64_t> w;  // none: the row lacks w or holds NULL there
    auto operator<=>(const Cells&) const = default;
};

using TableRows = std::map<std::uint64_t, Cells>;  // by row id

// The column w as a table's schema states it (column id 3); a table created
// without w has none.
struct ColumnW {
    std::string name = "w";
    bool nullable = true;
    auto operator<=>(const ColumnW&) const = default;
};
inline constexpr std::uint16_t kColumnW = 3;
inline constexpr std::int64_t kDefaultW = 7;

// A materialized view's entry: its query and the epoch of its last refresh
// (0 in a model that does not know the epoch of the commit in flight).
struct ViewState {
    std::string query;
    std::uint64_t last_refresh_epoch = 0;
    auto operator<=>(const ViewState&) const = default;
};

// What a reader can see of the database: the live tables with their rows and
// their column w, the roles with their grants, the external tables with the
// text of their `state.json` (none before the first state commit) and the
// materialized views' entries.
struct Observed {
    std::map<std::string, TableRows> tables;
    std::map<std::string, ColumnW> columns_w;
    std::map<std::string, std::vector<Permission>> roles;
    std::map<std::string, std::optional<std::string>> external_states;
    std::map<std::string, ViewState> views;
    // The trigger pair, kept apart from `tables` so that the other steps
    // never touch it: its two tables' (k, v) rows in row-id order, and
    // whether the AFTER INSERT trigger copying source rows into the echo
    // table is stored.
    std::map<std::string, std::vector<std::pair<std::int64_t, std::int64_t>>> trigger_tables;
    bool trigger_armed = false;
    bool operator==(const Observed&) const = default;
};

// The trigger pair: rows inserted into kTriggerSource through the commit
// pipeline are copied into kTriggerEcho by the trigger kEchoTrigger within
// the same commit.
inline constexpr std::string_view kTriggerSource = "trigger_source";
inline constexpr std::string_view kTriggerEcho = "trigger_echo";
inline constexpr std::string_view kEchoTrigger = "echo_source";

inline bool is_trigger_table(std::string_view name) { return name == kTriggerSource || name == kTriggerEcho; }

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
// The transaction may also carry the state of an external table and the
// entry of a materialized view (named after a live table), and may run with
// a spill threshold, so that its inserts commit as runs staged in `_txn`.
struct MultiTableCommit {
    std::vector<TableWrites> tables;
    std::optional<std::uint64_t> spill_threshold;
    std::optional<ExternalStateWrite> external_state;
    std::optional<MaterializedViewEntry> view;
};
// ALTER COLUMN of w through the backfill: a rename, or SET NOT NULL (the
// rows lacking w rewritten with its default in a commit of their own, then
// the column change) or DROP NOT NULL.
struct AlterColumnW {
    std::string table;
    std::optional<std::string> rename;
    std::optional<bool> nullable;
};
struct RegisterExternal {
    std::string name;
};
// The trigger pair built one catalog change at a time: a table, then the
// other, then the trigger; then commits inserting into the source table.
struct CreateTriggerTable {
    std::string name;
};
struct ArmTrigger {};
struct TriggeredInsert {
    std::vector<std::pair<std::int64_t, std::int64_t>> rows;
};
using Step = std::variant<RowCommit, Checkpoint, CreateTable, CreateRole, GrantInsert, MultiTableCommit,
                          AlterColumnW, RegisterExternal, CreateTriggerTable, ArmTrigger, TriggeredInsert>;

inline constexpr std::size_t kMaxTables = 5;
inline constexpr std::size_t kMaxRoles = 6;
inline constexpr std::size_t kMaxExternalTables = 2;

// The expected database after a prefix of the workload.
struct Model {
    Observed state;
    std::uint64_t next_row_id = 1;  // row ids are never reused, across tables
    // Per table the next row id it hands out itself: past every id it holds.
    std::map<std::string, std::uint64_t> table_next_row_id;
    std::uint64_t steps = 0;  // steps applied
    std::uint64_t epoch = 0;  // the highest epoch acknowledged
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
            if (c.spill_threshold) out += fmt::format(", spilling above {} bytes", *c.spill_threshold);
            if (c.external_state) out += fmt::format(", state of {}", c.external_state->table_name);
            if (c.view) out += fmt::format(", view {}", c.view->name);
            return out;
        }
        std::string operator()(const AlterColumnW& c) const {
            if (c.rename) return fmt::format("alter column of {}: rename to {}", c.table, *c.rename);
            return fmt::format("alter column of {}: {} NOT NULL", c.table, *c.nullable ? "drop" : "set");
        }
        std::string operator()(const RegisterExternal& c) const { return "register external table " + c.name; }
        std::string operator()(const CreateTriggerTable& c) const { return "create trigger table " + c.name; }
        std::string operator()(const ArmTrigger&) const { return "create the echo trigger"; }
        std::string operator()(const TriggeredInsert& c) const {
            return fmt::format("{} inserts into the trigger's source table", c.rows.size());
        }
    };
    return std::visit(Describe{}, step);
}

inline std::string describe(const Observed& state) {
    std::string out;
    for (const auto& [name, rows] : state.tables) {
        const auto column = state.columns_w.find(name);
        if (column != state.columns_w.end()) {
            out += fmt::format("table {} (w named {}, {}): ", name, column->second.name,
                               column->second.nullable ? "nullable" : "not null");
        }
        out += fmt::format("table {}: {} rows;", name, rows.size());
        for (const auto& [id, cells] : rows) {
            out += fmt::format(" {}=({},{},{})", id, cells.k, cells.v, cells.w ? std::to_string(*cells.w) : "-");
        }
        out += "\n";
    }
    for (const auto& [name, grants] : state.roles) out += fmt::format("role {}: {} grants\n", name, grants.size());
    for (const auto& [name, text] : state.external_states) {
        out += fmt::format("external table {}: {}\n", name, text ? *text : "(no state)");
    }
    for (const auto& [name, view] : state.views) {
        out += fmt::format("view {}: {} at epoch {}\n", name, view.query, view.last_refresh_epoch);
    }
    for (const auto& [name, rows] : state.trigger_tables) out += fmt::format("trigger table {}: {} rows\n", name, rows.size());
    if (state.trigger_armed) out += "echo trigger stored\n";
    return out;
}

namespace detail {

template <typename Map>
const std::string& pick_name(const Map& map, std::mt19937_64& rng) {
    auto it = map.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(rng() % map.size()));
    return it->first;
}

// Fresh cells for `table`: w is left out of one row in three while the
// column is nullable.
inline Cells draw_cells(const Model& model, const std::string& table, std::mt19937_64& rng) {
    Cells cells{static_cast<std::int64_t>(rng() % 1000), static_cast<std::int64_t>(rng()), std::nullopt};
    const std::int64_t w = static_cast<std::int64_t>(rng() % 100);
    if (rng() % 3 != 0 || !model.state.columns_w.at(table).nullable) cells.w = w;
    return cells;
}

inline RowCommit draw_row_commit(const Model& model, std::mt19937_64& rng) {
    RowCommit commit;
    commit.table = pick_name(model.state.tables, rng);
    const TableRows& rows = model.state.tables.at(commit.table);
    std::uint64_t next_id = model.next_row_id;
    auto cells = [&] { return draw_cells(model, commit.table, rng); };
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

// `large`: a few dozen inserts a table, committed as staged runs above a
// spill threshold of 0 or of 2 KiB (which a table with few inserts, each
// taken for a few hundred staged bytes, stays under).
inline MultiTableCommit draw_multi_table_commit(const Model& model, std::mt19937_64& rng, bool large) {
    MultiTableCommit commit;
    for (const auto& [name, rows] : model.state.tables) {
        if (rng() % 2 != 0 && !(commit.tables.empty() && name == model.state.tables.rbegin()->first)) continue;
        auto cells = [&] { return draw_cells(model, name, rng); };
        TableWrites writes{name, {}, {}, {}};
        const std::uint64_t change_one_in = rows.size() > 40 ? 3 : 8;
        for (const auto& [id, old] : rows) {
            if (rng() % change_one_in != 0) continue;
            if (rng() % 2 == 0) {
                // An update sets k and v; the row keeps its w.
                Cells updated = cells();
                updated.w = old.w;
                writes.updates.emplace_back(id, updated);
            } else {
                writes.deletions.push_back(id);
            }
        }
        const std::uint64_t inserts = large && rng() % 4 != 0 ? 8 + rng() % 40 : 1 + rng() % 3;
        for (std::uint64_t i = inserts; i > 0; --i) writes.inserts.push_back(cells());
        commit.tables.push_back(std::move(writes));
    }
    if (large) commit.spill_threshold = rng() % 2 == 0 ? 0 : 2048;
    return commit;
}

// A transaction that also commits an external table's state or a view's
// entry, or both.
inline MultiTableCommit draw_state_commit(const Model& model, std::mt19937_64& rng) {
    MultiTableCommit commit = draw_multi_table_commit(model, rng, false);
    const std::uint64_t parts = model.state.external_states.empty() ? 2 : rng() % 3;
    if (parts != 2) {
        commit.external_state =
            ExternalStateWrite{pick_name(model.state.external_states, rng), fmt::format("state of step {}", model.steps)};
    }
    if (parts != 0) {
        commit.view = MaterializedViewEntry{pick_name(model.state.tables, rng),
                                            fmt::format("select {}", model.steps), 0, std::nullopt};
    }
    return commit;
}

// The next piece of the trigger pair, or a commit into its source table
// once it stands.
inline Step draw_trigger_step(const Model& model, std::mt19937_64& rng) {
    const Observed& state = model.state;
    if (!state.trigger_tables.contains(std::string(kTriggerSource))) return CreateTriggerTable{std::string(kTriggerSource)};
    if (!state.trigger_tables.contains(std::string(kTriggerEcho))) return CreateTriggerTable{std::string(kTriggerEcho)};
    if (!state.trigger_armed) return ArmTrigger{};
    TriggeredInsert insert;
    for (std::uint64_t i = 1 + rng() % 3; i > 0; --i) {
        insert.rows.emplace_back(static_cast<std::int64_t>(rng() % 1000), static_cast<std::int64_t>(rng()));
    }
    return insert;
}

inline AlterColumnW draw_alter_column(const Model& model, std::mt19937_64& rng) {
    AlterColumnW alter;
    alter.table = pick_name(model.state.tables, rng);
    if (rng() % 3 == 0) {
        alter.rename = fmt::format("w{}", model.steps);
    } else {
        alter.nullable = !model.state.columns_w.at(alter.table).nullable;
    }
    return alter;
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
    if (roll < 26) return Checkpoint{detail::pick_name(state.tables, rng)};
    if (roll < 33) return detail::draw_alter_column(model, rng);
    if (roll < 35 && state.external_states.size() < kMaxExternalTables) {
        return RegisterExternal{"e" + std::to_string(model.steps)};
    }
    if (roll < 42) return detail::draw_multi_table_commit(model, rng, true);
    if (roll < 49) return detail::draw_state_commit(model, rng);
    if (roll < 62) return detail::draw_multi_table_commit(model, rng, false);
    if (roll < 67) return detail::draw_trigger_step(model, rng);
    return detail::draw_row_commit(model, rng);
}

namespace detail {

// The rows of `table` lacking w rewritten with its default, as the backfill
// commits them: each an update, in row-id order, so each new image takes the
// table's next row id.
inline void fill_w(Model& model, const std::string& table) {
    TableRows& rows = model.state.tables.at(table);
    std::uint64_t& table_next = model.table_next_row_id[table];
    std::vector<std::uint64_t> lacking;
    for (const auto& [id, cells] : rows) {
        if (!cells.w) lacking.push_back(id);
    }
    for (std::uint64_t id : lacking) {
        Cells cells = rows.at(id);
        cells.w = kDefaultW;
        rows.erase(id);
        rows[table_next++] = cells;
    }
    model.next_row_id = std::max(model.next_row_id, table_next);
}

}  // namespace detail

// The model after `step`, as the engine applies it: truncate, puts,
// deletions. `epoch` is the step's epoch, 0 when it is not known.
inline void apply_step(Model& model, const Step& step, std::uint64_t epoch = 0) {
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
        if (transaction->external_state) {
            state.external_states[transaction->external_state->table_name] = transaction->external_state->state;
        }
        if (transaction->view) state.views[transaction->view->name] = ViewState{transaction->view->query, epoch};
    } else if (const auto* alter = std::get_if<AlterColumnW>(&step)) {
        ColumnW& column = state.columns_w.at(alter->table);
        if (alter->rename) column.name = *alter->rename;
        if (alter->nullable) {
            if (!*alter->nullable) detail::fill_w(model, alter->table);
            column.nullable = *alter->nullable;
        }
    } else if (const auto* external = std::get_if<RegisterExternal>(&step)) {
        state.external_states[external->name] = std::nullopt;
    } else if (const auto* create = std::get_if<CreateTable>(&step)) {
        state.tables[create->name];
        state.columns_w[create->name] = ColumnW{};
    } else if (const auto* role = std::get_if<CreateRole>(&step)) {
        state.roles[role->name];
    } else if (const auto* grant = std::get_if<GrantInsert>(&step)) {
        state.roles.at(grant->role).push_back(Permission::insert(grant->table));
    } else if (const auto* table = std::get_if<CreateTriggerTable>(&step)) {
        state.trigger_tables[table->name];
    } else if (std::holds_alternative<ArmTrigger>(step)) {
        state.trigger_armed = true;
    } else if (const auto* triggered = std::get_if<TriggeredInsert>(&step)) {
        // The trigger's copies commit with the rows that fired it.
        for (const std::string_view name : {kTriggerSource, kTriggerEcho}) {
            auto& rows = state.trigger_tables.at(std::string(name));
            rows.insert(rows.end(), triggered->rows.begin(), triggered->rows.end());
        }
    }
    model.epoch = std::max(model.epoch, epoch);
    ++model.steps;
}

// The model after a part of `step` that is durable on its own, when it has
// one: the backfill of SET NOT NULL without the column change.
inline std::optional<Model> apply_step_in_part(const Model& model, const Step& step) {
    const auto* alter = std::get_if<AlterColumnW>(&step);
    if (alter == nullptr || !alter->nullable || *alter->nullable) return std::nullopt;
    const TableRows& rows = model.state.tables.at(alter->table);
    if (std::none_of(rows.begin(), rows.end(), [](const auto& row) { return !row.second.w; })) return std::nullopt;
    Model part = model;
    detail::fill_w(part, alter->table);
    ++part.steps;
    return part;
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

// The cells of an insert: k, v, and w when it has one.
inline std::vector<Cell> insert_cells(const Cells& cells) {
    std::vector<Cell> out = {int_cell(1, cells.k), int_cell(2, cells.v)};
    if (cells.w) out.push_back(int_cell(kColumnW, *cells.w));
    return out;
}

// A workload table's schema: k and v, and w nullable with a default.
inline Schema workload_table_schema() {
    Schema schema = catalog_testing::catalog_table_schema(1);
    ColumnDef w = catalog_testing::catalog_column(kColumnW, "w", TypeId(TypeKind::Int64));
    w.flags.bits = ColumnFlags::kNullable;
    w.default_value = DefaultExpr::static_value(Value::int64(kDefaultW));
    schema.columns.push_back(std::move(w));
    return schema;
}

// An external table's record, as a registration stores it.
inline Result<ExternalTableEntry> external_table_entry(const std::string& name) {
    auto parsed = platform::json::parse_json(R"({"name":")" + name +
                                             R"(","module":"csv","args":[],"declared_schema":null,)"
                                             R"("hidden_columns":[],"options":{},"capabilities":null,)"
                                             R"("created_epoch":0})");
    if (!parsed) return fail(Error::other("the external table record does not parse"));
    ExternalTableEntry entry;
    entry.value = std::move(*parsed);
    return entry;
}

// Puts the database's spill threshold back when the step ends.
class SpillThresholdScope {
public:
    SpillThresholdScope(const Database& database, std::optional<std::uint64_t> threshold)
        : database_(database), before_(database.core().spill_threshold()) {
        if (threshold) database_.set_spill_threshold(*threshold);
    }
    ~SpillThresholdScope() { database_.set_spill_threshold(before_); }
    SpillThresholdScope(const SpillThresholdScope&) = delete;
    SpillThresholdScope& operator=(const SpillThresholdScope&) = delete;

private:
    const Database& database_;
    std::uint64_t before_;
};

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
            // w is named with its old value: a completed update image loses
            // the columns it does not name.
            std::vector<std::uint16_t> changed = {1, 2};
            if (cells.w) changed.push_back(kColumnW);
            txn.writes.push_back(StagedWrite{entry->table_id, staged_op::Update{insert_cells(cells), changed, id}});
        }
        for (const Cells& cells : writes.inserts) {
            txn.writes.push_back(StagedWrite{entry->table_id, staged_op::Insert{insert_cells(cells)}});
        }
        for (std::uint64_t id : writes.deletions) {
            txn.writes.push_back(StagedWrite{entry->table_id, staged_op::Delete{id}});
        }
    }
    if (commit.external_state) txn.external_states.push_back(*commit.external_state);
    if (commit.view) txn.materialized_views.push_back(*commit.view);
    const SpillThresholdScope spill(*database, commit.spill_threshold);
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
        apply_step(after, step, 0);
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
        if (commit->truncate) table.staged_writes().stage_truncate();
        for (const auto& [id, cells] : commit->puts) {
            Row row;
            row.row_id = RowId{id};
            row.columns[1] = Value::int64(cells.k);
            row.columns[2] = Value::int64(cells.v);
            if (cells.w) row.columns[kColumnW] = Value::int64(*cells.w);
            table.staged_writes().stage_row(std::move(row));
        }
        table.staged_writes().stage_deletions(commit->deletions);
        return commit_staged_writes(table);
    }
    if (const auto* checkpoint = std::get_if<Checkpoint>(&step)) {
        auto handle = mounted_table(database, checkpoint->table);
        if (!handle) return fail(std::move(handle.error()));
        TableLockGuard guard = lock_table(*handle);
        TableEngine& table = table_engine_make_mut(guard);
        // Every checkpoint writes a run, so recovery meets runs below the
        // rows it replays.
        table.set_flush_threshold(1);
        return checkpoint_table(table, *primary_key_index_maintenance());
    }
    if (const auto* create = std::get_if<CreateTable>(&step)) {
        auto created = create_table(database, create->name, LiveTable{}, workload_table_schema());
        if (!created) return fail(std::move(created.error()));
        // The creation returns the table id; its epoch is the one it published.
        return database.core().data_version();
    }
    if (const auto* alter = std::get_if<AlterColumnW>(&step)) {
        ColumnChange change;
        change.name = alter->rename;
        if (alter->nullable) change.flags = ColumnFlags{*alter->nullable ? ColumnFlags::kNullable : 0u};
        auto altered = backfill_column(database, alter->table, model.state.columns_w.at(alter->table).name, change);
        if (!altered) return fail(std::move(altered.error()));
        return altered->epoch;
    }
    if (const auto* external = std::get_if<RegisterExternal>(&step)) {
        auto entry = external_table_entry(external->name);
        if (!entry) return fail(std::move(entry.error()));
        auto registered = create_external_table(database, std::move(*entry));
        if (!registered) return fail(std::move(registered.error()));
        return database.core().data_version();
    }
    if (const auto* table = std::get_if<CreateTriggerTable>(&step)) {
        auto created = create_table(database, table->name, LiveTable{}, catalog_testing::catalog_table_schema(1));
        if (!created) return fail(std::move(created.error()));
        return database.core().data_version();
    }
    if (std::holds_alternative<ArmTrigger>(step)) {
        StoredTrigger echo;
        echo.name = std::string(kEchoTrigger);
        echo.version = 1;
        echo.target = {TriggerTargetKind::Table, std::string(kTriggerSource)};
        echo.timing = TriggerTiming::After;
        echo.event = TriggerEvent::Insert;
        echo.program.steps = {TriggerStep::insert(
            std::string(kTriggerEcho), {{1, TriggerValue::new_column(1)}, {2, TriggerValue::new_column(2)}})};
        echo.enabled = true;
        auto created = create_trigger(database, std::move(echo));
        if (!created) return fail(std::move(created.error()));
        return created->created_epoch;
    }
    if (const auto* triggered = std::get_if<TriggeredInsert>(&step)) {
        const Catalog catalog = database.core().catalog().snapshot();
        const CatalogEntry* source = find_live_table(catalog.tables, kTriggerSource);
        if (source == nullptr) return fail(Error::not_found("the trigger's source table is not in the catalog"));
        CoreTransaction txn = begin_default_transaction(shared);
        for (const auto& [k, v] : triggered->rows) {
            txn.writes.push_back(StagedWrite{source->table_id, staged_op::Insert{{int_cell(1, k), int_cell(2, v)}}});
        }
        auto summary = commit_transaction(txn);
        if (!summary) return fail(std::move(summary.error()));
        return summary->epoch;
    }
    if (const auto* role = std::get_if<CreateRole>(&step)) return create_role(database, role->name);
    const auto& grant = std::get<GrantInsert>(step);
    return grant_permission(database, grant.role, Permission::insert(grant.table));
}

// What the open database holds, read as the workload's model shows it.
// Refuses, as an Other error, what no state of the model can show: a table
// whose schema differs from its catalog entry's, a row seen twice, a live-row
// count that is not the number of rows seen, NULL under NOT NULL, a staging
// directory `_txn` that outlived the open.
inline Result<Observed> observe(const Database& database) {
    const std::string& root = database.core().root().path;
    Observed observed;
    const Catalog catalog = database.core().catalog().snapshot();
    for (const CatalogEntry& entry : catalog.tables) {
        if (!entry.is_live()) continue;
        std::optional<TableHandle> handle = database.core().mounted_tables().find(entry.table_id);
        if (!handle) return fail(Error::not_found(fmt::format("table {} is not mounted", entry.name)));
        const auto state = lock_table(*handle).share();
        if (state->schema() != entry.schema) {
            return fail(Error::other(fmt::format("table {} holds schema {} where the catalog has {}", entry.name,
                                                 state->schema().schema_id, entry.schema.schema_id)));
        }
        const ColumnDef* w = state->schema().find_column(kColumnW);
        if (w != nullptr) observed.columns_w[entry.name] = ColumnW{w->name, w->flags.nullable()};
        auto rows = collect_visible_rows_now(*state, kLatestStamp);
        if (!rows) return fail(std::move(rows.error()));
        if (is_trigger_table(entry.name)) {
            auto& pair_rows = observed.trigger_tables[entry.name];
            for (const Row& row : *rows) pair_rows.emplace_back(row.columns.at(1).as_int64(), row.columns.at(2).as_int64());
            if (state->counters().row_count != pair_rows.size()) {
                return fail(Error::other(fmt::format("table {} counts {} live rows and shows {}", entry.name,
                                                     state->counters().row_count, pair_rows.size())));
            }
            continue;
        }
        TableRows& table = observed.tables[entry.name];
        for (const Row& row : *rows) {
            Cells cells{row.columns.at(1).as_int64(), row.columns.at(2).as_int64(), std::nullopt};
            const auto found = row.columns.find(kColumnW);
            if (found != row.columns.end() && !found->second.is_null()) cells.w = found->second.as_int64();
            if (!cells.w && w != nullptr && !w->flags.nullable()) {
                return fail(Error::other(fmt::format("row {} of table {} holds NULL under NOT NULL", row.row_id.value,
                                                     entry.name)));
            }
            if (!table.emplace(row.row_id.value, cells).second) {
                return fail(Error::other(fmt::format("row {} of table {} is seen twice", row.row_id.value, entry.name)));
            }
        }
        if (state->counters().row_count != table.size()) {
            return fail(Error::other(fmt::format("table {} counts {} live rows and shows {}", entry.name,
                                                 state->counters().row_count, table.size())));
        }
        const std::filesystem::path staging = std::filesystem::path(root) / "tables" /
                                              std::to_string(entry.table_id) / "_txn";
        if (std::filesystem::exists(staging)) {
            return fail(Error::other(fmt::format("table {} still has {} after the open", entry.name,
                                                 staging.string())));
        }
    }
    for (const RoleEntry& role : catalog.roles) observed.roles[role.name] = role.permissions;
    for (const TriggerEntry& trigger : catalog.triggers) {
        if (trigger.trigger.name == kEchoTrigger) observed.trigger_armed = true;
    }
    for (const ExternalTableEntry& external : catalog.external_tables) {
        const std::optional<std::string> name = external_table_name(external);
        if (!name) return fail(Error::other("an external table's record has no name"));
        std::optional<std::string>& text = observed.external_states[*name];
        std::ifstream file(std::filesystem::path(root) / external_table_state_path(*name), std::ios::binary);
        if (file) {
            std::ostringstream content;
            content << file.rdbuf();
            text = content.str();
        }
    }
    for (const MaterializedViewEntry& view : catalog.materialized_views) {
        observed.views[view.name] = ViewState{view.query, view.last_refresh_epoch};
    }
    return observed;
}

}  // namespace rerazuder::core::crash_loop
