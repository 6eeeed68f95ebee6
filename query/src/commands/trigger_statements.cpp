/*
 * Takes CREATE TRIGGER and DROP TRIGGER from syntax tree to catalog write. Creation runs in
 * stages, each consuming what earlier ones produced: clause vetting, timing and event, names,
 * target resolution, WHEN clause, body, engine record. The target comes before the WHEN clause and
 * the body because both resolve NEW and OLD against the columns it yields. Any stage that fails
 * returns its error at once, and the durable write comes last, so a refused statement never
 * reaches the catalog. The IF NOT EXISTS form is rebuilt as plain text, parsed, and then sent
 * through the same creation path.
 */
#include "query/src/commands/trigger_statements.h"

#include <string>
#include <utility>
#include <vector>

#include "core/include/security.h"
#include "query/src/commands/catalog_writes.h"
#include "query/src/commands/text_pieces.h"
#include "query/src/commands/trigger_body.h"
#include "query/src/commands/trigger_when.h"
#include "query/src/parser/parser.h"
#include "query/src/parser/printer.h"
#include "query/src/router/name_resolution.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query::commands {

namespace {

QueryError refusal(std::string text) { return QueryError::schema(std::move(text)); }

// The syntax tree can carry clauses that the stored trigger has no field for. They are refused
// here because the later stages never look at them, and the trigger would otherwise be created as
// if they had not been written.
QueryResult<void> vet_clauses(const sql::CreateTrigger& statement) {
    if (statement.temporary || statement.constraint || statement.from_table) {
        return fail(refusal("TEMP/CONSTRAINT/FROM triggers are not supported"));
    }
    if (!statement.referencing.empty() || !statement.characteristics.empty()) {
        return fail(refusal("REFERENCING and trigger characteristics are not supported"));
    }
    if (statement.execute) {
        return fail(refusal(
            "EXECUTE FUNCTION/PROCEDURE trigger bodies are not supported; use BEGIN ... END statements"));
    }
    // A statement without FOR EACH passes and is treated as row-level, just like an explicit FOR
    // EACH ROW.
    if (statement.for_each != sql::TriggerForEach::None && statement.for_each != sql::TriggerForEach::EachRow) {
        return fail(refusal("only row-level triggers are supported"));
    }
    return {};
}

QueryResult<core::TriggerTiming> trigger_timing(sql::TriggerPeriod period) {
    switch (period) {
        case sql::TriggerPeriod::Before: return core::TriggerTiming::Before;
        case sql::TriggerPeriod::InsteadOf: return core::TriggerTiming::InsteadOf;
        case sql::TriggerPeriod::For: return fail(refusal("FOR is not a trigger timing"));
        // A trigger written without any timing is stored as AFTER.
        case sql::TriggerPeriod::None:
        case sql::TriggerPeriod::After: break;
    }
    return core::TriggerTiming::After;
}

struct Event {
    core::TriggerEvent event = core::TriggerEvent::Insert;
    std::vector<std::string> update_of;
};

// The size test comes first because events[0] is read right after it. INSERT OR UPDATE arrives as
// two events and is refused, as is an empty list.
QueryResult<Event> trigger_event(const std::vector<sql::TriggerEvent>& events) {
    if (events.size() != 1) return fail(refusal("triggers currently support exactly one event"));
    const sql::TriggerEvent& written = events[0];
    switch (written.kind) {
        case sql::TriggerEventKind::Insert: return Event{.event = core::TriggerEvent::Insert, .update_of = {}};
        case sql::TriggerEventKind::Delete: return Event{.event = core::TriggerEvent::Delete, .update_of = {}};
        case sql::TriggerEventKind::Truncate: return fail(refusal("TRUNCATE triggers are not supported"));
        case sql::TriggerEventKind::Update: break;
    }
    Event update{.event = core::TriggerEvent::Update, .update_of = {}};
    // UPDATE OF a, b gives the list {a, b} in written order, while a plain UPDATE leaves it empty.
    for (const sql::Ident& column : written.columns) update.update_of.push_back(column.value);
    return update;
}

// The target, its columns for a view, and the columns NEW and OLD name.
struct ResolvedTarget {
    core::TriggerTarget target;
    std::vector<core::ColumnDef> target_columns;
    TriggerTargetContext context;
};

// The name is looked up among the session's views whatever the timing, because the answer matters
// both ways: INSTEAD OF needs a view, and BEFORE or AFTER must not have one. A view therefore
// hides a table of the same name here, and an AFTER trigger on that name is refused rather than
// attached to the table.
QueryResult<ResolvedTarget> resolve_target(SqlSession& session, const core::Database& database,
                                           const std::string& name, core::TriggerTiming timing,
                                           core::TriggerEvent event) {
    const std::optional<SessionView> view = session.views.lookup_view(name);
    if (timing == core::TriggerTiming::InsteadOf) {
        if (!view) return fail(refusal("INSTEAD OF trigger target view " + name + " does not exist"));
        // A view with no declared columns would leave nothing for NEW.col and OLD.col to resolve
        // against.
        if (view->schema.columns.empty()) return fail(refusal("INSTEAD OF triggers require CREATE VIEW column names"));
        std::vector<std::uint16_t> untyped;
        for (const core::ColumnDef& column : view->schema.columns) {
            const auto declared = view->column_types.find(column.id);
            // A missing entry and an entry without a type count alike. For a view declared as v(a
            // INT, b), the id of b lands in this list, and the WHEN compiler then leaves literals
            // facing b unconverted.
            if (declared == view->column_types.end() || !declared->second) untyped.push_back(column.id);
        }
        return ResolvedTarget{
            .target = {.kind = core::TriggerTargetKind::View, .name = name},
            .target_columns = view->schema.columns,
            .context = {.columns = view->schema.columns, .event = event, .untyped = std::move(untyped)}};
    }
    if (view) return fail(refusal("views support INSTEAD OF triggers, not BEFORE/AFTER triggers"));
    auto schema = resolve_table_entry(database, name);
    if (!schema) return fail(std::move(schema.error()));
    // The table's columns go into the compile context alone. The stored trigger's own column list
    // stays empty for a table and is filled just for a view.
    return ResolvedTarget{.target = {.kind = core::TriggerTargetKind::Table, .name = name},
                          .target_columns = {},
                          .context = {.columns = std::move(schema->columns), .event = event, .untyped = {}}};
}

// Steps are appended in the order of the body's statements, and one statement may add several. The
// first failing statement ends the compile, and the steps gathered so far are dropped with the
// local program.
QueryResult<core::TriggerProgram> compile_program(SqlSession& session, const core::Database& database,
                                                  const std::vector<sql::Statement>& body,
                                                  const TriggerTargetContext& context, const RegisteredQuery& query) {
    core::TriggerProgram program;
    for (std::size_t i = 0; i < body.size(); ++i) {
        // True for statements 0, 256, 512 and so on, so a long body can be stopped part way while
        // a short one pays for a single checkpoint.
        if ((i & 0xFF) == 0) {
            session.observer.notify(kEventTriggerCompile);
            if (auto checked = query.control->query_checkpoint(); !checked) return fail(std::move(checked.error()));
        }
        auto steps = compile_trigger_body(session, database, body[i], context, query);
        if (!steps) return fail(std::move(steps.error()));
        for (core::TriggerStep& step : *steps) program.steps.push_back(std::move(step));
    }
    return program;
}

}  // namespace

