#pragma once

// The index document, read from the text: standalone as an index
// specification, and as each element of a table's "indexes".

#include "kit-core/src/schema/index.h"
#include "platform/src/json/json_text_reader.h"

namespace rerazuder::kit {

// {"name":"i","columns":["c"],"unique":false,...} or ["i",["c"],false,...].
platform::json::ReadResult<Index> read_index(platform::json::JsonTextReader& in);

// "bitmap" ... "learned_range", or {"name": null}.
platform::json::ReadResult<KitIndexKind> read_index_kind(platform::json::JsonTextReader& in);
// "hnsw", "diskann", "ivf".
platform::json::ReadResult<AnnAlgorithm> read_ann_algorithm(platform::json::JsonTextReader& in);
// "binary_sign", "dense", or {"product": {"num_subvectors": 16, "bits": 8}}.
platform::json::ReadResult<AnnQuantization> read_ann_quantization(platform::json::JsonTextReader& in);

}  // namespace rerazuder::kit
