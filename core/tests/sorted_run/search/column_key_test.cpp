// The composite key of a row's cells: a length-prefixed entry per column,
// nothing else, and no key at all when a listed cell is missing or null.

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/sorted_run/search/value_key_bytes.h"

namespace rerazuder::core {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(ColumnKey, LengthPrefixedEntriesInListOrderOrNone) {
    ColumnMap cells;
    cells[1] = Value::int64(5);
    cells[2] = Value::bytes({'x', 'y'});
    cells[3] = Value::null();
    cells[4] = Value::bytes({});
    cells[5] = Value::bytes({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'});
    struct Case {
        const char* name;
        std::vector<uint16_t> columns;
        std::optional<Bytes> expected;
    };
    const std::vector<Case> cases = {
        {"int then bytes", {1, 2}, Bytes{0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 2, 'x', 'y'}},
        {"list order, not column order", {2, 1}, Bytes{0, 0, 0, 2, 'x', 'y', 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 5}},
        {"empty bytes are a key", {4}, Bytes{0, 0, 0, 0}},
        // The one buffer each value's bytes are made in holds more than an
        // integer's eight when the integer comes.
        {"bytes longer than an int, then the int", {5, 1},
         Bytes{0, 0, 0, 10, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 5}},
        {"no columns give the empty key", {}, Bytes{}},
        {"a null cell gives none", {1, 3}, std::nullopt},
        {"a missing cell gives none", {1, 9}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode_column_key(c.columns, cells), c.expected);
    }
    const std::vector<uint16_t> one = {1};
    EXPECT_EQ(encode_column_key(one, ColumnMap()), std::nullopt);
}

}  // namespace
}  // namespace rerazuder::core
