#pragma once

// The `rz_table` virtual-table module: how SQLite reads our relations. A
// relation appears as `temp."rz$t<serial>"`, created at its first
// reference and dropped when replaced; serials are never reused, so no stale
// statement reaches a new relation. Its columns are c0 … c<n-1>, untyped (no
// affinity: SQLite never converts a value), plus the HIDDEN `rz$ref`, which
// every plan must use: it names the execution and the spec whose rows the
// scan returns. Beside it xBestIndex takes one usable equality on a column,
// when SQLite offers one (a join's inner side): xFilter then returns the
// rows of that value from a lookup index built once per execution over the
// spec's one pass (lookup_index.h); SQLite still checks the equality,
// except on an integer column, whose lookups are exact (omitted).
// For a GROUP BY of one integer column it consumes the order: xFilter
// returns the spec's rows grouped in SQLite's own sort order (NULLs first,
// keys ascending, equal keys in scan order), so SQLite aggregates group by
// group without sorting every row, with the result its sort gives.
// Answers depend only on the constraints offered, so they are the same for
// every join order the planner tries. Errors raised in a callback go through
// the connection's pending slot unchanged.
//
// The table functions (json_each, json_tree, jsonb_each, jsonb_tree,
// series) are eponymous modules of the same callbacks, "rz$<name>", each
// with its function's fixed columns and `rz$ref`: their rows come from the
// statement's scan specs exactly as a relation's do.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "query/src/records/query_error.h"
#include "query/src/sqlite/connection.h"
#include "query/src/sqlite/execution.h"
#include "query/src/sqlite/lookup_index.h"

namespace rerazuder::query {

class RzTableModule {
public:
    // Registers the module on the connection; the object must outlive it.
    static QueryResult<std::unique_ptr<RzTableModule>> install(SqliteConnection& connection);

    // The vtab of relation `serial` exists after this (made at first call).
    QueryResult<void> ensure_table(std::uint64_t serial, const arrow::Schema& schema, std::uint64_t estimated_rows);
    // Drops the vtab when it exists (its relation was replaced).
    QueryResult<void> drop_table(std::uint64_t serial);
    bool has_table(std::uint64_t serial) const { return tables_.contains(serial); }

    // Makes an execution reachable from xFilter while it lives.
    class Active {
    public:
        Active(RzTableModule& module, Execution& execution) : module_(module), id_(execution.id()) {
            module_.executions_[id_] = &execution;
        }
        ~Active() { module_.end_execution(id_); }
        Active(const Active&) = delete;
        Active& operator=(const Active&) = delete;

    private:
        RzTableModule& module_;
        std::uint64_t id_;
    };

    // A fresh execution id (never 0, never reused on this connection).
    std::uint64_t next_execution_id() { return ++last_execution_; }

    static std::string table_name(std::uint64_t serial) { return "rz$t" + std::to_string(serial); }

    // Internals the vtab callbacks reach.
    struct TableInfo {
        std::size_t columns = 0;
        std::uint64_t estimated_rows = 0;
        // Per column: its values cross as exact INTEGERs (it may be read in
        // key order).
        std::vector<bool> integer_keyed;
        // Per column: a sorted read orders by it (ordered_rows.h).
        std::vector<bool> orderable;
        // Every column's cells cross to SQLite without fail: a read may
        // leave rows SQLite would not keep uncrossed.
        bool crossings_sure = true;
    };
    const TableInfo* table(std::uint64_t serial) const;
    Execution* execution(std::uint64_t id) const;
    PendingError& pending() { return connection_.pending(); }
    // The lookup index of `column` (a relation column) over `spec`'s rows in
    // `execution`, built at first use from the spec's recording or a pass
    // the builder reads to its end.
    QueryResult<const LookupIndex*> lookup_index(Execution& execution, std::uint32_t spec, std::uint32_t column);
    // Every batch of `spec` in `execution`: its recording, or a pass `reader`
    // reads to its end (and records).
    QueryResult<LookupIndex::Batches> spec_batches(Execution& execution, std::uint32_t spec, const void* reader);

    // xBestIndex calls on this connection, for diagnostics: the planner's
    // work for a join grows with the number of constraints, never with the
    // join orders it weighs.
    std::uint64_t best_index_calls() const { return best_index_calls_; }
    // Whether xBestIndex takes a column's equality, a GROUP BY's order or
    // an ORDER BY's (on unless turned off).
    bool keyed_reads() const { return keyed_reads_; }
    void set_keyed_reads(bool on) { keyed_reads_ = on; }
    void count_best_index_call() { ++best_index_calls_; }
    SqliteConnection& connection() { return connection_; }

    // An eponymous module's fixed table: what its xConnect declares.
    struct Eponymous {
        RzTableModule* module = nullptr;
        std::uint64_t serial = 0;
        std::size_t columns = 0;
    };

private:
    explicit RzTableModule(SqliteConnection& connection) : connection_(connection) {}
    void end_execution(std::uint64_t id);

    SqliteConnection& connection_;
    std::vector<std::unique_ptr<Eponymous>> eponymous_;
    std::map<std::uint64_t, TableInfo> tables_;
    std::map<std::uint64_t, Execution*> executions_;
    // (execution, spec, column) -> its lookup index, while the execution lives.
    std::map<std::tuple<std::uint64_t, std::uint32_t, std::uint32_t>, std::unique_ptr<LookupIndex>> lookups_;
    std::uint64_t best_index_calls_ = 0;
    bool keyed_reads_ = true;
    std::uint64_t last_execution_ = 0;
};

}  // namespace rerazuder::query
