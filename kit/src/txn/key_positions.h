#pragma once

// Key strings to positions, for an overlay that may hold a million staged
// rows: open addressing over one flat table of 8-byte slots (linear
// probing, a power-of-two size, at most half full counting erased slots),
// the keys kept apart in the order they came, so a probe that misses (every
// insert of a new key) reads slots alone, a rebuild moves no string, and
// clearing or dropping it frees a few allocations instead of one a key. A
// slot holds 32 bits of its key's hash and the key's entry: a million keys
// take 16 MiB of slots, which stay in the processor's last-level cache
// where twice that would not. At most 2^32 - 3 entries (never reached: each
// staged row holds far more than the memory that would take).
//
// Until a key breaks the pattern, keys that are integer key strings
// ("i:<n>") in ascending order at consecutive positions (a bulk load by a
// counter key) are held as their numbers alone and found by a binary
// search: no hashing, 8 bytes a key, and a new key's miss is one comparison
// with the last. The first key that breaks it moves them into the table.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rerazuder::kit {

// A key string, or the number of an integer key string standing for it
// ("i:" and the shortest decimal) until the string is asked for: keys
// held in KeyPositions' ascending run are found and added by their number,
// so a bulk load by a counter key never writes their text.
class KeyText {
public:
    KeyText() = default;
    // The counter is read from the text (KeyPositions::counter_of).
    explicit KeyText(std::string text);
    static KeyText of_counter(std::int64_t counter) {
        KeyText key;
        key.counter_ = counter;
        key.written_ = false;
        return key;
    }

    const std::optional<std::int64_t>& counter() const { return counter_; }
    // The string, written on the first call for a key given by its number.
    const std::string& text();
    std::string take() &&;

private:
    std::string text_;
    std::optional<std::int64_t> counter_;
    // Whether text_ holds the string (always, for a key without a counter).
    bool written_ = true;
};

class KeyPositions {
public:
    // The number of an integer key string in the key encoding's form ("i:"
    // and the shortest decimal), or none. A caller that made the string from
    // its number passes the number along (`counter` below, always
    // counter_of(key)), so the run never parses it back.
    static std::optional<std::int64_t> counter_of(std::string_view key);

    std::optional<std::size_t> find(std::string_view key) const;
    // The run answers from the counter alone; the table asks for the text.
    // A key the run cannot hold (no counter, or one past its last) is
    // answered here: while the run lasts the table is empty.
    std::optional<std::size_t> find(KeyText& key) const {
        if (ascending_ && (!key.counter() || run_.empty() || *key.counter() > run_.back())) return std::nullopt;
        return find_held(key);
    }
    // Starts loading the slot where a probe for the key begins: a caller
    // with other work to do before its find or add_absent overlaps that
    // work with the cache miss of a large table. Changes nothing.
    void prefetch(KeyText& key) const {
        if (ascending_ || slots_.empty()) return;
        prefetch_slot(key);
    }
    // Sets the key's position, adding the key when absent.
    void assign(std::string key, std::size_t position);
    // Adds a key the caller knows is absent (a find just missed it): the
    // probe that would look for it again is skipped.
    void add_absent(std::string key, std::size_t position);
    void add_absent(KeyText&& key, std::size_t position) {
        // The next counter of a bulk load extends the run here.
        if (ascending_ && extend_run(key.counter(), position)) return;
        add_absent_to_table(std::move(key), position);
    }
    // Removes the key; an absent key is left alone.
    void erase(std::string_view key);
    void clear();
    // Room for `count` more keys without a rebuild.
    void reserve(std::size_t count);
    std::size_t size() const { return ascending_ ? run_.size() : live_; }

private:
    // kEmpty ends a probe; kErased does not.
    static constexpr std::uint32_t kEmpty = 0;
    static constexpr std::uint32_t kErased = 1;
    struct Slot {
        // The high half of the key's hash (the low half picks the slot).
        std::uint32_t tag = 0;
        // Entry index + 2 for a live slot, else kEmpty or kErased.
        std::uint32_t state = kEmpty;
    };
    struct Entry {
        std::string key;
        std::size_t position = 0;
        std::uint64_t hash = 0;
    };

    static std::uint64_t hash_of(std::string_view key);
    static std::uint32_t tag_of(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }
    // The slot holding the key, or none.
    std::optional<std::size_t> slot_of(std::string_view key, std::uint64_t hash) const;
    // find's answer once the keys left the run.
    std::optional<std::size_t> find_in_table(std::string_view key) const;
    // Rebuilt at `capacity` slots (a power of two) without erased slots,
    // the entries of erased keys dropped.
    void rebuild(std::size_t capacity);
    // Places a key no slot holds.
    void place(std::string key, std::uint64_t hash, std::size_t position);
    // Whether the key (its counter) extends the ascending run (taken there
    // if so).
    bool extend_run(std::optional<std::int64_t> counter, std::size_t position) {
        if (!ascending_ || !counter) return false;
        if (run_.empty()) {
            run_first_ = position;
        } else if (*counter <= run_.back() || position != run_first_ + run_.size()) {
            return false;
        }
        run_.push_back(*counter);
        return true;
    }
    // find's and add_absent's answers past the cases they settle inline.
    std::optional<std::size_t> find_held(KeyText& key) const;
    void add_absent_to_table(KeyText&& key, std::size_t position);
    void prefetch_slot(KeyText& key) const;
    // The run's index of the key (its counter), if the run holds it.
    std::optional<std::size_t> run_index(std::optional<std::int64_t> counter) const;
    // Moves the run's keys into the table, for good (until clear).
    void leave_run();

    std::vector<Slot> slots_;
    // Live keys and the keys erased since the last rebuild (emptied).
    std::vector<Entry> entries_;
    std::size_t live_ = 0;
    std::size_t erased_ = 0;
    // While true the table is empty and the keys are those of run_: the
    // numbers of their integer key strings, ascending, at positions
    // run_first_, run_first_ + 1, ...
    bool ascending_ = true;
    std::vector<std::int64_t> run_;
    std::size_t run_first_ = 0;
};

}  // namespace rerazuder::kit
