#include "query/src/sqlite/rz_table_module.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string_view>

#include <fmt/format.h>

#include "query/src/arrow/record_batch.h"
#include "query/src/functions/table_functions.h"
#include "query/src/session/query_control.h"
#include "query/src/sqlite/ordered_rows.h"
#include "query/src/sqlite/value_crossing.h"
#include "query/src/translate/translation.h"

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
    // Relation column -> batch column, or -1 for a column the spec did not
    // read; made for the reference `mapped_ref`.
    std::vector<int> batch_column;
    std::int64_t mapped_ref = 0;

    std::unique_ptr<ScanCursor> pass;         // a live pass
    const Execution::Batches* replay = nullptr;  // or a recording replayed
    std::size_t replay_next = 0;
    // Or the rows of one value, from a lookup index, or every row in an
    // ORDER BY's order, from `sorted_batches`: `positioned` either way.
    bool positioned = false;
    const LookupIndex* lookup = nullptr;
    LookupIndex::Batches sorted_batches;
    std::vector<LookupIndex::Position> sorted;
    std::span<const LookupIndex::Position> matches;
    std::size_t match_next = 0;
    // Of a read of every row in another order: per batch, the first cell
    // and width of each fixed-width column, for asking for cells ahead.
    std::vector<std::vector<std::pair<const std::uint8_t*, std::size_t>>> cell_buffers;
    // The index last looked up, of column `indexed_column` under reference
    // `indexed_ref` (execution ids are never reused: a stale one never matches).
    const LookupIndex* indexed = nullptr;
    std::int64_t indexed_ref = 0;
    std::uint32_t indexed_column = 0;

    // The batch of the current row: `batch` holds a pass's or replay's; a
    // lookup's rows stay held by their index.
    std::shared_ptr<const arrow::RecordBatch> batch;
    const arrow::RecordBatch* current = nullptr;
    std::size_t row = 0;
    bool eof = true;
    std::int64_t rowid = 0;
    std::uint32_t since_checkpoint = 0;
    std::uint32_t lookups_since_checkpoint = 0;  // kept across filters

    void reset() {
        if (execution != nullptr && pass) execution->abandon(spec, this);
        pass.reset();
        replay = nullptr;
        replay_next = 0;
        positioned = false;
        lookup = nullptr;
        sorted_batches.clear();
        sorted.clear();
        matches = {};
        match_next = 0;
        cell_buffers.clear();
        batch.reset();
        current = nullptr;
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

// Untyped columns c0 ... c<n-1>, the hidden reference and, where the
// column count allows, the hidden NULL flags rz$n0 ... rz$n<n-1>.
std::string declaration_of(std::size_t columns) {
    std::string declaration = "CREATE TABLE x(";
    for (std::size_t i = 0; i < columns; ++i) fmt::format_to(std::back_inserter(declaration), "c{}, ", i);
    declaration += "\"rz$ref\" HIDDEN";
    if (translate::has_null_flags(columns)) {
        for (std::size_t i = 0; i < columns; ++i) {
            fmt::format_to(std::back_inserter(declaration), ", \"{}\" HIDDEN",
                           translate::null_flag_column(static_cast<std::uint32_t>(i)));
        }
    }
    return declaration + ")";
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

// idxNum: a scan of the spec, or a lookup of one column's value.
constexpr int kScanIndex = 1;
constexpr int kLookupIndexBase = 2;
// Or every row in the order of one column (beyond any column's lookup).
constexpr int kOrderedIndexBase = 1 << 16;
// Or every row in an ORDER BY's order, its keys in idxStr.
constexpr int kSortedIndex = 1 << 30;

bool integer_column(const RzTableModule::TableInfo* known, int column) {
    return known != nullptr && column >= 0 && static_cast<std::size_t>(column) < known->integer_keyed.size() &&
           known->integer_keyed[static_cast<std::size_t>(column)];
}

// The ORDER BY SQLite offers as the idxStr of a sorted read: per key
// "<a|d><c|n><column>;" (a value or a NULL flag), after "L" or "LO" when
// xFilter also gets the LIMIT (and OFFSET) as arguments. None when a key
// is not a column this read orders by.
std::optional<std::string> sorted_read(const RzTableModule::TableInfo& known, const sqlite3_index_info* info,
                                       bool limited, bool offset) {
    std::string keys = limited ? (offset ? "LO" : "L") : "";
    const auto columns = static_cast<int>(known.orderable.size());
    const bool flags = translate::has_null_flags(known.orderable.size());
    for (int i = 0; i < info->nOrderBy; ++i) {
        const int column = info->aOrderBy[i].iColumn;
        const char direction = info->aOrderBy[i].desc ? 'd' : 'a';
        if (column >= 0 && column < columns && known.orderable[static_cast<std::size_t>(column)]) {
            fmt::format_to(std::back_inserter(keys), "{}c{};", direction, column);
        } else if (flags && column > columns && column <= 2 * columns) {
            fmt::format_to(std::back_inserter(keys), "{}n{};", direction, column - columns - 1);
        } else {
            return std::nullopt;
        }
    }
    return keys;
}

// The keys of a sorted read's idxStr and whether LIMIT (and OFFSET) follow
// as arguments; none for a text sorted_read did not make.
struct SortedRead {
    std::vector<std::pair<std::uint32_t, OrderKey>> keys;  // relation column, key
    bool limited = false;
    bool offset = false;
};

std::optional<SortedRead> parse_sorted_read(std::string_view text, std::size_t columns) {
    SortedRead read;
    if (text.starts_with("LO")) {
        read.limited = read.offset = true;
        text.remove_prefix(2);
    } else if (text.starts_with("L")) {
        read.limited = true;
        text.remove_prefix(1);
    }
    while (!text.empty()) {
        if (text.size() < 4 || (text[0] != 'a' && text[0] != 'd') || (text[1] != 'c' && text[1] != 'n')) {
            return std::nullopt;
        }
        const auto end = text.find(';');
        if (end == std::string_view::npos) return std::nullopt;
        std::uint32_t column = 0;
        const auto [stop, ec] = std::from_chars(text.data() + 2, text.data() + end, column);
        if (ec != std::errc() || stop != text.data() + end || column >= columns) return std::nullopt;
        read.keys.emplace_back(column, OrderKey{-1, text[1] == 'n', text[0] == 'd'});
        text.remove_prefix(end + 1);
    }
    if (read.keys.empty()) return std::nullopt;
    return read;
}

int best_index(sqlite3_vtab* vtab, sqlite3_index_info* info) {
    auto* table = static_cast<RzTable*>(vtab);
    table->module->count_best_index_call();
    const int ref_column = static_cast<int>(table->columns);
    int ref = -1;
    int lookup = -1;
    const bool lookups = table->module->keyed_reads();
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto& constraint = info->aConstraint[i];
        if (!constraint.usable || constraint.op != SQLITE_INDEX_CONSTRAINT_EQ) continue;
        if (constraint.iColumn == ref_column) {
            if (ref < 0) ref = i;
        } else if (lookups && constraint.iColumn >= 0 && constraint.iColumn < ref_column &&
                   (lookup < 0 || constraint.iColumn < info->aConstraint[lookup].iColumn)) {
            // The lowest column offered: one answer per constraint set.
            lookup = i;
        }
    }
    // Every translated scan names its reference; a plan without one is unusable.
    if (ref < 0) return SQLITE_CONSTRAINT;
    info->aConstraintUsage[ref].argvIndex = 1;
    info->aConstraintUsage[ref].omit = 1;
    const RzTableModule::TableInfo* known = table->module->table(table->serial);
    const double rows = static_cast<double>(known != nullptr ? known->estimated_rows : 1'000'000);
    if (lookup < 0) {
        info->idxNum = kScanIndex;
        info->estimatedRows = static_cast<sqlite3_int64>(rows);
        info->estimatedCost = rows + 1.0;
        // A GROUP BY of one integer column.
        if (lookups && known != nullptr && info->nOrderBy == 1 && !info->aOrderBy[0].desc &&
            sqlite3_vtab_distinct(info) == 1) {
            const int column = info->aOrderBy[0].iColumn;
            if (integer_column(known, column)) {
                info->idxNum = kOrderedIndexBase + column;
                info->orderByConsumed = 1;
            }
        }
        // A plain ORDER BY of the table's own columns: the rows come in its
        // order. Its LIMIT (and OFFSET) reach xFilter when SQLite offers
        // them and no other condition stays with SQLite (which would drop
        // rows after the cut), nor could a row past the cut fail to cross.
        if (lookups && known != nullptr && info->nOrderBy > 0 && sqlite3_vtab_distinct(info) == 0) {
            int limit = -1;
            int offset = -1;
            bool others = false;
            for (int i = 0; i < info->nConstraint; ++i) {
                const auto& constraint = info->aConstraint[i];
                if (constraint.op == SQLITE_INDEX_CONSTRAINT_LIMIT && constraint.usable) {
                    limit = i;
                } else if (constraint.op == SQLITE_INDEX_CONSTRAINT_OFFSET && constraint.usable) {
                    offset = i;
                } else if (i != ref) {
                    others = true;
                }
            }
            const bool limited = limit >= 0 && !others && known->crossings_sure;
            if (auto keys = sorted_read(*known, info, limited, limited && offset >= 0)) {
                info->idxNum = kSortedIndex;
                info->idxStr = sqlite3_mprintf("%s", keys->c_str());
                if (info->idxStr == nullptr) return SQLITE_NOMEM;
                info->needToFreeIdxStr = 1;
                info->orderByConsumed = 1;
                if (limited) {
                    info->aConstraintUsage[limit].argvIndex = 2;
                    if (offset >= 0) info->aConstraintUsage[offset].argvIndex = 3;
                }
            }
        }
        return SQLITE_OK;
    }
    // An equality keeps about a tenth of the rows, at most ten: as SQLite
    // guesses for an index it has no statistics of. The statement keeps the
    // condition (no omit) unless the column is an integer one, whose
    // lookups are exact; others may return a few rows more.
    info->aConstraintUsage[lookup].argvIndex = 2;
    info->aConstraintUsage[lookup].omit = integer_column(known, info->aConstraint[lookup].iColumn) ? 1 : 0;
    info->idxNum = kLookupIndexBase + info->aConstraint[lookup].iColumn;
    const double kept = std::clamp(rows / 10.0, 1.0, 10.0);
    info->estimatedRows = static_cast<sqlite3_int64>(kept);
    info->estimatedCost = kept + 2.0;
    return SQLITE_OK;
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

// Rows in another order than their batches' lie scattered over the
// batches' buffers: the fixed-width cells of a row this many places ahead
// are asked for, so that their misses overlap SQLite's work on the rows
// before it.
constexpr std::size_t kCellsAhead = 8;

void note_cell_buffers(RzCursor& cursor, const LookupIndex::Batches& batches) {
    cursor.cell_buffers.assign(batches.size(), {});
    for (std::size_t b = 0; b < batches.size(); ++b) {
        const arrow::RecordBatch& batch = *batches[b];
        for (std::size_t c = 0; c < batch.num_columns(); ++c) {
            const arrow::Array& column = *batch.column(c);
            const auto width = static_cast<std::size_t>(column.type().byte_width());
            if (width == 0 || column.buffers().size() < 2) continue;
            cursor.cell_buffers[b].push_back({column.buffers()[1].data() + column.offset() * width, width});
        }
    }
}

// Moves a lookup to its next matching row; eof after the last. Never fails:
// the rows are the index's.
void next_match(RzCursor& cursor) {
    if (cursor.match_next >= cursor.matches.size()) {
        cursor.eof = true;
        cursor.current = nullptr;
        return;
    }
    if (!cursor.cell_buffers.empty() && cursor.match_next + kCellsAhead < cursor.matches.size()) {
        const LookupIndex::Position ahead = cursor.matches[cursor.match_next + kCellsAhead];
        for (const auto& [first, width] : cursor.cell_buffers[ahead.batch]) __builtin_prefetch(first + ahead.row * width);
    }
    const LookupIndex::Position at = cursor.matches[cursor.match_next++];
    cursor.current = cursor.lookup != nullptr ? &cursor.lookup->batch(at.batch) : cursor.sorted_batches[at.batch].get();
    cursor.row = at.row;
    cursor.eof = false;
}

// Moves to the next non-empty batch; eof at the end.
QueryResult<void> load_batch(RzCursor& cursor) {
    if (cursor.positioned) {
        next_match(cursor);
        return {};
    }
    while (true) {
        if (cursor.replay != nullptr) {
            if (cursor.replay_next >= cursor.replay->size()) {
                cursor.eof = true;
                cursor.batch.reset();
                cursor.current = nullptr;
                return {};
            }
            cursor.batch = (*cursor.replay)[cursor.replay_next++];
        } else {
            const auto started = std::chrono::steady_clock::now();
            auto next = cursor.pass->next_batch();
            cursor.execution->add_source_nanos(static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started)
                    .count()));
            if (!next) return fail(cursor.execution->settled(std::move(next.error())));
            if (!next->has_value()) {
                cursor.execution->complete(cursor.spec, &cursor);
                cursor.pass.reset();
                cursor.eof = true;
                cursor.batch.reset();
                cursor.current = nullptr;
                return {};
            }
            cursor.batch = std::move(**next);
            cursor.execution->record(cursor.spec, &cursor, cursor.batch);
        }
        cursor.row = 0;
        cursor.current = cursor.batch.get();
        if (cursor.batch->num_rows() > 0) {
            cursor.eof = false;
            return {};
        }
    }
}

