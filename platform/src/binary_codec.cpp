#include "platform/src/binary_codec.h"

#include <limits>

#include <fmt/format.h>

namespace rerazuder::platform {

CodecError CodecError::unexpected_end() {
    return {CodecErrorKind::UnexpectedEnd, "io error: failed to fill whole buffer"};
}

CodecError CodecError::invalid_bool(uint8_t found) {
    return {CodecErrorKind::InvalidBool,
            fmt::format("invalid u8 while decoding bool, expected 0 or 1, found {}", found)};
}

CodecError CodecError::invalid_tag(uint8_t found) {
    return {CodecErrorKind::InvalidTag, fmt::format("tag for enum is not valid, found {}", found)};
}

CodecError CodecError::invalid_variant(uint64_t found, uint64_t variant_count) {
    return {CodecErrorKind::InvalidVariant,
            fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < {}", found,
                        variant_count)};
}

CodecError CodecError::invalid_utf8(std::string_view description) {
    return {CodecErrorKind::InvalidUtf8, fmt::format("string is not valid utf8: {}", description)};
}

CodecError CodecError::length_overflow() {
    return {CodecErrorKind::LengthOverflow, "sequence length does not fit in memory"};
}

CodecError CodecError::trailing_bytes() {
    return {CodecErrorKind::TrailingBytes, "Slice had bytes remaining after deserialization"};
}

namespace {

bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// The allowed range of the byte after a lead byte; it excludes overlong forms,
// surrogates and code points above U+10FFFF.
bool second_byte_fits(uint8_t lead, uint8_t b) {
    switch (lead) {
        case 0xE0: return b >= 0xA0 && b <= 0xBF;
        case 0xED: return b >= 0x80 && b <= 0x9F;
        case 0xF0: return b >= 0x90 && b <= 0xBF;
        case 0xF4: return b >= 0x80 && b <= 0x8F;
        default: return is_continuation(b);
    }
}

// Length of the whole sequence a lead byte starts, 0 when it starts none.
size_t sequence_width(uint8_t lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

}  // namespace

std::optional<std::string> describe_invalid_utf8(std::span<const uint8_t> bytes) {
    size_t i = 0;
    const size_t n = bytes.size();
    while (i < n) {
        const uint8_t lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        const size_t width = sequence_width(lead);
        // The bad sequence is reported as the longest prefix that could still
        // have begun a valid character.
        size_t good = 1;
        bool broken = width == 0;
        while (!broken && good < width) {
            if (i + good >= n) {
                return fmt::format("incomplete utf-8 byte sequence from index {}", i);
            }
            const uint8_t b = bytes[i + good];
            const bool fits = good == 1 ? second_byte_fits(lead, b) : is_continuation(b);
            if (!fits) {
                broken = true;
            } else {
                ++good;
            }
        }
        if (broken) {
            return fmt::format("invalid utf-8 sequence of {} bytes from index {}", good, i);
        }
        i += width;
    }
    return std::nullopt;
}

CodecResult<uint128> BinaryReader::u128() {
    if (remaining() < 16) return tl::make_unexpected(CodecError::unexpected_end());
    const uint64_t low = *get_le<uint64_t>();
    const uint64_t high = *get_le<uint64_t>();
    return (static_cast<uint128>(high) << 64) | low;
}

CodecResult<bool> BinaryReader::boolean() {
    auto b = u8();
    if (!b) return tl::make_unexpected(b.error());
    if (*b > 1) {
        --pos_;
        return tl::make_unexpected(CodecError::invalid_bool(*b));
    }
    return *b == 1;
}

CodecResult<size_t> BinaryReader::len() {
    auto n = u64();
    if (!n) return tl::make_unexpected(n.error());
    if constexpr (sizeof(size_t) < sizeof(uint64_t)) {
        if (*n > std::numeric_limits<size_t>::max()) {
            pos_ -= 8;
            return tl::make_unexpected(CodecError::length_overflow());
        }
    }
    return static_cast<size_t>(*n);
}

CodecResult<std::span<const uint8_t>> BinaryReader::raw(size_t n) {
    if (remaining() < n) return tl::make_unexpected(CodecError::unexpected_end());
    auto out = in_.subspan(pos_, n);
    pos_ += n;
    return out;
}

CodecResult<std::span<const uint8_t>> BinaryReader::bytes() {
    const size_t start = pos_;
    auto n = len();
    if (!n) return tl::make_unexpected(n.error());
    auto body = raw(*n);
    if (!body) pos_ = start;
    return body;
}

CodecResult<std::string_view> BinaryReader::text_view() {
    const size_t start = pos_;
    auto body = bytes();
    if (!body) return tl::make_unexpected(body.error());
    if (auto bad = describe_invalid_utf8(*body)) {
        pos_ = start;
        return tl::make_unexpected(CodecError::invalid_utf8(*bad));
    }
    return std::string_view(reinterpret_cast<const char*>(body->data()), body->size());
}

CodecResult<uint32_t> BinaryReader::variant(uint32_t variant_count) {
    auto index = u32();
    if (!index) return tl::make_unexpected(index.error());
    if (*index >= variant_count) {
        pos_ -= 4;
        return tl::make_unexpected(CodecError::invalid_variant(*index, variant_count));
    }
    return *index;
}

CodecResult<bool> BinaryReader::option_marker() {
    auto b = u8();
    if (!b) return tl::make_unexpected(b.error());
    if (*b > 1) {
        --pos_;
        return tl::make_unexpected(CodecError::invalid_tag(*b));
    }
    return *b == 1;
}

CodecResult<void> BinaryReader::expect_end() const {
    if (remaining() != 0) return tl::make_unexpected(CodecError::trailing_bytes());
    return {};
}

}  // namespace rerazuder::platform
