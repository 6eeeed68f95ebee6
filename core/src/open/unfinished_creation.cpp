#include "core/src/open/unfinished_creation.h"

#include <string>

#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/reading.h"
#include "core/src/durable_file/removal.h"
#include "core/src/wal/segment_format.h"
#include "core/src/wal/segment_listing.h"
#include "core/src/wal/wal.h"
#include "core/src/wal/wal_head.h"
#include "platform/include/files.h"

namespace rerazuder::core {

namespace {

using platform::IoErrorKind;

// A first segment is created holding only its header; a frame makes it longer.
Result<bool> first_segment_holds_no_frame(const DurableDir& log_dir) {
    auto file = open_durable_file_for_read(log_dir, segment_file_name(0));
    if (!file) return fail(Error::io(std::move(file.error())));
    auto status = platform::fs::status_of(file->get());
    if (!status) return fail(Error::io(std::move(status.error())));
    return status->size <= std::tuple_size_v<SegmentHeaderBytes>;
}

// creation_unfinished once whether the head exists is known.
Result<bool> unfinished_without_head(const DurableDir& root, const DurableResult<bool>& head) {
    if (!head) return fail(Error::io(head.error()));
    if (*head) return false;
    auto log_dir = open_durable_dir(root, kWalDirName);
    if (!log_dir) {
        if (log_dir.error().kind() == IoErrorKind::NotFound) return true;
        return fail(Error::io(std::move(log_dir.error())));
    }
    auto segments = scan_wal_segments(*log_dir);
    if (!segments) return fail(std::move(segments.error()));
    if (segments->empty()) return true;
    if (segments->size() > 1 || segments->front() != 0) return false;
    return first_segment_holds_no_frame(*log_dir);
}

}  // namespace

Result<bool> creation_unfinished(const DurableDir& root) {
    return unfinished_without_head(root, durable_path_exists(root, kWalHeadPath));
}

Result<bool> creation_unfinished(const DurableDir& root, const MetaDir& meta) {
    return unfinished_without_head(root, durable_path_exists(meta.dir, name_in_meta(kWalHeadPath)));
}

Result<void> discard_unfinished_log(const DurableDir& root) {
    auto log_dir = open_durable_dir(root, kWalDirName);
    if (!log_dir) {
        if (log_dir.error().kind() == IoErrorKind::NotFound) return {};
        return fail(Error::io(std::move(log_dir.error())));
    }
    auto segments = scan_wal_segments(*log_dir);
    if (!segments) return fail(std::move(segments.error()));
    for (uint64_t segment : *segments) {
        if (auto removed = remove_durable_file(*log_dir, segment_file_name(segment)); !removed) {
            return fail(Error::io(std::move(removed.error())));
        }
    }
    return {};
}

}  // namespace rerazuder::core
