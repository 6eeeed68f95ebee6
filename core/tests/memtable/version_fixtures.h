#pragma once

// Small builders for row versions in memtable tests.

#include <cstdint>
#include <optional>
#include <ostream>

#include "core/src/memtable/row_version.h"

namespace rerazuder::core::test {

// `tag` is stored in column 1 so that tests can tell equal keys apart.
inline RowVersion version(uint64_t row_id, uint64_t epoch, int64_t tag = 0,
                          std::optional<types::HlcTimestamp> ts = std::nullopt, bool deleted = false) {
    RowVersion v;
    v.row.row_id = RowId{row_id};
    v.row.committed_epoch = epoch;
    v.row.columns.emplace(1, Value::int64(tag));
    v.row.deleted = deleted;
    v.commit_ts = ts;
    return v;
}

inline int64_t tag_of(const RowVersion& v) {
    const auto it = v.row.columns.find(1);
    return it == v.row.columns.end() ? -1 : it->second.as_int64();
}

inline types::HlcTimestamp hlc(uint64_t physical, uint32_t logical = 0, uint32_t node = 0) {
    return {physical, logical, node};
}

}  // namespace rerazuder::core::test

namespace rerazuder::core {

// Readable failure output: "(row, epoch, tag, ts, deleted)".
inline void PrintTo(const RowVersion& v, std::ostream* os) {
    *os << "(" << v.row_id() << ", " << v.epoch() << ", tag " << test::tag_of(v);
    if (v.commit_ts) *os << ", ts " << v.commit_ts->physical_micros << "." << v.commit_ts->logical;
    if (v.row.deleted) *os << ", deleted";
    *os << ")";
}

}  // namespace rerazuder::core
