#include "core/src/durable_file/deferred_flushes.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

#include "core/src/durable_file/data_flush.h"
#include "core/src/durable_file/flush_workers.h"
#include "platform/include/files.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

namespace {

thread_local DeferredFlushes* current_deferral = nullptr;

// Flushes on the device queue side by side: a journaling file system joins
// flushes that wait together into one commit.
constexpr std::size_t kFlushThreads = 8;

DurableResult<void> flush_all(const std::vector<platform::fs::UniqueFd>& fds) {
    std::vector<std::optional<platform::IoError>> failures(fds.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next.fetch_add(1); i < fds.size(); i = next.fetch_add(1)) {
            if (auto flushed = platform::fs::sync_fd(fds[i].get()); !flushed) failures[i] = std::move(flushed.error());
        }
    };
    const std::size_t helpers = fds.empty() ? 0 : std::min(kFlushThreads, fds.size()) - 1;
    run_beside_flush_workers(helpers, work);
    for (std::optional<platform::IoError>& failure : failures) {
        if (failure) return tl::unexpected(std::move(*failure));
    }
    return {};
}

// Moves `from` onto `into`, leaving out what `into` already holds: nested
// deferrals may each have taken the same directory.
DurableResult<void> gather_once(std::vector<platform::fs::UniqueFd>& from, std::vector<platform::fs::UniqueFd>& into,
                                std::vector<platform::fs::FileIdentity>& seen) {
    for (platform::fs::UniqueFd& fd : from) {
        auto status = platform::fs::status_of(fd.get());
        if (!status) return tl::unexpected(std::move(status.error()));
        if (std::find(seen.begin(), seen.end(), status->identity) != seen.end()) continue;
        seen.push_back(status->identity);
        into.push_back(std::move(fd));
    }
    from.clear();
    return {};
}

}  // namespace

DeferredFlushes::DeferredFlushes(Scope scope) : scope_(scope), outer_(current_deferral) { current_deferral = this; }

DeferredFlushes::~DeferredFlushes() { end(); }

void DeferredFlushes::end() {
    if (!open_) return;
    open_ = false;
    if (current_deferral != this) platform::invariant_failed("deferred flushes ended out of order");
    current_deferral = outer_;
}

namespace {

// Nothing durable names what a deferral collected until its flush returns,
// so its files' contents and its directories' entries are flushed in one
// round, side by side, not the directories after the files: a crash during
// the round may keep any part of them either way. A file's failure is the
// one returned before a directory's.
DurableResult<void> flush_together(std::vector<platform::fs::UniqueFd>& files,
                                   std::vector<platform::fs::UniqueFd>& directories) {
    std::vector<platform::fs::UniqueFd> all;
    all.reserve(files.size() + directories.size());
    for (platform::fs::UniqueFd& fd : files) all.push_back(std::move(fd));
    for (platform::fs::UniqueFd& fd : directories) all.push_back(std::move(fd));
    files.clear();
    directories.clear();
    return flush_all(all);
}

// The publications a round made its flushes for, renamed in order once
// those flushes are done; each directory's flush goes where any other would.
DurableResult<void> publish_in_order(std::vector<StagedFile>& publications) {
    std::vector<StagedFile> taken = std::move(publications);
    publications.clear();
    for (StagedFile& file : taken) {
        if (auto published = file.publish(platform::fs::RenameMode::Replace); !published) return published;
    }
    return {};
}

}  // namespace

DurableResult<void> DeferredFlushes::flush() {
    end();
    auto flushed = flush_together(files_, directories_);
    seen_.clear();
    if (!flushed) {
        publications_.clear();
        return flushed;
    }
    return publish_in_order(publications_);
}

DurableResult<void> DeferredFlushes::take_open(Taken& into) {
    for (DeferredFlushes* deferral = current_deferral; deferral != nullptr; deferral = deferral->outer_) {
        auto gathered = gather_once(deferral->files_, into.files, into.seen).and_then(
            [&] { return gather_once(deferral->directories_, into.directories, into.seen); });
        deferral->files_.clear();
        deferral->directories_.clear();
        deferral->seen_.clear();
        for (StagedFile& file : deferral->publications_) into.publications.push_back(std::move(file));
        deferral->publications_.clear();
        if (!gathered) return gathered;
    }
    return {};
}

