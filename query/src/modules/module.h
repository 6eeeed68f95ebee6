#pragma once

// The contract between the SQL layer and a virtual-table module: the two
// interfaces every module implements (`ExternalModule`, one shared object
// per module kind, and `ExternalTable`, one per external table, made by
// `connect`), the records that cross the boundary, and the shared default
// bodies of the row operations. Modules and their tables are immutable after
// construction and shared between the session's thread and the pool's scan
// workers without locks.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/include/catalog.h"
#include "core/include/database.h"
#include "core/include/execution.h"
#include "core/include/schema.h"
#include "core/include/values.h"
#include "query/src/arrow/record_batch.h"
#include "query/src/arrow/schema.h"
#include "query/src/modules/external_entry.h"
#include "query/src/plan/ir.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query::external {

// One row of a writable module: column id to value, one value per id, in
// ascending id; a column without an entry is absent, a Null entry present.
using ExternalRow = core::ColumnMap;

// What every module operation that may touch the database receives,
// borrowed for one call.
struct ModuleContext {
    std::shared_ptr<core::Database> database;
    // Never null: the statement's scope, or a fresh one without deadline.
    const core::CancellationScope* scope = nullptr;
    std::optional<QueryId> query_id;

    // The scope's check; Core with the engine's Cancelled or
    // DeadlineExceeded error.
    QueryResult<void> check() const;
};

// The fixed shape of every table of a module kind.
struct ModuleDeclaration {
    core::Schema schema;
    std::vector<std::string> hidden_columns;
    core::ModuleCapabilities capabilities;
};

// An index a module keeps for itself, shown by the PRAGMA index listings.
struct ModuleIndex {
    std::string name;
    std::vector<std::uint16_t> columns;
    bool unique = false;
};

enum class CompareOp : std::uint8_t { Eq, NotEq, Gt, GtEq, Lt, LtEq };

// One filter conjunct classified against the table's schema.
struct ModuleFilter {
    enum class Kind : std::uint8_t { Compare, And, Unsupported };
    Kind kind = Kind::Unsupported;
    // Compare: the column's position in the table schema, the operator with
    // the column on the left, and the literal (possibly null) with its type.
    std::uint32_t column_index = 0;
    CompareOp op = CompareOp::Eq;
    plan::Value value;
    plan::DataType value_type;
    // And: the two classified operands, left first.
    std::vector<ModuleFilter> operands;
    // Unsupported: the expression as the plan text shows it.
    std::string expr;

    // Deterministic and distinguishing every field, the literal's type and
    // value included: the plan cache keys on it.
    std::string debug_text() const;
};

// One answer per filter: 0 unsupported, 1 inexact, 2 exact.
using FilterSupport = std::uint8_t;
inline constexpr FilterSupport kFilterUnsupported = 0;
inline constexpr FilterSupport kFilterInexact = 1;
inline constexpr FilterSupport kFilterExact = 2;

struct ModuleSortKey {
    std::uint32_t column = 0;
    bool descending = false;
    bool nulls_first = false;
};

struct ModuleScanRequest {
    // Never set here: limits are not pushed (SQLite applies them).
    std::optional<std::uint64_t> limit;
    std::optional<std::uint64_t> offset;
    std::vector<ModuleFilter> filters;
    // The unclassified conjuncts, same order; their column references index
    // the table schema.
    std::vector<const plan::Expr*> filter_exprs;
    std::vector<ModuleSortKey> order_by;
    // Columns the query needs, in that order; none means all.
    std::optional<std::vector<std::uint32_t>> projection;
};

struct ModuleScanPlan {
    std::optional<std::uint64_t> estimated_rows;
    std::vector<FilterSupport> filter_support;
    std::vector<std::pair<std::size_t, FilterSupport>> pushed_filters;
    std::shared_ptr<const void> private_data;
    double estimated_cost = 1.0;
    bool has_residual = false;
    bool ordered = false;
};

// A scan's complete output, already projected and limited.
struct ModuleScanResult {
    arrow::SchemaRef schema;
    std::vector<std::shared_ptr<const arrow::RecordBatch>> batches;
};

class ExternalTable {
public:
    virtual ~ExternalTable() = default;
    // The per-table struct's name and fields.
    virtual std::string debug_form() const = 0;
    // The visible columns, in the declared order.
    virtual arrow::SchemaRef schema() const = 0;
    // Answers the filter-pushdown question; where a module refuses a request.
    virtual QueryResult<ModuleScanPlan> plan(const ModuleScanRequest& request,
                                             const core::CancellationScope& scope) const = 0;
    // Runs on a pool worker.
    virtual QueryResult<ModuleScanResult> scan(const ModuleScanRequest& request,
                                               const core::CancellationScope& scope) const = 0;
};

