/*
 * Recognises command statements by their leading words and runs the handler that the kForms table
 * gives for them; a nullopt answer leaves the text to the caller. execute_command_front filters on
 * the first word, checks the permission, looks up the form and calls its handler, and when nothing
 * matched it cuts trailing semicolons and tries again. recognise_command_form consults the same
 * table without running anything, and command_front_passes_over is the cheap test for texts the
 * front would decline. Throughout, `text` and `lowered` have to stay aligned byte for byte,
 * because lengths matched in one are used to cut the other.
 */
#include "query/src/router/command_front.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/include/security/authorization.h"
#include "core/include/database/table_lookup.h"
#include "query/src/commands/attach_statements.h"
#include "query/src/commands/describe_check.h"
#include "query/src/commands/maintenance.h"
#include "query/src/commands/mask_statements.h"
#include "query/src/commands/name_folding.h"
#include "query/src/commands/pragma_executor.h"
#include "query/src/commands/procedure_statements.h"
#include "query/src/commands/show_statements.h"
#include "query/src/commands/trigger_statements.h"
#include "query/src/commands/user_statements.h"
#include "query/src/ddl/create_virtual_table.h"
#include "query/src/rewrite/sql_text.h"
#include "query/src/router/call_statement.h"
#include "query/src/router/name_resolution.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query {

