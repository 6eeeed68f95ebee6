#include "core/src/maintenance/procedure_execution.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/src/access/authorization.h"
#include "core/src/access/read_security.h"
#include "core/src/commit/transaction_calls.h"
#include "core/src/commit/upserts.h"
#include "core/src/database/snapshot_pin.h"
#include "core/src/database/table_handle.h"
#include "core/src/database/table_lookup.h"
#include "core/src/execution/clock.h"
#include "core/src/fault_point_error.h"
#include "core/src/routines/procedure_validation.h"
#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/table/conditions.h"
#include "core/src/table/primary_key_rebuild.h"
#include "core/src/table/row_queries.h"
#include "core/src/table/run_range_indexes.h"
#include "core/src/table/table_reads.h"

namespace rerazuder::core {

namespace {

Error refusal(std::string message) { return Error::invalid_argument(std::move(message)); }

// Polled before the first item and then every 256 items.
Result<void> check_every_256(const CancellationScope* scope, std::size_t index) {
    if (scope == nullptr || index % 256 != 0) return {};
    return check_cancellation(*scope);
}

bool fits_type(ValueKind value, TypeKind type) {
    switch (value) {
        case ValueKind::Bool: return type == TypeKind::Bool;
        case ValueKind::Int64:
            switch (type) {
                case TypeKind::Int8:
                case TypeKind::Int16:
                case TypeKind::Int32:
                case TypeKind::Int64:
                case TypeKind::UInt8:
                case TypeKind::UInt16:
                case TypeKind::UInt32:
                case TypeKind::UInt64:
                case TypeKind::TimestampNanos:
                case TypeKind::Date32: return true;
                default: return false;
            }
        case ValueKind::Float64: return type == TypeKind::Float32 || type == TypeKind::Float64;
        case ValueKind::Bytes: return type == TypeKind::Bytes;
        case ValueKind::Embedding:
        case ValueKind::GeneratedEmbedding: return type == TypeKind::Embedding;
        default: return false;
    }
}

const TableIndexMaintenance& index_maintenance(const DatabaseCore& core) {
    const auto& services = core.table_commit_services();
    static const std::shared_ptr<const TableIndexMaintenance> unavailable = primary_key_index_maintenance();
    return services && services->indexes ? *services->indexes : *unavailable;
}

Result<void> ensure_ready(TableLockGuard& guard, const DatabaseCore& core) {
    if (guard.table().changes().indexes_ready) return {};
    return ensure_indexes_loaded(table_engine_make_mut(guard), index_maintenance(core));
}

ProcedureRow row_of(const std::vector<Cell>& cells) {
    ProcedureRow row;
    for (const Cell& cell : cells) row.columns[cell.column_id] = cell.value;
    return row;
}

ProcedureCallOutput row_output(ProcedureRow row) {
    ProcedureCallOutput out;
    out.kind = ProcedureCallOutputKind::Row;
    out.row = std::move(row);
    return out;
}

ProcedureCallOutput scalar_output(Value value) {
    ProcedureCallOutput out;
    out.kind = ProcedureCallOutputKind::Scalar;
    out.scalar = std::move(value);
    return out;
}

Result<std::vector<Cell>> eval_cells(const std::vector<ProcedureCell>& cells, const ProcedureArgs& bound,
                                     const ProcedureStepOutputs& outputs) {
    std::vector<Cell> out;
    out.reserve(cells.size());
    for (const ProcedureCell& cell : cells) {
        auto value = eval_procedure_scalar(cell.value, bound, outputs);
        if (!value) return fail(std::move(value.error()));
        out.push_back(Cell{cell.column_id, std::move(*value)});
    }
    return out;
}

Result<KeyBytes> key_of(const ProcedureValue& value, const ProcedureArgs& bound, const ProcedureStepOutputs& outputs) {
    auto scalar = eval_procedure_scalar(value, bound, outputs);
    if (!scalar) return fail(std::move(scalar.error()));
    return value_key_bytes(*scalar);
}

Result<std::int64_t> int64_of(const ProcedureValue& value, const ProcedureArgs& bound,
                              const ProcedureStepOutputs& outputs) {
    auto scalar = eval_procedure_scalar(value, bound, outputs);
    if (!scalar) return fail(std::move(scalar.error()));
    if (scalar->kind() != ValueKind::Int64) return fail(refusal("procedure value must be Int64"));
    return scalar->as_int64();
}

Result<double> float64_of(const ProcedureValue& value, const ProcedureArgs& bound,
                          const ProcedureStepOutputs& outputs) {
    auto scalar = eval_procedure_scalar(value, bound, outputs);
    if (!scalar) return fail(std::move(scalar.error()));
    if (scalar->kind() != ValueKind::Float64) return fail(refusal("procedure value must be Float64"));
    return scalar->as_float64();
}

Result<QueryCondition> engine_condition(const ProcedureCondition& condition, const ProcedureArgs& bound,
                                        const ProcedureStepOutputs& outputs) {
    using Q = QueryCondition;
    const std::uint16_t column = condition.column_id;
    switch (condition.kind) {
        case ProcedureConditionKind::Pk: {
            auto key = key_of(condition.value, bound, outputs);
            if (!key) return fail(std::move(key.error()));
            return Q{Q::Pk{std::move(*key)}};
        }
        case ProcedureConditionKind::BitmapEq: {
            auto key = key_of(condition.value, bound, outputs);
            if (!key) return fail(std::move(key.error()));
            return Q{Q::BitmapEq{column, std::move(*key)}};
        }
        case ProcedureConditionKind::BitmapIn: {
            std::vector<KeyBytes> keys;
            for (const ProcedureValue& value : condition.values) {
                auto key = key_of(value, bound, outputs);
                if (!key) return fail(std::move(key.error()));
                keys.push_back(std::move(*key));
            }
            return Q{Q::BitmapIn{column, std::move(keys)}};
        }
        case ProcedureConditionKind::Range: {
            auto lo = int64_of(condition.lo, bound, outputs);
            if (!lo) return fail(std::move(lo.error()));
            auto hi = int64_of(condition.hi, bound, outputs);
            if (!hi) return fail(std::move(hi.error()));
            return Q{Q::Range{column, *lo, *hi}};
        }
        case ProcedureConditionKind::RangeF64: {
            auto lo = float64_of(condition.lo, bound, outputs);
            if (!lo) return fail(std::move(lo.error()));
            auto hi = float64_of(condition.hi, bound, outputs);
            if (!hi) return fail(std::move(hi.error()));
            return Q{Q::RangeF64{column, *lo, *hi, condition.lo_inclusive, condition.hi_inclusive}};
        }
        case ProcedureConditionKind::IsNull: return Q{Q::IsNull{column}};
        case ProcedureConditionKind::IsNotNull: return Q{Q::IsNotNull{column}};
        case ProcedureConditionKind::FmContains: {
            auto pattern = eval_procedure_scalar(condition.pattern, bound, outputs);
            if (!pattern) return fail(std::move(pattern.error()));
            if (pattern->kind() != ValueKind::Bytes) return fail(refusal("procedure value must be Bytes"));
            return Q{Q::FmContains{column, pattern->as_bytes()}};
        }
    }
    return fail(refusal("unknown procedure condition"));
}

// The committed rows of the step's table satisfying every condition, as the
// principal may see them, cut to the projection and then to the limit.
Result<ProcedureCallOutput> native_query(const Database& database, const ProcedureStep& step,
                                         const ProcedureArgs& bound, const ProcedureStepOutputs& outputs,
                                         const std::optional<Principal>& principal, const CancellationScope* scope) {
    std::vector<QueryCondition> conditions;
    conditions.reserve(step.conditions.size());
    for (const ProcedureCondition& condition : step.conditions) {
        auto converted = engine_condition(condition, bound, outputs);
        if (!converted) return fail(std::move(converted.error()));
        conditions.push_back(std::move(*converted));
    }
    if (auto allowed = authorize_principal(database, principal, Permission::select(step.table)); !allowed) {
        return fail(std::move(allowed.error()));
    }
    if (auto counted = check_condition_count(conditions.size()); !counted) return fail(std::move(counted.error()));
    const DatabaseCore& core = database.core();
    auto handle = table_handle(database, step.table);
    if (!handle) return fail(std::move(handle.error()));
    const CancellationScope fresh = new_cancellation_scope(std::nullopt);
    const CancellationScope& read_scope = scope != nullptr ? *scope : fresh;
    std::vector<Row> rows;
    {
        auto guard = lock_table_cancellable(*handle, read_scope);
        if (!guard) return fail(std::move(guard.error()));
        if (auto ready = ensure_ready(*guard, core); !ready) return fail(std::move(ready.error()));
        auto at = current_read_point(core);
        if (!at) return fail(std::move(at.error()));
        static const std::shared_ptr<const ConditionResolver> resolver = table_condition_resolver();
        auto read = filtered_row_query(guard->table(), *resolver, conditions, *at, nullptr, std::nullopt, 0,
                                       std::nullopt, unix_nanos_now(), &read_scope);
        if (!read) return fail(std::move(read.error()));
        rows = std::move(*read);
    }
    auto secured = secure_result_rows(database, step.table, std::move(rows), principal, nullptr);
    if (!secured) return fail(std::move(secured.error()));
    if (step.limit && secured->size() > *step.limit) secured->resize(static_cast<std::size_t>(*step.limit));

    ProcedureCallOutput out;
    out.kind = ProcedureCallOutputKind::Rows;
    out.rows.reserve(secured->size());
    for (std::size_t i = 0; i < secured->size(); ++i) {
        if (auto live = check_every_256(scope, i); !live) return fail(std::move(live.error()));
        Row& row = (*secured)[i];
        ProcedureRow converted;
        converted.row_id = row.row_id.value;
        for (const auto& [column_id, value] : row.columns) {
            if (step.projection && std::ranges::find(*step.projection, column_id) == step.projection->end()) {
                continue;
            }
            converted.columns[column_id] = value;
        }
        out.rows.push_back(std::move(converted));
    }
    return out;
}

// The committed row with the key is staged for deletion; a row staged by the
// same call is not found.
Result<ProcedureCallOutput> delete_by_pk(const Database& database, const ProcedureStep& step,
                                         const ProcedureArgs& bound, const ProcedureStepOutputs& outputs,
                                         CoreTransaction& txn) {
    auto key = key_of(step.pk, bound, outputs);
    if (!key) return fail(std::move(key.error()));
    auto handle = table_handle(database, step.table);
    if (!handle) return fail(std::move(handle.error()));
    std::optional<std::uint64_t> row_id;
    {
        TableLockGuard guard = lock_table(*handle);
        if (auto ready = ensure_ready(guard, database.core()); !ready) return fail(std::move(ready.error()));
        const TableRowLookup found = lookup_table_row(guard.table(), *key, unix_nanos_now());
        if (found.live) row_id = found.row_id;
    }
    if (!row_id) return fail(Error::not_found("procedure delete_by_pk target not found"));
    if (auto deleted = txn_delete_row(txn, step.table, *row_id); !deleted) return fail(std::move(deleted.error()));
    return scalar_output(Value::boolean(true));
}

struct CallDriver {
    const CancellationScope& scope;
    // Asked on the writing path just before the commit; none for the kit.
    const BackupPublicationCallback* callback = nullptr;
};

// The one algorithm of both drivers.
Result<ProcedureCallResult> run_call(std::shared_ptr<const Database> database, std::string_view name,
                                     ProcedureArgs args, std::optional<Principal> principal,
                                     const CallDriver& driver) {
    if (auto allowed = authorize_principal(*database, principal, Permission::all()); !allowed) {
        return fail(std::move(allowed.error()));
    }
    std::optional<StoredProcedure> procedure = find_procedure(*database, name);
    if (!procedure) return fail(Error::not_found(fmt::format("procedure {} not found", name)));
    auto bound = bind_procedure_args(*procedure, std::move(args));
    if (!bound) return fail(std::move(bound.error()));

    bool writes = false;
    for (const ProcedureStep& step : procedure->body.steps) writes = writes || is_write_step(step);
    // Dropping it unfinished, on any failure below, aborts and releases it.
    std::optional<CoreTransaction> txn;
    if (writes) txn.emplace(begin_checked_transaction(database, principal));

    ProcedureStepOutputs outputs;
    const std::vector<ProcedureStep>& steps = procedure->body.steps;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (auto live = check_every_256(&driver.scope, i); !live) return fail(std::move(live.error()));
        auto output = execute_procedure_step(*database, steps[i], *bound, outputs, txn ? &*txn : nullptr, principal,
                                             &driver.scope);
        if (!output) return fail(std::move(output.error()));
        outputs.insert_or_assign(steps[i].id, std::move(*output));
    }
    // Between the last step and the checks before the commit.
    if (auto reached = consult_fault_point("procedure.steps.after"); !reached) return fail(std::move(reached.error()));
    if (auto live = check_cancellation(driver.scope); !live) return fail(std::move(live.error()));
    auto output = eval_procedure_value(procedure->body.return_value, *bound, outputs);
    if (!output) return fail(std::move(output.error()));
    if (!txn) return ProcedureCallResult{std::nullopt, std::move(*output)};

