#pragma once

// What a kit transaction has written, as its own reads see it: rows by their
// primary-key string, and the primary-key string itself.

#include <cstdint>
#include <string>
#include <variant>

#include "kit-core/src/schema/table.h"
#include "platform/src/json/json_value.h"

namespace rerazuder::kit {

// A row as reads return it: one member per column in declared order, and
// its engine row id (0 for a row the transaction inserted).
struct KitRow {
    platform::json::JsonObject values;
    uint64_t row_id = 0;
};

// The writes as a transaction is handed them. Once recorded, an Insert's or
// an Update's row lives in its table's overlay alone (the recorded write
// keeps its table and keys, its row emptied): one copy of each staged row.
namespace staged {
struct Insert {
    std::string table;
    platform::json::JsonObject row;
};
// `key` is the primary-key string the row had before the write.
struct Update {
    std::string table;
    std::string key;
    platform::json::JsonObject row;
    uint64_t row_id = 0;
};
struct Delete {
    std::string table;
    std::string key;
};
struct Truncate {
    std::string table;
};
}  // namespace staged

using StagedWrite = std::variant<staged::Insert, staged::Update, staged::Delete, staged::Truncate>;

const std::string& staged_table(const StagedWrite& write);

struct UniqueKeyClaim {
    std::string encoded_key;
    std::string owner_table;
    std::string owner_pk;
};

// The primary-key columns of the row as key components joined by pk_key:
// integer columns as "i:" (0 for a value that is no signed 64-bit integer),
// other columns as "s:" with the string or the compact JSON text, a missing
// column or null value as "n:null". "" for a table without a key.
std::string encode_row_pk(const Table& table, const platform::json::JsonObject& row);

// Every key column absent from both or present in both with equal JSON
// values (1 and 1.0 differ).
bool same_pk(const Table& table, const platform::json::JsonObject& a, const platform::json::JsonObject& b);

}  // namespace rerazuder::kit
