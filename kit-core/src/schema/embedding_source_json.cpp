#include "kit-core/src/schema/embedding_source_json.h"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/src/schema/embedding_source.h"
#include "core/src/schema/schema_json_write.h"
#include "kit-core/src/schema/spec_matchers.h"
#include "platform/src/json/field_readers.h"

namespace rerazuder::kit {
namespace {

namespace json = platform::json;
using json::Failure;
using json::JsonValue;
using json::ReadResult;
using json::ReadStatus;

// The kit's kinds in its own declaration order.
constexpr std::string_view kKinds[] = {core::embedding_source_kind::supplied_by_application,
                                       core::embedding_source_kind::local_model,
                                       core::embedding_source_kind::configured_model,
                                       core::embedding_source_kind::generated_column,
                                       core::embedding_source_kind::generated_column_spec};

// A value set aside until the variant is known, with the byte where it
// starts, so that an object can be walked again with its repeated keys.
struct Stored {
    JsonValue value;
    std::size_t begin = 0;
};

struct Content {
    bool keyed = true;
    std::vector<std::pair<std::string, Stored>> members;
    std::vector<Stored> elements;
};

json::Node buffered(const Stored& stored) { return json::Node(stored.value, json::NodeForm::buffered); }

// The members of the object that starts at `begin`, in order, repeats kept.
ReadResult<std::vector<std::pair<std::string, Stored>>> members_at(std::string_view text,
                                                                   std::size_t begin,
                                                                   std::size_t depth) {
    json::JsonTextReader in(text, begin, depth);
    if (auto opened = in.begin_object(); !opened) return Failure(std::move(opened.error()));
    std::vector<std::pair<std::string, Stored>> members;
    for (;;) {
        auto key = in.next_key();
        if (!key) return Failure(std::move(key.error()));
        if (!*key) return members;
        const std::size_t at = in.offset();
        auto value = in.read_value();
        if (!value) return Failure(std::move(value.error()));
        members.emplace_back(std::move(**key), Stored{std::move(*value), at});
    }
}

struct Field {
    std::string_view name;
    std::function<ReadStatus(const Stored&)> read;
};

// Reads `fields` from set-aside content: members matched by `match` (a field
// position, or nullopt to discard), or elements in field order.
ReadStatus read_fields(const Content& content, std::string_view length_text,
                       std::span<const Field> fields,
                       const std::function<std::optional<std::size_t>(std::string_view)>& match) {
    if (content.keyed) {
        std::vector<bool> seen(fields.size(), false);
        for (const auto& [key, stored] : content.members) {
            const auto index = match(key);
            if (!index) continue;
            if (seen[*index]) return json::duplicate_field(fields[*index].name);
            seen[*index] = true;
            if (auto read = fields[*index].read(stored); !read) return read;
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!seen[i]) return json::missing_field(fields[i].name);
        }
        return {};
    }
    const std::size_t count = content.elements.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i == count) return json::invalid_length(count, length_text);
        if (auto read = fields[i].read(content.elements[i]); !read) return read;
    }
    if (count > fields.size()) {
        return json::invalid_length(count, json::elements_in_sequence(fields.size()));
    }
    return {};
}

std::function<std::optional<std::size_t>(std::string_view)> by_name(std::span<const Field> fields) {
    return [fields](std::string_view key) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].name == key) return i;
        }
        return std::nullopt;
    };
}

Field text_field(std::string_view name, std::string& target) {
    return {name, [&target](const Stored& stored) -> ReadStatus {
                auto text = json::read_string(buffered(stored));
                if (!text) return Failure(std::move(text.error()));
                target = std::move(*text);
                return {};
            }};
}

// A name, or a one-member object whose key is the name and whose value is
// null or an empty object.
template <class T>
ReadResult<T> read_named(const Stored& stored, ReadResult<T> (*match)(std::string_view)) {
    const JsonValue& value = stored.value;
    if (const std::string* name = value.as_string()) return match(*name);
    const json::JsonObject* object = value.as_object();
    if (object == nullptr) return json::invalid_type(buffered(stored), "string or map");
    if (object->size() != 1) return json::invalid_value(buffered(stored), "map with a single key");
    const json::JsonMember& member = object->member(0);
    auto matched = match(member.key);
    if (!matched) return matched;
    const JsonValue& inner = member.value;
    if (!inner.is_null() && !(inner.is_object() && inner.as_object()->empty())) {
        return json::invalid_type(json::Node(inner, json::NodeForm::buffered), "unit");
    }
    return matched;
}

ReadResult<GeneratedEmbeddingSpec> read_spec(const Stored& stored, std::string_view text,
                                             std::size_t depth) {
    Content content;
    if (stored.value.is_object()) {
        auto members = members_at(text, stored.begin, depth);
        if (!members) return Failure(std::move(members.error()));
        content.members = std::move(*members);
    } else if (const json::JsonArray* items = stored.value.as_array()) {
        content.keyed = false;
        for (const JsonValue& item : *items) content.elements.push_back(Stored{item, 0});
    } else {
        return json::invalid_type(buffered(stored), "struct GeneratedEmbeddingSpec");
    }
    GeneratedEmbeddingSpec spec;
    const Field fields[] = {
        text_field("provider_id", spec.provider_id),
        text_field("model_id", spec.model_id),
        text_field("model_version", spec.model_version),
        {"source_columns",
         [&](const Stored& s) -> ReadStatus {
             auto ids = json::list_of(&json::read_u32)(buffered(s));
             if (!ids) return Failure(std::move(ids.error()));
             spec.source_columns = std::move(*ids);
             return {};
         }},
        text_field("input_template", spec.input_template),
        {"dimension",
         [&](const Stored& s) -> ReadStatus {
             auto dimension = json::read_u32(buffered(s));
             if (!dimension) return Failure(std::move(dimension.error()));
             spec.dimension = *dimension;
             return {};
         }},
        {"normalization",
         [&](const Stored& s) -> ReadStatus {
             auto normalization = read_named(s, &match_kit_normalization);
             if (!normalization) return Failure(std::move(normalization.error()));
             spec.normalization = *normalization;
             return {};
         }},
        {"failure_policy",
         [&](const Stored& s) -> ReadStatus {
             auto policy = read_named(s, &match_kit_failure_policy);
             if (!policy) return Failure(std::move(policy.error()));
             spec.failure_policy = *policy;
             return {};
         }},
    };
    auto status = read_fields(content, "struct GeneratedEmbeddingSpec with 8 elements", fields,
                              [](std::string_view key) -> std::optional<std::size_t> {
                                  const KitSpecField field = match_kit_spec_field(key);
                                  if (field == KitSpecField::ignore) return std::nullopt;
                                  return static_cast<std::size_t>(field);
                              });
    if (!status) return Failure(std::move(status.error()));
    return spec;
}

