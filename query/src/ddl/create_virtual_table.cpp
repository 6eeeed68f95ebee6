/*
 * Creates external tables whose columns are declared by a module. A statement arrives either as
 * raw text, cut up by read_create_virtual_table and split_module_arguments, or already parsed
 * through route_create_virtual_table, and both ways end in execute_create_virtual_table. That
 * method resolves the module, validates the entry and builds its provider before the durable
 * write, so that a failure up to then leaves the catalog untouched. The provider is registered
 * with the session's executor only after the write, and a failure there is reported as one that
 * follows a commit.
 */
#include "query/src/ddl/create_virtual_table.h"

#include <fmt/format.h>

#include "core/include/catalog.h"
#include "core/include/ddl.h"
#include "core/include/security/authorization.h"
#include "core/include/values.h"
#include "query/src/modules/external_provider.h"
#include "query/src/modules/module_registry.h"
#include "query/src/parser/printer.h"
#include "query/src/rewrite/sql_text.h"
#include "query/src/router/name_resolution.h"
#include "query/src/session/durable_write.h"
#include "query/src/session/query_control.h"

namespace rerazuder::query::external {

namespace {

// Lower case, because it is compared with the lowered copy of the text. The space at the end makes
// the word end there, so "create virtual tables" does not match.
constexpr std::string_view kCreatePrefix = "create virtual table ";
constexpr std::string_view kIfNotExists = "if not exists ";

QueryError unbalanced() {
    return QueryError::schema("unbalanced CREATE VIRTUAL TABLE module argument delimiters");
}

// Blank pieces are dropped without an error, so "a,,b" gives two arguments and an empty list gives
// none. Whatever is left must pass expect_identifier.
QueryResult<void> push_module_argument(std::string_view piece, std::vector<std::string>& args) {
    if (rewrite::trim(piece).empty()) return {};
    auto arg = expect_identifier(piece);
    if (!arg) return fail(std::move(arg.error()));
    args.emplace_back(*arg);
    return {};
}

// Copies the checked name into a string of its own, so the result does not depend on how long the
// text lives.
QueryResult<std::string> identifier(std::string_view text) {
    auto ident = expect_identifier(text);
    if (!ident) return fail(std::move(ident.error()));
    return std::string(*ident);
}

// Changes the letters A to Z and nothing else, byte for byte. The length stays the same and bytes
// of multi-byte characters are untouched, which lets offsets found in the copy be used on the
// original.
std::string ascii_lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool name_taken(const core::Database& database, const std::string& name) {
    if (core::table_id_by_name(database.core(), name)) return true;
    return core::external_table_by_name(database, name).has_value();
}

}  // namespace

// Splits at commas that stand outside quotes and brackets: "a, f(b, c), d" is cut into "a", "f(b,
// c)" and "d". Each piece then goes through push_module_argument, which decides whether it is
// acceptable.
QueryResult<std::vector<std::string>> split_module_arguments(std::string_view text) {
    std::vector<std::string> args;
    // The closer expected for each bracket still open, innermost last. A comma separates arguments
    // only while this is empty.
    std::vector<char> closers;
    char quote = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            // Within a quoted run, brackets, commas and the other quote characters have no
            // meaning; only the character that opened the run can end it.
            if (c != quote) continue;
            // In 'it''s' the quote after "it" is followed by another one, so both are passed over
            // and the run ends at the last quote.
            if (i + 1 < text.size() && text[i + 1] == quote) {
                ++i;  // a doubled quote stays inside the run
                continue;
            }
            quote = 0;
            continue;
        }
        switch (c) {
            case '\'':
            case '"':
            case '`': quote = c; break;
            case '(': closers.push_back(')'); break;
            case '[': closers.push_back(']'); break;
            case '{': closers.push_back('}'); break;
            case ')':
            case ']':
            case '}':
                // Brackets must close in the reverse order of opening: for "(]" the expected
                // closer is ")", so "]" is refused, as is a closer with nothing open.
                if (closers.empty() || closers.back() != c) return fail(unbalanced());
                closers.pop_back();
                break;
            case ',':
                if (!closers.empty()) break;
                if (auto pushed = push_module_argument(text.substr(start, i - start), args); !pushed) {
                    return fail(std::move(pushed.error()));
                }
                start = i + 1;
                break;
            default: break;
        }
    }
    // Tested before the brackets, because an open quote hides the closers after it: "(a, 'b)" is
    // reported as an unterminated string, not as unbalanced.
    if (quote != 0) return fail(QueryError::schema("unterminated CREATE VIRTUAL TABLE module argument string"));
    if (!closers.empty()) return fail(unbalanced());
    // The last piece has no comma after it, so it is pushed here. After a trailing comma it is
    // blank and adds nothing.
    if (auto pushed = push_module_argument(text.substr(start), args); !pushed) return fail(std::move(pushed.error()));
    return args;
}

