#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "kit/src/txn/packed_rows.h"
#include "platform/include/json.h"

namespace rerazuder::kit {
namespace {

namespace json = platform::json;

// The text shows member order and number kinds (1 against 1.0, -0.0);
// the member lists compare every value exactly.
void expect_same(const json::JsonObject& got, const json::JsonObject& want) {
    EXPECT_EQ(json::to_json_string(json::JsonValue(got)), json::to_json_string(json::JsonValue(want)));
    EXPECT_EQ(got.members(), want.members());
}

// Every row of `rows` as `model` holds it, in order.
void expect_rows(const PackedRows& rows, const std::vector<json::JsonObject>& model) {
    ASSERT_EQ(rows.size(), model.size());
    for (std::size_t i = 0; i < model.size(); ++i) {
        SCOPED_TRACE(i);
        expect_same(rows.at(i), model[i]);
    }
}

json::JsonValue nested(std::size_t depth) {
    json::JsonValue value(int64_t{7});
    for (std::size_t i = 0; i < depth; ++i) {
        json::JsonObject level;
        level.insert(i % 2 == 0 ? "a" : "b", json::JsonArray{std::move(value), json::JsonValue(nullptr)});
        value = json::JsonValue(std::move(level));
    }
    return value;
}

std::vector<json::JsonObject> odd_rows() {
    std::vector<json::JsonObject> rows;
    rows.emplace_back();
    json::JsonObject scalars;
    scalars.insert("z", json::JsonValue(nullptr));
    scalars.insert("t", json::JsonValue(true));
    scalars.insert("f", json::JsonValue(false));
    scalars.insert("max", json::JsonValue(std::numeric_limits<uint64_t>::max()));
    scalars.insert("min", json::JsonValue(std::numeric_limits<int64_t>::min()));
    scalars.insert("one", json::JsonValue(int64_t{1}));
    scalars.insert("one.0", json::JsonValue(1.0));
    scalars.insert("minus zero", json::JsonValue(-0.0));
    scalars.insert("tiny", json::JsonValue(5e-324));
    scalars.insert("", json::JsonValue(std::string("")));
    static constexpr char kNotText[] = "nul \0 and \xff\xfe not utf-8";
    scalars.insert(std::string("k\0ey", 4), json::JsonValue(std::string(kNotText, sizeof kNotText - 1)));
    scalars.insert("long", json::JsonValue(std::string(5000, 'x')));
    // Each side of the shorter forms' bounds.
    scalars.insert("u32 max", json::JsonValue(uint64_t{UINT32_MAX}));
    scalars.insert("past u32", json::JsonValue(uint64_t{UINT32_MAX} + 1));
    scalars.insert("zero", json::JsonValue(uint64_t{0}));
    scalars.insert("255 bytes", json::JsonValue(std::string(255, 'y')));
    scalars.insert("256 bytes", json::JsonValue(std::string(256, 'z')));
    rows.push_back(scalars);
    json::JsonObject containers;
    containers.insert("empty array", json::JsonArray{});
    containers.insert("empty object", json::JsonObject{});
    containers.insert("embedding", json::JsonArray{json::JsonValue(0.25), json::JsonValue(-3), json::JsonValue(2.0)});
    containers.insert("deep enough", nested(14));
    rows.push_back(containers);
    // Deeper than packing goes: kept whole, read back the same.
    json::JsonObject deep;
    deep.insert("id", json::JsonValue(int64_t{3}));
    deep.insert("deep", nested(200));
    rows.push_back(deep);
    // Members out of any column order stay in theirs.
    json::JsonObject order;
    order.insert("v", json::JsonValue(int64_t{-9}));
    order.insert("id", json::JsonValue(int64_t{9}));
    order.insert("name", json::JsonValue("nine"));
    rows.push_back(order);
    return rows;
}

// Every kind of value, in rows that span many blocks, packed and kept
// whole, reads back exactly; taking rows back and clearing leave the
// others as they were.
TEST(PackedRowsTest, RowsReadBackAsTheyWentIn) {
    const std::vector<json::JsonObject> odd = odd_rows();
    std::vector<json::JsonObject> model;
    PackedRows rows;
    auto push = [&](json::JsonObject row, bool by_move) {
        model.push_back(row);
        if (by_move) {
            rows.push_back(std::move(row));
        } else {
            rows.push_back(row);
            expect_same(row, model.back());
        }
    };
    // About 3 MiB of rows: several blocks, one row larger than a block.
    for (int i = 0; i < 20000; ++i) {
        json::JsonObject row = odd[static_cast<std::size_t>(i) % odd.size()];
        row.insert("i", json::JsonValue(int64_t{i}));
        if (i == 7777) row.insert("big", json::JsonValue(std::string(3 << 20, 'b')));
        push(std::move(row), i % 3 == 0);
        if (i % 1000 == 999) rows.reserve(1000);
        if (i % 97 == 0) {
            rows.pop_back();
            model.pop_back();
        }
    }
    expect_rows(rows, model);
    rows.clear();
    EXPECT_EQ(rows.size(), 0u);
    for (const json::JsonObject& row : odd) rows.push_back(row);
    for (std::size_t i = 0; i < odd.size(); ++i) expect_same(rows.at(i), odd[i]);
}

// Rows of sizes about the bounds a row is placed by: those that just fit
// or just miss the room left in the block being filled, and those large
// enough for a block of their own, between small rows of a names key, of
// scalars and of an array.
// Each reads back as it went in, whichever block took it.
TEST(PackedRowsTest, RowsOfEverySizeReadBackWhereverTheyWent) {
    const auto row_of = [](std::size_t text_bytes, int i) {
        json::JsonObject row;
        row.insert("id", json::JsonValue(int64_t{i}));
        row.insert("text", json::JsonValue(std::string(text_bytes, static_cast<char>('a' + i % 26))));
        return row;
    };
    // Text sizes: short and long string forms, a first block's room and
    // more, an eighth of the largest block on either side, a block and more.
    const std::vector<std::size_t> sizes = {0,         1,         255,       256,       3000,     4000,
                                            4096,      5000,      131000,    131072,    131073,   140000,
                                            1u << 20,  (1u << 20) + 1};
    std::vector<json::JsonObject> model;
    PackedRows rows;
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const int n = static_cast<int>(model.size());
            model.push_back(row_of(sizes[i], n));
            rows.push_back(model.back(), round == 1 ? PackedRows::kUnknownNames : 1);
            // Small rows between, enough now and then to fill a block, now
            // and then one holding an array under the same names.
            for (int k = 0; k < (i % 4 == 0 ? 3000 : 3); ++k) {
                model.push_back(row_of(static_cast<std::size_t>(k % 300), n + 1 + k));
                if (k % 7 == 3) {
                    model.back().insert("text", json::JsonArray{json::JsonValue(int64_t{k}), json::JsonValue("x")});
                }
                rows.push_back(model.back(), 1);
            }
        }
    }
    expect_rows(rows, model);
}

