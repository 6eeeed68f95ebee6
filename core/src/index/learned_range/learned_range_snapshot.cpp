#include "core/src/index/learned_range/learned_range_snapshot.h"

#include <algorithm>

#include "platform/include/codec.h"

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

Result<ColumnLearnedRangeSnapshot> decode_learned_range_snapshot(std::span<const uint8_t> payload) {
    platform::BinaryReader in(payload);
    auto u64_list = [&]() { return platform::read_list<uint64_t>(in, [](platform::BinaryReader& r) { return r.u64(); }); };
    ColumnLearnedRangeSnapshot snapshot;
    auto keys = u64_list();
    if (!keys) return fail(Error::serialization(std::move(keys.error())));
    auto row_ids = u64_list();
    if (!row_ids) return fail(Error::serialization(std::move(row_ids.error())));
    auto model = pgm_deserialize(in);
    if (!model) return fail(Error::serialization(std::move(model.error())));
    if (auto end = in.expect_end(); !end) return fail(Error::serialization(std::move(end.error())));
    if (keys->size() != row_ids->size()) {
        return fail(Error::invalid_argument("learned-range snapshot holds a row id count unlike its key count"));
    }
    if (!std::is_sorted(keys->begin(), keys->end())) {
        return fail(Error::invalid_argument("learned-range snapshot keys are not ascending"));
    }
    if (!std::is_sorted(model->segments.begin(), model->segments.end(),
                        [](const PgmSegment& a, const PgmSegment& b) { return a.first_key < b.first_key; })) {
        return fail(Error::invalid_argument("learned-range snapshot segments are not ascending"));
    }
    snapshot.keys = std::move(*keys);
    snapshot.row_ids = std::move(*row_ids);
    snapshot.model = std::move(*model);
    return snapshot;
}

}  // namespace rerazuder::core
