// Every refusal of the request checks, with the limits on both sides, and
// the check running before any index is probed.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/table/condition_reads.h"
#include "core/src/table/retriever_candidates.h"
#include "core/src/table/table_internals.h"

namespace rerazuder::core::testing {
namespace {

// Column 5 an Embedding of 3 under an ANN index, 6 under a Sparse index,
// 7 under a MinHash index; column 1 has none.
TableEngine indexed_table() {
    Schema schema;
    auto column = [](uint16_t id, TypeId type) {
        ColumnDef def;
        def.id = id;
        def.name = "c" + std::to_string(id);
        def.ty = std::move(type);
        return def;
    };
    schema.columns = {column(1, TypeId(TypeKind::Int64)), column(5, TypeId::embedding(3)),
                      column(6, TypeId(TypeKind::Bytes)), column(7, TypeId(TypeKind::Json))};
    auto index = [](uint16_t id, IndexKind kind) {
        IndexDef def;
        def.name = "i" + std::to_string(id);
        def.column_id = id;
        def.kind = kind;
        return def;
    };
    schema.indexes = {index(5, IndexKind::Ann), index(6, IndexKind::Sparse), index(7, IndexKind::MinHash)};
    return make_table_engine(1, "t", schema);
}

std::vector<SparseEntry> terms(std::size_t n, float weight = 1.0f) { return std::vector<SparseEntry>(n, {1, weight}); }

std::vector<SetMember> members_of_bytes(std::size_t n, std::size_t bytes) {
    return std::vector<SetMember>(n, SetMember{std::string(bytes, 'm')});
}

// "ok", or the text of the refusal, which must be an InvalidArgument.
std::string outcome(const Result<void>& r) {
    if (r) return "ok";
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidArgument);
    const std::string prefix = "invalid argument: ";
    const std::string message = r.error().message();
    EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
    return message.substr(prefix.size());
}

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

TEST(SearchRequestChecksTest, RetrieverRefusalsInOrder) {
    const TableEngine table = indexed_table();
    struct Case {
        const char* name;
        HybridRetriever retriever;
        std::string expected;
    };
    std::vector<SetMember> over_total = members_of_bytes(16, 1048576);
    over_total.push_back(SetMember{true});
    const std::vector<Case> cases = {
        {"ann without index", {1, 5, std::vector<float>{1, 2, 3}}, "column 1 has no ANN index"},
        {"ann dimension before finiteness", {5, 5, std::vector<float>{kNan, 2}}, "ANN query dimension must be 3, got 2"},
        {"ann non-finite", {5, 5, std::vector<float>{1, kNan, 3}}, "ANN query values must be finite"},
        {"ann k zero after the kind's checks", {5, 0, std::vector<float>{1, 2, 3}}, "retriever k must be > 0"},
        {"ann k at limit", {5, 100000, std::vector<float>{1, 2, 3}}, "ok"},
        {"ann k above limit", {5, 100001, std::vector<float>{1, 2, 3}}, "retriever k exceeds 100000"},
        {"sparse without index", {5, 1, terms(1)}, "column 5 has no Sparse index"},
        {"sparse empty", {6, 1, terms(0)}, "Sparse query must be non-empty with finite weights"},
        {"sparse infinite weight", {6, 1, terms(70000, std::numeric_limits<float>::infinity())},
         "Sparse query must be non-empty with finite weights"},
        {"sparse at term limit", {6, 1, terms(65536)}, "ok"},
        {"sparse above term limit", {6, 1, terms(65537)}, "Sparse query exceeds 65536 terms"},
        {"minhash without index", {6, 1, members_of_bytes(1, 1)}, "column 6 has no MinHash index"},
        {"minhash empty", {7, 1, members_of_bytes(0, 1)}, "MinHash members must not be empty"},
        {"minhash at member limit", {7, 1, members_of_bytes(65536, 1)}, "ok"},
        {"minhash above member limit", {7, 1, members_of_bytes(65537, 1)}, "MinHash query exceeds 65536 members"},
        {"minhash member at byte limit", {7, 1, members_of_bytes(1, 1048576)}, "ok"},
        {"minhash member above byte limit", {7, 1, members_of_bytes(1, 1048577)},
         "MinHash member exceeds 1048576 bytes"},
        {"minhash total at limit", {7, 1, members_of_bytes(16, 1048576)}, "ok"},
        {"minhash total above limit", {7, 1, over_total}, "MinHash input exceeds 16777216 bytes"},
        {"minhash k checked last", {7, 0, members_of_bytes(1, 1)}, "retriever k must be > 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(check_retriever(table, c.retriever)), c.expected);
    }
}

TEST(SearchRequestChecksTest, MemberSizesAreTheirDisplayText) {
    EXPECT_EQ(set_member_byte_len({std::string("héllo")}), 6u);
    EXPECT_EQ(set_member_byte_len(SetMember(platform::json::JsonNumber::from_i64(-12345))), 6u);
    EXPECT_EQ(set_member_byte_len(SetMember(*platform::json::JsonNumber::from_double(1.5))), 3u);
    // An integer above 2^63 stays an integer: its digits, no exponent.
    EXPECT_EQ(set_member_byte_len(SetMember(platform::json::JsonNumber::from_u64(18446744073709551615u))), 20u);
    EXPECT_EQ(set_member_byte_len({false}), 1u);
}

TEST(SearchRequestChecksTest, ConditionRefusals) {
    const TableEngine table = indexed_table();
    using Q = QueryCondition;
    struct Case {
        const char* name;
        Q::Variant condition;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"bitmap in at limit", Q::BitmapIn{1, std::vector<KeyBytes>(65536)}, "ok"},
        {"bitmap in above limit", Q::BitmapIn{1, std::vector<KeyBytes>(65537)}, "bitmap IN exceeds 65536 values"},
        {"fm all at limit", Q::FmContainsAll{1, std::vector<std::vector<uint8_t>>(256)}, "ok"},
        {"fm all above limit", Q::FmContainsAll{1, std::vector<std::vector<uint8_t>>(257)},
         "FM query exceeds 256 patterns"},
        {"ann through the retriever check", Q::Ann{5, {1, 2}, 3}, "ANN query dimension must be 3, got 2"},
        {"ann without index", Q::Ann{6, {1, 2, 3}, 3}, "column 6 has no ANN index"},
        {"sparse through the retriever check", Q::SparseMatch{6, terms(2), 0}, "retriever k must be > 0"},
        {"minhash without index", Q::MinHashSimilar{5, {1}, 1}, "column 5 has no MinHash index"},
        {"minhash empty", Q::MinHashSimilar{7, {}, 1}, "MinHash query must be non-empty and k must be > 0"},
        {"minhash k zero", Q::MinHashSimilar{7, {1}, 0}, "MinHash query must be non-empty and k must be > 0"},
        {"minhash too many members", Q::MinHashSimilar{7, std::vector<uint64_t>(70000), 1},
         "MinHash query must have <= 65536 members and k <= 100000"},
        {"minhash k above limit", Q::MinHashSimilar{7, {1}, 100001},
         "MinHash query must have <= 65536 members and k <= 100000"},
        {"minhash at limits", Q::MinHashSimilar{7, std::vector<uint64_t>(65536), 100000}, "ok"},
        {"range always passes", Q::Range{99, 5, 1}, "ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(check_condition(table, QueryCondition{c.condition})), c.expected);
    }
}

class CountingProbes final : public ConditionIndexProbes {
public:
    Result<RowIdBitmap> bitmap_rows(const TableEngine&, uint16_t, const KeyBytes&) const override {
        ++calls;
        return RowIdBitmap();
    }
    Result<std::vector<KeyBytes>> bitmap_keys(const TableEngine&, uint16_t) const override {
        ++calls;
        return std::vector<KeyBytes>{};
    }
    Result<std::vector<uint64_t>> fm_rows(const TableEngine&, uint16_t, const std::vector<uint8_t>&) const override {
        ++calls;
        return std::vector<uint64_t>{};
    }
    Result<std::vector<uint64_t>> ranked_rows(const TableEngine&, const QueryCondition&, const SnapshotStamp&,
                                              const AllowSet*) const override {
        ++calls;
        return std::vector<uint64_t>{};
    }
    mutable int calls = 0;
};

TEST(SearchRequestChecksTest, ResolutionChecksBeforeAnyIndexIsProbed) {
    TableEngine table = indexed_table();
    table.mutable_identity(table_internal).schema.indexes.push_back(IndexDef{"b", 1, IndexKind::Bitmap, std::nullopt, {}});
    CountingProbes probes;
    const SnapshotStamp at{{10, 0, 0}, 1};
    const std::vector<QueryCondition> refused = {
        {QueryCondition::BitmapIn{1, std::vector<KeyBytes>(65537)}},
        {QueryCondition::Ann{5, {1, kNan, 3}, 1}},
        {QueryCondition::MinHashSimilar{1, {1}, 1}},
    };
    for (const QueryCondition& condition : refused) {
        auto set = condition_row_ids(table, condition, at, probes, 0);
        ASSERT_FALSE(set);
        EXPECT_EQ(set.error().kind(), ErrorKind::InvalidArgument);
    }
    EXPECT_EQ(probes.calls, 0);
}

}  // namespace
}  // namespace rerazuder::core::testing
