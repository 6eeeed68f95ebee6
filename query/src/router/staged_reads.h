#pragma once

// What a staging says about the rows it will write, for the statements that
// must see their transaction's own writes (INSERT ... ON CONFLICT, UPDATE,
// DELETE) and for the summaries a writing statement reports.
//
// A `StagedRowView` indexes one table's operations by one key column in a
// single pass, newest operation winning: a `Put` stages the row its key
// cell names; a `Delete` removes a committed row by its row id; a `Truncate`
// removes every row, committed or staged before it. It keeps positions, not
// rows, so a spilled staging's rows stay on disk until asked for.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/include/schema.h"
#include "query/src/records/query_error.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query {

// A key cell's index form, as the engine's primary-key lookups match it.
std::string index_key(const core::Value& value);

// The staging's word on one row.
struct StagedRow {
    enum class State : std::uint8_t {
        NotStaged,  // nothing staged touches it: the committed row, if any, stands
        Present,    // the newest operation is a Put of it, at `put`
        Removed,    // deleted or truncated after any Put of it: no row
    };
    State state = State::NotStaged;
    StagedOpPosition put;
    // A Delete of the committed row is staged (a Present row is then the
    // Put of an update pair, and the committed row is not deleted again).
    bool committed_deleted = false;
};

class StagedRowView {
public:
    // Reads `staging` once for the operations on `table`; `key_column` is the
    // column id the key values are matched on.
    // Without a key column (a table without primary key) every Put is a row
    // of its own.
    [[nodiscard]] static QueryResult<StagedRowView> build(const StagedOperations& staging, std::string table,
                                                          std::optional<std::uint16_t> key_column);

    // Folds in what was appended to `staging` since the view was built or
    // last caught up (a statement's own rows as it stages them). After the
    // staging was rolled back, build the view again.
    [[nodiscard]] QueryResult<void> catch_up(const StagedOperations& staging);

    // The row whose key is `key`; `committed_row_id` is the row id of the
    // committed row holding that key, when there is one.
    StagedRow find(const core::Value& key, std::optional<std::uint64_t> committed_row_id) const;
    // Whether a staged Delete or Truncate removed the committed row.
    bool committed_removed(std::uint64_t row_id) const { return truncated_ || deletes_.contains(row_id); }
    // Every row the staging adds, newest Put per key, in staging order: the
    // Put's position and its key's index bytes.
    std::vector<std::pair<std::string, StagedOpPosition>> staged_puts() const;
    // The cells of a Present row, read back from the staging.
    [[nodiscard]] static QueryResult<core::RowCells> cells_of(const StagedOperations& staging,
                                                              const StagedRow& row);

private:
    StagedRowView(std::string table, std::optional<std::uint16_t> key_column)
        : table_(std::move(table)), key_column_(key_column) {}
    void fold(const core::PendingSqlOp& op, StagedOpPosition at);
    void clear();

    struct Put {
        std::uint64_t ordinal = 0;
        StagedOpPosition at;
    };
    std::string table_;
    std::optional<std::uint16_t> key_column_;
    // By the key cell's index bytes (by the ordinal without a key column).
    std::unordered_map<std::string, Put> puts_;
    // Newest Delete's ordinal by row id.
    std::unordered_map<std::uint64_t, std::uint64_t> deletes_;
    bool truncated_ = false;
    // How far the staging has been read, and whether it was spilled then:
    // positions read in memory do not locate a spilled frame.
    std::uint64_t read_count_ = 0;
    std::optional<StagedOpPosition> last_read_;
    bool read_spilled_ = false;
};

}  // namespace rerazuder::query
