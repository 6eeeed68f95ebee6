// libFuzzer target: arbitrary bytes as the log head `_meta/wal-head-v1`,
// read by the open's reader from a root. A head that reads is written back
// byte for byte by the head writer (the layout is canonical: the reader
// refuses any reserved byte set).
//
// The first byte chooses: bit 0 the keyed head, bit 1 recompute the tag so
// that the fields behind it are reached. The rest is the file.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/src/wal/wal_head.h"
#include "core/tests/fuzz/fuzz_support.h"
#include "platform/include/expected.h"

using namespace rerazuder;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t selector = data[0];
    std::vector<uint8_t> file(data + 1, data + size);
    const core::OptionalKey key = (selector & 1) ? core::OptionalKey(fuzz::fuzz_key()) : std::nullopt;
    if ((selector & 2) && file.size() == core::kWalHeadSize) {
        const core::Digest32 tag = core::wal_head_tag(std::span<const uint8_t, 72>(file.data(), 72), key);
        std::copy(tag.begin(), tag.end(), file.begin() + 72);
    }
    const auto& root = fuzz::ScratchRoot::get();
    root.make_dir(core::kWalHeadDir);
    root.put(core::kWalHeadPath, file);
    try {
        auto head = core::read_wal_head(root.dir(), key);
        if (!head || !*head) return 0;
        const core::WalHeadBytes written = core::wal_head_bytes(**head, key);
        fuzz::require_round_trip(std::equal(written.begin(), written.end(), file.begin(), file.end()),
                                 "log head rewritten differently");
    } catch (const platform::InvariantFailure&) {
        // A failed invariant fails the one call, as it does under the binding.
    }
    return 0;
}
