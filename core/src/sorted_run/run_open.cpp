#include "core/src/sorted_run/sorted_run.h"

#include "core/src/durable_file/path_checks.h"
#include "core/src/durable_file/reading.h"
#include "core/src/sorted_run/access/range_page_walk.h"
#include "core/src/sorted_run/commit_hlc_cell.h"
#include "core/src/sorted_run/run_layout_checks.h"
#include "core/src/sorted_run/run_memo.h"
#include "core/src/sorted_run/run_open_encryption.h"
#include "core/src/sorted_run/verified_run_files.h"
#include "platform/include/files.h"

namespace rerazuder::core {

SortedRun::SortedRun() : memo_(std::make_unique<RunMemo>()) {}
SortedRun::SortedRun(SortedRun&&) noexcept = default;
SortedRun& SortedRun::operator=(SortedRun&&) noexcept = default;
SortedRun::~SortedRun() = default;

namespace {

// A whole-file map for the digests to read in place; an empty one where the
// system cannot map, and the digests read in chunks.
FileMap mapped_whole(int fd, uint64_t len) {
    if (len == 0) return {};
    auto mapped = FileMap::map_read(fd, static_cast<std::size_t>(len));
    return mapped ? std::move(*mapped) : FileMap();
}

struct CheckedHeader {
    RunHeader header;
    // Made for the digests, which read every page, and kept by the run; a
    // map tried and refused is not tried again.
    std::optional<FileMap> map;
    // Or, for a run read by position, the file's bytes from `tail_at` to
    // the footer magic's end: the directory and the magic in one read.
    std::vector<uint8_t> tail;
    uint64_t tail_at = 0;
};

// The most bytes read at once from the column directory to the footer
// magic: the directory, any index or descriptor after it, and the magic.
// A longer stretch is read part by part.
constexpr uint64_t kMostTailRead = uint64_t{1} << 20;

// The stretch from the directory to the end of the footer magic, where
// check_run_layout has put both inside the file; empty beyond
// kMostTailRead.
Result<std::vector<uint8_t>> read_run_tail(int fd, const RunHeader& header) {
    const uint64_t end = header.footer_offset + 8;
    if (header.directory_offset > header.footer_offset || end - header.directory_offset > kMostTailRead) {
        return std::vector<uint8_t>();
    }
    std::vector<uint8_t> tail(static_cast<std::size_t>(end - header.directory_offset));
    if (auto r = platform::fs::read_exact_at(fd, header.directory_offset, tail); !r) {
        return fail(Error::io(std::move(r.error())));
    }
    return tail;
}

// Header and digests, or with a validated-runs set the cheap checks and the
// digests only for a run this process has not verified yet. `status` is the
// file's, taken once for the whole open. A run already verified is read by
// position only: its header, footer magic and directory are all its open
// needs, a few hundred bytes of a file of many pages.
Result<CheckedHeader> checked_header(int fd, const platform::fs::FileStatus& status, const RunOpenOptions& options) {
    if (!options.validated) {
        FileMap map = mapped_whole(fd, status.size);
        auto verified = verify_run_file(fd, status.size, map.bytes());
        if (!verified) return fail(std::move(verified.error()));
        return CheckedHeader{*verified, std::move(map), {}, 0};
    }
    auto header = read_run_header(fd, {});
    if (!header) return fail(std::move(header.error()));
    if (auto layout = check_run_layout(*header, status.size); !layout) return fail(std::move(layout.error()));
    // A run in the set, or one an earlier open of this process verified or
    // this process wrote (known by its file's stamp, which the open's status
    // holds), needs its footer magic only; any other is verified in full,
    // which checks the magic itself.
    ValidatedRunKey key{options.table_id, header->run_id, status.identity};
    const platform::fs::FileStamp stamp = platform::fs::stamp_of(status);
    const bool in_set = options.validated->contains(key);
    if (in_set || verified_in_process(VerifiedRunFile{options.table_id, header->run_id, stamp})) {
        auto tail = read_run_tail(fd, *header);
        if (!tail) return fail(std::move(tail.error()));
        const uint64_t tail_at = header->directory_offset;
        if (auto magic = check_run_footer_magic(fd, *header, *tail, tail_at); !magic) {
            return fail(std::move(magic.error()));
        }
        if (!in_set) options.validated->insert(key);
        return CheckedHeader{*header, std::nullopt, std::move(*tail), tail_at};
    }
    // The header just read and checked is the one a full verification reads.
    count_run_file_verified_in_full();
    FileMap map = mapped_whole(fd, status.size);
    auto verified = verify_run_file_after_header(fd, *header, status.size, map.bytes());
    if (!verified) return fail(std::move(verified.error()));
    key.run_id = verified->run_id;
    options.validated->insert(key);
    record_verified_in_process(VerifiedRunFile{options.table_id, verified->run_id, stamp});
    return CheckedHeader{*verified, std::move(map), {}, 0};
}

// Per page of `column_id`, the one value every row holds as its statistics
// say it (see SortedRun::page_single_epoch), read by `read`; empty for a run
// without the column, or whose statistics of it are not to be trusted
// (range_stats_usable: the rule every reader of statistics keeps).
template <class T, class Read>
std::vector<std::optional<T>> single_values(const SortedRun& run, uint16_t column_id, const Read& read) {
    std::vector<std::optional<T>> out;
    const ColumnPageHeader* entry = run.column(column_id);
    if (entry == nullptr || !range_stats_usable(run, *entry)) return out;
    out.reserve(entry->pages.size());
    for (const PageStat& stat : entry->pages) {
        const bool single =
            stat.row_count != 0 && stat.null_count == 0 && stat.min && stat.max && *stat.min == *stat.max;
        out.push_back(single ? read(stat.min) : std::nullopt);
    }
    return out;
}

}  // namespace

Result<SortedRun> SortedRun::open(platform::fs::UniqueFd file, RunSchema schema, const RunOpenOptions& options) {
    auto status = platform::fs::status_of(file.get());
    if (!status) return fail(Error::io(std::move(status.error())));
    return open(std::move(file), *status, std::move(schema), options);
}

Result<SortedRun> SortedRun::open(platform::fs::UniqueFd file, const platform::fs::FileStatus& status, RunSchema schema,
                                  const RunOpenOptions& options) {
    const int fd = file.get();
    const uint64_t len = status.size;
    auto checked = checked_header(fd, status, options);
    if (!checked) return fail(std::move(checked.error()));
    const RunHeader* header = &checked->header;
    // The digests may have been skipped: every offset is checked again here.
    if (auto layout = check_run_layout(*header, len); !layout) return fail(std::move(layout.error()));
    auto directory = checked->map ? read_column_directory(fd, *header, checked->map->bytes())
                                  : read_column_directory(fd, *header, checked->tail, checked->tail_at);
    if (!directory) return fail(std::move(directory.error()));
    if (auto checked_directory = check_column_directory(*header, *directory); !checked_directory) {
        return fail(std::move(checked_directory.error()));
    }
    auto encryption = open_run_encryption_for(fd, *header, *directory, options.kek);
    if (!encryption) return fail(std::move(encryption.error()));

    SortedRun run;
    run.schema_ = std::move(schema);
    run.header_ = *header;
    run.directory_ = std::move(*directory);
    run.encryption_ = std::move(*encryption);
    run.file_len_ = len;
    if (checked->map) run.map_ = OnceFileMap(std::move(*checked->map));
    run.file_ = std::move(file);
    run.caches_ = options.caches;
    run.column_index_ = RunColumnIndex(run.directory_, run.schema_);
    run.memo_ = std::make_unique<RunMemo>(run.directory_);
    run.single_epochs_ = single_values<uint64_t>(run, kEpochColumn, range_stat_bits);
    run.single_commit_ts_ = single_values<types::HlcTimestamp>(
        run, kCommitHlcColumn, [](const std::optional<std::vector<uint8_t>>& bytes) { return hlc_from_bytes(*bytes); });
    return run;
}

void SortedRun::assign_epoch(uint64_t epoch) {
    assigned_epoch_ = epoch;
    memo_->assigned_epochs().reset();
}

Result<SortedRun> open_run_file(const RunFileIn& in, RunSchema schema, const RunOpenOptions& options) {
    if (in.dir == nullptr) return fail(Error::invalid_argument("sorted run file is missing"));
    auto file = open_checked_regular_file(*in.dir, in.name);
    if (!file) return fail(std::move(file.error()));
    return SortedRun::open(std::move(file->fd), file->status, std::move(schema), options).map_error([&](Error e) {
        return std::move(e).in_file({join_path(in.dir->path, in.name), std::nullopt});
    });
}

}  // namespace rerazuder::core
