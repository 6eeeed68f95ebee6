#include "core/src/routines/stored_trigger_json.h"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/src/routines/json_nesting.h"
#include "core/src/routines/operator_nodes.h"
#include "core/src/routines/routine_json_helpers.h"
#include "core/src/routines/trigger_program_json.h"
#include "core/src/schema/schema_json_write.h"
#include "core/src/serialization/column_def_form.h"
#include "core/src/unicode_text.h"
#include "platform/src/json/record_reader.h"

namespace rerazuder::core {

namespace {
platform::json::ReadResult<TriggerEvent> deserialize_trigger_event(platform::json::Node node);
platform::json::ReadResult<TriggerTiming> deserialize_trigger_timing(platform::json::Node node);
}  // namespace


namespace json = platform::json;
using json::JsonObject;
using json::JsonValue;
using json::ReadResult;

namespace {

constexpr std::size_t kStoredTriggerFieldCount = 13;

// --- Reading ---

ReadResult<TriggerExpr> read_sub_expr(const JsonObject& object, std::string_view key);

ReadResult<TriggerExpr> read_expr(const JsonValue& value) {
    auto kind_read = read_plain_kind(value, kTriggerExprKindNames, "TriggerExpr");
    if (!kind_read) return json::Failure(std::move(kind_read.error()));
    const auto [object, index] = *kind_read;
    const auto kind = static_cast<TriggerExprKind>(index);
    switch (kind) {
        case TriggerExprKind::Value:
        case TriggerExprKind::IsNull:
        case TriggerExprKind::IsNotNull: {
            auto operand = read_trigger_value_key(*object, "value");
            if (!operand) return json::Failure(std::move(operand.error()));
            TriggerExpr out = TriggerExpr::of(std::move(*operand));
            out.kind = kind;
            return out;
        }
        case TriggerExprKind::And:
        case TriggerExprKind::Or:
        case TriggerExprKind::Not: return read_operator_node<TriggerExpr>(*object, kind, &read_sub_expr);
        default: {
            auto left = read_trigger_value_key(*object, "left");
            if (!left) return json::Failure(std::move(left.error()));
            auto right = read_trigger_value_key(*object, "right");
            if (!right) return json::Failure(std::move(right.error()));
            return TriggerExpr::compare(kind, std::move(*left), std::move(*right));
        }
    }
}

ReadResult<TriggerExpr> read_sub_expr(const JsonObject& object, std::string_view key) {
    const JsonValue* value = object.find(key);
    if (value == nullptr) return routine_text_failure(fmt::format("missing {}", key));
    return read_expr(*value);
}

ReadResult<std::vector<ColumnDef>> read_target_columns(json::Node node) {
    if (!node.is_array()) return json::invalid_type(node, "a sequence");
    return deserialize_column_def_list(node.elements());
}

ReadResult<TriggerExpr> read_when(json::Node node) { return deserialize_trigger_expr(node.value()); }

ReadResult<TriggerProgram> read_program(json::Node node) {
    return deserialize_trigger_steps(node.value());
}

// The object form reports the first required field never given; the array
// form reads the elements present and leaves the length check to the caller.
json::ReadStatus read_stored_trigger_fields(json::Node node, StoredTrigger& out, bool array_form) {
    using json::Absent;
    using json::FieldSlot;
    const Absent required = array_form ? Absent::keeps_value : Absent::fails;
    const Absent optional = array_form ? Absent::keeps_value : Absent::none_in_object;
    return json::read_record(
        node, {"struct StoredTrigger"},
        {FieldSlot("name", required, out.name, &json::read_string),
         FieldSlot("version", required, out.version, &json::read_u64),
         FieldSlot("target", required, out.target, &deserialize_trigger_target),
         FieldSlot("timing", required, out.timing, &deserialize_trigger_timing),
         FieldSlot("event", required, out.event, &deserialize_trigger_event),
         json::with_default("update_of", out.update_of, json::list_of(&json::read_string)),
         json::with_default("target_columns", out.target_columns, &read_target_columns),
         FieldSlot("when", optional, out.when, json::optional_of(&read_when)),
         FieldSlot("program", required, out.program, &read_program),
         FieldSlot("enabled", required, out.enabled, &json::read_bool),
         FieldSlot("checksum", required, out.checksum, &json::read_string),
         FieldSlot("created_epoch", required, out.created_epoch, &json::read_u64),
         FieldSlot("updated_epoch", required, out.updated_epoch, &json::read_u64)});
}

// An array of `count` fields stops before the first required field missing:
// update_of, target_columns and when (positions 5 to 7) may be left off, so
// an array of five to eight elements lacks program (position 8) first.
std::size_t first_missing_field(std::size_t count) {
    constexpr std::size_t first_defaulted = 5;
    constexpr std::size_t program_position = 8;
    if (count < first_defaulted || count > program_position) return count;
    return program_position;
}

// --- Writing ---

void write_target(json::JsonWriter& out, const TriggerTarget& target) {
    out.begin_object();
    out.key("kind");
    out.string(kTriggerTargetKindNames[static_cast<std::size_t>(target.kind)]);
    out.key("name");
    out.string(target.name);
    out.end_object();
}

void write_expr(json::JsonWriter& out, const TriggerExpr& expr) {
    out.begin_object();
    out.key("kind");
    out.string(kTriggerExprKindNames[static_cast<std::size_t>(expr.kind)]);
    switch (expr.kind) {
        case TriggerExprKind::Value:
        case TriggerExprKind::IsNull:
        case TriggerExprKind::IsNotNull:
            out.key("value");
            write_checked_trigger_value(out, expr.value);
            break;
        case TriggerExprKind::And:
        case TriggerExprKind::Or:
        case TriggerExprKind::Not: write_operator_node(out, expr, &write_expr); break;
        default:
            out.key("left");
            write_checked_trigger_value(out, expr.left);
            out.key("right");
            write_checked_trigger_value(out, expr.right);
            break;
    }
    out.end_object();
}

enum class AbsentWhen : uint8_t { left_out, written_null };

// The members name to program of an open object.
void write_definition_members(json::JsonWriter& out, const StoredTrigger& trigger, AbsentWhen absent) {
    out.key("name");
    out.string(trigger.name);
    out.key("version");
    out.number(trigger.version);
    out.key("target");
    write_target(out, trigger.target);
    out.key("timing");
    out.string(kTriggerTimingNames[static_cast<std::size_t>(trigger.timing)]);
    out.key("event");
    out.string(kTriggerEventNames[static_cast<std::size_t>(trigger.event)]);
    out.key("update_of");
    out.begin_array();
    for (const std::string& column : trigger.update_of) out.string(column);
    out.end_array();
    out.key("target_columns");
    out.begin_array();
    for (const ColumnDef& column : trigger.target_columns) write_json(out, column);
    out.end_array();
    if (trigger.when) {
        out.key("when");
        write_expr(out, *trigger.when);
    } else if (absent == AbsentWhen::written_null) {
        out.key("when");
        out.null();
    }
    out.key("program");
    write_checked_trigger_program(out, trigger.program);
}

// --- Measuring ---

void measure_expr(const TriggerExpr& expr, JsonFootprint& footprint, std::size_t above) {
    if (!footprint.open(above + 1)) return;
    const std::size_t level = above + 1;
    switch (expr.kind) {
        case TriggerExprKind::Value:
        case TriggerExprKind::IsNull:
        case TriggerExprKind::IsNotNull: measure_json(expr.value, footprint, level); break;
        case TriggerExprKind::And:
        case TriggerExprKind::Or:
        case TriggerExprKind::Not:
            for (const TriggerExpr& operand : expr.operands) measure_expr(operand, footprint, level);
            break;
        default:
            measure_json(expr.left, footprint, level);
            measure_json(expr.right, footprint, level);
            break;
    }
}

}  // namespace

ReadResult<TriggerTarget> deserialize_trigger_target(json::Node node) {
    auto variant = json::read_adjacent_variant(
        node, {"adjacently tagged enum TriggerTarget", "kind", "name"}, kTriggerTargetKindNames);
    if (!variant) return json::Failure(std::move(variant.error()));
    auto name = json::read_string(*variant->content);
    if (!name) return json::Failure(std::move(name.error()));
    return TriggerTarget{static_cast<TriggerTargetKind>(variant->index), std::move(*name)};
}

namespace {

ReadResult<TriggerTiming> deserialize_trigger_timing(json::Node node) {
    auto index = json::read_unit_variant(node, kTriggerTimingNames);
    if (!index) return json::Failure(std::move(index.error()));
    return static_cast<TriggerTiming>(*index);
}

ReadResult<TriggerEvent> deserialize_trigger_event(json::Node node) {
    auto index = json::read_unit_variant(node, kTriggerEventNames);
    if (!index) return json::Failure(std::move(index.error()));
    return static_cast<TriggerEvent>(*index);
}

}  // namespace

ReadResult<TriggerExpr> deserialize_trigger_expr(const JsonValue& value) {
    if (auto nesting = check_tree_nesting(value); !nesting) {
        return json::Failure(std::move(nesting.error()));
    }
    return read_expr(value);
}

ReadResult<StoredTrigger> deserialize_stored_trigger(json::Node node) {
    if (auto nesting = check_tree_nesting(node.value()); !nesting) {
        return json::Failure(std::move(nesting.error()));
    }
    if (!node.is_object() && !node.is_array()) return json::invalid_type(node, "struct StoredTrigger");
    StoredTrigger trigger;
    const bool array_form = node.is_array();
    if (auto read = read_stored_trigger_fields(node, trigger, array_form); !read) {
        return json::Failure(std::move(read.error()));
    }
    if (array_form && node.elements().size() < kStoredTriggerFieldCount) {
        return json::invalid_length(first_missing_field(node.elements().size()),
                                    fmt::format("struct StoredTrigger with {} elements",
                                                kStoredTriggerFieldCount));
    }
    return trigger;
}

Result<void> check_stored_trigger_persistable(const StoredTrigger& trigger) {
    JsonFootprint footprint;
    footprint.string(trigger.name);
    footprint.string(trigger.target.name);
    for (const std::string& column : trigger.update_of) footprint.string(column);
    footprint.string(trigger.checksum);
    if (footprint.open(1)) {
        footprint.open(2);  // target, update_of and target_columns
        for (const ColumnDef& column : trigger.target_columns) footprint.column(column, 2);
        if (trigger.when) measure_expr(*trigger.when, footprint, 1);
        measure_json(trigger.program, footprint, 1);
    }
    return footprint.check(fmt::format("trigger '{}'", utf8_lossy(trigger.name)));
}

Result<void> serialize_stored_trigger(const StoredTrigger& trigger, json::JsonWriter& out) {
    if (auto check = check_stored_trigger_persistable(trigger); !check) return check;
    write_checked_stored_trigger(out, trigger);
    return {};
}

void write_checked_stored_trigger(json::JsonWriter& out, const StoredTrigger& trigger) {
    out.begin_object();
    write_definition_members(out, trigger, AbsentWhen::left_out);
    out.key("enabled");
    out.boolean(trigger.enabled);
    out.key("checksum");
    out.string(trigger.checksum);
    out.key("created_epoch");
    out.number(trigger.created_epoch);
    out.key("updated_epoch");
    out.number(trigger.updated_epoch);
    out.end_object();
}

Result<JsonValue> stored_trigger_to_json_value(const StoredTrigger& trigger) {
    std::string text;
    json::JsonWriter writer(text);
    if (auto written = serialize_stored_trigger(trigger, writer); !written) {
        return fail(std::move(written.error()));
    }
    return checked_text_to_tree(text);
}

void write_checked_trigger_definition(json::JsonWriter& out, const StoredTrigger& trigger) {
    out.begin_object();
    write_definition_members(out, trigger, AbsentWhen::written_null);
    out.end_object();
}

}  // namespace rerazuder::core
