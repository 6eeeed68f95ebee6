/*
 * Commits rows to tables that have triggers and checks what the trigger programs wrote, in which
 * order, and which commits they refuse. Most tests register triggers with add, commit rows into
 * items and then read log, where each firing leaves a row of key and tag. A few call
 * run_commit_triggers or collect_row_changes directly, to see the list of staged writes or row
 * changes without a commit. The trigger configuration belongs to the database, so a test that
 * needs recursion or other limits sets it before the commit it is meant for.
 */
#include "core/src/commit/trigger_stage.h"

#include "core/src/commit/trigger_firing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/src/database/catalog_access.h"
#include "core/src/database/table_lookup.h"
#include "core/src/ddl/routine_ddl.h"
#include "core/tests/commit/pipeline_fixture.h"
#include "platform/include/json.h"

namespace rerazuder::core {
namespace {

using pipeline_test::insert;

TriggerValue lit(int64_t v) { return TriggerValue::literal_of(Value::int64(v)); }
TriggerValue new_col(uint16_t id) { return TriggerValue::new_column(id); }

// Gives an enabled table trigger without WHEN or UPDATE OF. Tests that need these, another target
// or a disabled trigger change the returned value before they register it.
StoredTrigger trigger(std::string name, std::string table, TriggerTiming timing, TriggerEvent event,
                      std::vector<TriggerStep> steps) {
    StoredTrigger t;
    t.name = std::move(name);
    t.version = 1;
    t.target = {TriggerTargetKind::Table, std::move(table)};
    t.timing = timing;
    t.event = event;
    t.program.steps = std::move(steps);
    t.enabled = true;
    return t;
}

// Inserts (NEW.k, tag) into `into`, so the rows of `into` tell which
// trigger fired for which row, in write order.
TriggerStep log_new_key(const std::string& into, int64_t tag) {
    // Columns go by id, 1 for k and 2 for v. NEW.k is read when the trigger fires, while the tag
    // is fixed when the step is built, so give each trigger its own tag.
    return TriggerStep::insert(into, {{1, new_col(1)}, {2, lit(tag)}});
}

class TriggerFiring : public pipeline_test::PipelineFixture {
protected:
    void SetUp() override {
        PipelineFixture::SetUp();
        items_ = create("items");
        // Without a primary key: one row per firing, in row-id order.
        log_ = create("log", testing::two_int_schema(false));
    }

    // A failed ASSERT leaves this helper but not the test that called it: the failure is recorded
    // and the test runs on without the trigger.
    void add(StoredTrigger t) {
        auto created = create_trigger(*database_, std::move(t));
        ASSERT_TRUE(created.has_value()) << created.error().message();
    }

    // (k, v) of every row of `table`, in row-id (write) order.
    std::vector<std::pair<int64_t, int64_t>> rows_in_order(std::uint64_t table) const {
        auto at = core().read_point_at(core().data_version());
        EXPECT_TRUE(at.has_value());
        const TableHandle handle = *core().mounted_tables().find(table);
        const std::shared_ptr<const TableEngine> state = lock_table(handle).share();
        auto read = collect_visible_rows_now(*state, *at);
        EXPECT_TRUE(read.has_value());
        std::vector<std::pair<int64_t, int64_t>> out;
        // A failed read is reported above and then gives an empty list here, so the helper does
        // not touch a missing value.
        for (const Row& row : read.value_or(std::vector<Row>{})) {
            const auto v = row.columns.find(2);
            // An absent cell and a stored null both become kNullValue. A trigger insert that sets
            // column 1 alone to 10 therefore reads back as (10, kNullValue).
            const bool none = v == row.columns.end() || v->second.is_null();
            out.emplace_back(row.columns.at(1).as_int64(), none ? pipeline_test::kNullValue : v->second.as_int64());
        }
        return out;
    }

