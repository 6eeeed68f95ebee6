#include "core/src/catalog/command_validation.h"

#include <algorithm>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "core/src/catalog/column_references.h"
#include "core/src/catalog/catalog.h"
#include "core/src/catalog/security_command_validation.h"
#include "core/src/catalog/table_dependents.h"
#include "core/src/schema/constraint_validation.h"
#include "core/src/schema/schema_validation.h"
#include "core/src/unicode_text.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

using namespace catalog_cmd;

namespace {

Result<CatalogDelta> refused(Error error) { return fail(std::move(error)); }

Result<const CatalogEntry*> live_table(const Catalog& catalog, const std::string& name) {
    const CatalogEntry* entry = find_live_table(catalog.tables, name);
    if (entry == nullptr) return fail(Error::not_found(fmt::format("table {} not found", name)));
    return entry;
}

bool name_taken(const Catalog& catalog, const std::string& name) {
    return find_live_table(catalog.tables, name) != nullptr ||
           find_building_table_by_intended_name(catalog.tables, name) != nullptr;
}

Result<void> raise_schema_sequence(Schema& schema) {
    if (schema.schema_id == std::numeric_limits<uint64_t>::max()) {
        return fail(schema_id_exhausted());
    }
    ++schema.schema_id;
    return {};
}

const IndexDef* index_named(const Schema& schema, const std::string& name) {
    auto found = std::find_if(schema.indexes.begin(), schema.indexes.end(),
                              [&](const IndexDef& index) { return index.name == name; });
    return found == schema.indexes.end() ? nullptr : &*found;
}

Result<CatalogDelta> schema_replaced(const CatalogEntry& table, Schema schema) {
    return delta::SchemaReplaced{table.table_id, std::move(schema)};
}

template <class List, class Pred>
bool any_of(const List& list, Pred pred) {
    return std::any_of(list.begin(), list.end(), pred);
}

class Checker {
public:
    Checker(const Catalog& catalog, const CatalogRecordChecks& checks) : catalog_(catalog), checks_(checks) {}

    Result<CatalogDelta> operator()(const CreateTable& command) const {
        if (command.name.empty() || command.name.starts_with(kBuildingTablePrefix)) {
            return refused(Error::invalid_argument(fmt::format("invalid table name {}", command.name)));
        }
        if (name_taken(catalog_, command.name)) {
            return refused(
                Error::invalid_argument(fmt::format("table {} already exists or is being built", command.name)));
        }
        RZ_TRY_VOID(validate_new_table_schema(catalog_, command.name, command.schema));
        return delta::TableCreated{
            CatalogEntry{catalog_.next_table_id, command.name, command.schema, LiveTable{}, command.created_epoch}};
    }

    Result<CatalogDelta> operator()(const DropTable& command) const {
        RZ_TRY(table, live_table(catalog_, command.name));
        // Refused here already, so an issuer's early check gives the error
        // recording the command would.
        RZ_TRY_VOID(check_table_unreferenced(catalog_, table->table_id, command.name));
        return delta::TableDropped{table->table_id, command.name, command.at_epoch};
    }

    Result<CatalogDelta> operator()(const RenameTable& command) const {
        if (command.name == command.new_name) return delta::NoOp{};
        if (command.new_name.empty() || command.name.starts_with(kBuildingTablePrefix) ||
            command.new_name.starts_with(kBuildingTablePrefix)) {
            return refused(Error::invalid_argument("invalid table rename identity"));
        }
        RZ_TRY(table, live_table(catalog_, command.name));
        if (name_taken(catalog_, command.new_name)) {
            return refused(
                Error::invalid_argument(fmt::format("a table named {} already exists", command.new_name)));
        }
        return delta::TableRenamed{table->table_id, command.name, command.new_name, command.at_epoch};
    }

    Result<CatalogDelta> operator()(const AlterColumn& command) const {
        RZ_TRY(table, live_table(catalog_, command.table));
        Schema schema = table->schema;
        auto column = std::find_if(schema.columns.begin(), schema.columns.end(),
                                   [&](const ColumnDef& c) { return c.id == command.column.id; });
        if (column == schema.columns.end()) {
            return refused(
                Error::column_not_found(fmt::format("column id {} on {}", command.column.id, command.table)));
        }
        const ColumnDef before = *column;
        *column = command.column;
        RZ_TRY_VOID(raise_schema_sequence(schema));
        RZ_TRY_VOID(check_column_change(catalog_, *table, before, command.column));
        return schema_replaced(*table, std::move(schema));
    }

