#pragma once

// The persisted forms of an HlcTimestamp: 16 bytes in the binary record
// encoding (physical_micros u64, logical u32, node_tiebreaker u32), and the
// JSON object {"physical_micros", "logical", "node_tiebreaker"}.

#include "platform/include/codec.h"
#include "platform/include/json.h"
#include "types/src/hlc/hlc_timestamp.h"

namespace rerazuder::types {

// `Sink` is a platform::BinaryWriter or a platform::BinarySizer.
template <class Sink>
void write_hlc_timestamp(Sink& sink, const HlcTimestamp& ts) {
    sink.put_u64(ts.physical_micros);
    sink.put_u32(ts.logical);
    sink.put_u32(ts.node_tiebreaker);
}

platform::CodecResult<HlcTimestamp> read_hlc_timestamp(platform::BinaryReader& reader);

void write_hlc_timestamp_json(platform::json::JsonWriter& writer, const HlcTimestamp& ts);

// Also accepts the three-element array form.
platform::json::ReadResult<HlcTimestamp> read_hlc_timestamp_json(platform::json::Node node);

}  // namespace rerazuder::types
