#include "types/src/hlc/hlc_timestamp_forms.h"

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

void write_hlc_timestamp_json(platform::json::JsonWriter& writer, const HlcTimestamp& ts) {
    writer.begin_object();
    writer.key("physical_micros");
    writer.number(ts.physical_micros);
    writer.key("logical");
    writer.number(ts.logical);
    writer.key("node_tiebreaker");
    writer.number(ts.node_tiebreaker);
    writer.end_object();
}

platform::json::ReadResult<HlcTimestamp> read_hlc_timestamp_json(platform::json::Node node) {
    using namespace platform::json;
    HlcTimestamp ts;
    auto status = read_record(node, {"struct HlcTimestamp"},
                              {required("physical_micros", ts.physical_micros),
                               required("logical", ts.logical),
                               required("node_tiebreaker", ts.node_tiebreaker)});
    if (!status) return Failure(std::move(status.error()));
    return ts;
}

}  // namespace rerazuder::types
