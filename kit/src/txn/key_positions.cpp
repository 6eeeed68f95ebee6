#include "kit/src/txn/key_positions.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <utility>

namespace rerazuder::kit {

namespace {

constexpr std::size_t kMinimumSlots = 16;

}  // namespace

std::uint64_t KeyPositions::hash_of(std::string_view key) { return std::hash<std::string_view>{}(key); }

std::optional<std::size_t> KeyPositions::slot_of(std::string_view key, std::uint64_t hash) const {
    if (slots_.empty()) return std::nullopt;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.state == kEmpty) return std::nullopt;
        if (slot.state != kErased && slot.hash == hash && slot.key == key) return at;
    }
}

std::optional<std::size_t> KeyPositions::find(std::string_view key) const {
    const auto at = slot_of(key, hash_of(key));
    if (!at) return std::nullopt;
    return static_cast<std::size_t>(slots_[*at].state - 2);
}

void KeyPositions::rebuild(std::size_t capacity) {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(capacity));
    erased_ = 0;
    const std::size_t mask = capacity - 1;
    for (Slot& slot : old) {
        if (slot.state == kEmpty || slot.state == kErased) continue;
        std::size_t at = slot.hash & mask;
        while (slots_[at].state != kEmpty) at = (at + 1) & mask;
        slots_[at] = std::move(slot);
    }
}

void KeyPositions::reserve(std::size_t count) {
    const std::size_t wanted = std::bit_ceil(std::max(kMinimumSlots, 2 * (live_ + count)));
    if (wanted > slots_.size()) rebuild(wanted);
}

void KeyPositions::assign(std::string key, std::size_t position) {
    const std::uint64_t hash = hash_of(key);
    if (const auto at = slot_of(key, hash)) {
        slots_[*at].state = position + 2;
        return;
    }
    // At most half full, erased slots counted: every probe meets an empty slot.
    if (2 * (live_ + erased_ + 1) > slots_.size()) {
        rebuild(std::bit_ceil(std::max(kMinimumSlots, 4 * (live_ + 1))));
    }
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hash & mask;
    while (slots_[at].state != kEmpty && slots_[at].state != kErased) at = (at + 1) & mask;
    if (slots_[at].state == kErased) --erased_;
    slots_[at] = Slot{hash, position + 2, std::move(key)};
    ++live_;
}

void KeyPositions::erase(std::string_view key) {
    const auto at = slot_of(key, hash_of(key));
    if (!at) return;
    Slot& slot = slots_[*at];
    slot.state = kErased;
    slot.key.clear();
    --live_;
    ++erased_;
}

void KeyPositions::clear() {
    slots_.clear();
    live_ = 0;
    erased_ = 0;
}

}  // namespace rerazuder::kit