    if (auto live = check_cancellation(driver.scope); !live) return fail(std::move(live.error()));
    if (driver.callback != nullptr && !(*driver.callback)()) return fail(Error::cancelled());
    CoreTransaction committing = std::move(*txn);
    txn.reset();
    auto epoch = txn_commit(std::move(committing));
    if (!epoch) return fail(std::move(epoch.error()));
    return ProcedureCallResult{*epoch, std::move(*output)};
}

}  // namespace

Result<ProcedureCallResult> call_procedure_entry(std::shared_ptr<const Database> database, std::string_view name,
                                                 ProcedureArgs args) {
    return run_procedure(std::move(database), name, std::move(args), std::nullopt);
}

Result<ProcedureCallResult> run_procedure(std::shared_ptr<const Database> database, std::string_view name,
                                          ProcedureArgs args, std::optional<Principal> principal) {
    const CancellationScope scope = new_cancellation_scope(std::nullopt);
    return run_call(std::move(database), name, std::move(args), std::move(principal), CallDriver{scope});
}

Result<ProcedureCallResult> run_procedure_with_callback(std::shared_ptr<const Database> database,
                                                        std::string_view name, ProcedureArgs args,
                                                        std::optional<Principal> principal,
                                                        const CancellationScope& scope,
                                                        const BackupPublicationCallback& callback) {
    return run_call(std::move(database), name, std::move(args), std::move(principal), CallDriver{scope, &callback});
}

