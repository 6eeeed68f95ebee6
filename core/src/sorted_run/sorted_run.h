#pragma once

// An opened, fully checked sorted run file: its layout, its memo of decoded
// columns and pages, and the entry points that write and open runs. Once its
// epoch is assigned it is immutable but for that memo, which is safe for
// concurrent readers: one opened run may serve many threads.
//
// The reads over an opened run live by concern in access/: cells, rows and
// cursors (row_access.h), point reads (point_reads.h), whole-run sets at a
// read point (visible_sets.h) and scans (run_scan.h).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/encryption/run_encryption.h"
#include "core/src/error.h"
#include "core/src/columnar/page_codec.h"
#include "core/src/row.h"
#include "core/src/sorted_run/file_map.h"
#include "core/src/sorted_run/run_column_index.h"
#include "core/src/sorted_run/run_format.h"
#include "core/src/sorted_run/run_memo.h"
#include "core/src/sorted_run/run_records.h"
#include "core/src/sorted_run/run_schema.h"
#include "core/src/sorted_run/validated_runs.h"
#include "platform/include/files.h"
#include "types/include/hlc.h"

namespace rerazuder::core {

class RawPageCache;
class DecodedPageCache;

// The shared page caches an opened run reads through, and its namespace.
struct RunPageCaches {
    std::shared_ptr<RawPageCache> raw;
    std::shared_ptr<DecodedPageCache> decoded;
    uint64_t cache_namespace = 0;
};

// The rows of each page of a table's runs (its flushes, large inserts and
// compactions). Pages of 16,384 rows made the first point read after an open
// cheaper but every filtered scan over the columns dearer (a fifth to a third
// more on a 100,000-row filter), so table runs keep the largest pages; the
// first read decodes each page only through its row. Readers take any count
// up to kMaxRowsPerPage.
inline constexpr uint64_t kTableRunRowsPerPage = kMaxRowsPerPage;

struct RunWriteOptions {
    RunId run_id = 0;
    std::vector<EncryptedColumn> column_keys;
    RunSchema schema;
    uint64_t epoch_created = 0;
    std::optional<KeyView> kek;
    // A unique-row-id run holds exactly one version per row id and therefore
    // no tombstones; the writer refuses rows that break that.
    bool unique_row_ids = false;
    bool deferred_epoch = false;
    uint8_t level = 0;
    // Each page's rows but the last's, 1 to kMaxRowsPerPage.
    uint64_t rows_per_page = kMaxRowsPerPage;
    // One frame a page for a run a caller waits on; frames a point read
    // enters for runs written in the background.
    PageFraming page_framing = PageFraming::OneFrame;
};

// A run file `name` in an open directory, which outlives the write or the
// open: a new file when written, an existing one when opened.
struct RunFileIn {
    const DurableDir* dir = nullptr;
    std::string name;
};

// Where a run is written: an open, writable, empty file (taken over and
// closed) or a new file in an open directory (every run under a database
// root).
using RunOutput = std::variant<std::monostate, platform::fs::UniqueFd, RunFileIn>;

struct RunOpenOptions {
    // The run's mode must match: with a KEK only a sealed run opens, so a
    // file swapped for a run written in the clear is refused, not read.
    std::optional<KeyView> kek;
    RunPageCaches caches;
    // With a set, a run verified before in this process skips its digests.
    ValidatedRuns* validated = nullptr;
    uint64_t table_id = 0;
};

class SortedRun {
public:
    SortedRun(SortedRun&&) noexcept;
    SortedRun& operator=(SortedRun&&) noexcept;
    ~SortedRun();

    // `commit_hlcs` is empty or holds one optional commit timestamp per row.
    static Result<RunHeader> write(RunOutput output, const RunWriteOptions& options, std::span<const Row> rows,
                                   std::span<const std::optional<types::HlcTimestamp>> commit_hlcs = {});
    static Result<RunHeader> write_to_file(const RunWriteOptions& options, platform::fs::UniqueFd file,
                                           std::span<const Row> rows,
                                           std::span<const std::optional<types::HlcTimestamp>> commit_hlcs = {});

