#include "core/src/embedding_calls/embedding_generation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/tests/embedding/test_embedding_provider.h"

namespace rerazuder::core {
namespace {

using testing::ProviderFault;
using testing::TestEmbeddingProvider;
using testing::test_identity;

std::string outcome(const tl::expected<void, EmbeddingError>& result) {
    return result ? "ok" : embedding_error_text(result.error());
}

// A unit vector of dimension 2 scaled to `norm`.
std::vector<float> scaled(double norm) { return {static_cast<float>(norm), 0.0f}; }

TEST(EmbeddingGenerationTest, OutputChecksInTheirOrder) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    using enum EmbeddingNormalization;
    struct Case {
        EmbeddingNormalization normalization;
        std::uint64_t expected;
        EmbeddingVectors vectors;
        std::string result;
    };
    const std::vector<Case> cases = {
        {L2, 1, {scaled(1.0)}, "ok"},
        {L2, 1, {scaled(1.00009)}, "ok"},
        {L2, 1, {scaled(1.0002)}, "embedding output is not L2 normalized"},
        {L2, 1, {scaled(0.9998)}, "embedding output is not L2 normalized"},
        {None, 1, {scaled(3.0)}, "ok"},
        {L2, 2, {scaled(1.0)}, "embedding output count mismatch: expected 2, got 1"},
        {L2, 1, {scaled(1.0), scaled(1.0)}, "embedding output count mismatch: expected 1, got 2"},
        {L2, 1, {{1.0f}}, "embedding dimension mismatch: expected 2, got 1"},
        {None, 1, {{nan, 0.0f}}, "embedding output is not finite"},
        {None, 1, {{inf, 0.0f}}, "embedding output is not finite"},
        // The count comes first, even when a vector is also wrong.
        {None, 2, {{nan}}, "embedding output count mismatch: expected 2, got 1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(validate_embedding_output(c.normalization, c.expected, 2, EmbeddingLimits{}, c.vectors)),
                  c.result);
    }
    EXPECT_EQ(outcome(validate_embedding_output(L2, 1, 0, EmbeddingLimits{}, {{}})),
              "embedding output is not L2 normalized");

    // 256 vectors of 16384 components are exactly 16 MiB; one more is over.
    EmbeddingLimits limits;
    EmbeddingVectors at_limit(256, std::vector<float>(16384, 0.0f));
    EXPECT_EQ(outcome(validate_embedding_output(None, 256, 16384, limits, at_limit)), "ok");
    at_limit.emplace_back(16384, 0.0f);
    EXPECT_EQ(outcome(validate_embedding_output(None, 257, 16384, limits, at_limit)),
              "embedding request exceeds output bytes: requested 16842752, limit 16777216");
}

EmbeddingSource spec_source(EmbeddingNormalization normalization = EmbeddingNormalization::L2, uint32_t dimension = 4) {
    GeneratedEmbeddingSpec spec;
    spec.provider_id = "test";
    spec.model_id = "hash-model";
    spec.model_version = "7";
    spec.source_columns = {1};
    spec.dimension = dimension;
    spec.normalization = normalization;
    return EmbeddingSource::generated_column_spec(spec);
}

TEST(EmbeddingGenerationTest, AgreementBetweenSourceAndProviderInItsOrder) {
    const TestEmbeddingProvider provider;  // test / hash-model / 7, dimension 4, l2
    struct Case {
        EmbeddingSource source;
        std::string result;
    };
    const std::vector<Case> cases = {
        {EmbeddingSource::supplied_by_application(), "ok"},
        {spec_source(), "ok"},
        // Normalization before dimension before the ids.
        {spec_source(EmbeddingNormalization::None, 8), "embedding output is not L2 normalized"},
        {spec_source(EmbeddingNormalization::L2, 8), "embedding dimension mismatch: expected 8, got 4"},
        {EmbeddingSource::generated_column("other"), "embedding provider identity mismatch: expected other, got test"},
        {EmbeddingSource::generated_column("test"), "ok"},
        {EmbeddingSource::local_model("test"), "embedding model identity mismatch: expected test, got hash-model"},
        {EmbeddingSource::configured_model("test", "hash-model", "6"),
         "embedding model version mismatch: expected 6, got 7"},
        {EmbeddingSource::configured_model("test", "hash-model", "7"), "ok"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome(check_provider_identity(c.source, provider)), c.result) << c.source.debug();
}

class EmbedTextsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(registry.register_provider(provider).has_value()); }

