/*
 * Hashes lock targets for the lock table's map and spells them out for messages. Both jobs branch
 * on the kind of target and use a helper for the ends of a range. Equal targets must hash alike,
 * but different ones may collide: the map's equality test tells them apart, so a hash never
 * decides whether two requests meet.
 */
#include "core/src/locks/lock_target.h"

#include <functional>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "core/src/debug_text.h"

namespace rerazuder::core {
namespace {

// Views the bytes as characters without copying them. The length is passed along, so zero bytes
// inside a key count and an empty key is fine.
std::size_t hash_bytes(const std::vector<std::uint8_t>& bytes) {
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return std::hash<std::string_view>{}(view);
}

// The result depends on the order of mixing, so table 3 with row 17 is not bound to collide with
// table 17 and row 3. Unsigned overflow simply wraps.
std::size_t mix(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

std::size_t hash_bound(const LockBound& bound) {
    return std::visit(
        [&](const auto& b) -> std::size_t {
            using B = std::decay_t<decltype(b)>;
            if constexpr (std::is_same_v<B, lock_bound::Unbounded>) {
                return bound.index();
            } else {
                // Starting from the alternative's index sets an included and an excluded bound
                // with the same key apart.
                return mix(bound.index(), hash_bytes(b.key));
            }
        },
        bound);
}

std::string byte_list(const std::vector<std::uint8_t>& bytes) {
    return debug_text::list(bytes, [](std::uint8_t byte) { return fmt::format("{}", byte); });
}

std::string bound_debug(const LockBound& bound) {
    return std::visit(
        [](const auto& b) -> std::string {
            using B = std::decay_t<decltype(b)>;
            if constexpr (std::is_same_v<B, lock_bound::Included>) {
                return fmt::format("Included({})", byte_list(b.key));
            } else if constexpr (std::is_same_v<B, lock_bound::Excluded>) {
                return fmt::format("Excluded({})", byte_list(b.key));
            } else {
                return "Unbounded";
            }
        },
        bound);
}

}  // namespace

// The kind of target seeds the hash, so a row and a key of one table start differently. Every
// field that equality compares goes in, and the last branch is the barrier.
std::size_t LockTargetHash::operator()(const LockTarget& target) const {
    const std::size_t variant = target.index();
    return std::visit(
        [&](const auto& t) -> std::size_t {
            using T = std::decay_t<decltype(t)>;
            const std::hash<std::uint64_t> h;
            if constexpr (std::is_same_v<T, lock_target::Row>) {
                return mix(mix(variant, h(t.table_id)), h(t.row_id));
            } else if constexpr (std::is_same_v<T, lock_target::Key>) {
                return mix(mix(variant, h(t.table_id)), hash_bytes(t.key));
            } else if constexpr (std::is_same_v<T, lock_target::Range>) {
                return mix(mix(mix(variant, h(t.table_id)), hash_bound(t.low)), hash_bound(t.high));
            } else {
                return mix(variant, std::hash<std::string>{}(t.name));
            }
        },
        target);
}

// Each call builds an equal target, so all requests for it meet on the same entry in the lock
// table.
LockTarget schema_barrier_target() { return lock_target::Barrier{"schema"}; }

std::string lock_target_debug(const LockTarget& target) {
    return std::visit(
        [](const auto& t) -> std::string {
            using T = std::decay_t<decltype(t)>;
            // Numbers and key bytes are written in decimal; only the barrier's name is quoted.
            if constexpr (std::is_same_v<T, lock_target::Row>) {
                return debug_text::record(
                    "Row", {{"table_id", fmt::format("{}", t.table_id)}, {"row_id", fmt::format("{}", t.row_id)}});
            } else if constexpr (std::is_same_v<T, lock_target::Key>) {
                return debug_text::record("Key", {{"table_id", fmt::format("{}", t.table_id)}, {"key", byte_list(t.key)}});
            } else if constexpr (std::is_same_v<T, lock_target::Range>) {
                return debug_text::record("Range", {{"table_id", fmt::format("{}", t.table_id)},
                                                    {"low", bound_debug(t.low)},
                                                    {"high", bound_debug(t.high)}});
            } else {
                return debug_text::record("Barrier", {{"name", debug_text::quoted(t.name)}});
            }
        },
        target);
}

}  // namespace rerazuder::core
