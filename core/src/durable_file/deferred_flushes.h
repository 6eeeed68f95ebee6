#pragma once

// The flushes of a step that lays out many new files and directories, made
// once each and together at the step's end. While a DeferredFlushes is open
// on a thread, the directory flushes that creating a directory or publishing
// a file there would make (and, for DirectoriesAndFiles, the files' content
// flushes) are collected, each directory or file once, and flush() makes
// them all on a few threads, so that the device takes them in a few
// commits instead of one each. Only for what nothing durable names before
// flush() returns (a new table's directory before the log records it, a
// creation's files before its log head): a crash before then may keep any
// part of it, or none. A deferral of files also holds publications whose
// rename waits for its next round (defer_publication): made right after
// that round's flushes, in the order handed in, before whatever the round
// was flushed for is published.

#include <cstdint>
#include <vector>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/durable_file/staged_file.h"

namespace rerazuder::core {

class DeferredFlushes {
public:
    enum class Scope : std::uint8_t { Directories, DirectoriesAndFiles };

    explicit DeferredFlushes(Scope scope = Scope::Directories);
    // Ends the deferral; flushes still collected are dropped (the step
    // failed, and its caller takes back what it made).
    ~DeferredFlushes();
    DeferredFlushes(const DeferredFlushes&) = delete;
    DeferredFlushes& operator=(const DeferredFlushes&) = delete;

    // Makes every collected flush and ends the deferral, files and
    // directories in one round (the files' flushes started first), then the
    // publications it holds. The first failure in that order is returned,
    // after every flush ran; a failed rename leaves the later ones unmade.
    [[nodiscard]] DurableResult<void> flush();

private:
    friend DurableResult<bool> defer_directory_flush(int fd);
    friend DurableResult<bool> defer_file_flush(int fd);
    friend DurableResult<bool> defer_publication(StagedFile& file);
    friend DurableResult<void> flush_deferred_on_this_thread();
    friend DurableResult<void> flush_deferred_on_this_thread_with_directory(int fd);
    // What the open deferrals of this thread collected, each file or
    // directory once, and the publications they hold, innermost first.
    struct Taken {
        std::vector<platform::fs::UniqueFd> files;
        std::vector<platform::fs::UniqueFd> directories;
        std::vector<platform::fs::FileIdentity> seen;
        std::vector<StagedFile> publications;
    };
    // Empties every open deferral of this thread into `into`; they stay open.
    static DurableResult<void> take_open(Taken& into);
    DurableResult<void> collect(int fd, std::vector<platform::fs::UniqueFd>& into);
    void end();

    Scope scope_;
    DeferredFlushes* outer_;
    bool open_ = true;
    std::vector<platform::fs::FileIdentity> seen_;
    std::vector<platform::fs::UniqueFd> files_;
    std::vector<platform::fs::UniqueFd> directories_;
    std::vector<StagedFile> publications_;
};

// For the durable-file layer's own flushes: true when an open DeferredFlushes
// of this thread took the flush of `fd` (it keeps a descriptor of its own),
// false when the caller is to flush now.
[[nodiscard]] DurableResult<bool> defer_directory_flush(int fd);
[[nodiscard]] DurableResult<bool> defer_file_flush(int fd);

// For a written, not yet flushed temporary: true when this thread's open
// deferral of files took its publication (its content flush joins the
// deferral's, and it is renamed onto its target right after the deferral's
// next round, its directory's flush put off as any other), false when the
// caller is to publish it now. Taken, `file` is left moved from.
[[nodiscard]] DurableResult<bool> defer_publication(StagedFile& file);

// Makes every flush the open deferrals of this thread have collected so far,
// which stay open, then the publications they hold (the innermost
// deferral's first): called before a commit point (a log head) is
// published, so that nothing it names waits on a put-off flush.
[[nodiscard]] DurableResult<void> flush_deferred_on_this_thread();

// For a commit point just renamed in directory `fd`: that directory's flush,
// never put off, made in one round with whatever the open deferrals of this
// thread collected since their last round (the directories of the
// publications that round made), so that they are durable together.
[[nodiscard]] DurableResult<void> flush_deferred_on_this_thread_with_directory(int fd);

// The flush of directory `fd`, now or by this thread's open deferral.
[[nodiscard]] DurableResult<void> flush_directory(int fd);
// The flush of a file's content (sync_fd), now or by this thread's open
// deferral of files.
[[nodiscard]] DurableResult<void> flush_file(int fd);

}  // namespace rerazuder::core