    Result<CatalogDelta> operator()(const AddColumn& command) const {
        RZ_TRY(table, live_table(catalog_, command.table));
        const std::vector<ColumnDef>& columns = table->schema.columns;
        if (any_of(columns, [&](const ColumnDef& c) { return c.name == command.column.name; })) {
            return refused(Error::invalid_argument(
                fmt::format("column {} already exists on {}", command.column.name, command.table)));
        }
        if (any_of(columns, [&](const ColumnDef& c) { return c.id == command.column.id; })) {
            return refused(Error::invalid_argument(
                fmt::format("column id {} already used on {}", command.column.id, command.table)));
        }
        Schema schema = table->schema;
        schema.columns.push_back(command.column);
        RZ_TRY_VOID(validate_schema_columns(schema));
        RZ_TRY_VOID(validate_column_defaults(schema));
        RZ_TRY_VOID(validate_index_columns(schema));
        return schema_replaced(*table, std::move(schema));
    }

    Result<CatalogDelta> operator()(const DropColumn& command) const {
        RZ_TRY(table, live_table(catalog_, command.table));
        const std::vector<ColumnDef>& columns = table->schema.columns;
        auto column = std::find_if(columns.begin(), columns.end(),
                                   [&](const ColumnDef& c) { return c.name == command.column; });
        if (column == columns.end()) {
            return refused(
                Error::column_not_found(fmt::format("column {} on {}", command.column, command.table)));
        }
        const uint16_t id = column->id;
        Schema schema = table->schema;
        std::erase_if(schema.columns, [&](const ColumnDef& c) { return c.id == id; });
        std::erase_if(schema.indexes, [&](const IndexDef& index) { return index.column_id == id; });
        // Indexes go with the column; anything else that names it refuses.
        RZ_TRY_VOID(check_column_unreferenced(catalog_, *table, *column, schema));
        return schema_replaced(*table, std::move(schema));
    }

    Result<CatalogDelta> operator()(const AddIndex& command) const {
        RZ_TRY(table, live_table(catalog_, command.table));
        if (index_named(table->schema, command.index.name) != nullptr) {
            return refused(Error::invalid_argument(
                fmt::format("index {} already exists on {}", command.index.name, command.table)));
        }
        RZ_TRY_VOID(validate_index_options(command.index));
        Schema schema = table->schema;
        schema.indexes.push_back(command.index);
        RZ_TRY_VOID(raise_schema_sequence(schema));
        RZ_TRY_VOID(validate_index_columns(schema));
        return schema_replaced(*table, std::move(schema));
    }

    Result<CatalogDelta> operator()(const RemoveIndex& command) const {
        RZ_TRY(table, live_table(catalog_, command.table));
        if (index_named(table->schema, command.name) == nullptr) {
            return refused(
                Error::not_found(fmt::format("index {} does not exist on {}", command.name, command.table)));
        }
        Schema schema = table->schema;
        std::erase_if(schema.indexes, [&](const IndexDef& index) { return index.name == command.name; });
        RZ_TRY_VOID(raise_schema_sequence(schema));
        return schema_replaced(*table, std::move(schema));
    }

    Result<CatalogDelta> operator()(const ReplaceIndex& command) const {
        RZ_TRY(table, live_table(catalog_, command.table));
        const Schema& current = table->schema;
        if (current.schema_id != command.expected_schema_sequence) {
            return refused(Error::conflict(fmt::format("index replace on {}: expected schema sequence {}, found {}",
                                                       command.table, command.expected_schema_sequence,
                                                       current.schema_id)));
        }
        if (index_named(current, command.expected_old_name) == nullptr) {
            return refused(Error::not_found(
                fmt::format("index {} does not exist on {}", command.expected_old_name, command.table)));
        }
        const std::string& new_name = command.new_definition.name;
        if (new_name != command.expected_old_name && index_named(current, new_name) != nullptr) {
            return refused(
                Error::invalid_argument(fmt::format("index {} already exists on {}", new_name, command.table)));
        }
        RZ_TRY_VOID(validate_index_options(command.new_definition));
        Schema schema = current;
        *std::find_if(schema.indexes.begin(), schema.indexes.end(), [&](const IndexDef& index) {
            return index.name == command.expected_old_name;
        }) = command.new_definition;
        RZ_TRY_VOID(raise_schema_sequence(schema));
        RZ_TRY_VOID(validate_index_columns(schema));
        return schema_replaced(*table, std::move(schema));
    }

