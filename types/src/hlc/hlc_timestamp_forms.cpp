#include "types/src/hlc/hlc_timestamp_forms.h"

#include "platform/include/json.h"
#include "platform/include/expected.h"

namespace rerazuder::types {

platform::CodecResult<HlcTimestamp> read_hlc_timestamp(platform::BinaryReader& reader) {
    HlcTimestamp ts;
    TRY_READ_INTO(reader, ts.physical_micros);
    TRY_READ_INTO(reader, ts.logical);
    TRY_READ_INTO(reader, ts.node_tiebreaker);
    return ts;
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