// Strings of every length about the short ones copied word-wise, each of
// bytes all different, packed in one walk under a names key and sized first
// without one: each reads back byte for byte, its neighbours untouched.
TEST(PackedRowsTest, ShortStringsOfEveryLengthReadBackByteForByte) {
    std::vector<json::JsonObject> model;
    PackedRows rows;
    for (const PackedRows::NamesKey key : {PackedRows::NamesKey{1}, PackedRows::kUnknownNames}) {
        for (std::size_t size = 0; size <= 40; ++size) {
            std::string text;
            for (std::size_t i = 0; i < size; ++i) text.push_back(static_cast<char>('A' + (i + size) % 58));
            json::JsonObject row;
            row.insert("before", json::JsonValue(std::string("<")));
            row.insert("text", json::JsonValue(std::move(text)));
            row.insert("after", json::JsonValue(int64_t{static_cast<int64_t>(size)}));
            model.push_back(row);
            rows.push_back(model.back(), key);
        }
    }
    expect_rows(rows, model);
}

// Rows naming their members in many ways, more of them than there are
// member lists kept, interleaved: the same names in another order, a name
// more or fewer, one name changed. Each reads back with its own names.
TEST(PackedRowsTest, RowsOfManyMemberListsKeepTheirOwnNames) {
    const auto row_of = [](int shape, int i) {
        json::JsonObject row;
        switch (shape % 4) {
            case 0:
                row.insert("id", json::JsonValue(int64_t{i}));
                row.insert("name", json::JsonValue("n" + std::to_string(i)));
                break;
            case 1:
                row.insert("name", json::JsonValue("n" + std::to_string(i)));
                row.insert("id", json::JsonValue(int64_t{i}));
                break;
            case 2: row.insert("id", json::JsonValue(int64_t{i})); break;
            default: break;
        }
        // Past the first few lists, a name of its own for each shape.
        if (shape >= 4) row.insert("extra" + std::to_string(shape), json::JsonValue(shape * 1.5));
        return row;
    };
    constexpr int kShapes = 40;
    std::vector<json::JsonObject> model;
    PackedRows rows;
    for (int i = 0; i < 3000; ++i) {
        // Runs of one shape, and single rows between them.
        const int shape = (i / 7) % 3 == 0 ? (i * 13) % kShapes : (i / 50) % kShapes;
        model.push_back(row_of(shape, i));
        rows.push_back(model.back());
    }
    for (std::size_t i = 0; i < model.size(); ++i) {
        SCOPED_TRACE(i);
        expect_same(rows.at(i), model[i]);
    }
    // Cleared, the lists start again: the first rows after name others.
    rows.clear();
    for (int shape = kShapes - 1; shape >= 0; --shape) rows.push_back(row_of(shape, shape));
    for (int shape = kShapes - 1; shape >= 0; --shape) {
        expect_same(rows.at(static_cast<std::size_t>(kShapes - 1 - shape)), row_of(shape, shape));
    }
}

// Rows vouched for by a names key, interleaved with rows of other names and
// none, and keys taken up again after another: each row reads back with
// the names it went in with.
TEST(PackedRowsTest, RowsOfANamesKeyReadBackWithTheirOwnNames) {
    const auto row_of = [](std::vector<std::string> names, int i) {
        json::JsonObject row;
        for (std::string& name : names) row.insert(std::move(name), json::JsonValue(int64_t{i}));
        return row;
    };
    struct Push {
        std::vector<std::string> names;
        PackedRows::NamesKey key;
    };
    const std::vector<Push> pushes = {
        {{"id", "name"}, 1}, {{"id", "name"}, 1},  {{"name", "id"}, PackedRows::kUnknownNames},
        {{"id", "name"}, 1}, {{"id"}, 2},          {{"id"}, 2},
        {{"x"}, PackedRows::kUnknownNames},        {{"id", "name"}, 1},
        {{"id"}, 2},         {{"id", "tag", "v"}, 3}, {{"id", "name"}, PackedRows::kUnknownNames},
        {{"id", "tag", "v"}, 3},
    };
    std::vector<json::JsonObject> model;
    PackedRows rows;
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < pushes.size(); ++i) {
            model.push_back(row_of(pushes[i].names, static_cast<int>(i)));
            rows.push_back(model.back(), pushes[i].key);
        }
        // Cleared, a key names nothing yet.
        if (round == 0) {
            rows.clear();
            model.clear();
        }
    }
    expect_rows(rows, model);
}

}  // namespace
}  // namespace rerazuder::kit
