#pragma once

// A maintenance whose rebuild always refuses, for tests that show what a
// read does when the indexes cannot be loaded.

#include <memory>

#include "core/src/table/run_range_indexes.h"

namespace rerazuder::core {

class UnavailableIndexMaintenance final : public TableIndexMaintenance {
public:
    Result<void> rebuild_table_indexes(TableEngine&) const override {
        return fail(Error::other("table index rebuild is not available"));
    }
    void publish_global_index(TableEngine&) const override {}
};

inline std::shared_ptr<const TableIndexMaintenance> unavailable_index_maintenance() {
    static const auto maintenance = std::make_shared<const UnavailableIndexMaintenance>();
    return maintenance;
}

}  // namespace rerazuder::core
