#include "core/src/security/mysql_caching_sha2_verifier.h"

#include "core/src/schema/json_read_context.h"
#include "core/src/security/byte_list_json.h"
#include "platform/src/json/record_reader.h"

namespace rerazuder::core {

namespace json = platform::json;

std::string MysqlCachingSha2Verifier::debug() const {
    return "MysqlCachingSha2Verifier { stage2: <redacted> }";
}

void MysqlCachingSha2Verifier::write_json(json::JsonWriter& out) const {
    out.begin_object();
    out.key("stage2");
    write_byte_list_json(stage2, out);
    out.end_object();
}

std::string MysqlCachingSha2Verifier::to_json_text() const {
    std::string out;
    json::JsonWriter writer(out);
    write_json(writer);
    return out;
}

json::JsonValue MysqlCachingSha2Verifier::to_json_value() const {
    json::JsonObject object;
    object.insert("stage2", byte_list_json_value(stage2));
    return object;
}

json::ReadResult<MysqlCachingSha2Verifier> read_mysql_caching_sha2_verifier(json::Node node) {
    MysqlCachingSha2Verifier out;
    auto status = schema_json::read_fields(node, {"struct MysqlCachingSha2Verifier"},
                                           {json::required("stage2", out.stage2)});
    if (!status) return json::Failure(std::move(status.error()));
    return out;
}

}  // namespace rerazuder::core
