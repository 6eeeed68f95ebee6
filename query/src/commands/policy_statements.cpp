#include "query/src/commands/policy_statements.h"

#include <string>
#include <utility>

#include "query/src/commands/security_change.h"
#include "query/src/parser/printer.h"
#include "query/src/rewrite/sql_text.h"
#include "query/src/router/name_resolution.h"
#include "query/src/router/sql_values.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query::commands {

namespace {

using core::SecurityExpr;
using core::SecurityExprKind;

QueryError refusal(std::string text) { return QueryError::schema(std::move(text)); }

const sql::Expr& without_parentheses(const sql::Expr& expression) {
    const sql::Expr* inner = &expression;
    while (const auto* nested = inner->as<sql::Nested>()) inner = &*nested->expr;
    return *inner;
}

// CURRENT_USER, SESSION_USER or USER, as a call or a bare word.
bool names_current_user(const sql::Expr& expression) {
    std::string name;
    if (const auto* call = expression.as<sql::Function>()) {
        name = sql::to_sql(call->name);
    } else if (const auto* word = expression.as<sql::Identifier>(); word && word->quote == 0) {
        name = word->value;
    } else {
        return false;
    }
    name = rewrite::ascii_lowercase(name);
    return name == "current_user" || name == "session_user" || name == "user";
}

bool column_reference(const sql::Expr& expression) {
    return expression.is<sql::Identifier>() || expression.is<sql::CompoundIdentifier>();
}

bool string_column(const core::TypeId& type) {
    return type.kind() == core::TypeKind::Bytes || type.kind() == core::TypeKind::Enum;
}

QueryResult<std::string> single_table_name(const sql::ObjectName& name) { return object_name_to_table_name(name); }

QueryResult<void> authorize_admin(SqlSession& session, const core::Database& database) {
    if (auto granted = core::authorize_principal(database, session_principal(session), core::Permission::admin());
        !granted) {
        return fail(QueryError::core(std::move(granted.error())));
    }
    return {};
}

core::PolicyCommand policy_command(const std::optional<sql::PolicyCommand>& command) {
    if (!command) return core::PolicyCommand::All;
    switch (*command) {
        case sql::PolicyCommand::All: return core::PolicyCommand::All;
        case sql::PolicyCommand::Select: return core::PolicyCommand::Select;
        case sql::PolicyCommand::Insert: return core::PolicyCommand::Insert;
        case sql::PolicyCommand::Update: return core::PolicyCommand::Update;
        case sql::PolicyCommand::Delete: return core::PolicyCommand::Delete;
    }
    return core::PolicyCommand::All;
}

}  // namespace

QueryResult<SecurityExpr> compile_policy_equality(const sql::Expr& column_side, const sql::Expr& value_side,
                                                  const core::Schema& schema) {
    std::string name;
    if (const auto* identifier = column_side.as<sql::Identifier>()) {
        name = identifier->value;
    } else if (const auto* compound = column_side.as<sql::CompoundIdentifier>()) {
        if (compound->parts.empty()) return fail(refusal("empty policy column"));
        name = compound->parts.back().value;
    } else {
        return fail(refusal("policy equality requires a column"));
    }
    const core::ColumnDef* column = nullptr;
    for (const core::ColumnDef& candidate : schema.columns) {
        if (candidate.name == name) {
            column = &candidate;
            break;
        }
    }
    if (column == nullptr) return fail(refusal("unknown policy column " + name));
    if (names_current_user(value_side)) {
        if (!string_column(column->ty)) return fail(refusal("CURRENT_USER requires a string/bytes policy column"));
        return SecurityExpr::column_eq_current_user(column->id);
    }
    auto value = evaluate_insert_value(value_side, column->ty);
    if (!value) return fail(std::move(value.error()));
    if (value->is_null()) return fail(refusal("policy equality with NULL is not supported"));
    return SecurityExpr::column_eq_value(column->id, std::move(*value));
}