std::optional<StoredProcedure> find_procedure(const Database& database, std::string_view name) {
    std::optional<StoredProcedure> found;
    database.core().catalog().read([&](const Catalog& catalog) {
        for (const ProcedureEntry& entry : catalog.procedures) {
            if (entry.procedure.name == name) {
                found = entry.procedure;
                return;
            }
        }
    });
    return found;
}

Result<ProcedureArgs> bind_procedure_args(const StoredProcedure& procedure, ProcedureArgs args) {
    ProcedureArgs bound;
    for (const ProcedureParam& param : procedure.params) {
        Value value;
        if (auto given = args.find(param.name); given != args.end()) {
            value = std::move(given->second);
            args.erase(given);
        } else if (param.default_value) {
            value = *param.default_value;
        } else {
            return fail(refusal(fmt::format("missing required procedure parameter {}", param.name)));
        }
        if (value.is_null()) {
            if (!param.nullable) return fail(refusal(fmt::format("procedure parameter {} must not be NULL", param.name)));
        } else if (!fits_type(value.kind(), param.ty.kind())) {
            return fail(refusal(fmt::format("procedure parameter {} has wrong type", param.name)));
        }
        bound.insert_or_assign(param.name, std::move(value));
    }
    if (!args.empty()) return fail(refusal(fmt::format("unknown procedure parameter {}", args.begin()->first)));
    return bound;
}

