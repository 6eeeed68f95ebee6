#pragma once

// A small table whose versions lie in a sorted run, the mutable run and the
// memtable, with old versions and tombstones in each, and a brute-force
// model of the rows a reader sees: the greatest visible epoch of each row id
// over every store, kept when it is no tombstone.

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "core/tests/table/table_fixture.h"
#include "core/src/table/table_internals.h"

namespace rerazuder::core::testing {

class LayeredTable {
public:
    // Row ids 1..`row_ids`, values in [0, `value_range`), epochs 1..20.
    LayeredTable(uint64_t seed, uint64_t row_ids, uint64_t value_range) {
        std::mt19937_64 rng(seed);
        run_ = random_store(rng, row_ids, value_range);
        mutable_run_ = random_store(rng, row_ids, value_range);
        memtable_ = random_store(rng, row_ids, value_range);
        fixture.in_new_run(run_);
        fixture.in_mutable_run(mutable_run_);
        fixture.in_memtable(memtable_);
    }

    const TableEngine& table() const { return fixture.table; }

    // The rows visible at `epoch`, ascending by row id: column 1 the row id,
    // column 2 the value.
    std::vector<Row> visible_at(uint64_t epoch) const {
        std::map<uint64_t, std::pair<uint64_t, std::optional<int64_t>>> newest;
        for (const auto* store : {&memtable_, &mutable_run_, &run_}) {
            for (const V& v : *store) {
                if (v.epoch > epoch) continue;
                auto it = newest.find(v.row_id);
                if (it == newest.end() || v.epoch > it->second.first) newest[v.row_id] = {v.epoch, v.value};
            }
        }
        std::vector<Row> rows;
        for (const auto& [id, chosen] : newest) {
            if (!chosen.second) continue;
            Row row;
            row.row_id = RowId{id};
            row.columns[1] = Value::int64(static_cast<int64_t>(id));
            row.columns[2] = Value::int64(*chosen.second);
            rows.push_back(std::move(row));
        }
        return rows;
    }

    TableFixture fixture;

private:
    static std::vector<V> random_store(std::mt19937_64& rng, uint64_t row_ids, uint64_t value_range) {
        std::map<std::pair<uint64_t, uint64_t>, V> unique;  // one version per key within a store
        for (uint64_t i = 0; i < row_ids * 3 / 2; ++i) {
            const uint64_t id = 1 + rng() % row_ids;
            const uint64_t epoch = 1 + rng() % 20;
            std::optional<int64_t> value;
            if (rng() % 5 != 0) value = static_cast<int64_t>(rng() % value_range);
            unique[{id, epoch}] = V{id, epoch, value};
        }
        std::vector<V> out;
        for (auto& [key, v] : unique) out.push_back(v);
        std::shuffle(out.begin(), out.end(), rng);
        return out;
    }

    std::vector<V> run_, mutable_run_, memtable_;
};

// The same cells, ignoring the stamps a store adds.
inline std::vector<std::pair<uint64_t, ColumnMap>> ids_and_cells(const std::vector<Row>& rows) {
    std::vector<std::pair<uint64_t, ColumnMap>> out;
    for (const Row& row : rows) out.emplace_back(row.row_id.value, row.columns);
    return out;
}

// A live version with arbitrary cells, placed in the memtable.
inline void put_cells(TableEngine& table, uint64_t row_id, uint64_t epoch, ColumnMap cells) {
    RowVersion version;
    version.row.row_id = RowId{row_id};
    version.row.committed_epoch = epoch;
    version.row.columns = std::move(cells);
    memtable_put(table.mutable_memory(table_internal).memtable, std::move(version));
}

}  // namespace rerazuder::core::testing
