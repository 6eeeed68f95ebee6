#include "core/src/security/row_policy.h"

#include <array>

#include "core/src/json_read_context.h"
#include "core/src/debug_text.h"
#include "platform/include/json.h"

namespace rerazuder::core {

namespace json = platform::json;
namespace dt = debug_text;

namespace {

constexpr std::array<std::string_view, 5> kCommandNames = {"All", "Select", "Insert", "Update", "Delete"};
constexpr std::array<std::string_view, 5> kCommandJsonNames = {"all", "select", "insert", "update", "delete"};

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

void write_policy_command(json::JsonWriter& out, PolicyCommand command) {
    out.string(policy_command_json_name(command));
}

std::string show_policy_command(const PolicyCommand& command) { return std::string(policy_command_name(command)); }

constexpr auto kRowPolicyForm = json::record_form<RowPolicy>(
    {"struct RowPolicy"}, &schema_json::read_fields, json::field("name", &RowPolicy::name),
    json::field("table", &RowPolicy::table),
    json::field("command", &RowPolicy::command, &read_policy_command, &write_policy_command)
        .shown_as(&show_policy_command),
    json::field("subjects", &RowPolicy::subjects).or_default(),
    json::field("permissive", &RowPolicy::permissive).or_default(),
    json::field("using", &RowPolicy::using_, json::optional_of(&read_security_expr)).or_none(),
    json::field("with_check", &RowPolicy::with_check, json::optional_of(&read_security_expr)).or_none());

}  // namespace

// The conditions' trees first: a condition without a tree form fails the
// policy's.
Result<void> RowPolicy::tree_form_fits() const {
    for (const auto* condition : {&using_, &with_check}) {
        if (!*condition) continue;
        if (auto fits = (*condition)->tree_form_fits(); !fits) return fits;
    }
    return {};
}

const RecordForms<RowPolicy>& record_forms(const RowPolicy*) { return dt::described_forms<kRowPolicyForm>(); }

Result<json::JsonValue> RowPolicy::to_json_value() const {
    RZ_TRY_VOID(tree_form_fits());
    return kRowPolicyForm.tree(*this);
}

json::ReadResult<RowPolicy> read_row_policy(json::Node node) { return kRowPolicyForm.read(node); }

}  // namespace rerazuder::core
