#include "core/src/sorted_run/global_index/global_idx_body.h"

#include "platform/src/binary_codec.h"

namespace rerazuder::core {
namespace {

template <class Sink>
void write_body(Sink& out, const GlobalIdxBody& body) {
    out.put_u16(body.version);
    out.put_u64(body.table_id);
    out.put_u64(body.epoch);
    out.put_len(body.records.size());
    for (const GlobalIdxBody::Record& record : body.records) {
        out.put_u8(record.kind);
        out.put_u16(record.column_id);
        out.put_bytes(record.payload);
    }
}

}  // namespace

uint64_t encoded_global_idx_body_len(const GlobalIdxBody& body) {
    platform::BinarySizer sizer;
    write_body(sizer, body);
    return sizer.size();
}

std::vector<uint8_t> encode_global_idx_body(const GlobalIdxBody& body) {
    return platform::encode_exact([&](auto& out) { write_body(out, body); });
}

}  // namespace rerazuder::core
