#include "core/src/table/table_run_lookup.h"

#include "platform/include/codec.h"
#include "platform/include/hashing.h"

namespace rerazuder::core {

uint64_t run_set_fingerprint(std::span<const RunId> runs, uint64_t schema_sequence, uint64_t global_index_epoch) {
    platform::BinaryWriter out(28 + 16 * runs.size());
    out.put_u64(schema_sequence);
    out.put_u64(global_index_epoch);
    out.put_u64(runs.size());
    out.put_u32(kRunSetFingerprintFormat);
    for (const RunId run : runs) out.put_u128(run);
    return platform::xxh3_64(out.bytes(), kRunSetFingerprintSeed);
}

}  // namespace rerazuder::core
