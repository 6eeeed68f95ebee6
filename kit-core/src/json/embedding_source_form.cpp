#include "kit-core/src/json/embedding_source_form.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/include/schema.h"
#include "core/include/values.h"
#include "platform/include/json.h"

namespace rerazuder::kit {

namespace json = platform::json;
using json::Failure;
using json::JsonValue;
using json::ReadResult;
using json::ReadStatus;

namespace {

constexpr std::string_view kSpecFields[] = {
    "provider_id",    "model_id",  "model_version", "source_columns",
    "input_template", "dimension", "normalization", "failure_policy",
};
constexpr std::string_view kNormalizations[] = {"none", "l2"};
constexpr std::string_view kFailurePolicies[] = {"abort_write"};

}  // namespace

KitSpecField match_kit_spec_field(std::string_view key) {
    for (std::size_t i = 0; i < std::size(kSpecFields); ++i) {
        if (kSpecFields[i] == key) return static_cast<KitSpecField>(i);
    }
    return KitSpecField::ignore;
}

ReadResult<EmbeddingNormalization> match_kit_normalization(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kNormalizations); ++i) {
        if (kNormalizations[i] == name) return static_cast<EmbeddingNormalization>(i);
    }
    return json::unknown_variant(core::utf8_lossy(name), kNormalizations);
}

ReadResult<EmbeddingFailurePolicy> match_kit_failure_policy(std::string_view name) {
    if (name == kFailurePolicies[0]) return EmbeddingFailurePolicy::AbortWrite;
    return json::unknown_variant(core::utf8_lossy(name), kFailurePolicies);
}

namespace {

// The kit's kinds in its own declaration order.
constexpr std::string_view kKinds[] = {core::embedding_source_kind::supplied_by_application,
                                       core::embedding_source_kind::local_model,
                                       core::embedding_source_kind::configured_model,
                                       core::embedding_source_kind::generated_column,
                                       core::embedding_source_kind::generated_column_spec};

// A name, or a one-member object whose key is the name and whose value is
// null or an empty object (the buffered copy's enumeration rules).
template <class T, ReadResult<T> (*Match)(std::string_view)>
struct NamedReader {
    ReadResult<T> operator()(json::Node node) const {
        const JsonValue& value = node.value();
        if (const std::string* name = value.as_string()) return Match(*name);
        const json::JsonObject* object = value.as_object();
        if (object == nullptr) return json::invalid_type(node, "string or map");
        if (object->size() != 1) return json::invalid_value(node, "map with a single key");
        const json::JsonMember& member = object->member(0);
        auto matched = Match(member.key);
        if (!matched) return matched;
        const JsonValue& inner = member.value;
        if (!inner.is_null() && !(inner.is_object() && inner.as_object()->empty())) {
            return json::invalid_type(node.child(inner), "unit");
        }
        return matched;
    }
};

// Where a value of the buffered copy stands in its text, so that an object
// can be walked again with its repeated keys.
struct Place {
    std::string_view text;
    std::size_t begin = 0;
    std::size_t depth = 0;
};

// The members of the object that starts at `begin`, in order, repeats kept.
ReadResult<std::vector<json::JsonMember>> members_at(std::string_view text, std::size_t begin, std::size_t depth) {
    json::JsonTextReader in(text, begin, depth);
    if (auto opened = in.begin_object(); !opened) return Failure(std::move(opened.error()));
    std::vector<json::JsonMember> members;
    for (;;) {
        auto key = in.next_key();
        if (!key) return Failure(std::move(key.error()));
        if (!*key) return members;
        auto value = in.read_value();
        if (!value) return Failure(std::move(value.error()));
        members.push_back({std::move(**key), std::move(*value)});
    }
}

constexpr auto kSpecForm = json::record_form<GeneratedEmbeddingSpec>(
    {"struct GeneratedEmbeddingSpec"}, &json::read_record,
    json::field("provider_id", &GeneratedEmbeddingSpec::provider_id),
    json::field("model_id", &GeneratedEmbeddingSpec::model_id),
    json::field("model_version", &GeneratedEmbeddingSpec::model_version),
    json::field("source_columns", &GeneratedEmbeddingSpec::source_columns),
    json::field("input_template", &GeneratedEmbeddingSpec::input_template),
    json::field("dimension", &GeneratedEmbeddingSpec::dimension),
    json::field("normalization", &GeneratedEmbeddingSpec::normalization,
                NamedReader<EmbeddingNormalization, &match_kit_normalization>{}),
    json::field("failure_policy", &GeneratedEmbeddingSpec::failure_policy,
                NamedReader<EmbeddingFailurePolicy, &match_kit_failure_policy>{}));

// The specification from the buffered copy. An object is walked again in
// the text, where its repeated keys are still to be seen. (The tree form of
// the copy keeps one value per key, so the description reads it from the
// members of the walk.)
ReadResult<GeneratedEmbeddingSpec> read_spec(json::Node node, const Place& place) {
    GeneratedEmbeddingSpec spec;
    ReadStatus status;
    if (node.is_object()) {
        auto members = members_at(place.text, place.begin, place.depth);
        if (!members) return Failure(std::move(members.error()));
        status = kSpecForm.read_members(*members, spec);
    } else {
        status = kSpecForm.read_into(node, spec);
    }
    if (!status) return Failure(std::move(status.error()));
    return spec;
}

constexpr auto kLocalModelForm = json::record_form<EmbeddingSource>(
    {"struct variant EmbeddingSource::LocalModel"}, &json::read_record,
    json::field("model_path", &EmbeddingSource::model_path), json::field("model_id", &EmbeddingSource::model_id));
constexpr auto kConfiguredModelForm = json::record_form<EmbeddingSource>(
    {"struct variant EmbeddingSource::ConfiguredModel"}, &json::read_record,
    json::field("provider_id", &EmbeddingSource::provider_id), json::field("model_id", &EmbeddingSource::model_id),
    json::field("model_version", &EmbeddingSource::model_version));
constexpr auto kGeneratedColumnForm = json::record_form<EmbeddingSource>(
    {"struct variant EmbeddingSource::GeneratedColumn"}, &json::read_record,
    json::field("provider", &EmbeddingSource::provider));

// What the value held besides its tag, in document order.
struct Content {
    bool keyed = true;
    std::vector<json::JsonMember> members;
    std::vector<std::size_t> member_begins;
    json::JsonArray elements;
    std::vector<std::size_t> element_begins;
    std::size_t depth = 0;
    std::string_view text;
};

template <class Form>
ReadStatus read_variant_fields(const Form& form, const Content& content, EmbeddingSource& out) {
    if (content.keyed) return form.read_members(content.members, out);
    const JsonValue array(content.elements);
    return form.read_into(json::Node(array, json::NodeForm::buffered), out);
}

// By hand rather than by a description: the specification's reader needs
// to know where its value stands in the text, which a constant description
// cannot carry.
ReadStatus read_spec_variant(const Content& content, EmbeddingSource& out) {
    if (content.keyed) {
        std::optional<std::size_t> at;
        for (std::size_t i = 0; i < content.members.size(); ++i) {
            if (content.members[i].key != "spec") continue;
            if (at) return json::duplicate_field("spec");
            at = i;
        }
        if (!at) return json::missing_field("spec");
        auto spec = read_spec(json::Node(content.members[*at].value, json::NodeForm::buffered),
                              Place{content.text, content.member_begins[*at], content.depth});
        if (!spec) return Failure(std::move(spec.error()));
        out.spec = std::move(*spec);
        return {};
    }
    if (content.elements.empty()) {
        return json::invalid_length(0, "struct variant EmbeddingSource::GeneratedColumnSpec with 1 element");
    }
    if (content.elements.size() > 1) {
        return json::invalid_length(content.elements.size(), json::elements_in_sequence(1));
    }
    auto spec = read_spec(json::Node(content.elements[0], json::NodeForm::buffered),
                          Place{content.text, content.element_begins[0], content.depth});
    if (!spec) return Failure(std::move(spec.error()));
    out.spec = std::move(*spec);
    return {};
}

ReadStatus read_variant(EmbeddingSource& out, const Content& content) {
    switch (out.kind) {
        case EmbeddingSourceKind::SuppliedByApplication:
            if (!content.keyed && !content.elements.empty()) {
                return json::invalid_length(content.elements.size(), json::elements_in_sequence(0));
            }
            return {};
        case EmbeddingSourceKind::LocalModel: return read_variant_fields(kLocalModelForm, content, out);
        case EmbeddingSourceKind::ConfiguredModel: return read_variant_fields(kConfiguredModelForm, content, out);
        case EmbeddingSourceKind::GeneratedColumn: return read_variant_fields(kGeneratedColumnForm, content, out);
        case EmbeddingSourceKind::GeneratedColumnSpec: return read_spec_variant(content, out);
    }
    return {};
}

ReadResult<std::size_t> read_tag(json::JsonTextReader& in) {
    auto tag = in.read_value();
    if (!tag) return Failure(std::move(tag.error()));
    const std::string* name = tag->as_string();
    if (name == nullptr) return in.fail(json::invalid_type(json::Node(*tag), "variant identifier").value());
    for (std::size_t i = 0; i < std::size(kKinds); ++i) {
        if (kKinds[i] == *name) return i;
    }
    return in.fail(json::unknown_variant(*name, kKinds).value());
}

}  // namespace

