#include "core/src/sorted_run/global_index/global_idx_body.h"

#include <algorithm>

#include "platform/include/codec.h"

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

namespace {

// A record's fields from the reader's position, its payload a view of the
// reader's input. The declared length is never trusted: the input must hold
// it.
struct RecordInPlace {
    uint8_t kind = 0;
    uint16_t column_id = 0;
    std::span<const uint8_t> payload;
};

platform::CodecResult<RecordInPlace> read_record_in_place(platform::BinaryReader& in) {
    RecordInPlace record;
    if (auto r = in.read_into(record.kind); !r) return tl::make_unexpected(std::move(r.error()));
    if (auto r = in.read_into(record.column_id); !r) return tl::make_unexpected(std::move(r.error()));
    auto declared = in.len();
    if (!declared) return tl::make_unexpected(std::move(declared.error()));
    auto payload = in.raw(*declared);
    if (!payload) return tl::make_unexpected(std::move(payload.error()));
    record.payload = *payload;
    return record;
}

// The fields before the records, then the record count, refused above
// kMaxGlobalIdxRecords.
platform::CodecResult<uint64_t> read_fields(platform::BinaryReader& in, GlobalIdxBody& body) {
    if (auto r = in.read_into(body.version); !r) return tl::make_unexpected(std::move(r.error()));
    if (auto r = in.read_into(body.table_id); !r) return tl::make_unexpected(std::move(r.error()));
    if (auto r = in.read_into(body.epoch); !r) return tl::make_unexpected(std::move(r.error()));
    auto count = in.len();
    if (!count) return tl::make_unexpected(std::move(count.error()));
    if (*count > kMaxGlobalIdxRecords) {
        return tl::make_unexpected(
            platform::CodecError{platform::CodecErrorKind::LengthOverflow, "too many global-index records"});
    }
    return *count;
}

}  // namespace

platform::CodecResult<GlobalIdxBody::Record> decode_global_idx_record(platform::BinaryReader& in) {
    auto read = read_record_in_place(in);
    if (!read) return tl::make_unexpected(std::move(read.error()));
    GlobalIdxBody::Record record;
    record.kind = read->kind;
    record.column_id = read->column_id;
    record.payload.assign(read->payload.begin(), read->payload.end());
    return record;
}

platform::CodecResult<GlobalIdxBody> decode_global_idx_body(std::span<const uint8_t> bytes) {
    platform::BinaryReader in(bytes);
    GlobalIdxBody body;
    auto count = read_fields(in, body);
    if (!count) return tl::make_unexpected(std::move(count.error()));
    // Each record takes at least 11 bytes, which bounds an honest count.
    body.records.reserve(std::min<std::size_t>(*count, in.remaining() / 11));
    for (std::size_t i = 0; i < *count; ++i) {
        auto record = decode_global_idx_record(in);
        if (!record) return tl::make_unexpected(std::move(record.error()));
        body.records.push_back(std::move(*record));
    }
    if (auto end = in.expect_end(); !end) return tl::make_unexpected(std::move(end.error()));
    return body;
}

platform::CodecResult<bool> read_global_idx_body_in_place(
    std::span<const uint8_t> bytes, GlobalIdxBody& fields,
    const std::function<bool(const GlobalIdxBody&)>& fields_usable, const GlobalIdxRecordSink& record) {
    platform::BinaryReader in(bytes);
    auto count = read_fields(in, fields);
    if (!count) return tl::make_unexpected(std::move(count.error()));
    if (!fields_usable(fields)) return false;
    for (std::size_t i = 0; i < *count; ++i) {
        auto read = read_record_in_place(in);
        if (!read) return tl::make_unexpected(std::move(read.error()));
        if (!record(read->kind, read->column_id, read->payload)) return false;
    }
    if (auto end = in.expect_end(); !end) return tl::make_unexpected(std::move(end.error()));
    return true;
}

}  // namespace rerazuder::core
