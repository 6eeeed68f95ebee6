#pragma once

// A staged SQL operation in the compact binary encoding, as the transaction
// staging measures it and writes it into its spill frames: a u32 operation
// number (Put 0, Delete 1, Truncate 2, ExternalState 3), the table name,
// then the operation's fields. Little-endian, no padding, no version.

#include <cstdint>
#include <span>
#include <vector>

#include "core/include/sql_reads.h"
#include "platform/include/codec.h"

namespace rerazuder::query {

// The exact bytes of `op`, sized before they are written.
std::vector<std::uint8_t> encode_pending_sql_op(const core::PendingSqlOp& op);

// The length encode_pending_sql_op(op) has, counted without encoding.
std::uint64_t pending_sql_op_encoded_size(const core::PendingSqlOp& op);

// One operation from the front of `bytes`; what follows it is left unread.
// Lengths and counts are checked against the bytes left before anything is
// reserved for them (at most 1 MiB ahead of the data), so a damaged length
// fails as an unexpected end. Nothing partial is returned.
platform::CodecResult<core::PendingSqlOp> decode_pending_sql_op(std::span<const std::uint8_t> bytes);
// The same from a reader, leaving it just behind the operation.
platform::CodecResult<core::PendingSqlOp> decode_pending_sql_op(platform::BinaryReader& in);

}  // namespace rerazuder::query