// The count of first rows a sorted read must place: LIMIT plus OFFSET,
// none for no limit (a negative one) or arguments SQLite would refuse.
std::optional<std::uint64_t> kept_rows(const SortedRead& read, sqlite3_value** argv) {
    if (!read.limited || sqlite3_value_type(argv[1]) != SQLITE_INTEGER) return std::nullopt;
    const std::int64_t limit = sqlite3_value_int64(argv[1]);
    if (limit < 0) return std::nullopt;
    std::int64_t skipped = 0;
    if (read.offset) {
        if (sqlite3_value_type(argv[2]) != SQLITE_INTEGER) return std::nullopt;
        skipped = std::max<std::int64_t>(0, sqlite3_value_int64(argv[2]));
    }
    return static_cast<std::uint64_t>(limit) + static_cast<std::uint64_t>(skipped);
}

int filter(sqlite3_vtab_cursor* base, int idx_num, const char* idx_str, int argc, sqlite3_value** argv) {
    auto* cursor = static_cast<RzCursor*>(base);
    RzTable* table = cursor->table();
    RzTableModule& module = *table->module;
    cursor->reset();
    const bool by_value = idx_num >= kLookupIndexBase && idx_num < kOrderedIndexBase;
    const bool ordered = idx_num >= kOrderedIndexBase && idx_num < kSortedIndex;
    std::optional<SortedRead> sorted;
    if (idx_num == kSortedIndex) {
        sorted = parse_sorted_read(idx_str == nullptr ? "" : idx_str, table->columns);
        if (!sorted) return raise(module, invariant("sorted read without its keys"));
    }
    const int arguments = by_value ? 2 : (sorted ? 1 + (sorted->limited ? 1 : 0) + (sorted->offset ? 1 : 0) : 1);
    if ((idx_num != kScanIndex && !by_value && !ordered && !sorted) || argc != arguments ||
        sqlite3_value_type(argv[0]) != SQLITE_INTEGER) {
        return raise(module, invariant("scan of an SQL relation without its reference"));
    }
    const std::int64_t ref = sqlite3_value_int64(argv[0]);
    Execution* execution = module.execution(scan_ref_execution(ref));
    const std::uint32_t spec = scan_ref_spec(ref);
    if (execution == nullptr || spec >= execution->scan_count() ||
        execution->scan(spec).serial != table->serial) {
        return raise(module, invariant("scan reference names no running scan of this relation"));
    }
    // A lookup runs once per outer row: it checkpoints as rows do.
    if (!by_value || ++cursor->lookups_since_checkpoint >= kCheckpointRows) {
        cursor->lookups_since_checkpoint = 0;
        if (auto checkpoint = execution->query().control->query_checkpoint(); !checkpoint) {
            return raise(module, std::move(checkpoint.error()));
        }
    }
    cursor->execution = execution;
    cursor->spec = spec;
    cursor->ref = ref;
    if (cursor->mapped_ref != ref) {
        // A join's inner side is filtered once per outer row, by one spec.
        cursor->batch_column.assign(table->columns, -1);
        const auto& projection = execution->scan(spec).projection;
        for (std::size_t i = 0; i < projection.size(); ++i) {
            if (projection[i] < table->columns) cursor->batch_column[projection[i]] = static_cast<int>(i);
        }
        cursor->mapped_ref = ref;
    }
    if (by_value || ordered) {
        const auto column = static_cast<std::uint32_t>(idx_num - (ordered ? kOrderedIndexBase : kLookupIndexBase));
        if (column >= table->columns) return raise(module, invariant("lookup of a column the relation lacks"));
        if (cursor->indexed_ref != ref || cursor->indexed_column != column) {
            auto index = module.lookup_index(*execution, spec, column);
            if (!index) return raise(module, std::move(index.error()));
            // SQLite omits the equality of an integer column: its lookups must be exact.
            if (integer_column(module.table(table->serial), static_cast<int>(column)) && !(*index)->exact()) {
                return raise(module, invariant("lookup of an integer column that is not one"));
            }
            cursor->indexed = *index;
            cursor->indexed_ref = ref;
            cursor->indexed_column = column;
        }
        cursor->lookup = cursor->indexed;
        cursor->positioned = true;
        if (by_value) {
            cursor->matches = cursor->indexed->find(argv[1]);
        } else if (const auto* rows = cursor->indexed->in_key_order()) {
            cursor->matches = *rows;
            note_cell_buffers(*cursor, cursor->indexed->batches());
        } else {
            cursor->lookup = nullptr;
            cursor->positioned = false;
            return raise(module, invariant("ordered read of a column that is not an integer"));
        }
    } else if (sorted) {
        auto batches = module.spec_batches(*execution, spec, cursor);
        if (!batches) return raise(module, std::move(batches.error()));
        std::vector<OrderKey> keys;
        for (auto [column, key] : sorted->keys) {
            key.column = cursor->batch_column[column];
            keys.push_back(key);
        }
        auto positions = ordered_positions(*batches, keys, kept_rows(*sorted, argv));
        if (!positions) return raise(module, invariant("sorted read of a column it cannot order"));
        cursor->sorted_batches = std::move(*batches);
        cursor->sorted = std::move(*positions);
        cursor->matches = cursor->sorted;
        note_cell_buffers(*cursor, cursor->sorted_batches);
        cursor->positioned = true;
    } else if (const Execution::Batches* recorded = execution->recorded(spec)) {
        cursor->replay = recorded;
    } else {
        const auto started = std::chrono::steady_clock::now();
        auto pass = execution->open(spec, cursor);
        execution->add_source_nanos(static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count()));
        if (!pass) return raise(module, execution->settled(std::move(pass.error())));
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
    if (cursor->positioned) {
        next_match(*cursor);
        return SQLITE_OK;
    }
    if (++cursor->row < cursor->current->num_rows()) return SQLITE_OK;
    if (auto loaded = load_batch(*cursor); !loaded) return raise(module, std::move(loaded.error()));
    return SQLITE_OK;
}

