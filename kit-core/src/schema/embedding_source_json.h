#pragma once

// The `embedding_source` member of a column in the kit's schema document,
// read straight from the document's text: {"kind":"local_model",
// "model_path":"m.onnx","model_id":"mini"} or ["local_model","m.onnx","mini"].

#include "kit-core/src/schema/embedding_source.h"
#include "platform/src/json/json_text_reader.h"
#include "platform/src/json/json_writer.h"

namespace rerazuder::kit {

// Reads the value at the reader's position, which the column reader has
// found not to be null; the reader then stands after the value. Errors carry
// the position in the text.
platform::json::ReadResult<EmbeddingSource> read_embedding_source(
    platform::json::JsonTextReader& in);

// The object form: "kind" first, then the variant's fields in order.
void write_embedding_source(const EmbeddingSource& source, platform::json::JsonWriter& out);

}  // namespace rerazuder::kit