    std::string embed(const std::vector<std::string>& texts, const EmbeddingLimits& limits = EmbeddingLimits{},
                      const EmbeddingSource& source = spec_source(), uint32_t dimension = 4) {
        auto out = embed_texts(registry, source, texts, dimension, scope, kGeneratedColumnOperation, limits);
        if (!out) return embedding_error_text(out.error());
        return "ok " + std::to_string(out->vectors.size()) + " gen " + std::to_string(out->used.generation);
    }

    EmbeddingProviderRegistry registry;
    std::shared_ptr<TestEmbeddingProvider> provider = TestEmbeddingProvider::make();
    CancellationScope scope = new_cancellation_scope(std::nullopt);
};

TEST_F(EmbedTextsTest, EachLimitHoldsAtItsBoundAndRefusesPastIt) {
    EmbeddingLimits limits;
    limits.max_texts = 3;
    limits.max_text_bytes = 5;
    limits.max_total_input_bytes = 12;
    EXPECT_EQ(embed({"a", "b", "c"}, limits), "ok 3 gen 1");
    EXPECT_EQ(embed({"a", "b", "c", "d"}, limits), "embedding request exceeds text count: requested 4, limit 3");
    EXPECT_EQ(embed({"12345"}, limits), "ok 1 gen 1");
    EXPECT_EQ(embed({"123456"}, limits), "embedding request exceeds text bytes: requested 6, limit 5");
    EXPECT_EQ(embed({"12345", "12345", "12"}, limits), "ok 3 gen 1");
    EXPECT_EQ(embed({"12345", "12345", "123"}, limits),
              "embedding request exceeds total input bytes: requested 13, limit 12");
    limits.max_dimension = 3;
    EXPECT_EQ(embed({"a"}, limits), "embedding request exceeds dimension: requested 4, limit 3");
    EXPECT_EQ(embed({"a"}, EmbeddingLimits{}, spec_source(EmbeddingNormalization::L2, 65537), 65537),
              "embedding request exceeds dimension: requested 65537, limit 65536");
    EXPECT_EQ(provider->seen_texts().size(), 7u);
}

TEST_F(EmbedTextsTest, ProviderFaultsAndRefusalsBeforeAnyCall) {
    // SuppliedByApplication is refused after the limits, before any call.
    EXPECT_EQ(embed({"a"}, EmbeddingLimits{}, EmbeddingSource::supplied_by_application()),
              "embedding source is SuppliedByApplication");
    EXPECT_EQ(embed({"a"}, EmbeddingLimits{}, EmbeddingSource::generated_column("absent")),
              "embedding provider absent is not registered");
    provider->set_availability(ProviderAvailability::Unavailable);
    EXPECT_EQ(embed({"a"}), "embedding provider test: provider unavailable");
    provider->set_availability(ProviderAvailability::Available);
    EXPECT_EQ(embed({"a"}, EmbeddingLimits{}, EmbeddingSource::generated_column("test"), 5),
              "embedding dimension mismatch: expected 5, got 4");
    EXPECT_TRUE(provider->seen_texts().empty());

    const std::vector<std::pair<ProviderFault, std::string>> faults = {
        {ProviderFault::ExtraVector, "embedding output count mismatch: expected 1, got 2"},
        {ProviderFault::ShortVector, "embedding dimension mismatch: expected 4, got 3"},
        {ProviderFault::NaNComponent, "embedding output is not finite"},
        {ProviderFault::NormOff, "embedding output is not L2 normalized"},
        {ProviderFault::Fails, "embedding provider test: model crashed"},
    };
    for (const auto& [fault, message] : faults) {
        provider->set_fault(fault);
        EXPECT_EQ(embed({"a"}), message);
    }
    provider->set_fault(ProviderFault::None);
    EXPECT_EQ(provider->seen_operations().back(), "generated-column-write");

    scope.cancel();
    EXPECT_EQ(embed({"a"}), "embedding execution cancelled or timed out: execution cancelled");
}

TEST(TestProviderTest, VectorsAreDeterministicAndUnitLength) {
    const std::vector<float> a = testing::hash_vector("hello", 20);
    EXPECT_EQ(a, testing::hash_vector("hello", 20));
    EXPECT_NE(a, testing::hash_vector("hellp", 20));
    double norm = 0;
    for (float x : a) norm += static_cast<double>(x) * x;
    EXPECT_NEAR(std::sqrt(norm), 1.0, 1e-6);
}

}  // namespace
}  // namespace rerazuder::core