int eof(sqlite3_vtab_cursor* base) { return static_cast<RzCursor*>(base)->eof ? 1 : 0; }

int column(sqlite3_vtab_cursor* base, sqlite3_context* context, int index) {
    auto* cursor = static_cast<RzCursor*>(base);
    const auto i = static_cast<std::size_t>(index);
    const std::size_t columns = cursor->table()->columns;
    if (i == columns) {
        sqlite3_result_int64(context, cursor->ref);
        return SQLITE_OK;
    }
    if (i > columns) {
        // A NULL flag: whether the column's cell crosses as NULL.
        const std::size_t of = i - columns - 1;
        const int at = of < cursor->batch_column.size() ? cursor->batch_column[of] : -1;
        sqlite3_result_int64(
            context, at < 0 || crosses_as_null(*cursor->current->column(static_cast<std::size_t>(at)), cursor->row));
        return SQLITE_OK;
    }
    const int at = i < cursor->batch_column.size() ? cursor->batch_column[i] : -1;
    if (at < 0) {
        // The spec reads exactly what the text uses; anything else is unread.
        sqlite3_result_null(context);
        return SQLITE_OK;
    }
    const arrow::Array& cells = *cursor->current->column(static_cast<std::size_t>(at));
    if (!set_sqlite_result(context, cells, cursor->row)) {
        return raise(*cursor->table()->module, sqlite_result_refusal(cells, cursor->row));
    }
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

QueryResult<void> RzTableModule::ensure_table(std::uint64_t serial, const arrow::Schema& schema,
                                              std::uint64_t estimated_rows) {
    if (tables_.contains(serial)) return {};
    std::vector<bool> integer_keyed;
    std::vector<bool> orderable;
    bool crossings_sure = true;
    for (const arrow::Field& field : schema.fields()) {
        const arrow::TypeCode code = field.type.code();
        integer_keyed.push_back(LookupIndex::integer_keyed(code));
        orderable.push_back(code != arrow::TypeCode::Null && orderable_type(code));
        crossings_sure = crossings_sure && crosses_surely(code);
    }
    tables_[serial] = TableInfo{schema.size(), estimated_rows, std::move(integer_keyed), std::move(orderable),
                                crossings_sure};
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

QueryResult<const LookupIndex*> RzTableModule::lookup_index(Execution& execution, std::uint32_t spec,
                                                            std::uint32_t column) {
    auto& slot = lookups_[std::make_tuple(execution.id(), spec, column)];
    if (slot) return slot.get();
    int batch_column = -1;
    const auto& projection = execution.scan(spec).projection;
    for (std::size_t i = 0; i < projection.size(); ++i) {
        if (projection[i] == column) batch_column = static_cast<int>(i);
    }
    auto batches = spec_batches(execution, spec, &slot);
    if (!batches) return fail(std::move(batches.error()));
    slot = std::make_unique<LookupIndex>(std::move(*batches), batch_column);
    return slot.get();
}

QueryResult<LookupIndex::Batches> RzTableModule::spec_batches(Execution& execution, std::uint32_t spec,
                                                              const void* reader) {
    if (const Execution::Batches* recorded = execution.recorded(spec)) return *recorded;
    // One pass to its end, recorded for the spec's other readers.
    LookupIndex::Batches batches;
    const auto started = std::chrono::steady_clock::now();
    auto pass = execution.open(spec, reader);
    if (!pass) return fail(execution.settled(std::move(pass.error())));
    while (true) {
        auto next = (*pass)->next_batch();
        if (!next) {
            execution.abandon(spec, reader);
            return fail(execution.settled(std::move(next.error())));
        }
        if (!next->has_value()) break;
        execution.record(spec, reader, **next);
        batches.push_back(std::move(**next));
    }
    execution.complete(spec, reader);
    execution.add_source_nanos(static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count()));
    return batches;
}

void RzTableModule::end_execution(std::uint64_t id) {
    executions_.erase(id);
    lookups_.erase(lookups_.lower_bound(std::make_tuple(id, 0u, 0u)),
                   lookups_.lower_bound(std::make_tuple(id + 1, 0u, 0u)));
}

Execution* RzTableModule::execution(std::uint64_t id) const {
    const auto found = executions_.find(id);
    return found == executions_.end() ? nullptr : found->second;
}

}  // namespace rerazuder::query
