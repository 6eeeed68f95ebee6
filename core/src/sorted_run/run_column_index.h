#pragma once

// Where each column of an opened run sits: its entry in the run's column
// directory and its place in the run's schema, found by id in constant time.
// A point read asks for a dozen columns of one row; walking the directory
// and the schema for each ask cost more than reading the cells. Built once
// when the run opens, from the directory and schema it then keeps.

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/src/sorted_run/run_format.h"
#include "core/src/sorted_run/run_records.h"
#include "core/src/sorted_run/run_schema.h"

namespace rerazuder::core {

// Types whose cells are read from one decoded page; the rest come from the
// run's whole-column values.
bool is_page_native(const TypeId& type);

class RunColumnIndex {
public:
    static constexpr uint32_t kAbsent = 0xFFFFFFFF;

    RunColumnIndex() = default;
    RunColumnIndex(const ColumnDirectory& directory, const RunSchema& schema);

    // The index of the column's directory entry; kAbsent when the run lacks it.
    uint32_t entry(uint16_t column_id) const { return slot(column_id).entry; }
    // The column's position in the schema (the first with the id); kAbsent
    // when the schema lacks it.
    uint32_t schema_position(uint16_t column_id) const { return slot(column_id).schema; }
    // Whether the column's type (its schema type; Bytes for a column the
    // schema lacks) is read cell by cell from one decoded page: judged once
    // here, as a point read asks it for every cell.
    bool page_native(uint16_t column_id) const { return slot(column_id).page_native; }

private:
    // User column ids below this are held in a table indexed by id; any
    // other user id is looked up among the few listed apart.
    static constexpr std::size_t kDenseIds = 1024;
    static constexpr std::size_t kSystemColumns = kRowIdColumn - kCommitHlcColumn + 1;

    struct Slot {
        uint32_t entry = kAbsent;
        uint32_t schema = kAbsent;
        bool page_native = true;
    };

    // The system columns are held by their distance above the lowest system
    // id.
    const Slot& slot(uint16_t column_id) const {
        if (column_id < dense_.size()) return dense_[column_id];
        if (const auto system = static_cast<uint16_t>(column_id - kCommitHlcColumn); system < kSystemColumns) {
            return system_[system];
        }
        return far(column_id);
    }
    const Slot& far(uint16_t column_id) const;
    Slot& slot_for(uint16_t column_id);

    std::vector<Slot> dense_;
    std::array<Slot, kSystemColumns> system_{};
    std::vector<std::pair<uint16_t, Slot>> sparse_;
};

}  // namespace rerazuder::core
