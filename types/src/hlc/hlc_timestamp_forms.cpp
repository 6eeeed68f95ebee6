#include "types/src/hlc/hlc_timestamp_forms.h"

#include "platform/src/json/record_description.h"

namespace rerazuder::types {

platform::CodecResult<HlcTimestamp> read_hlc_timestamp(platform::BinaryReader& reader) {
    auto physical = reader.u64();
    if (!physical) return tl::unexpected(physical.error());
    auto logical = reader.u32();
    if (!logical) return tl::unexpected(logical.error());
    auto node = reader.u32();
    if (!node) return tl::unexpected(node.error());
    return HlcTimestamp{*physical, *logical, *node};
}

namespace {

constexpr auto kHlcTimestampForm = platform::json::record_form<HlcTimestamp>(
    {"struct HlcTimestamp"}, &platform::json::read_record,
    platform::json::field("physical_micros", &HlcTimestamp::physical_micros),
    platform::json::field("logical", &HlcTimestamp::logical),
    platform::json::field("node_tiebreaker", &HlcTimestamp::node_tiebreaker));

}  // namespace

void write_hlc_timestamp_json(platform::json::JsonWriter& writer, const HlcTimestamp& ts) {
    kHlcTimestampForm.write(writer, ts);
}

platform::json::ReadResult<HlcTimestamp> read_hlc_timestamp_json(platform::json::Node node) {
    return kHlcTimestampForm.read(node);
}

}  // namespace rerazuder::types
