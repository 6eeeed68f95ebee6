#include "core/src/lease/open_generation.h"

#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>

#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/publish.h"
#include "core/src/durable_file/path_checks.h"
#include "core/src/durable_file/reading.h"
#include "platform/include/codec.h"
#include "platform/include/files.h"

namespace rerazuder::core {
namespace {

constexpr std::string_view kGenerationPath = "_meta/generation";
constexpr std::size_t kGenerationBytes = 8;

// Full "open-generation namespace exhausted".
Error open_generation_exhausted() { return Error::full("open-generation namespace exhausted"); }

// The generation stored at `rel` under `dir`. One open answers whether it
// is there: a missing file (or a missing directory on the way) is none, and a
// link or an object of another kind is refused by the open as by a probe.
Result<std::optional<std::uint64_t>> read_open_generation_at(const DurableDir& dir, std::string_view rel) {
    auto opened = open_checked_durable_file_for_read(dir, rel);
    if (!opened) {
        if (opened.error().kind() == platform::IoErrorKind::NotFound) return std::nullopt;
        return fail(Error::io(opened.error()));
    }
    const platform::FileDamage file{join_path(dir.path, rel), std::nullopt};
    // The length is the one the open checked the file's kind by.
    if (opened->status.size != kGenerationBytes) {
        return fail(Error::other(fmt::format("invalid open-generation length: got {}, expected 8", opened->status.size))
                        .in_file(file));
    }
    std::array<std::uint8_t, kGenerationBytes> bytes{};
    auto read = platform::fs::read_exact(opened->fd.get(), bytes);
    if (!read) return fail(Error::io(std::move(read.error()).in_file(file)));
    return platform::load_le<std::uint64_t>(bytes);
}

}  // namespace

Result<std::optional<std::uint64_t>> read_open_generation(const DurableDir& root) {
    return read_open_generation_at(root, kGenerationPath);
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

namespace {

// next_open_generation on what `read` finds stored, read after the records
// and the head are checked against each other.
template <class ReadStored>
Result<std::uint64_t> next_generation_from(std::span<const WalRecord> records, const std::optional<WalHead>& head,
                                           const std::string& path, ReadStored&& read) {
    const std::uint64_t retained = retained_transaction_generation(records).value_or(0);
    if (head && retained > head->generation) {
        return fail(Error::corrupt_wal(retained, fmt::format("retained transaction generation {} exceeds WAL head "
                                                             "generation {}",
                                                             retained, head->generation)));
    }
    const std::uint64_t durable = head ? head->generation : retained;
    Result<std::optional<std::uint64_t>> stored = read();
    if (!stored) return fail(std::move(stored.error()));
    if (*stored && **stored < durable) {
        return fail(Error::other(fmt::format("{}: open-generation {} precedes durable WAL generation {}", path,
                                             **stored, durable))
                        .in_file({path, std::nullopt}));
    }
    // No open ever writes one above the largest: such a number is damage,
    // not a namespace used up.
    if (*stored && **stored > kMaxOpenGeneration) {
        return fail(Error::other(fmt::format("{}: unreadable generation {}: above the largest an open takes, {}",
                                             path, **stored, kMaxOpenGeneration))
                        .in_file({path, std::nullopt}));
    }
    const std::uint64_t base = stored->value_or(durable);
    // Also keeps base + 1 from wrapping.
    if (base >= kMaxOpenGeneration) return fail(open_generation_exhausted());
    return base + 1;
}

}  // namespace

Result<std::uint64_t> next_open_generation(const DurableDir& root, std::span<const WalRecord> records,
                                           const std::optional<WalHead>& head) {
    return next_generation_from(records, head, join_path(root.path, kGenerationPath),
                                [&] { return read_open_generation(root); });
}

Result<std::uint64_t> next_open_generation(const MetaDir& meta, std::span<const WalRecord> records,
                                           const std::optional<WalHead>& head) {
    return next_generation_from(records, head, join_path(meta.dir.path, name_in_meta(kGenerationPath)),
                                [&] { return read_open_generation_at(meta.dir, name_in_meta(kGenerationPath)); });
}

}  // namespace rerazuder::core