namespace {

// What a handler gets. The references and views are borrowed from execute_command_front's caller
// and hold only while the handler runs. `database` may be null for rows marked HandlerRuns.
struct FrontCall {
    SqlSession& session;
    const std::shared_ptr<const core::Database>& database;
    std::string_view text;
    std::string_view lowered;
    // Bytes of the matched form, its final blank included: 9 for `describe `. Cutting either text
    // at this offset gives what follows the form.
    std::size_t length;
    const RegisteredQuery& query;
};

using Handler = QueryResult<RecordBatches> (*)(const FrontCall&);

enum class Match : std::uint8_t { Exact, Prefix, ExactOrPrefix };

// One row of the recognition table. `forms` is filled from the front and an empty slot ends it.
// `without` decides what happens with no database: Declined gives nullopt, EmptyAnswer an empty
// result, and HandlerRuns calls the handler with a null pointer, so those handlers must not
// dereference it.
struct FrontForm {
    std::uint8_t row;
    std::array<std::string_view, 3> forms;
    Match match;
    WithoutDatabase without;
    Handler handler;
};

// Gives statements that return no rows the common handler result: an error is passed on, and
// success becomes an empty batch list.
QueryResult<RecordBatches> answered(QueryResult<void> done) {
    if (!done) return fail(std::move(done.error()));
    return RecordBatches{};
}

// The list is a template argument because the table stores plain function pointers, which can't
// carry data. The database is dereferenced here, which no row using this handler reaches when it
// is null.
template <commands::ShowList list>
QueryResult<RecordBatches> show(const FrontCall& call) {
    return commands::show_list(list, *call.database);
}

template <commands::AccountStatement statement>
QueryResult<RecordBatches> account(const FrontCall& call) {
    // The database is passed as a raw pointer because it may be null: of the account rows, only
    // `alter user` is answered before its handler when there is none.
    return answered(commands::execute_account_statement(statement, call.session, call.database.get(), call.text,
                                                     call.lowered, call.query));
}

QueryResult<RecordBatches> call_procedure(const FrontCall& call) {
    return run_call_statement(call.session, call.text, call.query, call.database);
}

template <bool replace>
QueryResult<RecordBatches> create_procedure(const FrontCall& call) {
    return answered(
        commands::execute_create_procedure(call.session, *call.database, call.text, call.lowered, replace, call.query));
}

QueryResult<RecordBatches> drop_procedure(const FrontCall& call) {
    return answered(commands::execute_drop_procedure(call.session, *call.database, call.text, call.lowered, call.query));
}

QueryResult<RecordBatches> describe_procedure(const FrontCall& call) {
    return commands::execute_describe_procedure(*call.database, call.text, call.lowered, call.length);
}

QueryResult<RecordBatches> describe(const FrontCall& call) {
    // The name is read twice, as written and lowercased, so both spellings are at hand for the
    // choice below.
    auto written = expect_identifier(call.text.substr(call.length));
    if (!written) return fail(std::move(written.error()));
    auto folded = expect_identifier(call.lowered.substr(call.length));
    if (!folded) return fail(std::move(folded.error()));
    // The test accepts a candidate that names either a table or an external table, so both kinds
    // can be described under the spelling chosen.
    const std::string name = commands::fold_unless_present(*written, *folded, [&](std::string_view candidate) {
        return core::table_handle(*call.database, candidate).has_value() ||
               core::external_table_by_name(*call.database, candidate).has_value();
    });
    return commands::describe_table(*call.database, name);
}

QueryResult<RecordBatches> check_database(const FrontCall& call) {
    return commands::check_database_report(*call.database, call.query);
}

QueryResult<RecordBatches> doctor(const FrontCall& call) {
    return commands::execute_doctor(call.session, *call.database, call.query);
}

QueryResult<RecordBatches> vacuum_into(const FrontCall& call) {
    // The target is parsed first, so a malformed one returns its error before any vacuum work
    // starts.
    auto target = commands::vacuum_into_target(call.text, call.lowered, call.length);
    if (!target) return fail(std::move(target.error()));
    return commands::execute_vacuum_into(call.session, *call.database, *target, call.query);
}

QueryResult<RecordBatches> vacuum(const FrontCall& call) {
    return answered(commands::execute_vacuum(call.session, *call.database, call.query));
}

// Whatever follows "analyze " is ignored: every table is analysed.
QueryResult<RecordBatches> analyze(const FrontCall& call) {
    return answered(commands::execute_analyze(call.session, *call.database, call.query));
}

// The target is read from the lowercased rest; a rest of blanks names none.
QueryResult<RecordBatches> reindex(const FrontCall& call) {
    // Left empty for `reindex` alone and for `reindex` followed only by blanks. The cut at
    // `length` can't pass the end, since the match counts the blank only when it is there.
    std::optional<std::string> target;
    if (const std::string_view rest = rewrite::trim(call.lowered.substr(call.length)); !rest.empty()) {
        auto name = expect_identifier(rest);
        if (!name) return fail(std::move(name.error()));
        target = std::string(*name);
    }
    return answered(commands::execute_reindex(call.session, *call.database, target, call.query));
}

QueryResult<RecordBatches> attach(const FrontCall& call) {
    auto target = commands::parse_attach(call.text, call.lowered);
    if (!target) return fail(std::move(target.error()));
    return answered(commands::execute_attach(call.session, call.database.get(), *target));
}

QueryResult<RecordBatches> detach(const FrontCall& call) {
    // Only the lowercased text is passed, so the letter case of the alias as written has no
    // effect.
    auto alias = commands::parse_detach(call.lowered);
    if (!alias) return fail(std::move(alias.error()));
    return answered(commands::execute_detach(call.session, *alias));
}

QueryResult<RecordBatches> notify(const FrontCall& call) {
    // The text goes in as written, so letter case in the message is not lost.
    return answered(commands::execute_notify(call.database.get(), call.text));
}

// Every text of this form takes the statement's own reading, so a malformed
// one gets its own message, never the parser's.
QueryResult<RecordBatches> create_virtual_table(const FrontCall& call) {
    return answered(external::parse_create_virtual_table(call.session, *call.database, call.text, call.query));
}

QueryResult<RecordBatches> pragma(const FrontCall& call) {
    return commands::execute_pragma(call.session, call.database, call.text, call.lowered, call.query);
}

// Serves `listen` and `unlisten`: whatever follows the word, the statement succeeds with an empty
// result and changes nothing.
QueryResult<RecordBatches> nothing(const FrontCall&) { return RecordBatches{}; }

QueryResult<RecordBatches> create_mask(const FrontCall& call) {
    return answered(commands::execute_create_mask(call.session, call.database.get(), call.text, call.query));
}

QueryResult<RecordBatches> drop_mask(const FrontCall& call) {
    return answered(commands::execute_drop_mask(call.session, call.database.get(), call.text, call.query));
}

QueryResult<RecordBatches> create_trigger_if_not_exists(const FrontCall& call) {
    // Only the `if not exists` spelling comes here. A plain `create trigger` passes the first-word
    // filter but matches no row, so the front declines it.
    return commands::parse_create_trigger_text(call.session, *call.database, call.text, call.query);
}

using W = WithoutDatabase;
using S = commands::ShowList;
using A = commands::AccountStatement;

// In recognition order: where one text matches two forms the earlier row
// wins.
constexpr std::array<FrontForm, 33> kForms = {{
    {1, {"show users", "show user"}, Match::Exact, W::EmptyAnswer, &show<S::Users>},
    {2, {"show roles", "show role"}, Match::Exact, W::EmptyAnswer, &show<S::Roles>},
    {3, {"show tables", "show table"}, Match::Exact, W::Declined, &show<S::Tables>},
    {4, {"show procedures", "show procedure"}, Match::Exact, W::Declined, &show<S::Procedures>},
    {5, {"create user "}, Match::Prefix, W::HandlerRuns, &account<A::CreateUser>},
    {6, {"alter user "}, Match::Prefix, W::EmptyAnswer, &account<A::AlterUser>},
    {7, {"drop user "}, Match::Prefix, W::HandlerRuns, &account<A::DropUser>},
    {8, {"create role "}, Match::Prefix, W::HandlerRuns, &account<A::CreateRole>},
    {9, {"drop role "}, Match::Prefix, W::HandlerRuns, &account<A::DropRole>},
    {10, {"grant "}, Match::Prefix, W::HandlerRuns, &account<A::Grant>},
    {11, {"revoke "}, Match::Prefix, W::HandlerRuns, &account<A::Revoke>},
    {12, {"create mask "}, Match::Prefix, W::HandlerRuns, &create_mask},
    {13, {"drop mask "}, Match::Prefix, W::HandlerRuns, &drop_mask},
    {14, {"call "}, Match::Prefix, W::Declined, &call_procedure},
    {15, {"create or replace procedure "}, Match::Prefix, W::Declined, &create_procedure<true>},
    {16, {"create procedure "}, Match::Prefix, W::Declined, &create_procedure<false>},
    {17, {"drop procedure "}, Match::Prefix, W::Declined, &drop_procedure},
    {18, {"describe procedure ", "desc procedure "}, Match::Prefix, W::Declined, &describe_procedure},
    {19, {"describe ", "desc "}, Match::Prefix, W::Declined, &describe},
    {20, {"check database", "check"}, Match::Exact, W::Declined, &check_database},
    {21, {"doctor", "doctor database"}, Match::Exact, W::Declined, &doctor},
    {22, {"vacuum into "}, Match::Prefix, W::Declined, &vacuum_into},
    {23, {"vacuum", "compact", "compact database"}, Match::Exact, W::Declined, &vacuum},
    {24, {"analyze"}, Match::ExactOrPrefix, W::Declined, &analyze},
    {25, {"reindex"}, Match::ExactOrPrefix, W::Declined, &reindex},
    {26, {"attach "}, Match::Prefix, W::HandlerRuns, &attach},
    {27, {"detach "}, Match::Prefix, W::HandlerRuns, &detach},
    {28, {"notify "}, Match::Prefix, W::HandlerRuns, &notify},
    {29, {"listen "}, Match::Prefix, W::EmptyAnswer, &nothing},
    {30, {"unlisten "}, Match::Prefix, W::EmptyAnswer, &nothing},
    {31, {"pragma "}, Match::Prefix, W::Declined, &pragma},
    {32, {"create virtual table "}, Match::Prefix, W::Declined, &create_virtual_table},
    {33, {"create trigger if not exists "}, Match::Prefix, W::Declined, &create_trigger_if_not_exists},
}};

// The matched length, or 0. A prefix form ends in a blank and something
// must follow it; "exact or prefix" is the word alone or the word, a blank
// and anything.
std::size_t matched_length(const FrontForm& form, std::string_view lowered) {
    for (std::string_view text : form.forms) {
        // Stops at the first unused slot; an empty view would otherwise count as a prefix of any
        // text.
        if (text.empty()) break;
        switch (form.match) {
            case Match::Exact:
                if (lowered == text) return text.size();
                break;
            case Match::Prefix:
                // The strict size test refuses a bare `grant ` with nothing after it.
                if (lowered.size() > text.size() && lowered.starts_with(text)) return text.size();
                break;
            case Match::ExactOrPrefix:
                if (lowered == text) return text.size();
                // `analyze t` matches with length 8, the blank counted, while `analyzer` fails on
                // the byte after the word. The size test has to come before that byte is read.
                if (lowered.size() > text.size() && lowered.starts_with(text) && lowered[text.size()] == ' ') {
                    return text.size() + 1;
                }
                break;
        }
    }
    return 0;
}

// Whether `lowered` begins with the first word of some form: every form
// that matches a text does, and most texts (SELECT, WITH, INSERT) begin
// with none, so they skip the forms and the permission prefixes.
bool leads_some_form(std::string_view lowered) {
    // Built once, on the first call, from the table itself, so a new row needs no change here. The
    // views point into string literals and stay valid.
    static const std::vector<std::string_view> kFirstWords = [] {
        std::vector<std::string_view> words;
        for (const FrontForm& form : kForms) {
            for (std::string_view text : form.forms) {
                if (text.empty()) break;
                // With no blank in the form, find gives npos and the whole form is the word, as
                // for `vacuum`.
                const std::string_view word = text.substr(0, text.find(' '));
                if (std::find(words.begin(), words.end(), word) == words.end()) words.push_back(word);
            }
        }
        return words;
    }();
    const std::string_view word = lowered.substr(0, lowered.find(' '));
    // An empty text or one starting with a space has an empty first word, and front() below must
    // not be called on it.
    if (word.empty()) return false;
    for (std::string_view first : kFirstWords) {
        if (first.front() == word.front() && first == word) return true;
    }
    return false;
}

const FrontForm* find_form(std::string_view lowered, std::size_t& length) {
    // The first matching row wins, which is why `describe procedure ` stands before `describe `:
    // the other way round, `describe procedure p` would be read as describing a table. With no
    // match `length` ends as 0.
    for (const FrontForm& form : kForms) {
        if ((length = matched_length(form, lowered)) != 0) return &form;
    }
    return nullptr;
}

// The permission a form demands before anything of it is read.
std::optional<core::Permission> required_permission(std::string_view lowered) {
    // These prefixes repeat rows 5 to 13 of the table, which holds no permissions itself. A new
    // row that needs admin has to be added here as well.
    static constexpr std::array<std::string_view, 9> kAdmin = {"create user ", "alter user ", "drop user ",
                                                               "create role ", "drop role ",  "grant ",
                                                               "revoke ",      "create mask ", "drop mask "};
    for (std::string_view prefix : kAdmin) {
        if (lowered.starts_with(prefix)) return core::Permission::admin();
    }
    if (lowered.starts_with("attach ") || lowered.starts_with("detach ")) return core::Permission::ddl();
    // No permission is demanded at this point; this says nothing about checks a handler makes
    // itself.
    return std::nullopt;
}

}  // namespace

