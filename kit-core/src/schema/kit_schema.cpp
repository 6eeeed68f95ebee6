#include "kit-core/src/schema/kit_schema.h"

#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "platform/include/expected.h"

namespace rerazuder::kit {

namespace {

using Kind = SchemaBuildErrorKind;

tl::unexpected<SchemaBuildError> failure(SchemaBuildError error) {
    return tl::unexpected<SchemaBuildError>(std::move(error));
}

tl::unexpected<SchemaBuildError> generated_invalid(const Table& table, const Column& column,
                                                   std::string reason) {
    return failure({Kind::InvalidGeneratedEmbedding, table.name, column.name, {}, 0,
                    std::move(reason)});
}

bool has_separator(std::string_view name) { return name.find(':') != std::string_view::npos; }

// Pass 1: a unique index whose column list no declared or earlier derived
// constraint has becomes a constraint of its own.
void derive_unique_constraints(Table& table) {
    std::vector<UniqueConstraint> derived;
    for (const Index& index : table.indexes) {
        if (!index.unique) continue;
        bool covered = false;
        for (const UniqueConstraint& uc : table.unique_constraints) {
            covered = covered || uc.columns == index.columns;
        }
        for (const UniqueConstraint& uc : derived) covered = covered || uc.columns == index.columns;
        if (!covered) derived.push_back({index.name, index.columns});
    }
    for (UniqueConstraint& uc : derived) table.unique_constraints.push_back(std::move(uc));
}

tl::expected<void, SchemaBuildError> check_columns(const Table& table) {
    std::unordered_map<std::string_view, uint32_t> ids_by_name;
    std::unordered_map<uint32_t, std::string_view> names_by_id;
    ids_by_name.reserve(table.columns.size());
    names_by_id.reserve(table.columns.size());
    for (const Column& column : table.columns) {
        if (ids_by_name.contains(column.name)) {
            return failure({Kind::DuplicateColumnName, table.name, column.name, {}, 0, {}});
        }
        if (names_by_id.contains(column.id)) {
            return failure({Kind::DuplicateColumnId, table.name, {}, {}, column.id, {}});
        }
        if (column.embedding_source) {
            if (column.storage_type != StorageType::Embedding) {
                return failure(
                    {Kind::EmbeddingSourceOnNonEmbeddingColumn, table.name, column.name, {}, 0, {}});
            }
            if (column.embedding_source->kind != EmbeddingSourceKind::SuppliedByApplication &&
                column.embedding_dim.value_or(0) == 0) {
                return failure({Kind::EmbeddingDimRequired, table.name, column.name, {}, 0, {}});
            }
        }
        if (column.default_value && column.default_value->kind == ColumnDefaultKind::Now &&
            !keeps_now_default(column.storage_type)) {
            return failure({Kind::NowDefaultNotKept, table.name, column.name,
                            std::string(storage_type_json_name(column.storage_type)), 0, {}});
        }
        ids_by_name.emplace(column.name, column.id);
        names_by_id.emplace(column.id, column.name);
    }
    for (const Column& column : table.columns) {
        if (!column.embedding_source ||
            column.embedding_source->kind != EmbeddingSourceKind::ConfiguredModel) {
            continue;
        }
        const EmbeddingSource& s = *column.embedding_source;
        if (s.provider_id.empty() || s.model_id.empty() || s.model_version.empty()) {
            return generated_invalid(table, column, "provider, model, and version are required");
        }
    }
    for (const Column& column : table.columns) {
        if (!column.embedding_source ||
            column.embedding_source->kind != EmbeddingSourceKind::GeneratedColumnSpec) {
            continue;
        }
        const GeneratedEmbeddingSpec& spec = column.embedding_source->spec;
        if (spec.provider_id.empty() || spec.model_id.empty() || spec.model_version.empty() ||
            spec.source_columns.empty()) {
            return generated_invalid(table, column,
                                     "provider, model, version, and source columns are required");
        }
        if (!column.embedding_dim || *column.embedding_dim != spec.dimension) {
            return generated_invalid(table, column, "spec dimension must match embedding_dim");
        }
        std::unordered_set<uint32_t> seen;
        for (uint32_t source : spec.source_columns) {
            if (source == column.id || !seen.insert(source).second || !names_by_id.contains(source)) {
                return generated_invalid(
                    table, column, "source columns must exist, be unique, and exclude the target");
            }
        }
    }
    return {};
}

tl::expected<void, SchemaBuildError> check_references(
    const Table& table, const std::unordered_map<std::string, uint64_t>& tables_by_name) {
    auto has = [&table](const std::string& name) { return table.column(name) != nullptr; };
    for (const std::string& name : table.primary_key) {
        if (!has(name)) return failure({Kind::UnknownPrimaryKeyColumn, table.name, name, {}, 0, {}});
    }
    for (const Index& index : table.indexes) {
        for (const std::string& name : index.columns) {
            if (!has(name)) {
                return failure({Kind::UnknownIndexColumn, table.name, name, index.name, 0, {}});
            }
        }
    }
    for (const UniqueConstraint& uc : table.unique_constraints) {
        if (has_separator(uc.name)) {
            return failure({Kind::SeparatorInConstraintName, table.name, {}, uc.name, 0, {}});
        }
        for (const std::string& name : uc.columns) {
            if (!has(name)) return failure({Kind::UnknownUniqueColumn, table.name, name, uc.name, 0, {}});
        }
    }
    for (const ForeignKey& fk : table.foreign_keys) {
        for (const std::string& name : fk.columns) {
            if (!has(name)) {
                return failure({Kind::UnknownForeignKeyColumn, table.name, name, fk.name, 0, {}});
            }
        }
        if (!tables_by_name.contains(fk.references_table)) {
            return failure(
                {Kind::UnknownReferencedTable, table.name, fk.references_table, fk.name, 0, {}});
        }
    }
    return {};
}

}  // namespace

std::string SchemaBuildError::message() const {
    switch (kind) {
        case Kind::DuplicateTableName: return fmt::format("duplicate table name \"{}\"", table);
        case Kind::DuplicateTableId: return fmt::format("duplicate table id {}", id);
        case Kind::DuplicateColumnName:
            return fmt::format("duplicate column name \"{}\" in table \"{}\"", column, table);
        case Kind::DuplicateColumnId:
            return fmt::format("duplicate column id {} in table \"{}\"", id, table);
        case Kind::UnknownPrimaryKeyColumn:
            return fmt::format("primary key column \"{}\" not found in table \"{}\"", column, table);
        case Kind::UnknownIndexColumn:
            return fmt::format("index \"{}\" references unknown column \"{}\" in table \"{}\"", object,
                               column, table);
        case Kind::UnknownUniqueColumn:
            return fmt::format(
                "unique constraint \"{}\" references unknown column \"{}\" in table \"{}\"", object,
                column, table);
        case Kind::UnknownForeignKeyColumn:
            return fmt::format("foreign key \"{}\" references unknown column \"{}\" in table \"{}\"",
                               object, column, table);
        case Kind::UnknownReferencedTable:
            return fmt::format("foreign key \"{}\" references unknown table \"{}\"", object, column);
        case Kind::EmbeddingSourceOnNonEmbeddingColumn:
            return fmt::format(
                "column \"{}\" on table \"{}\" sets embedding_source but is not an embedding column",
                column, table);
        case Kind::EmbeddingDimRequired:
            return fmt::format(
                "embedding column \"{}\" on table \"{}\" with LocalModel/GeneratedColumn source "
                "requires embedding_dim > 0",
                column, table);
        case Kind::InvalidGeneratedEmbedding:
            return fmt::format("generated embedding column \"{}\" on table \"{}\" is invalid: {}",
                               column, table, reason);
        case Kind::SeparatorInTableName:
            return fmt::format("table name \"{}\" must not contain ':'", table);
        case Kind::SeparatorInConstraintName:
            return fmt::format("unique constraint name \"{}\" in table \"{}\" must not contain ':'",
                               object, table);
        case Kind::NowDefaultNotKept:
            return fmt::format("column \"{}\" on table \"{}\": storage type {} cannot keep a now default", column,
                               table, object);
    }
    return {};
}

const Column* Table::column(std::string_view wanted) const {
    for (const Column& c : columns) {
        if (c.name == wanted) return &c;
    }
    return nullptr;
}

bool Table::is_primary_key_column(const Column& c) const {
    if (c.primary_key) return true;
    for (const std::string& name : primary_key) {
        if (name == c.name) return true;
    }
    return false;
}

tl::expected<Schema, SchemaBuildError> Schema::from_tables(std::vector<Table> tables) {
    for (Table& table : tables) derive_unique_constraints(table);

    Schema schema;
    schema.by_name_.reserve(tables.size());
    schema.by_id_.reserve(tables.size());
    for (uint64_t p = 0; p < tables.size(); ++p) {
        const Table& table = tables[p];
        if (has_separator(table.name)) {
            return failure({Kind::SeparatorInTableName, table.name, {}, {}, 0, {}});
        }
        if (schema.by_name_.contains(table.name)) {
            return failure({Kind::DuplicateTableName, table.name, {}, {}, 0, {}});
        }
        if (schema.by_id_.contains(table.id)) {
            return failure({Kind::DuplicateTableId, {}, {}, {}, table.id, {}});
        }
        schema.by_name_.emplace(table.name, p);
        schema.by_id_.emplace(table.id, p);
    }
    for (const Table& table : tables) {
        if (auto ok = check_columns(table); !ok) return failure(std::move(ok.error()));
        if (auto ok = check_references(table, schema.by_name_); !ok) {
            return failure(std::move(ok.error()));
        }
    }
    schema.tables_ = std::move(tables);
    return schema;
}

const Table* Schema::table(std::string_view name) const {
    if (by_name_.empty()) return nullptr;
    auto it = by_name_.find(std::string(name));
    if (it == by_name_.end()) return nullptr;
    if (it->second >= tables_.size()) platform::invariant_failed("table position beyond the schema");
    return &tables_[it->second];
}

bool Schema::rename_table(std::string_view from, std::string_view to) {
    if (from == to) return table(from) != nullptr;
    auto it = by_name_.find(std::string(from));
    if (it == by_name_.end() || by_name_.contains(std::string(to))) return false;
    const uint64_t position = it->second;
    by_name_.erase(it);
    by_name_.emplace(std::string(to), position);
    tables_[position].name = std::string(to);
    return true;
}

}  // namespace rerazuder::kit
