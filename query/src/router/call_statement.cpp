#include "query/src/router/call_statement.h"

#include <cmath>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "platform/include/codec.h"
#include "platform/include/json.h"
#include "query/src/arrow/builders.h"
#include "query/src/arrow/record_batch.h"
#include "query/src/arrow/schema.h"
#include "query/src/records/json_values.h"
#include "query/src/session/durable_write.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query {

namespace json = platform::json;

namespace {

QueryError schema_error(std::string text) { return QueryError::schema(std::move(text)); }

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The text between single quotes, a doubled quote standing for one.
QueryResult<std::string> single_quoted(std::string_view text) {
    if (text.size() < 2 || text.front() != '\'' || text.back() != '\'') {
        return fail(schema_error("expected single-quoted JSON literal"));
    }
    std::string out;
    const std::string_view inner = text.substr(1, text.size() - 2);
    for (std::size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] == '\'') {
            if (i + 1 >= inner.size() || inner[i + 1] != '\'') return fail(schema_error("expected single-quoted JSON literal"));
            ++i;
        }
        out.push_back(inner[i]);
    }
    return out;
}

QueryResult<core::Value> argument_value(const json::JsonValue& value) {
    switch (value.kind()) {
        case json::JsonKind::null: return core::Value::null();
        case json::JsonKind::boolean: return core::Value::boolean(*value.as_bool());
        case json::JsonKind::number: {
            const json::JsonNumber& number = *value.as_number();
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
    for (const auto& [column_id, value] : row.columns) columns.insert(std::to_string(column_id), value_to_plain_json(value));
    out.insert("columns", std::move(columns));
    return out;
}

}  // namespace

QueryResult<CallStatement> execute_call(std::string_view text) {
    std::string_view rest = trim(text.size() >= 5 ? text.substr(5) : std::string_view{});
    if (!rest.empty() && rest.back() == ';') rest = trim(rest.substr(0, rest.size() - 1));
    const std::string lowered = ascii_lower(rest);
    const std::size_t open = lowered.find("(json ");
    if (open == std::string::npos) return fail(schema_error("expected CALL name(JSON '<args>')"));
    CallStatement call;
    call.name = std::string(trim(rest.substr(0, open)));
    if (call.name.empty()) return fail(schema_error("missing identifier"));
    std::string_view remainder = trim(rest.substr(open + 6));
    if (remainder.empty() || remainder.back() != ')') return fail(schema_error("expected closing ')' for CALL"));
    auto literal = single_quoted(trim(remainder.substr(0, remainder.size() - 1)));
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
            if (!platform::describe_invalid_utf8(bytes)) return std::string(bytes.begin(), bytes.end());
            json::JsonArray out;
            for (std::uint8_t byte : bytes) out.emplace_back(static_cast<std::uint64_t>(byte));
            return out;
        }
        case K::Embedding: return vector_json(value.as_embedding());
        case K::Decimal: {
            const core::Int128 v = value.as_decimal();
            const bool negative = v < 0;
            unsigned __int128 magnitude = negative ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
            std::string digits;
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
            auto parsed = parse_json_value(text);
            if (parsed) return std::move(*parsed);
            return text;
        }
        case K::GeneratedEmbedding: return vector_json(value.as_generated_embedding().vector);
    }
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
    const std::string text = json::to_json_string(procedure_output_to_json(output));
    arrow::StringBuilder column;
    if (!column.append(text)) return fail(arrow::var_binary_overflow_error());
    auto schema = arrow::make_schema({{"result_json", arrow::ArrowType::utf8(), false}});
    auto batch = arrow::RecordBatch::make(schema, {column.finish()});
    if (!batch) return fail(std::move(batch.error()));
    return RecordBatches{std::make_shared<const arrow::RecordBatch>(std::move(*batch))};
}

QueryResult<RecordBatches> run_call_statement(SqlSession& session, std::string_view text,
                                              const RegisteredQuery& query,
                                              const std::shared_ptr<const core::Database>& database) {
    auto call = execute_call(text);
    if (!call) return fail(std::move(call.error()));
    QueryControl& control = *query.control;
    bool published = false;
    std::optional<QueryError> hook_error;
    const core::BackupPublicationCallback hook = [&]() {
        if (auto entered = enter_commit_critical_observed(session.observer, query); !entered) {
            hook_error = std::move(entered.error());
            return false;
        }
        published = true;
        return true;
    };
    auto called = core::run_procedure_with_callback(database, call->name, std::move(call->args),
                                                    session_principal(session), control.scope(), hook);
    if (hook_error) return fail(std::move(*hook_error));
    if (!called) {
        if (published) return fail(settle_durable_write(query, called.error()));
        if (auto checked = control.query_checkpoint(); !checked) return fail(std::move(checked.error()));
        return fail(QueryError::core(std::move(called.error())));
    }
    bool recorded = false;
    if (called->epoch) {
        control.record_statement_commit(control.status().statement_index, *called->epoch);
        recorded = true;
        if (auto left = control.leave_commit_critical(); !left) {
            return fail(commit_outcome_error(control, to_string(left.error())));
        }
        session.observer.notify(kEventCommitRecorded);
    } else if (published) {
        if (auto left = control.leave_commit_critical(); !left) return fail(std::move(left.error()));
    }
    auto rendered = render_call_result(called->output);
    invalidate_session_caches(session);
    if (!rendered && recorded) return fail(commit_outcome_error(control, to_string(rendered.error())));
    return rendered;
}

}  // namespace rerazuder::query
