#include "core/src/embedding/embedding_provider_registry.h"

#include <gtest/gtest.h>

#include "core/tests/embedding/test_embedding_provider.h"

namespace rerazuder::core {
namespace {

using testing::TestEmbeddingProvider;
using testing::test_identity;

std::string text_of(const EmbeddingError& error) { return embedding_error_text(error); }

TEST(ProviderRegistryTest, RegistrationRefusalsAreTheRegistryErrors) {
    EmbeddingProviderRegistry registry;
    EXPECT_EQ(registry.size(), 0u);
    auto first = registry.register_provider(TestEmbeddingProvider::make());
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, 1u);

    auto twice = registry.register_provider(TestEmbeddingProvider::make());
    ASSERT_FALSE(twice.has_value());
    EXPECT_EQ(text_of(twice.error()), "embedding provider test is already registered");

    auto stale = registry.replace_provider(TestEmbeddingProvider::make(), 7);
    ASSERT_FALSE(stale.has_value());
    EXPECT_EQ(text_of(stale.error()), "embedding provider test generation mismatch: expected 7, got 1");

    // Same versions, other model files: the vectors would not be comparable.
    EmbeddingProviderRef changed = test_identity();
    changed.model_artifact_sha256[0] ^= 1;
    auto versioned = registry.replace_provider(TestEmbeddingProvider::make(changed), 1);
    ASSERT_FALSE(versioned.has_value());
    EXPECT_EQ(text_of(versioned.error()),
              "embedding provider test replacement under versioned identity (provider_version=1, model_id=hash-model, "
              "model_version=7) changed cryptographic semantic fingerprints; bump provider/model version for a new "
              "semantic space");

    // A new model version is a new semantic space and may replace.
    changed.model_version = "8";
    auto replaced = registry.replace_provider(TestEmbeddingProvider::make(changed), 1);
    ASSERT_TRUE(replaced.has_value());
    EXPECT_EQ(*replaced, 2u);
    EXPECT_EQ(registry.find("test")->generation, 2u);

    auto referenced = registry.unregister_provider("test", 2, 3);
    ASSERT_FALSE(referenced.has_value());
    EXPECT_EQ(text_of(referenced.error()), "embedding provider test is referenced by 3 schema columns");
    auto removed_stale = registry.unregister_provider("test", 1, 0);
    ASSERT_FALSE(removed_stale.has_value());
    EXPECT_EQ(text_of(removed_stale.error()), "embedding provider test generation mismatch: expected 1, got 2");
    EXPECT_TRUE(registry.unregister_provider("test", 2, 0).has_value());
    auto gone = registry.find("test");
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(text_of(gone.error()), "embedding provider test is not registered");
    auto missing = registry.unregister_provider("test", 2, 0);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(text_of(missing.error()), "embedding provider test is not registered");
}

TEST(ProviderRegistryTest, LookupByIdentityWalksIdsInOrderAndNamesTheIdentityWhenNoneMatches) {
    EmbeddingProviderRegistry registry;
    const EmbeddingProviderRef wanted = test_identity("b");
    ASSERT_TRUE(registry.register_provider(TestEmbeddingProvider::make(test_identity("a"))).has_value());
    ASSERT_TRUE(registry.register_provider(TestEmbeddingProvider::make(wanted)).has_value());
    auto found = registry.find_by_identity(wanted);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->generation, 2u);
    EXPECT_EQ(found->provider->identity(), wanted);

    EmbeddingProviderRef absent = wanted;
    absent.dimension = 5;
    auto none = registry.find_by_identity(absent);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(text_of(none.error()),
              "embedding provider semantic identity provider_id=b model_id=hash-model model_version=7 is not "
              "registered");
}

}  // namespace
}  // namespace rerazuder::core
