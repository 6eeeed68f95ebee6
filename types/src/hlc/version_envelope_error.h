#pragma once

#include <string_view>

namespace rerazuder::types {

// Outcome of checking a version envelope (a commit-epoch range with an
// optional HLC range). The run-lookup metadata decides which applies.
enum class VersionEnvelopeError {
    MinEpochAfterMaxEpoch,
    PartialHlcEnvelope,
    MinHlcAfterMaxHlc,
    EmptyVersionEnvelope,
};

// The bare variant name, embedded in run-lookup messages.
constexpr std::string_view name(VersionEnvelopeError e) {
    switch (e) {
        case VersionEnvelopeError::MinEpochAfterMaxEpoch: return "MinEpochAfterMaxEpoch";
        case VersionEnvelopeError::PartialHlcEnvelope: return "PartialHlcEnvelope";
        case VersionEnvelopeError::MinHlcAfterMaxHlc: return "MinHlcAfterMaxHlc";
        case VersionEnvelopeError::EmptyVersionEnvelope: return "EmptyVersionEnvelope";
    }
    return "";
}

}  // namespace rerazuder::types