Result<ProcedureCallOutput> execute_procedure_step(const Database& database, const ProcedureStep& step,
                                                   const ProcedureArgs& bound, const ProcedureStepOutputs& outputs,
                                                   CoreTransaction* txn, const std::optional<Principal>& principal,
                                                   const CancellationScope* scope) {
    if (scope != nullptr) {
        if (auto live = check_cancellation(*scope); !live) return fail(std::move(live.error()));
    }
    switch (step.kind) {
        case ProcedureStepKind::DeleteRows:
            return fail(refusal("DeleteRows procedure step is not supported by the core executor yet"));
        case ProcedureStepKind::SqlQuery:
            return fail(refusal("SqlQuery procedure step must be executed by reridozoz-adadu"));
        case ProcedureStepKind::NativeQuery: return native_query(database, step, bound, outputs, principal, scope);
        case ProcedureStepKind::Put:
        case ProcedureStepKind::Upsert:
        case ProcedureStepKind::DeleteByPk: break;
    }
    if (txn == nullptr) return fail(refusal("write procedure step requires a transaction"));
    if (step.kind == ProcedureStepKind::DeleteByPk) return delete_by_pk(database, step, bound, outputs, *txn);

    auto cells = eval_cells(step.cells, bound, outputs);
    if (!cells) return fail(std::move(cells.error()));
    if (step.kind == ProcedureStepKind::Put) {
        if (!step.returning) {
            auto put = txn_put(*txn, step.table, std::move(*cells));
            if (!put) return fail(std::move(put.error()));
            return ProcedureCallOutput{};
        }
        auto put = txn_put_returning(*txn, step.table, std::move(*cells));
        if (!put) return fail(std::move(put.error()));
        return row_output(row_of(put->cells));
    }
    std::optional<std::vector<Cell>> update;
    if (step.update_cells) {
        auto evaluated = eval_cells(*step.update_cells, bound, outputs);
        if (!evaluated) return fail(std::move(evaluated.error()));
        update = std::move(*evaluated);
    }
    auto upserted = stage_upsert(*txn, step.table, std::move(*cells), update);
    if (!upserted) return fail(std::move(upserted.error()));
    if (!step.returning) return ProcedureCallOutput{};
    return row_output(row_of(upserted->row));
}

