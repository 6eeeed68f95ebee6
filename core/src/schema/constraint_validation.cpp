#include "core/src/schema/constraint_validation.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "core/src/regex/regex_pattern.h"

namespace rerazuder::core {

namespace {

// Non-empty, no repeat, every id a column of the table.
bool valid_column_list(const Schema& schema, const std::vector<uint16_t>& columns) {
    if (columns.empty()) return false;
    std::set<uint16_t> seen;
    for (uint16_t id : columns) {
        if (!seen.insert(id).second || schema.find_column(id) == nullptr) return false;
    }
    return true;
}

bool has_repeat(const std::vector<uint16_t>& ids) {
    std::set<uint16_t> seen;
    return std::any_of(ids.begin(), ids.end(), [&](uint16_t id) { return !seen.insert(id).second; });
}

Result<void> validate_foreign_key(const Schema& schema, const ForeignKey& fk) {
    if (fk.ref_table.empty() || fk.columns.size() != fk.ref_columns.size() ||
        !valid_column_list(schema, fk.columns) || has_repeat(fk.ref_columns)) {
        return fail(Error::schema(fmt::format("foreign key {} has invalid columns", fk.name)));
    }
    if (fk.on_delete != FkAction::SetNull && fk.on_update != FkAction::SetNull) return {};
    for (uint16_t id : fk.columns) {
        if (!schema.find_column(id)->flags.nullable()) {
            return fail(Error::schema(
                fmt::format("foreign key {} uses SET NULL on a non-nullable column", fk.name)));
        }
    }
    return {};
}

// Walked with an explicit stack: an expression built outside the JSON readers
// may nest deeper than the call stack allows; the depth limit is checked
// after these rules.
template <class Visit>
Result<void> for_each_node(const CheckExpr& expr, Visit visit) {
    std::vector<const CheckExpr*> pending{&expr};
    while (!pending.empty()) {
        const CheckExpr* node = pending.back();
        pending.pop_back();
        if (auto ok = visit(*node); !ok) return ok;
        for (auto it = node->operands.rbegin(); it != node->operands.rend(); ++it) pending.push_back(&*it);
    }
    return {};
}

bool names_column(CheckExprKind kind) {
    return kind == CheckExprKind::Col || kind == CheckExprKind::IsNull ||
           kind == CheckExprKind::IsNotNull || kind == CheckExprKind::Regex;
}

Result<void> validate_check(const Schema& schema, const CheckConstraint& check) {
    if (auto ok = validate_check_patterns(check.expr); !ok) return ok;
    std::set<uint16_t> column_ids;
    for (const ColumnDef& column : schema.columns) column_ids.insert(column.id);
    return check_constraint_columns(check.expr, column_ids);
}

}  // namespace

Result<void> check_constraint_identity(std::set<uint16_t>& ids, std::set<std::string, std::less<>>& names,
                                       uint16_t id, std::string_view name) {
    if (name.empty() || !ids.insert(id).second || !names.emplace(name).second) {
        return fail(Error::schema("recovered schema contains duplicate or empty constraint identities"));
    }
    return {};
}

Result<void> validate_check_patterns(const CheckExpr& expr) {
    return for_each_node(expr, [](const CheckExpr& node) -> Result<void> {
        if (node.kind != CheckExprKind::Regex) return {};
        auto compiled = RegexPattern::compile(node.pattern, node.case_insensitive);
        if (compiled) return {};
        return fail(Error::invalid_argument(fmt::format("invalid regex pattern: {}", compiled.error().text())));
    });
}

Result<void> check_constraint_columns(const CheckExpr& expr, const std::set<uint16_t>& column_ids) {
    return for_each_node(expr, [&](const CheckExpr& node) -> Result<void> {
        if (names_column(node.kind) && !column_ids.contains(node.column)) {
            return fail(Error::schema(fmt::format("check constraint references unknown column {}", node.column)));
        }
        return {};
    });
}

Result<void> validate_table_constraints(const Schema& schema) {
    const TableConstraints& constraints = schema.constraints;
    std::set<uint16_t> ids;
    std::set<std::string, std::less<>> names;
    for (const UniqueConstraint& unique : constraints.uniques) {
        if (auto ok = check_constraint_identity(ids, names, unique.id, unique.name); !ok) return ok;
        if (!valid_column_list(schema, unique.columns)) {
            return fail(Error::schema(fmt::format("unique constraint {} has invalid columns", unique.name)));
        }
    }
    for (const ForeignKey& fk : constraints.foreign_keys) {
        if (auto ok = check_constraint_identity(ids, names, fk.id, fk.name); !ok) return ok;
        if (auto ok = validate_foreign_key(schema, fk); !ok) return ok;
    }
    for (const CheckConstraint& check : constraints.checks) {
        if (auto ok = check_constraint_identity(ids, names, check.id, check.name); !ok) return ok;
        if (auto ok = validate_check(schema, check); !ok) return ok;
    }
    return {};
}

}  // namespace rerazuder::core
