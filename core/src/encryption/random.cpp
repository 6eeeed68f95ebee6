#include "core/src/encryption/random.h"

#include "platform/include/hashing.h"

namespace rerazuder::core {

Result<void> fill_random(std::span<uint8_t> out) {
    if (out.empty()) return {};
    auto filled = platform::fill_os_random(out);
    if (!filled) return fail(Error::entropy_unavailable(filled.error().text()));
    return {};
}

}  // namespace rerazuder::core
