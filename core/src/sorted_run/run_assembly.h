#pragma once

// Turning encoded columns into a run file: pages laid out column after
// column from offset 256, sealed when the run is encrypted, then the column
// directory, the learned row-id index, the encryption descriptor, the sealed
// page-stats envelope, the header, the footer digest and the metadata MAC.
// The mapped and the buffered assembler produce the same bytes.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/encryption/run_encryption.h"
#include "core/src/error.h"
#include "core/src/sorted_run/page_chunks.h"
#include "core/src/sorted_run/run_records.h"
#include "platform/include/files.h"
#include "platform/include/hashing.h"

namespace rerazuder::core {

struct RunToAssemble {
    std::vector<ColumnToWrite> columns;
    RunId run_id = 0;
    uint64_t schema_id = 0;
    uint64_t epoch_created = 0;
    uint8_t level = 0;
    uint8_t flags = 0;  // the writer's bits; the assembler adds the encrypted bit
    uint16_t row_id_column = kRowIdColumn;
    uint64_t row_count = 0;
    uint64_t min_row_id = 0;
    uint64_t max_row_id = 0;
    std::optional<std::vector<uint8_t>> row_id_index;
};

struct AssembledRun {
    RunHeader header;
    std::vector<uint8_t> bytes;
};

// The system could not map the file for writing or allocate its space ahead;
// nothing but its length was set. The caller writes the run through a buffer
// instead.
struct WritableMapUnavailable {
    platform::IoError cause;
};
using MappedAssemblyError = std::variant<Error, WritableMapUnavailable>;

// Sizes the empty, readable and writable file `fd` with its space allocated
// (a full file system is an Io error) and assembles the run through a
// writable map, unmapped on return; the file is not flushed.
tl::expected<RunHeader, MappedAssemblyError> assemble_run_mapped(int fd, const RunToAssemble& run,
                                                                 const RunEncryption* encryption);
Result<AssembledRun> assemble_run_buffered(const RunToAssemble& run, const RunEncryption* encryption);

// `file` is a newly created, empty, writable file; the run is written and
// flushed, and the file closed on return. With a KEK the run is encrypted and
// `column_keys` stored wrapped.
Result<RunHeader> write_run_to_file(platform::fs::UniqueFd file, const RunToAssemble& run,
                                    std::optional<KeyView> kek, std::span<const EncryptedColumn> column_keys);
// A plain run written into its empty, readable and writable file a page at
// a time, a column's pages after the column before's: each page is written,
// and may be let go, as it is added, so neither a large run nor a column of
// it is held whole (nor mapped) beside the rows it is encoded from. The
// bytes are those the assemblers above write for the same columns; the
// footer's digest reads the body back from the file.
class StreamedRunFile {
public:
    // `fd` stays the caller's.
    explicit StreamedRunFile(int fd);

    // Appends a page of the column being added after the pages before it.
    Result<void> add_page(std::span<const uint8_t> page);
    // Ends the column being added: `column` holds no pages (those added
    // since the column before stand for them) and a stat for each.
    void end_column(ColumnToWrite column);
    // The directory, index, header and footer of `run`, which holds no
    // column (those added stand for them); the file is not flushed.
    Result<RunHeader> finish(RunToAssemble run);

private:
    // The header region's place taken, once.
    Result<void> begin();

    int fd_;
    bool begun_ = false;
    uint64_t body_end_;
    platform::Sha256Hasher body_;
    std::vector<ColumnToWrite> columns_;
    std::vector<std::vector<uint64_t>> lengths_;
    // The lengths of the pages of the column being added.
    std::vector<uint64_t> pending_;
};

// Publishes a new plain run at `rel` under `dir` as write_run_in does, its
// columns handed in order by `add_columns` to the file as they are encoded;
// `run` holds no column, and `add_columns` may complete it (its row-id
// index) before it is finished.
Result<RunHeader> write_streamed_run_in(const DurableDir& dir, std::string_view rel, RunToAssemble run,
                                        const std::function<Result<void>(StreamedRunFile&, RunToAssemble&)>& add_columns);

// Publishes a new run file at `rel` under `dir` through the durable layer:
// assembled into a temporary beside it, flushed, renamed to `rel`
// (AlreadyExists when the name is taken) and the directory flushed. A failure
// before the rename leaves no file behind; a failed directory flush after it
// is reported with the run in place. A crash leaves the complete run or at
// most the temporary, which remove_stale_publish_temporaries sweeps.
Result<RunHeader> write_run_in(const DurableDir& dir, std::string_view rel, const RunToAssemble& run,
                               std::optional<KeyView> kek, std::span<const EncryptedColumn> column_keys);

}  // namespace rerazuder::core
