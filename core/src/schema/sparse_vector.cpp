#include "core/src/schema/sparse_vector.h"

#include <algorithm>
#include <bit>

namespace rerazuder::core {

namespace {

// A hostile count reserves no more than this before entries really arrive.
constexpr std::size_t kMaxReservedEntries = 131072;
constexpr std::size_t kEntryBytes = 8;

template <class T>
T read_le(const uint8_t* at) {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(at[i]) << (8 * i);
    return value;
}

}  // namespace

tl::expected<std::vector<SparseEntry>, std::string> decode_sparse_vector(
    std::span<const uint8_t> bytes) {
    if (bytes.size() < 8) return tl::unexpected(std::string("sparse vector too short for its count"));
    const uint64_t count = read_le<uint64_t>(bytes.data());
    const std::size_t available = (bytes.size() - 8) / kEntryBytes;
    if (count > available) {
        return tl::unexpected(std::string("sparse vector too short for its entries"));
    }
    std::vector<SparseEntry> out;
    out.reserve(std::min<std::size_t>(static_cast<std::size_t>(count), kMaxReservedEntries));
    const uint8_t* at = bytes.data() + 8;
    for (uint64_t i = 0; i < count; ++i, at += kEntryBytes) {
        out.push_back({read_le<uint32_t>(at), std::bit_cast<float>(read_le<uint32_t>(at + 4))});
    }
    return out;
}

}  // namespace rerazuder::core