    Result<CatalogDelta> operator()(const CreateTrigger& command) const {
        RZ_TRY_VOID(check_trigger(command.trigger));
        if (trigger_position(catalog_, command.trigger.name)) {
            return refused(
                Error::trigger_validation(fmt::format("trigger {} already exists", command.trigger.name)));
        }
        return delta::TriggerUpserted{command.trigger};
    }

    Result<CatalogDelta> operator()(const ReplaceTrigger& command) const {
        RZ_TRY_VOID(check_trigger(command.trigger));
        return delta::TriggerUpserted{command.trigger};
    }

    Result<CatalogDelta> operator()(const DropTrigger& command) const {
        if (!trigger_position(catalog_, command.name)) {
            return refused(Error::not_found(fmt::format("trigger {} not found", command.name)));
        }
        return delta::TriggerRemoved{command.name};
    }

    Result<CatalogDelta> operator()(const CreateProcedure& command) const {
        RZ_TRY_VOID(check_procedure(command.procedure));
        if (procedure_position(catalog_, command.procedure.name)) {
            return refused(
                Error::invalid_argument(fmt::format("procedure {} already exists", command.procedure.name)));
        }
        return delta::ProcedureUpserted{command.procedure};
    }

    Result<CatalogDelta> operator()(const ReplaceProcedure& command) const {
        RZ_TRY_VOID(check_procedure(command.procedure));
        return delta::ProcedureUpserted{command.procedure};
    }

    Result<CatalogDelta> operator()(const DropProcedure& command) const {
        if (!procedure_position(catalog_, command.name)) {
            return refused(Error::not_found(fmt::format("procedure {} not found", command.name)));
        }
        return delta::ProcedureRemoved{command.name};
    }

    Result<CatalogDelta> operator()(const CreateMaterializedView& command) const {
        const MaterializedViewEntry& view = command.definition;
        if (view.name.empty() || trim_unicode_whitespace(view.query).empty()) {
            return refused(Error::invalid_argument("materialized view name and query must not be empty"));
        }
        if (find_live_table(catalog_.tables, view.name) == nullptr) {
            return refused(Error::not_found(fmt::format("materialized view table {} not found", view.name)));
        }
        return delta::MaterializedViewUpserted{view};
    }

    Result<CatalogDelta> operator()(const DropMaterializedView& command) const {
        if (view_named(command.name) == nullptr) return view_not_found(command.name);
        return delta::MaterializedViewRemoved{command.name};
    }

    Result<CatalogDelta> operator()(const RefreshMaterializedView& command) const {
        const MaterializedViewEntry* found = view_named(command.name);
        if (found == nullptr) return view_not_found(command.name);
        if (command.checkpoint_event_id && !found->incremental) {
            return refused(Error::invalid_argument(
                fmt::format("materialized view {} has no incremental plan", command.name)));
        }
        MaterializedViewEntry view = *found;
        view.last_refresh_epoch = command.at_epoch;
        if (command.checkpoint_event_id) view.incremental->checkpoint_event_id = *command.checkpoint_event_id;
        return delta::MaterializedViewUpserted{std::move(view)};
    }

    Result<CatalogDelta> operator()(const SetResourceGroup& command) const {
        if (command.group.name.empty()) {
            return refused(Error::invalid_argument("resource group name must not be empty"));
        }
        return delta::ResourceGroupUpserted{command.group};
    }

    Result<CatalogDelta> operator()(const RemoveResourceGroup& command) const {
        if (!any_of(catalog_.resource_groups, [&](const ResourceGroup& g) { return g.name == command.name; })) {
            return refused(Error::not_found(fmt::format("resource group {} not found", command.name)));
        }
        return delta::ResourceGroupRemoved{command.name};
    }

