#pragma once

// The JSON form of the schema records, written. Keys follow field order;
// optional fields marked so are left out when absent. The same writer serves
// compact text, indented text (the table's schema file) and document trees.

#include <string>

#include "core/src/error.h"
#include "core/src/schema/schema.h"
#include "platform/include/json.h"

namespace rerazuder::core {

// The described records are written by their forms (record_forms.h); these
// by hand.
void write_json(platform::json::JsonWriter& out, const DefaultExpr& def);
void write_json(platform::json::JsonWriter& out, const GeneratedEmbeddingSpec& spec);
void write_json(platform::json::JsonWriter& out, const EmbeddingSource& source);
void write_json(platform::json::JsonWriter& out, const AnnQuantization& quantization);
void write_json(platform::json::JsonWriter& out, const CheckExpr& expr);

// The JSON form of a generated-embedding spec and of an embedding source,
// for the engine's records and the kit's alike: the two spell every field
// and kind the same way but differ in variant order, in the local model's
// fields and in the width of column ids. An embedding source is an object
// with "kind" first, then the variant's fields in order.
template <class Spec>
void write_embedding_spec_json(platform::json::JsonWriter& out, const Spec& spec) {
    out.begin_object();
    out.key("provider_id");
    out.string(spec.provider_id);
    out.key("model_id");
    out.string(spec.model_id);
    out.key("model_version");
    out.string(spec.model_version);
    out.key("source_columns");
    out.begin_array();
    for (const auto id : spec.source_columns) out.number(id);
    out.end_array();
    out.key("input_template");
    out.string(spec.input_template);
    out.key("dimension");
    out.number(spec.dimension);
    out.key("normalization");
    out.string(embedding_normalization_name(spec.normalization));
    out.key("failure_policy");
    out.string("abort_write");
    out.end_object();
}

template <class Source>
void write_embedding_source_json(platform::json::JsonWriter& out, const Source& source) {
    using Kind = decltype(source.kind);
    out.begin_object();
    out.key("kind");
    switch (source.kind) {
        case Kind::SuppliedByApplication: out.string(embedding_source_kind::supplied_by_application); break;
        case Kind::LocalModel:
            out.string(embedding_source_kind::local_model);
            // Only the kit's record names the model's file.
            if constexpr (requires { source.model_path; }) {
                out.key("model_path");
                out.string(source.model_path);
            }
            out.key("model_id");
            out.string(source.model_id);
            break;
        case Kind::ConfiguredModel:
            out.string(embedding_source_kind::configured_model);
            out.key("provider_id");
            out.string(source.provider_id);
            out.key("model_id");
            out.string(source.model_id);
            out.key("model_version");
            out.string(source.model_version);
            break;
        case Kind::GeneratedColumn:
            out.string(embedding_source_kind::generated_column);
            out.key("provider");
            out.string(source.provider);
            break;
        case Kind::GeneratedColumnSpec:
            out.string(embedding_source_kind::generated_column_spec);
            out.key("spec");
            write_embedding_spec_json(out, source.spec);
            break;
    }
    out.end_object();
}

// Compact text of any record above.
template <class T>
std::string to_compact_json(const T& record) {
    std::string out;
    platform::json::JsonWriter writer(out);
    write_json(writer, record);
    return out;
}

// Indented text, two spaces a level, as the table's schema file holds it.
std::string schema_to_pretty_json(const Schema& schema);

// The schema as a document tree for embedding in a larger document. Fails
// (Schema) for a schema that could not be read back: one nested past what the
// reader accepts, or holding a default or check literal the tree cannot hold.
Result<platform::json::JsonValue> schema_to_json_value(const Schema& schema);

}  // namespace rerazuder::core
