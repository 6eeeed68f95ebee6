#include "core/src/catalog/catalog_validation.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <set>
#include <string>

#include <fmt/format.h>

#include "core/src/catalog/catalog.h"
#include "core/src/schema/schema_validation.h"
#include "core/src/security/security_validation.h"

namespace rerazuder::core {

namespace {

using NameSet = std::set<std::string, std::less<>>;

class UnavailableChecks final : public CatalogRecordChecks {
public:
    Result<void> validate_external_table(const ExternalTableEntry&) const override {
        return fail(Error::other("external table validation not available"));
    }
    Result<void> validate_procedure(const StoredProcedure&) const override {
        return fail(Error::other("stored procedure validation not available"));
    }
    Result<void> validate_trigger(const StoredTrigger&) const override {
        return fail(Error::other("stored trigger validation not available"));
    }
    Result<void> check_trigger_against_catalog(const Catalog&, const StoredTrigger&) const override {
        return fail(Error::other("stored trigger validation not available"));
    }
};

const ColumnDef* column_of(const Schema& schema, uint16_t id) {
    for (const ColumnDef& column : schema.columns) {
        if (column.id == id) return &column;
    }
    return nullptr;
}

bool has_column(const Schema& schema, uint16_t id) { return column_of(schema, id) != nullptr; }

const ColumnDef* first_primary_key(const Schema& schema) {
    for (const ColumnDef& column : schema.columns) {
        if (column.flags.primary_key()) return &column;
    }
    return nullptr;
}

bool only_white_space(std::string_view text) {
    // Unicode white space: the ASCII set, NEL, NBSP and the other spaces of
    // U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == ' ' || (byte >= 0x09 && byte <= 0x0d)) {
            ++i;
            continue;
        }
        auto at = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0; };
        if (byte == 0xc2 && (at(1) == 0x85 || at(1) == 0xa0)) {
            i += 2;
            continue;
        }
        if (byte == 0xe1 && at(1) == 0x9a && at(2) == 0x80) {
            i += 3;
            continue;
        }
        if (byte == 0xe2 && at(1) == 0x80 && ((at(2) >= 0x80 && at(2) <= 0x8a) || at(2) == 0xa8 || at(2) == 0xa9 || at(2) == 0xaf)) {
            i += 3;
            continue;
        }
        if (byte == 0xe2 && at(1) == 0x81 && at(2) == 0x9f) {
            i += 3;
            continue;
        }
        if (byte == 0xe3 && at(1) == 0x80 && at(2) == 0x80) {
            i += 3;
            continue;
        }
        return false;
    }
    return true;
}

Result<void> schema_error(std::string text) { return fail(Error::schema(std::move(text))); }

Result<void> check_tables(const Catalog& catalog, NameSet& active) {
    std::set<uint64_t> ids;
    std::optional<uint64_t> largest;
    for (const CatalogEntry& entry : catalog.tables) {
        if (!ids.insert(entry.table_id).second) {
            return schema_error(fmt::format("catalog contains duplicate table id {}", entry.table_id));
        }
        largest = std::max(largest.value_or(0), entry.table_id);
        if (entry.name.empty() || entry.created_epoch > catalog.db_epoch) {
            return schema_error(fmt::format("catalog table {} has invalid name or creation epoch", entry.table_id));
        }
        if (auto valid = validate_schema(entry.schema); !valid) return valid;
        if (entry.is_live()) {
            if (!active.insert(entry.name).second) {
                return schema_error(fmt::format("catalog contains duplicate active table name {}", entry.name));
            }
        } else if (const auto* dropped = std::get_if<DroppedTable>(&entry.state)) {
            if (dropped->at_epoch < entry.created_epoch || dropped->at_epoch > catalog.db_epoch) {
                return schema_error(
                    fmt::format("catalog table {} has invalid drop epoch {}", entry.table_id, dropped->at_epoch));
            }
        } else if (const BuildingTable* building = entry.building()) {
            if (building->intended_name.empty() || building->query_id.empty()) {
                return schema_error(fmt::format("building table {} has empty identity fields", entry.table_id));
            }
            if (!active.insert(entry.name).second) {
                return schema_error(
                    fmt::format("catalog contains duplicate active/building table name {}", entry.name));
            }
            if (building->replaces_table_id == entry.table_id) {
                return schema_error("building table cannot replace itself");
            }
        }
    }
    if (largest) {
        if (*largest == std::numeric_limits<uint64_t>::max()) {
            return fail(table_id_namespace_exhausted());
        }
        if (catalog.next_table_id <= *largest) {
            return schema_error(
                fmt::format("catalog next_table_id {} precedes required {}", catalog.next_table_id, *largest + 1));
        }
    }
    for (const CatalogEntry& entry : catalog.tables) {
        const BuildingTable* building = entry.building();
        if (building == nullptr || !building->replaces_table_id) continue;
        if (!ids.contains(*building->replaces_table_id)) {
            return schema_error(fmt::format("building table {} replaces unknown table {}", entry.table_id,
                                            *building->replaces_table_id));
        }
    }
    return {};
}

