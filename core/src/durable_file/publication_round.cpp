#include "core/src/durable_file/publication_round.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "core/src/durable_file/deferred_flushes.h"
#include "core/src/durable_file/flush_workers.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

namespace {

thread_local PublicationRound* current_round = nullptr;

// Flushes on the device queue side by side: a journaling file system joins
// flushes that wait together into one commit.
constexpr std::size_t kFlushThreads = 8;

}  // namespace

PublicationRound::PublicationRound() : outer_(current_round) { current_round = this; }

PublicationRound::~PublicationRound() { end(); }

void PublicationRound::end() {
    if (!open_) return;
    open_ = false;
    if (current_round != this) platform::invariant_failed("publication round ended out of order");
    current_round = outer_;
}

PublicationRound* PublicationRound::open_on_this_thread() { return current_round; }

void PublicationRound::stage(StagedFile file) {
    Step step;
    step.file.emplace(std::move(file));
    steps_.push_back(std::move(step));
}

void PublicationRound::remove_later(std::function<DurableResult<void>()> removal) {
    Step step;
    step.removal = std::move(removal);
    steps_.push_back(std::move(step));
}

DurableResult<void> PublicationRound::publish() {
    end();
    std::vector<StagedFile*> files;
    for (Step& step : steps_) {
        if (step.file) files.push_back(&*step.file);
    }
    std::vector<std::optional<platform::IoError>> failures(files.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next.fetch_add(1); i < files.size(); i = next.fetch_add(1)) {
            if (auto flushed = files[i]->flush(); !flushed) failures[i] = std::move(flushed.error());
        }
    };
    run_beside_flush_workers(files.empty() ? 0 : std::min(kFlushThreads, files.size()) - 1, work);
    for (std::optional<platform::IoError>& failure : failures) {
        if (failure) return tl::unexpected(std::move(*failure));
    }
    // Each directory flushed once, after the last rename in it.
    DeferredFlushes directories(DeferredFlushes::Scope::Directories);
    for (Step& step : steps_) {
        auto made = step.file ? step.file->publish(platform::fs::RenameMode::Replace) : step.removal();
        if (!made) return made;
    }
    return directories.flush();
}

}  // namespace rerazuder::core
