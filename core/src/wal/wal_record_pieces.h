#pragma once

// A record's encoded payload in two pieces, for the segment writer: a
// commit's rows are a byte string of hundreds of KiB at the end of their
// record, and writing them from where the record holds them saves a copy of
// every row logged.

#include <cstdint>
#include <span>
#include <vector>

#include "core/src/wal/wal_record.h"

namespace rerazuder::core {

// `head` then `tail` are exactly encode_wal_record's bytes. `tail` is the
// record's trailing byte string, borrowed from the record (which must
// outlive it) when the record ends with one of at least
// kBorrowedTailBytes; otherwise it is empty and `head` holds everything.
struct WalRecordPieces {
    std::vector<uint8_t> head;
    std::span<const uint8_t> tail;

    uint64_t size() const { return head.size() + tail.size(); }
};

inline constexpr std::size_t kBorrowedTailBytes = 4'096;

// `encoded_len`, when not 0, is wal_record_encoded_len(record): a record too
// short to borrow a tail is then encoded into a buffer made once at its size.
WalRecordPieces encode_wal_record_pieces(const WalRecord& record, std::size_t encoded_len = 0);

}  // namespace rerazuder::core
