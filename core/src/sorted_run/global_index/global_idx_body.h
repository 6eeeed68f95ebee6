#pragma once

// The body of the global index file: which table and epoch it belongs to and
// one opaque snapshot per (index kind, column). The file's framing (magic,
// digest, sealing) wraps these bytes and is not handled here.

#include <cstdint>
#include <vector>

namespace rerazuder::core {

inline constexpr uint16_t kGlobalIdxBodyVersion = 6;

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

}  // namespace rerazuder::core
