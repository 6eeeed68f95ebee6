// Table functions in FROM. Their arguments are bound in the scope of the
// references before them, so a column of an earlier relation binds (and is
// refused as no literal) rather than being reported missing.

#include <fmt/format.h>

#include "query/src/binder/literal_inspection.h"
#include "query/src/binder/binder_internal.h"
#include "query/src/providers/engine_table.h"
#include "query/src/providers/table_function_relation.h"
#include "query/src/scored/scored_call.h"
#include "query/src/scored/scored_relation.h"

namespace rerazuder::query::binder {

namespace {

// The last branch takes whatever alternative the tests above leave over and reads its bytes
// member, so a new alternative in plan::Value needs its own test here: without such a member it
// does not compile, and with one it would silently become a blob.
functions::SqlValue sql_value_of(const plan::Value& value) {
    return std::visit(
        [](const auto& v) -> functions::SqlValue {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return functions::SqlValue::null();
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return functions::SqlValue::int64(v);
            } else if constexpr (std::is_same_v<T, double>) {
                return functions::SqlValue::float64(v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                return functions::SqlValue::text(v);
            } else {
                return functions::SqlValue::blob(v.bytes);
            }
        },
        value.v);
}

}  // namespace

namespace {

// A session table of the catalog, as a scored call reads it; none for any
// other relation (attached, historical, external, statement-scoped).
std::optional<scored::ScoredTable> scored_table(const SessionCatalog& catalog, std::string_view name) {
    const CatalogEntry* entry = catalog.find_exact(name);
    if (entry == nullptr) return std::nullopt;
    const auto* table = dynamic_cast<const providers::EngineTable*>(entry->relation.get());
    // The order matters: the cast gives null for a relation that is no EngineTable, which must be
    // ruled out before binding() is called, and binding() must hold a value before it is
    // dereferenced below.
    if (table == nullptr || !table->binding() || table->historical()) return std::nullopt;
    const providers::TableBinding& binding = *table->binding();
    return scored::ScoredTable{table->handle(), binding.database, binding.principal, binding.reresolve_principal};
}

}  // namespace

QueryResult<void> Binder::scored_function(const sql::TableRef& call, const functions::FunctionRow& row,
                                          plan::Select& out, Scope& scope) {
    // The kind is settled before any argument is bound, so a row without one fails with the not
    // found error even when its arguments are faulty too.
    const std::optional<scored::ScoredKind> kind = scored::scored_kind_named(row.name);
    if (!kind) return engine_error(fmt::format("table function {} not found", row.name));
    auto args = table_arguments(call, scope);
    if (!args) return tl::unexpected(args.error());
    const SessionCatalog& catalog = catalog_;
    // Table names are resolved through the callback while the call is planned; an empty result
    // tells the planner that the name is no session table it can read.
    auto request = scored::plan_scored_call(
        *kind, *args, [&catalog](std::string_view name) { return scored_table(catalog, name); });
    if (!request) return tl::unexpected(request.error());
    auto relation = scored::ScoredRelation::of_request(*kind, std::move(*request), catalog_.scored_limits());
    plan::RelationRef ref;
    ref.label = std::string(row.name);
    ref.source = plan::RefSource::Catalog;
    ref.serial = scored::next_scored_serial();
    // The columns are taken while relation still holds the object; the move on the next line
    // empties it, so the two lines cannot be swapped.
    ref.columns = relation->schema().fields();
    ref.relation = std::move(relation);
    return add_ref(std::move(ref), call.alias, out, scope);
}

// Binds left to right and stops at the first failure. call.args is dereferenced unchecked, so
// callers must pass a reference that has an argument list; an empty list gives an empty vector.
QueryResult<std::vector<functions::TableArgument>> Binder::table_arguments(const sql::TableRef& call, Scope& scope) {
    std::vector<functions::TableArgument> args;
    for (const sql::FunctionArg& arg : *call.args) {
        if (arg.name) return not_supported("named arguments");
        // The two false flags say that neither aggregates nor window functions may stand here.
        auto bound = expr(*arg.value, scope, Place{false, false, "table function arguments"});
        if (!bound) return tl::unexpected(bound.error());
        functions::TableArgument entry;
        entry.type.code = bound->type.code();
        // Noted for placeholders as well, since this runs before the parameter test; an argument
        // that is not itself a literal records nothing.
        note_literal_inspected(*bound);
        // A prepared statement's placeholder is no literal of the statement.
        if (const auto* literal = bound->as<plan::Literal>(); literal && !literal->parameter) {
            // For the arguments 5, $1 and t.a, only the first gets the literal flag and a value;
            // the other two carry just their type code, which leaves refusing them to the
            // function's own planning.
            entry.type.literal = true;
            entry.value = sql_value_of(literal->value);
        }
        args.push_back(std::move(entry));
    }
    return args;
}

QueryResult<void> Binder::table_function(const sql::TableRef& call, functions::TableFunction function,
                                         plan::Select& out, Scope& scope) {
    auto args = table_arguments(call, scope);
    if (!args) return tl::unexpected(args.error());
    auto relation = providers::TableFunctionRelation::plan(function, std::move(*args));
    if (!relation) return tl::unexpected(relation.error());
    plan::RelationRef ref;
    ref.label = std::string(functions::table_function_name(function));
    ref.source = plan::RefSource::Catalog;
    // The serial depends on the function alone, so two calls of one function in a statement share
    // it, whereas scored_function draws one for each call.
    ref.serial = functions::table_function_serial(function);
    // As in scored_function, the schema has to be read before the relation is moved into ref.
    ref.columns = (*relation)->schema().fields();
    ref.relation = std::move(*relation);
    return add_ref(std::move(ref), call.alias, out, scope);
}

}  // namespace rerazuder::query::binder
