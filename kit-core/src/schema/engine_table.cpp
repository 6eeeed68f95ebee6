#include "kit-core/src/schema/engine_table.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "core/include/schema.h"
#include "kit-core/src/cell_value.h"

namespace rerazuder::kit {

namespace {

constexpr uint32_t kMaxEngineColumnId = std::numeric_limits<uint16_t>::max();
constexpr uint16_t kMaxConstraintId = std::numeric_limits<uint16_t>::max();

KitResult<uint16_t> engine_column_id(const Table& table, const Column& column, uint32_t id) {
    if (id > kMaxEngineColumnId) {
        return kit_fail(KitError::validation(
            fmt::format("column \"{}\" of table \"{}\" refers to column id {}, above the largest "
                        "engine column id {}",
                        column.name, table.name, id, kMaxEngineColumnId)));
    }
    return static_cast<uint16_t>(id);
}

KitResult<core::EmbeddingSource> engine_embedding_source(const Table& table, const Column& column,
                                                         const EmbeddingSource& source) {
    switch (source.kind) {
        case EmbeddingSourceKind::SuppliedByApplication:
            return core::EmbeddingSource::supplied_by_application();
        case EmbeddingSourceKind::LocalModel: return core::EmbeddingSource::local_model(source.model_id);
        case EmbeddingSourceKind::ConfiguredModel:
            return core::EmbeddingSource::configured_model(source.provider_id, source.model_id,
                                                           source.model_version);
        case EmbeddingSourceKind::GeneratedColumn:
            return core::EmbeddingSource::generated_column(source.provider);
        case EmbeddingSourceKind::GeneratedColumnSpec: break;
    }
    const GeneratedEmbeddingSpec& kit = source.spec;
    core::GeneratedEmbeddingSpec spec;
    spec.provider_id = kit.provider_id;
    spec.model_id = kit.model_id;
    spec.model_version = kit.model_version;
    for (uint32_t id : kit.source_columns) {
        auto engine_id = engine_column_id(table, column, id);
        if (!engine_id) return kit_fail(std::move(engine_id.error()));
        spec.source_columns.push_back(*engine_id);
    }
    spec.input_template = kit.input_template;
    spec.dimension = kit.dimension;
    spec.normalization = kit.normalization;
    spec.failure_policy = kit.failure_policy;
    return core::EmbeddingSource::generated_column_spec(std::move(spec));
}

// The engine holds at most one key column. A composite key is the kit's
// own (through its unique key): flagging one of its columns would let the
// engine's key index merge rows that differ in another key column.
bool sole_key_column(const Table& table, const Column& column) {
    if (!table.is_primary_key_column(column)) return false;
    for (const Column& other : table.columns) {
        if (&other != &column && table.is_primary_key_column(other)) return false;
    }
    return true;
}

core::CheckExpr eq_text(uint16_t column, const std::string& text) {
    return core::CheckExpr::binary(core::CheckExprKind::Eq, core::CheckExpr::col(column),
                                   core::CheckExpr::lit(core::Value::bytes(
                                       std::vector<uint8_t>(text.begin(), text.end()))));
}

core::CheckExprKind engine_compare(CompareOp op) {
    switch (op) {
        case CompareOp::Eq: return core::CheckExprKind::Eq;
        case CompareOp::Ne: return core::CheckExprKind::Ne;
        case CompareOp::Lt: return core::CheckExprKind::Lt;
        case CompareOp::Le: return core::CheckExprKind::Le;
        case CompareOp::Gt: return core::CheckExprKind::Gt;
        case CompareOp::Ge: return core::CheckExprKind::Ge;
    }
    return core::CheckExprKind::Eq;
}

// The parser bounds the tree's depth, so this recursion is bounded too.
KitResult<core::CheckExpr> engine_predicate(const CheckPredicate& p, const Table& table) {
    switch (p.kind) {
        case CheckPredicateKind::Compare: {
            auto left = engine_check_operand(p.left, table);
            if (!left) return left;
            auto right = engine_check_operand(p.right, table);
            if (!right) return right;
            return core::CheckExpr::binary(engine_compare(p.op), std::move(*left), std::move(*right));
        }
        case CheckPredicateKind::And:
        case CheckPredicateKind::Or: {
            auto left = engine_predicate(p.children[0], table);
            if (!left) return left;
            auto right = engine_predicate(p.children[1], table);
            if (!right) return right;
            const auto kind = p.kind == CheckPredicateKind::And ? core::CheckExprKind::And
                                                                : core::CheckExprKind::Or;
            return core::CheckExpr::binary(kind, std::move(*left), std::move(*right));
        }
        case CheckPredicateKind::Not: {
            auto inner = engine_predicate(p.children[0], table);
            if (!inner) return inner;
            return core::CheckExpr::negate(std::move(*inner));
        }
    }
    return core::CheckExpr::always_true();
}

// Ids count up from 1 and stop at the largest; the table is refused before
// two constraints would share it.
class CheckList {
public:
    explicit CheckList(const Table& table) : table_(table) {}

