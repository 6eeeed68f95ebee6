#pragma once

// What a transaction lock is taken on: one row, one encoded key, one key
// range or a named barrier. Targets conflict only when they are equal: there
// is no overlap test, so a range never conflicts with a row or key inside it,
// nor with a different range that overlaps it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace rerazuder::core {

namespace lock_bound {
struct Included {
    std::vector<std::uint8_t> key;
    bool operator==(const Included&) const = default;
};
struct Excluded {
    std::vector<std::uint8_t> key;
    bool operator==(const Excluded&) const = default;
};
struct Unbounded {
    bool operator==(const Unbounded&) const = default;
};
}  // namespace lock_bound

// One end of a locked key range.
using LockBound = std::variant<lock_bound::Included, lock_bound::Excluded, lock_bound::Unbounded>;

namespace lock_target {
struct Row {
    std::uint64_t table_id = 0;
    std::uint64_t row_id = 0;
    bool operator==(const Row&) const = default;
};
struct Key {
    std::uint64_t table_id = 0;
    std::vector<std::uint8_t> key;
    bool operator==(const Key&) const = default;
};
struct Range {
    std::uint64_t table_id = 0;
    LockBound low;
    LockBound high;
    bool operator==(const Range&) const = default;
};
struct Barrier {
    std::string name;
    bool operator==(const Barrier&) const = default;
};
}  // namespace lock_target

using LockTarget = std::variant<lock_target::Row, lock_target::Key, lock_target::Range, lock_target::Barrier>;

struct LockTargetHash {
    std::size_t operator()(const LockTarget& target) const;
};

// The barrier that serialises catalog changes against commit preparation.
LockTarget schema_barrier_target();

// The form messages show: Row { table_id: 3, row_id: 17 },
// Key { table_id: 3, key: [1, 2] },
// Range { table_id: 3, low: Included([1]), high: Unbounded },
// Barrier { name: "schema" }.
std::string lock_target_debug(const LockTarget& target);

}  // namespace rerazuder::core
