// libFuzzer target: arbitrary bytes as a persisted result-cache entry file,
// opened as the cache opens it (plain or sealed), then its payload decoded as
// a cached result; both are written again by the engine's writers and read
// back equal: decode(encode(x)) == x. Neither is canonical: the file's
// reserved field is not read back and a sealed payload's nonce is fresh; a
// row's cells may come in any order and a repeated column keeps its later
// value. A cached result has no equality of its own (a NaN cell is not equal
// to itself), so its encodings are compared: encode(decode(encode(x))) ==
// encode(x).
//
// The first byte chooses: bit 0 the result-cache key, bit 1 recompute the
// trailing CRC-32C so that the payload behind it is reached. The rest is the
// file; the identity expected is the one its header carries, so that a
// mismatch is not all it meets.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "core/src/cache/result_cache_record.h"
#include "core/src/serialization/result_cache_entry.h"
#include "core/tests/fuzz/fuzz_support.h"
#include "platform/include/expected.h"

namespace {

using namespace rerazuder;

core::ResultIdentity identity_in(std::span<const uint8_t> file) {
    if (file.size() < core::kResultCacheRecordHeaderBytes) return {};
    return {platform::load_le<uint64_t>(file, 8), platform::load_le<uint64_t>(file, 16),
            platform::load_le<uint64_t>(file, 24), platform::load_le<uint64_t>(file, 32),
            platform::load_le<uint64_t>(file, 40)};
}

// As the cache takes an entry: decoded, and with columns it can read.
void check_entry(std::span<const uint8_t> payload) {
    auto entry = core::decode_result_cache_entry(payload);
    if (!entry) return;
    const auto* columns = std::get_if<std::vector<core::CachedColumn>>(&entry->data);
    if (columns != nullptr && !core::cached_columns_well_formed(*columns)) return;
    const std::vector<uint8_t> written = core::encode_result_cache_entry(*entry);
    auto again = core::decode_result_cache_entry(written);
    fuzz::require_round_trip(again.has_value(), "rewritten cached result refused");
    fuzz::require_round_trip(core::encode_result_cache_entry(*again) == written, "cached result rewritten differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t selector = data[0];
    std::vector<uint8_t> file(data + 1, data + size);
    if (selector & 2) fuzz::repair_trailing_crc32c(file);
    static const std::unique_ptr<core::SealingCipher> sealed = [] {
        auto cipher = core::SealingCipher::create(fuzz::fuzz_key());
        if (!cipher) fuzz::round_trip_failed("result-cache key refused");
        return std::move(*cipher);
    }();
    const core::SealingCipher* cipher = (selector & 1) ? sealed.get() : nullptr;
    const core::ResultIdentity identity = identity_in(file);
    try {
        auto payload = core::open_result_cache_record(file, identity, cipher);
        if (!payload) return 0;
        std::vector<uint8_t> stored = *payload;
        if (cipher != nullptr) {
            auto resealed = core::seal_result_cache_payload(*cipher, *payload);
            fuzz::require_round_trip(resealed.has_value(), "result-cache payload not sealed");
            stored = std::move(*resealed);
        }
        const std::vector<uint8_t> rewritten = core::encode_result_cache_record(identity, stored);
        auto again = core::open_result_cache_record(rewritten, identity, cipher);
        fuzz::require_round_trip(again.has_value() && *again == *payload, "result-cache file rewritten differently");
        check_entry(*payload);
    } catch (const platform::InvariantFailure&) {
        // A failed invariant fails the one call, as it does under the binding.
    }
    return 0;
}
