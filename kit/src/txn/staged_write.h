#pragma once

// What a kit transaction has written, as its own reads see it: rows by their
// primary-key string, and the primary-key string itself.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "kit-core/include/schema/storage_type.h"
#include "kit-core/include/schema/table.h"
#include "kit/src/txn/key_positions.h"
#include "platform/include/json.h"

namespace rerazuder::kit {

// A row as reads return it: one member per column in declared order, and
// its engine row id (0 for a row the transaction inserted).
struct KitRow {
    platform::json::JsonObject values;
    uint64_t row_id = 0;
};

// The writes as a transaction is handed them. A write folds into its
// table's overlay, which keeps what reads need (an Insert's or an Update's
// row among them); the transaction's log of them keeps the rest.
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

// The writes a transaction recorded, in order, as a few bytes each: their
// kinds, tables and keys, never their rows (the overlays hold those).
// Inserts following one another into one table are one entry and their
// count: a million staged inserts of a load take a few bytes here, not a
// million table names nor an entry a row (the memory an entry a row takes,
// grown and copied as the load goes, costs a load its page faults).
class StagedWriteLog {
public:
    void add(const StagedWrite& write);
    void add_insert(std::string_view table);
    // An insert into the table of that place (table_index's answer).
    // Inline: a load's rows come through here one at a time, most of them
    // only counted.
    void add_insert(std::uint32_t table) {
        ++size_;
        if (!entries_.empty()) {
            Entry& last = entries_.back();
            if (last.kind == kInsertKind && last.table == table && last.key < UINT32_MAX) {
                ++last.key;
                return;
            }
        }
        entries_.push_back(Entry{kInsertKind, table, 1});
    }
    // The table's place among the tables written, taken in when new: it
    // stays the table's until clear.
    std::uint32_t table_index(std::string_view table);
    // Drops the last `count` writes (there are as many).
    void drop_last(std::size_t count);
    void clear();
    // Room for `count` more writes.
    void reserve(std::size_t count);
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return size_; }
    // The writes in order, their rows empty.
    std::vector<StagedWrite> writes() const;

private:
    // An insert's index in StagedWrite.
    static constexpr std::uint8_t kInsertKind = 0;
    static_assert(std::is_same_v<std::variant_alternative_t<kInsertKind, StagedWrite>, staged::Insert>);
    struct Entry {
        // The write's index in StagedWrite.
        std::uint8_t kind = 0;
        std::uint32_t table = 0;
        // In keys_, for an update or a delete; the count of inserts, at
        // least 1, for an insert.
        std::uint32_t key = 0;
    };
    // An update's or a delete's key string, an update's row id.
    struct Keyed {
        std::string key;
        std::uint64_t row_id = 0;
    };
    std::vector<Entry> entries_;
    std::vector<std::string> tables_;
    std::vector<Keyed> keys_;
    // The writes the entries stand for.
    std::size_t size_ = 0;
};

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
// The primary key as a user reads it in a message: "column=value" per key
// column in key order, joined by ", "; a text bare, any other value as its
// compact JSON text, a missing column as null.
std::string describe_row_pk(const Table& table, const platform::json::JsonObject& row);
// The same key with the number of an integer key string, known here
// without parsing it back; such a key's string is written when asked for.
KeyText encode_row_key(const Table& table, const platform::json::JsonObject& row);
// An integer key column's number: 0 for a value that is not one.
inline std::int64_t integer_key(const platform::json::JsonValue& value) {
    const platform::json::JsonNumber* number = value.as_number();
    const auto exact = number ? number->as_i64() : std::nullopt;
    return exact.value_or(0);
}
// one_column_key of a key that is not an integer one's number.
KeyText one_column_text_key(const Column* column, const platform::json::JsonValue* value);
// encode_row_key for a one-column key, from its column (nullptr: the table
// has none of that name) and the row's member for it (nullptr: none).
// An integer key, the usual one, is kept as its number, here: no component
// is made to be taken apart again, and a row's insert makes no call for it.
inline KeyText one_column_key(const Column* column, const platform::json::JsonValue* value) {
    if (column != nullptr && value != nullptr && !value->is_null() && integer_storage(column->storage_type)) {
        return KeyText::of_counter(integer_key(*value));
    }
    return one_column_text_key(column, value);
}

// Every key column absent from both or present in both with equal JSON
// values (1 and 1.0 differ).
bool same_pk(const Table& table, const platform::json::JsonObject& a, const platform::json::JsonObject& b);

}  // namespace rerazuder::kit
