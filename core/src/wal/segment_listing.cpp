#include "core/src/wal/segment_listing.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/src/durable_file/reading.h"
#include "core/src/wal/segment_format.h"
#include "platform/include/codec.h"

namespace rerazuder::core {

Result<std::vector<uint64_t>> scan_wal_segments(const DurableDir& log_dir) {
    auto names = list_durable_dir(log_dir, ".");
    if (!names) return fail(Error::io(std::move(names.error())));
    // A misnamed file is named itself; a damaged set names the directory.
    const platform::FileDamage the_log{log_dir.path, std::nullopt};
    std::vector<uint64_t> numbers;
    for (const std::string& name : *names) {
        if (platform::describe_invalid_utf8(platform::as_byte_span(name))) {
            return fail(Error::corrupt_wal(0, "WAL directory contains a non-UTF-8 entry").in_file(the_log));
        }
        if (!name.starts_with("seg-")) continue;
        const platform::FileDamage misnamed{join_path(log_dir.path, name), std::nullopt};
        const std::optional<uint64_t> number = parse_segment_file_name(name);
        if (!number) {
            return fail(
                Error::corrupt_wal(0, fmt::format("malformed WAL segment filename {}", name)).in_file(misnamed));
        }
        if (segment_file_name(*number) != name) {
            return fail(
                Error::corrupt_wal(0, fmt::format("non-canonical WAL segment filename {}", name)).in_file(misnamed));
        }
        numbers.push_back(*number);
    }
    std::sort(numbers.begin(), numbers.end());
    for (size_t i = 1; i < numbers.size(); ++i) {
        if (numbers[i - 1] == UINT64_MAX) {
            return fail(
                Error::corrupt_wal(UINT64_MAX, "WAL segment namespace overflows after u64::MAX").in_file(the_log));
        }
        if (numbers[i] != numbers[i - 1] + 1) {
            return fail(Error::corrupt_wal(numbers[i], fmt::format("WAL segment {} does not immediately follow {}",
                                                                   numbers[i], numbers[i - 1]))
                            .in_file(the_log));
        }
    }
    return numbers;
}

}  // namespace rerazuder::core
