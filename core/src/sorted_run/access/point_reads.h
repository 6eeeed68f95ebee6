#pragma once

// Point reads of one row id in an opened run at a read point. Every reader
// chooses between the versions of the row id with the memtable's rule
// (is_visible, is_strictly_newer): of equally new versions the later
// position wins. Pages a point read decodes stay in the run's memo, so
// later reads of the same run decode nothing again.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "core/src/error.h"
#include "core/src/memtable/read_point.h"
#include "core/src/memtable/row_version.h"
#include "core/src/sorted_run/kept_page.h"
#include "core/src/sorted_run/sorted_run.h"
#include "core/src/value.h"
#include "types/include/hlc.h"

namespace rerazuder::core {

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

// Whether page `page_seq` of a unique-row-id run holds every row id between
// its bounds, each once (the bounds span exactly its row count): an id's
// place in it is then its distance from the first, found without the page of
// ids. Such a run's ids ascend strictly: its writer refuses a repeated id,
// and validate_rows holds every page to that and to its bounds.
bool row_ids_consecutive(const SortedRun& run, uint64_t page_seq);

Result<std::optional<VersionLocation>> find_visible_version(const SortedRun& run, uint64_t row_id,
                                                            const SnapshotStamp& at);
// Asks for the cache lines of every cell of the row id's likely first version
// at once, before a point read reads any: its page by the pages' id bounds,
// its place as if the page's ids were dense between them (exact for a page of
// consecutive ids). Only a hint: a wrong guess costs the memory reads it
// asked for, and nothing read later depends on it; pages the memo lacks are
// decoded and kept, and a failure to decode is left for the read to report.
// Only the columns a reader asks for are asked for (and decoded, where the
// memo lacks their page): a lone read of a few columns decodes no page of
// the others. The place guessed, and the pages asked of the first of those
// columns, so that a reader of that place need not find them again.
struct LikelyVersion {
    static constexpr std::size_t kKeptColumns = 16;

    uint64_t page = 0;
    uint64_t index = 0;
    // The place is the id's one version: its page holds consecutive ids of
    // a unique-row-id run.
    bool exact = false;
    // The kept pages of the epochs (none when the run's epoch is assigned
    // or the page holds one, SortedRun::page_single_epoch) and of the commit timestamps,
    // where the run has them (none when the page holds one). Where the place
    // is exact, these and the columns' pages below may hold only the row
    // there (SortedRun::kept_page_for_row): read them there alone, their
    // columns at KeptPage::place.
    const KeptPage* epochs = nullptr;
    const KeptPage* hlcs = nullptr;
    // By position among the columns asked for: the kept page of that
    // column's cell at the place; null where the run lacks the column,
    // reads its cell another way, or could not decode the page, and past
    // kKeptColumns.
    std::array<const KeptPage*, kKeptColumns> columns{};
};
// None when no page reaches the id.
std::optional<LikelyVersion> prefetch_likely_version(const SortedRun& run, uint64_t row_id,
                                                     std::span<const uint16_t> column_ids);
// find_visible_version after prefetch_likely_version guessed `likely` for
// the same run and id: an exact guess is judged where it stands, without
// searching the pages again.
Result<std::optional<VersionLocation>> find_visible_version(const SortedRun& run, uint64_t row_id,
                                                            const SnapshotStamp& at, const LikelyVersion& likely);

// Asks for the cache lines of the page's row `row`'s slot (its offset, for
// bytes) and, unless every row holds a value, its validity byte in a kept
// page; nothing for a row the page does not hold.
void prefetch_page_cell(const KeptPage& page, std::size_t row);

Result<std::optional<ValueProbe>> probe_value(const SortedRun& run, uint64_t row_id, const SnapshotStamp& at,
                                              uint16_t column_id);
Result<std::optional<VersionProbe>> probe_version(const SortedRun& run, uint64_t row_id, const SnapshotStamp& at);
Result<RowVersion> read_row_at(const SortedRun& run, uint64_t page, uint64_t index_in_page);
// The row version find_visible_version located for `row_id`: as read_row_at,
// but the id, epoch and timestamp the search already read are not read again.
Result<RowVersion> read_version_at(const SortedRun& run, uint64_t row_id, const VersionLocation& location);

}  // namespace rerazuder::core
