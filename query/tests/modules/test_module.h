#pragma once

// A writable module that stands in for the built-in ones: rows (id Int64
// primary key, score Float64, label Bytes) kept in the table's connector
// state, read once at connect. Its plan answers Exact for an equality on
// id and Inexact for any other comparison; its scan applies every
// comparison it was given. A scan can be made slow, ignoring cancellation,
// and counts the scans it ran.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "query/src/arrow/engine_to_arrow.h"
#include "query/src/modules/external_rows.h"
#include "query/src/modules/module.h"
#include "query/src/modules/scan_finish.h"
#include "query/src/router/row_predicates.h"

namespace rerazuder::query::external::test {

struct TestModuleKnobs {
    std::atomic<int> scans{0};
    std::atomic<int> scan_sleep_ms{0};
    // Runs inside connect; a connect that then fails with "connect refused"
    // when `refuse_connect` is set.
    std::function<void()> on_connect;
    bool refuse_connect = false;
};

inline core::ColumnDef test_column(std::uint16_t id, std::string name, core::TypeKind kind, bool key = false) {
    core::ColumnDef column;
    column.id = id;
    column.name = std::move(name);
    column.ty = core::TypeId(kind);
    column.flags.bits = key ? core::ColumnFlags::kPrimaryKey : core::ColumnFlags::kNullable;
    return column;
}

inline bool compare_holds(const core::Value& cell, CompareOp op, const plan::Value& literal) {
    core::Value right;
    if (const auto* i = std::get_if<std::int64_t>(&literal.v)) right = core::Value::int64(*i);
    else if (const auto* d = std::get_if<double>(&literal.v)) right = core::Value::float64(*d);
    else if (const auto* s = std::get_if<std::string>(&literal.v)) right = core::Value::bytes({s->begin(), s->end()});
    else return false;
    if (cell.kind() == core::ValueKind::Float64 && right.kind() == core::ValueKind::Int64) {
        right = core::Value::float64(static_cast<double>(right.as_int64()));
    }
    const query::CompareOp mapped = op == CompareOp::Eq      ? query::CompareOp::Eq
                                    : op == CompareOp::NotEq ? query::CompareOp::NotEq
                                    : op == CompareOp::Gt    ? query::CompareOp::Gt
                                    : op == CompareOp::GtEq  ? query::CompareOp::GtEq
                                    : op == CompareOp::Lt    ? query::CompareOp::Lt
                                                             : query::CompareOp::LtEq;
    return compare_sql_values(cell, mapped, right) == Truth::True;
}

class TestTable final : public ExternalTable {
public:
    TestTable(std::vector<core::ColumnDef> columns, std::vector<ExternalRow> rows, std::shared_ptr<TestModuleKnobs> knobs)
        : columns_(std::move(columns)),
          rows_(std::move(rows)),
          schema_(arrow::arrow_schema_for_columns(columns_)),
          knobs_(std::move(knobs)) {}

    std::string debug_form() const override { return "TestTable"; }
    arrow::SchemaRef schema() const override { return schema_; }

    QueryResult<ModuleScanPlan> plan(const ModuleScanRequest& request, const core::CancellationScope& scope) const override {
        if (auto checked = check_module_cancellation(scope); !checked) return fail(std::move(checked.error()));
        std::vector<FilterSupport> supports;
        for (const ModuleFilter& filter : request.filters) {
            if (filter.kind != ModuleFilter::Kind::Compare) {
                supports.push_back(kFilterUnsupported);
            } else if (filter.column_index == 0 && filter.op == CompareOp::Eq) {
                supports.push_back(kFilterExact);
            } else {
                supports.push_back(kFilterInexact);
            }
        }
        return build_module_plan(std::move(supports), std::nullopt, 1.0, false);
    }

