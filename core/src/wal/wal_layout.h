#pragma once

// The log's files examined as a whole against the durable head: the chain of
// segment digests, the encryption mode, and the head's segment, length and
// prefix digest. Nothing here writes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/error.h"
#include "core/src/wal/segment_digests.h"
#include "core/src/wal/segment_reader.h"
#include "core/src/wal/wal_head.h"

namespace rerazuder::core {

struct WalLayout {
    std::optional<WalHead> head;
    std::vector<uint64_t> segments;  // ascending
};

// `orphan`: a segment recognised as left by a crash between starting it and
// publishing the head that names it (see find_orphan_segment); it is treated
// as absent, so that planning, which never writes, sees the log an open will
// see once it has removed the orphan.
Result<WalLayout> validate_wal_layout(const DurableDir& db_root, const DurableDir& log_dir, OptionalKey key,
                                      std::optional<uint64_t> orphan = std::nullopt);

// What a segment's reader found when it was opened: the header's
// encryption flag and link to the segment before, and the file's size then.
// The layout's check takes these from the frames' read that opened the
// segment just before it, instead of opening the segment again.
struct OpenedSegment {
    uint64_t segment_number = 0;
    bool encrypted = false;
    Digest32 prev_segment_digest{};
    uint64_t file_size = 0;
    std::string path;
};
OpenedSegment opened_segment(const SegmentReader& reader);

// The two halves of validate_wal_layout: the segment listing (the orphan
// left out) and the head as they stand, nothing checked yet; then the checks
// of that layout, with the digests it compares taken from `ahead` when it
// started them, and the segments in `opened` taken as their readers found
// them (any other is opened here).
Result<WalLayout> read_wal_listing(const DurableDir& db_root, const DurableDir& log_dir, OptionalKey key,
                                   std::optional<uint64_t> orphan);
Result<WalLayout> check_wal_layout(const DurableDir& db_root, const DurableDir& log_dir, OptionalKey key,
                                   WalLayout listed, SegmentDigests* ahead,
                                   std::span<const OpenedSegment> opened = {});

// The head, then the segment listing, each read once for an open to find
// the orphan in and then validate (a refused head is reported before a
// refused listing, as find_orphan_segment's reads always did): once the
// orphan is left out (drop_orphan_segment), read_wal_listing's layout.
// `meta_dir`: as read_wal_head's.
Result<WalLayout> read_wal_head_and_listing(const DurableDir& db_root, const DurableDir& log_dir, OptionalKey key,
                                            const DurableDir* meta_dir = nullptr);
void drop_orphan_segment(WalLayout& listed, std::optional<uint64_t> orphan);
// The digests check_wal_layout compares for `listed`, to start ahead of it;
// `known`: what the writer of this process computed for segments it wrote.
std::vector<SegmentDigestJob> wal_layout_digest_jobs(const WalLayout& listed,
                                                     std::span<const KnownSegmentDigest> known = {});

// The segment h + 1 when the head of `listed` (read_wal_head_and_listing)
// names h, the listing ends with h + 1, and that file is a bare 62-byte
// header linking to segment h as it stands, or is shorter than a header.
Result<std::optional<uint64_t>> find_orphan_segment(const DurableDir& log_dir, OptionalKey key,
                                                    const WalLayout& listed);

}  // namespace rerazuder::core
