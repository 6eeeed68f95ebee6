// Embedding sources read along every path: a repeated key is seen only when
// the reading runs over JSON text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/src/schema/schema_json_read.h"
#include "core/tests/record_form_goldens.h"

namespace rerazuder::core {
namespace {

using goldens::ReadCase;

TEST(EmbeddingSourceTextPathsTest, RepeatedKeysAndTagPositions) {
    const std::vector<ReadCase> cases = {
        {R"({"kind":"local_model","kind":"local_model","model_id":"m"})",
         "tree+buffered: ok LocalModel { model_id: \"m\" }\ntext: error duplicate field `kind` at line 1 column 28"},
        {R"({"model_id":"m","kind":"local_model"})",
         "tree+buffered: ok LocalModel { model_id: \"m\" }\ntext: ok LocalModel { model_id: \"m\" }"},
        {R"({"kind":"configured_model","provider_id":"p","provider_id":"p","model_id":"m","model_version":"v"})",
         "tree+buffered: ok ConfiguredModel { provider_id: \"p\", model_id: \"m\", model_version: \"v\" }\ntext: error "
         "duplicate field `provider_id` at line 1 column 58"},
        // A repeated key that is no field of the variant is ignored.
        {R"({"kind":"local_model","model_id":"m","extra":1,"extra":2})",
         "tree+buffered: ok LocalModel { model_id: \"m\" }\ntext: ok LocalModel { model_id: \"m\" }"},
    };
    goldens::expect_read_cases(cases, &read_embedding_source, [](const EmbeddingSource& s) { return s.debug(); });
}

}  // namespace
}  // namespace rerazuder::core
