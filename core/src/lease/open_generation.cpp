#include "core/src/lease/open_generation.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/publish.h"
#include "core/src/durable_file/reading.h"
#include "platform/src/binary_codec.h"
#include "platform/src/fs/file_io.h"
#include "platform/src/fs/file_status.h"

namespace rerazuder::core {
namespace {

constexpr std::string_view kGenerationPath = "_meta/generation";
constexpr std::size_t kGenerationBytes = 8;

// Full "open-generation namespace exhausted".
Error open_generation_exhausted() { return Error::full("open-generation namespace exhausted"); }

}  // namespace

Result<std::optional<std::uint64_t>> read_open_generation(const DurableDir& root) {
    auto exists = durable_path_exists(root, kGenerationPath);
    if (!exists) return fail(Error::io(exists.error()));
    if (!*exists) return std::nullopt;

    auto fd = open_durable_file_for_read(root, kGenerationPath);
    if (!fd) return fail(Error::io(fd.error()));
    const platform::FileDamage file{join_path(root.path, std::string(kGenerationPath)), std::nullopt};
    auto status = platform::fs::status_of(fd->get());
    if (!status) return fail(Error::io(status.error()));
    if (status->size != kGenerationBytes) {
        return fail(Error::other(fmt::format("invalid open-generation length: got {}, expected 8", status->size))
                        .in_file(file));
    }
    std::array<std::uint8_t, kGenerationBytes> bytes{};
    auto read = platform::fs::read_exact(fd->get(), bytes);
    if (!read) return fail(Error::io(std::move(read.error()).in_file(file)));
    return platform::load_le<std::uint64_t>(bytes);
}

Result<void> write_open_generation(const DurableDir& root, std::uint64_t generation) {
    if (generation > kMaxOpenGeneration) return fail(open_generation_exhausted());
    auto meta = create_dir_all_durable(root, "_meta");
    if (!meta) return fail(Error::io(meta.error()));
    std::array<std::uint8_t, kGenerationBytes> bytes{};
    platform::store_le<std::uint64_t>(bytes, 0, generation);
    return publish_atomic(root, kGenerationPath, bytes).map_error(Error::io);
}

std::optional<std::uint64_t> retained_transaction_generation(std::span<const WalRecord> records) {
    std::optional<std::uint64_t> retained;
    for (const WalRecord& record : records) {
        if (record.txn_id == 0) continue;
        retained = std::max(retained.value_or(0), record.txn_id >> 32);
    }
    return retained;
}

Result<std::uint64_t> next_open_generation(const DurableDir& root, std::span<const WalRecord> records,
                                           const std::optional<WalHead>& head) {
    const std::uint64_t retained = retained_transaction_generation(records).value_or(0);
    if (head && retained > head->generation) {
        return fail(Error::corrupt_wal(retained, fmt::format("retained transaction generation {} exceeds WAL head "
                                                             "generation {}",
                                                             retained, head->generation)));
    }
    const std::uint64_t durable = head ? head->generation : retained;
    auto stored = read_open_generation(root);
    if (!stored) return fail(std::move(stored.error()));
    if (*stored && **stored < durable) {
        return fail(Error::other(
            fmt::format("open-generation {} precedes durable WAL generation {}", **stored, durable)));
    }
    const std::uint64_t base = stored->value_or(durable);
    // Also keeps base + 1 from wrapping.
    if (base >= kMaxOpenGeneration) return fail(open_generation_exhausted());
    return base + 1;
}

}  // namespace rerazuder::core
