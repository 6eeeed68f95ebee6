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
#include "platform/include/json.h"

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

// --- Writing ---

constexpr json::AdjacentTagging kTargetTagging{{"adjacently tagged enum TriggerTarget", "kind", "name"},
                                               kTriggerTargetKindNames};

void write_target(json::JsonWriter& out, const TriggerTarget& target) {
    kTargetTagging.write(out, static_cast<std::size_t>(target.kind),
                         [&](json::JsonWriter& content) { content.string(target.name); });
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

void write_optional_expr(json::JsonWriter& out, const std::optional<TriggerExpr>& expr) {
    if (expr) {
        write_expr(out, *expr);
    } else {
        out.null();
    }
}

template <class Kind, std::size_t N>
void write_unit_name(json::JsonWriter& out, Kind kind, const std::array<std::string_view, N>& names) {
    out.string(names[static_cast<std::size_t>(kind)]);
}
void write_timing(json::JsonWriter& out, TriggerTiming timing) { write_unit_name(out, timing, kTriggerTimingNames); }
void write_event(json::JsonWriter& out, TriggerEvent event) { write_unit_name(out, event, kTriggerEventNames); }

void write_target_columns(json::JsonWriter& out, const std::vector<ColumnDef>& columns) {
    out.begin_array();
    for (const ColumnDef& column : columns) write_json(out, column);
    out.end_array();
}

// The definition's fields, name to program, which its checksum covers; the
// stored form adds the state after them and leaves an absent "when" out.
using T = StoredTrigger;
constexpr auto kNameField = json::field("name", &T::name);
constexpr auto kVersionField = json::field("version", &T::version);
constexpr auto kTargetField = json::field("target", &T::target, &deserialize_trigger_target, &write_target);
constexpr auto kTimingField = json::field("timing", &T::timing, &deserialize_trigger_timing, &write_timing);
constexpr auto kEventField = json::field("event", &T::event, &deserialize_trigger_event, &write_event);
constexpr auto kUpdateOfField = json::field("update_of", &T::update_of).or_default();
constexpr auto kTargetColumnsField =
    json::field("target_columns", &T::target_columns, &read_target_columns, &write_target_columns).or_default();
// Left off the array form as much as the lists before it.
constexpr auto kWhenField =
    json::field("when", &T::when, json::optional_of(&read_when), &write_optional_expr).or_default();
constexpr auto kProgramField =
    json::field("program", &T::program, &read_program, &write_checked_trigger_program);

// A short array is reported at the field it lacks: the lists and the
// condition may be left off, the program after them may not.
constexpr json::RecordShape kStoredTriggerShape{"struct StoredTrigger", json::UnknownKeys::skip, false, true};

constexpr auto kStoredTriggerForm = json::record_form<T>(
    kStoredTriggerShape, &json::read_record, kNameField, kVersionField, kTargetField, kTimingField, kEventField,
    kUpdateOfField, kTargetColumnsField, kWhenField.omitted_when_default(), kProgramField,
    json::field("enabled", &T::enabled), json::field("checksum", &T::checksum),
    json::field("created_epoch", &T::created_epoch), json::field("updated_epoch", &T::updated_epoch));

constexpr auto kDefinitionForm =
    json::record_form<T>(kStoredTriggerShape, &json::read_record, kNameField, kVersionField, kTargetField,
                         kTimingField, kEventField, kUpdateOfField, kTargetColumnsField, kWhenField, kProgramField);

// --- Measuring ---

void measure_expr(json::WrittenDepth& depth, const TriggerExpr& expr, std::size_t above) {
    if (!depth.open(above + 1)) return;
    const std::size_t level = above + 1;
    switch (expr.kind) {
        case TriggerExprKind::Value:
        case TriggerExprKind::IsNull:
        case TriggerExprKind::IsNotNull: measure_json_depth(depth, expr.value, level); break;
        case TriggerExprKind::And:
        case TriggerExprKind::Or:
        case TriggerExprKind::Not:
            for (const TriggerExpr& operand : expr.operands) measure_expr(depth, operand, level);
            break;
        default:
            measure_json_depth(depth, expr.left, level);
            measure_json_depth(depth, expr.right, level);
            break;
    }
}

}  // namespace

ReadResult<TriggerTarget> deserialize_trigger_target(json::Node node) {
    auto variant = kTargetTagging.read(node);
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
    return kStoredTriggerForm.read(node);
}

Result<void> check_stored_trigger_persistable(const StoredTrigger& trigger) {
    json::WrittenDepth depth;
    depth.text(trigger.name);
    depth.text(trigger.target.name);
    for (const std::string& column : trigger.update_of) depth.text(column);
    depth.text(trigger.checksum);
    if (depth.open(1)) {
        depth.open(2);  // target, update_of and target_columns
        for (const ColumnDef& column : trigger.target_columns) measure_column(depth, column, 2);
        if (trigger.when) measure_expr(depth, *trigger.when, 1);
        measure_json_depth(depth, trigger.program, 1);
    }
    return check_readable(depth, fmt::format("trigger '{}'", utf8_lossy(trigger.name)));
}

Result<void> serialize_stored_trigger(const StoredTrigger& trigger, json::JsonWriter& out) {
    if (auto check = check_stored_trigger_persistable(trigger); !check) return check;
    write_checked_stored_trigger(out, trigger);
    return {};
}

void write_checked_stored_trigger(json::JsonWriter& out, const StoredTrigger& trigger) {
    kStoredTriggerForm.write(out, trigger);
}

Result<JsonValue> stored_trigger_to_json_value(const StoredTrigger& trigger) {
    return checked_tree_of(trigger, &serialize_stored_trigger);
}

void write_checked_trigger_definition(json::JsonWriter& out, const StoredTrigger& trigger) {
    kDefinitionForm.write(out, trigger);
}

}  // namespace rerazuder::core
