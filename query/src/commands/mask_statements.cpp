#include "query/src/commands/mask_statements.h"

#include <algorithm>
#include <utility>

#include "core/include/schema.h"
#include "core/include/security.h"
#include "query/src/commands/security_change.h"
#include "query/src/commands/text_pieces.h"
#include "query/src/rewrite/sql_text.h"
#include "query/src/router/name_resolution.h"

namespace rerazuder::query::commands {

namespace {

QueryError refusal(std::string text) { return QueryError::schema(std::move(text)); }

// The statement's rest after its keyword prefix, cleaned.
std::string_view statement_rest(std::string_view text, std::size_t prefix) {
    return clean(text.substr(std::min(prefix, text.size())));
}

struct MaskTarget {
    std::string table;
    std::string column;
};

QueryResult<MaskTarget> mask_target(std::string_view target) {
    const std::size_t open = target.find('(');
    const std::size_t close = target.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
        !rewrite::trim(target.substr(close + 1)).empty()) {
        return fail(refusal("CREATE MASK target must be table(column)"));
    }
    return MaskTarget{.table = std::string(name_piece(target.substr(0, open))),
                      .column = std::string(name_piece(target.substr(open + 1, close - open - 1)))};
}

QueryResult<core::MaskStrategy> mask_strategy(std::string_view text) {
    const std::string lowered = rewrite::ascii_lowercase(text);
    if (lowered == "null") return core::MaskStrategy::null();
    if (lowered == "sha256") return core::MaskStrategy::sha256();
    if (lowered.size() >= 7 && lowered.starts_with("redact ")) {
        auto replacement = parse_single_quoted_literal(rewrite::trim(text.substr(7)));
        if (!replacement) return fail(std::move(replacement.error()));
        return core::MaskStrategy::redact(std::string(*replacement));
    }
    return fail(refusal("mask strategy must be NULL, SHA256, or REDACT '<text>'"));
}

}  // namespace

QueryResult<std::vector<std::string>> parse_mask_exempt_subjects(std::string_view text, std::size_t at) {
    constexpr std::string_view kExcept = " except ";
    const std::string_view list = rewrite::trim(text.substr(at + kExcept.size()));
    if (list.size() < 2 || list.front() != '(' || list.back() != ')') {
        return fail(refusal("mask EXCEPT requires a parenthesized subject list"));
    }
    std::vector<std::string> subjects = split_quoted_list(list.substr(1, list.size() - 2));
    if (std::any_of(subjects.begin(), subjects.end(), [](const std::string& subject) { return subject.empty(); })) {
        return fail(refusal("mask EXCEPT subject list cannot be empty"));
    }
    return subjects;
}

QueryResult<void> execute_create_mask(SqlSession& session, const core::Database* database, std::string_view text,
                                      const RegisteredQuery& query) {
    const std::string_view rest = statement_rest(text, 12);
    const std::string lowered = rewrite::ascii_lowercase(rest);
    const std::size_t on = lowered.find(" on ");
    if (on == std::string::npos) return fail(refusal("CREATE MASK requires ON"));
    const std::string name(name_piece(rest.substr(0, on)));
    if (name.empty()) return fail(refusal("CREATE MASK requires a name"));
    const std::size_t after_on = on + 4;
    const std::size_t using_at = lowered.find(" using ", after_on);
    if (using_at == std::string::npos) return fail(refusal("CREATE MASK requires USING"));
    auto target = mask_target(rewrite::trim(rest.substr(after_on, using_at - after_on)));
    if (!target) return fail(std::move(target.error()));
    if (database == nullptr) return {};
    auto schema = resolve_table_entry(*database, target->table);
    if (!schema) return fail(std::move(schema.error()));
    const core::ColumnDef* column = core::find_column(*schema, target->column);
    if (column == nullptr) return fail(refusal("unknown mask column " + target->column));

    const std::string_view tail = rewrite::trim(rest.substr(using_at + 7));
    const std::string tail_lowered = rewrite::ascii_lowercase(tail);
    std::string_view strategy_text = tail;
    std::vector<std::string> exempt;
    if (const std::size_t except_at = tail_lowered.find(" except "); except_at != std::string::npos) {
        auto subjects = parse_mask_exempt_subjects(tail, except_at);
        if (!subjects) return fail(std::move(subjects.error()));
        exempt = std::move(*subjects);
        strategy_text = rewrite::trim(tail.substr(0, except_at));
    }
    auto strategy = mask_strategy(strategy_text);
    if (!strategy) return fail(std::move(strategy.error()));

    core::ColumnMask mask{.name = name,
                          .table = target->table,
                          .column = column->id,
                          .strategy = std::move(*strategy),
                          .exempt_subjects = std::move(exempt)};
    SecurityChange change{
        .statement = "CREATE MASK",
        .table = mask.table,
        .edit = [&](core::SecurityCatalog& security) { return add_named_entry(security.masks, mask, "mask"); },
    };
    return change_security_catalog(session, *database, query, change);
}

QueryResult<void> execute_drop_mask(SqlSession& session, const core::Database* database, std::string_view text,
                                    const RegisteredQuery& query) {
    std::string_view rest = statement_rest(text, 10);
    std::string lowered = rewrite::ascii_lowercase(rest);
    const bool if_exists = lowered.size() > 9 && lowered.starts_with("if exists ");
    if (if_exists) {
        rest = rewrite::trim(rest.substr(10));
        lowered = rewrite::ascii_lowercase(rest);
    }
    const std::size_t on = lowered.find(" on ");
    if (on == std::string::npos) return fail(refusal("DROP MASK requires ON <table>"));
    const std::string name(name_piece(rest.substr(0, on)));
    const std::string table(name_piece(rest.substr(on + 4)));
    if (database == nullptr) return {};
    SecurityChange change{
        .statement = "DROP MASK",
        .table = table,
        .edit =
            [&](core::SecurityCatalog& security) {
                return remove_named_entry(security.masks, table, name, if_exists, "mask");
            },
    };
    return change_security_catalog(session, *database, query, change);
}

}  // namespace rerazuder::query::commands
