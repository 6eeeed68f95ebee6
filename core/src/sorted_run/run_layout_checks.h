#pragma once

// The structural checks of opening a run file: the canonical header, the
// offsets against the file length, the footer and both digests, and the
// column directory against the header and the body.

#include <cstdint>
#include <span>

#include "core/src/error.h"
#include "core/src/sorted_run/run_records.h"

namespace rerazuder::core {

// Every read below takes its bytes from `mapped`, the file's map when it
// has one, as far as the map reaches, and reads the file past it: the same
// bytes, without a call each. Where a reader takes `mapped_at`, `mapped` may
// be the file's bytes from that offset on, read once for several checks.
Result<RunHeader> read_run_header(int fd, std::span<const uint8_t> mapped = {});
Result<void> check_run_layout(const RunHeader& header, uint64_t file_len);
// The footer magic only (the digests are verify_run_file's).
Result<void> check_run_footer_magic(int fd, const RunHeader& header, std::span<const uint8_t> mapped = {},
                                    uint64_t mapped_at = 0);
// Header, layout, footer and both digests; the decoded header. `mapped` is
// digested in place of reading the file as far as it reaches.
Result<RunHeader> verify_run_file(int fd, std::span<const uint8_t> mapped = {});
// The same for a file of `file_len` bytes, as its status gave.
Result<RunHeader> verify_run_file(int fd, uint64_t file_len, std::span<const uint8_t> mapped = {});
// The same past the header's own checks, for a header read_run_header gave.
Result<RunHeader> verify_run_file_after_header(int fd, const RunHeader& header, uint64_t file_len,
                                               std::span<const uint8_t> mapped = {});
Result<uint64_t> run_file_length(int fd);

Result<ColumnDirectory> read_column_directory(int fd, const RunHeader& header, std::span<const uint8_t> mapped = {},
                                              uint64_t mapped_at = 0);
// Identity, regions and pages of every entry; regions must not overlap.
Result<void> check_column_directory(const RunHeader& header, const ColumnDirectory& directory);

}  // namespace rerazuder::core
