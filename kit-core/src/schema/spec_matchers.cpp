#include "kit-core/src/schema/spec_matchers.h"

#include "core/src/unicode_escape.h"

namespace rerazuder::kit {
namespace {

namespace json = platform::json;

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

json::ReadResult<EmbeddingNormalization> match_kit_normalization(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kNormalizations); ++i) {
        if (kNormalizations[i] == name) return static_cast<EmbeddingNormalization>(i);
    }
    return json::unknown_variant(core::utf8_lossy(name), kNormalizations);
}

json::ReadResult<EmbeddingFailurePolicy> match_kit_failure_policy(std::string_view name) {
    if (name == kFailurePolicies[0]) return EmbeddingFailurePolicy::AbortWrite;
    return json::unknown_variant(core::utf8_lossy(name), kFailurePolicies);
}

}  // namespace rerazuder::kit
