#pragma once

// _meta/generation: the database's open generation (layout in
// docs/formats.md). Written by each open before its first log frame (an
// open that writes none leaves it: no frame holds its ids, and the next
// open takes the same generation), recorded in backups.
// The generation is the upper half of every transaction id an open issues
// (generation * 2^32 + a counter from 1), so it stays below 2^32: transaction
// ids never repeat across opens, and the generation never wraps.

#include <cstdint>
#include <optional>
#include <span>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/durable_file/meta_dir.h"
#include "core/src/error.h"
#include "core/src/wal/segment_reader.h"
#include "core/src/wal/wal_head.h"
#include "core/src/wal/wal_record.h"

namespace rerazuder::core {

// The largest generation an open may take.
inline constexpr std::uint64_t kMaxOpenGeneration = 0xFFFF'FFFFull;

// Nothing when the file does not exist. Errors: Io; Other "invalid
// open-generation length: got {n}, expected 8".
Result<std::optional<std::uint64_t>> read_open_generation(const DurableDir& root);

// Creates _meta if needed and publishes the generation atomically. A
// generation above kMaxOpenGeneration is refused (open_generation_exhausted)
// and nothing is written.
Result<void> write_open_generation(const DurableDir& root, std::uint64_t generation);

// The largest upper half (transaction id >> 32) of the records' non-zero
// transaction ids; nothing when every id is 0.
std::optional<std::uint64_t> retained_transaction_generation(std::span<const WalRecord> records);

// The generation of this open of an existing root: one past the stored
// generation, or, without one, past the durable log generation (the log
// head's, else the records' retained one, else 0). `head` is the log head
// the records were planned from (none when the log has none). Reads
// `_meta/generation` (under `root`, or in the open's `_meta`); writes
// nothing. Errors: those of the reads; CorruptWal
// at the retained generation "retained transaction generation {} exceeds WAL
// head generation {}"; Other "{path}: open-generation {} precedes durable
// WAL generation {}"; Other "{path}: unreadable generation {}: ..." for a
// stored one above kMaxOpenGeneration, which no open writes;
// open_generation_exhausted when the new one would pass kMaxOpenGeneration.
Result<std::uint64_t> next_open_generation(const DurableDir& root, std::span<const WalRecord> records,
                                           const std::optional<WalHead>& head);
Result<std::uint64_t> next_open_generation(const MetaDir& meta, std::span<const WalRecord> records,
                                           const std::optional<WalHead>& head);

}  // namespace rerazuder::core
