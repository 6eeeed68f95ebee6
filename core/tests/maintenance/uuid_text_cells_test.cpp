#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/src/maintenance/integrity_check.h"
#include "core/src/maintenance/maintenance_entry_points.h"
#include "core/src/uuid_text.h"
#include "core/tests/commit/pipeline_fixture.h"

namespace rerazuder::core {
namespace {

using pipeline_test::PipelineFixture;

constexpr Uuid kSpelled = {0x12, 0x3e, 0x45, 0x67, 0xe8, 0x9b, 0x12, 0xd3,
                           0xa4, 0x56, 0x42, 0x66, 0x14, 0x17, 0x40, 0x00};

TEST(UuidTextTest, ReadsBothSpellingsInEitherCaseAndNothingElse) {
    struct Case {
        std::string text;
        bool spells;
    };
    const std::vector<Case> cases = {
        {"123e4567-e89b-12d3-a456-426614174000", true},
        {"123E4567-E89B-12D3-A456-426614174000", true},
        {"123e4567e89b12d3a456426614174000", true},
        {"123E4567e89B12d3A456426614174000", true},
        {"", false},
        {"123e4567-e89b-12d3-a456-42661417400", false},     // one digit short
        {"123e4567-e89b-12d3-a456-4266141740000", false},   // one digit over
        {"123e4567e89b-12d3-a456-4266141740000", false},    // a hyphen missing, 36 long
        {"123e456-7e89b-12d3-a456-426614174000", false},    // hyphen out of place
        {"123e4567-e89b-12d3-a456-42661417400g", false},    // not a digit
        {"123e4567e89b12d3a45642661417400", false},          // 31 digits
        {"123e4567 e89b 12d3 a456 426614174000", false},
    };
    for (const Case& c : cases) {
        const std::optional<Uuid> read = uuid_from_text(c.text);
        EXPECT_EQ(read.has_value(), c.spells) << c.text;
        if (read) EXPECT_EQ(*read, kSpelled) << c.text;
    }
}

class UuidTextCellsTest : public PipelineFixture {
protected:
    // k (the primary key) and a nullable uuid column u.
    std::uint64_t create_uuid_table() {
        Schema schema = testing::two_int_schema(true);
        schema.columns[1].name = "u";
        schema.columns[1].ty = TypeId(TypeKind::Uuid);
        return create("tokens", schema);
    }

    static StagedWrite row(std::uint64_t table, std::int64_t key, Value u) {
        return StagedWrite{table, staged_op::Insert{{Cell{1, Value::int64(key)}, Cell{2, std::move(u)}}}};
    }

    static Value text(std::string_view t) { return Value::bytes(std::vector<uint8_t>(t.begin(), t.end())); }

    // Key -> the u cell as shown: "uuid", "null" or the cell's kind.
    std::map<std::int64_t, std::string> cells(std::uint64_t table) const {
        std::map<std::int64_t, std::string> out;
        for (const Row& r : visible_rows_in(*database_, table)) {
            const auto u = r.columns.find(2);
            std::string shown = "null";
            if (u != r.columns.end() && u->second.kind() == ValueKind::Uuid) {
                shown = u->second.as_uuid() == kSpelled ? "uuid" : "other uuid";
            } else if (u != r.columns.end() && !u->second.is_null()) {
                shown = "kind " + std::to_string(static_cast<int>(u->second.kind()));
            }
            out[r.columns.at(1).as_int64()] = shown;
        }
        return out;
    }
};

// Writers once stored a uuid column's values as their text. Such a table
// still flushes: a text that spells a uuid becomes it, any other is reported
// by the check and written as null, and the table's other rows are kept.
TEST_F(UuidTextCellsTest, TextsInAUuidColumnFlushAsUuidsAndTheCheckNamesTheRest) {
    const std::uint64_t id = create_uuid_table();
    commit_or_fail({row(id, 1, text("123E4567-e89b-12d3-a456-426614174000")), row(id, 2, text("not a uuid")),
                    row(id, 3, Value::uuid(kSpelled)), row(id, 4, text("123e4567e89b12d3a456426614174000")),
                    row(id, 5, Value::null())});

    auto findings = check_database(core());
    ASSERT_TRUE(findings.has_value()) << findings.error().message();
    ASSERT_EQ(findings->size(), 1u);
    EXPECT_EQ(findings->front(),
              (IntegrityFinding{"tokens", std::string(kFindingError),
                                "uuid column 'u' holds 1 text(s) that spell no uuid; a flush writes them as null",
                                id}));

    auto flushed = flush_database(*database_);
    ASSERT_TRUE(flushed.has_value()) << flushed.error().message();
    const std::map<std::int64_t, std::string> expected = {
        {1, "uuid"}, {2, "null"}, {3, "uuid"}, {4, "uuid"}, {5, "null"}};
    EXPECT_EQ(cells(id), expected);
    auto after = check_database(core());
    ASSERT_TRUE(after.has_value()) << after.error().message();
    EXPECT_TRUE(after->empty());

    reopen();
    EXPECT_EQ(cells(id), expected);
    commit_or_fail({row(id, 6, text("123e4567-e89b-12d3-a456-426614174000"))});
    auto again = flush_database(*database_);
    ASSERT_TRUE(again.has_value()) << again.error().message();
    EXPECT_EQ(cells(id).at(6), "uuid");
}

}  // namespace
}  // namespace rerazuder::core
