#include <gtest/gtest.h>

#include <random>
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

// Inserts one after another into one table share an entry: over random
// runs of inserts into two tables (each way of adding one), other writes
// between them and drops of the last writes that end inside a run, at its
// start or across several entries, the log reads as the plain list of the
// writes.
TEST(StagedWriteLogTest, RunsOfInsertsReadAsTheirWrites) {
    std::mt19937 random(3);
    StagedWriteLog log;
    std::vector<std::string> model;
    for (int step = 0; step < 4000; ++step) {
        const std::string table = random() % 3 == 0 ? "b" : "a";
        switch (random() % 12) {
            case 0: {
                const std::size_t count = model.empty() ? 0 : random() % (model.size() + 1);
                log.drop_last(count);
                model.resize(model.size() - count);
                break;
            }
            case 1: log.add(staged::Delete{table, "i:" + std::to_string(step)}), model.push_back("delete " + table + " i:" + std::to_string(step)); break;
            case 2: log.add(staged::Truncate{table}), model.push_back("truncate " + table); break;
            case 3: log.add(staged::Insert{table, {}}), model.push_back("insert " + table + " 0"); break;
            case 4: log.add_insert(table), model.push_back("insert " + table + " 0"); break;
            default: {
                const int run = static_cast<int>(random() % 6);
                const std::uint32_t index = log.table_index(table);
                for (int i = 0; i < run; ++i) log.add_insert(index), model.push_back("insert " + table + " 0");
            }
        }
        ASSERT_EQ(log.size(), model.size()) << step;
        ASSERT_EQ(log.empty(), model.empty()) << step;
        if (step % 50 == 0) {
            ASSERT_EQ(shown(log.writes()), model) << step;
        }
    }
    EXPECT_EQ(shown(log.writes()), model);
}

}  // namespace
}  // namespace rerazuder::kit
