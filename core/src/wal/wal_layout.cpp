/*
 * Brings together the durable head and the listing of segment files, and accepts them as one log
 * only if they agree. Each segment's header carries the digest of the segment before it, and the
 * head fixes the newest one by number, length and prefix digest, so trust runs from the head back
 * to the oldest file. A segment started but never named by a head is found by find_orphan_segment
 * and has to be dropped from the listing before check_wal_layout, which would refuse it. Digests
 * can be worked out ahead from wal_layout_digest_jobs and taken up by that check.
 */
#include "core/src/wal/wal_layout.h"

#include <fmt/format.h>

#include "core/src/durable_file/reading.h"
#include "core/src/wal/segment_listing.h"
#include "core/src/wal/wal_limits.h"
#include "platform/include/files.h"

namespace rerazuder::core {

// Does not compare the two: the result may still list an orphan and has not been through
// check_wal_layout.
Result<WalLayout> read_wal_head_and_listing(const DurableDir& db_root, const DurableDir& log_dir, OptionalKey key,
                                            const DurableDir* meta_dir) {
    WalLayout listed;
    auto head = read_wal_head(db_root, meta_dir, key);
    if (!head) return fail(std::move(head.error()));
    listed.head = *head;
    auto segments = scan_wal_segments(log_dir);
    if (!segments) return fail(std::move(segments.error()));
    listed.segments = std::move(*segments);
    return listed;
}

// Changes the list in memory, not the directory. The number is dropped only from the end, so a
// second call or an orphan already gone from the listing changes nothing.
void drop_orphan_segment(WalLayout& listed, std::optional<uint64_t> orphan) {
    if (orphan && !listed.segments.empty() && listed.segments.back() == *orphan) listed.segments.pop_back();
}

OpenedSegment opened_segment(const SegmentReader& reader) {
    return OpenedSegment{reader.segment_number(), reader.encrypted(), reader.prev_segment_digest(), reader.file_size(),
                         reader.path()};
}

// Only the segment directly after the head's can be an orphan. With the head at 4 and segments 3,
// 4, 5 the candidate is 5; with 4, 5, 6 there is none, and the set is left for check_wal_layout to
// refuse.
Result<std::optional<uint64_t>> find_orphan_segment(const DurableDir& log_dir, OptionalKey key,
                                                    const WalLayout& listed) {
    if (!listed.head) return std::optional<uint64_t>();
    const std::vector<uint64_t>& segments = listed.segments;
    const uint64_t h = listed.head->segment_number;
    // At UINT64_MAX, h + 1 would wrap to 0, so that is ruled out first; the size test has to
    // precede the access at size() - 2.
    if (h == UINT64_MAX || segments.size() < 2 || segments.back() != h + 1 || segments[segments.size() - 2] != h) {
        return std::optional<uint64_t>();
    }
    // A kill while the segment's header was being written leaves a shorter
    // file; it cannot hold a frame, and no head names it.
    auto file = open_checked_durable_file_for_read(log_dir, segment_file_name(h + 1));
    if (!file) return fail(Error::io(std::move(file.error())));
    if (file->status.size < kSegmentHeaderSize) return std::optional<uint64_t>(h + 1);
    auto reader = open_segment_reader(log_dir, h + 1, key);
    if (!reader) return fail(std::move(reader.error()));
    // Anything after the header may be a frame, so such a segment is not called an orphan although
    // the head does not name it.
    if (reader->file_size() != kSegmentHeaderSize) return std::optional<uint64_t>();
    auto digest = segment_digest(log_dir, h);
    if (!digest) return fail(std::move(digest.error()));
    // The link is compared with the whole of segment h, not just the prefix the head names. A
    // header linked to other contents does not continue this segment, so it is not offered for
    // removal.
    if (*digest != reader->prev_segment_digest()) return std::optional<uint64_t>();
    return std::optional<uint64_t>(h + 1);
}

Result<WalLayout> read_wal_listing(const DurableDir& db_root, const DurableDir& log_dir, OptionalKey key,
                                   std::optional<uint64_t> orphan) {
    WalLayout layout;
    auto segments = scan_wal_segments(log_dir);
    if (!segments) return fail(std::move(segments.error()));
    layout.segments = std::move(*segments);
    drop_orphan_segment(layout, orphan);
    auto head = read_wal_head(db_root, key);
    if (!head) return fail(std::move(head.error()));
    layout.head = *head;
    return layout;
}

// Lists the hashes check_wal_layout will ask for. With segments 3, 4, 5 and a head naming 5 at
// length 4096, the jobs are 3 and 4 whole and 5 up to 4096. With no head, or one naming another
// segment, only the links are listed, since the check fails before it needs a prefix.
std::vector<SegmentDigestJob> wal_layout_digest_jobs(const WalLayout& listed,
                                                     std::span<const KnownSegmentDigest> known) {
    const auto job = [&](uint64_t number, std::optional<uint64_t> length, bool whole_file_too) {
        std::optional<KnownSegmentDigest> written;
        // There is no early exit, so the last entry wins if `known` holds a number twice.
        for (const KnownSegmentDigest& digest : known) {
            if (digest.segment_number == number) written = digest;
        }
        return SegmentDigestJob{number, length, whole_file_too, written};
    };
    std::vector<SegmentDigestJob> jobs;
    // Each segment but the newest is linked from the one after it.
    for (size_t i = 0; i + 1 < listed.segments.size(); ++i) jobs.push_back(job(listed.segments[i], std::nullopt, false));
    if (listed.head && !listed.segments.empty() && listed.head->segment_number == listed.segments.back()) {
        // Under a head that commits past its length, the open that follows
        // links the next segment to the whole file, read here at once.
        jobs.push_back(job(listed.segments.back(), listed.head->durable_length, listed.head->commits_past_length()));
    }
    return jobs;
}

Result<WalLayout> validate_wal_layout(const DurableDir& db_root, const DurableDir& log_dir, OptionalKey key,
                                      std::optional<uint64_t> orphan) {
    auto listed = read_wal_listing(db_root, log_dir, key, orphan);
    if (!listed) return fail(std::move(listed.error()));
    // No digests worked out ahead and no segments opened before are passed, so the check opens
    // each segment itself.
    return check_wal_layout(db_root, log_dir, key, std::move(*listed), nullptr);
}

// Walks the links from oldest to newest, then compares the set with the head. For segments 3, 4, 5
// the digest of 3 is compared with the header of 4, and that of 4 with the header of 5; 5 has no
// successor and is held against the head instead. The link in 3 is not compared, as nothing before
// it is listed.
Result<WalLayout> check_wal_layout(const DurableDir& db_root, const DurableDir& log_dir, OptionalKey key,
                                   WalLayout listed, SegmentDigests* ahead, std::span<const OpenedSegment> opened) {
    WalLayout layout = std::move(listed);
    FrameCipherPtr cipher;
    if (key) {
        auto made = new_frame_cipher(*key);
        if (!made) return fail(std::move(made.error()));
        cipher = std::move(*made);
    }
    const auto opened_before = [&](uint64_t number) -> const OpenedSegment* {
        for (const OpenedSegment& segment : opened) {
            if (segment.segment_number == number) return &segment;
        }
        return nullptr;
    };
    std::optional<OpenedSegment> newest_opened;
    for (size_t i = 0; i < layout.segments.size(); ++i) {
        const uint64_t number = layout.segments[i];
        std::optional<OpenedSegment> read_here;
        // Points either into `opened` or at `read_here`, which lasts for one turn of the loop;
        // that is why `newest_opened` takes a copy.
        const OpenedSegment* segment = opened_before(number);
        if (segment == nullptr) {
            auto reader = open_segment_reader(log_dir, number, cipher);
            if (!reader) return fail(std::move(reader.error()));
            read_here = opened_segment(*reader);
            segment = &*read_here;
        }
        if (segment->encrypted != key.has_value()) {
            return fail(Error::corrupt_wal(
                            10, fmt::format("WAL segment {} encryption mode differs from the database", number))
                            .in_file({segment->path, 10}));
        }
        if (i + 1 == layout.segments.size()) newest_opened = *segment;
        if (i == 0) continue;
        auto previous = whole_segment_digest(log_dir, layout.segments[i - 1], ahead);
        if (!previous) return fail(std::move(previous.error()));
        if (*previous != segment->prev_segment_digest) {
            // Trust runs back from the head: the later segment is taken as
            // sound, so the earlier one is what changed.
            const std::string previous_path = join_path(log_dir.path, segment_file_name(layout.segments[i - 1]));
            return fail(Error::corrupt_wal(30, fmt::format("WAL segment {} does not authenticate segment {}",
                                                           number, layout.segments[i - 1]))
                            .in_file({previous_path, std::nullopt}));
        }
    }

    // The head is authenticated: where it and the files disagree, the files
    // changed. A missing head is named itself; a set that no longer matches
    // it names the log directory.
    const platform::FileDamage the_log{log_dir.path, std::nullopt};
    if (!layout.head && !layout.segments.empty()) {
        return fail(Error::corrupt_wal(0, "WAL segments exist without a durable WAL head")
                        .in_file({wal_head_path(db_root), std::nullopt}));
    }
    if (layout.head && layout.segments.empty()) {
        return fail(Error::corrupt_wal(0, "durable WAL head references an empty WAL directory").in_file(the_log));
    }
    // Only an empty log leaves here, with neither head nor segments, and it is valid. Past this
    // line there is at least one segment, so back() and `newest_opened` can be used.
    if (!layout.head) return layout;

    const WalHead& h = *layout.head;
    const uint64_t newest = layout.segments.back();
    if (h.segment_number != newest) {
        return fail(Error::corrupt_wal(h.segment_number,
                                       fmt::format("durable WAL head references segment {}, newest retained segment is {}",
                                                   h.segment_number, newest))
                        .in_file(the_log));
    }
    const std::string newest_name = segment_file_name(newest);
    const std::string newest_path = join_path(log_dir.path, newest_name);
    // The newest segment's size as its reader found it, opened above or by
    // the frames' read just before this check.
    const uint64_t newest_size = newest_opened->file_size;
    // A longer segment passes: with a head length of 4096 and a size of 5000, the last 904 bytes
    // are not judged here. A shorter one has lost bytes the head names as committed.
    if (newest_size < h.durable_length) {
        return fail(Error::corrupt_wal(h.durable_length, fmt::format("WAL head length {} exceeds segment length {}",
                                                                     h.durable_length, newest_size))
                        .in_file({newest_path, newest_size}));
    }
    std::optional<Result<Digest32>> digest;
    if (ahead != nullptr) digest = ahead->take(newest, h.durable_length);
    // Empty means no digest was worked out ahead, and the file is read now. One that was tried and
    // failed is not empty: its error is returned below instead of the read being repeated.
    if (!digest) {
        auto file = open_checked_durable_file_for_read(log_dir, newest_name);
        if (!file) return fail(Error::io(std::move(file.error())));
        digest = prefix_digest(std::move(*file), newest_path, h.durable_length);
    }
    if (!*digest) return fail(std::move(digest->error()));
    // This match anchors the links checked above: the head's tag covers the prefix digest, and a
    // prefix that takes in the newest segment's header also covers its link to the segment before.
    if (**digest != h.prefix_digest) {
        return fail(Error::corrupt_wal(h.durable_length, "durable WAL prefix hash differs from WAL head")
                        .in_file({newest_path, std::nullopt}));
    }
    return layout;
}

}  // namespace rerazuder::core
