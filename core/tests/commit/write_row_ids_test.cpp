#include "core/src/commit/write_row_ids.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rerazuder::core {
namespace {

using Ids = std::deque<std::uint64_t>;

StagedWrite insert(std::uint64_t table_id, std::int64_t key) {
    return StagedWrite{table_id, staged_op::Insert{{Cell{1, Value::int64(key)}}}};
}

TEST(WriteRowIdsTest, EachWriteTakesItsOwnTheFoundOrTheNextReservedId) {
    struct Case {
        std::string name;
        StagedWrite write;
        std::optional<std::uint64_t> found;
        std::optional<Ids> queue;  // of table 3; none: absent
        std::optional<std::uint64_t> id;
        std::optional<Ids> queue_after;
    };
    const std::vector<Case> cases = {
        {"delete names its row", {3, staged_op::Delete{40}}, 7, Ids{100}, std::nullopt, Ids{100}},
        {"update names its row", {3, staged_op::Update{{}, {}, 41}}, 7, Ids{100}, std::nullopt, Ids{100}},
        {"truncate writes no row", {3, staged_op::Truncate{}}, std::nullopt, Ids{100}, std::nullopt, Ids{100}},
        {"lookup hit", insert(3, 1), 7, Ids{100, 101}, 7, Ids{100, 101}},
        {"queue front", insert(3, 1), std::nullopt, Ids{100, 101}, 100, Ids{101}},
        {"empty queue", insert(3, 1), std::nullopt, Ids{}, std::nullopt, Ids{}},
        {"absent queue", insert(3, 1), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        std::map<std::uint64_t, Ids> reserved = {{8, Ids{500}}};
        if (c.queue) reserved[3] = *c.queue;
        const std::vector<StagedWrite> writes = {c.write};
        const auto ids = resolve_write_row_ids(writes, [&](const StagedWrite&) { return c.found; }, reserved);
        ASSERT_EQ(ids.size(), 1u) << c.name;
        EXPECT_EQ(ids[0], c.id) << c.name;
        const auto queue = reserved.find(3);
        EXPECT_EQ(queue == reserved.end() ? std::nullopt : std::optional<Ids>(queue->second), c.queue_after)
            << c.name;
        EXPECT_EQ(reserved.at(8), Ids{500}) << c.name;  // another table's queue is never touched
    }
}

// Over a write set, the queue of each table is taken from the front in write
// order, and a found row spares the queue.
TEST(WriteRowIdsTest, QueuesAreConsumedInWriteOrderPerTable) {
    const std::vector<StagedWrite> writes = {insert(3, 1), insert(8, 2), {3, staged_op::Delete{9}},
                                             insert(3, 3), insert(3, 4), insert(3, 5)};
    std::map<std::uint64_t, Ids> reserved = {{3, Ids{100, 101}}, {8, Ids{500}}};
    const auto lookup = [](const StagedWrite& write) -> std::optional<std::uint64_t> {
        const auto& cells = std::get<staged_op::Insert>(write.op).cells;
        if (cells[0].value == Value::int64(3)) return 77;
        return std::nullopt;
    };
    const auto ids = resolve_write_row_ids(writes, lookup, reserved);
    const std::vector<std::optional<std::uint64_t>> expected = {100, 500, std::nullopt, 77, 101, std::nullopt};
    EXPECT_EQ(ids, expected);
    EXPECT_TRUE(reserved.at(3).empty());
    EXPECT_TRUE(reserved.at(8).empty());
}

}  // namespace
}  // namespace rerazuder::core
