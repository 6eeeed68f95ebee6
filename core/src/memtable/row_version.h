#pragma once

// A row version as the in-memory layers keep it: the stored row plus the
// commit timestamp of the transaction that wrote it. The timestamp lives in
// memory only; versions read back from the log or from runs have none.

#include <compare>
#include <cstdint>
#include <optional>

#include "core/src/row.h"
#include "types/include/hlc.h"

namespace rerazuder::core {

// (row_id, committed_epoch), both unsigned: the order of every in-memory layer.
struct VersionKey {
    uint64_t row_id = 0;
    uint64_t epoch = 0;

    friend constexpr auto operator<=>(const VersionKey&, const VersionKey&) = default;
};

struct RowVersion {
    Row row;
    std::optional<types::HlcTimestamp> commit_ts;

    uint64_t row_id() const { return row.row_id.value; }
    uint64_t epoch() const { return row.committed_epoch; }
    VersionKey key() const { return {row.row_id.value, row.committed_epoch}; }

    friend bool operator==(const RowVersion&, const RowVersion&) = default;
};

}  // namespace rerazuder::core
