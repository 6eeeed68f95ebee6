#pragma once

// The plain records that a run's readers answer with: where a visible version
// lies, what a probe of it says, the decoded system columns, per-row-id
// summaries and the visible rows of a scan.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/src/value.h"
#include "types/src/hlc/hlc_timestamp.h"

namespace rerazuder::core {

// A commit timestamp cell counts only when it is Bytes of exactly 16 bytes:
// physical micros u64, logical u32, node tie-breaker u32, little-endian.
std::optional<types::HlcTimestamp> hlc_from_bytes(std::span<const uint8_t> bytes);
std::optional<types::HlcTimestamp> hlc_from_cell(const std::optional<Value>& cell);
std::optional<types::HlcTimestamp> hlc_from_value(const Value& value);

struct VersionLocation {
    std::optional<types::HlcTimestamp> commit_hlc;
    uint64_t epoch = 0;
    uint64_t page = 0;   // index of the page in the row-id column
    uint64_t index = 0;  // index within that page

    bool operator==(const VersionLocation&) const = default;
};

struct CellProbe {
    uint64_t epoch = 0;
    bool deleted = false;
    std::optional<Value> value;  // none when the run has no such column
};

struct VersionProbe {
    std::optional<types::HlcTimestamp> commit_hlc;
    uint64_t epoch = 0;
    bool deleted = false;

    bool operator==(const VersionProbe&) const = default;
};

struct ValueProbe {
    VersionProbe version;
    std::optional<Value> value;  // none when the run has no such column
};

// The system columns of a whole run, in position order.
struct SystemColumns {
    std::vector<int64_t> row_ids;
    std::vector<uint64_t> epochs;
    std::vector<uint8_t> deleted;  // non-zero for a deletion marker
};

// What a run holds of one row id across its versions.
struct RowIdSummary {
    std::optional<types::HlcTimestamp> min_hlc;
    std::optional<types::HlcTimestamp> max_hlc;
    uint64_t min_epoch = 0;
    uint64_t max_epoch = 0;
    bool any_without_hlc = false;

    bool operator==(const RowIdSummary&) const = default;
};

// The visible rows of a run: ascending positions and the row id at each.
struct RunScan {
    std::vector<uint64_t> positions;
    std::vector<uint64_t> row_ids;
};

}  // namespace rerazuder::core
