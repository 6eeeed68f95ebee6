#include "query/src/providers/scan_plan.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "core/include/sql_reads.h"
#include "query/src/arrow/engine_to_arrow.h"
#include "query/tests/providers/provider_fixture.h"

namespace rerazuder::query::providers {
namespace {

using namespace test;

core::NativeColumn int_column(std::size_t rows) {
    core::NativeInt64 column;
    column.data.resize(rows);
    for (std::size_t i = 0; i < rows; ++i) column.data[i] = static_cast<std::int64_t>(i);
    column.validity.assign((rows + 7) / 8, 0xFF);
    return core::NativeColumn(std::move(column));
}

core::NativeColumn text_column(const std::vector<std::optional<std::string>>& values) {
    core::NativeBytes column;
    column.offsets.push_back(0);
    column.validity.assign((values.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i]) {
            column.values.insert(column.values.end(), values[i]->begin(), values[i]->end());
            column.validity[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
        }
        column.offsets.push_back(static_cast<std::uint32_t>(column.values.size()));
    }
    return core::NativeColumn(std::move(column));
}

arrow::SchemaRef schema_of(std::vector<core::ColumnDef> columns) { return arrow::arrow_schema_for_columns(columns); }

// The row count of every batch, or the first error's text.
std::string batch_rows(ScanPlan& plan) {
    auto stream = plan.execute(0, nullptr);
    if (!stream) return "error: " + to_string(stream.error());
    std::string out;
    while (true) {
        auto batch = (*stream)->next();
        if (!batch) return out + "error: " + to_string(batch.error());
        if (!*batch) return out;
        out += std::to_string((*batch)->num_rows()) + " ";
    }
}

TEST(ScanPlanTest, RowsModeCutsBatchesByTheAverageRowSize) {
    const core::TypeId i64(core::TypeKind::Int64);
    // 1,000,000 Int64 rows and a 125,000-byte validity bitmap: 9 bytes a row,
    // 65,536 rows a batch, 16 batches.
    std::vector<core::NativeColumn> million;
    million.push_back(int_column(1'000'000));
    EXPECT_EQ(rows_mode_batch_rows(million, 1'000'000), 65'536u);
    auto plan = ScanPlan::from_columns(schema_of({column(1, "k", i64)}), {i64}, std::move(million), 1'000'000);
    std::string expected;
    for (int i = 0; i < 15; ++i) expected += "65536 ";
    expected += "16960 ";
    EXPECT_EQ(batch_rows(*plan), expected);
    EXPECT_EQ(plan->display(), "TervaneScanExec: mode=rows(1000000), batch_rows=65536");
    // A rows plan runs again from the start.
    EXPECT_EQ(batch_rows(*plan), expected);

    EXPECT_EQ(batch_rows(*ScanPlan::from_row_count(100'000)), "65536 34464 ");
    EXPECT_EQ(batch_rows(*ScanPlan::from_row_count(0)), "");

    // Ten rows of 10 MiB text: 6 rows a batch.
    std::vector<std::optional<std::string>> wide(10, std::string(10 * 1024 * 1024, 'x'));
    std::vector<core::NativeColumn> texts;
    texts.push_back(text_column(wide));
    EXPECT_EQ(rows_mode_batch_rows(texts, 10), 6u);
    const core::TypeId bytes(core::TypeKind::Bytes);
    EXPECT_EQ(batch_rows(*ScanPlan::from_columns(schema_of({column(1, "s", bytes)}), {bytes}, std::move(texts), 10)),
              "6 4 ");
}

TEST(ScanPlanTest, ABatchEstimatedAbove64MiBFails) {
    const core::TypeId bytes(core::TypeKind::Bytes);
    std::vector<core::NativeColumn> one;
    one.push_back(text_column({std::string(70 * 1024 * 1024, 'x')}));
    const std::uint64_t estimate = estimate_batch_bytes(one, 0, 1);
    EXPECT_EQ(estimate, 70u * 1024 * 1024 + 8 + 1);
    auto plan = ScanPlan::from_columns(schema_of({column(1, "s", bytes)}), {bytes}, std::move(one), 1);
    EXPECT_EQ(batch_rows(*plan), "error: " + to_string(QueryError::core(core::Error::resource_limit_exceeded(
                                                 "SQL scan batch bytes", estimate, 67'108'864))));
    EXPECT_EQ(to_string(batch_limit_error(67'108'865, nullptr)),
              to_string(QueryError::core(
                  core::Error::resource_limit_exceeded("SQL scan batch bytes", 67'108'865, 67'108'864))));

    // Exactly 64 MiB passes: 4 * 2 offsets + 1 validity byte + the text.
    std::vector<core::NativeColumn> exact;
    exact.push_back(text_column({std::string(67'108'864 - 9, 'y')}));
    EXPECT_EQ(estimate_batch_bytes(exact, 0, 1), 67'108'864u);
    EXPECT_EQ(batch_rows(*ScanPlan::from_columns(schema_of({column(1, "s", bytes)}), {bytes}, std::move(exact), 1)),
              "1 ");
}

// A table cursor over batches given up front; an error in place of a batch
// is returned once.
class ListedCursor final : public core::ScanCursor {
public:
    using Item = core::Result<std::vector<core::NativeColumn>>;
    explicit ListedCursor(std::deque<Item> items) : items_(std::move(items)) {}
    core::Result<std::optional<std::vector<core::NativeColumn>>> next_batch() override {
        if (items_.empty()) return std::optional<std::vector<core::NativeColumn>>();
        Item item = std::move(items_.front());
        items_.pop_front();
        if (!item) return core::fail(std::move(item.error()));
        return std::optional<std::vector<core::NativeColumn>>(std::move(*item));
    }
    std::uint64_t remaining_rows() const override { return 0; }
    std::vector<core::TypeId> column_types() const override { return {}; }

private:
    std::deque<Item> items_;
};

std::shared_ptr<ScanPlan> text_cursor_plan(std::vector<std::optional<std::string>> values, std::string pattern,
                                           std::size_t position = 0) {
    const core::TypeId bytes(core::TypeKind::Bytes);
    std::deque<ListedCursor::Item> items;
    std::vector<core::NativeColumn> batch;
    batch.push_back(text_column(values));
    items.emplace_back(std::move(batch));
    return ScanPlan::from_cursor(schema_of({column(1, "s", bytes)}), {bytes},
                                 std::make_unique<ListedCursor>(std::move(items)), values.size(),
                                 LikePrefilter{std::move(pattern), position});
}

std::string cursor_rows(ScanPlan& plan) {
    auto stream = plan.execute(0, nullptr);
    if (!stream) return "error: " + to_string(stream.error());
    std::string out;
    while (true) {
        auto batch = (*stream)->next();
        if (!batch) return out + "error: " + to_string(batch.error());
        if (!*batch) return out;
        out += "[" + shown(**batch) + "]";
    }
}

TEST(ScanPlanTest, TheCursorsLikePrefilterKeepsMatchingRows) {
    const std::vector<std::optional<std::string>> values = {"abc", "", std::nullopt, "xa"};
    EXPECT_EQ(cursor_rows(*text_cursor_plan(values, "a%")), "[abc]");
    // The validity bit is not consulted: a null tests as the empty text.
    EXPECT_EQ(cursor_rows(*text_cursor_plan(values, "%")), "[abc |  | null | xa]");
    EXPECT_EQ(cursor_rows(*text_cursor_plan({"%ba", "b"}, "%a")), "[%ba]");
    EXPECT_EQ(cursor_rows(*text_cursor_plan({"a\xC3\xA9""c", "ac"}, "a_c")), "[a\xC3\xA9""c]");
    EXPECT_EQ(cursor_rows(*text_cursor_plan(values, "a%", 1)), "[abc |  | null | xa]");

    const core::TypeId i64(core::TypeKind::Int64);
    std::deque<ListedCursor::Item> ints;
    std::vector<core::NativeColumn> batch;
    batch.push_back(int_column(3));
    ints.emplace_back(std::move(batch));
    auto int_plan = ScanPlan::from_cursor(schema_of({column(1, "k", i64)}), {i64},
                                          std::make_unique<ListedCursor>(std::move(ints)), 3, LikePrefilter{"z%", 0});
    EXPECT_EQ(cursor_rows(*int_plan), "[0 | 1 | 2]");
}

TEST(ScanPlanTest, CursorPlansRunOnceAndEndAfterAnEngineError) {
    const core::TypeId i64(core::TypeKind::Int64);
    std::deque<ListedCursor::Item> items;
    std::vector<core::NativeColumn> batch;
    batch.push_back(int_column(2));
    items.emplace_back(std::move(batch));
    items.emplace_back(core::fail(core::Error::other("run unreadable")));
    std::vector<core::NativeColumn> later;
    later.push_back(int_column(1));
    items.emplace_back(std::move(later));
    auto plan = ScanPlan::from_cursor(schema_of({column(1, "k", i64)}), {i64},
                                      std::make_unique<ListedCursor>(std::move(items)), 3, std::nullopt);
    EXPECT_EQ(plan->display(), "TervaneScanExec: mode=cursor, batch_rows=65536");
    auto stream = plan->execute(0, nullptr);
    ASSERT_TRUE(stream.has_value());
    auto first = (*stream)->next();
    ASSERT_TRUE(first.has_value() && first->has_value());
    EXPECT_EQ(shown(**first), "0 | 1");
    auto failed = (*stream)->next();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(to_string(failed.error()), to_string(QueryError::core(core::Error::other("run unreadable"))));
    auto ended = (*stream)->next();
    ASSERT_TRUE(ended.has_value());
    EXPECT_FALSE(ended->has_value());

    auto again = plan->execute(0, nullptr);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().text(), "TervaneScanExec cursor already consumed");
    auto partition = ScanPlan::from_row_count(1)->execute(1, nullptr);
    ASSERT_FALSE(partition.has_value());
    EXPECT_EQ(partition.error().text(), "TervaneScanExec is single-partition; invalid partition 1");
}

TEST(ScanPlanTest, BatchPlansShowTheirRowCount) {
    const core::TypeId i64(core::TypeKind::Int64);
    std::vector<core::Value> values;
    for (int i = 0; i < 10; ++i) values.push_back(core::Value::int64(i));
    auto array = arrow::values_to_array(i64, values);
    ASSERT_TRUE(array.has_value());
    auto batch = arrow::RecordBatch::make(schema_of({column(1, "k", i64)}), {*array});
    ASSERT_TRUE(batch.has_value());
    auto plan = ScanPlan::from_batch(*batch);
    EXPECT_EQ(plan->display(), "TervaneScanExec: mode=batch(10), batch_rows=65536");
    EXPECT_EQ(batch_rows(*plan), "10 ");
    EXPECT_EQ(batch_rows(*plan), "10 ");
}

// Each batch is announced when it starts and again once produced; a batch
// that fails is announced only as started, and the end of a stream of rows
// or batches announces nothing.
TEST(ScanPlanTest, TheObserverHearsEachBatchStartAndEachBatchProduced) {
    struct Heard final : core::SqlExecutionObserver {
        void notify(std::uint8_t event) override { events += std::to_string(event); }
        std::string events;
    };
    auto heard = std::make_shared<Heard>();
    ObserverSlot slot;
    slot.install(heard);
    const auto drain = [&](ScanPlan& plan) {
        heard->events.clear();
        auto stream = plan.execute(0, nullptr, &slot);
        EXPECT_TRUE(stream.has_value());
        while (true) {
            auto batch = (*stream)->next();
            if (!batch) heard->events += "!";
            if (!batch || !*batch) break;
        }
        return heard->events;
    };
    EXPECT_EQ(drain(*ScanPlan::from_row_count(100'000)), "5656");
    EXPECT_EQ(drain(*ScanPlan::from_row_count(0)), "");
    const core::TypeId i64(core::TypeKind::Int64);
    auto array = arrow::values_to_array(i64, std::vector<core::Value>{core::Value::int64(1)});
    ASSERT_TRUE(array.has_value());
    auto batch = arrow::RecordBatch::make(schema_of({column(1, "k", i64)}), {*array});
    ASSERT_TRUE(batch.has_value());
    EXPECT_EQ(drain(*ScanPlan::from_batches(batch->schema(), {*batch, *batch})), "5656");
    // A text over the batch limit fails after its start was heard.
    std::vector<std::optional<std::string>> big{std::string(kScanBatchMaxBytes + 1, 'x')};
    std::vector<core::NativeColumn> one;
    one.push_back(text_column(big));
    const core::TypeId bytes(core::TypeKind::Bytes);
    EXPECT_EQ(drain(*ScanPlan::from_columns(schema_of({column(1, "s", bytes)}), {bytes}, std::move(one), 1)), "5!");
}

TEST(ScanPlanTest, LikeMatching) {
    const struct {
        const char* text;
        const char* pattern;
        bool expected;
    } cases[] = {
        {"abc", "a%", true},  {"a", "a%", true},     {"ba", "a%", false},  {"", "%", true},
        {"", "", true},       {"x", "", false},      {"%ba", "%a", true},  {"abc", "a_c", true},
        {"ac", "a_c", false}, {"ABC", "abc", false}, {"aXbXc", "a%b%c", true}, {"abcabd", "%abd", true},
        {"a\xFF" "c", "a_c", true},
        // A cut sequence is one character, as the operator reads it.
        {"a\xE2\x82", "a_", true}, {"a\xE2\x82", "a__", false}, {"\xF0\x9F\x98" "b", "_b", true},
    };
    for (const auto& c : cases) EXPECT_EQ(like_matches(c.text, c.pattern), c.expected) << c.text << " " << c.pattern;
}

}  // namespace
}  // namespace rerazuder::query::providers