QueryResult<CreateVirtualTableText> read_create_virtual_table(std::string_view text) {
    std::string_view trimmed = rewrite::trim(text);
    while (!trimmed.empty() && trimmed.back() == ';') trimmed.remove_suffix(1);
    // Trimmed again because removing the semicolon can bare more space: "t using m ;" becomes "t
    // using m " and then "t using m".
    trimmed = rewrite::trim(trimmed);
    // Positions in the lowered copy and in the text as written agree.
    const std::string lowered = ascii_lowered(trimmed);
    if (!std::string_view(lowered).starts_with(kCreatePrefix)) {
        return fail(QueryError::schema("expected CREATE VIRTUAL TABLE"));
    }
    CreateVirtualTableText out;
    std::size_t at = kCreatePrefix.size();
    if (std::string_view(lowered).substr(at).starts_with(kIfNotExists)) {
        out.if_not_exists = true;
        at += kIfNotExists.size();
    }
    // Searched in the lowered copy, so USING may be in any case, and from the name onward, so the
    // length taken below cannot go negative.
    const std::size_t using_at = lowered.find(" using ", at);
    if (using_at == std::string::npos) return fail(QueryError::schema("CREATE VIRTUAL TABLE requires USING module"));
    auto name = identifier(trimmed.substr(at, using_at - at));
    if (!name) return fail(std::move(name.error()));
    out.name = std::move(*name);
    // The 7 is the length of " using ". In "create virtual table t using m(a)" the name starts at
    // 21 and " using " at 22, so the module part starts at 29 and reads "m(a)".
    const std::string_view module_part = rewrite::trim(trimmed.substr(using_at + 7));
    const std::size_t open = module_part.find('(');
    // Without a parenthesis the whole rest is the module's name and the argument list stays empty.
    if (open == std::string_view::npos) {
        auto module = identifier(module_part);
        if (!module) return fail(std::move(module.error()));
        out.module = std::move(*module);
        return out;
    }
    // The last ")" is taken so that nested ones stay within the arguments: "m(f(a))" has open at 1
    // and close at 6, which leaves "f(a)".
    const std::size_t close = module_part.rfind(')');
    if (close == std::string_view::npos || close < open) {
        return fail(QueryError::schema("CREATE VIRTUAL TABLE missing ')'"));
    }
    auto module = identifier(module_part.substr(0, open));
    if (!module) return fail(std::move(module.error()));
    out.module = std::move(*module);
    auto args = split_module_arguments(module_part.substr(open + 1, close - open - 1));
    if (!args) return fail(std::move(args.error()));
    out.args = std::move(*args);
    return out;
}

// The parsed parts live in this frame until the call returns, so the module name can be passed on
// as a view.
QueryResult<void> parse_create_virtual_table(SqlSession& session, const core::Database& database,
                                             std::string_view text, const RegisteredQuery& query) {
    auto parsed = read_create_virtual_table(text);
    if (!parsed) return fail(std::move(parsed.error()));
    return execute_create_virtual_table(session, database, parsed->name, parsed->if_not_exists, parsed->module,
                                        parsed->args, query);
}