    std::uint64_t rows_of_log_first() const {
        auto at = core().read_point_at(core().data_version());
        const TableHandle handle = *core().mounted_tables().find(log_);
        auto read = collect_visible_rows_now(*lock_table(handle).share(), *at);
        EXPECT_TRUE(read.has_value() && !read->empty());
        // Returns 0 after a failed or empty read, so that the test reports the failure above
        // instead of indexing an empty vector.
        return read && !read->empty() ? (*read)[0].row_id.value : 0;
    }

    // Builds the whole new row and names column 2 as written, even if its value stays the same.
    // The row id is looked up at the time of the call, so build the write just before its commit;
    // at() throws if the key is not visible.
    StagedWrite update(std::uint64_t table, std::int64_t key, std::int64_t value) const {
        const std::uint64_t row_id = rows(table).at(key).first;
        return StagedWrite{table, staged_op::Update{{pipeline_test::cell(1, key), pipeline_test::cell(2, value)}, {2},
                                                    row_id}};
    }

    // The default depth and loop limit equal those of a newly opened database, so set_config(true)
    // changes nothing but recursion.
    void set_config(bool recursive, std::uint32_t depth = 32, std::uint32_t loops = 10000) {
        ASSERT_TRUE(set_trigger_config(*database_, TriggerConfig{depth, loops, recursive}).has_value());
    }

    // Folds both outcomes into one string, "ok" or the name of the error kind and its text, so
    // that one comparison checks success, kind and wording together.
    std::string commit_error(std::vector<StagedWrite> writes) {
        auto committed = commit(std::move(writes));
        if (committed) return "ok";
        return std::string(error_kind_name(committed.error().kind())) + ": " + committed.error().text();
    }