DurableResult<void> flush_deferred_on_this_thread() {
    DeferredFlushes::Taken taken;
    if (auto gathered = DeferredFlushes::take_open(taken); !gathered) return gathered;
    if (auto flushed = flush_together(taken.files, taken.directories); !flushed) return flushed;
    return publish_in_order(taken.publications);
}

DurableResult<void> flush_deferred_on_this_thread_with_directory(int fd) {
    DeferredFlushes::Taken taken;
    if (auto gathered = DeferredFlushes::take_open(taken); !gathered) return gathered;
    // Renamed after the commit point, it could be lost while the point is kept.
    if (!taken.publications.empty()) platform::invariant_failed("a publication was put off past a commit point");
    // The commit road's usual case: nothing put off, one flush as ever.
    if (taken.files.empty() && taken.directories.empty()) return platform::fs::sync_fd(fd);
    auto status = platform::fs::status_of(fd);
    if (!status) return tl::unexpected(std::move(status.error()));
    if (std::find(taken.seen.begin(), taken.seen.end(), status->identity) == taken.seen.end()) {
        platform::fs::UniqueFd borrowed(fd);
        auto kept = borrowed.duplicate();
        (void)borrowed.release();
        if (!kept) return tl::unexpected(std::move(kept.error()));
        taken.directories.push_back(std::move(*kept));
    }
    return flush_together(taken.files, taken.directories);
}

DurableResult<void> DeferredFlushes::collect(int fd, std::vector<platform::fs::UniqueFd>& into) {
    auto status = platform::fs::status_of(fd);
    if (!status) return tl::unexpected(std::move(status.error()));
    if (std::find(seen_.begin(), seen_.end(), status->identity) != seen_.end()) return {};
    platform::fs::UniqueFd borrowed(fd);
    auto kept = borrowed.duplicate();
    (void)borrowed.release();
    if (!kept) return tl::unexpected(std::move(kept.error()));
    seen_.push_back(status->identity);
    into.push_back(std::move(*kept));
    return {};
}

DurableResult<bool> defer_directory_flush(int fd) {
    DeferredFlushes* deferral = current_deferral;
    if (deferral == nullptr) return false;
    if (auto kept = deferral->collect(fd, deferral->directories_); !kept) return tl::unexpected(std::move(kept.error()));
    return true;
}

DurableResult<bool> defer_publication(StagedFile& file) {
    DeferredFlushes* deferral = current_deferral;
    if (deferral == nullptr || deferral->scope_ != DeferredFlushes::Scope::DirectoriesAndFiles) return false;
    if (auto flushed = file.flush(); !flushed) return tl::unexpected(std::move(flushed.error()));
    deferral->publications_.push_back(std::move(file));
    return true;
}

DurableResult<bool> defer_file_flush(int fd) {
    DeferredFlushes* deferral = current_deferral;
    if (deferral == nullptr || deferral->scope_ != DeferredFlushes::Scope::DirectoriesAndFiles) {
        return false;
    }
    if (auto kept = deferral->collect(fd, deferral->files_); !kept) return tl::unexpected(std::move(kept.error()));
    return true;
}

DurableResult<void> flush_directory(int fd) {
    auto deferred = defer_directory_flush(fd);
    if (!deferred) return tl::unexpected(std::move(deferred.error()));
    if (*deferred) return {};
    return platform::fs::sync_fd(fd);
}

namespace {

// A file's flush by this thread's open deferral of files, else `sync` now.
DurableResult<void> flush_file_by(int fd, DurableResult<void> (*sync)(int)) {
    auto deferred = defer_file_flush(fd);
    if (!deferred) return tl::unexpected(std::move(deferred.error()));
    if (*deferred) return {};
    return sync(fd);
}

}  // namespace

DurableResult<void> flush_file(int fd) { return flush_file_by(fd, platform::fs::sync_fd); }

DurableResult<void> flush_file_data(int fd) { return flush_file_by(fd, platform::fs::sync_data_fd); }

}  // namespace rerazuder::core
