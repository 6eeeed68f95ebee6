#include "query/src/session/query_id.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "core/include/values.h"
#include "platform/include/hashing.h"

namespace rerazuder::query {

std::string query_id_to_string(const QueryId& id) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(id.size() * 2);
    for (std::uint8_t byte : id) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0f]);
    }
    return text;
}

core::Result<QueryId> parse_query_id(std::string_view text) {
    const auto refused = [] {
        return core::fail(core::Error::invalid_argument("query id must be exactly 32 hexadecimal characters"));
    };
    QueryId id{};
    if (text.size() != id.size() * 2) return refused();
    for (std::size_t i = 0; i < id.size(); ++i) {
        const int high = core::hex_digit_value(text[2 * i]);
        const int low = core::hex_digit_value(text[2 * i + 1]);
        if (high < 0 || low < 0) return refused();
        id[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return id;
}

namespace {

// A four-round Feistel network over the counter's 128 bits with keyed
// SipHash as its round function: a permutation (distinct counters, distinct
// ids) whose outputs look random to whoever lacks the keys. Drawing from the
// operating system per statement cost a system call each.
class IdPermutation {
public:
    core::Result<QueryId> draw() {
        if (!keyed_.load(std::memory_order_acquire)) {
            std::lock_guard lock(key_mu_);
            if (!keyed_.load(std::memory_order_relaxed)) {
                std::array<std::uint8_t, sizeof keys_> bytes{};
                if (auto filled = platform::fill_os_random(bytes); !filled) {
                    return core::fail(
                        core::Error::other(fmt::format("query id randomness failed: {}", filled.error().text())));
                }
                std::memcpy(keys_.data(), bytes.data(), bytes.size());
                keyed_.store(true, std::memory_order_release);
            }
        }
        std::uint64_t left = 0;
        std::uint64_t right = counter_.fetch_add(1, std::memory_order_relaxed);
        for (std::size_t round = 0; round < kRounds; ++round) {
            left ^= platform::siphash13_word(right, keys_[2 * round], keys_[2 * round + 1]);
            std::swap(left, right);
        }
        QueryId id{};
        std::memcpy(id.data(), &left, 8);
        std::memcpy(id.data() + 8, &right, 8);
        return id;
    }

private:
    static constexpr std::size_t kRounds = 4;
    std::atomic<bool> keyed_{false};
    std::mutex key_mu_;
    std::array<std::uint64_t, 2 * kRounds> keys_{};
    std::atomic<std::uint64_t> counter_{0};
};

IdPermutation& id_permutation() {
    static IdPermutation permutation;
    return permutation;
}

}  // namespace

core::Result<QueryId> random_query_id() { return id_permutation().draw(); }

}  // namespace rerazuder::query