Result<Value> eval_procedure_scalar(const ProcedureValue& value, const ProcedureArgs& bound,
                                    const ProcedureStepOutputs& outputs) {
    switch (value.kind) {
        case ProcedureValueKind::Literal: return value.literal;
        case ProcedureValueKind::Param: {
            auto found = bound.find(value.reference);
            if (found == bound.end()) return fail(refusal(fmt::format("unknown procedure parameter {}", value.reference)));
            return found->second;
        }
        case ProcedureValueKind::StepScalar: {
            auto found = outputs.find(value.reference);
            if (found == outputs.end() || found->second.kind != ProcedureCallOutputKind::Scalar) {
                return fail(refusal(fmt::format("procedure step {} did not return a scalar", value.reference)));
            }
            return found->second.scalar;
        }
        case ProcedureValueKind::StepRows:
        case ProcedureValueKind::StepRow:
            return fail(refusal("row-valued procedure reference cannot be used as a scalar"));
        case ProcedureValueKind::Object:
        case ProcedureValueKind::Array:
            return fail(refusal("structured procedure value cannot be used as a scalar cell"));
    }
    return fail(refusal("unknown procedure value"));
}

Result<ProcedureCallOutput> eval_procedure_value(const ProcedureValue& value, const ProcedureArgs& bound,
                                                 const ProcedureStepOutputs& outputs) {
    switch (value.kind) {
        case ProcedureValueKind::Literal:
        case ProcedureValueKind::Param: {
            auto scalar = eval_procedure_scalar(value, bound, outputs);
            if (!scalar) return fail(std::move(scalar.error()));
            return scalar_output(std::move(*scalar));
        }
        case ProcedureValueKind::StepRows:
        case ProcedureValueKind::StepRow:
        case ProcedureValueKind::StepScalar: {
            auto found = outputs.find(value.reference);
            if (found == outputs.end()) {
                return fail(refusal(fmt::format("unknown procedure step output {}", value.reference)));
            }
            return found->second;
        }
        case ProcedureValueKind::Object: {
            ProcedureCallOutput out;
            out.kind = ProcedureCallOutputKind::Object;
            for (const ProcedureObjectEntry& entry : value.entries) {
                auto evaluated = eval_procedure_value(entry.value, bound, outputs);
                if (!evaluated) return fail(std::move(evaluated.error()));
                out.entries.push_back(ProcedureCallOutputEntry{entry.name, std::move(*evaluated)});
            }
            return out;
        }
        case ProcedureValueKind::Array: {
            ProcedureCallOutput out;
            out.kind = ProcedureCallOutputKind::Array;
            for (const ProcedureValue& element : value.elements) {
                auto evaluated = eval_procedure_value(element, bound, outputs);
                if (!evaluated) return fail(std::move(evaluated.error()));
                out.elements.push_back(std::move(*evaluated));
            }
            return out;
        }
    }
    return fail(refusal("unknown procedure value"));
}

}  // namespace rerazuder::core
