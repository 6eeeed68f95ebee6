// libFuzzer target: arbitrary bytes as a table's manifest `_mf`, plain or
// sealed, read by the reader every open uses. A manifest that reads is
// written again by the manifest writer and read back equal:
// decode(encode(x)) == x. Byte equality holds only for a plain
// current-version file that the record fills: the reader does not look at
// bytes between the record and the trailing digest, converts older versions,
// and a sealed file's nonce is fresh.
//
// The first byte chooses: bit 0 the metadata key, bit 1 recompute the
// trailing digest of a plain file, so that the fields before it are reached.
// The rest is the file.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/src/manifest/manifest.h"
#include "core/tests/fuzz/fuzz_support.h"
#include "platform/include/hashing.h"
#include "platform/include/expected.h"

namespace {

using namespace rerazuder;

void repair_digest(std::vector<uint8_t>& bytes) {
    if (bytes.size() < 32) return;
    std::fill(bytes.end() - 32, bytes.end(), 0);
    const auto digest = platform::sha256(bytes);
    std::copy(digest.begin(), digest.end(), bytes.end() - 32);
}

bool current_version(std::span<const uint8_t> bytes) {
    return bytes.size() >= 10 && platform::load_le<uint16_t>(bytes, 8) == core::kManifestVersion;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t selector = data[0];
    const std::optional<core::KeyView> key = (selector & 1) ? std::optional(fuzz::fuzz_key()) : std::nullopt;
    std::vector<uint8_t> file(data + 1, data + size);
    if ((selector & 2) && !key) repair_digest(file);
    try {
        auto opened = fuzz::memory_file(file);
        if (!opened) return 0;
        auto read = core::Manifest::decode(std::move(*opened), key);
        if (!read) return 0;
        core::Manifest rewritten = *read;
        auto bytes = rewritten.file_bytes(key);
        fuzz::require_round_trip(bytes.has_value(), "manifest writer refused a manifest its reader took");
        if (!key && current_version(file) && bytes->size() == file.size()) {
            fuzz::require_round_trip(*bytes == file, "current-version manifest rewritten to other bytes");
        }
        auto again = core::Manifest::decode_bytes(*bytes, key);
        fuzz::require_round_trip(again.has_value(), "rewritten manifest refused");
        // The writer stamps the checksum of what it wrote; all else is kept.
        core::Manifest expected = *read;
        expected.checksum = rewritten.checksum;
        fuzz::require_round_trip(*again == expected, "manifest rewritten differently");
    } catch (const platform::InvariantFailure&) {
        // A failed invariant fails the one call, as it does under the binding.
    }
    return 0;
}
