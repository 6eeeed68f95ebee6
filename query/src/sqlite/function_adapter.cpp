#include "query/src/sqlite/function_adapter.h"

#include <sqlite3.h>

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "query/src/functions/function_table.h"
#include "query/src/functions/sql_value.h"
#include "query/src/functions/type_constant.h"
#include "query/src/session/query_control.h"
#include "query/src/sqlite/connection.h"

namespace rerazuder::query {

namespace {

using functions::SqlArg;
using functions::SqlKind;
using functions::SqlValue;

struct Registered {
    FunctionHost* host = nullptr;
    const functions::FunctionRow* row = nullptr;
};

// The arguments after the type constant, borrowed for the call.
struct CallArguments {
    functions::TypeConstant types;
    std::vector<SqlArg> args;
};

SqlArg argument_of(sqlite3_value* value) {
    switch (sqlite3_value_type(value)) {
        case SQLITE_INTEGER: return SqlArg::int64(sqlite3_value_int64(value));
        case SQLITE_FLOAT: return SqlArg::float64(sqlite3_value_double(value));
        case SQLITE_TEXT: {
            // The bytes as stored: sqlite3_value_text would first copy a
            // text that lacks a terminating NUL, once per call.
            const auto* text = static_cast<const char*>(sqlite3_value_blob(value));
            const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
            return SqlArg::text(std::string_view(text != nullptr ? text : "", size));
        }
        case SQLITE_BLOB: {
            const auto* blob = static_cast<const char*>(sqlite3_value_blob(value));
            const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
            return SqlArg::blob(std::string_view(blob != nullptr ? blob : "", size));
        }
        default: return SqlArg::null();
    }
}

QueryResult<functions::TypeConstant> decode_constant(int argc, sqlite3_value** argv) {
    if (argc < 1 || sqlite3_value_type(argv[0]) != SQLITE_BLOB) {
        return fail(QueryError::query_engine("malformed function type constant"));
    }
    const auto* constant = static_cast<const char*>(sqlite3_value_blob(argv[0]));
    return functions::TypeConstant::decode(
        std::string_view(constant, static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))));
}

QueryResult<CallArguments> read_arguments(int argc, sqlite3_value** argv) {
    auto types = decode_constant(argc, argv);
    if (!types) return fail(std::move(types.error()));
    CallArguments call{std::move(*types), {}};
    call.args.reserve(static_cast<std::size_t>(argc - 1));
    for (int i = 1; i < argc; ++i) call.args.push_back(argument_of(argv[i]));
    return call;
}

