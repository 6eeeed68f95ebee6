#pragma once

// The table's own staged writes, waiting for its next commit: rows, each
// with whether it is a fresh insert whose key nobody else owns, deletions
// by row id, and whether a truncate goes first. Every row a commit logs
// names a row id the table never used: recovery takes a repeated row id in
// the log for damage, so logging one would leave the database unable to
// open. A new version of a row is a deletion of its id plus an insert under
// a fresh one.

#include <cstdint>
#include <utility>
#include <vector>

#include "core/src/error.h"
#include "core/src/row.h"

namespace rerazuder::core {

// Staged writes taken out for a commit.
struct StagedWrites {
    std::vector<Row> rows;
    bool rows_fresh = false;  // rows present, every one a fresh insert
    std::vector<uint64_t> deletions;
    bool truncate = false;
};

class TableStaging {
public:
    const std::vector<Row>& rows() const { return rows_; }
    const std::vector<uint64_t>& deletions() const { return deletions_; }
    // Whether a truncate is staged; it applies before the rows and deletions.
    bool truncates() const { return truncate_; }
    bool empty() const { return rows_.empty() && deletions_.empty() && !truncate_; }
    // Whether every staged row is a fresh insert, so the commit skips key
    // checks; false with no row.
    bool all_rows_fresh() const;

    void stage_row(Row row) { stage(std::move(row), false); }
    // A row known to be a fresh insert whose key nobody else owns.
    void stage_fresh_row(Row row) { stage(std::move(row), true); }
    void stage_rows(std::vector<Row> rows);
    void stage_deletion(uint64_t row_id) { deletions_.push_back(row_id); }
    void stage_deletions(const std::vector<uint64_t>& row_ids);
    void stage_truncate() { truncate_ = true; }

    // Moves the staged writes out, leaving nothing staged.
    StagedWrites take();
    void clear() { *this = TableStaging{}; }

    // Fails with InvalidArgument naming the first staged row whose id is
    // below `next_row_id` or repeats an earlier staged row's id.
    Result<void> check_row_ids_fresh(uint64_t table_id, uint64_t next_row_id) const;

private:
    void stage(Row row, bool fresh) {
        rows_.push_back(std::move(row));
        fresh_.push_back(fresh);
    }

    std::vector<Row> rows_;
    std::vector<bool> fresh_;  // one per row
    std::vector<uint64_t> deletions_;
    bool truncate_ = false;
};

}  // namespace rerazuder::core
