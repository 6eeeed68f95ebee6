#include "core/src/security/column_masking.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace rerazuder::core {
namespace {

Value text(std::string_view s) { return Value::bytes(std::vector<uint8_t>(s.begin(), s.end())); }

// FIPS 180-4's example digest of "abc".
constexpr std::string_view kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(ApplyMaskStrategyTest, EachStrategyOverEachKindOfValue) {
    const Value abc = text("abc");
    struct Case {
        const char* label;
        MaskStrategy strategy;
        Value input;
        Value expected;
    };
    const std::vector<Case> cases = {
        {"null over bytes", MaskStrategy::null(), abc, Value()},
        {"null over int", MaskStrategy::null(), Value::int64(4), Value()},
        {"null over null", MaskStrategy::null(), Value(), Value()},
        {"redact bytes", MaskStrategy::redact("***"), abc, text("***")},
        {"redact to empty", MaskStrategy::redact(""), abc, text("")},
        {"redact empty bytes", MaskStrategy::redact("x"), text(""), text("x")},
        {"redact int", MaskStrategy::redact("***"), Value::int64(4), Value()},
        {"redact json", MaskStrategy::redact("***"), Value::json("\"abc\""), Value()},
        {"redact null", MaskStrategy::redact("***"), Value(), Value()},
        {"sha256 of abc", MaskStrategy::sha256(), abc, text(kAbcDigest)},
        {"sha256 of nothing", MaskStrategy::sha256(), text(""),
         text("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")},
        {"sha256 of a float", MaskStrategy::sha256(), Value::float64(1.5), Value()},
        {"sha256 of a uuid", MaskStrategy::sha256(), Value::uuid({}), Value()},
        {"sha256 of null", MaskStrategy::sha256(), Value(), Value()},
    };
    for (const auto& c : cases) {
        const Value masked = apply_mask_strategy(c.strategy, c.input);
        EXPECT_TRUE(masked == c.expected && masked.kind() == c.expected.kind()) << c.label;
    }
}

class ColumnMaskingTest : public ::testing::Test {
protected:
    static Principal user(std::string name, std::vector<std::string> roles = {}, bool is_admin = false) {
        Principal out;
        out.username = std::move(name);
        out.roles = std::move(roles);
        out.is_admin = is_admin;
        return out;
    }
    static ColumnMask mask(std::string name, uint16_t column, MaskStrategy strategy,
                           std::vector<std::string> exempt = {}, std::string table = "t") {
        return ColumnMask{.name = std::move(name),
                          .table = std::move(table),
                          .column = column,
                          .strategy = std::move(strategy),
                          .exempt_subjects = std::move(exempt)};
    }
    // The masked values of columns 1 and 2 of the row {1: "abc", 2: "xyz", 3: 7}
    // as both row shapes give them.
    std::pair<Value, Value> masked_for(const SecurityCatalog& security, const Principal& principal) {
        RowCells cells = {{3, Value::int64(7)}, {1, text("abc")}, {2, text("xyz")}};
        ColumnMap map = {{1, text("abc")}, {2, text("xyz")}, {3, Value::int64(7)}};
        apply_column_masks(security, "t", cells, principal);
        apply_column_masks_to_cells(security, "t", map, principal);
        EXPECT_TRUE(cells[1].second == map[1] && cells[2].second == map[2] && map[3] == Value::int64(7));
        EXPECT_EQ(cells[0].second, Value::int64(7));
        return {map[1], map[2]};
    }
};

TEST_F(ColumnMaskingTest, WhoSeesMaskedValues) {
    SecurityCatalog security;
    security.masks = {mask("m", 1, MaskStrategy::redact("#"), {"auditors"}), mask("n", 2, MaskStrategy::null())};
    struct Case {
        const char* label;
        Principal principal;
        bool column1_masked;
    };
    const std::vector<Case> cases = {
        {"plain user", user("alice"), true},
        {"exempt through a role", user("bob", {"auditors"}), false},
        {"role differing in case", user("bob", {"Auditors"}), true},
        {"exempt by name", user("auditors"), false},
    };
    for (const auto& c : cases) {
        auto [first, second] = masked_for(security, c.principal);
        EXPECT_EQ(first, c.column1_masked ? text("#") : text("abc")) << c.label;
        EXPECT_TRUE(second.is_null()) << c.label;  // an empty exempt list exempts nobody
    }
    auto [first, second] = masked_for(security, user("root", {}, true));
    EXPECT_EQ(first, text("abc"));
    EXPECT_EQ(second, text("xyz"));
}

TEST_F(ColumnMaskingTest, PublicInAnyCaseExemptsEveryone) {
    for (const char* word : {"public", "PUBLIC", "Public"}) {
        SecurityCatalog security;
        security.masks = {mask("m", 1, MaskStrategy::sha256(), {word})};
        EXPECT_EQ(masked_for(security, user("anyone")).first, text("abc")) << word;
    }
}

TEST_F(ColumnMaskingTest, MasksOfOneColumnChainInCatalogOrder) {
    SecurityCatalog sha_then_redact;
    sha_then_redact.masks = {mask("a", 1, MaskStrategy::sha256()), mask("b", 1, MaskStrategy::redact("r"))};
    EXPECT_EQ(masked_for(sha_then_redact, user("u")).first, text("r"));

    SecurityCatalog redact_then_sha;
    redact_then_sha.masks = {mask("a", 1, MaskStrategy::redact("abc")), mask("b", 1, MaskStrategy::sha256())};
    EXPECT_EQ(masked_for(redact_then_sha, user("u")).first, text(kAbcDigest));

    SecurityCatalog null_first;
    null_first.masks = {mask("a", 1, MaskStrategy::null()), mask("b", 1, MaskStrategy::redact("r"))};
    EXPECT_TRUE(masked_for(null_first, user("u")).first.is_null());
}

TEST_F(ColumnMaskingTest, OtherTablesAndAbsentColumnsAreLeftAlone) {
    SecurityCatalog security;
    security.masks = {mask("m", 1, MaskStrategy::null(), {}, "other"), mask("n", 9, MaskStrategy::null())};
    auto [first, second] = masked_for(security, user("u"));
    EXPECT_EQ(first, text("abc"));
    EXPECT_EQ(second, text("xyz"));
}

}  // namespace
}  // namespace rerazuder::core
