#include "core/src/commit/commit_observer.h"

#include <fmt/format.h>

#include <utility>

namespace rerazuder::core {

Result<std::uint64_t> notify_commit_observer(Result<std::uint64_t> outcome, const CommitObserver& observer) {
    if (!observer) return outcome;
    if (outcome) {
        if (auto told = observer(true, *outcome); !told) {
            return fail(Error::durable_commit(*outcome, told.error().message()));
        }
        return outcome;
    }
    const Error& error = outcome.error();
    if (error.is(ErrorKind::DurableCommit)) {
        if (auto told = observer(true, error.epoch()); !told) {
            return fail(Error::durable_commit(
                error.epoch(), fmt::format("{}; commit callback: {}", error.text(), told.error().message())));
        }
        return outcome;
    }
    if (auto told = observer(false, std::nullopt); !told) {
        return fail(Error::other(fmt::format("{}; commit callback: {}", error.message(), told.error().message())));
    }
    return outcome;
}

}  // namespace rerazuder::core