    KitResult<void> add(std::string name, core::CheckExpr expr) {
        if (checks_.size() >= kMaxConstraintId) {
            return kit_fail(KitError::validation(fmt::format(
                "table \"{}\" has more than {} check constraints", table_.name, kMaxConstraintId)));
        }
        const auto id = static_cast<uint16_t>(checks_.size() + 1);
        checks_.push_back({id, std::move(name), std::move(expr)});
        return {};
    }

    std::vector<core::CheckConstraint> take() { return std::move(checks_); }

private:
    const Table& table_;
    std::vector<core::CheckConstraint> checks_;
};

KitResult<void> add_column_rules(const Table& table, CheckList& checks) {
    for (const Column& column : table.columns) {
        const bool has_enum = column.enum_values && !column.enum_values->empty();
        if (!has_enum && !column.regex) continue;
        auto id = engine_column_id(table, column, column.id);
        if (!id) return kit_fail(std::move(id.error()));
        if (has_enum) {
            const std::vector<std::string>& texts = *column.enum_values;
            core::CheckExpr expr = eq_text(*id, texts[0]);
            for (std::size_t i = 1; i < texts.size(); ++i) {
                expr = core::CheckExpr::binary(core::CheckExprKind::Or, std::move(expr),
                                               eq_text(*id, texts[i]));
            }
            if (auto ok = checks.add(column.name + "_enum", std::move(expr)); !ok) return ok;
        }
        if (column.regex) {
            auto ok = checks.add(column.name + "_regex",
                                 core::CheckExpr::regex(*id, *column.regex, false, false));
            if (!ok) return ok;
        }
    }
    return {};
}

}  // namespace

KitResult<core::CheckExpr> engine_check_operand(const CheckOperand& operand, const Table& table) {
    switch (operand.kind) {
        case CheckOperandKind::ColumnRef: {
            const Column* column = table.column(operand.text);
            if (column == nullptr) {
                return kit_fail(KitError::validation("check expression references unknown column " +
                                                     operand.text));
            }
            auto id = engine_column_id(table, *column, column->id);
            if (!id) return kit_fail(std::move(id.error()));
            return core::CheckExpr::col(*id);
        }
        case CheckOperandKind::Number: {
            const double v = operand.number;
            constexpr double two_63 = 9223372036854775808.0;
            if (std::trunc(v) == v && std::fabs(v) <= two_63) {
                // 2^63 has no int64; it saturates rather than overflow the cast.
                const int64_t i = v >= two_63 ? std::numeric_limits<int64_t>::max()
                                              : static_cast<int64_t>(v);
                return core::CheckExpr::lit(core::Value::int64(i));
            }
            return core::CheckExpr::lit(core::Value::float64(v));
        }
        case CheckOperandKind::Str:
            return core::CheckExpr::lit(
                core::Value::bytes(std::vector<uint8_t>(operand.text.begin(), operand.text.end())));
        case CheckOperandKind::Bool: return core::CheckExpr::lit(core::Value::boolean(operand.boolean));
        case CheckOperandKind::Null: return core::CheckExpr::lit(core::Value::null());
    }
    return core::CheckExpr::lit(core::Value::null());
}

KitResult<core::ColumnDef> engine_column_def(const Table& table, const Column& column) {
    auto id = engine_column_id(table, column, column.id);
    if (!id) return kit_fail(std::move(id.error()));
    core::ColumnDef def;
    def.id = *id;
    def.name = column.name;
    def.ty = column.enum_values ? core::TypeId::enumeration(*column.enum_values)
                                : engine_type_of(column.storage_type, column.embedding_dim.value_or(0));
    if (column.nullable) def.flags.bits |= 1;
    if (sole_key_column(table, column)) def.flags.bits |= 2;
    // 0x04 records the kit's flag; the engine encrypts only columns carrying
    // 0x08, so an encrypted column carries it too, or its values would be
    // stored in the clear.
    if (column.encrypted) def.flags.bits |= 4 | core::ColumnFlags::kEncrypted;
    if (column.encrypted_indexable) def.flags.bits |= core::ColumnFlags::kEncrypted;
    if (column.default_value) {
        const ColumnDefault& d = *column.default_value;
        if (d.kind == ColumnDefaultKind::Static) {
            // A payload the column's type cannot take gives no engine default.
            auto value = json_to_cell_value(d.value, column.storage_type);
            if (value && (d.value.is_null() || storage_type_takes(column.storage_type, d.value))) {
                def.default_value = core::DefaultExpr::static_value(std::move(*value));
            }
        } else if (d.kind == ColumnDefaultKind::Now) {
            // The kit fills `now` itself (the schema refuses a storage type
            // that cannot keep one); the engine keeps its own only where its
            // column type takes one (a timestamp_nanos column is an engine
            // int64, which does not).
            const core::TypeKind kind = def.ty.kind();
            if (kind == core::TypeKind::Bytes || kind == core::TypeKind::Date64) {
                def.default_value = core::DefaultExpr::now();
            }
        } else if (d.kind == ColumnDefaultKind::Uuid) {
            def.default_value = core::DefaultExpr::uuid();
        }
    }
    if (column.embedding_source) {
        auto source = engine_embedding_source(table, column, *column.embedding_source);
        if (!source) return kit_fail(std::move(source.error()));
        def.embedding_source = std::move(*source);
    }
    return def;
}

KitResult<std::vector<core::IndexDef>> engine_index_defs(const Table& table, const Index& index) {
    std::vector<core::IndexDef> defs;
    defs.reserve(index.columns.size());
    for (const std::string& name : index.columns) {
        const Column* column = table.column(name);
        if (column == nullptr) {
            return kit_fail(KitError::validation("index " + index.name +
                                                 " references unknown column " + name));
        }
        auto id = engine_column_id(table, *column, column->id);
        if (!id) return kit_fail(std::move(id.error()));
        core::IndexDef def;
        def.name = index.name + "_" + name;
        def.column_id = *id;
        def.kind = engine_index_kind(index.kind);
        def.predicate = index.predicate;
        def.options = engine_index_options(index);
        defs.push_back(std::move(def));
    }
    return defs;
}

KitResult<core::CheckExpr> engine_check_expr(std::string_view text, const Table& table) {
    auto parsed = parse_check_expr(text);
    if (!parsed) return kit_fail(KitError::validation(std::move(parsed.error())));
    auto expr = engine_predicate(*parsed, table);
    if (!expr) return expr;
    if (auto patterns = core::validate_check_patterns(*expr); !patterns) {
        return kit_fail(kit_error_from_core_error(patterns.error()));
    }
    return expr;
}

KitResult<core::Schema> engine_table_schema(const Table& table) {
    core::Schema schema;
    schema.schema_id = table.id;
    schema.columns.reserve(table.columns.size());
    for (const Column& column : table.columns) {
        auto def = engine_column_def(table, column);
        if (!def) return kit_fail(std::move(def.error()));
        schema.columns.push_back(std::move(*def));
    }
    CheckList checks(table);
    if (auto ok = add_column_rules(table, checks); !ok) return kit_fail(std::move(ok.error()));
    for (const CheckConstraint& check : table.check_constraints) {
        auto expr = engine_check_expr(check.expr, table);
        if (!expr) return kit_fail(std::move(expr.error()));
        if (auto ok = checks.add(check.name, std::move(*expr)); !ok) return kit_fail(std::move(ok.error()));
    }
    for (const Column& column : table.columns) {
        if (!column.check_expr) continue;
        auto expr = engine_check_expr(*column.check_expr, table);
        if (!expr) return kit_fail(std::move(expr.error()));
        if (auto ok = checks.add(column.name + "_check", std::move(*expr)); !ok) {
            return kit_fail(std::move(ok.error()));
        }
    }
    for (const Index& index : table.indexes) {
        auto defs = engine_index_defs(table, index);
        if (!defs) return kit_fail(std::move(defs.error()));
        for (core::IndexDef& def : *defs) schema.indexes.push_back(std::move(def));
    }
    for (const UniqueConstraint& uc : table.unique_constraints) {
        for (const std::string& name : uc.columns) {
            const Column* column = table.column(name);
            if (column == nullptr) continue;
            auto id = engine_column_id(table, *column, column->id);
            if (!id) return kit_fail(std::move(id.error()));
            core::IndexDef def;
            def.name = "uq_" + uc.name + "_" + name;
            def.column_id = *id;
            def.kind = core::IndexKind::Bitmap;
            schema.indexes.push_back(std::move(def));
        }
    }
    schema.constraints.checks = checks.take();
    // A check the engine's schema file could not read back is refused here,
    // with the engine's own reason.
    if (auto stored = core::validate_schema_persistable(schema); !stored) {
        return kit_fail(kit_error_from_core_error(stored.error()));
    }
    return schema;
}

}  // namespace rerazuder::kit
