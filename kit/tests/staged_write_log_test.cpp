#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/src/txn/staged_write.h"

namespace rerazuder::kit {
namespace {

std::string shown(const StagedWrite& write) {
    return std::visit(
        [](const auto& w) -> std::string {
            using W = std::decay_t<decltype(w)>;
            if constexpr (std::is_same_v<W, staged::Insert>) return "insert " + w.table + " " + std::to_string(w.row.size());
            if constexpr (std::is_same_v<W, staged::Update>) {
                return "update " + w.table + " " + w.key + " " + std::to_string(w.row_id) + " " + std::to_string(w.row.size());
            }
            if constexpr (std::is_same_v<W, staged::Delete>) return "delete " + w.table + " " + w.key;
            if constexpr (std::is_same_v<W, staged::Truncate>) return "truncate " + w.table;
        },
        write);
}

std::vector<std::string> shown(const std::vector<StagedWrite>& writes) {
    std::vector<std::string> out;
    for (const StagedWrite& write : writes) out.push_back(shown(write));
    return out;
}

// Writes of every kind over several tables read back in order, with their
// tables, keys and row ids and without rows; dropping the last ones (keyed
// and not) and clearing leave the log as if they were never added.
TEST(StagedWriteLogTest, KeepsTheWritesInOrderWithoutTheirRows) {
    platform::json::JsonObject row;
    row.insert("id", platform::json::JsonValue(int64_t{1}));
    StagedWriteLog log;
    log.add(staged::Truncate{"a"});
    log.add_insert("b");
    log.add(staged::Insert{"a", row});
    log.add(staged::Update{"b", "i:1", row, 42});
    log.add(staged::Delete{"c", "s:x"});
    log.reserve(10);
    log.add_insert("c");
    const std::vector<std::string> all = {"truncate a", "insert b 0", "insert a 0", "update b i:1 42 0", "delete c s:x",
                                          "insert c 0"};
    EXPECT_EQ(shown(log.writes()), all);
    EXPECT_EQ(log.size(), all.size());
    log.drop_last(3);
    log.add(staged::Delete{"a", "i:9"});
    EXPECT_EQ(shown(log.writes()),
              (std::vector<std::string>{"truncate a", "insert b 0", "insert a 0", "delete a i:9"}));
    log.clear();
    EXPECT_TRUE(log.empty());
    log.add(staged::Update{"d", "i:2", row, 7});
    EXPECT_EQ(shown(log.writes()), (std::vector<std::string>{"update d i:2 7 0"}));
}

}  // namespace
}  // namespace rerazuder::kit
