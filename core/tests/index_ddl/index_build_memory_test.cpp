// The memory an online ANN build reserves before it reads its rows into a
// graph: a table of 100,000 vectors of 64 dimensions fits the budget a
// database opened without one has, and a refusal names what the build
// asked for, the budget it asked within and what others hold already; once
// the rows are let go the reservation covers the graph alone.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/src/memory_governor/memory_reservation.h"
#include "core/tests/index_ddl/index_ddl_fixture.h"

namespace rerazuder::core::index_ddl_test {
namespace {

IndexDef dense_ann_on_embedding() {
    AnnOptions ann;
    ann.quantization = AnnQuantization::dense();
    IndexDef def;
    def.name = "embedding_ann";
    def.column_id = 2;
    def.kind = IndexKind::Ann;
    def.options.ann = ann;
    return def;
}

// The key and an embedding of `dim` components, as the build reads them.
std::vector<ColumnDef> vector_columns(uint32_t dim) {
    auto column = [](uint16_t id, const char* name, TypeId type) {
        ColumnDef def;
        def.id = id;
        def.name = name;
        def.ty = std::move(type);
        return def;
    };
    return {column(1, "id", TypeId(TypeKind::Int64)), column(2, "embedding", TypeId::embedding(dim))};
}

BuildRows vector_rows(std::size_t count, uint32_t dim) {
    BuildRows rows;
    const std::vector<float> v(dim, 0.125f);
    for (std::uint64_t id = 1; id <= count; ++id) {
        Row row;
        row.row_id = RowId{id};
        row.committed_epoch = 1;
        row.columns.insert_or_assign(1, Value::int64(static_cast<int64_t>(id)));
        if (dim != 0) row.columns.insert_or_assign(2, Value::embedding(v));
        rows.push_back(std::move(row));
    }
    return rows;
}

const MemoryGovernor& governor_of(const Database& database) { return *database.core().services().memory_governor; }

TEST_F(IndexDdlFixture, AHundredThousandVectorsFitTheDefaultBudgetAndTheReservationIsHeldAndGivenBack) {
    IndexBuildWork work = create_work(dense_ann_on_embedding());
    const std::uint64_t before = governor_of(*database_).class_used(MemoryClass::Compaction);
    BuildRows rows = vector_rows(100000, 64);
    auto reserved = reserve_index_build_memory(*database_, work, vector_columns(64), rows);
    ASSERT_TRUE(reserved.has_value()) << reserved.error().text();
    ASSERT_TRUE(work.memory_reservation.has_value());
    // Above the raw vectors and the rows' copy, well below the budget.
    EXPECT_GT(work.memory_reservation->bytes(), std::uint64_t{100000} * 64 * 4 * 3);
    EXPECT_LT(work.memory_reservation->bytes(), std::uint64_t{300} << 20);
    EXPECT_EQ(governor_of(*database_).class_used(MemoryClass::Compaction), before + work.memory_reservation->bytes());
    // Once the build lets its rows go, the graph alone: above the raw
    // vectors, below what the rows and the graph took together.
    const std::uint64_t with_rows = work.memory_reservation->bytes();
    keep_built_index_memory(work, vector_columns(64), 100000);
    EXPECT_GT(work.memory_reservation->bytes(), std::uint64_t{100000} * 64 * 4);
    EXPECT_LT(work.memory_reservation->bytes(), with_rows - std::uint64_t{100000} * 64 * 4);
    EXPECT_EQ(governor_of(*database_).class_used(MemoryClass::Compaction), before + work.memory_reservation->bytes());
    work.release();
    EXPECT_EQ(governor_of(*database_).class_used(MemoryClass::Compaction), before);
}

TEST_F(IndexDdlFixture, ARefusedBuildNamesItsRequestTheBudgetAndWhatIsAlreadyReserved) {
    // Others hold 100 MiB; vectors of 65,536 dimensions over 4,000 rows ask
    // for more than the whole budget.
    auto held = MemoryReservation::reserve(database_->core().services().memory_governor,
                                           MemoryClass::QueryExecution, std::uint64_t{100} << 20);
    ASSERT_TRUE(held.has_value());
    const std::uint64_t reserved_by_others = governor_of(*database_).global_used();
    IndexBuildWork work = create_work(dense_ann_on_embedding());
    BuildRows rows = vector_rows(4000, 0);
    auto refused = reserve_index_build_memory(*database_, work, vector_columns(65536), rows);
    ASSERT_FALSE(refused.has_value());
    EXPECT_FALSE(work.memory_reservation.has_value());
    const MemoryGovernorConfig& config = governor_of(*database_).config();
    // A database opened without a budget: the budget every class but the
    // floor's own ones asks within.
    const std::uint64_t budget = config.max_bytes - config.reserved_floor_bytes;
    const std::string& text = refused.error().text();
    const std::string prefix = "index build memory: requested ";
    ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
    const std::uint64_t requested = std::strtoull(text.c_str() + prefix.size(), nullptr, 10);
    EXPECT_GT(requested, budget);
    EXPECT_EQ(text, fmt::format("index build memory: requested {} bytes, budget {} bytes, already reserved {} bytes",
                                requested, budget, reserved_by_others));
    EXPECT_EQ(governor_of(*database_).global_used(), reserved_by_others);
}

}  // namespace
}  // namespace rerazuder::core::index_ddl_test
