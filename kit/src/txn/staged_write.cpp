#include "kit/src/txn/staged_write.h"

#include <vector>

#include "kit-core/src/schema/key_encoding.h"
#include "platform/src/json/json_writer.h"

namespace rerazuder::kit {

namespace json = platform::json;

const std::string& staged_table(const StagedWrite& write) {
    return std::visit([](const auto& w) -> const std::string& { return w.table; }, write);
}

namespace {

bool integer_storage(StorageType type) {
    switch (type) {
        case StorageType::Int8:
        case StorageType::Int16:
        case StorageType::Int32:
        case StorageType::Int64:
        case StorageType::TimestampNanos: return true;
        default: return false;
    }
}

KeyComponent key_component(const Table& table, const std::string& name, const json::JsonObject& row) {
    const Column* column = table.column(name);
    if (column == nullptr) return KeyNull{};
    const json::JsonValue* value = row.find(name);
    if (value == nullptr || value->is_null()) return KeyNull{};
    if (integer_storage(column->storage_type)) {
        const json::JsonNumber* number = value->as_number();
        const auto exact = number ? number->as_i64() : std::nullopt;
        return exact.value_or(0);
    }
    if (const std::string* text = value->as_string()) return *text;
    return json::to_json_string(*value);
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