Result<void> check_foreign_keys(const Catalog& catalog) {
    for (const CatalogEntry& entry : catalog.tables) {
        if (entry.is_dropped()) continue;
        for (const ForeignKey& key : entry.schema.constraints.foreign_keys) {
            const CatalogEntry* referenced = find_live_table(catalog.tables, key.ref_table);
            if (referenced == nullptr) {
                return schema_error(
                    fmt::format("foreign key {} references unknown live table {}", key.name, key.ref_table));
            }
            const Schema& target = referenced->schema;
            bool unique = std::any_of(target.constraints.uniques.begin(), target.constraints.uniques.end(),
                                      [&](const UniqueConstraint& u) { return u.columns == key.ref_columns; });
            if (!unique && key.ref_columns.size() == 1) {
                const ColumnDef* pk = first_primary_key(target);
                unique = pk != nullptr && pk->id == key.ref_columns[0];
            }
            if (!unique) return schema_error(fmt::format("foreign key {} does not reference a unique key", key.name));
            const std::size_t pairs = std::min(key.columns.size(), key.ref_columns.size());
            for (std::size_t i = 0; i < pairs; ++i) {
                const ColumnDef* local = column_of(entry.schema, key.columns[i]);
                const ColumnDef* remote = column_of(target, key.ref_columns[i]);
                // TypeId equality compares the variant and its parameters.
                if (local == nullptr || remote == nullptr || !(local->ty == remote->ty)) {
                    return schema_error(fmt::format("foreign key {} has missing or incompatible columns", key.name));
                }
            }
        }
    }
    return {};
}

Result<void> unknown_column(uint16_t id) {
    return fail(Error::invalid_argument(fmt::format("unknown column id {}", id)));
}

Result<void> check_procedure_steps(const Catalog& catalog, const StoredProcedure& procedure) {
    for (const ProcedureStep& step : procedure.body.steps) {
        if (step.kind == ProcedureStepKind::SqlQuery) continue;
        const CatalogEntry* table = find_live_table(catalog.tables, step.table);
        if (table == nullptr) {
            return schema_error(fmt::format("procedure {} references unknown table {}", procedure.name, step.table));
        }
        const Schema& schema = table->schema;
        switch (step.kind) {
            case ProcedureStepKind::NativeQuery:
                for (const ProcedureCondition& condition : step.conditions) {
                    if (condition.kind == ProcedureConditionKind::Pk) {
                        if (first_primary_key(schema) == nullptr) {
                            return fail(Error::invalid_argument(
                                "procedure condition Pk references a table without a primary key"));
                        }
                    } else if (!has_column(schema, condition.column_id)) {
                        return unknown_column(condition.column_id);
                    }
                }
                if (step.projection) {
                    for (uint16_t id : *step.projection) {
                        if (!has_column(schema, id)) return unknown_column(id);
                    }
                }
                break;
            case ProcedureStepKind::Put:
            case ProcedureStepKind::Upsert:
                for (const ProcedureCell& cell : step.cells) {
                    if (!has_column(schema, cell.column_id)) return unknown_column(cell.column_id);
                }
                if (step.kind == ProcedureStepKind::Upsert && step.update_cells) {
                    for (const ProcedureCell& cell : *step.update_cells) {
                        if (!has_column(schema, cell.column_id)) return unknown_column(cell.column_id);
                    }
                }
                break;
            case ProcedureStepKind::DeleteByPk:
                if (first_primary_key(schema) == nullptr) {
                    return schema_error(
                        fmt::format("procedure {} deletes by primary key on table without one", procedure.name));
                }
                break;
            case ProcedureStepKind::DeleteRows:
            case ProcedureStepKind::SqlQuery:
                break;
        }
    }
    return {};
}

