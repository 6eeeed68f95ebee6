#include "core/src/security/row_policy.h"

#include <array>

#include "core/src/json_read_context.h"
#include "core/src/schema/debug_text.h"
#include "platform/src/json/record_reader.h"

namespace rerazuder::core {

namespace json = platform::json;
namespace dt = debug_text;

namespace {

constexpr std::array<std::string_view, 5> kCommandNames = {"All", "Select", "Insert", "Update", "Delete"};
constexpr std::array<std::string_view, 5> kCommandJsonNames = {"all", "select", "insert", "update", "delete"};

void write_condition(const std::optional<SecurityExpr>& condition, json::JsonWriter& out) {
    if (condition) {
        condition->write_json(out);
    } else {
        out.null();
    }
}

Result<json::JsonValue> condition_value(const std::optional<SecurityExpr>& condition) {
    if (!condition) return json::JsonValue(nullptr);
    return condition->to_json_value();
}

// "Select"; the JSON text "select".
std::string_view policy_command_name(PolicyCommand command) {
    return kCommandNames[static_cast<std::size_t>(command)];
}

std::string_view policy_command_json_name(PolicyCommand command) {
    return kCommandJsonNames[static_cast<std::size_t>(command)];
}

// One of the five lower-case names, or an object {"<name>": null}.
json::ReadResult<PolicyCommand> read_policy_command(json::Node node) {
    auto index = schema_json::read_unit(node, kCommandJsonNames);
    if (!index) return json::Failure(std::move(index.error()));
    return static_cast<PolicyCommand>(*index);
}

}  // namespace

std::string RowPolicy::debug() const {
    auto expr = [](const SecurityExpr& e) { return e.debug(); };
    return dt::record("RowPolicy",
                      {{"name", dt::quoted(name)},
                       {"table", dt::quoted(table)},
                       {"command", std::string(policy_command_name(command))},
                       {"subjects", dt::list(subjects, [](const std::string& s) { return dt::quoted(s); })},
                       {"permissive", permissive ? "true" : "false"},
                       {"using", dt::optional(using_, expr)},
                       {"with_check", dt::optional(with_check, expr)}});
}

void RowPolicy::write_json(json::JsonWriter& out) const {
    out.begin_object();
    out.key("name");
    out.string(name);
    out.key("table");
    out.string(table);
    out.key("command");
    out.string(policy_command_json_name(command));
    out.key("subjects");
    out.begin_array();
    for (const std::string& subject : subjects) out.string(subject);
    out.end_array();
    out.key("permissive");
    out.boolean(permissive);
    out.key("using");
    write_condition(using_, out);
    out.key("with_check");
    write_condition(with_check, out);
    out.end_object();
}

std::string RowPolicy::to_json_text() const {
    std::string out;
    json::JsonWriter writer(out);
    write_json(writer);
    return out;
}

Result<json::JsonValue> RowPolicy::to_json_value() const {
    auto using_value = condition_value(using_);
    if (!using_value) return using_value;
    auto check_value = condition_value(with_check);
    if (!check_value) return check_value;
    json::JsonObject object;
    object.insert("name", name);
    object.insert("table", table);
    object.insert("command", policy_command_json_name(command));
    json::JsonArray subject_list;
    subject_list.reserve(subjects.size());
    for (const std::string& subject : subjects) subject_list.emplace_back(subject);
    object.insert("subjects", std::move(subject_list));
    object.insert("permissive", permissive);
    object.insert("using", std::move(*using_value));
    object.insert("with_check", std::move(*check_value));
    return json::JsonValue(std::move(object));
}

json::ReadResult<RowPolicy> read_row_policy(json::Node node) {
    RowPolicy out;
    auto status = schema_json::read_fields(
        node, {"struct RowPolicy"},
        {json::required("name", out.name), json::required("table", out.table),
         json::required("command", out.command, &read_policy_command), json::with_default("subjects", out.subjects),
         json::with_default("permissive", out.permissive),
         json::optional("using", out.using_, &read_security_expr),
         json::optional("with_check", out.with_check, &read_security_expr)});
    if (!status) return json::Failure(std::move(status.error()));
    return out;
}

}  // namespace rerazuder::core
