#include "core/src/index/keyed_hash.h"

#include <array>
#include <atomic>
#include <random>

#include "platform/include/hashing.h"

namespace rerazuder::core::index {
namespace {

uint64_t splitmix(uint64_t z) {
    z += 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

uint64_t process_seed() {
    static const uint64_t seed = [] {
        std::random_device device;
        return (uint64_t{device()} << 32) ^ device();
    }();
    return seed;
}

}  // namespace

HashKeys draw_hash_keys() {
    static std::atomic<uint64_t> counter{0};
    const uint64_t n = counter.fetch_add(2, std::memory_order_relaxed);
    return {splitmix(process_seed() ^ n), splitmix(process_seed() ^ (n + 1))};
}

std::size_t KeyedBytesHash::operator()(const std::vector<uint8_t>& bytes) const {
    return static_cast<std::size_t>(platform::siphash13(bytes, keys_.k0, keys_.k1));
}

std::size_t KeyedU64Hash::operator()(uint64_t value) const {
    std::array<uint8_t, 8> bytes{};
    for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    return static_cast<std::size_t>(platform::siphash13(bytes, keys_.k0, keys_.k1));
}

}  // namespace rerazuder::core::index
