// Constructors and small lookups of the schema records.

#include <array>

#include "core/src/schema/schema.h"

namespace rerazuder::core {

EmbeddingSource EmbeddingSource::local_model(std::string model_id) {
    EmbeddingSource out;
    out.kind = EmbeddingSourceKind::LocalModel;
    out.model_id = std::move(model_id);
    return out;
}

EmbeddingSource EmbeddingSource::generated_column(std::string provider) {
    EmbeddingSource out;
    out.kind = EmbeddingSourceKind::GeneratedColumn;
    out.provider = std::move(provider);
    return out;
}

EmbeddingSource EmbeddingSource::configured_model(std::string provider_id, std::string model_id,
                                                  std::string model_version) {
    EmbeddingSource out;
    out.kind = EmbeddingSourceKind::ConfiguredModel;
    out.provider_id = std::move(provider_id);
    out.model_id = std::move(model_id);
    out.model_version = std::move(model_version);
    return out;
}

EmbeddingSource EmbeddingSource::generated_column_spec(GeneratedEmbeddingSpec spec) {
    EmbeddingSource out;
    out.kind = EmbeddingSourceKind::GeneratedColumnSpec;
    out.spec = std::move(spec);
    return out;
}

bool is_binary_check_expr(CheckExprKind kind) {
    switch (kind) {
        case CheckExprKind::True:
        case CheckExprKind::Col:
        case CheckExprKind::Lit:
        case CheckExprKind::IsNull:
        case CheckExprKind::IsNotNull:
        case CheckExprKind::Not:
        case CheckExprKind::Regex: return false;
        default: return true;
    }
}

CheckExpr CheckExpr::col(uint16_t column) {
    CheckExpr out;
    out.kind = CheckExprKind::Col;
    out.column = column;
    return out;
}

CheckExpr CheckExpr::lit(Value value) {
    CheckExpr out;
    out.kind = CheckExprKind::Lit;
    out.literal = std::move(value);
    return out;
}

CheckExpr CheckExpr::is_null(uint16_t column) {
    CheckExpr out = col(column);
    out.kind = CheckExprKind::IsNull;
    return out;
}

CheckExpr CheckExpr::is_not_null(uint16_t column) {
    CheckExpr out = col(column);
    out.kind = CheckExprKind::IsNotNull;
    return out;
}

CheckExpr CheckExpr::binary(CheckExprKind kind, CheckExpr left, CheckExpr right) {
    CheckExpr out;
    out.kind = kind;
    out.operands.push_back(std::move(left));
    out.operands.push_back(std::move(right));
    return out;
}

CheckExpr CheckExpr::negate(CheckExpr operand) {
    CheckExpr out;
    out.kind = CheckExprKind::Not;
    out.operands.push_back(std::move(operand));
    return out;
}

CheckExpr CheckExpr::regex(uint16_t column, std::string pattern, bool negated,
                           bool case_insensitive) {
    CheckExpr out;
    out.kind = CheckExprKind::Regex;
    out.column = column;
    out.pattern = std::move(pattern);
    out.negated = negated;
    out.case_insensitive = case_insensitive;
    return out;
}

const ColumnDef* Schema::find_column(uint16_t id) const {
    for (const ColumnDef& column : columns) {
        if (column.id == id) return &column;
    }
    return nullptr;
}

const ColumnDef* Schema::primary_key_column() const {
    for (const ColumnDef& column : columns) {
        if (column.flags.primary_key()) return &column;
    }
    return nullptr;
}

}  // namespace rerazuder::core
