/*
 * Reads a CALL statement, runs the procedure it names and turns the output into JSON text.
 * run_call_statement drives the sequence: execute_call parses, the engine runs the procedure with
 * the hook context's callback, the outcome is settled, the output is rendered and the session
 * caches are dropped. Values are converted in both directions, by argument_value from JSON on the
 * way in and by value_to_plain_json on the way out, and the two are not exact mirrors: strings go
 * in as bytes, and bytes come out as a string only when they are valid UTF-8.
 */
#include "query/src/router/call_statement.h"

#include <cmath>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "platform/include/codec.h"
#include "platform/include/json.h"
#include "query/src/commands/hooked_settle.h"
#include "query/src/commands/result_batches.h"
#include "query/src/commands/text_pieces.h"
#include "query/src/records/json_values.h"
#include "query/src/rewrite/sql_text.h"
#include "query/src/router/name_resolution.h"
#include "query/src/session/durable_write.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query {

namespace json = platform::json;

namespace {

QueryError schema_error(std::string text) { return QueryError::schema(std::move(text)); }

QueryResult<core::Value> argument_value(const json::JsonValue& value) {
    switch (value.kind()) {
        case json::JsonKind::null: return core::Value::null();
        case json::JsonKind::boolean: return core::Value::boolean(*value.as_bool());
        case json::JsonKind::number: {
            const json::JsonNumber& number = *value.as_number();
            // The integer reading is tried first because a double can't hold every 64-bit integer:
            // 9007199254740993 would come out as 9007199254740992.
            if (auto integer = number.as_i64()) return core::Value::int64(*integer);
            return core::Value::float64(number.as_f64());
        }
        case json::JsonKind::string: {
            const std::string& text = *value.as_string();
            return core::Value::bytes(std::vector<std::uint8_t>(text.begin(), text.end()));
        }
        case json::JsonKind::array:
        case json::JsonKind::object: break;
    }
    return fail(schema_error("procedure args only support scalar JSON values"));
}

// JSON has no spelling for NaN or the infinities, so they become null.
json::JsonValue float_json(double value) { return std::isfinite(value) ? json::JsonValue(value) : json::JsonValue(nullptr); }

json::JsonValue vector_json(const std::vector<float>& vector) {
    json::JsonArray out;
    out.reserve(vector.size());
    for (float component : vector) out.push_back(float_json(static_cast<double>(component)));
    return out;
}

json::JsonValue row_json(const core::ProcedureRow& row) {
    json::JsonObject out;
    if (row.row_id) out.insert("row_id", std::to_string(*row.row_id));
    json::JsonObject columns;
    // JSON member names are strings, so column ids are printed in decimal: column 1 is found under
    // "1".
    for (const auto& [column_id, value] : row.columns) columns.insert(std::to_string(column_id), value_to_plain_json(value));
    out.insert("columns", std::move(columns));
    return out;
}

}  // namespace

// Only parses; nothing runs here. For `call add(json '{"a":1}')` the first five bytes go, `open`
// is 3, the name is `add`, and the remainder from offset 9 is the quoted literal with its closing
// parenthesis.
QueryResult<CallStatement> execute_call(std::string_view text) {
    const std::string_view rest = commands::clean(text.size() >= 5 ? text.substr(5) : std::string_view{});
    // Lowercased only to find the keyword. Offsets found in it are used on `rest`, so the name and
    // the literal keep their letter case.
    const std::string lowered = rewrite::ascii_lowercase(rest);
    // The parenthesis, `json` and one space have to stand together, so `( json '...')` is refused.
    const std::size_t open = lowered.find("(json ");
    if (open == std::string::npos) return fail(schema_error("expected CALL name(JSON '<args>')"));
    auto name = expect_identifier(rest.substr(0, open));
    if (!name) return fail(std::move(name.error()));
    CallStatement call;
    call.name = std::string(*name);
    const std::string_view remainder = rewrite::trim(rest.substr(open + 6));
    // Only the last byte is tested, so a ')' inside the literal does no harm. That byte is cut off
    // before the literal is read.
    if (remainder.empty() || remainder.back() != ')') return fail(schema_error("expected closing ')' for CALL"));
    auto literal = commands::parse_single_quoted_literal(rewrite::trim(remainder.substr(0, remainder.size() - 1)));
    if (!literal) return fail(std::move(literal.error()));
    auto document = parse_json_value(*literal);
    if (!document) return fail(schema_error(std::move(document.error())));
    const json::JsonObject* members = document->as_object();
    if (members == nullptr) return fail(schema_error("CALL args JSON must be an object"));
    for (const json::JsonMember& member : *members) {
        auto value = argument_value(member.value);
        if (!value) return fail(std::move(value.error()));
        call.args.insert_or_assign(member.key, std::move(*value));
    }
    return call;
}

