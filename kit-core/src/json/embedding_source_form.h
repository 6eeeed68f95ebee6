#pragma once

// The `embedding_source` member of a column in the kit's schema document,
// read straight from the document's text: {"kind":"local_model",
// "model_path":"m.onnx","model_id":"mini"} or ["local_model","m.onnx","mini"].
// The one internally tagged record of the kit's documents: the value is read
// once from the text into a buffered copy, and the variant, its
// generated-embedding specification included, is then built from that copy.

#include <cstdint>
#include <string_view>

#include "kit-core/src/schema/embedding_source.h"
#include "platform/include/json.h"

namespace rerazuder::kit {

// Reads the value at the reader's position, which the column reader has
// found not to be null; the reader then stands after the value. Errors carry
// the position in the text; those met in the buffered copy stand after the
// whole value.
platform::json::ReadResult<EmbeddingSource> read_embedding_source(
    platform::json::JsonTextReader& in);

// The object form: "kind" first, then the variant's fields in order.
void write_embedding_source(const EmbeddingSource& source, platform::json::JsonWriter& out);

// Exact, case-sensitive matching of the specification's keys and of its
// normalization and failure-policy names. Names arrive as raw bytes.

// Values are the field positions of the specification record; any other
// key is `ignore`.
enum class KitSpecField : uint8_t {
    provider_id,
    model_id,
    model_version,
    source_columns,
    input_template,
    dimension,
    normalization,
    failure_policy,
    ignore,
};

KitSpecField match_kit_spec_field(std::string_view key);

// "none" or "l2"; other bytes fail with the unknown-variant message, shown
// with invalid UTF-8 replaced.
platform::json::ReadResult<EmbeddingNormalization> match_kit_normalization(std::string_view name);
// "abort_write" only.
platform::json::ReadResult<EmbeddingFailurePolicy> match_kit_failure_policy(std::string_view name);

}  // namespace rerazuder::kit
