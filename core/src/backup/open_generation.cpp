#include "core/src/backup/open_generation.h"

#include <array>

#include <fmt/format.h>

#include "core/src/durable_file/checked_open.h"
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
    auto meta = create_dir_all_durable(root, "_meta");
    if (!meta) return fail(Error::io(meta.error()));
    std::array<std::uint8_t, kGenerationBytes> bytes{};
    platform::store_le<std::uint64_t>(bytes, 0, generation);
    return publish_atomic(root, kGenerationPath, bytes).map_error(Error::io);
}

}  // namespace rerazuder::core
