#include "core/src/durable_file/staged_file.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>

#include <unistd.h>

#include <fmt/format.h>

#include "core/src/durable_file/data_flush.h"
#include "core/src/durable_file/deferred_flushes.h"
#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/durable_relative_path.h"
#include "core/src/durable_file/path_checks.h"
#include "core/src/durable_file/reading.h"
#include "platform/include/files.h"
#include "platform/include/expected.h"
#include "platform/include/hashing.h"

namespace rerazuder::core {

using platform::IoError;
using platform::IoErrorKind;
using platform::fs::FileOpen;
using platform::fs::UniqueFd;

namespace {

constexpr int kTemporaryNameAttempts = 128;

DurableResult<std::string> random_temporary_name(const std::string& name) {
    std::array<std::uint8_t, 8> random{};
    auto filled = platform::fill_os_random(random);
    if (!filled) return tl::unexpected(IoError::with_kind(IoErrorKind::Other, filled.error().text()));
    std::string suffix;
    for (std::uint8_t byte : random) suffix += fmt::format("{:02x}", byte);
    return fmt::format(".{}.tmp-{}-{}", name, ::getpid(), suffix);
}

// The directory a target lies in, held open for the whole publication.
struct TargetDirectory {
    UniqueFd fd;
    std::string path;
    std::string name;
    bool sync = true;
};

DurableResult<TargetDirectory> target_under_root(const DurableDir& root, std::string_view rel) {
    auto resolved = resolve_durable_path(root, rel);
    if (!resolved) return tl::unexpected(resolved.error());
    UniqueFd fd;
    if (resolved->ancestors.empty()) {
        auto copy = root.handle.duplicate();
        if (!copy) return tl::unexpected(copy.error());
        fd = std::move(*copy);
    } else {
        fd = std::move(resolved->ancestors.back());
    }
    return TargetDirectory{std::move(fd), std::move(resolved->parent_path), std::move(resolved->name),
                           root.sync};
}

DurableResult<UniqueFd> create_temporary(int dir_fd, const std::string& name) {
    return platform::fs::open_file_at(dir_fd, name, FileOpen::CreateNewReadWrite);
}

struct NewTemporary {
    std::string name;
    UniqueFd file;
};

DurableResult<NewTemporary> create_random_temporary(int dir_fd, const std::string& target_name) {
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        auto name = random_temporary_name(target_name);
        if (!name) return tl::unexpected(name.error());
        auto file = create_temporary(dir_fd, *name);
        if (!file) {
            if (file.error().kind() == IoErrorKind::AlreadyExists) continue;
            return tl::unexpected(file.error());
        }
        return NewTemporary{std::move(*name), std::move(*file)};
    }
    return tl::unexpected(
        IoError::with_kind(IoErrorKind::AlreadyExists, "could not allocate durable temporary file"));
}

// The exchange of a spare with its target failed for want of a target or
// of the file system's support; a plain rename still publishes.
bool cannot_exchange(const IoError& error) {
    const int code = error.os_code();
    return code == ENOENT || code == EINVAL || code == ENOSYS || code == EOPNOTSUPP;
}

}  // namespace

StagedFile::StagedFile(UniqueFd dir, std::string dir_path, std::string target_name,
                       std::string temporary_name, UniqueFd file, bool sync, bool spare)
    : dir_(std::move(dir)),
      dir_path_(std::move(dir_path)),
      target_name_(std::move(target_name)),
      temporary_name_(std::move(temporary_name)),
      file_(std::move(file)),
      sync_(sync),
      spare_(spare) {}

DurableResult<StagedFile> StagedFile::create(const DurableDir& root, std::string_view rel) {
    auto target = target_under_root(root, rel);
    if (!target) return tl::unexpected(target.error());
    auto temporary = create_random_temporary(target->fd.get(), target->name);
    if (!temporary) return tl::unexpected(temporary.error());
    return StagedFile(std::move(target->fd), std::move(target->path), std::move(target->name),
                      std::move(temporary->name), std::move(temporary->file), target->sync);
}

DurableResult<StagedFile> StagedFile::create_named(const DurableDir& root, std::string_view rel,
                                                   std::string temporary_name) {
    if (temporary_name.empty() || temporary_name.find('/') != std::string::npos) {
        platform::invariant_failed("a staged file's temporary name must be a plain name");
    }
    auto target = target_under_root(root, rel);
    if (!target) return tl::unexpected(target.error());
    // The leftover's removal needs no flush of its own: the flush after the
    // rename makes it durable with the rest.
    auto leftover = platform::fs::status_at(target->fd.get(), temporary_name);
    if (leftover && leftover->kind == platform::fs::FileKind::Regular) {
        (void)platform::fs::remove_at(target->fd.get(), temporary_name,
                                      platform::fs::RemoveKind::NonDirectory);
    }
    auto file = create_temporary(target->fd.get(), temporary_name);
    if (!file) return tl::unexpected(file.error());
    return StagedFile(std::move(target->fd), std::move(target->path), std::move(target->name),
                      std::move(temporary_name), std::move(*file), target->sync);
}

