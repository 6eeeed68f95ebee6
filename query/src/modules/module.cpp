#include "query/src/modules/module.h"

#include <fmt/format.h>

#include "query/src/modules/external_rows.h"
#include "query/src/plan/printer.h"

namespace rerazuder::query::external {

namespace {

std::string_view op_name(CompareOp op) {
    switch (op) {
        case CompareOp::Eq: return "Eq";
        case CompareOp::NotEq: return "NotEq";
        case CompareOp::Gt: return "Gt";
        case CompareOp::GtEq: return "GtEq";
        case CompareOp::Lt: return "Lt";
        case CompareOp::LtEq: return "LtEq";
    }
    return "Eq";
}

std::string value_text(const plan::Value& value) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return "Null";
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return fmt::format("Int({})", v);
            } else if constexpr (std::is_same_v<T, double>) {
                // Every bit, so 0.1 and its neighbour differ.
                return fmt::format("Real({:a})", v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                return fmt::format("Text({:?})", v);
            } else {
                std::string hex;
                for (unsigned char c : v.bytes) hex += fmt::format("{:02x}", c);
                return "Blob(" + hex + ")";
            }
        },
        value.v);
}

std::optional<CompareOp> compare_op(plan::BinaryOp op) {
    switch (op) {
        case plan::BinaryOp::Eq: return CompareOp::Eq;
        case plan::BinaryOp::NotEq: return CompareOp::NotEq;
        case plan::BinaryOp::Gt: return CompareOp::Gt;
        case plan::BinaryOp::GtEq: return CompareOp::GtEq;
        case plan::BinaryOp::Lt: return CompareOp::Lt;
        case plan::BinaryOp::LtEq: return CompareOp::LtEq;
        default: return std::nullopt;
    }
}

CompareOp mirrored(CompareOp op) {
    switch (op) {
        case CompareOp::Gt: return CompareOp::Lt;
        case CompareOp::Lt: return CompareOp::Gt;
        case CompareOp::GtEq: return CompareOp::LtEq;
        case CompareOp::LtEq: return CompareOp::GtEq;
        default: return op;
    }
}

ModuleFilter unsupported(const plan::Expr& expr) {
    ModuleFilter out;
    out.kind = ModuleFilter::Kind::Unsupported;
    out.expr = plan::print_expr(expr);
    return out;
}

// A literal known at planning: not a prepared statement's parameter.
const plan::Literal* known_literal(const plan::Expr& expr) {
    const auto* literal = expr.as<plan::Literal>();
    if (literal == nullptr || literal->parameter) return nullptr;
    return literal;
}

}  // namespace

QueryResult<void> ModuleContext::check() const {
    if (auto checked = core::check_cancellation(scope); !checked) return fail(QueryError::core(std::move(checked.error())));
    return {};
}

std::string ModuleFilter::debug_text() const {
    switch (kind) {
        case Kind::Compare:
            return fmt::format("Compare {{ column_index: {}, op: {}, value: {}: {} }}", column_index, op_name(op),
                               value_type.to_string(), value_text(value));
        case Kind::And: {
            std::string out = "And([";
            for (std::size_t i = 0; i < operands.size(); ++i) {
                if (i != 0) out += ", ";
                out += operands[i].debug_text();
            }
            return out + "])";
        }
        case Kind::Unsupported: return fmt::format("Unsupported {{ expr: {:?} }}", expr);
    }
    return {};
}

core::ColumnDef module_column(std::uint16_t id, std::string name, core::TypeKind kind, std::uint32_t flags) {
    core::ColumnDef column;
    column.id = id;
    column.name = std::move(name);
    column.ty = core::TypeId(kind);
    column.flags.bits = flags;
    return column;
}

QueryResult<void> refuse_module_arguments(std::string_view module, const ExternalTableEntry& entry) {
    if (entry.args.empty()) return {};
    return fail(QueryError::schema(std::string(module) + " external table does not accept arguments"));
}

QueryError not_row_writable(const ExternalTableEntry& entry, std::string_view module) {
    return QueryError::schema(
        fmt::format("external table {} using module {} is not row-writable", entry.name, module));
}

ModuleScanPlan build_module_plan(std::vector<FilterSupport> supports, std::optional<std::uint64_t> estimated_rows,
                                 double estimated_cost, bool ordered) {
    ModuleScanPlan plan;
    plan.estimated_rows = estimated_rows;
    for (std::size_t i = 0; i < supports.size(); ++i) {
        if (supports[i] != kFilterUnsupported) plan.pushed_filters.emplace_back(i, supports[i]);
        if (supports[i] != kFilterExact) plan.has_residual = true;
    }
    plan.filter_support = std::move(supports);
    static const std::shared_ptr<const void> kEmpty = std::make_shared<const int>(0);
    plan.private_data = kEmpty;
    plan.estimated_cost = estimated_cost;
    plan.ordered = ordered;
    return plan;
}

