#include "query/src/sqlite/rz_table_module.h"

#include <sqlite3.h>

#include <charconv>
#include <chrono>
#include <string_view>

#include <fmt/format.h>

#include "query/src/arrow/record_batch.h"
#include "query/src/functions/table_functions.h"
#include "query/src/session/query_control.h"
#include "query/src/sqlite/value_crossing.h"

namespace rerazuder::query {

namespace {

constexpr const char* kModuleName = "rz_table";
// The vtab cursor's query checkpoint runs every this many rows.
constexpr std::uint32_t kCheckpointRows = 256;

struct RzTable : sqlite3_vtab {
    RzTableModule* module = nullptr;
    std::uint64_t serial = 0;
    std::size_t columns = 0;
};

struct RzCursor : sqlite3_vtab_cursor {
    RzTable* table() const { return static_cast<RzTable*>(pVtab); }

    Execution* execution = nullptr;
    std::uint32_t spec = 0;
    std::int64_t ref = 0;
    // Relation column -> batch column, or -1 for a column the spec did not read.
    std::vector<int> batch_column;

    std::unique_ptr<ScanCursor> pass;         // a live pass
    const Execution::Batches* replay = nullptr;  // or a recording replayed
    std::size_t replay_next = 0;

    std::shared_ptr<const arrow::RecordBatch> batch;
    std::size_t row = 0;
    bool eof = true;
    std::int64_t rowid = 0;
    std::uint32_t since_checkpoint = 0;

    void reset() {
        if (execution != nullptr && pass) execution->abandon(spec, this);
        pass.reset();
        replay = nullptr;
        replay_next = 0;
        batch.reset();
        row = 0;
        eof = true;
        rowid = 0;
        since_checkpoint = 0;
        execution = nullptr;
    }
};

int raise(RzTableModule& module, QueryError error) {
    module.pending().put(std::move(error));
    return SQLITE_ERROR;
}

QueryError invariant(std::string text) { return QueryError::invalid_query_state(std::move(text)); }

// Untyped columns c0 ... c<n-1> and the hidden reference.
std::string declaration_of(std::size_t columns) {
    std::string declaration = "CREATE TABLE x(";
    for (std::size_t i = 0; i < columns; ++i) fmt::format_to(std::back_inserter(declaration), "c{}, ", i);
    declaration += "\"rz$ref\" HIDDEN)";
    return declaration;
}

int connect(sqlite3* db, void* client, int argc, const char* const* argv, sqlite3_vtab** out, char** error) {
    auto* module = static_cast<RzTableModule*>(client);
    // argv: module, database, table, then the one argument '<serial>'.
    std::uint64_t serial = 0;
    bool parsed = false;
    if (argc == 4) {
        std::string_view arg(argv[3]);
        if (arg.size() >= 2 && arg.front() == '\'' && arg.back() == '\'') arg = arg.substr(1, arg.size() - 2);
        const auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), serial);
        parsed = ec == std::errc() && end == arg.data() + arg.size();
    }
    const RzTableModule::TableInfo* info = parsed ? module->table(serial) : nullptr;
    if (info == nullptr) {
        *error = sqlite3_mprintf("relation of this table is gone");
        return SQLITE_ERROR;
    }
    if (const int rc = sqlite3_declare_vtab(db, declaration_of(info->columns).c_str()); rc != SQLITE_OK) return rc;
    auto* table = new RzTable();
    table->module = module;
    table->serial = serial;
    table->columns = info->columns;
    *out = table;
    return SQLITE_OK;
}

int connect_eponymous(sqlite3* db, void* client, int, const char* const*, sqlite3_vtab** out, char**) {
    const auto* eponymous = static_cast<const RzTableModule::Eponymous*>(client);
    // SQLite connects an eponymous table inside the first statement that
    // names it; its declaration is our vtab DDL, not the statement's.
    SqlAuthorizer::Internal internal(eponymous->module->connection().authorizer());
    if (const int rc = sqlite3_declare_vtab(db, declaration_of(eponymous->columns).c_str()); rc != SQLITE_OK) {
        return rc;
    }
    auto* table = new RzTable();
    table->module = eponymous->module;
    table->serial = eponymous->serial;
    table->columns = eponymous->columns;
    *out = table;
    return SQLITE_OK;
}

int disconnect(sqlite3_vtab* vtab) {
    delete static_cast<RzTable*>(vtab);
    return SQLITE_OK;
}

