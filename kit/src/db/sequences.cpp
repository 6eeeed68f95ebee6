// Named sequences kept as rows of __kit_sequences, and the engine's own
// AUTO_INCREMENT reservation. An allocation is one engine transaction of
// its own, retried when another writer of the same row committed first.

#include <limits>
#include <thread>

#include "core/include/transaction/commit_pipeline.h"
#include "core/include/transaction/core_transaction.h"
#include "core/include/transaction/staged_row_values.h"
#include "core/include/transaction/upserts.h"
#include "core/include/transaction/write_staging.h"
#include "core/include/database/table_handle.h"
#include "core/include/database/table_lookup.h"
#include "kit/src/db/internal_tables.h"
#include "kit/src/db/kit_database.h"

namespace rerazuder::kit {

namespace {

// The first try counts too, so an allocation is retried at most 10000 times.
constexpr int kMaxAttempts = 10001;
constexpr uint16_t kSequenceName = 1, kNextValue = 2, kUpdatedAt = 3;

core::Value text_value(std::string_view text) {
    return core::Value::bytes(std::vector<uint8_t>(text.begin(), text.end()));
}

enum class Attempt : uint8_t { Done, Conflict };

}  // namespace

// Returns the first of `count` consecutive values and stores the one after the last. A new name
// with a count of 5 returns 1 and stores 6; a following call for 3 returns 6 and stores 9. A count
// of 0 returns the next value without advancing it, though the row is still rewritten.
KitResult<int64_t> KitDatabase::allocate_sequence(std::string_view name, int64_t count) const {
    // A negative count would hand the same values out again.
    if (count < 0) return kit_fail(KitError::validation("sequence count must not be negative, got " + std::to_string(count)));
    // Held over all attempts, so callers that share this lock take turns and a conflict can come
    // only from a writer that does not hold it.
    std::lock_guard lock(sequence_lock_);
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        core::CoreTransaction txn = core::begin_default_transaction(engine_);
        auto at = core::staging_read_point(txn);
        if (!at) return kit_fail(kit_error_from_core_error(at.error()));
        auto rows = scan_rows(kSequencesTable, *at);
        if (!rows) return kit_fail(std::move(rows.error()));
        // Stays 1 when no row has the name, or when its row holds no Int64 next value.
        int64_t first = 1;
        for (const core::Row& row : *rows) {
            if (row_text(row, kSequenceName) != name) continue;
            const auto next = row.columns.find(kNextValue);
            if (next != row.columns.end() && next->second.kind() == core::ValueKind::Int64) first = next->second.as_int64();
            // The old row's delete and the new row's insert are staged in one transaction, so a
            // failed commit leaves the old row in place.
            if (auto deleted = core::stage_delete_rows(txn, kSequencesTable, {row.row_id.value}); !deleted) {
                return kit_fail(kit_error_from_core_error(deleted.error()));
            }
            break;
        }
        // Subtracting from the maximum avoids the overflow that testing `first + count` could
        // cause; `count` is not negative here. The stored next value must fit as well, so a
        // sequence that stands at the maximum refuses even a count of 1.
        if (first > std::numeric_limits<int64_t>::max() - count) {
            return kit_fail(KitError::validation("sequence " + std::string(name) + " cannot hand out " +
                                                 std::to_string(count) + " values from " + std::to_string(first) +
                                                 " without passing 9223372036854775807"));
        }
        std::vector<core::Cell> cells;
        cells.push_back(core::Cell{kSequenceName, text_value(name)});
        cells.push_back(core::Cell{kNextValue, core::Value::int64(first + count)});
        cells.push_back(core::Cell{kUpdatedAt, text_value(utc_timestamp_text())});
        if (auto made = ensure_kit_internal_table(*engine_, kSequencesTable); !made) return kit_fail(std::move(made.error()));
        if (auto put = core::stage_insert(txn, kSequencesTable, std::move(cells)); !put) {
            return kit_fail(kit_error_from_core_error(put.error()));
        }
        auto committed = core::commit_transaction(txn);
        if (committed) return first;
        // Only a commit conflict is worth another try, and the last attempt reports the engine's
        // own conflict error.
        if (!committed.error().is(core::ErrorKind::Conflict) || attempt + 1 == kMaxAttempts) {
            return kit_fail(kit_error_from_core_error(committed.error()));
        }
        // The next turn begins a new transaction and scans again, because the writer that won may
        // have moved the next value.
        std::this_thread::yield();
    }
    return kit_fail(KitError::with_message(KitErrorKind::Conflict, "sequence allocation kept conflicting"));
}

// The table stays locked until the reservation has been copied into the answer. An empty optional
// from the engine is passed on as a success, not as an error.
KitResult<std::optional<int64_t>> KitDatabase::reserve_auto_inc(std::string_view table) const {
    auto handle = core::table_handle(*engine_, table);
    if (!handle) return kit_fail(kit_error_from_core_error(handle.error()));
    core::TableLockGuard guard = core::lock_table(*handle);
    auto reserved = core::reserve_auto_inc(core::table_engine_make_mut(guard));
    if (!reserved) return kit_fail(kit_error_from_core_error(reserved.error()));
    return *reserved;
}

}  // namespace rerazuder::kit
