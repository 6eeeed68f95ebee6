#include "core/src/table/primary_key_layer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/include/codec.h"

namespace rerazuder::core {

namespace {

uint64_t prefix_of(std::span<const uint8_t> key) {
    // Every lookup of an integer key starts here: its eight bytes are read
    // as one word, not shifted in one at a time.
    if (key.size() >= 8) return platform::load_be<uint64_t>(key);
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

// A stretched layer may hold one stretch per this many entries expected,
// and this many more, before it turns to the arrays: a search down the
// stretches then stays as short as one down the fences.
constexpr std::size_t kEntriesPerStretch = 8;
constexpr std::size_t kFewStretches = 64;

}  // namespace

// A layer of eight-byte keys read in order: the position, and in a
// stretched layer the stretch holding it.
class PrimaryKeyLayer::EightByteCursor {
public:
    explicit EightByteCursor(const PrimaryKeyLayer& layer) : layer_(layer) {}
    bool done() const { return position_ == layer_.size(); }
    uint64_t key() const {
        if (!layer_.stretched_) return layer_.prefixes_[position_];
        return layer_.stretches_[stretch_].key + (position_ - layer_.stretches_[stretch_].start);
    }
    uint64_t owner() const {
        if (!layer_.stretched_) return layer_.owners_[position_];
        return layer_.stretches_[stretch_].owner + (position_ - layer_.stretches_[stretch_].start);
    }
    // The entries from here to the end of the stretch (one in the arrays).
    uint64_t left_in_stretch() const {
        return layer_.stretched_ ? layer_.stretch_end(stretch_) - position_ : 1;
    }
    // By at most left_in_stretch.
    void advance(uint64_t count) {
        position_ += static_cast<std::size_t>(count);
        if (layer_.stretched_ && position_ == layer_.stretch_end(stretch_) && !done()) ++stretch_;
    }

private:
    const PrimaryKeyLayer& layer_;
    std::size_t position_ = 0;
    std::size_t stretch_ = 0;
};

PrimaryKeyLayer PrimaryKeyLayer::stretching(std::size_t expected_entries) {
    PrimaryKeyLayer layer;
    layer.stretched_ = true;
    layer.expected_entries_ = expected_entries;
    layer.most_stretches_ = expected_entries / kEntriesPerStretch + kFewStretches;
    return layer;
}

void PrimaryKeyLayer::append_eight_byte_stretch(uint64_t key, uint64_t owner, uint64_t count) {
    if (count == 0) return;
    if (!stretched_) {
        for (uint64_t i = 0; i < count; ++i) append_eight_byte_key(key + i, owner + i);
        return;
    }
    if (!stretches_.empty()) {
        // Continues the last stretch: one key and one row on from its end,
        // neither the last nor this one a removal mark.
        const Stretch& last = stretches_.back();
        const uint64_t length = stretched_size_ - last.start;
        if (last.owner != kRemovedKeyOwner && owner != kRemovedKeyOwner && key - last.key == length &&
            owner - last.owner == length) {
            stretched_size_ += static_cast<std::size_t>(count);
            return;
        }
    }
    stretches_.push_back(Stretch{key, owner, stretched_size_});
    stretched_size_ += static_cast<std::size_t>(count);
    if (stretches_.size() > most_stretches_) unstretch();
}

void PrimaryKeyLayer::unstretch() {
    if (!stretched_) return;
    std::vector<Stretch> stretches = std::move(stretches_);
    const std::size_t held = stretched_size_;
    stretches_ = {};
    stretched_ = false;
    stretched_size_ = 0;
    const std::size_t room = std::max(held, expected_entries_);
    reserve(room);
    for (std::size_t s = 0; s < stretches.size(); ++s) {
        const std::size_t end = s + 1 < stretches.size() ? stretches[s + 1].start : held;
        for (std::size_t i = 0; i < end - stretches[s].start; ++i) {
            push_prefix(stretches[s].key + i);
            owners_.push_back(stretches[s].owner + i);
        }
    }
}

std::size_t PrimaryKeyLayer::stretch_of(std::size_t position) const {
    const auto after = std::upper_bound(stretches_.begin(), stretches_.end(), position,
                                        [](std::size_t p, const Stretch& stretch) { return p < stretch.start; });
    return static_cast<std::size_t>(after - stretches_.begin()) - 1;
}

std::optional<std::pair<std::size_t, uint64_t>> PrimaryKeyLayer::stretch_holding(uint64_t wanted) const {
    const auto after = std::upper_bound(stretches_.begin(), stretches_.end(), wanted,
                                        [](uint64_t k, const Stretch& stretch) { return k < stretch.key; });
    if (after == stretches_.begin()) return std::nullopt;
    const auto s = static_cast<std::size_t>(after - stretches_.begin()) - 1;
    const uint64_t offset = wanted - stretches_[s].key;
    if (offset >= stretch_end(s) - stretches_[s].start) return std::nullopt;
    return std::pair(s, offset);
}

bool PrimaryKeyLayer::holds_removal() const {
    if (stretched_) {
        return std::any_of(stretches_.begin(), stretches_.end(),
                           [](const Stretch& stretch) { return stretch.owner == kRemovedKeyOwner; });
    }
    return std::find(owners_.begin(), owners_.end(), kRemovedKeyOwner) != owners_.end();
}

std::optional<uint64_t> PrimaryKeyLayer::find_owner(std::span<const uint8_t> key) const {
    if (stretched_) {
        if (key.size() != 8) return std::nullopt;
        const auto held = stretch_holding(prefix_of(key));
        if (!held) return std::nullopt;
        return stretches_[held->first].owner + held->second;
    }
    const std::optional<std::size_t> position = find(key);
    if (!position) return std::nullopt;
    return owners_[*position];
}

void PrimaryKeyLayer::reserve(std::size_t entries) {
    if (stretched_) return;
    prefixes_.reserve(entries);
    fences_.reserve(entries / kFenceStride + 1);
    owners_.reserve(entries);
    if (general_) ends_.reserve(entries);
}

void PrimaryKeyLayer::append(std::span<const uint8_t> key, uint64_t owner) {
    if (!general_ && key.size() != 8) make_general();
    if (stretched_) {
        append_eight_byte_stretch(prefix_of(key), owner, 1);
        return;
    }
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
    if (stretched_) {
        append_eight_byte_stretch(key, owner, 1);
        return;
    }
    push_prefix(key);
    owners_.push_back(owner);
}

std::optional<std::size_t> PrimaryKeyLayer::find(std::span<const uint8_t> key) const {
    if (!general_ && key.size() != 8) return std::nullopt;
    const uint64_t wanted = prefix_of(key);
    if (stretched_) {
        const auto held = stretch_holding(wanted);
        if (!held) return std::nullopt;
        return stretches_[held->first].start + static_cast<std::size_t>(held->second);
    }
    // A layer whose keys all lie on one side is passed over at once: the
    // newer layers of an index written in key order hold the later keys.
    if (empty() || wanted < prefixes_.front() || wanted > prefixes_.back()) return std::nullopt;
    if (!general_) {
        // Integer keys are mostly handed out in order: where the numbers are
        // spread evenly (exactly so for consecutive keys) the key sits where
        // its number falls between the first and the last, found in one line
        // instead of a search down the fences. Only a guess: a miss searches.
        // Consecutive keys put it at its offset; otherwise the product is
        // taken in 128 bits only where 64 would overflow (the wide division
        // is a library call).
        const uint64_t offset = wanted - prefixes_.front();
        const uint64_t width = prefixes_.back() - prefixes_.front();
        const uint64_t last = size() - 1;
        std::size_t guess = 0;
        uint64_t product = 0;
        if (width == last) {
            guess = static_cast<std::size_t>(offset);
        } else if (width == 0) {
            guess = 0;
        } else if (!__builtin_mul_overflow(offset, last, &product)) {
            guess = static_cast<std::size_t>(product / width);
        } else {
            guess = static_cast<std::size_t>(static_cast<unsigned __int128>(offset) * last / width);
        }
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
        store_prefix(prefix_at(position), scratch);
        return scratch;
    }
    const std::size_t begin = position == 0 ? 0 : ends_[position - 1];
    return std::span<const uint8_t>(bytes_).subspan(begin, ends_[position] - begin);
}

PrimaryKeyLayer PrimaryKeyLayer::merged_eight_byte_keys(const PrimaryKeyLayer& older, const PrimaryKeyLayer& newer,
                                                        bool drop_removed) {
    // Stretches stay stretches where either side holds them; arrays merge
    // into arrays as they always have.
    PrimaryKeyLayer out = older.stretched_ || newer.stretched_ ? stretching(older.size() + newer.size())
                                                               : PrimaryKeyLayer();
    out.reserve(older.size() + newer.size());
    EightByteCursor a(older);
    EightByteCursor b(newer);
    // `count` entries from `from`, all below the other side's next key.
    auto take = [&](EightByteCursor& from, uint64_t count) {
        const uint64_t owner = from.owner();
        if (!drop_removed || owner != kRemovedKeyOwner) out.append_eight_byte_stretch(from.key(), owner, count);
        from.advance(count);
    };
    while (!a.done() && !b.done()) {
        const uint64_t older_key = a.key();
        const uint64_t newer_key = b.key();
        if (older_key < newer_key) {
            take(a, std::min(a.left_in_stretch(), newer_key - older_key));
        } else if (newer_key < older_key) {
            take(b, std::min(b.left_in_stretch(), older_key - newer_key));
        } else {
            // The newer entry replaces an older one for the same key.
            a.advance(1);
            take(b, 1);
        }
    }
    while (!a.done()) take(a, a.left_in_stretch());
    while (!b.done()) take(b, b.left_in_stretch());
    return out;
}

PrimaryKeyLayer PrimaryKeyLayer::merged(const PrimaryKeyLayer& older, const PrimaryKeyLayer& newer,
                                        bool drop_removed) {
    if (!older.general_ && !newer.general_) return merged_eight_byte_keys(older, newer, drop_removed);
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
    const uint64_t held = prefix_at(position);
    if (prefix != held) return prefix < held ? -1 : 1;
    if (!general_) return key.size() < 8 ? -1 : (key.size() > 8 ? 1 : 0);
    std::array<uint8_t, 8> scratch;
    return three_way(key, this->key(position, scratch));
}

int PrimaryKeyLayer::compare_entries(std::size_t position, const PrimaryKeyLayer& other,
                                     std::size_t other_position) const {
    const uint64_t mine = prefix_at(position);
    const uint64_t theirs = other.prefix_at(other_position);
    if (mine != theirs) return mine < theirs ? -1 : 1;
    if (!general_ && !other.general_) return 0;
    std::array<uint8_t, 8> scratch;
    std::array<uint8_t, 8> other_scratch;
    return three_way(key(position, scratch), other.key(other_position, other_scratch));
}

void PrimaryKeyLayer::append_from(const PrimaryKeyLayer& source, std::size_t position) {
    if (!general_ && !source.general_) {
        append_eight_byte_key(source.prefix_at(position), source.owner(position));
        return;
    }
    std::array<uint8_t, 8> scratch;
    append(source.key(position, scratch), source.owner(position));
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
    unstretch();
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