json::JsonValue value_to_plain_json(const core::Value& value) {
    using K = core::ValueKind;
    switch (value.kind()) {
        case K::Null: return nullptr;
        case K::Bool: return value.as_bool();
        case K::Int64: return value.as_int64();
        case K::Float64: return float_json(value.as_float64());
        case K::Bytes: {
            const std::vector<std::uint8_t>& bytes = value.as_bytes();
            // Bytes that are not valid UTF-8 can't form a JSON string and become an array of
            // numbers instead: 0xff 0x41 gives [255,65].
            if (!platform::describe_invalid_utf8(bytes)) return std::string(bytes.begin(), bytes.end());
            json::JsonArray out;
            for (std::uint8_t byte : bytes) out.emplace_back(static_cast<std::uint64_t>(byte));
            return out;
        }
        case K::Embedding: return vector_json(value.as_embedding());
        case K::Decimal: {
            const core::Int128 v = value.as_decimal();
            const bool negative = v < 0;
            // The sign is removed in unsigned arithmetic because the lowest 128-bit value has no
            // positive counterpart, and negating it as a signed number would overflow.
            unsigned __int128 magnitude = negative ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
            std::string digits;
            // Digits come out lowest first and are put in front, so 120 yields 0, 2, 1 and reads
            // "120". Testing after the step lets zero print as "0".
            do {
                digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
                magnitude /= 10;
            } while (magnitude != 0);
            return (negative ? "-" : "") + digits;
        }
        case K::Interval: {
            const core::Interval& interval = value.as_interval();
            json::JsonObject out;
            out.insert("months", interval.months);
            out.insert("days", interval.days);
            out.insert("nanos", interval.nanos);
            return out;
        }
        case K::Uuid: {
            std::string hex;
            for (std::uint8_t byte : value.as_uuid()) hex += fmt::format("{:02x}", byte);
            return hex;
        }
        case K::Json: {
            const std::vector<std::uint8_t>& stored = value.as_json();
            const std::string text(stored.begin(), stored.end());
            // Stored JSON is parsed so that it nests as a value, not as quoted text. If it can't
            // be parsed, the text itself is returned as a string.
            auto parsed = parse_json_value(text);
            if (parsed) return std::move(*parsed);
            return text;
        }
        case K::GeneratedEmbedding: return vector_json(value.as_generated_embedding().vector);
    }
    // Each case above returns, so this answers only a kind that has no case.
    return nullptr;
}

json::JsonValue procedure_output_to_json(const core::ProcedureCallOutput& output) {
    using K = core::ProcedureCallOutputKind;
    switch (output.kind) {
        case K::Null: return nullptr;
        case K::Scalar: return value_to_plain_json(output.scalar);
        case K::Row: return row_json(output.row);
        case K::Rows: {
            json::JsonArray out;
            for (const core::ProcedureRow& row : output.rows) out.push_back(row_json(row));
            return out;
        }
        case K::Object: {
            json::JsonObject out;
            for (const core::ProcedureCallOutputEntry& entry : output.entries) {
                // Objects and arrays recurse, so the call depth follows the nesting of the output.
                out.insert(entry.name, procedure_output_to_json(entry.value));
            }
            return out;
        }
        case K::Array: {
            json::JsonArray out;
            for (const core::ProcedureCallOutput& element : output.elements) out.push_back(procedure_output_to_json(element));
            return out;
        }
    }
    return nullptr;
}

QueryResult<RecordBatches> render_call_result(const core::ProcedureCallOutput& output) {
    return commands::text_result_batch("result_json", {json::to_json_string(procedure_output_to_json(output))});
}

QueryResult<RecordBatches> run_call_statement(SqlSession& session, std::string_view text,
                                              const RegisteredQuery& query,
                                              const std::shared_ptr<const core::Database>& database) {
    auto call = execute_call(text);
    if (!call) return fail(std::move(call.error()));
    // `query.control` is dereferenced unchecked, so the registered query has to carry one.
    QueryControl& control = *query.control;
    // Built before the call, which takes its callback, and used again afterwards to settle the
    // same operation.
    commands::PublicationHookContext context(session, query);
    auto called = core::run_procedure_with_callback(database, call->name, std::move(call->args),
                                                    session_principal(session), control.scope(), context.callback());
    // A failed call is settled too, not returned at once. `called->output` is read further down
    // without another test, which relies on settling to return an error whenever the outcome is
    // one.
    const commands::HookedOutcome outcome =
        called ? commands::HookedOutcome(called->epoch) : commands::HookedOutcome(core::fail(called.error()));
    auto recorded = commands::settle_hooked_operation(context, outcome);
    if (!recorded) return fail(std::move(recorded.error()));
    auto rendered = render_call_result(called->output);
    // Done before the rendering result is looked at, so the caches are dropped even when rendering
    // failed.
    invalidate_session_caches(session);
    // With `*recorded` set, a rendering failure is reported through commit_outcome_error with the
    // rendering message inside; otherwise the rendering error is returned unchanged.
    if (!rendered && *recorded) return fail(commit_outcome_error(control, to_string(rendered.error())));
    return rendered;
}

}  // namespace rerazuder::query
