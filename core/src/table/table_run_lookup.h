#pragma once

// The run-lookup directory a table keeps beside its runs, and the
// fingerprint that says which run set it was built for. The directory is
// used only while the fingerprint of the table's current run set equals the
// stored one; publication replaces the whole record, nothing changes it.

#include <cstdint>
#include <memory>
#include <span>

#include "core/src/run_lookup/run_lookup_directory.h"
#include "core/src/sorted_run/run_format.h"

namespace rerazuder::core {

struct TableRunLookup {
    std::shared_ptr<const RunLookupDirectory> directory;  // none: no directory stored
    uint64_t fingerprint = 0;
    bool valid = false;
};

inline constexpr uint64_t kRunSetFingerprintSeed = 0x9E3779B1854A0001ULL;
inline constexpr uint32_t kRunSetFingerprintFormat = 1;

// XXH3-64 over the schema sequence, the global-index epoch, the run count,
// the format word and each run's id and namespace (the low and high halves
// of its run id), all little-endian.
uint64_t run_set_fingerprint(std::span<const RunId> runs, uint64_t schema_sequence, uint64_t global_index_epoch);

}  // namespace rerazuder::core
