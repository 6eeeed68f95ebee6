#include "core/src/table/primary_key_layer.h"

#include <algorithm>
#include <cstring>

namespace rerazuder::core {

namespace {

uint64_t prefix_of(std::span<const uint8_t> key) {
    if (key.size() >= 8) {
        uint64_t value = 0;
        for (std::size_t i = 0; i < 8; ++i) value = (value << 8) | key[i];
        return value;
    }
    uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) value = (value << 8) | (i < key.size() ? key[i] : 0);
    return value;
}

void store_prefix(uint64_t prefix, std::array<uint8_t, 8>& out) {
    for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(prefix >> (56 - 8 * i));
}

int three_way(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    const std::size_t common = std::min(a.size(), b.size());
    if (common > 0) {
        if (const int order = std::memcmp(a.data(), b.data(), common); order != 0) return order;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace

void PrimaryKeyLayer::reserve(std::size_t entries) {
    prefixes_.reserve(entries);
    fences_.reserve(entries / kFenceStride + 1);
    owners_.reserve(entries);
    if (general_) ends_.reserve(entries);
}

void PrimaryKeyLayer::append(std::span<const uint8_t> key, uint64_t owner) {
    if (!general_ && key.size() != 8) make_general();
    push_prefix(prefix_of(key));
    owners_.push_back(owner);
    if (general_) {
        bytes_.insert(bytes_.end(), key.begin(), key.end());
        ends_.push_back(bytes_.size());
    }
}

void PrimaryKeyLayer::append_eight_byte_key(uint64_t key, uint64_t owner) {
    if (general_) {
        std::array<uint8_t, 8> bytes;
        store_prefix(key, bytes);
        append(bytes, owner);
        return;
    }
    push_prefix(key);
    owners_.push_back(owner);
}

std::optional<std::size_t> PrimaryKeyLayer::find(std::span<const uint8_t> key) const {
    if (!general_ && key.size() != 8) return std::nullopt;
    const uint64_t wanted = prefix_of(key);
    // A layer whose keys all lie on one side is passed over at once: the
    // newer layers of an index written in key order hold the later keys.
    if (empty() || wanted < prefixes_.front() || wanted > prefixes_.back()) return std::nullopt;
    if (!general_) {
        // Integer keys are mostly handed out in order: where the numbers are
        // spread evenly (exactly so for consecutive keys) the key sits where
        // its number falls between the first and the last, found in one line
        // instead of a search down the fences. Only a guess: a miss searches.
        const auto span = static_cast<unsigned __int128>(prefixes_.back() - prefixes_.front());
        const std::size_t guess =
            span == 0 ? 0
                      : static_cast<std::size_t>(static_cast<unsigned __int128>(wanted - prefixes_.front()) *
                                                 (size() - 1) / span);
        __builtin_prefetch(owners_.data() + guess);
        if (prefixes_[guess] == wanted) return guess;
    }
    // The fences bound the positions whose number can equal `wanted`: from
    // the block before the first fence not below it (numbers ascend, and
    // equal ones only where keys share eight bytes) to the first fence above it.
    const auto first_fence = std::lower_bound(fences_.begin(), fences_.end(), wanted);
    const auto past_fence = std::upper_bound(first_fence, fences_.end(), wanted);
    const std::size_t first_block = static_cast<std::size_t>(first_fence - fences_.begin());
    std::size_t low = first_block == 0 ? 0 : (first_block - 1) * kFenceStride;
    std::size_t high = std::min(size(), static_cast<std::size_t>(past_fence - fences_.begin()) * kFenceStride);
    if (!general_) {
        // The few lines the search below and the owner's read can touch are
        // asked for together, so that their misses overlap rather than
        // follow one another down the search.
        for (std::size_t line = low; line < high; line += 8) {
            __builtin_prefetch(prefixes_.data() + line);
            __builtin_prefetch(owners_.data() + line);
        }
        const auto begin = prefixes_.begin();
        const auto it = std::lower_bound(begin + static_cast<std::ptrdiff_t>(low), begin + static_cast<std::ptrdiff_t>(high),
                                         wanted);
        if (it == begin + static_cast<std::ptrdiff_t>(high) || *it != wanted) return std::nullopt;
        return static_cast<std::size_t>(it - begin);
    }
    // Keys that share their first eight bytes are told apart by their bytes.
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (compare(key, middle) > 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    if (low == size() || compare(key, low) != 0) return std::nullopt;
    return low;
}

std::span<const uint8_t> PrimaryKeyLayer::key(std::size_t position, std::array<uint8_t, 8>& scratch) const {
    if (!general_) {
        store_prefix(prefixes_[position], scratch);
        return scratch;
    }
    const std::size_t begin = position == 0 ? 0 : ends_[position - 1];
    return std::span<const uint8_t>(bytes_).subspan(begin, ends_[position] - begin);
}

PrimaryKeyLayer PrimaryKeyLayer::merged(const PrimaryKeyLayer& older, const PrimaryKeyLayer& newer,
                                        bool drop_removed) {
    PrimaryKeyLayer out;
    if (older.general_ || newer.general_) out.make_general();
    out.reserve(older.size() + newer.size());
    if (out.general_) out.bytes_.reserve(older.bytes_.size() + newer.bytes_.size());
    std::size_t i = 0;
    std::size_t j = 0;
    auto take = [&](const PrimaryKeyLayer& source, std::size_t position) {
        if (!drop_removed || source.owners_[position] != kRemovedKeyOwner) out.append_from(source, position);
    };
    while (i < older.size() && j < newer.size()) {
        const int order = older.compare_entries(i, newer, j);
        if (order < 0) {
            take(older, i++);
        } else {
            // The newer entry replaces an older one for the same key.
            if (order == 0) ++i;
            take(newer, j++);
        }
    }
    for (; i < older.size(); ++i) take(older, i);
    for (; j < newer.size(); ++j) take(newer, j);
    return out;
}

int PrimaryKeyLayer::compare(std::span<const uint8_t> key, std::size_t position) const {
    const uint64_t prefix = prefix_of(key);
    if (prefix != prefixes_[position]) return prefix < prefixes_[position] ? -1 : 1;
    if (!general_) return key.size() < 8 ? -1 : (key.size() > 8 ? 1 : 0);
    std::array<uint8_t, 8> scratch;
    return three_way(key, this->key(position, scratch));
}

int PrimaryKeyLayer::compare_entries(std::size_t position, const PrimaryKeyLayer& other,
                                     std::size_t other_position) const {
    const uint64_t mine = prefixes_[position];
    const uint64_t theirs = other.prefixes_[other_position];
    if (mine != theirs) return mine < theirs ? -1 : 1;
    if (!general_ && !other.general_) return 0;
    std::array<uint8_t, 8> scratch;
    std::array<uint8_t, 8> other_scratch;
    return three_way(key(position, scratch), other.key(other_position, other_scratch));
}

void PrimaryKeyLayer::append_from(const PrimaryKeyLayer& source, std::size_t position) {
    if (!general_ && !source.general_) {
        push_prefix(source.prefixes_[position]);
        owners_.push_back(source.owners_[position]);
        return;
    }
    std::array<uint8_t, 8> scratch;
    append(source.key(position, scratch), source.owners_[position]);
}

PrimaryKeyLayer PrimaryKeyLayer::from_eight_byte_keys(std::vector<uint64_t> keys, std::vector<uint64_t> owners) {
    PrimaryKeyLayer layer;
    layer.fences_.reserve(keys.size() / kFenceStride + 1);
    for (std::size_t i = 0; i < keys.size(); i += kFenceStride) layer.fences_.push_back(keys[i]);
    layer.prefixes_ = std::move(keys);
    layer.owners_ = std::move(owners);
    return layer;
}

void PrimaryKeyLayer::push_prefix(uint64_t prefix) {
    if (prefixes_.size() % kFenceStride == 0) fences_.push_back(prefix);
    prefixes_.push_back(prefix);
}

void PrimaryKeyLayer::make_general() {
    if (general_) return;
    general_ = true;
    ends_.reserve(prefixes_.capacity());
    bytes_.reserve(8 * prefixes_.size());
    std::array<uint8_t, 8> scratch;
    for (const uint64_t prefix : prefixes_) {
        store_prefix(prefix, scratch);
        bytes_.insert(bytes_.end(), scratch.begin(), scratch.end());
        ends_.push_back(bytes_.size());
    }
}

}  // namespace rerazuder::core
