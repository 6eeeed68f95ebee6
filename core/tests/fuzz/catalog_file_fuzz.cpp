// libFuzzer target: arbitrary bytes as the file CATALOG, read as the open
// reads it, framed or sealed. A catalog that reads is encoded and framed
// again by the catalog writer and read back equal: decode(encode(x)) == x,
// since JSON text is not canonical (spacing, member order, escapes).
//
// The first byte chooses: bit 0 the metadata key, bit 1 take the rest as the
// envelope text and frame or seal it first, so that the JSON reader behind
// the digest is reached. Otherwise the rest is the file.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/src/catalog/catalog_file.h"
#include "core/tests/fuzz/fuzz_support.h"
#include "platform/include/expected.h"

namespace {

using namespace rerazuder;

const core::CatalogKey kCatalogKey = fuzz::kFuzzKey;

std::optional<core::Catalog> read_catalog(std::span<const uint8_t> bytes, const core::CatalogKey* key) {
    auto file = fuzz::memory_file(bytes);
    if (!file) return std::nullopt;
    auto catalog = core::load_catalog(std::move(*file), key);
    if (!catalog) return std::nullopt;
    return std::move(*catalog);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t selector = data[0];
    const core::CatalogKey* key = (selector & 1) ? &kCatalogKey : nullptr;
    const std::span<const uint8_t> rest(data + 1, size - 1);
    try {
        std::vector<uint8_t> file(rest.begin(), rest.end());
        if (selector & 2) {
            auto framed = core::seal_catalog_bytes(rest, key);
            if (!framed) return 0;
            file = std::move(*framed);
        }
        const auto catalog = read_catalog(file, key);
        if (!catalog) return 0;
        auto text = core::encode_catalog_envelope(*catalog);
        fuzz::require_round_trip(text.has_value(), "catalog writer refused a catalog its reader took");
        auto framed = core::seal_catalog_bytes(platform::as_byte_span(*text), key);
        fuzz::require_round_trip(framed.has_value(), "catalog framing refused");
        const auto again = read_catalog(*framed, key);
        fuzz::require_round_trip(again.has_value(), "rewritten catalog refused");
        fuzz::require_round_trip(*again == *catalog, "catalog rewritten differently");
    } catch (const platform::InvariantFailure&) {
        // A failed invariant fails the one call, as it does under the binding.
    }
    return 0;
}