// Overwrites whatever version and epochs the caller set, so callers fill in just the descriptive
// fields. Validation runs on the prepared record, not on the input, because the prepared one is
// what gets stored.
QueryResult<core::StoredTrigger> build_stored_trigger(core::StoredTrigger trigger) {
    trigger.version = 1;
    trigger.created_epoch = 0;
    trigger.updated_epoch = 0;
    auto prepared = core::prepare_trigger_for_engine(std::move(trigger));
    if (!prepared) return fail(QueryError::core(std::move(prepared.error())));
    if (auto valid = core::validate_stored_trigger(*prepared); !valid) {
        return fail(QueryError::core(std::move(valid.error())));
    }
    return std::move(*prepared);
}

QueryResult<void> execute_create_trigger(SqlSession& session, const core::Database& database,
                                         const sql::CreateTrigger& statement, const RegisteredQuery& query) {
    // OR REPLACE and OR ALTER mean the same here. Whether the name is already taken is not tested
    // in this function; the flag is passed on to the durable write.
    const bool replace = statement.or_replace || statement.or_alter;
    if (auto vetted = vet_clauses(statement); !vetted) return vetted;
    auto timing = trigger_timing(statement.period);
    if (!timing) return fail(std::move(timing.error()));
    auto event = trigger_event(statement.events);
    if (!event) return fail(std::move(event.error()));
    auto name = object_name_to_table_name(statement.name);
    if (!name) return fail(std::move(name.error()));
    auto table = object_name_to_table_name(statement.table);
    if (!table) return fail(std::move(table.error()));
    auto target = resolve_target(session, database, *table, *timing, event->event);
    if (!target) return fail(std::move(target.error()));
    std::optional<core::TriggerExpr> when;
    if (statement.when) {
        auto compiled = compile_when_condition(*statement.when, target->context);
        if (!compiled) return fail(std::move(compiled.error()));
        when = std::move(*compiled);
    }
    // Tested after the WHEN clause, so a statement with a bad WHEN and no body reports the WHEN
    // error.
    if (!statement.body) return fail(refusal("trigger body must contain BEGIN ... END statements"));
    auto program = compile_program(session, database, *statement.body, target->context, query);
    if (!program) return fail(std::move(program.error()));
    core::StoredTrigger trigger;
    trigger.name = std::move(*name);
    // Moving parts out of the resolved target has to wait until here, since the WHEN clause and
    // the body were compiled against its context.
    trigger.target = std::move(target->target);
    trigger.timing = *timing;
    trigger.event = event->event;
    trigger.update_of = std::move(event->update_of);
    trigger.target_columns = std::move(target->target_columns);
    trigger.when = std::move(when);
    trigger.program = std::move(*program);
    auto built = build_stored_trigger(std::move(trigger));
    if (!built) return fail(std::move(built.error()));
    // The last point at which the query's control can end the statement with nothing written.
    if (auto checked = query.control->query_checkpoint(); !checked) return checked;
    return durable_write_create_trigger(CatalogWriteTarget{session, query, database}, std::move(*built), replace);
}

