#pragma once

// Exact, case-sensitive matching of the kit's embedding specification keys
// and of its normalization and failure-policy names. Names arrive as raw
// bytes; a std::string_view carries them either way.

#include <cstdint>
#include <string_view>

#include "kit-core/src/schema/embedding_source.h"
#include "platform/src/json/read_error.h"

namespace rerazuder::kit {

// Values are the field positions of the embedding spec record; any other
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
