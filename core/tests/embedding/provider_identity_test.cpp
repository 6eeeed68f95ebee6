/*
 * Pins how the identity of an embedding provider is hashed, displayed and tied to an ANN index.
 * Records built from chosen field values go through the fingerprint, whose bytes are checked
 * against fixed digests, and through the display form that the mismatch error quotes. Binding is
 * then tried twice: on a bare optional, and on a real index that is fed cells one by one. In both,
 * the first identity bound decides what is accepted afterwards, so the order of the calls and of
 * the cells is part of each test.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/src/embedding/ann_admission.h"
#include "core/src/embedding/embedding_error.h"
#include "core/src/embedding_provider_ref.h"
#include "core/src/index/ann/ann_maintenance.h"
#include "core/src/value.h"

namespace rerazuder::core {
namespace {

// Keeps two digits for each byte, so 0x03 becomes "03" and a 32-byte digest gives 64 characters.
// fingerprint_display writes the same byte as "3", so the two forms can't be compared with each
// other.
std::string hex(const Sha256Digest& digest) {
    std::string out;
    for (uint8_t byte : digest) out += fmt::format("{:02x}", byte);
    return out;
}

// Each digest is one byte repeated over its whole length, which is enough to tell the three
// digests apart when they are given different fill values.
EmbeddingProviderRef identity(std::string provider_id, std::string provider_version, std::string model_id,
                              std::string model_version, uint8_t artifact, uint8_t tokenizer, uint8_t preprocessing,
                              uint32_t dimension, EmbeddingNormalization normalization) {
    EmbeddingProviderRef ref;
    ref.provider_id = std::move(provider_id);
    ref.provider_version = std::move(provider_version);
    ref.model_id = std::move(model_id);
    ref.model_version = std::move(model_version);
    ref.model_artifact_sha256.fill(artifact);
    ref.tokenizer_sha256.fill(tokenizer);
    ref.preprocessing_sha256.fill(preprocessing);
    ref.dimension = dimension;
    ref.normalization = normalization;
    return ref;
}

// The digests were computed outside this code base (Python's hashlib) over
// the texts each followed by 0x00, the three digests, the dimension as four
// little-endian bytes and the normalization byte.
TEST(ProviderIdentityTest, FingerprintsMatchDigestsComputedElsewhere) {
    using enum EmbeddingNormalization;
    struct Case {
        EmbeddingProviderRef ref;
        std::string digest;
    };
    // The third and fourth cases hold the same letters, "ab" + "c" and "a" + "bc", and differ only
    // in where the separator falls; without separators they would hash alike. The last case gives
    // each digest its own fill byte, so swapping two of them changes the result, and its dimension
    // 384 is 0x0180, hashed as 80 01 00 00, so the byte order matters too.
    const std::vector<Case> cases = {
        // 105 bytes: four separators, 96 zero digest bytes, dimension, 0.
        {identity("", "", "", "", 0, 0, 0, 0, None), "523c41464ee47d61350e15bc091bc970d73ae2d00bfe7a88bc7fe00ae6202c75"},
        {identity("", "", "", "", 0, 0, 0, 0, L2), "bca1e941486d011882aea09506432903b0be136249bac89dd9b9844ca830d687"},
        {identity("ab", "c", "", "", 0, 0, 0, 0, None),
         "a1129cfc2a372f597c9de7e613ff614a026131015ccc4cc59dbc2fe809f9e978"},
        {identity("a", "bc", "", "", 0, 0, 0, 0, None),
         "ec1c0060db3f3b31d6aba96f5c2345f85f3e04d5f4a0713d621c829dc1434ce0"},
        {identity("acme", "2024-01", "text-embed", "3", 0x11, 0x22, 0x33, 384, L2),
         "b3f3a3be126128265a4a76ab1a0613a2338774c3ff3dd2019a5ec6a975aef97b"},
    };
    for (const Case& c : cases) EXPECT_EQ(hex(c.ref.fingerprint()), c.digest) << c.ref.provider_id;
    // These two records differ in normalization alone, so equality has to compare that field as
    // well.
    EXPECT_NE(cases[0].ref, cases[1].ref);
}

TEST(ProviderIdentityTest, FingerprintDisplayDropsLeadingZerosOfEachByte) {
    Sha256Digest digest{};
    digest[0] = 0x00;
    digest[1] = 0x03;
    digest[2] = 0xA1;
    digest[31] = 0xFF;
    EXPECT_EQ(fingerprint_display(digest),
              "[0, 3, a1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ff]");
}

// A successful bind returns true when it sets the identity and false when the same one was already
// there. A different identity is an error and leaves the optional as it was.
TEST(ProviderIdentityTest, TheFirstBoundIdentitySticks) {
    const EmbeddingProviderRef first = identity("p", "1", "m", "2", 1, 2, 3, 4, EmbeddingNormalization::L2);
    // One changed field, the provider version, is enough to make the identity a different one.
    EmbeddingProviderRef other_version = first;
    other_version.provider_version = "1.1";
    std::optional<EmbeddingProviderRef> active;

    auto bound = bind_provider_identity(active, first);
    ASSERT_TRUE(bound.has_value());
    EXPECT_TRUE(*bound);
    auto again = bind_provider_identity(active, first);
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(*again);
    auto refused = bind_provider_identity(active, other_version);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(embedding_error_text(refused.error()),
              fmt::format("ANN generation semantic identity mismatch for column 0: expected fingerprint {}, got {}",
                          fingerprint_display(first.fingerprint()), fingerprint_display(other_version.fingerprint())));
    EXPECT_EQ(active, first);
}

// The vector's length isn't checked against the dimension in ref, which lets a case below pair
// three numbers with an identity of dimension 2.
GeneratedEmbeddingValue generated(std::vector<float> vector, const EmbeddingProviderRef& ref,
                                  EmbeddingGenerationStatus status = EmbeddingGenerationStatus::Ready) {
    GeneratedEmbeddingValue value;
    value.vector = std::move(vector);
    value.metadata.status = status;
    value.metadata.semantic_identity = ref;
    value.metadata.attempt_count = 1;
    return value;
}

// Cells offered in order to one index of dimension 2 through row
// maintenance's two steps: the binding, then the index's acceptance rule.
TEST(ProviderIdentityTest, OnlyAReadyGeneratedValueBindsAndTheRestAreCounted) {
    const EmbeddingProviderRef bound = identity("p", "1", "m", "2", 1, 2, 3, 2, EmbeddingNormalization::L2);
    EmbeddingProviderRef other = bound;
    other.model_version = "3";
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        Value cell;
        bool admitted;
    };
    // The failed and pending cells carry the other identity and come before the first ready one:
    // if either of them bound, the fourth cell would be refused. Of the eight cells two are
    // admitted, five are counted as omitted, and the null is neither.
    const std::vector<Case> cases = {
        {Value::embedding({1, 0}), true},  // plain vectors bind nothing
        {Value::generated_embedding(generated({0, 1}, other, EmbeddingGenerationStatus::Failed)), false},
        {Value::generated_embedding(generated({0, 1}, other, EmbeddingGenerationStatus::Pending)), false},
        {Value::generated_embedding(generated({0, 1}, bound)), true},  // binds
        {Value::generated_embedding(generated({0, 1}, other)), false},
        {Value::generated_embedding(generated({0, 1, 0}, bound)), false},
        {Value::embedding({nan, 1}), false},
        {Value::null(), false},  // no vector and no omission
    };
    index::AnnIndex ann(2, 16, 64, 64, AnnOptions{});
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Binding comes before the acceptance check, so the fourth cell is judged against the
        // identity it has just set. A null pointer means that the cell has nothing to bind.
        if (const EmbeddingProviderRef* id = identity_to_bind(ann.semantic_identity(), cases[i].cell)) {
            ann.set_semantic_identity(*id);
        }
        EXPECT_EQ(index::ann_accepted_vector(ann, cases[i].cell).has_value(), cases[i].admitted) << i;
        index::ann_index_cell(ann, cases[i].cell, i + 1);
    }
    EXPECT_EQ(ann.semantic_identity(), bound);
    EXPECT_EQ(ann.omitted_count(), 5u);
    EXPECT_EQ(ann.vector_count(), 2u);
    EXPECT_EQ(ann_omission_warning(5, ann.omitted_count()),
              "ANN index of column 5 left out 5 vectors (not ready, of another identity or length, or not finite); "
              "their rows are never returned by its searches");
    EXPECT_EQ(ann_omission_warning(5, 0), std::nullopt);

    // Once bound, nothing more binds.
    EXPECT_EQ(identity_to_bind(ann.semantic_identity(),
                               Value::generated_embedding(generated({0, 1}, other))),
              nullptr);
}

}  // namespace
}  // namespace rerazuder::core
