#include "core/src/backup/backup_staging.h"

#include <array>

#include <fmt/format.h>

#include "core/src/database/database_core.h"
#include "core/src/durable_file/path_checks.h"
#include "core/src/durable_file/reading.h"
#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/removal.h"
#include "core/src/lease/canonical_root.h"
#include "platform/include/files.h"
#include "platform/include/hashing.h"

namespace rerazuder::core {

namespace {

constexpr int kStagingAttempts = 128;

// `path` is `root` or lies below it, both canonical and absolute.
bool within(const std::string& path, const std::string& root) {
    if (!path.starts_with(root)) return false;
    return path.size() == root.size() || root.ends_with('/') || path[root.size()] == '/';
}

std::string random_suffix(const std::array<std::uint8_t, 8>& bytes) {
    std::string out;
    for (std::uint8_t byte : bytes) out += fmt::format("{:02x}", byte);
    return out;
}

// One new directory in `parent`, then a flush of `parent`. The creation's
// error comes back unchanged, so a taken name can be told from the rest.
DurableResult<void> create_staging_dir(const DurableDir& parent, const std::string& name) {
    if (auto made = platform::fs::make_directory_at(parent.handle.get(), name); !made) return made;
    return platform::fs::sync_fd(parent.handle.get());
}

}  // namespace

BackupStaging::BackupStaging(DurableDir parent, std::string destination_name, DurableDir staging,
                             std::string staging_name)
    : parent_(std::move(parent)),
      destination_name_(std::move(destination_name)),
      staging_(std::move(staging)),
      staging_name_(std::move(staging_name)) {}

BackupStaging::BackupStaging(BackupStaging&& other) noexcept
    : parent_(std::move(other.parent_)),
      destination_name_(std::move(other.destination_name_)),
      staging_(std::move(other.staging_)),
      staging_name_(std::move(other.staging_name_)),
      published_(other.published_) {
    other.staging_.reset();
    other.staging_name_.clear();
}

BackupStaging::~BackupStaging() {
    if (published_ || staging_name_.empty()) return;
    staging_.reset();
    (void)remove_durable_tree(parent_, staging_name_);
}

Result<const DurableDir*> BackupStaging::directory() const {
    if (!staging_) return fail(Error::other("backup staging root was already released"));
    return &*staging_;
}

std::string BackupStaging::destination_path() const { return join_path(parent_.path, destination_name_); }

Result<void> BackupStaging::publish() {
    if (!staging_) return fail(Error::other("backup staging root was already released"));
    staging_.reset();
    bool renamed = false;
    auto moved = rename_between_roots(parent_, staging_name_, parent_, destination_name_, renamed);
    if (renamed) published_ = true;
    if (moved) return {};
    if (!renamed) return fail(Error::io(std::move(moved.error())));
    return fail(Error::io(platform::IoError::with_kind(
        moved.error().kind(), fmt::format("backup publication was not durable: {}", moved.error().text()))));
}

Result<BackupStaging> begin_backup(const DurableDir& source_root, const std::string& destination) {
    const std::optional<std::string> name = last_name(without_trailing_dots_and_separators(destination));
    if (!name) return fail(Error::invalid_argument("invalid backup destination"));
    const std::string parent_path = parent_or_dot(without_trailing_dots_and_separators(destination));
    auto source_path = platform::fs::canonical_path_of(source_root.handle.get());
    if (!source_path) return fail(Error::io(std::move(source_path.error())));
    auto inside = [&] {
        return fail(Error::invalid_argument("backup destination must not be inside the source database"));
    };
    // Checked before the missing ancestors are made, so a refused backup
    // leaves no directory inside the database; checked again on the
    // directory actually opened.
    if (auto planned = resolve_canonical_root(parent_path); planned && within(planned->root_path, *source_path)) {
        return inside();
    }
    if (auto made = ensure_dir_all_durable(parent_path); !made) return fail(Error::io(std::move(made.error())));
    auto parent = open_durable_root(parent_path);
    if (!parent) return fail(Error::io(std::move(parent.error())));
    if (within(parent->path, *source_path)) return inside();
    // Any entry of the name, a link included, is taken: nothing is followed.
    auto existing = platform::fs::status_at(parent->handle.get(), *name);
    if (existing) {
        return fail(Error::conflict(fmt::format("backup destination already exists: {}", join_path(parent->path, *name))));
    }
    if (existing.error().kind() != platform::IoErrorKind::NotFound) return fail(Error::io(std::move(existing.error())));

    for (int attempt = 0; attempt < kStagingAttempts; ++attempt) {
        std::array<std::uint8_t, 8> bytes{};
        if (auto drawn = platform::fill_os_random(bytes); !drawn) return fail(Error::io(std::move(drawn.error())));
        std::string staging_name =
            fmt::format(".{}.backup-stage-{}-{}", *name, current_process_id(), random_suffix(bytes));
        auto created = create_staging_dir(*parent, staging_name);
        if (!created && created.error().kind() == platform::IoErrorKind::AlreadyExists) continue;
        if (!created) return fail(Error::io(std::move(created.error())));
        auto staging = open_durable_dir(*parent, staging_name);
        if (!staging) {
            (void)remove_durable_tree(*parent, staging_name);
            return fail(Error::io(std::move(staging.error())));
        }
        return BackupStaging(std::move(*parent), *name, std::move(*staging), std::move(staging_name));
    }
    return fail(Error::conflict("could not allocate backup staging path"));
}

}  // namespace rerazuder::core