void set_result(sqlite3_context* context, const SqlValue& value) {
    switch (value.kind()) {
        case SqlKind::Null: sqlite3_result_null(context); return;
        case SqlKind::Int64: sqlite3_result_int64(context, value.int64()); return;
        case SqlKind::Float64: sqlite3_result_double(context, value.float64()); return;
        case SqlKind::Text: {
            const auto bytes = value.bytes();
            sqlite3_result_text64(context, bytes.data(), bytes.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            return;
        }
        case SqlKind::Blob: {
            const auto bytes = value.bytes();
            sqlite3_result_blob64(context, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
            return;
        }
    }
}

// The message SQLite keeps is never shown: the pending error wins.
void raise(sqlite3_context* context, FunctionHost& host, QueryError error) {
    host.connection().pending().put(std::move(error));
    sqlite3_result_error(context, "function failed", -1);
}

bool all_literal(const functions::TypeConstant& types) {
    for (std::size_t i = 0; i < types.size(); ++i) {
        if (!types.literal(i)) return false;
    }
    return true;
}

// What one call site keeps for a statement's execution beside its type
// constant (a bound parameter, so SQLite keeps it until the statement is
// reset): the decoded constant, and for a volatile call whose arguments
// are all literals (or none) its one value, the first row's.
struct CallSite {
    functions::TypeConstant types;
    bool one_value = false;
    std::optional<SqlValue> kept;
};

void delete_call_site(void* site) { delete static_cast<CallSite*>(site); }

// Most calls pass a few arguments; they are read into the stack, which is
// left uninitialised until each argument is read (a call runs per row).
constexpr std::size_t kInlineArguments = 8;
union InlineArguments {
    InlineArguments() {}
    SqlArg items[kInlineArguments];
};

// The call site's kept state, made at its first row; `unkept` holds it
// when SQLite cannot keep it.
[[gnu::noinline]] CallSite* first_call(sqlite3_context* context, int argc, sqlite3_value** argv,
                                       const Registered& registered, std::optional<CallSite>& unkept) {
    auto types = decode_constant(argc, argv);
    if (!types) {
        raise(context, *registered.host, std::move(types.error()));
        return nullptr;
    }
    const bool one_value = registered.row->volatility == functions::Volatility::Volatile && all_literal(*types);
    sqlite3_set_auxdata(context, 0, new CallSite{*types, one_value, std::nullopt}, &delete_call_site);
    if (auto* site = static_cast<CallSite*>(sqlite3_get_auxdata(context, 0))) return site;
    // SQLite freed it at once: this call keeps its own for the row.
    return &unkept.emplace(CallSite{std::move(*types), false, std::nullopt});
}

void scalar_call(sqlite3_context* context, int argc, sqlite3_value** argv) {
    const auto* registered = static_cast<const Registered*>(sqlite3_user_data(context));
    auto* site = static_cast<CallSite*>(sqlite3_get_auxdata(context, 0));
    std::optional<CallSite> unkept;
    if (site == nullptr) {
        site = first_call(context, argc, argv, *registered, unkept);
        if (site == nullptr) return;
    }
    if (site->kept) return set_result(context, *site->kept);
    InlineArguments inline_args;
    std::vector<SqlArg> spilled;
    const auto count = static_cast<std::size_t>(argc - 1);
    SqlArg* args = inline_args.items;
    if (count > kInlineArguments) {
        spilled.resize(count);
        args = spilled.data();
    }
    for (std::size_t i = 0; i < count; ++i) new (&args[i]) SqlArg(argument_of(argv[i + 1]));
    const functions::CallContext call_context{site->types, registered->host->execution()};
    auto result = registered->row->scalar(call_context, std::span<const SqlArg>(args, count));
    if (!result) return raise(context, *registered->host, std::move(result.error()));
    set_result(context, *result);
    if (site->one_value) site->kept = std::move(*result);
}

struct AggregateSlot {
    functions::AggregateState* state;
    functions::TypeConstant types;
};

AggregateSlot* slot_of(sqlite3_context* context, bool create) {
    auto** slot = static_cast<AggregateSlot**>(sqlite3_aggregate_context(context, create ? sizeof(AggregateSlot*) : 0));
    if (slot == nullptr) return nullptr;
    return *slot;
}

void aggregate_step(sqlite3_context* context, int argc, sqlite3_value** argv) {
    const auto* registered = static_cast<const Registered*>(sqlite3_user_data(context));
    auto** cell = static_cast<AggregateSlot**>(sqlite3_aggregate_context(context, sizeof(AggregateSlot*)));
    if (cell == nullptr) {
        sqlite3_result_error_nomem(context);
        return;
    }
    auto call = read_arguments(argc, argv);
    if (!call) return raise(context, *registered->host, std::move(call.error()));
    if (*cell == nullptr) *cell = new AggregateSlot{registered->row->aggregate().release(), call->types};
    const functions::CallContext call_context{call->types, registered->host->execution()};
    if (auto stepped = (*cell)->state->step(call_context, call->args); !stepped) {
        raise(context, *registered->host, std::move(stepped.error()));
    }
}

void aggregate_final(sqlite3_context* context) {
    const auto* registered = static_cast<const Registered*>(sqlite3_user_data(context));
    AggregateSlot* slot = slot_of(context, false);
    std::unique_ptr<functions::AggregateState> state;
    functions::TypeConstant types;
    if (slot != nullptr) {
        state.reset(slot->state);
        types = std::move(slot->types);
        delete slot;
    } else {
        // No rows in the group: a fresh state answers for it.
        state = registered->row->aggregate();
    }
    const functions::CallContext call_context{types, registered->host->execution()};
    auto result = state->finish(call_context);
    if (!result) return raise(context, *registered->host, std::move(result.error()));
    set_result(context, *result);
}

// Window use: the value so far; the state stays for the rows to come.
void aggregate_value(sqlite3_context* context) {
    const auto* registered = static_cast<const Registered*>(sqlite3_user_data(context));
    AggregateSlot* slot = slot_of(context, false);
    if (slot == nullptr) {
        // No row in the frame yet: what an empty group gives.
        const functions::TypeConstant none;
        const functions::CallContext call_context{none, registered->host->execution()};
        auto result = registered->row->aggregate()->finish(call_context);
        if (!result) return raise(context, *registered->host, std::move(result.error()));
        return set_result(context, *result);
    }
    const functions::CallContext call_context{slot->types, registered->host->execution()};
    auto result = slot->state->value(call_context);
    if (!result) return raise(context, *registered->host, std::move(result.error()));
    set_result(context, *result);
}

// Window use: one row leaves the frame.
void aggregate_inverse(sqlite3_context* context, int argc, sqlite3_value** argv) {
    const auto* registered = static_cast<const Registered*>(sqlite3_user_data(context));
    AggregateSlot* slot = slot_of(context, false);
    if (slot == nullptr) return;
    auto call = read_arguments(argc, argv);
    if (!call) return raise(context, *registered->host, std::move(call.error()));
    const functions::CallContext call_context{call->types, registered->host->execution()};
    if (auto retracted = slot->state->retract(call_context, call->args); !retracted) {
        raise(context, *registered->host, std::move(retracted.error()));
    }
}

void release(void* registered) { delete static_cast<Registered*>(registered); }

}  // namespace

QueryResult<void> FunctionHost::check() const {
    const RegisteredQuery* running = connection_.running();
    if (running == nullptr) return {};
    return running->control->query_checkpoint();
}

functions::ExecutionContext FunctionHost::begin_execution(std::int64_t statement_time_ns) {
    functions::ExecutionContext previous = execution_;
    execution_.statement_time_ns = statement_time_ns;
    execution_.checkpoint = this;
    return previous;
}

QueryResult<void> register_function_row(FunctionHost& host, const functions::FunctionRow& row) {
    sqlite3* db = host.connection().db();
    const std::string name(row.internal_name);
    int flags = SQLITE_UTF8;
    if (row.volatility == functions::Volatility::Immutable) flags |= SQLITE_DETERMINISTIC;
    auto* registered = new Registered{&host, &row};
    int rc = SQLITE_OK;
    if (row.scalar != nullptr) {
        rc = sqlite3_create_function_v2(db, name.c_str(), -1, flags, registered, &scalar_call, nullptr, nullptr,
                                        &release);
    } else if (row.window) {
        rc = sqlite3_create_window_function(db, name.c_str(), -1, flags, registered, &aggregate_step,
                                            &aggregate_final, &aggregate_value, &aggregate_inverse, &release);
    } else {
        rc = sqlite3_create_function_v2(db, name.c_str(), -1, flags, registered, nullptr, &aggregate_step,
                                        &aggregate_final, &release);
    }
    if (rc != SQLITE_OK) {
        return fail(QueryError::query_engine(
            fmt::format("function {} could not be registered: {}", row.name, sqlite3_errstr(rc))));
    }
    return {};
}

QueryResult<void> register_table_functions(FunctionHost& host) {
    for (const functions::FunctionRow& row : functions::function_rows()) {
        if (row.executor != functions::Executor::Ours) continue;
        if (row.scalar == nullptr && row.aggregate == nullptr) continue;
        if (auto registered = register_function_row(host, row); !registered) return registered;
    }
    return {};
}

}  // namespace rerazuder::query
