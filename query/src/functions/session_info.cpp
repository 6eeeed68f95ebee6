/*
 * Answers SQL functions about the session and the build. The change counters are reached through
 * the call's execution context and only read here, while the capability words and version texts
 * are constants. No body here writes shared state.
 */
#include "query/src/functions/session_info.h"

#include <array>
#include <atomic>
#include <string>

#include <fmt/format.h>

#include "query/src/functions/argument_readers.h"
#include "query/src/parser/token.h"

namespace rerazuder::query::functions {

namespace {

// The position of a word is its public index, so reordering changes what compileoption_get_body
// returns. The size is written out: a list left shorter than it would end in empty words.
constexpr std::array<std::string_view, 6> kCapabilities{
    kEngineCapabilityWord, "EXTENDED_SQL_FUNCTIONS", "JSON_TABLE_FUNCTIONS", "LOG_STRUCTURED_STORAGE", "MVCC",
    "WAL"};

using Counter = std::atomic<std::int64_t> ExtendedSqlState::*;

// Read afresh at every row; a context without a session reads 0.
SqlValue counter(const CallContext& call, Counter field) {
    // The pointer is tested before the member pointer is applied to it. The relaxed load gives a
    // whole value of that one counter but no ordering with other memory.
    if (call.execution.counters == nullptr) return SqlValue::int64(0);
    return SqlValue::int64((call.execution.counters->*field).load(std::memory_order_relaxed));
}

}  // namespace

// The span refers to a static array, so it stays valid after the call.
std::span<const std::string_view> extended_sql_capabilities() { return kCapabilities; }

std::string debug_text(const ExtendedSqlState& state) {
    // Doubled braces print as single ones. The three loads are separate, so a write between them
    // can show counters from different moments.
    return fmt::format("ExtendedSqlState {{ last_changes: {}, total_changes: {}, last_insert_rowid: {} }}",
                       state.last_changes.load(std::memory_order_relaxed),
                       state.total_changes.load(std::memory_order_relaxed),
                       state.last_insert_rowid.load(std::memory_order_relaxed));
}

QueryResult<SqlValue> changes_body(const CallContext& call, std::span<const SqlArg>) {
    return counter(call, &ExtendedSqlState::last_changes);
}

QueryResult<SqlValue> total_changes_body(const CallContext& call, std::span<const SqlArg>) {
    return counter(call, &ExtendedSqlState::total_changes);
}

QueryResult<SqlValue> last_insert_rowid_body(const CallContext& call, std::span<const SqlArg>) {
    return counter(call, &ExtendedSqlState::last_insert_rowid);
}

QueryResult<SqlValue> compileoption_get_body(const CallContext& call, std::span<const SqlArg> args) {
    const auto index = arg_as_i64(RowArguments{args, call.types}, 0);
    // The range test on the signed value comes before the cast, since -1 as a size_t would be
    // huge. With six words, 0 to 5 give a word, and 6 or -1 give NULL.
    if (!index || *index < 0 || *index >= static_cast<std::int64_t>(kCapabilities.size())) return SqlValue::null();
    return SqlValue::text(std::string(kCapabilities[static_cast<std::size_t>(*index)]));
}

QueryResult<SqlValue> compileoption_used_body(const CallContext& call, std::span<const SqlArg> args) {
    const auto word = arg_as_text(RowArguments{args, call.types}, 0);
    if (!word) return SqlValue::null();
    // The whole text, ASCII case ignored: no trimming, no prefix.
    for (const std::string_view capability : kCapabilities) {
        // The first match ends the search with 1; an unknown word gives 0, and only an absent one
        // gives NULL.
        if (sql::iequals(capability, *word)) return SqlValue::int64(1);
    }
    return SqlValue::int64(0);
}

QueryResult<SqlValue> offset_body(const CallContext&, std::span<const SqlArg>) { return SqlValue::null(); }

QueryResult<SqlValue> source_id_body(const CallContext&, std::span<const SqlArg>) {
    return SqlValue::text(std::string(kRerazuderSourceId));
}

QueryResult<SqlValue> version_body(const CallContext&, std::span<const SqlArg>) {
    return SqlValue::text(std::string(kRerazuderVersion));
}

QueryResult<SqlValue> load_extension_body(const CallContext&, std::span<const SqlArg>) {
    // The refusal is an error, not a NULL, and the arguments are not looked at.
    return fail(QueryError::query_engine(std::string(kLoadExtensionRefusal)));
}

}  // namespace rerazuder::query::functions