// Semicolons are not cut here, so `show users;` is not recognised although execute_command_front
// would run it. Callers wanting the same answer have to pass the text without them.
std::optional<FrontMatch> recognise_command_form(std::string_view lowered) {
    std::size_t length = 0;
    const FrontForm* form = find_form(lowered, length);
    if (form == nullptr) return std::nullopt;
    return FrontMatch{form->row, length, form->without};
}

bool command_front_passes_over(std::string_view lowered) {
    // True means execute_command_front would return nullopt on its first round: `select 1` passes
    // over. `vacuum;` does not, because its first word is known only once the semicolon is gone.
    return !leads_some_form(lowered) && (lowered.empty() || lowered.back() != ';');
}

CommandFrontResult execute_command_front(SqlSession& session, const std::shared_ptr<const core::Database>& database,
                                         std::string_view text, std::string_view lowered,
                                         const RegisteredQuery& query) {
    // `text` is narrowed in the loop, so its first start is kept to measure how far it has moved.
    const char* const text_base = text.data();
    const std::string_view lowered_whole = lowered;
    while (true) {
        // Only a trailing ';' cut can make a text that leads no form match one.
        const bool may_match = leads_some_form(lowered);
        // The permission comes before the form lookup, so a principal without it gets the refusal
        // even when the statement is incomplete. With no database there is nothing to authorise
        // against and the step is skipped.
        if (may_match && database) {
            if (const auto permission = required_permission(lowered)) {
                if (auto granted = core::authorize_principal(*database, session_principal(session), *permission);
                    !granted) {
                    return QueryResult<RecordBatches>(fail(QueryError::core(std::move(granted.error()))));
                }
            }
        }
        std::size_t length = 0;
        if (const FrontForm* form = may_match ? find_form(lowered, length) : nullptr) {
            // Past this block the database is null only for HandlerRuns rows.
            if (!database) {
                if (form->without == W::Declined) return std::nullopt;
                if (form->without == W::EmptyAnswer) return QueryResult<RecordBatches>(RecordBatches{});
            }
            return form->handler(FrontCall{session, database, text, lowered, length, query});
        }
        // Reached only when no form matched, so a prefix form such as `call ` hands its handler
        // the text with the semicolon still on. Each further round has lost at least one byte, so
        // the loop ends.
        if (text.empty() || text.back() != ';') return std::nullopt;
        while (!text.empty() && text.back() == ';') text.remove_suffix(1);
        // `vacuum ; ;` becomes `vacuum ;` and then `vacuum`, which matches on the third round.
        // Without the trim, the blank left behind would defeat the exact forms.
        text = rewrite::trim(text);
        // Cuts the same window out of the lowercased text, by offset from the original start,
        // which keeps the two aligned without lowercasing again.
        lowered = lowered_whole.substr(static_cast<std::size_t>(text.data() - text_base), text.size());
    }
}

}  // namespace rerazuder::query
