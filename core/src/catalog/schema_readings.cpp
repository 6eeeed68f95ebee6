#include "core/src/catalog/schema_readings.h"

#include <utility>

#include "core/src/schema/schema_json_read.h"
#include "platform/include/json.h"

namespace rerazuder::core {

namespace json = platform::json;

namespace {

thread_local SchemaReadings* current = nullptr;

}  // namespace

SchemaReadings::SchemaReadings() : outer_(current) { current = this; }

SchemaReadings::~SchemaReadings() { current = outer_; }

json::ReadResult<Schema> SchemaReadings::read_entry_schema(json::Node node) {
    auto schema = read_schema(node);
    if (schema && current != nullptr) current->kept_.emplace_back(&node.value(), *schema);
    return schema;
}

json::ReadResult<Schema> SchemaReadings::read_created_schema(json::Node node) {
    if (current == nullptr) return read_schema(node);
    const std::size_t place = current->next_created_++;
    if (place < current->kept_.size()) {
        // Each kept reading serves the one creation at its place: it is
        // handed over, not copied.
        auto& [tree, schema] = current->kept_[place];
        if (json::identical_values(*tree, node.value())) return std::move(schema);
    }
    return read_schema(node);
}

}  // namespace rerazuder::core