QueryResult<ModuleScanPlan> default_module_plan(const ModuleScanRequest& request, const core::CancellationScope& scope) {
    if (auto checked = core::check_cancellation(scope); !checked) {
        return fail(QueryError::query_engine(checked.error().message()));
    }
    return build_module_plan(std::vector<FilterSupport>(request.filters.size(), kFilterUnsupported), std::nullopt, 1.0,
                             false);
}

ModuleFilter classify_filter(const plan::Expr& expr, const arrow::Schema& table_schema) {
    const auto* binary = expr.as<plan::Binary>();
    if (binary == nullptr) return unsupported(expr);
    if (binary->op == plan::BinaryOp::And) {
        ModuleFilter out;
        out.kind = ModuleFilter::Kind::And;
        out.operands.push_back(classify_filter(*binary->left, table_schema));
        out.operands.push_back(classify_filter(*binary->right, table_schema));
        return out;
    }
    const std::optional<CompareOp> op = compare_op(binary->op);
    if (!op) return unsupported(expr);
    const plan::ColumnRef* column = binary->left->as<plan::ColumnRef>();
    const plan::Literal* literal = known_literal(*binary->right);
    const plan::Expr* literal_expr = &*binary->right;
    CompareOp oriented = *op;
    if (column == nullptr || literal == nullptr) {
        column = binary->right->as<plan::ColumnRef>();
        literal = known_literal(*binary->left);
        literal_expr = &*binary->left;
        oriented = mirrored(*op);
    }
    if (column == nullptr || literal == nullptr || column->column >= table_schema.size()) return unsupported(expr);
    const std::optional<std::size_t> position = table_schema.index_of(table_schema.field(column->column).name);
    if (!position) return unsupported(expr);
    ModuleFilter out;
    out.kind = ModuleFilter::Kind::Compare;
    out.column_index = static_cast<std::uint32_t>(*position);
    out.op = oriented;
    out.value = literal->value;
    out.value_type = literal_expr->type;
    return out;
}

QueryError query_error_as_execution_error(const QueryError& error) { return QueryError::query_engine(to_string(error)); }

QueryResult<std::vector<ModuleIndex>> ExternalModule::indexes(const ModuleContext& context,
                                                              const ExternalTableEntry&) const {
    if (auto checked = context.check(); !checked) return fail(std::move(checked.error()));
    return std::vector<ModuleIndex>{};
}

QueryResult<std::vector<ExternalRow>> ExternalModule::rows(const ModuleContext& context,
                                                           const ExternalTableEntry& entry) const {
    if (auto checked = context.check(); !checked) return fail(std::move(checked.error()));
    return fail(not_row_writable(entry, name()));
}

QueryResult<std::string> ExternalModule::encode(const ModuleContext& context, const ExternalTableEntry& entry,
                                                std::vector<ExternalRow>) const {
    if (auto checked = context.check(); !checked) return fail(std::move(checked.error()));
    return fail(not_row_writable(entry, name()));
}

QueryResult<std::vector<ExternalRow>> ExternalModule::decode(const ModuleContext& context,
                                                             std::string_view bytes) const {
    if (auto checked = context.check(); !checked) return fail(std::move(checked.error()));
    if (bytes.empty()) return std::vector<ExternalRow>{};
    return decode_external_rows(bytes);
}

QueryResult<std::uint64_t> ExternalModule::insert(const ModuleContext& context, const ExternalTableEntry& entry,
                                                  ExternalTableChange change, ExternalStateHolder& state) const {
    if (auto checked = context.check(); !checked) return fail(std::move(checked.error()));
    std::vector<ExternalRow> full;
    std::uint64_t count = 0;
    if (change.form == ExternalTableChange::Form::Append) {
        if (auto within = check_state_bytes(state.bytes.size()); !within) return fail(std::move(within.error()));
        if (!state.bytes.empty()) {
            auto current = decode_external_rows(state.bytes);
            if (!current) return fail(std::move(current.error()));
            full = std::move(*current);
        }
        count = change.rows.size();
        for (ExternalRow& row : change.rows) full.push_back(std::move(row));
    } else {
        full = std::move(change.rows);
        count = change.affected;
    }
    auto encoded = encode(context, entry, std::move(full));
    if (!encoded) return fail(std::move(encoded.error()));
    state.bytes = std::move(*encoded);
    if (auto checked = context.check(); !checked) return fail(std::move(checked.error()));
    return count;
}

QueryResult<void> ExternalModule::on_drop(const ModuleContext& context, const ExternalTableEntry&) const {
    return context.check();
}

}  // namespace rerazuder::query::external
