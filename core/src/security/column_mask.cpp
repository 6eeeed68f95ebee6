#include "core/src/security/column_mask.h"

#include <array>

#include <fmt/format.h>

#include "core/src/json_read_context.h"
#include "core/src/debug_text.h"
#include "platform/include/hashing.h"
#include "platform/include/json.h"

namespace rerazuder::core {

namespace json = platform::json;
namespace dt = debug_text;

namespace {

constexpr std::array<std::string_view, 3> kTags = {"null", "redact", "sha256"};
constexpr json::InternalTagging kTagging{"internally tagged enum MaskStrategy", kTags};

}  // namespace

MaskStrategy MaskStrategy::redact(std::string replacement) {
    return {MaskStrategyKind::Redact, std::move(replacement)};
}

namespace {

constexpr auto kRedactForm = json::record_form<MaskStrategy>({"struct variant MaskStrategy::Redact"},
                                                             &schema_json::read_fields,
                                                             json::field("replacement", &MaskStrategy::replacement));

std::string debug_mask_strategy(const MaskStrategy& strategy) {
    switch (strategy.kind) {
        case MaskStrategyKind::Null: return "Null";
        case MaskStrategyKind::Sha256: return "Sha256";
        case MaskStrategyKind::Redact: return dt::described(kRedactForm, strategy);
    }
    return "Null";
}

void write_mask_strategy(json::JsonWriter& out, const MaskStrategy& strategy) {
    kTagging.write(out, static_cast<std::size_t>(strategy.kind), [&](json::JsonWriter& fields) {
        if (strategy.kind == MaskStrategyKind::Redact) kRedactForm.write_fields(fields, strategy);
    });
}

void measure_mask_strategy(json::WrittenDepth& depth, const MaskStrategy& strategy, std::size_t above) {
    if (depth.open(above + 1) && strategy.kind == MaskStrategyKind::Redact) {
        kRedactForm.measure_fields(depth, strategy, above + 1);
    }
}

constexpr MeasuredRecordForms<MaskStrategy> kMaskStrategyForms{{&write_mask_strategy, &debug_mask_strategy},
                                                               &measure_mask_strategy};

}  // namespace

const MeasuredRecordForms<MaskStrategy>& record_forms(const MaskStrategy*) { return kMaskStrategyForms; }

json::ReadResult<MaskStrategy> read_mask_strategy(json::Node node) {
    auto variant = schema_json::read_internal(node, kTagging.expected, kTagging.tags);
    if (!variant) return json::Failure(std::move(variant.error()));
    MaskStrategy out;
    out.kind = static_cast<MaskStrategyKind>(variant->index);
    auto status = out.kind == MaskStrategyKind::Redact ? kRedactForm.read_into(variant->fields, out)
                                                       : json::expect_no_fields(variant->fields);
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

namespace {

constexpr auto kColumnMaskForm = json::record_form<ColumnMask>(
    {"struct ColumnMask"}, &schema_json::read_fields, json::field("name", &ColumnMask::name),
    json::field("table", &ColumnMask::table), json::field("column", &ColumnMask::column),
    json::field("strategy", &ColumnMask::strategy, &read_mask_strategy),
    json::field("exempt_subjects", &ColumnMask::exempt_subjects).or_default());

}  // namespace

const MeasuredRecordForms<ColumnMask>& record_forms(const ColumnMask*) { return dt::measured_forms<kColumnMaskForm>(); }
json::ReadResult<ColumnMask> read_column_mask(json::Node node) { return kColumnMaskForm.read(node); }

}  // namespace rerazuder::core