DurableResult<StagedFile> StagedFile::open_spare(const DurableDir& root, std::string_view rel,
                                                 std::string spare_name, std::uint64_t size) {
    if (spare_name.empty() || spare_name.find('/') != std::string::npos) {
        platform::invariant_failed("a staged file's spare name must be a plain name");
    }
    auto target = target_under_root(root, rel);
    if (!target) return tl::unexpected(target.error());
    auto kept = platform::fs::open_file_at(target->fd.get(), spare_name, FileOpen::ReadWrite);
    if (kept) {
        auto status = platform::fs::status_of(kept->get());
        if (status && status->kind == platform::fs::FileKind::Regular && status->size == size) {
            return StagedFile(std::move(target->fd), std::move(target->path), std::move(target->name),
                              std::move(spare_name), std::move(*kept), target->sync, true);
        }
    }
    // Missing, of another size or not a file: a new one takes the name.
    auto leftover = platform::fs::status_at(target->fd.get(), spare_name);
    if (leftover && leftover->kind == platform::fs::FileKind::Regular) {
        (void)platform::fs::remove_at(target->fd.get(), spare_name, platform::fs::RemoveKind::NonDirectory);
    }
    auto file = create_temporary(target->fd.get(), spare_name);
    if (!file) return tl::unexpected(file.error());
    return StagedFile(std::move(target->fd), std::move(target->path), std::move(target->name),
                      std::move(spare_name), std::move(*file), target->sync, true);
}

StagedFile::~StagedFile() {
    if (spare_ || !temporary_exists_ || !dir_.valid()) return;
    file_.reset();
    (void)platform::fs::remove_at(dir_.get(), temporary_name_, platform::fs::RemoveKind::NonDirectory);
}

std::string StagedFile::temporary_path() const { return join_path(dir_path_, temporary_name_); }

std::string StagedFile::target_path() const { return join_path(dir_path_, target_name_); }

DurableResult<void> StagedFile::flush() {
    if (flushed_) platform::invariant_failed("staged file flushed twice");
    observe_publish_step(PublishStep::TemporaryWritten);
    if (sync_) {
        // A spare's times are nobody's concern; flushing them would cost the
        // metadata commit the spare is there to spare. Under a deferral of
        // files (a creation's first head) its content joins the round its
        // publication makes before the exchange, which commits metadata
        // anyway.
        auto synced = spare_ ? flush_file_data(file_.get()) : flush_file(file_.get());
        if (!synced) return synced;
    }
    auto closed = file_.close();
    if (!closed) return closed;
    flushed_ = true;
    observe_publish_step(PublishStep::TemporaryFlushed);
    return {};
}

DurableResult<void> StagedFile::publish(platform::fs::RenameMode mode,
                                        const std::function<void()>& renamed) {
    if (!flushed_ || !temporary_exists_) {
        platform::invariant_failed("staged file published before its flush or twice");
    }
    if (spare_ != (mode == platform::fs::RenameMode::Exchange)) {
        platform::invariant_failed("a spare is published by exchange, and only a spare");
    }
    // A spare is a log head, a commit point: what it may name is durable
    // before it is, however the flushes of its making were put off.
    if (spare_) {
        if (auto flushed = flush_deferred_on_this_thread(); !flushed) return flushed;
    }
    auto moved = platform::fs::rename_at(dir_.get(), temporary_name_, dir_.get(), target_name_, mode);
    if (!moved && spare_ && cannot_exchange(moved.error())) {
        // No target yet, or a file system that cannot swap names: the spare
        // replaces the target, and the next publication makes a new spare.
        moved = platform::fs::rename_at(dir_.get(), temporary_name_, dir_.get(), target_name_,
                                        platform::fs::RenameMode::Replace);
    }
    if (!moved) return moved;
    temporary_exists_ = false;
    if (renamed) renamed();
    observe_publish_step(PublishStep::Renamed);
    if (sync_) {
        // A spare is a log head, a commit point: its flush is never put off,
        // and the entries of what the round before its rename named are
        // flushed with it.
        auto synced = spare_ ? flush_deferred_on_this_thread_with_directory(dir_.get()) : flush_directory(dir_.get());
        if (!synced) return synced;
    }
    observe_publish_step(PublishStep::DirectoryFlushed);
    return {};
}

namespace {

std::atomic<PublishStepObserver> g_observer{nullptr};

}  // namespace

void set_publish_step_observer(PublishStepObserver observer) {
    g_observer.store(observer, std::memory_order_release);
}

void observe_publish_step(PublishStep step) {
    if (PublishStepObserver observer = g_observer.load(std::memory_order_acquire)) observer(step);
}

}  // namespace rerazuder::core
