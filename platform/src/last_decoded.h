#pragma once

// What a reader last decoded, kept with the very bytes it came from: the same
// bytes read again decode to the same value, so the reader hands out a copy
// instead of decoding them again. One value is kept; the next decode of other
// bytes takes its place. Safe to share between threads.

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace rerazuder::platform {

template <class T>
class LastDecoded {
public:
    // A copy, made by `copy`, of the value decoded from exactly `bytes`; none
    // for any other bytes.
    template <class Copy>
    std::optional<T> find(std::span<const std::uint8_t> bytes, Copy copy) const {
        std::lock_guard lock(mutex_);
        if (!value_ || !std::equal(bytes.begin(), bytes.end(), bytes_.begin(), bytes_.end())) return std::nullopt;
        return std::optional<T>(copy(*value_));
    }

    // Keeps a copy of `value`, decoded from `bytes`, in place of the last.
    template <class Copy>
    void keep(std::span<const std::uint8_t> bytes, const T& value, Copy copy) {
        T kept = copy(value);
        std::lock_guard lock(mutex_);
        bytes_.assign(bytes.begin(), bytes.end());
        value_.emplace(std::move(kept));
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> bytes_;
    std::optional<T> value_;
};

}  // namespace rerazuder::platform
