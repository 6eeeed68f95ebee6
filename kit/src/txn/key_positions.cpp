#include "kit/src/txn/key_positions.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <charconv>
#include <functional>
#include <utility>

#include "kit-core/include/schema/key_encoding.h"
#include "kit-core/include/schema/migration.h"

namespace rerazuder::kit {

namespace {

constexpr std::size_t kMinimumSlots = 16;

}  // namespace

KeyText::KeyText(std::string text) : text_(std::move(text)), counter_(KeyPositions::counter_of(text_)) {}

const std::string& KeyText::text() {
    if (!written_) {
        text_ = encode_int_key(*counter_);
        written_ = true;
    }
    return text_;
}

std::string KeyText::take() && {
    text();
    return std::move(text_);
}

// "i:007" or "i:-0" is another key, which no number stands for.
std::optional<std::int64_t> KeyPositions::counter_of(std::string_view key) {
    if (key.size() < 3 || key[0] != 'i' || key[1] != ':') return std::nullopt;
    const char* first = key.data() + 2;
    const char* const end = key.data() + key.size();
    const char* digits = *first == '-' ? first + 1 : first;
    // The shortest form: digits only, no leading zero but "0" itself, no "-0".
    if (digits == end || (*digits == '0' && (end - digits > 1 || digits != first))) return std::nullopt;
    std::int64_t number = 0;
    const auto [stop, error] = std::from_chars(first, end, number);
    if (error != std::errc{} || stop != end) return std::nullopt;
    return number;
}

std::optional<std::size_t> KeyPositions::run_index(std::optional<std::int64_t> number) const {
    if (run_.empty()) return std::nullopt;
    if (!number || *number < run_.front() || *number > run_.back()) return std::nullopt;
    const auto at = std::lower_bound(run_.begin(), run_.end(), *number);
    if (at == run_.end() || *at != *number) return std::nullopt;
    return static_cast<std::size_t>(at - run_.begin());
}

void KeyPositions::leave_run() {
    if (!ascending_) return;
    ascending_ = false;
    const std::vector<std::int64_t> run = std::exchange(run_, {});
    if (run.empty()) return;
    rebuild(std::bit_ceil(std::max(kMinimumSlots, 2 * run.size() + 1)));
    entries_.reserve(run.size());
    for (std::size_t i = 0; i < run.size(); ++i) {
        std::string key = encode_int_key(run[i]);
        const std::uint64_t hash = hash_of(key);
        place(std::move(key), hash, run_first_ + i);
    }
}

std::uint64_t KeyPositions::hash_of(std::string_view key) { return std::hash<std::string_view>{}(key); }

std::optional<std::size_t> KeyPositions::slot_of(std::string_view key, std::uint64_t hash) const {
    if (slots_.empty()) return std::nullopt;
    const std::size_t mask = slots_.size() - 1;
    const std::uint32_t tag = tag_of(hash);
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.state == kEmpty) return std::nullopt;
        if (slot.state != kErased && slot.tag == tag) {
            const Entry& entry = entries_[slot.state - 2];
            if (entry.hash == hash && entry.key == key) return at;
        }
    }
}

void KeyPositions::prefetch_slot(KeyText& key) const {
    __builtin_prefetch(&slots_[hash_of(key.text()) & (slots_.size() - 1)]);
}

std::optional<std::size_t> KeyPositions::find(std::string_view key) const {
    if (!ascending_) return find_in_table(key);
    const auto index = run_index(counter_of(key));
    if (!index) return std::nullopt;
    return run_first_ + *index;
}

std::optional<std::size_t> KeyPositions::find_held(KeyText& key) const {
    if (!ascending_) return find_in_table(key.text());
    const auto index = run_index(key.counter());
    if (!index) return std::nullopt;
    return run_first_ + *index;
}

std::optional<std::size_t> KeyPositions::find_in_table(std::string_view key) const {
    const auto at = slot_of(key, hash_of(key));
    if (!at) return std::nullopt;
    return entries_[slots_[*at].state - 2].position;
}