QueryResult<void> execute_drop_trigger(SqlSession& session, const core::Database& database, const sql::Drop& statement,
                                       const RegisteredQuery& query) {
    if (statement.on_table) {
        return fail(refusal("DROP TRIGGER ON <table> is not required; trigger names are database-scoped"));
    }
    if (statement.names.size() != 1) return fail(refusal("DROP TRIGGER takes one trigger name"));
    auto name = object_name_to_table_name(statement.names[0]);
    if (!name) return fail(std::move(name.error()));
    // A missing trigger is success under IF EXISTS, returning before the checkpoint and the write,
    // and a not-found error otherwise.
    if (!core::trigger_by_name(database, *name)) {
        if (statement.if_exists) return {};
        return fail(QueryError::core(core::Error::not_found(*name)));
    }
    if (auto checked = query.control->query_checkpoint(); !checked) return checked;
    return durable_write_drop_trigger(CatalogWriteTarget{session, query, database}, std::move(*name));
}

QueryResult<RecordBatches> parse_create_trigger_text(SqlSession& session, const core::Database& database,
                                                     std::string_view text, const RegisteredQuery& query) {
    constexpr std::size_t kPrefix = std::string_view("create trigger if not exists ").size();
    const std::string_view cleaned = clean(text);
    // The prefix is cut by length, 29 characters, so its letter case does not matter: "CREATE
    // TRIGGER IF NOT EXISTS t1 ..." becomes "create trigger t1 ...". The min keeps substr from
    // throwing when the cleaned text is shorter than the prefix.
    const std::string rebuilt = "create trigger " + std::string(cleaned.substr(std::min(kPrefix, cleaned.size())));
    auto parsed = sql::parse_sql(rebuilt);
    if (!parsed) return fail(refusal("SQL parse error: " + parsed.error().to_string()));
    if (parsed->size() != 1) return fail(refusal("only one statement may be executed at a time"));
    const auto* create = (*parsed)[0].as<sql::CreateTrigger>();
    if (create == nullptr) return fail(refusal("expected CREATE TRIGGER IF NOT EXISTS"));
    // Permission is settled before the name lookup, so a principal without DDL rights gets the
    // same refusal whether or not the trigger exists.
    if (auto granted = core::authorize_principal(database, session_principal(session), core::Permission::ddl());
        !granted) {
        return fail(QueryError::core(std::move(granted.error())));
    }
    auto name = object_name_to_table_name(create->name);
    if (!name) return fail(std::move(name.error()));
    // An existing trigger ends the statement before its target, WHEN clause or body is compiled.
    // The text must still have parsed to get this far.
    if (core::trigger_by_name(database, *name)) return RecordBatches{};
    if (auto created = execute_create_trigger(session, database, *create, query); !created) {
        return fail(std::move(created.error()));
    }
    // Reached just after a successful creation; the early return above changed nothing, so it
    // leaves the caches alone.
    invalidate_session_caches(session);
    return RecordBatches{};
}

}  // namespace rerazuder::query::commands
