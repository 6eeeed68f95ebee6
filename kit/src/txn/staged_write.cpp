#include "kit/src/txn/staged_write.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "kit-core/include/schema/key_encoding.h"
#include "kit-core/include/schema/storage_type.h"
#include "kit-core/include/schema/table.h"
#include "kit/src/txn/key_positions.h"
#include "platform/include/json.h"

namespace rerazuder::kit {

namespace json = platform::json;

const std::string& staged_table(const StagedWrite& write) {
    return std::visit([](const auto& w) -> const std::string& { return w.table; }, write);
}

namespace {

// Each write's index in StagedWrite but an insert's (StagedWriteLog's own).
constexpr std::uint8_t kUpdateKind = 1;
constexpr std::uint8_t kDeleteKind = 2;
constexpr std::uint8_t kTruncateKind = 3;
static_assert(std::is_same_v<std::variant_alternative_t<kUpdateKind, StagedWrite>, staged::Update> &&
              std::is_same_v<std::variant_alternative_t<kDeleteKind, StagedWrite>, staged::Delete> &&
              std::is_same_v<std::variant_alternative_t<kTruncateKind, StagedWrite>, staged::Truncate>);

}  // namespace

std::uint32_t StagedWriteLog::table_index(std::string_view table) {
    // A transaction writes a few tables, most often the last one again.
    for (std::size_t i = tables_.size(); i > 0; --i) {
        if (same_name(tables_[i - 1], table)) return static_cast<std::uint32_t>(i - 1);
    }
    tables_.emplace_back(table);
    return static_cast<std::uint32_t>(tables_.size() - 1);
}

void StagedWriteLog::add(const StagedWrite& write) {
    if (write.index() == kInsertKind) return add_insert(table_index(staged_table(write)));
    Entry entry{static_cast<std::uint8_t>(write.index()), table_index(staged_table(write)), 0};
    std::visit(
        [&](const auto& w) {
            using W = std::decay_t<decltype(w)>;
            if constexpr (std::is_same_v<W, staged::Update>) {
                entry.key = static_cast<std::uint32_t>(keys_.size());
                keys_.push_back(Keyed{w.key, w.row_id});
            } else if constexpr (std::is_same_v<W, staged::Delete>) {
                entry.key = static_cast<std::uint32_t>(keys_.size());
                keys_.push_back(Keyed{w.key, 0});
            }
        },
        write);
    entries_.push_back(entry);
    ++size_;
}

void StagedWriteLog::add_insert(std::string_view table) { add_insert(table_index(table)); }

void StagedWriteLog::drop_last(std::size_t count) {
    while (count > 0) {
        Entry& entry = entries_.back();
        if (entry.kind == kInsertKind && entry.key > count) {
            entry.key -= static_cast<std::uint32_t>(count);
            size_ -= count;
            return;
        }
        const std::size_t dropped = entry.kind == kInsertKind ? entry.key : 1;
        if (entry.kind != kInsertKind && entry.kind != kTruncateKind) keys_.pop_back();
        entries_.pop_back();
        size_ -= dropped;
        count -= dropped;
    }
}

void StagedWriteLog::clear() {
    std::exchange(entries_, {});
    tables_.clear();
    keys_.clear();
    size_ = 0;
}

void StagedWriteLog::reserve(std::size_t count) {
    // Grown geometrically: batch after batch stays linear.
    const std::size_t wanted = entries_.size() + count;
    if (wanted > entries_.capacity()) entries_.reserve(std::max(wanted, 2 * entries_.capacity()));
}

std::vector<StagedWrite> StagedWriteLog::writes() const {
    std::vector<StagedWrite> out;
    out.reserve(size_);
    for (const Entry& entry : entries_) {
        const std::string& table = tables_[entry.table];
        switch (entry.kind) {
            case kInsertKind:
                for (std::uint32_t i = 0; i < entry.key; ++i) out.push_back(staged::Insert{table, {}});
                break;
            case kUpdateKind: {
                const Keyed& keyed = keys_[entry.key];
                out.push_back(staged::Update{table, keyed.key, {}, keyed.row_id});
                break;
            }
            case kDeleteKind: out.push_back(staged::Delete{table, keys_[entry.key].key}); break;
            default: out.push_back(staged::Truncate{table}); break;
        }
    }
    return out;
}

namespace {

// The row's value for the table's column, or nullptr. A row's members
// mostly come in column order: the column's own place is looked at before
// the row is searched.
const json::JsonValue* key_member(const Table& table, const Column& column, const json::JsonObject& row) {
    return column_member(row, static_cast<std::size_t>(&column - table.columns.data()), column.name);
}

// The component of the column's value (nullptr: no such column, or no
// member for it).
KeyComponent value_component(const Column* column, const json::JsonValue* value) {
    if (column == nullptr || value == nullptr || value->is_null()) return KeyNull{};
    if (integer_storage(column->storage_type)) return integer_key(*value);
    if (const std::string* text = value->as_string()) return *text;
    return json::to_json_string(*value);
}

KeyComponent key_component(const Table& table, const Column* column, const json::JsonObject& row) {
    return value_component(column, column ? key_member(table, *column, row) : nullptr);
}

KeyComponent key_component(const Table& table, const std::string& name, const json::JsonObject& row) {
    return key_component(table, table.column(name), row);
}

}  // namespace

std::string encode_row_pk(const Table& table, const json::JsonObject& row) {
    // One component is its own encoding: no list, no joined copy.
    if (table.primary_key.size() == 1) return encode_key_component(key_component(table, table.primary_key.front(), row));
    std::vector<KeyComponent> components;
    components.reserve(table.primary_key.size());
    for (const std::string& name : table.primary_key) components.push_back(key_component(table, name, row));
    return pk_key(components);
}

std::string describe_row_pk(const Table& table, const json::JsonObject& row) {
    std::string out;
    for (const std::string& name : table.primary_key) {
        if (!out.empty()) out += ", ";
        out += name + "=";
        const json::JsonValue* value = row.find(name);
        if (value == nullptr) {
            out += "null";
        } else if (const std::string* text = value->as_string()) {
            out += *text;
        } else {
            out += json::to_json_string(*value);
        }
    }
    return out;
}

KeyText encode_row_key(const Table& table, const json::JsonObject& row) {
    if (table.primary_key.size() != 1) return KeyText(encode_row_pk(table, row));
    const Column* column = table.column(table.primary_key.front());
    return one_column_key(column, column ? key_member(table, *column, row) : nullptr);
}

KeyText one_column_text_key(const Column* column, const json::JsonValue* value) {
    return KeyText(encode_key_component(value_component(column, value)));
}

bool same_pk(const Table& table, const json::JsonObject& a, const json::JsonObject& b) {
    for (const std::string& name : table.primary_key) {
        const json::JsonValue* left = a.find(name);
        const json::JsonValue* right = b.find(name);
        if ((left == nullptr) != (right == nullptr)) return false;
        if (left != nullptr && !(*left == *right)) return false;
    }
    return true;
}

}  // namespace rerazuder::kit
