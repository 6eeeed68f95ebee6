#pragma once

// Test doubles of the SQL-layer services the row visitors call: the query
// checkpoint, the execution observer, the SQL transaction, predicates, SET
// assignments, the building table of a rebuild and the database's tables.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/src/table/row_visitors/sql_query_progress.h"
#include "core/src/table/row_visitors/staged_sql_transaction.h"
#include "core/src/table/row_visitors/statement_callbacks.h"
#include "core/src/table/row_visitors/statement_tables.h"
#include "core/src/table/row_visitors/table_rebuild.h"

namespace rerazuder::core::testing {

// Interrupted from the `interrupt_at`-th checkpoint on (1-based).
class FakeQuery final : public RunningQuery {
public:
    std::optional<QueryInterruption> checkpoint() override {
        ++checkpoints;
        if (interrupt_at && checkpoints >= *interrupt_at) return interruption;
        return std::nullopt;
    }

    uint64_t checkpoints = 0;
    std::optional<uint64_t> interrupt_at;
    QueryInterruption interruption{QueryInterruption::Kind::Cancelled, "query 7 cancelled"};
};

class RecordingObserver final : public SqlExecutionObserver {
public:
    void notify(uint8_t event_code) override { events.push_back(event_code); }
    std::vector<uint8_t> events;
};

// Fails the `fail_at`-th staging (1-based) with a schema error.
class RecordingTransaction final : public StagedSqlTransaction {
public:
    QueryResult<void> stage(PendingSqlOp op) override {
        if (fail_at && ops.size() + 1 == *fail_at) return fail(QueryError::schema("transaction too large"));
        ops.push_back(std::move(op));
        return {};
    }
    std::vector<PendingSqlOp> ops;
    std::optional<std::size_t> fail_at;
};

class FnPredicate final : public RowPredicate {
public:
    explicit FnPredicate(std::function<QueryResult<bool>(const ColumnMap&)> fn) : fn_(std::move(fn)) {}
    QueryResult<bool> matches(const Schema&, const ColumnMap& columns) const override { return fn_(columns); }

private:
    std::function<QueryResult<bool>(const ColumnMap&)> fn_;
};

class FnAssignment final : public UpdateAssignment {
public:
    explicit FnAssignment(std::function<QueryResult<void>(ColumnMap&)> fn) : fn_(std::move(fn)) {}
    QueryResult<void> apply(const Schema&, ColumnMap& columns) const override { return fn_(columns); }

private:
    std::function<QueryResult<void>(ColumnMap&)> fn_;
};

// Keeps each batch it is handed; fails the `fail_at`-th flush (1-based).
class RecordingRebuildTarget final : public RebuildTarget {
public:
    QueryResult<void> flush_staged_rows(std::vector<StagedRow> batch) override {
        ++flushes;
        if (fail_at && flushes == *fail_at) return fail(QueryError::schema("duplicate primary key"));
        batches.push_back(std::move(batch));
        return {};
    }
    std::vector<std::vector<StagedRow>> batches;
    std::size_t flushes = 0;
    std::optional<std::size_t> fail_at;
};

// Named tables at one read point; counts the locks taken and held.
class FakeTables final : public StatementTables {
public:
    class Lock final : public LockedTable {
    public:
        Lock(FakeTables& owner, const TableEngine& table) : owner_(owner), table_(table) { ++owner_.held; }
        ~Lock() override { --owner_.held; }
        const TableEngine& table() const override { return table_; }
        SnapshotStamp snapshot_stamp() const override { return owner_.at; }

    private:
        FakeTables& owner_;
        const TableEngine& table_;
    };

    Result<std::unique_ptr<LockedTable>> lock_table(std::string_view name) override {
        auto it = tables.find(std::string(name));
        if (it == tables.end()) return fail(Error::not_found(fmt::format("table {} not found", name)));
        ++locks_taken;
        return std::make_unique<Lock>(*this, *it->second);
    }

    std::map<std::string, const TableEngine*> tables;
    SnapshotStamp at{{}, 20};
    int locks_taken = 0;
    int held = 0;
};

}  // namespace rerazuder::core::testing
