#include "core/src/schema/index_build_kind.h"

#include <array>

#include "core/src/schema/schema_json_text.h"
#include "core/src/schema/schema_json_write.h"
#include "platform/include/json.h"

namespace rerazuder::core {

namespace {

constexpr std::array<std::string_view, 2> kNames = {"Create", "Replace"};

void write_index_def(json::JsonWriter& out, const IndexDef& index) { write_json(out, index); }

constexpr auto kCreateForm = json::record_form<IndexBuildKind>(
    {"struct variant IndexBuildKind::Create"}, &schema_json::read_fields,
    json::field("definition", &IndexBuildKind::definition, &read_index_def, &write_index_def));
constexpr auto kReplaceForm = json::record_form<IndexBuildKind>(
    {"struct variant IndexBuildKind::Replace"}, &schema_json::read_fields,
    json::field("expected_old_name", &IndexBuildKind::expected_old_name, schema_json::noted(&json::read_string)),
    json::field("new_definition", &IndexBuildKind::definition, &read_index_def, &write_index_def));

}  // namespace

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
        status = kCreateForm.read_into(*content, out);
    } else {
        out.kind = IndexBuildKind::Kind::Replace;
        status = kReplaceForm.read_into(*content, out);
    }
    if (!status) return json::Failure(std::move(status.error()));
    return out;
}

void write_index_build_kind(json::JsonWriter& out, const IndexBuildKind& kind) {
    out.begin_object();
    if (kind.kind == IndexBuildKind::Kind::Create) {
        out.key(kNames[0]);
        kCreateForm.write(out, kind);
    } else {
        out.key(kNames[1]);
        kReplaceForm.write(out, kind);
    }
    out.end_object();
}

std::string index_build_kind_to_json(const IndexBuildKind& kind) {
    return json::written_text([&](json::JsonWriter& out) { write_index_build_kind(out, kind); });
}

json::ReadResult<IndexBuildKind> read_index_build_kind_text(std::string_view text) {
    return read_record_text(text, &read_index_build_kind);
}

}  // namespace rerazuder::core