    QueryResult<ModuleScanResult> scan(const ModuleScanRequest& request, const core::CancellationScope& scope) const override {
        knobs_->scans.fetch_add(1);
        if (const int sleep = knobs_->scan_sleep_ms.load(); sleep > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(sleep));
        }
        std::vector<ExternalRow> kept;
        for (const ExternalRow& row : rows_) {
            bool keep = true;
            for (const ModuleFilter& filter : request.filters) {
                if (filter.kind != ModuleFilter::Kind::Compare) continue;
                const auto cell = row.find(columns_[filter.column_index].id);
                if (cell == row.end() || !compare_holds(cell->second, filter.op, filter.value)) keep = false;
            }
            if (keep) kept.push_back(row);
        }
        auto batches = external_rows_to_batch(columns_, kept);
        if (!batches) return fail(std::move(batches.error()));
        return finish_module_scan(schema_, std::move(*batches), request.projection, request.limit, &scope);
    }

private:
    std::vector<core::ColumnDef> columns_;
    std::vector<ExternalRow> rows_;
    arrow::SchemaRef schema_;
    std::shared_ptr<TestModuleKnobs> knobs_;
};

class TestModule final : public ExternalModule {
public:
    explicit TestModule(std::string name = "test_rows", core::ModuleCapabilities capabilities = writable(),
                        std::shared_ptr<TestModuleKnobs> knobs = std::make_shared<TestModuleKnobs>())
        : name_(std::move(name)), capabilities_(capabilities), knobs_(std::move(knobs)) {}

    static core::ModuleCapabilities writable() {
        core::ModuleCapabilities flags;
        flags.writable = true;
        flags.trigger_safe = true;
        flags.transaction_safe = true;
        return flags;
    }

    std::string name() const override { return name_; }
    QueryResult<ModuleDeclaration> declare() const override {
        ModuleDeclaration declaration;
        declaration.schema.columns = {test_column(1, "id", core::TypeKind::Int64, true),
                                      test_column(2, "score", core::TypeKind::Float64),
                                      test_column(3, "label", core::TypeKind::Bytes)};
        declaration.capabilities = capabilities_;
        return declaration;
    }
    QueryResult<std::shared_ptr<const ExternalTable>> connect(const ModuleContext& context,
                                                              const ExternalTableEntry& entry) const override {
        if (auto checked = context.check(); !checked) return fail(std::move(checked.error()));
        if (knobs_->on_connect) knobs_->on_connect();
        if (knobs_->refuse_connect) return fail(QueryError::schema("connect refused"));
        std::vector<ExternalRow> rows;
        if (capabilities_.writable || capabilities_.insert_only) {
            auto loaded = load_external_rows(context, entry);
            if (!loaded) return fail(std::move(loaded.error()));
            rows = std::move(*loaded);
        }
        return std::shared_ptr<const ExternalTable>(
            std::make_shared<TestTable>(entry.declared_schema.columns, std::move(rows), knobs_));
    }
    QueryResult<std::vector<ExternalRow>> rows(const ModuleContext& context,
                                               const ExternalTableEntry& entry) const override {
        if (!capabilities_.writable && !capabilities_.insert_only) return ExternalModule::rows(context, entry);
        if (auto checked = context.check(); !checked) return fail(std::move(checked.error()));
        return load_external_rows(context, entry);
    }
    QueryResult<std::string> encode(const ModuleContext& context, const ExternalTableEntry& entry,
                                    std::vector<ExternalRow> rows) const override {
        if (!capabilities_.writable && !capabilities_.insert_only) {
            return ExternalModule::encode(context, entry, std::move(rows));
        }
        if (auto checked = context.check(); !checked) return fail(std::move(checked.error()));
        if (auto valid = validate_external_rows(entry.declared_schema.columns, rows); !valid) {
            return fail(std::move(valid.error()));
        }
        return encode_external_rows(rows);
    }

    const std::shared_ptr<TestModuleKnobs>& knobs() const { return knobs_; }

private:
    std::string name_;
    core::ModuleCapabilities capabilities_;
    std::shared_ptr<TestModuleKnobs> knobs_;
};

}  // namespace rerazuder::query::external::test
