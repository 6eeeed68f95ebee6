#pragma once

// The caller's view of a commit's outcome: an observer told whether a commit
// took effect and at which epoch. It may fail (the SQL layer's statement
// bookkeeping can), and its failure then joins the outcome, never hides it:
// a change that is durable stays reported as durable.

#include <cstdint>
#include <functional>
#include <optional>

#include "core/src/error.h"

namespace rerazuder::core {

// Told (true, epoch) for a commit that took effect, durable or published,
// and (false, none) for one that did not.
using CommitObserver = std::function<Result<void>(bool committed, std::optional<std::uint64_t> epoch)>;

// Without an observer the outcome unchanged. Otherwise the observer is told
// the outcome, and when it fails with x:
// - a success at epoch e becomes DurableCommit {e, x's text};
// - DurableCommit {e, m} becomes DurableCommit {e, "{m}; commit callback: {x}"};
// - any other error y becomes Other "{y}; commit callback: {x}" (the display
//   texts).
Result<std::uint64_t> notify_commit_observer(Result<std::uint64_t> outcome, const CommitObserver& observer);

}  // namespace rerazuder::core
