#include "core/src/schema/index_build_kind.h"

#include <array>

#include "core/src/schema/schema_json_text.h"
#include "core/src/schema/schema_json_write.h"

namespace rerazuder::core {

namespace {

constexpr std::array<std::string_view, 2> kNames = {"Create", "Replace"};

json::ReadResult<IndexBuildKind> read_index_build_kind(json::Node node) {
    auto variant = schema_json::read_external(node, kNames);
    if (!variant) return json::Failure(std::move(variant.error()));
    auto content = json::struct_content(*variant);
    if (variant->content && variant->content->is_array()) content = *variant->content;
    if (!content) {
        schema_json::note_end(node);
        return json::Failure(std::move(content.error()));
    }
    IndexBuildKind out;
    json::ReadStatus status;
    if (variant->index == 0) {
        status = schema_json::read_fields(*content, {"struct variant IndexBuildKind::Create"},
                                          {json::required("definition", out.definition, &read_index_def)});
    } else {
        out.kind = IndexBuildKind::Kind::Replace;
        status = schema_json::read_fields(
            *content, {"struct variant IndexBuildKind::Replace"},
            {json::required("expected_old_name", out.expected_old_name,
                            schema_json::noted(&json::read_string)),
             json::required("new_definition", out.definition, &read_index_def)});
    }
    if (!status) return json::Failure(std::move(status.error()));
    return out;
}

}  // namespace

std::string index_build_kind_to_json(const IndexBuildKind& kind) {
    std::string out;
    platform::json::JsonWriter writer(out);
    writer.begin_object();
    if (kind.kind == IndexBuildKind::Kind::Create) {
        writer.key("Create");
        writer.begin_object();
        writer.key("definition");
        write_json(writer, kind.definition);
    } else {
        writer.key("Replace");
        writer.begin_object();
        writer.key("expected_old_name");
        writer.string(kind.expected_old_name);
        writer.key("new_definition");
        write_json(writer, kind.definition);
    }
    writer.end_object();
    writer.end_object();
    return out;
}

json::ReadResult<IndexBuildKind> read_index_build_kind_text(std::string_view text) {
    return read_record_text(text, &read_index_build_kind);
}

}  // namespace rerazuder::core