    static Result<SortedRun> open(platform::fs::UniqueFd file, RunSchema schema, const RunOpenOptions& options);
    // The same for a file whose status its opener took (the check of its
    // kind): its length and identity are the status's, asked for once.
    static Result<SortedRun> open(platform::fs::UniqueFd file, const platform::fs::FileStatus& status, RunSchema schema,
                                  const RunOpenOptions& options);

    // Proves the pages agree with the header, the directory and the schema.
    Result<void> validate_rows();

    const RunSchema& schema() const { return schema_; }
    const RunHeader& header() const { return header_; }
    const ColumnDirectory& directory() const { return directory_; }
    const ColumnPageHeader* column(uint16_t column_id) const {
        const uint32_t entry = column_index_.entry(column_id);
        // Bounded by the directory, not only by the index: a run moved from
        // has neither, and reads as lacking every column.
        return entry < directory_.size() ? &directory_[entry] : nullptr;
    }
    const OpenedRunEncryption* encryption() const { return encryption_ ? &*encryption_ : nullptr; }
    // The run's map, made on the first ask (from any thread); nullptr when
    // the system cannot map, and the run is read by position.
    const FileMap* map() const { return map_.get(file_.get(), static_cast<std::size_t>(file_len_)); }
    // The map if some reader has made it.
    const FileMap* map_if_made() const { return map_.made(); }
    int fd() const { return file_.get(); }
    uint64_t file_len() const { return file_len_; }
    const RunPageCaches& caches() const { return caches_; }

