#include "core/src/table/table_log_checkpoint.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "core/src/durable_file/directories.h"
#include "core/src/fault_point_error.h"
#include "core/src/table/table_internals.h"
#include "core/src/table/table_runs.h"
#include "core/src/wal/segment_format.h"
#include "core/src/wal/segment_listing.h"
#include "core/src/wal/segment_writer.h"

namespace rerazuder::core {

namespace {

Result<void> write_private_record(SegmentWriter& writer, Op record) {
    if (auto written = writer.write_frame(0, std::move(record)); !written) return fail(std::move(written.error()));
    return writer.sync();
}

// The next segment after the highest one in `_wal`; the old writer is
// replaced only once the new segment is on disk.
Result<void> roll_private_log(const TableEngine& table, SegmentWriter& writer) {
    if (auto reached = consult_fault_point("table.checkpoint.roll"); !reached) return reached;
    auto table_dir = table_directory(table);
    if (!table_dir) return fail(Error::io(std::move(table_dir.error())));
    auto log_dir = open_durable_dir(*table_dir, "_wal");
    if (!log_dir) return fail(Error::io(std::move(log_dir.error())));
    auto numbers = scan_wal_segments(*log_dir);
    if (!numbers) return fail(std::move(numbers.error()));
    uint64_t next = 0;
    if (!numbers->empty()) {
        const uint64_t highest = *std::max_element(numbers->begin(), numbers->end());
        if (highest >= kMaxTableLogSegment) return fail(Error::full("WAL segment namespace exhausted"));
        next = highest + 1;
    }
    // The sequence goes on where the old segment stopped (a segment's base is
    // the sequence before its first frame): a reader joins the segments only
    // when each begins right after the one before.
    auto created = SegmentWriter::create_plain_at_path(log_dir->path + "/" + segment_file_name(next),
                                                       writer.next_sequence() - 1);
    if (!created) return fail(std::move(created.error()));
    writer.close();
    writer = std::move(*created);
    return {};
}

}  // namespace

Result<void> checkpoint_table_log(TableEngine& table, uint64_t epoch) {
    const TableCommitServices* shared = table.mutable_staging(table_internal).commit_sink.shared_services();
    SegmentWriter* own_log = table.mutable_staging(table_internal).commit_sink.private_writer();
    if (shared == nullptr && own_log == nullptr) return fail(Error::read_only_replica());
    if (auto reached = consult_fault_point("table.checkpoint.log"); !reached) return reached;
    Op record{Op::Flush{table.table_id(), epoch}};
    if (shared != nullptr) {
        WalLock& shared_log = *shared->commit->log();
        std::lock_guard log(shared_log.mutex);
        if (auto written = shared_log.wal.write_frame(0, std::move(record)); !written) {
            return fail(std::move(written.error()));
        }
    } else if (auto written = write_private_record(*own_log, std::move(record)); !written) {
        return written;
    }
    table.mutable_files(table_internal).flushed_epoch = epoch;
    if (own_log == nullptr) return {};
    return roll_private_log(table, *own_log);
}

}  // namespace rerazuder::core