void KeyPositions::rebuild(std::size_t capacity) {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(capacity));
    erased_ = 0;
    const std::size_t mask = capacity - 1;
    // Live entries keep their order, packed to the front; they are placed
    // from the entries, read in order, with the hashes they keep.
    if (live_ < entries_.size()) {
        std::vector<bool> live(entries_.size(), false);
        for (const Slot& slot : old) {
            if (slot.state >= 2) live[slot.state - 2] = true;
        }
        std::size_t next = 0;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (!live[i]) continue;
            if (next != i) entries_[next] = std::move(entries_[i]);
            ++next;
        }
        entries_.resize(next);
    }
    old = {};
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const std::uint64_t hash = entries_[i].hash;
        std::size_t at = hash & mask;
        while (slots_[at].state != kEmpty) at = (at + 1) & mask;
        slots_[at] = Slot{tag_of(hash), static_cast<std::uint32_t>(i + 2)};
    }
}

void KeyPositions::reserve(std::size_t count) {
    if (ascending_) {
        // Most likely the run goes on: room there, and the table is made
        // only if a key breaks it.
        run_.reserve(run_.size() + count);
        return;
    }
    const std::size_t wanted = std::bit_ceil(std::max(kMinimumSlots, 2 * (live_ + count)));
    if (wanted > slots_.size()) rebuild(wanted);
    entries_.reserve(entries_.size() + count);
}

void KeyPositions::assign(std::string key, std::size_t position) {
    if (ascending_) {
        // A key above the run's last is new to it.
        if (extend_run(counter_of(key), position)) return;
        leave_run();
    }
    const std::uint64_t hash = hash_of(key);
    if (const auto at = slot_of(key, hash)) {
        entries_[slots_[*at].state - 2].position = position;
        return;
    }
    place(std::move(key), hash, position);
}

void KeyPositions::add_absent(std::string key, std::size_t position) { add_absent(KeyText(std::move(key)), position); }

void KeyPositions::add_absent_to_table(KeyText&& key, std::size_t position) {
    if (ascending_) {
        assert(!run_index(key.counter()));
        leave_run();
    }
    std::string text = std::move(key).take();
    const std::uint64_t hash = hash_of(text);
    assert(!slot_of(text, hash));
    place(std::move(text), hash, position);
}

void KeyPositions::place(std::string key, std::uint64_t hash, std::size_t position) {
    // At most half full, erased slots counted: every probe meets an empty
    // slot. Doubled, so a grown table is a quarter full.
    if (2 * (live_ + erased_ + 1) > slots_.size()) {
        rebuild(std::bit_ceil(std::max(kMinimumSlots, 2 * (live_ + 1) + 1)));
    } else if (entries_.size() >= 2 * live_ + kMinimumSlots) {
        // Erased keys whose slots were taken again: their entries go.
        rebuild(slots_.size());
    }
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hash & mask;
    while (slots_[at].state != kEmpty && slots_[at].state != kErased) at = (at + 1) & mask;
    if (slots_[at].state == kErased) --erased_;
    slots_[at] = Slot{tag_of(hash), static_cast<std::uint32_t>(entries_.size() + 2)};
    entries_.push_back(Entry{std::move(key), position, hash});
    ++live_;
}

void KeyPositions::erase(std::string_view key) {
    if (ascending_) {
        const auto index = run_index(counter_of(key));
        if (!index) return;
        // The last key taken back (a withdrawn insert) leaves a run.
        if (*index + 1 == run_.size()) {
            run_.pop_back();
            return;
        }
        leave_run();
    }
    const auto at = slot_of(key, hash_of(key));
    if (!at) return;
    Slot& slot = slots_[*at];
    entries_[slot.state - 2].key = std::string();
    slot.state = kErased;
    --live_;
    ++erased_;
}

void KeyPositions::clear() {
    ascending_ = true;
    run_.clear();
    run_first_ = 0;
    slots_.clear();
    entries_.clear();
    live_ = 0;
    erased_ = 0;
}

}  // namespace rerazuder::kit
