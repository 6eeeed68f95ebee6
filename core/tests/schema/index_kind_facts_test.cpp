// What the schema checks know of each index kind: the options it may carry,
// the column a representation index needs, and the values its column
// accepts, each case run through the checks that read them.

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/schema/row_validation.h"
#include "core/src/schema/schema_validation.h"
#include "core/tests/support/column_fixture.h"

namespace rerazuder::core {
namespace {

using testing::test_column;

// The tests below loop over this list, so a kind missing here would go untested. The size check in
// the first test catches that once the name table has grown.
constexpr std::array<IndexKind, 6> kKinds = {IndexKind::Bitmap,       IndexKind::FmIndex, IndexKind::Ann,
                                             IndexKind::LearnedRange, IndexKind::MinHash, IndexKind::Sparse};

// Turns success into an empty string, so accepted and refused cases can go through one comparison.
std::string failure_of(const Result<void>& checked) { return checked ? "" : checked.error().text(); }

TEST(IndexKindFactsTest, NamesFollowTheEnumeration) {
    // Stops the test when the counts differ, before enumerator values are used as positions in the
    // name table.
    ASSERT_EQ(kIndexKindNames.size(), kKinds.size());
    for (IndexKind kind : kKinds) {
        EXPECT_EQ(index_kind_name(kind), kIndexKindNames[static_cast<std::size_t>(kind)]);
    }
    // The loop compares the function with the table, so it would not notice a name changed in
    // both; the names are spelled out here for that reason.
    EXPECT_EQ(kIndexKindNames, (std::array<std::string_view, 6>{"Bitmap", "FmIndex", "Ann", "LearnedRange",
                                                                "MinHash", "Sparse"}));
}

// Tries 3 option sets on 6 kinds: of the 18 pairs the 3 with the owning kind pass and 15 are
// refused.
TEST(IndexKindFactsTest, EachKindCarriesOnlyItsOwnOptions) {
    struct Option {
        const char* what;
        IndexOptions options;
        IndexKind owner;
    };
    // Default options are enough to be refused on a foreign kind, because what counts is that the
    // optional is filled, not what it holds. They must also be valid for their owner.
    const std::vector<Option> options = {
        {"ann", IndexOptions{AnnOptions{}, std::nullopt, std::nullopt}, IndexKind::Ann},
        {"minhash", IndexOptions{std::nullopt, MinHashOptions{}, std::nullopt}, IndexKind::MinHash},
        {"learned range", IndexOptions{std::nullopt, std::nullopt, LearnedRangeOptions{}}, IndexKind::LearnedRange},
    };
    for (const Option& option : options) {
        for (IndexKind kind : kKinds) {
            const IndexDef index{"x", 1, kind, std::nullopt, option.options};
            EXPECT_EQ(failure_of(validate_index_options(index)),
                      kind == option.owner ? "" : "index x has options for a different index kind")
                << option.what << " on " << index_kind_name(kind);
        }
    }
    // Leaving the options out is accepted for all six kinds, including the three that have options
    // of their own.
    for (IndexKind kind : kKinds) {
        EXPECT_EQ(failure_of(validate_index_options(IndexDef{"x", 1, kind, std::nullopt, {}})), "")
            << index_kind_name(kind);
    }
}

TEST(IndexKindFactsTest, RepresentationIndexesNeedTheirColumnType) {
    struct Column {
        const char* what;
        ColumnDef column;
    };
    const std::vector<Column> columns = {
        {"int", test_column(1, "c", TypeId(TypeKind::Int64))},
        {"bytes", test_column(1, "c", TypeId(TypeKind::Bytes))},
        {"embedding", test_column(1, "c", TypeId::embedding(4))},
    };
    // Per kind, the column type it needs; empty: any.
    const std::vector<std::pair<IndexKind, std::string>> needs = {
        {IndexKind::Bitmap, ""},         {IndexKind::FmIndex, "Bytes"}, {IndexKind::Ann, "Embedding"},
        {IndexKind::LearnedRange, ""},   {IndexKind::MinHash, "Bytes"}, {IndexKind::Sparse, "Bytes"},
    };
    for (const auto& [kind, needed] : needs) {
        // The kinds that need a certain column type are exactly the representation indexes:
        // FmIndex, Ann, MinHash and Sparse.
        EXPECT_EQ(is_representation_index(kind), !needed.empty()) << index_kind_name(kind);
        for (const Column& column : columns) {
            Schema schema;
            schema.columns = {column.column};
            // The index refers to column id 1, the id given to all three columns above, so the
            // type is what varies.
            schema.indexes = {IndexDef{"x", 1, kind, std::nullopt, {}}};
            // The needed types are spelled as in the message, while the columns go by lower-case
            // labels, hence the pairing by hand. MinHash on the int column does not fit and must
            // give "MinHash index 'x' requires a Bytes column".
            const bool fits = needed.empty() || (needed == "Bytes" && std::string(column.what) == "bytes") ||
                              (needed == "Embedding" && std::string(column.what) == "embedding");
            EXPECT_EQ(failure_of(validate_index_columns(schema)),
                      fits ? "" : std::string(index_kind_name(kind)) + " index 'x' requires a " + needed + " column")
                << index_kind_name(kind) << " on " << column.what;
        }
    }
}

// Runs whole rows through validate_row_values. Ann has no case here, since the column is Bytes and
// Ann needs an Embedding.
TEST(IndexKindFactsTest, EachKindRefusesTheCellsItsColumnMayNotHold) {
    // These two bytes are no JSON array and no encoded sparse vector, yet they are fine as plain
    // bytes for Bitmap, LearnedRange and FmIndex.
    const std::vector<uint8_t> not_json = {'x', '{'};
    struct Case {
        IndexKind kind;
        Value value;
        std::string expected;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {IndexKind::Bitmap, Value::bytes(not_json), ""},
        {IndexKind::LearnedRange, Value::bytes(not_json), ""},
        {IndexKind::FmIndex, Value::bytes(not_json), ""},
        {IndexKind::FmIndex, Value::null(), ""},
        {IndexKind::MinHash, Value::bytes(not_json), "MinHash column 'c' requires a JSON array"},
        {IndexKind::MinHash, Value::null(), ""},
        {IndexKind::Sparse, Value::bytes(not_json), "sparse column 'c' requires an encoded sparse vector"},
        {IndexKind::Sparse, Value::null(), ""},
    };
    for (const Case& c : cases) {
        Schema schema;
        // The column is nullable so that the null cases test the index kind and not nullability.
        schema.columns = {test_column(1, "c", TypeId(TypeKind::Bytes), ColumnFlags::kNullable)};
        schema.indexes = {IndexDef{"x", 1, c.kind, std::nullopt, {}}};
        const std::string failure = failure_of(validate_row_values(schema, {Cell{1, c.value}}));
        if (c.expected.empty()) {
            EXPECT_EQ(failure, "") << index_kind_name(c.kind);
        } else {
            // Looks for the expected text inside the message, which leaves room for other words
            // around it.
            EXPECT_NE(failure.find(c.expected), std::string::npos) << index_kind_name(c.kind) << ": " << failure;
        }
    }
}

}  // namespace
}  // namespace rerazuder::core