int best_index(sqlite3_vtab* vtab, sqlite3_index_info* info) {
    auto* table = static_cast<RzTable*>(vtab);
    const int ref_column = static_cast<int>(table->columns);
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto& constraint = info->aConstraint[i];
        if (constraint.usable && constraint.iColumn == ref_column && constraint.op == SQLITE_INDEX_CONSTRAINT_EQ) {
            info->aConstraintUsage[i].argvIndex = 1;
            info->aConstraintUsage[i].omit = 1;
            info->idxNum = 1;
            const RzTableModule::TableInfo* known = table->module->table(table->serial);
            const auto rows = known != nullptr ? known->estimated_rows : 1'000'000;
            info->estimatedRows = static_cast<sqlite3_int64>(rows);
            info->estimatedCost = static_cast<double>(rows) + 1.0;
            return SQLITE_OK;
        }
    }
    // Every translated scan names its reference; a plan without one is unusable.
    return SQLITE_CONSTRAINT;
}

int open_cursor(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
    *out = new RzCursor();
    return SQLITE_OK;
}

int close_cursor(sqlite3_vtab_cursor* base) {
    auto* cursor = static_cast<RzCursor*>(base);
    cursor->reset();
    delete cursor;
    return SQLITE_OK;
}

// Moves to the next non-empty batch; eof at the end.
QueryResult<void> load_batch(RzCursor& cursor) {
    while (true) {
        if (cursor.replay != nullptr) {
            if (cursor.replay_next >= cursor.replay->size()) {
                cursor.eof = true;
                cursor.batch.reset();
                return {};
            }
            cursor.batch = (*cursor.replay)[cursor.replay_next++];
        } else {
            const auto started = std::chrono::steady_clock::now();
            auto next = cursor.pass->next_batch();
            cursor.execution->add_source_nanos(static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started)
                    .count()));
            if (!next) return fail(std::move(next.error()));
            if (!next->has_value()) {
                cursor.execution->complete(cursor.spec, &cursor);
                cursor.pass.reset();
                cursor.eof = true;
                cursor.batch.reset();
                return {};
            }
            cursor.batch = std::move(**next);
            cursor.execution->record(cursor.spec, &cursor, cursor.batch);
        }
        cursor.row = 0;
        if (cursor.batch->num_rows() > 0) {
            cursor.eof = false;
            return {};
        }
    }
}

int filter(sqlite3_vtab_cursor* base, int idx_num, const char*, int argc, sqlite3_value** argv) {
    auto* cursor = static_cast<RzCursor*>(base);
    RzTable* table = cursor->table();
    RzTableModule& module = *table->module;
    cursor->reset();
    if (idx_num != 1 || argc != 1 || sqlite3_value_type(argv[0]) != SQLITE_INTEGER) {
        return raise(module, invariant("scan of an SQL relation without its reference"));
    }
    const std::int64_t ref = sqlite3_value_int64(argv[0]);
    Execution* execution = module.execution(scan_ref_execution(ref));
    const std::uint32_t spec = scan_ref_spec(ref);
    if (execution == nullptr || spec >= execution->scan_count() ||
        execution->scan(spec).serial != table->serial) {
        return raise(module, invariant("scan reference names no running scan of this relation"));
    }
    if (auto checkpoint = execution->query().control->query_checkpoint(); !checkpoint) {
        return raise(module, std::move(checkpoint.error()));
    }
    cursor->execution = execution;
    cursor->spec = spec;
    cursor->ref = ref;
    cursor->batch_column.assign(table->columns, -1);
    const auto& projection = execution->scan(spec).projection;
    for (std::size_t i = 0; i < projection.size(); ++i) {
        if (projection[i] < table->columns) cursor->batch_column[projection[i]] = static_cast<int>(i);
    }
    if (const Execution::Batches* recorded = execution->recorded(spec)) {
        cursor->replay = recorded;
    } else {
        const auto started = std::chrono::steady_clock::now();
        auto pass = execution->open(spec, cursor);
        execution->add_source_nanos(static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count()));
        if (!pass) return raise(module, std::move(pass.error()));
        cursor->pass = std::move(*pass);
    }
    if (auto loaded = load_batch(*cursor); !loaded) return raise(module, std::move(loaded.error()));
    return SQLITE_OK;
}

int next(sqlite3_vtab_cursor* base) {
    auto* cursor = static_cast<RzCursor*>(base);
    RzTableModule& module = *cursor->table()->module;
    ++cursor->rowid;
    if (++cursor->since_checkpoint >= kCheckpointRows) {
        cursor->since_checkpoint = 0;
        if (auto checkpoint = cursor->execution->query().control->query_checkpoint(); !checkpoint) {
            return raise(module, std::move(checkpoint.error()));
        }
    }
    if (++cursor->row < cursor->batch->num_rows()) return SQLITE_OK;
    if (auto loaded = load_batch(*cursor); !loaded) return raise(module, std::move(loaded.error()));
    return SQLITE_OK;
}

