#pragma once

// Holders for key material. Whatever they hold is overwritten with zeros when
// it is dropped or moved out, so a derived or unwrapped key never lingers in
// freed memory.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace rerazuder::core {

inline constexpr std::size_t kKeySize = 32;

// A 32-byte key as the derivation and wrapping functions take it.
using KeyView = std::span<const uint8_t, kKeySize>;

// Overwrites `bytes` with zeros in a way the compiler may not elide.
void wipe_bytes(std::span<uint8_t> bytes);

// A 32-byte key. Move-only: a copy of key material must be asked for
// explicitly.
class SecretKey {
public:
    SecretKey() = default;
    explicit SecretKey(KeyView bytes);
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;
    SecretKey(SecretKey&& other) noexcept;
    SecretKey& operator=(SecretKey&& other) noexcept;
    ~SecretKey() { wipe_bytes(bytes_); }

    KeyView view() const { return bytes_; }
    std::span<uint8_t, kKeySize> writable() { return bytes_; }

private:
    std::array<uint8_t, kKeySize> bytes_{};
};

// Key material of a length known only at run time (a decrypted key before its
// length is checked).
class SecretBuffer {
public:
    SecretBuffer() = default;
    // Takes over the vector's heap block, so no unwiped copy is left behind.
    explicit SecretBuffer(std::vector<uint8_t>&& bytes) noexcept : bytes_(std::move(bytes)) {}
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
    SecretBuffer(SecretBuffer&& other) noexcept = default;
    SecretBuffer& operator=(SecretBuffer&& other) noexcept;
    ~SecretBuffer() { wipe_bytes(bytes_); }

    std::span<const uint8_t> view() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace rerazuder::core
