#pragma once

// The fixed byte strings that separate the purposes of the key hierarchy.
// They must never change once data exists, and every writer and reader must
// use these same bytes. No label is a prefix of another, so no two purposes
// can ever feed the same input to a derivation or MAC.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace rerazuder::core {
namespace key_label_detail {

template <std::size_t N>
consteval std::array<uint8_t, N - 1> label(const char (&text)[N]) {
    std::array<uint8_t, N - 1> bytes{};
    for (std::size_t i = 0; i + 1 < N; ++i) bytes[i] = static_cast<uint8_t>(text[i]);
    return bytes;
}

}  // namespace key_label_detail

// Info of the HKDF step that turns the Argon2id output into the KEK.
inline constexpr auto kKekLabel = key_label_detail::label("rerazuder kek v1");
// Subkeys of the KEK, one per purpose.
inline constexpr auto kMetadataKeyLabel = key_label_detail::label("rerazuder meta v1");
inline constexpr auto kGlobalIndexKeyLabel = key_label_detail::label("rerazuder gix v1");
inline constexpr auto kResultCacheKeyLabel = key_label_detail::label("rerazuder rcache v1");
inline constexpr auto kRunMacKeyLabel = key_label_detail::label("rerazuder run-mac v1");
inline constexpr auto kSharedLogKeyLabel = key_label_detail::label("rerazuder slog v1");
// A table's log key: prefix, table id (u64 big-endian), suffix.
inline constexpr auto kTableLogKeyPrefix = key_label_detail::label("rerazuder twal/");
inline constexpr auto kTableLogKeySuffix = key_label_detail::label("/v1");
// A column's key: prefix, column id (u16 big-endian).
inline constexpr auto kColumnKeyPrefix = key_label_detail::label("rerazuder colkey/");
// Order-preserving index keys expand a column key under this label.
inline constexpr auto kOrderPreservingLabel = key_label_detail::label("rerazuder ope-key v1");
// Not derivation inputs, but kept here so that they stay distinct from the
// rest: the start of an encrypted log frame's associated data, the durable
// log head's HMAC input, and a sorted run's metadata HMAC input.
inline constexpr auto kLogFrameAadLabel = key_label_detail::label("rerazuder wal frame v1");
inline constexpr auto kLogHeadMacLabel = key_label_detail::label("rerazuder wal head v1");
inline constexpr auto kRunMetadataMacLabel = key_label_detail::label("rerazuder run metadata v1");

static_assert(kKekLabel.size() == 16);
static_assert(kMetadataKeyLabel.size() == 17);
static_assert(kGlobalIndexKeyLabel.size() == 16);
static_assert(kResultCacheKeyLabel.size() == 19);
static_assert(kRunMacKeyLabel.size() == 20);
static_assert(kSharedLogKeyLabel.size() == 17);
static_assert(kTableLogKeyPrefix.size() == 15 && kTableLogKeySuffix.size() == 3);
static_assert(kColumnKeyPrefix.size() == 17);
static_assert(kOrderPreservingLabel.size() == 20);
static_assert(kLogFrameAadLabel.size() == 22);
static_assert(kLogHeadMacLabel.size() == 21);
static_assert(kRunMetadataMacLabel.size() == 25);

namespace key_label_detail {

consteval bool is_prefix(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    if (a.size() > b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

consteval bool none_is_prefix_of_another() {
    const std::span<const uint8_t> labels[] = {
        kKekLabel,          kMetadataKeyLabel,     kGlobalIndexKeyLabel, kResultCacheKeyLabel,
        kRunMacKeyLabel,    kSharedLogKeyLabel,    kTableLogKeyPrefix,   kColumnKeyPrefix,
        kOrderPreservingLabel, kLogFrameAadLabel,  kLogHeadMacLabel,     kRunMetadataMacLabel,
    };
    for (std::size_t i = 0; i < std::size(labels); ++i) {
        for (std::size_t j = 0; j < std::size(labels); ++j) {
            if (i != j && is_prefix(labels[i], labels[j])) return false;
        }
    }
    return true;
}

}  // namespace key_label_detail

static_assert(key_label_detail::none_is_prefix_of_another());

}  // namespace rerazuder::core
