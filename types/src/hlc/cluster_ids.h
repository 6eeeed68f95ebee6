#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace rerazuder::types {

// 32 lower-case hexadecimal digits, byte 0 first, high nibble first.
std::string hex_of_16_bytes(const std::array<std::uint8_t, 16>& bytes);

// A 16-byte identity compared and hashed as bytes. `Tag` supplies the type
// name used by the debug form.
template <class Tag>
struct ByteIdentity {
    std::array<std::uint8_t, 16> bytes{};

    std::string display() const { return hex_of_16_bytes(bytes); }
    // For example "ClusterId(000102...0f)".
    std::string debug() const { return std::string(Tag::kName) + "(" + display() + ")"; }

    friend auto operator<=>(const ByteIdentity&, const ByteIdentity&) = default;
};

struct ClusterIdTag { static constexpr std::string_view kName = "ClusterId"; };
struct DatabaseIdTag { static constexpr std::string_view kName = "DatabaseId"; };
struct NodeIdTag { static constexpr std::string_view kName = "NodeId"; };

using ClusterId = ByteIdentity<ClusterIdTag>;
using DatabaseId = ByteIdentity<DatabaseIdTag>;
using NodeId = ByteIdentity<NodeIdTag>;

}  // namespace rerazuder::types

template <class Tag>
struct std::hash<rerazuder::types::ByteIdentity<Tag>> {
    std::size_t operator()(const rerazuder::types::ByteIdentity<Tag>& id) const noexcept {
        return std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(id.bytes.data()), id.bytes.size()));
    }
};