QueryResult<void> route_create_virtual_table(SqlSession& session, const core::Database& database,
                                             const sql::CreateVirtualTable& statement, const RegisteredQuery& query) {
    if (auto granted = core::authorize_principal(database, session.principal, core::Permission::ddl()); !granted) {
        return fail(QueryError::core(std::move(granted.error())));
    }
    // A qualified name such as a.b has two parts and is refused, not cut down to its last part.
    if (statement.name.parts.size() != 1) {
        return fail(QueryError::schema("only unqualified object names are supported: " + sql::to_sql(statement.name)));
    }
    std::vector<std::string> args;
    // The parser has already separated these arguments, so they skip the splitting but meet the
    // same blank and identifier rules as those read from text.
    for (const std::string& arg : statement.args) {
        if (auto pushed = push_module_argument(arg, args); !pushed) return pushed;
    }
    return execute_create_virtual_table(session, database, statement.name.parts[0].value, statement.if_not_exists,
                                        statement.module.value, args, query);
}

QueryResult<void> execute_create_virtual_table(SqlSession& session, const core::Database& database,
                                               const std::string& name, bool if_not_exists,
                                               std::string_view module_name, const std::vector<std::string>& args,
                                               const RegisteredQuery& query) {
    QueryControl& control = *query.control;
    // With IF NOT EXISTS a taken name returns before the module is looked up, so even an unknown
    // module causes no error then.
    if (name_taken(database, name)) {
        if (if_not_exists) return {};
        return fail(QueryError::schema(fmt::format("table {} already exists", core::quote_text(name))));
    }
    auto registry = session_module_registry(session);
    if (!registry) return fail(std::move(registry.error()));
    // Looked up in lower case, so the module's name may be written in any ASCII case.
    auto module = (*registry)->resolve_module(ascii_lowered(module_name));
    if (!module) return fail(std::move(module.error()));
    auto declaration = (*module)->declare();
    if (!declaration) return fail(std::move(declaration.error()));

    ExternalTableEntry entry;
    entry.name = name;
    // The registry's own spelling, so the stored name always resolves.
    entry.module = *normalize_module_name(module_name);
    // Recorded as identifiers, the one form push_module_argument lets through.
    for (const std::string& arg : args) entry.args.push_back(core::ModuleArg{core::ModuleArgKind::Ident, arg});
    entry.declared_schema = std::move(declaration->schema);
    entry.hidden_columns = std::move(declaration->hidden_columns);
    entry.capabilities = declaration->capabilities;
    // Made while the entry is complete: the record goes to the durable write, the entry itself to
    // the provider.
    auto record = entry_record(entry);
    if (!record) return fail(std::move(record.error()));
    if (auto valid = core::validate_new_external_table_entry(entry.name, entry.module, entry.hidden_columns,
                                                             entry.declared_schema);
        !valid) {
        // A schema error from the core is passed on as this layer's own schema error, the kind the
        // other refusals here use; the rest stay wrapped as core errors.
        if (valid.error().is(core::ErrorKind::Schema)) return fail(QueryError::schema(valid.error().text()));
        return fail(QueryError::core(std::move(valid.error())));
    }

    // The provider is built with a shared pointer to the database, which the plain reference in
    // the arguments cannot supply.
    std::shared_ptr<core::Database> shared = session.source->database();
    if (!shared) return fail(QueryError::core(core::Error::other("external tables need the session's database")));
    auto provider = build_external_table_provider(**registry, shared, entry, &control);
    if (!provider) return fail(std::move(provider.error()));
    // The last point at which the query can stop without a trace in the catalog.
    if (auto checked = control.query_checkpoint(); !checked) return checked;

    auto written = run_controlled_durable_write(
        session.observer, query, [&](const core::DurableWriteHook& fence) -> core::Result<std::uint64_t> {
            // The record is moved away here, so a second run of this body would hand over an
            // emptied one.
            auto created = core::create_external_table(database, std::move(*record), fence);
            if (!created) return core::fail(std::move(created.error()));
            // The write's result must be a number, so a creation that reports no epoch gives 0.
            return core::external_table_created_epoch(*created).value_or(0);
        });
    if (!written) return fail(std::move(written.error()));
    // The table is already in the catalog and is not removed if this fails; the caches are emptied
    // on both paths because the catalog has changed.
    if (auto registered = session.executor->register_external_relation(std::move(*provider)); !registered) {
        invalidate_session_caches(session);
        return fail(wrap_post_commit_error(control, QueryError::query_engine(to_string(registered.error()))));
    }
    invalidate_session_caches(session);
    return {};
}

}  // namespace rerazuder::query::external
