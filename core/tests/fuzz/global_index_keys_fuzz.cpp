// libFuzzer target: arbitrary bytes as the primary-key payload of a table's
// global index file, read by the decoder the mount uses for its record kind.
// Keys that decode are encoded again in both kinds (the eight-byte one only
// when every key is eight bytes long) and decode back equal.
//
// The first byte chooses: bit 0 the eight-byte kind, otherwise the general
// one. The rest is the payload; the file's frame and digest around it are
// fuzzed by the file's own tests.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/src/table/global_index_file.h"
#include "core/tests/fuzz/fuzz_support.h"
#include "platform/include/expected.h"

namespace {

using namespace rerazuder;

bool same_layer(const core::PrimaryKeyLayer& a, const core::PrimaryKeyLayer& b) {
    if (a.size() != b.size()) return false;
    std::array<uint8_t, 8> scratch_a{};
    std::array<uint8_t, 8> scratch_b{};
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto key_a = a.key(i, scratch_a);
        const auto key_b = b.key(i, scratch_b);
        if (a.owner(i) != b.owner(i) || !std::equal(key_a.begin(), key_a.end(), key_b.begin(), key_b.end())) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool eight_byte_kind = (data[0] & 1) != 0;
    const std::span<const uint8_t> payload(data + 1, size - 1);
    try {
        auto read = eight_byte_kind ? core::decode_eight_byte_primary_keys(payload)
                                    : core::decode_primary_key_entries(payload);
        if (!read) return 0;
        const std::vector<uint8_t> general = core::encode_primary_key_entries(*read);
        auto general_again = core::decode_primary_key_entries(general);
        fuzz::require_round_trip(general_again.has_value(), "general keys refused after writing");
        fuzz::require_round_trip(same_layer(*general_again, *read), "general keys written differently");
        if (auto eight = core::encode_eight_byte_primary_keys(*read)) {
            auto eight_again = core::decode_eight_byte_primary_keys(*eight);
            fuzz::require_round_trip(eight_again.has_value(), "eight-byte keys refused after writing");
            fuzz::require_round_trip(same_layer(*eight_again, *read), "eight-byte keys written differently");
        } else {
            fuzz::require_round_trip(!eight_byte_kind, "eight-byte keys not written in their own kind");
        }
    } catch (const platform::InvariantFailure&) {
        // A failed invariant fails the one call, as it does under the binding.
    }
    return 0;
}
