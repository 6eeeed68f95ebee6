#pragma once

// Small builders for run-lookup tests: locators, and shard bytes laid out by
// hand so that damaged shards can be made field by field.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/src/run_lookup/run_locator.h"
#include "platform/include/hashing.h"

namespace rerazuder::core::testing {

inline types::HlcTimestamp hlc(uint64_t micros, uint32_t logical = 0, uint32_t node = 0) {
    return types::HlcTimestamp{micros, logical, node};
}

inline RunLocator locator(platform::uint128 run_id, uint64_t min_epoch, uint64_t max_epoch,
                          std::optional<types::HlcTimestamp> min_hlc = std::nullopt,
                          std::optional<types::HlcTimestamp> max_hlc = std::nullopt, bool unstamped = true) {
    RunLocator out;
    out.run_id = run_id;
    out.min_epoch = min_epoch;
    out.max_epoch = max_epoch;
    out.min_hlc = min_hlc;
    out.max_hlc = max_hlc;
    out.unstamped = unstamped;
    return out;
}

// Little-endian byte string builder.
class Bytes {
public:
    Bytes& raw(std::initializer_list<uint8_t> bytes) {
        out_.insert(out_.end(), bytes);
        return *this;
    }
    Bytes& text(const std::string& s) {
        out_.insert(out_.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& fill(std::size_t n, uint8_t byte) {
        out_.insert(out_.end(), n, byte);
        return *this;
    }
    Bytes& u32(uint32_t v) { return le(v, 4); }
    Bytes& u64(uint64_t v) { return le(v, 8); }
    // run id, min and max epoch: the fixed head of a locator.
    Bytes& locator_head(uint64_t run_id, uint64_t min_epoch, uint64_t max_epoch) {
        return u64(run_id).u64(0).u64(min_epoch).u64(max_epoch);
    }
    Bytes& present_hlc(uint64_t micros) { return raw({1}).u64(micros).u32(0).u32(0); }
    Bytes& varint(uint64_t v) {
        for (; v >= 0x80; v >>= 7) out_.push_back(static_cast<uint8_t>(v | 0x80));
        out_.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    // A locator count and the locators, as both shard forms write a list.
    Bytes& list(const std::vector<RunLocator>& locators) {
        u32(static_cast<uint32_t>(locators.size()));
        for (const RunLocator& l : locators) {
            u64(static_cast<uint64_t>(l.run_id)).u64(static_cast<uint64_t>(l.run_id >> 64));
            u64(l.min_epoch).u64(l.max_epoch);
            for (const auto& ts : {l.min_hlc, l.max_hlc}) {
                raw({ts ? uint8_t{1} : uint8_t{0}});
                if (ts) u64(ts->physical_micros).u32(ts->logical).u32(ts->node_tiebreaker);
            }
            raw({l.unstamped ? uint8_t{1} : uint8_t{0}});
        }
        return *this;
    }
    // A shard header: magic, fingerprint, entry count.
    Bytes& header(uint64_t fingerprint, uint32_t count, const std::string& magic = "TLKP") {
        return text(magic).u64(fingerprint).u32(count);
    }
    // Appends the CRC-32C of everything so far.
    std::vector<uint8_t> sealed() const {
        std::vector<uint8_t> out = out_;
        const uint32_t crc = platform::crc32c(out);
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(crc >> (8 * i)));
        return out;
    }
    const std::vector<uint8_t>& bytes() const { return out_; }

private:
    Bytes& le(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }

    std::vector<uint8_t> out_;
};

}  // namespace rerazuder::core::testing