ReadResult<std::size_t> read_tag(json::JsonTextReader& in) {
    auto tag = in.read_value();
    if (!tag) return Failure(std::move(tag.error()));
    const std::string* name = tag->as_string();
    if (name == nullptr) return in.fail(json::invalid_type(*tag, "variant identifier"));
    for (std::size_t i = 0; i < std::size(kKinds); ++i) {
        if (kKinds[i] == *name) return i;
    }
    return in.fail(json::unknown_variant(*name, kKinds));
}

ReadStatus read_variant(EmbeddingSource& out, const Content& content, std::string_view text,
                        std::size_t depth) {
    switch (out.kind) {
        case EmbeddingSourceKind::SuppliedByApplication:
            if (!content.keyed && !content.elements.empty()) {
                return json::invalid_length(content.elements.size(), json::elements_in_sequence(0));
            }
            return {};
        case EmbeddingSourceKind::LocalModel: {
            const Field fields[] = {text_field("model_path", out.model_path),
                                    text_field("model_id", out.model_id)};
            return read_fields(content, "struct variant EmbeddingSource::LocalModel with 2 elements",
                               fields, by_name(fields));
        }
        case EmbeddingSourceKind::ConfiguredModel: {
            const Field fields[] = {text_field("provider_id", out.provider_id),
                                    text_field("model_id", out.model_id),
                                    text_field("model_version", out.model_version)};
            return read_fields(content,
                               "struct variant EmbeddingSource::ConfiguredModel with 3 elements",
                               fields, by_name(fields));
        }
        case EmbeddingSourceKind::GeneratedColumn: {
            const Field fields[] = {text_field("provider", out.provider)};
            return read_fields(content,
                               "struct variant EmbeddingSource::GeneratedColumn with 1 element",
                               fields, by_name(fields));
        }
        case EmbeddingSourceKind::GeneratedColumnSpec: {
            const Field fields[] = {{"spec", [&](const Stored& s) -> ReadStatus {
                                         auto spec = read_spec(s, text, depth);
                                         if (!spec) return Failure(std::move(spec.error()));
                                         out.spec = std::move(*spec);
                                         return {};
                                     }}};
            return read_fields(content,
                               "struct variant EmbeddingSource::GeneratedColumnSpec with 1 element",
                               fields, by_name(fields));
        }
    }
    return {};
}

}  // namespace

ReadResult<EmbeddingSource> read_embedding_source(json::JsonTextReader& in) {
    const auto first = in.peek();
    if (first != '{' && first != '[') {
        auto value = in.read_value();
        if (!value) return Failure(std::move(value.error()));
        return in.fail(
            json::invalid_type(*value, "internally tagged enum EmbeddingSource"));
    }
    // Values set aside stand one level inside the container being read.
    const std::size_t inner_depth = in.depth() + 1;
    Content content;
    std::optional<std::size_t> kind;
    if (first == '{') {
        if (auto opened = in.begin_object(); !opened) return Failure(std::move(opened.error()));
        for (;;) {
            auto key = in.next_key();
            if (!key) return Failure(std::move(key.error()));
            if (!*key) break;
            if (**key == "kind") {
                if (kind) return in.fail(json::duplicate_field("kind"));
                auto tag = read_tag(in);
                if (!tag) return Failure(std::move(tag.error()));
                kind = *tag;
                continue;
            }
            const std::size_t at = in.offset();
            auto value = in.read_value();
            if (!value) return Failure(std::move(value.error()));
            content.members.emplace_back(std::move(**key), Stored{std::move(*value), at});
        }
    } else {
        content.keyed = false;
        if (auto opened = in.begin_array(); !opened) return Failure(std::move(opened.error()));
        for (;;) {
            auto more = in.next_element();
            if (!more) return Failure(std::move(more.error()));
            if (!*more) break;
            if (!kind) {
                auto tag = read_tag(in);
                if (!tag) return Failure(std::move(tag.error()));
                kind = *tag;
                continue;
            }
            const std::size_t at = in.offset();
            auto value = in.read_value();
            if (!value) return Failure(std::move(value.error()));
            content.elements.push_back(Stored{std::move(*value), at});
        }
    }
    if (!kind) return in.fail(json::missing_field("kind"));
    EmbeddingSource out;
    out.kind = static_cast<EmbeddingSourceKind>(*kind);
    if (auto status = read_variant(out, content, in.text(), inner_depth); !status) {
        return in.fail(std::move(status.error()));
    }
    return out;
}

void write_embedding_source(const EmbeddingSource& source, json::JsonWriter& out) {
    core::write_embedding_source_json(out, source);
}

}  // namespace rerazuder::kit
