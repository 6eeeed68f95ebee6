#pragma once

// CRC-32C (Castagnoli), the checksum of log frames and directory shards.

#include <cstdint>
#include <span>

namespace rerazuder::platform {

uint32_t crc32c(std::span<const uint8_t> data);

// Continues a checksum: crc32c_extend(crc32c(a), b) == crc32c(a followed by b),
// so data arriving in pieces is checked without joining it.
uint32_t crc32c_extend(uint32_t crc, std::span<const uint8_t> data);

namespace detail {

// The two implementations behind crc32c_extend, exposed so both can be tested
// on any machine that runs the tests.
uint32_t crc32c_extend_table(uint32_t crc, std::span<const uint8_t> data);
bool crc32c_hardware_available();
// Only to be called when crc32c_hardware_available() is true.
uint32_t crc32c_extend_hardware(uint32_t crc, std::span<const uint8_t> data);

}  // namespace detail

}  // namespace rerazuder::platform
