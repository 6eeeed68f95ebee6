#include "core/src/run_lookup/run_locator.h"

namespace rerazuder::core {

std::optional<LocatorMetadataError> check_version_envelope(const VersionEnvelope& envelope) {
    if (envelope.max_epoch < envelope.min_epoch) return LocatorMetadataError::MinEpochAfterMaxEpoch;
    if (envelope.min_hlc.has_value() != envelope.max_hlc.has_value()) {
        return LocatorMetadataError::PartialHlcEnvelope;
    }
    if (envelope.min_hlc && *envelope.max_hlc < *envelope.min_hlc) return LocatorMetadataError::MinHlcAfterMaxHlc;
    if (!envelope.min_hlc && !envelope.unstamped) return LocatorMetadataError::EmptyVersionEnvelope;
    return std::nullopt;
}

bool locator_outranks(const RunLocator& a, const RunLocator& b) {
    if (a.max_epoch != b.max_epoch) return a.max_epoch > b.max_epoch;
    if (!a.max_hlc) return false;
    if (!b.max_hlc) return true;
    return *a.max_hlc > *b.max_hlc;
}

}  // namespace rerazuder::core