int eof(sqlite3_vtab_cursor* base) { return static_cast<RzCursor*>(base)->eof ? 1 : 0; }

int column(sqlite3_vtab_cursor* base, sqlite3_context* context, int index) {
    auto* cursor = static_cast<RzCursor*>(base);
    const auto i = static_cast<std::size_t>(index);
    if (i == cursor->table()->columns) {
        sqlite3_result_int64(context, cursor->ref);
        return SQLITE_OK;
    }
    const int at = i < cursor->batch_column.size() ? cursor->batch_column[i] : -1;
    if (at < 0) {
        // The spec reads exactly what the text uses; anything else is unread.
        sqlite3_result_null(context);
        return SQLITE_OK;
    }
    auto set = set_sqlite_result(context, *cursor->batch->column(static_cast<std::size_t>(at)), cursor->row);
    if (!set) return raise(*cursor->table()->module, std::move(set.error()));
    return SQLITE_OK;
}

int rowid(sqlite3_vtab_cursor* base, sqlite3_int64* out) {
    *out = static_cast<RzCursor*>(base)->rowid;
    return SQLITE_OK;
}

const sqlite3_module kModule = {
    /* iVersion */ 0,
    /* xCreate */ connect,
    /* xConnect */ connect,
    /* xBestIndex */ best_index,
    /* xDisconnect */ disconnect,
    /* xDestroy */ disconnect,
    /* xOpen */ open_cursor,
    /* xClose */ close_cursor,
    /* xFilter */ filter,
    /* xNext */ next,
    /* xEof */ eof,
    /* xColumn */ column,
    /* xRowid */ rowid,
    /* xUpdate */ nullptr,
    /* xBegin */ nullptr,
    /* xSync */ nullptr,
    /* xCommit */ nullptr,
    /* xRollback */ nullptr,
    /* xFindFunction */ nullptr,
    /* xRename */ nullptr,
    /* xSavepoint */ nullptr,
    /* xRelease */ nullptr,
    /* xRollbackTo */ nullptr,
    /* xShadowName */ nullptr,
};

// Eponymous only (no xCreate): reachable by the module's name alone.
sqlite3_module eponymous_module() {
    sqlite3_module module = kModule;
    module.xCreate = nullptr;
    module.xConnect = connect_eponymous;
    module.xDestroy = disconnect;
    return module;
}

const sqlite3_module kEponymousModule = eponymous_module();

}  // namespace

QueryResult<std::unique_ptr<RzTableModule>> RzTableModule::install(SqliteConnection& connection) {
    std::unique_ptr<RzTableModule> module(new RzTableModule(connection));
    const int rc = sqlite3_create_module_v2(connection.db(), kModuleName, &kModule, module.get(), nullptr);
    if (rc != SQLITE_OK) return fail(sqlite_failure(connection.db(), rc, connection.pending(), nullptr));
    for (std::size_t i = 0; i < functions::kTableFunctionCount; ++i) {
        const auto function = static_cast<functions::TableFunction>(i);
        auto eponymous = std::make_unique<Eponymous>(Eponymous{
            module.get(), functions::table_function_serial(function),
            functions::table_function_schema(function)->size()});
        const std::string name(functions::table_function_module(function));
        const int made =
            sqlite3_create_module_v2(connection.db(), name.c_str(), &kEponymousModule, eponymous.get(), nullptr);
        if (made != SQLITE_OK) return fail(sqlite_failure(connection.db(), made, connection.pending(), nullptr));
        module->eponymous_.push_back(std::move(eponymous));
    }
    return module;
}

QueryResult<void> RzTableModule::ensure_table(std::uint64_t serial, std::size_t columns,
                                              std::uint64_t estimated_rows) {
    if (tables_.contains(serial)) return {};
    tables_[serial] = TableInfo{columns, estimated_rows};
    auto created = connection_.run_internal(
        fmt::format("CREATE VIRTUAL TABLE temp.\"{}\" USING {}('{}')", table_name(serial), kModuleName, serial));
    if (!created) tables_.erase(serial);
    return created;
}

QueryResult<void> RzTableModule::drop_table(std::uint64_t serial) {
    if (!tables_.contains(serial)) return {};
    auto dropped = connection_.run_internal(fmt::format("DROP TABLE temp.\"{}\"", table_name(serial)));
    tables_.erase(serial);
    return dropped;
}

const RzTableModule::TableInfo* RzTableModule::table(std::uint64_t serial) const {
    const auto found = tables_.find(serial);
    return found == tables_.end() ? nullptr : &found->second;
}

Execution* RzTableModule::execution(std::uint64_t id) const {
    const auto found = executions_.find(id);
    return found == executions_.end() ? nullptr : found->second;
}

}  // namespace rerazuder::query
