#include "core/src/wal/controlled_replay.h"

#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/reading.h"
#include "core/src/wal/recovery_plan.h"
#include "core/src/wal/wal.h"
#include "core/src/wal/wal_layout.h"
#include "platform/include/files.h"

namespace rerazuder::core {

Result<std::vector<WalRecord>> controlled_wal_replay(const DurableDir& root, OptionalKey key,
                                                     const CancellationScope& scope, uint64_t max_records,
                                                     uint64_t max_bytes) {
    auto log_dir = open_durable_dir(root, kWalDirName);
    if (!log_dir) return fail(Error::io(std::move(log_dir.error())));
    auto layout = validate_wal_layout(root, *log_dir, key);
    if (!layout) return fail(std::move(layout.error()));

    uint64_t total = 0;
    for (uint64_t number : layout->segments) {
        uint64_t size = 0;
        if (layout->head && layout->head->segment_number == number && !layout->head->commits_past_length()) {
            size = layout->head->durable_length;
        } else {
            auto file = open_durable_file_for_read(*log_dir, segment_file_name(number));
            if (!file) return fail(Error::io(std::move(file.error())));
            auto status = platform::fs::status_of(file->get());
            if (!status) return fail(Error::io(std::move(status.error())));
            size = status->size;
        }
        if (__builtin_add_overflow(total, size, &total)) total = UINT64_MAX;
    }
    if (total > max_bytes) return fail(Error::resource_limit_exceeded("controlled WAL replay bytes", total, max_bytes));

    FrameCipherPtr cipher;
    if (key) {
        auto made = new_frame_cipher(*key);
        if (!made) return fail(std::move(made.error()));
        cipher = std::move(*made);
    }
    std::vector<SegmentRecords> segments;
    uint64_t read_so_far = 0;
    for (uint64_t number : layout->segments) {
        if (auto ok = check_cancellation(scope); !ok) return fail(std::move(ok.error()));
        auto reader = open_planned_segment(*log_dir, *layout, number, cipher);
        if (!reader) return fail(std::move(reader.error()));
        const uint64_t allowed = read_so_far >= max_records ? 0 : max_records - read_so_far;
        auto records = read_segment_frames_bounded(*reader, scope, allowed, false);
        if (!records) return fail(std::move(records.error()));
        read_so_far += records->size();
        segments.push_back(SegmentRecords{number, std::move(*records)});
    }
    return join_checked(std::move(segments));
}

}  // namespace rerazuder::core