    std::uint64_t items_ = 0;
    std::uint64_t log_ = 0;
};

TEST_F(TriggerFiring, TriggersFireInCreationOrderForEachRowInTurn) {
    add(trigger("first", "items", TriggerTiming::After, TriggerEvent::Insert, {log_new_key("log", 1)}));
    add(trigger("second", "items", TriggerTiming::After, TriggerEvent::Insert, {log_new_key("log", 2)}));
    // Replacing the first keeps its place.
    auto replaced = replace_trigger(
        *database_, trigger("first", "items", TriggerTiming::After, TriggerEvent::Insert, {log_new_key("log", 3)}));
    ASSERT_TRUE(replaced.has_value()) << replaced.error().message();
    commit_or_fail({insert(items_, 1, 0), insert(items_, 2, 0)});
    // Rows form the outer loop and triggers the inner one. Going trigger by trigger would give (1,
    // 3), (2, 3), (1, 2), (2, 2). Tag 3 in front of tag 2 shows that the replacement kept the
    // first place, and the absence of tag 1 that the old program is gone.
    EXPECT_EQ(rows_in_order(log_), (std::vector<std::pair<int64_t, int64_t>>{{1, 3}, {1, 2}, {2, 3}, {2, 2}}));
}

TEST_F(TriggerFiring, UpdateOfFiresOnlyForAChangedValueAndWhenFiltersRows) {
    StoredTrigger of_v = trigger("of_v", "items", TriggerTiming::After, TriggerEvent::Update, {log_new_key("log", 1)});
    of_v.update_of = {"v"};
    add(of_v);
    StoredTrigger when = trigger("when", "items", TriggerTiming::After, TriggerEvent::Insert, {log_new_key("log", 2)});
    when.when = TriggerExpr::compare(TriggerExprKind::Eq, new_col(2), lit(99));
    add(when);
    // Both rows are inserts, so of_v stays silent. The WHEN test rejects v 5 and accepts 99, which
    // leaves the single log row (2, 2).
    commit_or_fail({insert(items_, 1, 5), insert(items_, 2, 99)});
    EXPECT_EQ(rows_in_order(log_), (std::vector<std::pair<int64_t, int64_t>>{{2, 2}}));
    // v written with its current value: no change, no firing.
    commit_or_fail({update(items_, 1, 5)});
    EXPECT_EQ(rows_in_order(log_).size(), 1u);
    // Here v goes from 5 to 6, a real change, so of_v adds (1, 1) behind the earlier row.
    commit_or_fail({update(items_, 1, 6)});
    EXPECT_EQ(rows_in_order(log_), (std::vector<std::pair<int64_t, int64_t>>{{2, 2}, {1, 1}}));
}

// Decimals compare by value: a WHEN that asks whether NEW differs from OLD
// stays false when the same decimal is written again, and holds for another.
TEST_F(TriggerFiring, ADecimalEqualsItselfInAWhenTest) {
    Schema schema = testing::two_int_schema(true);
    // Column 2 holds decimals in this table, so the test builds its own cells instead of using the
    // integer helpers insert and update.
    schema.columns[1].ty = TypeId::decimal128(10, 0);
    const std::uint64_t prices = create("prices", schema);
    StoredTrigger differs =
        trigger("differs", "prices", TriggerTiming::After, TriggerEvent::Update, {log_new_key("log", 1)});
    // No UPDATE OF is set, so the comparison of NEW with OLD is the one filter in this definition.
    differs.when = TriggerExpr::compare(TriggerExprKind::NotEq, new_col(2), TriggerValue::old_column(2));
    add(differs);
    commit_or_fail({StagedWrite{prices, staged_op::Insert{{pipeline_test::cell(1, 1), Cell{2, Value::decimal(7)}}}}});
    const TableHandle handle = *core().mounted_tables().find(prices);
    // Each update names the row's current version.
    const auto write = [&](std::int64_t value) {
        auto at = core().read_point_at(core().data_version());
        auto read = collect_visible_rows_now(*lock_table(handle).share(), *at);
        ASSERT_TRUE(read.has_value());
        ASSERT_EQ(read->size(), 1u);
        commit_or_fail({StagedWrite{prices, staged_op::Update{{pipeline_test::cell(1, 1), Cell{2, Value::decimal(value)}},
                                                              {2},
                                                              (*read)[0].row_id.value}}});
    };
    // OLD and NEW are both 7, so the test is false and the log stays empty. The next write goes
    // from 7 to 8 and logs (1, 1).
    write(7);
    EXPECT_TRUE(rows_in_order(log_).empty());
    write(8);
    EXPECT_EQ(rows_in_order(log_), (std::vector<std::pair<int64_t, int64_t>>{{1, 1}}));
}

TEST_F(TriggerFiring, SetNewIsCommittedAndSeenByAfterTriggersOnly) {
    // This trigger has to be created first. If it ran after before_seen, the 5 logged there would
    // say nothing about whether a SET NEW is hidden from later BEFORE programs.
    add(trigger("set", "items", TriggerTiming::Before, TriggerEvent::Insert, {TriggerStep::set_new({{2, lit(42)}})}));
    // A later BEFORE trigger still sees the row as the client wrote it.
    add(trigger("before_seen", "items", TriggerTiming::Before, TriggerEvent::Insert,
                {TriggerStep::insert("log", {{1, lit(0)}, {2, new_col(2)}})}));
    add(trigger("after_seen", "items", TriggerTiming::After, TriggerEvent::Insert,
                {TriggerStep::insert("log", {{1, lit(1)}, {2, new_col(2)}})}));
    commit_or_fail({insert(items_, 1, 5)});
    EXPECT_EQ(rows(items_).at(1).second, 42);
    // The BEFORE program logged the client's 5 although the set to 42 had already run. The AFTER
    // program logged 42, the value that was committed.
    EXPECT_EQ(rows_in_order(log_), (std::vector<std::pair<int64_t, int64_t>>{{0, 5}, {1, 42}}));
}

TEST_F(TriggerFiring, RaiseFailsTheCommitOrIgnoresOnlyItsRow) {
    struct Case {
        TriggerRaiseAction action;
        std::string expected;
    };
    // The three actions end alike: the whole commit is refused with the same kind, message and
    // trigger stack.
    const std::vector<Case> cases = {
        {TriggerRaiseAction::Abort, "TriggerValidation: trigger stop raised: no; trigger stack: stop"},
        {TriggerRaiseAction::Fail, "TriggerValidation: trigger stop raised: no; trigger stack: stop"},
        {TriggerRaiseAction::Rollback, "TriggerValidation: trigger stop raised: no; trigger stack: stop"},
    };
    for (const Case& c : cases) {
        StoredTrigger stop = trigger("stop", "items", TriggerTiming::Before, TriggerEvent::Insert,
                                     {TriggerStep::raise(c.action, TriggerValue::literal_of(Value::bytes({'n', 'o'})))});
        // On the first pass no trigger named stop exists yet, so this call must also be able to
        // create one. Later passes swap in the next action.
        auto replaced = replace_trigger(*database_, stop);
        ASSERT_TRUE(replaced.has_value()) << replaced.error().message();
        EXPECT_EQ(commit_error({insert(items_, 1, 1)}), c.expected);
        EXPECT_TRUE(rows(items_).empty());
    }
    // With stop still in place, every insert into items below would be refused.
    ASSERT_TRUE(drop_trigger(*database_, "stop").has_value());

    // Ignore drops the row of v 0 only; what the program wrote before it
    // stays, and no AFTER trigger sees the dropped row.
    StoredTrigger skip = trigger("skip", "items", TriggerTiming::Before, TriggerEvent::Insert,
                                 {log_new_key("log", 1), TriggerStep::raise(TriggerRaiseAction::Ignore, lit(0))});
    skip.when = TriggerExpr::compare(TriggerExprKind::Eq, new_col(2), lit(0));
    add(skip);
    add(trigger("after", "items", TriggerTiming::After, TriggerEvent::Insert, {log_new_key("log", 2)}));
    // Row 1 has v 0: skip logs (1, 1) and then drops the row. Row 2 has v 7: the WHEN test is
    // false, the row is stored and the AFTER trigger logs (2, 2).
    commit_or_fail({insert(items_, 1, 0), insert(items_, 2, 7)});
    EXPECT_EQ(rows(items_).size(), 1u);
    EXPECT_TRUE(rows(items_).contains(2));
    EXPECT_EQ(rows_in_order(log_), (std::vector<std::pair<int64_t, int64_t>>{{1, 1}, {2, 2}}));
}

TEST_F(TriggerFiring, RecursionOffFiresOnceAndOnRefusesTheCycle) {
    // Inserts (NEW.v, 0) into its own table.
    add(trigger("t", "items", TriggerTiming::After, TriggerEvent::Insert,
                {TriggerStep::insert("items", {{1, new_col(2)}, {2, lit(0)}})}));
    // The client's row (1, 5) makes the trigger write (5, 0). With recursion off that write fires
    // nothing, so items ends with two rows.
    commit_or_fail({insert(items_, 1, 5)});
    EXPECT_EQ(rows(items_).size(), 2u);

    set_config(true);
    // Now the trigger's own row (6, 0) is a new event for t, which is already on the stack. The
    // cycle is refused by name, well before the depth limit of 32, and neither row is stored.
    EXPECT_EQ(commit_error({insert(items_, 2, 6)}),
              "TriggerValidation: trigger recursion cycle detected; trigger stack: t -> t");
    EXPECT_EQ(rows(items_).size(), 2u);
}

TEST_F(TriggerFiring, TheDepthLimitStopsAChainAtItsSecondLevel) {
    // Inserts run along ta, tb, tc and td. No trigger stands on td, so the longest chain is a, b,
    // c.
    for (const char* name : {"ta", "tb", "tc", "td"}) create(name);
    add(trigger("a", "ta", TriggerTiming::After, TriggerEvent::Insert, {log_new_key("tb", 0)}));
    add(trigger("b", "tb", TriggerTiming::After, TriggerEvent::Insert, {log_new_key("tc", 0)}));
    add(trigger("c", "tc", TriggerTiming::After, TriggerEvent::Insert, {log_new_key("td", 0)}));
    const std::uint64_t ta = *table_id_by_name(core(), "ta");
    // The client's write fires a at level 1, and a's write to tb would fire b at level 2, so a
    // limit of 1 stops there. The stack in the message includes the trigger that was refused.
    set_config(true, 1);
    EXPECT_EQ(commit_error({insert(ta, 1, 1)}),
              "TriggerValidation: trigger recursion exceeded max depth 1; trigger stack: a -> b");
    // A chain of three triggers just fits a limit of 3: the limit itself is allowed, and one level
    // more is not.
    set_config(true, 3);
    EXPECT_EQ(commit_error({insert(ta, 1, 1)}), "ok");
    EXPECT_EQ(rows(*table_id_by_name(core(), "td")).size(), 1u);
}

TEST_F(TriggerFiring, RecursiveWritesComeBeforeThenOwnThenAfter) {
    add(trigger("bt", "items", TriggerTiming::Before, TriggerEvent::Insert, {log_new_key("log", 1)}));
    add(trigger("at", "items", TriggerTiming::After, TriggerEvent::Insert, {log_new_key("log", 2)}));
    set_config(true);
    CoreTransaction txn = begin();
    std::vector<StagedWrite> writes = {insert(items_, 1, 0)};
    std::vector<ExternalStateWrite> states;
    // Calls the trigger stage alone, which rewrites the list of writes in place. The transaction
    // is not committed, so its id and snapshot serve just as input.
    auto ran = run_commit_triggers(*database_, *txn.txn_id, writes, txn.snapshot, nullptr, states, nullptr);
    ASSERT_TRUE(ran.has_value()) << ran.error().message();
    ASSERT_EQ(writes.size(), 3u);
    // Reads the second cell, where log_new_key puts the tag.
    const auto tag = [](const StagedWrite& w) { return std::get<staged_op::Insert>(w.op).cells[1].value.as_int64(); };
    EXPECT_EQ(writes[0].table_id, log_);
    EXPECT_EQ(tag(writes[0]), 1);
    EXPECT_EQ(writes[1], insert(items_, 1, 0));
    EXPECT_EQ(writes[2].table_id, log_);
    EXPECT_EQ(tag(writes[2]), 2);
}

TEST_F(TriggerFiring, ForeachRunsAtItsLimitAndRefusesOneRowMore) {
    const std::uint64_t seen = create("seen", testing::two_int_schema(false));
    // The select has no condition, so it takes every visible row of log, and the loop copies the
    // key of each into seen. The number of rows in log thus sets the number of iterations.
    add(trigger("walk", "items", TriggerTiming::After, TriggerEvent::Insert,
                {TriggerStep::select("s", "log", {}),
                 TriggerStep::foreach("s", {TriggerStep::insert("seen", {{1, TriggerValue::selected_column(1)}})})}));
    // A limit of 0 still allows a loop over no rows, and log is empty here. With two rows in log
    // the same limit refuses the commit.
    set_config(false, 32, 0);
    EXPECT_EQ(commit_error({insert(items_, 1, 0)}), "ok");
    commit_or_fail({insert(log_, 10, 0), insert(log_, 11, 0)});
    EXPECT_EQ(commit_error({insert(items_, 2, 0)}),
              "InvalidArgument: trigger walk foreach exceeded max_loop_iterations (0)");
    set_config(false, 32, 2);
    EXPECT_EQ(commit_error({insert(items_, 3, 0)}), "ok");
    // Both rows come from the commit for key 3. The first commit looped over nothing, and the
    // refused one left nothing behind.
    EXPECT_EQ(rows_in_order(seen).size(), 2u);
    commit_or_fail({insert(log_, 12, 0)});
    EXPECT_EQ(commit_error({insert(items_, 4, 0)}),
              "InvalidArgument: trigger walk foreach exceeded max_loop_iterations (2)");
}

// A program reads the committed rows of the transaction's snapshot: not
// rows committed after the transaction began.
TEST_F(TriggerFiring, ProgramReadsSeeTheTransactionsSnapshot) {
    const std::uint64_t seen = create("seen", testing::two_int_schema(false));
    add(trigger("walk", "items", TriggerTiming::After, TriggerEvent::Insert,
                {TriggerStep::select("s", "log", {}),
                 TriggerStep::foreach("s", {TriggerStep::insert("seen", {{1, TriggerValue::selected_column(1)}})})}));
    commit_or_fail({insert(log_, 10, 0)});
    // The begin has to stand between the two commits to log: its snapshot holds key 10 but not key
    // 11, although both are committed when the trigger runs.
    CoreTransaction txn = begin();
    commit_or_fail({insert(log_, 11, 0)});
    txn.writes = {insert(items_, 1, 0)};
    auto committed = commit_transaction(txn);
    ASSERT_TRUE(committed.has_value()) << committed.error().message();
    EXPECT_EQ(rows_in_order(seen), (std::vector<std::pair<int64_t, int64_t>>{{10, pipeline_test::kNullValue}}));
}

TEST_F(TriggerFiring, DeletesAndUpdatesByKeyAndByCondition) {
    const std::uint64_t stock = create("stock");
    commit_or_fail({insert(stock, 1, 10), insert(stock, 2, 20), insert(stock, 3, 30)});
    // NEW.k picks the row of stock to update and NEW.v is its new value. The second step then
    // deletes by condition, here each row whose v is 30 or more.
    add(trigger("by_key", "items", TriggerTiming::After, TriggerEvent::Insert,
                {TriggerStep::update_by_pk("stock", new_col(1), {{2, new_col(2)}}),
                 TriggerStep::delete_where("stock", {TriggerCondition::compare(TriggerConditionKind::Gte, 2, lit(30))})}));
    add(trigger("gone", "items", TriggerTiming::After, TriggerEvent::Delete,
                {TriggerStep::delete_by_pk("stock", TriggerValue::old_column(1))}));
    // Inserting (1, 11) sets row 1 of stock from 10 to 11 and deletes row 3, whose v is 30. Row 2
    // with 20 matches neither step.
    commit_or_fail({insert(items_, 1, 11)});
    pipeline_test::VisibleRows after = rows(stock);
    EXPECT_EQ(after.size(), 2u);
    EXPECT_EQ(after.at(1).second, 11);
    EXPECT_EQ(after.at(2).second, 20);
    // The delete fires gone, which takes the key from OLD, as a deleted row has no NEW, and
    // removes row 1 of stock.
    commit_or_fail({pipeline_test::remove(items_, rows(items_).at(1).first)});
    EXPECT_FALSE(rows(stock).contains(1));
    // An update by key that finds no row refuses the whole commit instead of doing nothing; stock
    // has no key 9.
    EXPECT_EQ(commit_error({insert(items_, 9, 0)}), "NotFound: trigger by_key update target not found");
}

// A delete and an insert of one key pair into one update; the later of two
// inserts of the key stays an insert; a table without a key pairs nothing.
TEST_F(TriggerFiring, RowChangesPairADeleteAndAnInsertOfOneKey) {
    commit_or_fail({insert(items_, 1, 10), insert(log_, 1, 10)});
    const std::uint64_t item_row = rows(items_).at(1).first;
    const std::uint64_t log_row = rows_of_log_first();
    // Begun after the commit above, so the snapshot contains the rows that the two removes name
    // and their old values can be read.
    CoreTransaction txn = begin();
    const TriggerRunEnv env{database_.get(), *txn.txn_id, txn.snapshot, TriggerConfig{}, nullptr};
    const std::vector<StagedWrite> writes = {insert(items_, 1, 20), pipeline_test::remove(items_, item_row),
                                             insert(items_, 1, 30), pipeline_test::remove(log_, log_row),
                                             insert(log_, 1, 40)};
    // Runs parallel to writes, one stack for each. Keep both lists the same length and in the same
    // order when changing either.
    const std::vector<TriggerStack> stacks = {{"a"}, {"b", "a"}, {}, {}, {}};
    auto changes = collect_row_changes(env, writes, &stacks);
    ASSERT_TRUE(changes.has_value()) << changes.error().message();
    ASSERT_EQ(changes->size(), 4u);
    const RowChange& paired = (*changes)[0];
    EXPECT_EQ(paired.event, TriggerEvent::Update);
    // The delete's index comes first although it was staged after the insert, so pairing does not
    // depend on the order of the two writes.
    EXPECT_EQ(paired.write_indices, (std::vector<std::uint64_t>{1, 0}));
    // An index into writes that tells which write holds the NEW row: write 0, with v 20.
    EXPECT_EQ(paired.new_row_write, std::optional<std::uint64_t>{0});
    EXPECT_EQ(paired.old_row->at(2), Value::int64(10));
    EXPECT_EQ(paired.new_row->at(2), Value::int64(20));
    // The key is 1 in both rows, so v alone counts as changed, from 10 to 20.
    EXPECT_EQ(paired.changed_columns, (std::vector<std::uint16_t>{2}));
    // The insert came with the stack a and the delete with b, a; the paired change carries the
    // latter.
    EXPECT_EQ(paired.trigger_stack, (TriggerStack{"b", "a"}));
    EXPECT_EQ((*changes)[1].event, TriggerEvent::Insert);
    // The one delete of this key is already used up by write 0, so write 2 has no partner and
    // stands alone.
    EXPECT_EQ((*changes)[1].write_indices, (std::vector<std::uint64_t>{2}));
    EXPECT_EQ((*changes)[2].event, TriggerEvent::Delete);
    EXPECT_EQ((*changes)[2].old_row->at(2), Value::int64(10));
    EXPECT_EQ((*changes)[3].event, TriggerEvent::Insert);
    // An insert has no old row to compare with, so both of its columns count as changed.
    EXPECT_EQ((*changes)[3].changed_columns, (std::vector<std::uint16_t>{1, 2}));
}

TEST_F(TriggerFiring, SetNewOfAColumnTwiceKeepsTheLaterValue) {
    add(trigger("set", "items", TriggerTiming::Before, TriggerEvent::Insert,
                {TriggerStep::set_new({{2, lit(1)}}), TriggerStep::set_new({{2, lit(2)}})}));
    CoreTransaction txn = begin();
    std::vector<StagedWrite> writes = {insert(items_, 1, 0)};
    std::vector<ExternalStateWrite> states;
    ASSERT_TRUE(run_commit_triggers(*database_, *txn.txn_id, writes, txn.snapshot, nullptr, states, nullptr));
    // Column 2 goes from 0 to 1 to 2, and the result replaces the value in the client's own write;
    // no further write is added.
    EXPECT_EQ(writes, (std::vector<StagedWrite>{insert(items_, 1, 2)}));
}

// The engine fires enabled BEFORE and AFTER triggers on tables only.
TEST_F(TriggerFiring, DisabledViewAndInsteadOfTriggersNeverFire) {
    // These triggers go straight into a copy of the catalog and not through create_trigger, so the
    // firing code itself has to pass over them.
    Catalog installed = core().catalog().snapshot();
    StoredTrigger disabled = trigger("disabled", "items", TriggerTiming::After, TriggerEvent::Insert,
                                     {log_new_key("log", 1)});
    disabled.enabled = false;
    StoredTrigger instead = trigger("instead", "items", TriggerTiming::InsteadOf, TriggerEvent::Insert,
                                    {log_new_key("log", 2)});
    // Copied from instead, so it differs from a firing trigger in both timing and target kind. Its
    // target carries the name items, so the name alone must not be enough for a match.
    StoredTrigger on_view = instead;
    on_view.name = "on_view";
    on_view.target = {TriggerTargetKind::View, "items"};
    for (const StoredTrigger& t : {disabled, instead, on_view}) installed.triggers.push_back(TriggerEntry{t});
    core().catalog().install(installed);
    commit_or_fail({insert(items_, 1, 0)});
    EXPECT_EQ(rows(items_).size(), 1u);
    EXPECT_TRUE(rows_in_order(log_).empty());
}

// A bridge whose results show its input: it adds the written key to the state text and turns each
// external write into one put into log. It keeps no state between calls, so the caller has to pass
// the last result back in.
class FakeBridge final : public ExternalTriggerBridge {
public:
    explicit FakeBridge(std::uint64_t log) : log_(log) { (void)log_; }
    Result<ExternalTriggerOutcome> apply(const ExternalTableEntry&, const std::string& state,
                                         const ExternalTriggerWrite& write) const override {
        ExternalTriggerOutcome out;
        out.state = state + "+" + std::to_string(write.cells.at(0).value.as_int64());
        out.writes.push_back(NativeTriggerWrite{NativeTriggerWrite::Kind::Put, "log", write.cells, 0});
        return out;
    }

private:
    std::uint64_t log_;
};

TEST_F(TriggerFiring, ExternalWritesNeedABridgeAndStageItsState) {
    Catalog with_external = core().catalog().snapshot();
    ExternalTableEntry entry;
    entry.value = *platform::json::parse_json(R"({"name":"ext","module":"mod"})");
    with_external.external_tables.push_back(entry);
    with_external.triggers.push_back(TriggerEntry{trigger("out", "items", TriggerTiming::After, TriggerEvent::Insert,
                                                          {TriggerStep::insert("ext", {{1, new_col(1)}})})});
    core().catalog().install(with_external);

    // An ordinary commit brings no bridge, so the insert into ext refuses it. The next part calls
    // the trigger stage with one.
    EXPECT_EQ(commit_error({insert(items_, 1, 0)}),
              "TriggerValidation: trigger program wrote an external table, but this transaction has no external "
              "trigger bridge");

    CoreTransaction txn = begin();
    std::vector<StagedWrite> writes = {insert(items_, 1, 0), insert(items_, 2, 0)};
    std::vector<ExternalStateWrite> states = {{"ext", "s"}};
    const FakeBridge bridge(log_);
    auto ran = run_commit_triggers(*database_, *txn.txn_id, writes, txn.snapshot, &bridge, states, nullptr);
    ASSERT_TRUE(ran.has_value()) << ran.error().message();
    // Still one entry: the state given for ext is replaced in place, not added again for each
    // write.
    ASSERT_EQ(states.size(), 1u);
    // Row 1 turns s into s+1 and row 2 turns that into s+1+2, so the second call received the
    // state that the first one returned.
    EXPECT_EQ(states[0].state, "s+1+2");
    // The client's two rows, then one log row for each from the bridge. The inserts into ext
    // themselves do not appear in this list.
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[2], (StagedWrite{log_, staged_op::Insert{{pipeline_test::cell(1, 1)}}}));
    EXPECT_EQ(writes[3], (StagedWrite{log_, staged_op::Insert{{pipeline_test::cell(1, 2)}}}));
}

TEST_F(TriggerFiring, TheConfigurationIsHeldInMemoryAndResetAtOpen) {
    auto refused = set_trigger_config(*database_, TriggerConfig{0, 5, true});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), "trigger max_depth must be greater than 0");
    // A refused configuration is dropped as a whole: its loop limit of 5 and its recursion flag
    // are not taken over either.
    EXPECT_EQ(trigger_config(*database_), (TriggerConfig{32, 10000, false}));
    // The smallest values accepted: a depth of 1 and a loop limit of 0. Zero is refused for the
    // depth alone.
    set_config(true, 1, 0);
    EXPECT_EQ(trigger_config(*database_), (TriggerConfig{1, 0, true}));
    reopen();
    EXPECT_EQ(trigger_config(*database_), (TriggerConfig{32, 10000, false}));
}

}  // namespace
}  // namespace rerazuder::core
