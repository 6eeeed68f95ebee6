#pragma once

// The encoding of one run-lookup shard, whose byte layout is written in
// docs/formats.md ("Run-lookup shards"): the writer and the checked reader.
//

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/src/run_lookup/run_locator.h"
#include "core/src/run_lookup/run_lookup_directory.h"
#include "core/src/run_lookup/shard_result.h"

namespace rerazuder::core {

inline constexpr std::size_t kLookupShardMinBytes = 20;
inline constexpr std::uint64_t kLookupShardMaxBytes = 67'108'864;

// Rows row_id .. row_id + rows - 1, each with `locators`.
struct LookupEntryView {
    uint64_t row_id = 0;
    std::span<const RunLocator> locators;
    uint64_t rows = 1;
};

// Whether two lists are equal, the same list of a directory at once.
bool same_locator_list(std::span<const RunLocator> a, std::span<const RunLocator> b);

// Row ids must not decrease (equal ones encode a delta of 0), and every
// entry holds at least one row. Written in the span form: neighbouring rows
// with equal lists are one span, however the entries gave them.
ShardResult<std::vector<uint8_t>> encode_lookup_shard(std::span<const LookupEntryView> entries,
                                                      uint64_t fingerprint);

// Checks the checksum, magic and fingerprint, then decodes every declared
// entry (a row of the row form, a span of the span form) into `into`, each
// replacing the row's list there, so that a row id given twice keeps its
// later list. On a failure `into` may hold part of the shard. Never reads
// past `bytes` and never reserves more than the bytes can hold; a span holds
// fewer than 2^32 rows, which a fresh `into` takes as one or two spans of
// its own.
ShardResult<void> decode_lookup_shard(std::span<const uint8_t> bytes, uint64_t expected_fingerprint,
                                      RunLookupDirectory& into);

struct LookupVarint {
    uint64_t value = 0;
    std::size_t len = 0;
};

void encode_lookup_varint(uint64_t value, std::vector<uint8_t>& out);
// At most ten bytes; the tenth may carry only bit 63.
ShardResult<LookupVarint> decode_lookup_varint(std::span<const uint8_t> bytes);

}  // namespace rerazuder::core
