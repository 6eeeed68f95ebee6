/*
 * Computes a keyed 64-bit hash by mixing the message into four words, eight little-endian bytes at
 * a time, then closing with a block that carries the leftover bytes and the length. The one-shot
 * functions and the streaming SipHasher13 share the same setup, compress and finalize steps, which
 * keeps their results equal. Between writes the streaming class keeps the four words, the pending
 * bytes and the running length, so the input may be cut anywhere without changing the hash.
 */
#include "platform/src/hash/siphash.h"

#include <algorithm>
#include <array>
#include <bit>

#include "platform/src/binary_codec.h"

namespace rerazuder::platform {

namespace {

struct SipState {
    uint64_t v0, v1, v2, v3;
};

SipState initial_state(uint64_t k0, uint64_t k1) {
    return {k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
            k1 ^ 0x7465646279746573ULL};
}

// Forced inline: with constant round counts the rounds then unroll.
[[gnu::always_inline]] inline void sip_round(SipState& s) {
    s.v0 += s.v1;
    s.v1 = std::rotl(s.v1, 13);
    s.v1 ^= s.v0;
    s.v0 = std::rotl(s.v0, 32);
    s.v2 += s.v3;
    s.v3 = std::rotl(s.v3, 16);
    s.v3 ^= s.v2;
    s.v0 += s.v3;
    s.v3 = std::rotl(s.v3, 21);
    s.v3 ^= s.v0;
    s.v2 += s.v1;
    s.v1 = std::rotl(s.v1, 17);
    s.v1 ^= s.v2;
    s.v2 = std::rotl(s.v2, 32);
}

// The same word goes into v3 before the rounds and into v0 after them; changing either place
// changes the hashes.
[[gnu::always_inline]] inline void compress(SipState& s, uint64_t m, int rounds) {
    s.v3 ^= m;
    for (int i = 0; i < rounds; ++i) sip_round(s);
    s.v0 ^= m;
}

// The last block holds the leftover bytes and the total length's low byte.
[[gnu::always_inline]] inline uint64_t finalize(SipState s, uint64_t tail, uint64_t total_len, int compression_rounds,
                         int finalization_rounds) {
    // The shift keeps only the low byte of the length: 11 bytes put 0x0B in the top byte. The tail
    // has at most seven bytes, so the two never overlap.
    compress(s, tail | (total_len << 56), compression_rounds);
    s.v2 ^= 0xFF;
    for (int i = 0; i < finalization_rounds; ++i) sip_round(s);
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

uint64_t load_word(const uint8_t* p) { return load_le<uint64_t>(std::span<const uint8_t>(p, 8)); }

// The message's last, partial word: its bytes little-endian, the rest zero.
uint64_t load_partial_word(const uint8_t* p, size_t n) {
    // Callers pass n below 8; more than 8 would write past the array.
    std::array<uint8_t, 8> word{};
    std::copy_n(p, n, word.begin());
    return load_le<uint64_t>(word);
}

constexpr int kCompressionRounds = 1;
constexpr int kFinalizationRounds = 3;

// The whole message: one body for any round counts, so that given as
// constants the rounds unroll and a one-word message takes no loop at all.
[[gnu::always_inline]] inline uint64_t hash_message(std::span<const uint8_t> data, uint64_t k0, uint64_t k1, int compression_rounds,
                             int finalization_rounds) {
    SipState s = initial_state(k0, k1);
    const uint8_t* p = data.data();
    // For 19 bytes this is 16: two words are compressed and three bytes go to the tail.
    const size_t whole = data.size() / 8 * 8;
    for (size_t i = 0; i < whole; i += 8) compress(s, load_word(p + i), compression_rounds);
    const uint64_t tail = whole == data.size() ? 0 : load_partial_word(p + whole, data.size() - whole);
    return finalize(s, tail, data.size(), compression_rounds, finalization_rounds);
}

}  // namespace

namespace detail {

uint64_t siphash_rounds(std::span<const uint8_t> data, uint64_t k0, uint64_t k1,
                        int compression_rounds, int finalization_rounds) {
    return hash_message(data, k0, k1, compression_rounds, finalization_rounds);
}

}  // namespace detail

uint64_t siphash13(std::span<const uint8_t> data, uint64_t k0, uint64_t k1) {
    return hash_message(data, k0, k1, kCompressionRounds, kFinalizationRounds);
}

uint64_t siphash13_word(uint64_t word, uint64_t k0, uint64_t k1) {
    SipState s = initial_state(k0, k1);
    // Follows the path of hash_message for eight bytes: one compressed word, then a closing block
    // with an empty tail and length 8.
    compress(s, word, kCompressionRounds);
    return finalize(s, 0, 8, kCompressionRounds, kFinalizationRounds);
}

SipHasher13::SipHasher13(uint64_t k0, uint64_t k1) {
    const SipState s = initial_state(k0, k1);
    v0_ = s.v0;
    v1_ = s.v1;
    v2_ = s.v2;
    v3_ = s.v3;
}

void SipHasher13::write(std::span<const uint8_t> bytes) {
    total_len_ += bytes.size();
    SipState s{v0_, v1_, v2_, v3_};
    const uint8_t* p = bytes.data();
    size_t n = bytes.size();
    // Top up the pending word first, then compress whole words straight from
    // the input and keep what is left for the next write.
    while (n > 0 && tail_len_ > 0) {
        // Places the byte above those already pending: with three held, it lands in bits 24 to 31.
        // Widening to 64 bits first is needed because the shift reaches 56.
        tail_ |= uint64_t{*p++} << (8 * tail_len_);
        --n;
        if (++tail_len_ == 8) {
            compress(s, tail_, kCompressionRounds);
            tail_ = 0;
            tail_len_ = 0;
        }
    }
    for (; n >= 8; p += 8, n -= 8) compress(s, load_word(p), kCompressionRounds);
    // Bytes left here mean that the pending word is empty, so the assignment loses nothing. After
    // a write of 5 bytes, one of 14 uses 3 to fill the word, compresses 8 and keeps 3.
    if (n > 0) {
        tail_ = load_partial_word(p, n);
        tail_len_ = n;
    }
    v0_ = s.v0;
    v1_ = s.v1;
    v2_ = s.v2;
    v3_ = s.v3;
}

void SipHasher13::write(std::string_view text) {
    write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void SipHasher13::write_u8(uint8_t v) { write(std::span<const uint8_t>(&v, 1)); }

// The width is part of the input: the value 1 written as 16 bits feeds two bytes, as 32 bits four,
// and the hashes differ accordingly.
void SipHasher13::write_u16(uint16_t v) {
    uint8_t b[2];
    store_le<uint16_t>(b, 0, v);
    write(b);
}

void SipHasher13::write_u32(uint32_t v) {
    uint8_t b[4];
    store_le<uint32_t>(b, 0, v);
    write(b);
}

void SipHasher13::write_u64(uint64_t v) {
    uint8_t b[8];
    store_le<uint64_t>(b, 0, v);
    write(b);
}

uint64_t SipHasher13::finish() const {
    // finalize works on a copy of the four words, so the pending bytes and state stay ready for
    // further writes.
    return finalize({v0_, v1_, v2_, v3_}, tail_, total_len_, kCompressionRounds,
                    kFinalizationRounds);
}

}  // namespace rerazuder::platform
