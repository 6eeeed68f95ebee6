#pragma once

// The body of the global index file: which table and epoch it belongs to and
// one opaque snapshot per (index kind, column). The file's framing (magic,
// digest, sealing) wraps these bytes and is not handled here.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/include/codec.h"

namespace rerazuder::core {

inline constexpr uint16_t kGlobalIdxBodyVersion = 6;
// A longer record list is refused: "too many global-index records".
inline constexpr uint64_t kMaxGlobalIdxRecords = 65536;

struct GlobalIdxBody {
    struct Record {
        uint8_t kind = 0;
        uint16_t column_id = 0;
        std::vector<uint8_t> payload;

        bool operator==(const Record&) const = default;
    };

    uint16_t version = kGlobalIdxBodyVersion;
    uint64_t table_id = 0;
    uint64_t epoch = 0;
    std::vector<Record> records;

    bool operator==(const GlobalIdxBody&) const = default;

    // A body of another version or another table is treated as no file at all.
    bool usable_for_table(uint64_t loading_table_id) const {
        return version == kGlobalIdxBodyVersion && table_id == loading_table_id;
    }
};

// 26 bytes plus 11 + payload length per record.
uint64_t encoded_global_idx_body_len(const GlobalIdxBody& body);
// Little-endian fields in declaration order, in a buffer of exactly that size.
std::vector<uint8_t> encode_global_idx_body(const GlobalIdxBody& body);

// One record from the reader's position: input ending inside a field is
// the reader's unexpected-end error.
platform::CodecResult<GlobalIdxBody::Record> decode_global_idx_record(platform::BinaryReader& in);
// The whole body, consuming `bytes` exactly. A record count above
// kMaxGlobalIdxRecords fails before any record is read.
platform::CodecResult<GlobalIdxBody> decode_global_idx_body(std::span<const uint8_t> bytes);

// The same reading without copying the payloads: the fields before the
// records go to `fields` (which `fields_usable` may refuse before any record
// is read), then each record's kind, column and payload, a view of `bytes`,
// to `record` in order. A sink answering false ends the reading: false.
// The refusals are decode_global_idx_body's, and only a body that reads to
// its end exactly answers true.
using GlobalIdxRecordSink = std::function<bool(uint8_t kind, uint16_t column_id, std::span<const uint8_t> payload)>;
platform::CodecResult<bool> read_global_idx_body_in_place(
    std::span<const uint8_t> bytes, GlobalIdxBody& fields,
    const std::function<bool(const GlobalIdxBody&)>& fields_usable, const GlobalIdxRecordSink& record);

}  // namespace rerazuder::core
