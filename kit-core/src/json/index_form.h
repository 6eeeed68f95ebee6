#pragma once

// The index document, read from the text and written: standalone as an index
// specification, and as each element of a table's "indexes".

#include "kit-core/src/schema/index.h"
#include "platform/include/json.h"

namespace rerazuder::kit {

// {"name":"i","columns":["c"],"unique":false,...} or ["i",["c"],false,...].
platform::json::ReadResult<Index> read_index(platform::json::JsonTextReader& in);
// The object form by the same description: the enumerations always, the
// optional settings only when set.
void write_index(const Index& index, platform::json::JsonWriter& out);

// "bitmap" ... "learned_range", or {"name": null}.
platform::json::ReadResult<KitIndexKind> read_index_kind(platform::json::JsonTextReader& in);
// "hnsw", "diskann", "ivf".
platform::json::ReadResult<AnnAlgorithm> read_ann_algorithm(platform::json::JsonTextReader& in);
// "binary_sign", "dense", or {"product": {"num_subvectors": 16, "bits": 8}}.
platform::json::ReadResult<AnnQuantization> read_ann_quantization(platform::json::JsonTextReader& in);
void write_ann_quantization(const AnnQuantization& value, platform::json::JsonWriter& out);

}  // namespace rerazuder::kit
