#include "kit-core/src/schema/schema_file_text.h"

#include "kit-core/src/json/table_form.h"
#include "platform/include/json.h"

namespace rerazuder::kit {

namespace json = platform::json;

std::string schema_file_text(const Schema& schema) {
    std::string text;
    json::JsonWriter out(text, "  ");
    out.begin_object();
    write_schema_tables(schema.tables(), out);
    out.key("by_name");
    out.begin_object();
    for (const auto& [name, position] : schema.by_name()) {
        out.key(name);
        out.number(position);
    }
    out.end_object();
    out.key("by_id");
    out.begin_object();
    for (const auto& [id, position] : schema.by_id()) {
        out.key(std::to_string(id));
        out.number(position);
    }
    out.end_object();
    out.end_object();
    return text;
}

}  // namespace rerazuder::kit
