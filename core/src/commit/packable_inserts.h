#pragma once

// Inserts staged from cells their caller fills again for each row, so that
// a load's rows held packed (staged_insert_pack.h) cost no cell allocation:
// the kit's new rows. A header of its own, beside upserts.h, which names the
// rest of the insert staging.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/src/commit/core_transaction.h"
#include "core/src/error.h"

namespace rerazuder::core {

// As stage_insert, for a caller that fills `cells` again for its next row:
// a row that gains no cell, of a table whose new rows may be held packed
// (staged_insert_pack.h), is staged as stage_inserts stages it and, when
// packed, left in `cells`; any other row is staged as stage_insert stages it
// and moved out.
Result<void> stage_packable_insert(CoreTransaction& txn, std::string_view table, std::vector<Cell>& cells);

// Tells the transaction that a batch of `rows` inserts into `table` is
// staged next, as one stretch: when its first rows tell that it would pass
// the spill threshold well, rows it may hold packed are packed from those
// first rows on, rather than listed until the row that passes it. A batch
// that ends short of the threshold is listed again at the commit.
void expect_insert_batch(CoreTransaction& txn, std::string_view table, std::size_t rows);

// A batch's rows handed to the transaction's packed inserts one at a time,
// from cells the caller fills again for each: judged once for the batch as
// stage_inserts judges its rows, without the table's lock per row.
class PackedInsertAppender {
public:
    // None unless the transaction packs a stretch of inserts into `table`
    // that ends its write list and stage_inserts, given rows of `columns`
    // now, would pack them.
    static std::optional<PackedInsertAppender> open(CoreTransaction& txn, std::string_view table,
                                                    const std::vector<std::uint16_t>& columns);

    // Packs the row as stage_inserts would (the cells stay the caller's);
    // false, staging nothing, when it would list it, and from then on, so
    // that the rows keep their order when the caller stages the rest.
    bool append(std::span<const Cell> cells);

private:
    PackedInsertAppender(CoreTransaction& txn, std::uint64_t table_id) : txn_(&txn), table_id_(table_id) {}

    CoreTransaction* txn_;
    std::uint64_t table_id_;
    bool spent_ = false;
};

}  // namespace rerazuder::core
