#include "core/src/run_lookup/run_lookup_directory.h"

#include <algorithm>

#include <fmt/format.h>

namespace rerazuder::core {

Result<RunLookupDirectory> RunLookupDirectory::build_from_runs(std::span<const platform::uint128> runs,
                                                               const RunEnvelopeReader& read_envelopes) {
    RunLookupDirectory directory;
    for (const platform::uint128 run_id : runs) {
        auto envelopes = read_envelopes(run_id);
        if (!envelopes) return fail(std::move(envelopes.error()));
        for (const auto& [row_id, envelope] : *envelopes) {
            if (auto reason = check_version_envelope(envelope)) {
                return fail(Error::invalid_argument(
                    fmt::format("run-lookup builder emitted invalid locator metadata: {}", name(*reason))));
            }
            RunLocator locator;
            static_cast<VersionEnvelope&>(locator) = envelope;
            locator.run_id = run_id;
            directory.insert_locator(row_id, locator);
        }
    }
    return directory;
}

void RunLookupDirectory::insert_locator(uint64_t row_id, const RunLocator& locator) {
    std::vector<RunLocator>& list = entries[row_id];
    // Before the first locator it outranks, so equal locators keep their order.
    auto at = std::find_if(list.begin(), list.end(),
                           [&](const RunLocator& existing) { return locator_outranks(locator, existing); });
    list.insert(at, locator);
}

const std::vector<RunLocator>* RunLookupDirectory::lookup(uint64_t row_id) const {
    auto it = entries.find(row_id);
    return it == entries.end() ? nullptr : &it->second;
}

}  // namespace rerazuder::core
