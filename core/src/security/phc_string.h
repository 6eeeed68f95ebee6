#pragma once

// The PHC string format of password hashes:
// $<algorithm>[$v=<version>][$<name>=<value>(,<name>=<value>)*][$<salt>[$<hash>]]
// with salt and hash in unpadded standard Base64. Only the syntax is read
// here; what the fields mean is the hasher's business.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/include/expected.h"

namespace rerazuder::core {

struct PhcString {
    std::string algorithm{};
    std::optional<uint32_t> version{};
    // In the order written; names are unique.
    std::vector<std::pair<std::string, std::string>> params{};
    std::optional<std::vector<uint8_t>> salt{};
    std::optional<std::vector<uint8_t>> hash{};
};

// The fields of a PHC string, or the reason it is not one
// ("missing leading '$'", "invalid parameter `m`", ...).
tl::expected<PhcString, std::string> parse_phc_string(std::string_view text);

// A parameter or version value in plain decimal digits that fits 32 bits.
std::optional<uint32_t> parse_phc_decimal(std::string_view text);

// Unpadded standard Base64 (A-Z a-z 0-9 + /) as PHC strings write it; none
// for any other character, a length that leaves a lone character, or unused
// trailing bits that are not zero (every byte string has one spelling).
std::optional<std::vector<uint8_t>> decode_phc_base64(std::string_view text);

}  // namespace rerazuder::core
