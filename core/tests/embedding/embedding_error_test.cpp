#include "core/src/embedding/embedding_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rerazuder::core {
namespace {

namespace ee = embedding_error;

TEST(EmbeddingErrorTest, EveryVariantDisplaysItsTextInVariantOrder) {
    Sha256Digest expected{};
    expected[0] = 0x03;
    expected[1] = 0xA1;
    expected[2] = 0xFF;
    Sha256Digest got{};
    got[31] = 0x10;
    const std::string expected_text =
        "[3, a1, ff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]";
    const std::string got_text =
        "[0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10]";
    const std::vector<std::pair<EmbeddingError, std::string>> cases = {
        {ee::ProviderNotRegistered{"p"}, "embedding provider p is not registered"},
        {ee::ProviderAlreadyRegistered{"p"}, "embedding provider p is already registered"},
        {ee::ProviderGenerationMismatch{"p", 2, 3}, "embedding provider p generation mismatch: expected 2, got 3"},
        {ee::ProviderReferenced{"p", 4}, "embedding provider p is referenced by 4 schema columns"},
        {ee::ProviderFailed{"p", "model crashed"}, "embedding provider p: model crashed"},
        {ee::SuppliedByApplication{}, "embedding source is SuppliedByApplication"},
        {ee::ProviderIdentityMismatch{"a", "b"}, "embedding provider identity mismatch: expected a, got b"},
        {ee::ModelIdentityMismatch{"m1", "m2"}, "embedding model identity mismatch: expected m1, got m2"},
        {ee::ModelVersionMismatch{"1", "2"}, "embedding model version mismatch: expected 1, got 2"},
        {ee::VersionedReplacementChanged{"p", "pv", "m", "mv"},
         "embedding provider p replacement under versioned identity (provider_version=pv, model_id=m, "
         "model_version=mv) changed cryptographic semantic fingerprints; bump provider/model version for a new "
         "semantic space"},
        {ee::SemanticIdentityMismatch{7, expected, got},
         "ANN generation semantic identity mismatch for column 7: expected fingerprint " + expected_text + ", got " +
             got_text},
        {ee::OutputCountMismatch{5, 4}, "embedding output count mismatch: expected 5, got 4"},
        {ee::DimensionMismatch{384, 768}, "embedding dimension mismatch: expected 384, got 768"},
        {ee::RequestLimitExceeded{"text bytes", 9000, 8192}, "embedding request exceeds text bytes: requested 9000, limit 8192"},
        {ee::OutputNotFinite{}, "embedding output is not finite"},
        {ee::OutputNotNormalized{}, "embedding output is not L2 normalized"},
        {ee::ExecutionCancelled{"client request"}, "embedding execution cancelled or timed out: client request"},
        {ee::NoActiveSemanticIdentity{2}, "no active ANN semantic identity for embedding column 2"},
    };
    ASSERT_EQ(cases.size(), std::variant_size_v<EmbeddingError>);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].first.index(), i) << cases[i].second;
        EXPECT_EQ(embedding_error_text(cases[i].first), cases[i].second);
    }
}

TEST(EmbeddingErrorTest, MappingKeepsLimitsAndTellsDeadlinesFromCancellations) {
    struct Case {
        EmbeddingError in;
        ErrorKind kind;
        std::string message;
    };
    const std::vector<Case> cases = {
        {ee::RequestLimitExceeded{"text count", 300, 256}, ErrorKind::ResourceLimitExceeded,
         "execution resource limit exceeded for text count: requested 300, limit 256"},
        {ee::ExecutionCancelled{"execution deadline exceeded"}, ErrorKind::DeadlineExceeded,
         "execution deadline exceeded"},
        {ee::ExecutionCancelled{"past the deadline"}, ErrorKind::DeadlineExceeded, "execution deadline exceeded"},
        {ee::ExecutionCancelled{"execution cancelled"}, ErrorKind::Cancelled, "execution cancelled"},
        {ee::ExecutionCancelled{"Deadline exceeded"}, ErrorKind::Cancelled, "execution cancelled"},
        {ee::DimensionMismatch{3, 4}, ErrorKind::Other, "embedding dimension mismatch: expected 3, got 4"},
        {ee::ProviderNotRegistered{"p"}, ErrorKind::Other, "embedding provider p is not registered"},
    };
    for (const Case& c : cases) {
        const Error out = map_embedding_error(c.in);
        EXPECT_EQ(out.kind(), c.kind) << c.message;
        EXPECT_EQ(out.message(), c.message);
    }
}

}  // namespace
}  // namespace rerazuder::core
