#include "core/src/security/column_mask.h"

#include <array>

#include <fmt/format.h>

#include "core/src/schema/debug_text.h"
#include "core/src/schema/json_read_context.h"
#include "platform/src/hash/sha256.h"
#include "platform/src/json/record_reader.h"

namespace rerazuder::core {

namespace json = platform::json;
namespace dt = debug_text;

namespace {

constexpr std::array<std::string_view, 3> kTags = {"null", "redact", "sha256"};

}  // namespace

MaskStrategy MaskStrategy::redact(std::string replacement) {
    return {MaskStrategyKind::Redact, std::move(replacement)};
}

std::string MaskStrategy::debug() const {
    switch (kind) {
        case MaskStrategyKind::Null: return "Null";
        case MaskStrategyKind::Sha256: return "Sha256";
        case MaskStrategyKind::Redact: return dt::record("Redact", {{"replacement", dt::quoted(replacement)}});
    }
    return "Null";
}

void MaskStrategy::write_json(json::JsonWriter& out) const {
    out.begin_object();
    out.key("kind");
    out.string(kTags[static_cast<std::size_t>(kind)]);
    if (kind == MaskStrategyKind::Redact) {
        out.key("replacement");
        out.string(replacement);
    }
    out.end_object();
}

std::string MaskStrategy::to_json_text() const {
    std::string out;
    json::JsonWriter writer(out);
    write_json(writer);
    return out;
}

json::JsonValue MaskStrategy::to_json_value() const {
    json::JsonObject object;
    object.insert("kind", kTags[static_cast<std::size_t>(kind)]);
    if (kind == MaskStrategyKind::Redact) object.insert("replacement", replacement);
    return object;
}

json::ReadResult<MaskStrategy> read_mask_strategy(json::Node node) {
    auto variant = schema_json::read_internal(node, "internally tagged enum MaskStrategy", kTags);
    if (!variant) return json::Failure(std::move(variant.error()));
    MaskStrategy out;
    out.kind = static_cast<MaskStrategyKind>(variant->index);
    json::ReadStatus status;
    if (out.kind == MaskStrategyKind::Redact) {
        status = schema_json::read_fields(variant->fields, {"struct variant MaskStrategy::Redact"},
                                          {json::required("replacement", out.replacement)});
    } else {
        status = json::expect_no_fields(variant->fields);
    }
    if (!status) return json::Failure(std::move(status.error()));
    return out;
}

Value apply_mask_strategy(const MaskStrategy& strategy, const Value& value) {
    if (value.kind() != ValueKind::Bytes) return Value::null();
    switch (strategy.kind) {
        case MaskStrategyKind::Null: return Value::null();
        case MaskStrategyKind::Redact:
            return Value::bytes(std::vector<uint8_t>(strategy.replacement.begin(), strategy.replacement.end()));
        case MaskStrategyKind::Sha256: {
            const std::string hex = fmt::format("{:02x}", fmt::join(platform::sha256(value.as_bytes()), ""));
            return Value::bytes(std::vector<uint8_t>(hex.begin(), hex.end()));
        }
    }
    return Value::null();
}

std::string ColumnMask::debug() const {
    return dt::record("ColumnMask",
                      {{"name", dt::quoted(name)},
                       {"table", dt::quoted(table)},
                       {"column", std::to_string(column)},
                       {"strategy", strategy.debug()},
                       {"exempt_subjects",
                        dt::list(exempt_subjects, [](const std::string& s) { return dt::quoted(s); })}});
}

void ColumnMask::write_json(json::JsonWriter& out) const {
    out.begin_object();
    out.key("name");
    out.string(name);
    out.key("table");
    out.string(table);
    out.key("column");
    out.number(column);
    out.key("strategy");
    strategy.write_json(out);
    out.key("exempt_subjects");
    out.begin_array();
    for (const std::string& subject : exempt_subjects) out.string(subject);
    out.end_array();
    out.end_object();
}

std::string ColumnMask::to_json_text() const {
    std::string out;
    json::JsonWriter writer(out);
    write_json(writer);
    return out;
}

json::JsonValue ColumnMask::to_json_value() const {
    json::JsonObject object;
    object.insert("name", name);
    object.insert("table", table);
    object.insert("column", column);
    object.insert("strategy", strategy.to_json_value());
    json::JsonArray subjects;
    subjects.reserve(exempt_subjects.size());
    for (const std::string& subject : exempt_subjects) subjects.emplace_back(subject);
    object.insert("exempt_subjects", std::move(subjects));
    return object;
}

json::ReadResult<ColumnMask> read_column_mask(json::Node node) {
    ColumnMask out;
    auto status = schema_json::read_fields(
        node, {"struct ColumnMask"},
        {json::required("name", out.name), json::required("table", out.table), json::required("column", out.column),
         json::required("strategy", out.strategy, &read_mask_strategy),
         json::with_default("exempt_subjects", out.exempt_subjects)});
    if (!status) return json::Failure(std::move(status.error()));
    return out;
}

}  // namespace rerazuder::core
