#include "core/src/wal/segment_format.h"

#include <charconv>
#include <cstring>

#include "core/src/encryption/key_labels.h"
#include "core/src/wal/wal_limits.h"
#include "platform/include/codec.h"

namespace rerazuder::core {

using platform::store_be;
using platform::store_le;

Result<FrameCipherPtr> new_frame_cipher(std::span<const uint8_t> key) {
    auto cipher = SealingCipher::create(key);
    if (!cipher) return fail(std::move(cipher.error()));
    return FrameCipherPtr(std::move(*cipher));
}

std::string segment_file_name(uint64_t segment_number) {
    // Built by hand, not formatted: an open names its segments a dozen
    // times or more.
    char digits[20];
    const std::size_t count =
        static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, segment_number).ptr - digits);
    std::string name = "seg-";
    if (count < 6) name.append(6 - count, '0');
    name.append(digits, count);
    name += ".wal";
    return name;
}

std::optional<uint64_t> parse_segment_file_name(std::string_view name) {
    constexpr std::string_view kPrefix = "seg-";
    constexpr std::string_view kSuffix = ".wal";
    if (name.size() <= kPrefix.size() + kSuffix.size()) return std::nullopt;
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
    std::string_view digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

SegmentHeaderBytes segment_header_bytes(bool encrypted, uint64_t base_sequence,
                                        uint64_t segment_number, const Digest32& prev_segment_digest) {
    SegmentHeaderBytes h{};
    std::memcpy(h.data(), kSegmentMagic.data(), 8);
    store_le<uint16_t>(h, 8, kSegmentVersion);
    h[10] = encrypted ? 1 : 0;
    store_le<uint64_t>(h, 14, base_sequence);
    store_le<uint64_t>(h, 22, segment_number);
    std::memcpy(h.data() + 30, prev_segment_digest.data(), 32);
    return h;
}

FrameAad frame_aad(const Digest32& header_digest, uint64_t segment_number, uint32_t frame_counter,
                   uint64_t sequence, uint64_t txn_id, uint64_t sealed_len) {
    static_assert(kLogFrameAadLabel.size() == 22);
    FrameAad a{};
    std::memcpy(a.data(), kLogFrameAadLabel.data(), 22);
    std::memcpy(a.data() + 22, header_digest.data(), 32);
    store_le<uint64_t>(a, 54, segment_number);
    store_le<uint32_t>(a, 62, frame_counter);
    store_le<uint64_t>(a, 66, sequence);
    store_le<uint64_t>(a, 74, txn_id);
    store_le<uint64_t>(a, 82, sealed_len);
    return a;
}

GcmNonce frame_nonce(uint64_t segment_number, uint32_t frame_counter) {
    GcmNonce n{};
    store_be<uint64_t>(n, 0, segment_number);
    store_le<uint32_t>(n, 8, frame_counter);
    return n;
}

}  // namespace rerazuder::core