    Result<CatalogDelta> operator()(const SubmitJob& command) const {
        if (job_with_id(command.job.job_id) != nullptr) {
            return refused(Error::invalid_argument(fmt::format("job id {} already exists", command.job.job_id)));
        }
        return delta::JobUpserted{command.job};
    }

    Result<CatalogDelta> operator()(const SetJobState& command) const {
        const JobDefinition* found = job_with_id(command.job_id);
        if (found == nullptr) return refused(Error::not_found(fmt::format("job id {} not found", command.job_id)));
        if (found->state == JobState::Succeeded || found->state == JobState::Failed) {
            return refused(Error::invalid_argument(fmt::format("job id {} is in terminal state {}", command.job_id,
                                                               job_state_name(found->state))));
        }
        JobDefinition job = *found;
        job.state = command.state;
        job.updated_epoch = command.at_epoch;
        return delta::JobUpserted{std::move(job)};
    }

    // The user, role, permission, row-security and column-mask commands are
    // dispatched before this visitor is reached.
    template <class Command>
    Result<CatalogDelta> operator()(const Command&) const {
        platform::invariant_failed(fmt::format("{} reached the schema command checks", Command::variant_name));
    }

private:
    Result<void> check_trigger(const StoredTrigger& trigger) const {
        if (auto ok = checks_.validate_trigger(trigger); !ok) return ok;
        if (trigger.target.kind == TriggerTargetKind::Table &&
            find_live_table(catalog_.tables, trigger.target.name) == nullptr) {
            return fail(Error::invalid_argument(
                fmt::format("trigger {} references unknown target table {}", trigger.name, trigger.target.name)));
        }
        return {};
    }

    Result<void> check_procedure(const StoredProcedure& procedure) const {
        if (auto ok = checks_.validate_procedure(procedure); !ok) return ok;
        for (const ProcedureStep& step : procedure.body.steps) {
            if (step.kind == ProcedureStepKind::SqlQuery) continue;
            if (find_live_table(catalog_.tables, step.table) == nullptr) {
                return fail(Error::invalid_argument(
                    fmt::format("procedure {} references unknown table {}", procedure.name, step.table)));
            }
        }
        return {};
    }

    const MaterializedViewEntry* view_named(const std::string& name) const {
        return find_materialized_view(catalog_, name);
    }

    static Result<CatalogDelta> view_not_found(const std::string& name) {
        return refused(Error::not_found(fmt::format("materialized view {} not found", name)));
    }

    const JobDefinition* job_with_id(uint64_t job_id) const {
        auto found = std::find_if(catalog_.job_definitions.begin(), catalog_.job_definitions.end(),
                                  [&](const JobDefinition& job) { return job.job_id == job_id; });
        return found == catalog_.job_definitions.end() ? nullptr : &*found;
    }

    const Catalog& catalog_;
    const CatalogRecordChecks& checks_;
};

}  // namespace

Result<void> validate_new_table_schema(const Catalog& catalog, const std::string& table_name, const Schema& schema) {
    if (auto ok = validate_schema_columns(schema); !ok) return ok;
    if (auto ok = validate_column_defaults(schema); !ok) return ok;
    if (auto ok = validate_index_columns(schema); !ok) return ok;
    for (const IndexDef& index : schema.indexes) {
        if (auto ok = validate_index_options(index); !ok) return ok;
    }
    for (const CheckConstraint& check : schema.constraints.checks) {
        if (auto ok = validate_check_patterns(check.expr); !ok) return ok;
    }
    // The next open refuses a catalog whose table has invalid constraints
    // or a foreign key onto no live table, so neither is created.
    if (auto ok = validate_table_constraints(schema); !ok) return ok;
    for (const ForeignKey& key : schema.constraints.foreign_keys) {
        if (key.ref_table != table_name && find_live_table(catalog.tables, key.ref_table) == nullptr) {
            return fail(Error::schema(
                fmt::format("foreign key {} references unknown live table {}", key.name, key.ref_table)));
        }
    }
    return {};
}

Result<CatalogDelta> apply_catalog_command(const Catalog& catalog, const CatalogCommand& command,
                                           const CatalogRecordChecks& checks) {
    if (is_security_command(command)) return apply_security_command(catalog, command);
    return std::visit(Checker(catalog, checks), command);
}

}  // namespace rerazuder::core