    // Held by the run (or static for the system columns): a point read asks
    // it for every cell, and a copy costs more than the answer.
    const TypeId& column_type(uint16_t column_id) const;
    // Whether column_type's type is one whose cells are read from a page.
    bool page_native(uint16_t column_id) const { return column_index_.page_native(column_id); }
    // The whole column, one Value per row, decoded once and kept.
    // ColumnNotFound "column {}" for a column it lacks.
    Result<const std::vector<Value>*> column_values(uint16_t column_id) const;
    // One page of a column in its native form, decoded once and kept.
    Result<const NativeColumn*> decoded_page(uint16_t column_id, uint64_t page_seq) const;
    // The same page as the memo keeps it, with whether every row holds a
    // value.
    // A point read asks a dozen of these, nearly always of pages already
    // kept: those are answered here, without a call.
    Result<const KeptPage*> kept_page(uint16_t column_id, uint64_t page_seq) const {
        const uint32_t entry = column_index_.entry(column_id);
        if (entry < directory_.size() && page_seq < directory_[entry].pages.size()) {
            if (const KeptPage* ready = memo_->page(entry, page_seq).ready()) return ready;
        }
        return keep_page(column_id, page_seq);
    }
    // As kept_page, for a reader of this one column's page over many of its
    // rows (a range), who reads no other column of the page through the
    // memo: the same page of the other columns is not kept beside it.
    Result<const KeptPage*> kept_page_alone(uint16_t column_id, uint64_t page_seq) const {
        const uint32_t entry = column_index_.entry(column_id);
        if (entry < directory_.size() && page_seq < directory_[entry].pages.size()) {
            if (const KeptPage* ready = memo_->page(entry, page_seq).ready()) return ready;
        }
        return keep_page(column_id, page_seq, false);
    }
    // As kept_page, for a reader of the page's row `row` alone: the page
    // given holds at least that row (KeptPage::holds; its column is read at
    // KeptPage::place). When this reader is the one the run's first large
    // page kept is kept for, that page and the same page of the other
    // columns beside it may hold that row alone (decode_page_native_part):
    // the first point read after an open builds no cell of any other row,
    // and inflates no more than the bytes through it. A later reader of
    // another row gets the whole page, decoded again; the part stays kept,
    // beside it, while the run is open (a reader may hold it), for one page
    // number a run. A page kept whole, as nearly every page a warm read asks
    // for, is answered here.
    Result<const KeptPage*> kept_page_for_row(uint16_t column_id, uint64_t page_seq, uint64_t row) const {
        const uint32_t entry = column_index_.entry(column_id);
        if (entry < directory_.size() && page_seq < directory_[entry].pages.size()) {
            if (const KeptPage* ready = memo_->page(entry, page_seq).ready()) return ready;
        }
        return keep_page_for_row(column_id, page_seq, row);
    }
    // Whether the page decodes to integers, none null, that never descend
    // (an ordered key's page): a range is then found in it by two binary
    // searches. Judged once per page while the run is open.
    Result<bool> page_ascending(uint16_t column_id, uint64_t page_seq) const;
    // The newest commit timestamp any row holds (none when no row holds
    // one), found once while the run is open: a reader at or past it sees
    // every row of a unique-row-id run without reading the column.
    Result<std::optional<types::HlcTimestamp>> newest_commit_ts() const;
    // Whether a reader at `ts` is known to see every row's commit timestamp
    // without reading a page: true only once newest_commit_ts was found and
    // `ts` reaches it (or no row holds one).
    bool known_to_reach_newest_commit(const types::HlcTimestamp& ts) const;
    // Row counts of the row-id column's pages; ColumnNotFound "column 65534"
    // for a run without that column.
    Result<std::vector<uint64_t>> page_row_counts() const;
    // The epoch, or the commit timestamp, every row of page `page_seq`
    // holds, where the page's statistics say each row holds the one value
    // (no null, the lowest value the highest): a page written by one
    // transaction, whose cells are then known without decoding it. The
    // statistics are exact, covered by the run's digests, and validate_rows
    // holds every page to them; judged once, at the open. None otherwise,
    // and for a timestamp cell that reads as none.
    std::optional<uint64_t> page_single_epoch(uint64_t page_seq) const {
        return page_seq < single_epochs_.size() ? single_epochs_[page_seq] : std::nullopt;
    }
    std::optional<types::HlcTimestamp> page_single_commit_ts(uint64_t page_seq) const {
        return page_seq < single_commit_ts_.size() ? single_commit_ts_[page_seq] : std::nullopt;
    }
    std::optional<uint64_t> assigned_epoch() const { return assigned_epoch_; }
    // Before the run is shared: it changes what readers see.
    void assign_epoch(uint64_t epoch);

private:
    SortedRun();

    // `beside`: whether the run's first large page kept may be kept beside
    // the same page of its other columns (keep_beside).
    Result<const KeptPage*> keep_page(uint16_t column_id, uint64_t page_seq, bool beside = true) const;
    Result<const KeptPage*> keep_page_for_row(uint16_t column_id, uint64_t page_seq, uint64_t row) const;
    // The first page kept, claimed, with the same page of the other columns
    // a point read reads: whole, or their row `row` alone.
    void keep_beside(std::size_t entry, uint64_t page_seq, std::optional<uint64_t> row) const;

    RunSchema schema_;
    RunHeader header_;
    ColumnDirectory directory_;
    RunColumnIndex column_index_;
    std::optional<OpenedRunEncryption> encryption_;
    OnceFileMap map_;
    platform::fs::UniqueFd file_;
    uint64_t file_len_ = 0;
    RunPageCaches caches_;
    std::unique_ptr<RunMemo> memo_;
    std::optional<uint64_t> assigned_epoch_;
    std::vector<std::optional<uint64_t>> single_epochs_;
    std::vector<std::optional<types::HlcTimestamp>> single_commit_ts_;
};

// Opens a run file named by the manifest, by name in its open directory: the
// name is never followed, and anything but a regular file is refused before
// the run is read. Errors name the file as "{directory's path}/{name}";
// without a directory, InvalidArgument "sorted run file is missing". The
// schema and options go to SortedRun::open unchanged.
Result<SortedRun> open_run_file(const RunFileIn& file, RunSchema schema, const RunOpenOptions& options);

}  // namespace rerazuder::core