ReadResult<EmbeddingSource> read_embedding_source(json::JsonTextReader& in) {
    const auto first = in.peek();
    if (first != '{' && first != '[') return json::refuse_value(in, "internally tagged enum EmbeddingSource");
    Content content;
    // Values set aside stand one level inside the container being read.
    content.depth = in.depth() + 1;
    std::optional<std::size_t> kind;
    if (first == '{') {
        if (auto opened = in.begin_object(); !opened) return Failure(std::move(opened.error()));
        for (;;) {
            auto key = in.next_key();
            if (!key) return Failure(std::move(key.error()));
            if (!*key) break;
            if (**key == "kind") {
                if (kind) return in.fail_at(in.key_end(), json::duplicate_field("kind").value());
                auto tag = read_tag(in);
                if (!tag) return Failure(std::move(tag.error()));
                kind = *tag;
                continue;
            }
            const std::size_t begin = in.offset();
            auto value = in.read_value();
            if (!value) return Failure(std::move(value.error()));
            content.members.push_back({std::move(**key), std::move(*value)});
            content.member_begins.push_back(begin);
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
            const std::size_t begin = in.offset();
            auto value = in.read_value();
            if (!value) return Failure(std::move(value.error()));
            content.elements.push_back(std::move(*value));
            content.element_begins.push_back(begin);
        }
    }
    if (!kind) return in.fail(json::missing_field("kind").value());
    EmbeddingSource out;
    out.kind = static_cast<EmbeddingSourceKind>(*kind);
    content.text = in.text();
    auto status = read_variant(out, content);
    if (!status) return in.fail(status.error());
    return out;
}

void write_embedding_source(const EmbeddingSource& source, json::JsonWriter& out) {
    core::write_embedding_source_json(out, source);
}

}  // namespace rerazuder::kit