QueryResult<SecurityExpr> compile_policy_expression(const sql::Expr& condition, const core::Schema& schema) {
    const sql::Expr& inner = without_parentheses(condition);
    if (const auto* operation = inner.as<sql::BinaryOp>()) {
        switch (operation->op) {
            case sql::BinaryOperator::Eq:
            case sql::BinaryOperator::NotEq: {
                // A column on the left decides; otherwise the sides are
                // tried the other way round (1 = region).
                auto compiled = compile_policy_equality(*operation->left, *operation->right, schema);
                if (!compiled && !column_reference(*operation->left)) {
                    compiled = compile_policy_equality(*operation->right, *operation->left, schema);
                }
                if (!compiled) return compiled;
                if (operation->op == sql::BinaryOperator::NotEq) return SecurityExpr::negate(std::move(*compiled));
                return compiled;
            }
            case sql::BinaryOperator::And:
            case sql::BinaryOperator::Or: {
                auto left = compile_policy_expression(*operation->left, schema);
                if (!left) return left;
                auto right = compile_policy_expression(*operation->right, schema);
                if (!right) return right;
                return SecurityExpr::binary(
                    operation->op == sql::BinaryOperator::And ? SecurityExprKind::And : SecurityExprKind::Or,
                    std::move(*left), std::move(*right));
            }
            default: break;
        }
    } else if (const auto* unary = inner.as<sql::UnaryOp>(); unary && unary->op == sql::UnaryOperator::Not) {
        auto operand = compile_policy_expression(*unary->expr, schema);
        if (!operand) return operand;
        return SecurityExpr::negate(std::move(*operand));
    } else if (const auto* literal = inner.as<sql::Literal>(); literal && literal->kind == sql::LiteralKind::Boolean) {
        if (literal->boolean) return SecurityExpr::always_true();
        return SecurityExpr::negate(SecurityExpr::always_true());
    }
    return fail(refusal("unsupported policy expression " + sql::to_sql(inner) +
                        "; use column = literal/CURRENT_USER with AND, OR, NOT"));
}

QueryResult<std::string> resolve_policy_subject(SqlSession& session, const sql::Ident& item) {
    if (item.quote == 0) {
        const std::string word = rewrite::ascii_lowercase(item.value);
        if (word == "current_role") return fail(refusal("CURRENT_ROLE is ambiguous when multiple roles are active"));
        if (word == "current_user" || word == "session_user") {
            std::optional<core::Principal> acting = session_principal(session);
            if (!acting) acting = session.source->current_principal();
            if (!acting) return fail(QueryError::core(core::Error::auth_required()));
            return acting->username;
        }
    }
    return item.value;
}

QueryResult<void> execute_create_policy(SqlSession& session, const core::Database& database,
                                        const sql::CreatePolicy& statement, const RegisteredQuery& query) {
    if (auto granted = authorize_admin(session, database); !granted) return granted;
    auto table = single_table_name(statement.table);
    if (!table) return fail(std::move(table.error()));
    auto schema = resolve_table_entry(database, *table);
    if (!schema) return fail(std::move(schema.error()));
    core::RowPolicy policy;
    policy.name = statement.name.value;
    policy.table = *table;
    policy.command = policy_command(statement.command);
    policy.permissive = statement.kind != sql::PolicyKind::Restrictive;
    if (statement.to.empty()) {
        policy.subjects.emplace_back("public");
    } else {
        for (const sql::Ident& item : statement.to) {
            auto subject = resolve_policy_subject(session, item);
            if (!subject) return fail(std::move(subject.error()));
            policy.subjects.push_back(std::move(*subject));
        }
    }
    policy.using_ = SecurityExpr::always_true();
    if (statement.using_expr) {
        auto compiled = compile_policy_expression(*statement.using_expr, *schema);
        if (!compiled) return fail(std::move(compiled.error()));
        policy.using_ = std::move(*compiled);
    }
    if (statement.with_check) {
        auto compiled = compile_policy_expression(*statement.with_check, *schema);
        if (!compiled) return fail(std::move(compiled.error()));
        policy.with_check = std::move(*compiled);
    }
    SecurityChange change{
        .statement = "CREATE POLICY",
        .table = *table,
        .edit = [&](core::SecurityCatalog& security) { return add_named_entry(security.policies, policy, "policy"); },
    };
    return change_security_catalog(session, database, query, change);
}

QueryResult<void> execute_drop_policy(SqlSession& session, const core::Database& database, const sql::Drop& statement,
                                      const RegisteredQuery& query) {
    if (auto granted = authorize_admin(session, database); !granted) return granted;
    if (statement.names.size() != 1 || !statement.on_table) return fail(refusal("DROP POLICY requires name ON table"));
    auto name = single_table_name(statement.names[0]);
    if (!name) return fail(std::move(name.error()));
    auto table = single_table_name(*statement.on_table);
    if (!table) return fail(std::move(table.error()));
    SecurityChange change{
        .statement = "DROP POLICY",
        .table = *table,
        .edit =
            [&](core::SecurityCatalog& security) {
                return remove_named_entry(security.policies, *table, *name, statement.if_exists, "policy");
            },
    };
    return change_security_catalog(session, database, query, change);
}

}  // namespace rerazuder::query::commands
