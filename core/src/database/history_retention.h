#pragma once

// The history-retention window: how many epochs before the visible one stay
// readable, and the floor below which none is, kept in memory (EpochPins) and
// in `_meta/history_retention` (its layout in docs/formats.md), which is
// always replaced whole.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/src/database/database_core.h"
#include "core/src/durable_file/durable_dir.h"
#include "core/src/error.h"
#include "core/src/durable_file/meta_dir.h"

namespace rerazuder::core {

inline constexpr std::string_view kHistoryRetentionPath = "_meta/history_retention";
// The file is never longer than this; a longer one is refused unread.
inline constexpr std::uint64_t kHistoryRetentionMaxBytes = 128;

// The window as stored: the retention in epochs and the floor, the epoch
// from which that retention applies.
struct HistoryRetentionSetting {
    std::uint64_t retention = 0;
    std::uint64_t floor = 0;

    bool operator==(const HistoryRetentionSetting&) const = default;
};

// The stored window of the root, as an open loads it; without the file
// {0, db_epoch}. The file holds two unsigned decimal numbers with any
// Unicode white space between and around them, and a floor not above
// `db_epoch`. Errors: Io; ResourceLimitExceeded "history retention bytes"
// for a file over 128 bytes; Other "history retention length changed while
// reading", "history retention encoding: {}", "history retention file is
// empty", "history retention epochs: {}", "history retention start is
// missing", "history retention start: {}", "history retention file has
// trailing fields or a future start epoch". A refusal names the file.
Result<HistoryRetentionSetting> read_history_retention(const DurableDir& root, std::uint64_t db_epoch);
// The same through the open's `_meta`.
Result<HistoryRetentionSetting> read_history_retention(const MetaDir& meta, std::uint64_t db_epoch);

// The file's content: "100 57\n".
std::string history_retention_text(std::uint64_t retention, std::uint64_t floor);

// The retention in epochs (0: only the visible epoch is readable).
std::uint64_t history_retention_epochs(const DatabaseCore& core);
// The earliest epoch still readable now.
std::uint64_t earliest_retained_epoch(const DatabaseCore& core);

// Sets the retention to `retention` epochs under the metadata mutex. The new
// floor is the earliest epoch retained under the old setting when both the
// old and the new retention are not 0, else the visible epoch: raising the
// retention never makes readable an epoch that cleanup may already have
// dropped. The file is published first and memory follows once it is in
// place. Io when the file was not published (memory unchanged);
// CommitOutcomeUnknown at the visible epoch, "history-retention publication
// was not durable: {}", when it was moved into place but its directory could
// not be flushed (memory holds the new window).
Result<void> set_history_retention(DatabaseCore& core, std::uint64_t retention);

}  // namespace rerazuder::core
