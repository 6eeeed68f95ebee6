#pragma once

// One run that holds versions of a row, with the envelope of those versions:
// the range of their commit epochs and of their commit timestamps.

#include <cstdint>
#include <optional>

#include "platform/include/codec.h"
#include "types/include/hlc.h"

namespace rerazuder::core {

using LocatorMetadataError = types::VersionEnvelopeError;

struct VersionEnvelope {
    uint64_t min_epoch = 0;
    uint64_t max_epoch = 0;
    std::optional<types::HlcTimestamp> min_hlc;
    std::optional<types::HlcTimestamp> max_hlc;
    // Some versions of the row in the run carry no commit timestamp.
    bool unstamped = false;

    friend bool operator==(const VersionEnvelope&, const VersionEnvelope&) = default;
};

struct RunLocator : VersionEnvelope {
    platform::uint128 run_id = 0;

    friend bool operator==(const RunLocator&, const RunLocator&) = default;
};

// The first rule the envelope breaks, or nothing when it is valid.
std::optional<LocatorMetadataError> check_version_envelope(const VersionEnvelope& envelope);

// Whether `a` belongs before `b` in a row's newest-first locator list: larger
// max_epoch first; on a tie, a locator with a max_hlc before one without, the
// larger max_hlc first.
bool locator_outranks(const RunLocator& a, const RunLocator& b);

}  // namespace rerazuder::core
