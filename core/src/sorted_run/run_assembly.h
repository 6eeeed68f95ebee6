#pragma once

// Turning encoded columns into a run file: pages laid out column after
// column from offset 256, sealed when the run is encrypted, then the column
// directory, the learned row-id index, the encryption descriptor, the sealed
// page-stats envelope, the header, the footer digest and the metadata MAC.
// The mapped and the buffered assembler produce the same bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/src/encryption/run_encryption.h"
#include "core/src/error.h"
#include "core/src/sorted_run/page_chunks.h"
#include "core/src/sorted_run/run_records.h"
#include "platform/src/fs/unique_fd.h"

namespace rerazuder::core {

// The marker that starts the error text of a failed writable map.
inline constexpr std::string_view kMmapUnavailableMarker = "__mmap_unavailable__:";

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

Result<RunHeader> assemble_run_mapped(int fd, const RunToAssemble& run, const RunEncryption* encryption);
Result<AssembledRun> assemble_run_buffered(const RunToAssemble& run, const RunEncryption* encryption);

// Creates `path` (it must not exist) and assembles through a map; on the
// mapping marker the new file is removed again.
Result<RunHeader> create_run_file_mapped(const std::string& path, const RunToAssemble& run,
                                         const RunEncryption* encryption);

// `file` is a newly created, empty, writable file; it is closed on return.
// With a KEK the run is encrypted and `column_keys` stored wrapped.
Result<RunHeader> write_run_to_file(platform::fs::UniqueFd file, const RunToAssemble& run,
                                    std::optional<KeyView> kek, std::span<const EncryptedColumn> column_keys);
Result<RunHeader> write_run_to_path(const std::string& path, const RunToAssemble& run, std::optional<KeyView> kek,
                                    std::span<const EncryptedColumn> column_keys);

}  // namespace rerazuder::core