bool valid_outputs(const IncrementalAggregateView& plan, const Schema& view, const Schema& source) {
    if (plan.checkpoint_event_id.empty() || !has_column(view, plan.group_output_column) ||
        !has_column(view, plan.count_output_column)) {
        return false;
    }
    const auto counts = std::count_if(plan.outputs.begin(), plan.outputs.end(), [](const IncrementalAggregateOutput& o) {
        return std::holds_alternative<CountAggregate>(o.kind);
    });
    if (counts != 1) return false;
    std::set<uint16_t> used;
    for (const IncrementalAggregateOutput& output : plan.outputs) {
        if (!has_column(view, output.output_column) || output.output_column == plan.group_output_column ||
            !used.insert(output.output_column).second) {
            return false;
        }
        if (const auto* sum = std::get_if<SumAggregate>(&output.kind)) {
            if (!has_column(source, sum->source_column)) return false;
        } else if (output.output_column != plan.count_output_column) {
            return false;
        }
    }
    return true;
}

Result<void> check_materialized_views(const Catalog& catalog) {
    NameSet names;
    for (const MaterializedViewEntry& view : catalog.materialized_views) {
        const CatalogEntry* table = find_live_table(catalog.tables, view.name);
        if (table == nullptr) return schema_error(fmt::format("materialized view {} has no live table", view.name));
        if (view.name.empty() || only_white_space(view.query) || view.last_refresh_epoch > catalog.db_epoch ||
            !names.insert(view.name).second) {
            return schema_error(fmt::format("materialized view {} has no unique live table", view.name));
        }
        if (!view.incremental) continue;
        const IncrementalAggregateView& plan = *view.incremental;
        const CatalogEntry* source = find_live_table(catalog.tables, plan.source_table);
        if (source == nullptr) {
            return schema_error(
                fmt::format("materialized view {} references missing source {}", view.name, plan.source_table));
        }
        if (source->table_id != plan.source_table_id || !has_column(source->schema, plan.group_column)) {
            return schema_error(fmt::format("materialized view {} has invalid incremental source", view.name));
        }
        if (!valid_outputs(plan, table->schema, source->schema)) {
            return schema_error(fmt::format("materialized view {} has invalid incremental outputs", view.name));
        }
    }
    return {};
}

// Each stored routine by its own rules, then its epochs (updated no earlier
// than created, neither past the catalog's) and its unique name, then by its
// references into the catalog.
template <typename Entry, typename Routine, typename OwnRules, typename CatalogRules>
Result<void> check_routines(const Catalog& catalog, const std::vector<Entry>& entries, Routine Entry::*routine_of,
                            std::string_view what, OwnRules own_rules, CatalogRules catalog_rules) {
    NameSet names;
    for (const Entry& entry : entries) {
        const Routine& routine = entry.*routine_of;
        if (auto ok = own_rules(routine); !ok) return ok;
        if (routine.updated_epoch < routine.created_epoch || routine.updated_epoch > catalog.db_epoch ||
            !names.insert(routine.name).second) {
            return schema_error(fmt::format("invalid or duplicate {} {}", what, routine.name));
        }
        if (auto ok = catalog_rules(routine); !ok) return ok;
    }
    return {};
}

}  // namespace

const CatalogRecordChecks& unavailable_record_checks() {
    static const UnavailableChecks checks;
    return checks;
}

Result<void> validate_catalog(const Catalog& catalog, const CatalogRecordChecks& checks) {
    NameSet active;
    if (auto ok = check_tables(catalog, active); !ok) return ok;
    if (auto ok = check_foreign_keys(catalog); !ok) return ok;
    // External tables are carried unread until their component lands: their
    // own check stands for the declared-schema, constraint and name rules.
    for (const ExternalTableEntry& external : catalog.external_tables) {
        if (auto ok = checks.validate_external_table(external); !ok) return ok;
    }
    if (auto ok = check_routines(
            catalog, catalog.procedures, &ProcedureEntry::procedure, "procedure",
            [&](const StoredProcedure& procedure) { return checks.validate_procedure(procedure); },
            [&](const StoredProcedure& procedure) { return check_procedure_steps(catalog, procedure); });
        !ok) {
        return ok;
    }
    if (auto ok = check_routines(
            catalog, catalog.triggers, &TriggerEntry::trigger, "trigger",
            [&](const StoredTrigger& trigger) { return checks.validate_trigger(trigger); },
            [&](const StoredTrigger& trigger) { return checks.check_trigger_against_catalog(catalog, trigger); });
        !ok) {
        return ok;
    }
    if (auto ok = check_materialized_views(catalog); !ok) return ok;
    const CatalogSecurityReader view(catalog);
    if (auto ok = validate_security_catalog(view, catalog.security); !ok) return ok;
    return validate_users_and_roles(view);
}

Result<void> validate_table_references(const Catalog& catalog) {
    if (auto ok = check_foreign_keys(catalog); !ok) return ok;
    return check_materialized_views(catalog);
}

}  // namespace rerazuder::core