// The change `insert` applies: rows added after the current state's rows
// (INSERT), or the complete resulting rows with the count `insert` returns
// (UPDATE, DELETE, trigger steps).
struct ExternalTableChange {
    enum class Form : std::uint8_t { Append, Replace };
    Form form = Form::Append;
    std::vector<ExternalRow> rows;
    std::uint64_t affected = 0;

    static ExternalTableChange append(std::vector<ExternalRow> rows) {
        return ExternalTableChange{Form::Append, std::move(rows), 0};
    }
    static ExternalTableChange replace(std::vector<ExternalRow> rows, std::uint64_t affected) {
        return ExternalTableChange{Form::Replace, std::move(rows), affected};
    }
};

// The caller's state, read and replaced in place by `insert`, and the
// changed rows a module may report (the test modules leave it empty).
struct ExternalStateHolder {
    std::string bytes;
    std::vector<ExternalRow> changed_rows;
};

class ExternalModule {
public:
    virtual ~ExternalModule() = default;
    // Lower case, valid for the registry.
    virtual std::string name() const = 0;
    virtual QueryResult<ModuleDeclaration> declare() const = 0;
    virtual QueryResult<std::shared_ptr<const ExternalTable>> connect(const ModuleContext& context,
                                                                      const ExternalTableEntry& entry) const = 0;

    // The defaults: every one checks the scope first.
    // The empty list.
    virtual QueryResult<std::vector<ModuleIndex>> indexes(const ModuleContext& context,
                                                          const ExternalTableEntry& entry) const;
    // The not-row-writable refusal.
    virtual QueryResult<std::vector<ExternalRow>> rows(const ModuleContext& context,
                                                       const ExternalTableEntry& entry) const;
    // The not-row-writable refusal; the rows are released unread.
    virtual QueryResult<std::string> encode(const ModuleContext& context, const ExternalTableEntry& entry,
                                            std::vector<ExternalRow> rows) const;
    // Empty bytes give no rows without parsing; else the shared decoding.
    virtual QueryResult<std::vector<ExternalRow>> decode(const ModuleContext& context, std::string_view bytes) const;
    // Decode (Append form), merge, this module's own `encode`, replace the
    // holder's bytes; a failure before the replacement leaves them as they
    // were.
    virtual QueryResult<std::uint64_t> insert(const ModuleContext& context, const ExternalTableEntry& entry,
                                              ExternalTableChange change, ExternalStateHolder& state) const;
    // Nothing.
    virtual QueryResult<void> on_drop(const ModuleContext& context, const ExternalTableEntry& entry) const;
};

// A declared column: `flags` of core::ColumnFlags.
core::ColumnDef module_column(std::uint16_t id, std::string name, core::TypeKind kind, std::uint32_t flags);

// Schema "{module} external table does not accept arguments" for an entry
// with any module argument.
QueryResult<void> refuse_module_arguments(std::string_view module, const ExternalTableEntry& entry);

// Schema "external table {table} using module {module} is not row-writable".
QueryError not_row_writable(const ExternalTableEntry& entry, std::string_view module);

// `filter_support` as given, the non-zero ones pushed (position, support),
// the shared empty private data, a residual unless every support is exact.
ModuleScanPlan build_module_plan(std::vector<FilterSupport> supports, std::optional<std::uint64_t> estimated_rows,
                                 double estimated_cost, bool ordered);

// Every filter unsupported, no estimate, cost 1, not ordered, after a check
// of the scope (its failure as the engine's execution error).
QueryResult<ModuleScanPlan> default_module_plan(const ModuleScanRequest& request, const core::CancellationScope& scope);

// A comparison between one column and one literal, in either order (the
// operator mirrored so the column stands left), gives Compare when the
// schema has the column's name; AND gives And of both sides; anything else
// Unsupported with the expression's text. The expression's column
// references index `table_schema`; a literal still waiting for a prepared
// statement's parameter is no literal here.
ModuleFilter classify_filter(const plan::Expr& expr, const arrow::Schema& table_schema);

// A query-layer failure handed to the engine from a module scan: the
// execution error whose text is the error's display.
QueryError query_error_as_execution_error(const QueryError& error);

}  // namespace rerazuder::query::external
