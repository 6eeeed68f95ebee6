#include "core/src/sorted_run/global_index/learned_range_snapshot.h"

#include "platform/src/binary_codec.h"

namespace rerazuder::core {
namespace {

template <class Sink>
void write_snapshot(Sink& out, const ColumnLearnedRangeSnapshot& snapshot) {
    out.put_len(snapshot.keys.size());
    for (uint64_t key : snapshot.keys) out.put_u64(key);
    out.put_len(snapshot.row_ids.size());
    for (uint64_t id : snapshot.row_ids) out.put_u64(id);
    // Same layout as the run's row-id model, so both are read by one decoder.
    out.put_len(snapshot.model.segments.size());
    for (const PgmSegment& segment : snapshot.model.segments) {
        out.put_u64(segment.first_key);
        out.put_f64(segment.slope);
        out.put_f64(segment.intercept);
    }
    out.put_u64(snapshot.model.epsilon);
}

}  // namespace

uint64_t encoded_learned_range_snapshot_len(const ColumnLearnedRangeSnapshot& snapshot) {
    platform::BinarySizer sizer;
    write_snapshot(sizer, snapshot);
    return sizer.size();
}

std::vector<uint8_t> encode_learned_range_snapshot(const ColumnLearnedRangeSnapshot& snapshot) {
    return platform::encode_exact([&](auto& out) { write_snapshot(out, snapshot); });
}

}  // namespace rerazuder::core
