#pragma once

// SipHash-1-3 (one compression round, three finalization rounds, 64-bit
// output): the engine's fingerprint and key hash, always with published keys
// (zero unless stated), so its values may be persisted and compared.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace rerazuder::platform {

uint64_t siphash13(std::span<const uint8_t> data, uint64_t k0 = 0, uint64_t k1 = 0);

// siphash13 over the word's eight little-endian bytes, without the general
// routine's length handling: the query ids hash one word four times each.
uint64_t siphash13_word(uint64_t word, uint64_t k0 = 0, uint64_t k1 = 0);

// Hashes a byte stream fed in pieces; the result equals siphash13 over the
// concatenation of everything written.
class SipHasher13 {
public:
    explicit SipHasher13(uint64_t k0 = 0, uint64_t k1 = 0);

    void write(std::span<const uint8_t> bytes);
    void write(std::string_view text);
    // Integers are fed little-endian at their own width.
    void write_u8(uint8_t v);
    void write_u16(uint16_t v);
    void write_u32(uint32_t v);
    void write_u64(uint64_t v);

    // Does not change the state: more bytes may follow.
    uint64_t finish() const;

private:
    uint64_t v0_, v1_, v2_, v3_;
    uint64_t tail_ = 0;     // up to 7 pending bytes, little-endian
    size_t tail_len_ = 0;
    uint64_t total_len_ = 0;
};

namespace detail {

// SipHash with any round counts; siphash13 is (1, 3). Lets the round function
// be checked against the published SipHash-2-4 vectors.
uint64_t siphash_rounds(std::span<const uint8_t> data, uint64_t k0, uint64_t k1,
                        int compression_rounds, int finalization_rounds);

}  // namespace detail

}  // namespace rerazuder::platform
