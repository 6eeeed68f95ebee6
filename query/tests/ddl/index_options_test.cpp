/*
 * Turns the WITH list of a CREATE INDEX into option records and pins which lists are refused, and
 * with what message. A list passes through the SQL parser and then parse_index_options, which
 * checks names, value types and words. Numeric ranges are judged a step later by
 * core::validate_index_options, so a list can parse and still be refused there. The helpers
 * flatten either result into one string, which lets the table tests compare whole messages.
 */
#include "query/src/ddl/index_options.h"

#include <gtest/gtest.h>

#include "core/include/schema.h"
#include "query/tests/ddl/ddl_test_support.h"

namespace rerazuder::query::ddl {
namespace {

using core::IndexKind;

// The kind is handed over separately because the statement text names none. A text that does not
// parse is recorded as a test failure by test::parsed, and the options are then read from a
// default statement.
QueryResult<core::IndexOptions> options(IndexKind kind, const std::string& with) {
    const auto create = test::parsed<sql::CreateIndex>("CREATE INDEX i ON t (v) WITH (" + with + ")");
    return parse_index_options(kind, create.with);
}

// An accepted list gives "parsed", so a case that should have been refused fails with a readable
// difference.
std::string refusal(IndexKind kind, const std::string& with) {
    auto parsed = options(kind, with);
    return parsed ? "parsed" : to_string(parsed.error());
}

// The engine's range check of one definition carrying the options.
std::string validated(IndexKind kind, const std::string& with) {
    auto parsed = options(kind, with);
    if (!parsed) return to_string(parsed.error());
    // The index name i shows up in the expected range messages.
    core::IndexDef index{"i", 1, kind, std::nullopt, *parsed};
    auto valid = core::validate_index_options(index);
    return valid ? "valid" : valid.error().message();
}

TEST(IndexOptions, RecordsTakeTheirDefaultsOnFirstUse) {
    auto m = options(IndexKind::Ann, "M = 32");
    ASSERT_TRUE(m) << to_string(m.error());
    core::AnnOptions ann;
    // The whole record is compared, so every field other than m must hold its default. The
    // upper-case M reaches the same field.
    ann.m = 32;
    EXPECT_EQ(m->ann, ann);
    EXPECT_FALSE(m->minhash);

    auto disk = options(IndexKind::Ann, "algorithm = 'diskann', quantization = 'dense', diskann_r = 32");
    ASSERT_TRUE(disk);
    ASSERT_TRUE(disk->ann && disk->ann->diskann);
    EXPECT_EQ(disk->ann->algorithm, core::AnnAlgorithm::DiskAnn);
    // Only the 32 comes from the list; 128, 8 and 120 are defaults.
    EXPECT_EQ(*disk->ann->diskann, (core::DiskAnnOptions{32, 128, 8, 120}));

    // An IVF option creates the IVF record but does not choose the algorithm, which stays Hnsw.
    auto ivf = options(IndexKind::Ann, "nprobe = 4");
    ASSERT_TRUE(ivf && ivf->ann && ivf->ann->ivf);
    EXPECT_EQ(*ivf->ann->ivf, (core::IvfOptions{256, 4, 256000}));
    EXPECT_EQ(ivf->ann->algorithm, core::AnnAlgorithm::Hnsw);

    auto pq = options(IndexKind::Ann, "pq_seed = 7");
    ASSERT_TRUE(pq && pq->ann && pq->ann->product);
    EXPECT_EQ(*pq->ann->product, (core::ProductQuantizerOptions{256000, 7, 5}));

    // The later 'dense' does not undo 'product' once num_subvectors is given: the result is
    // product with 16 sub-vectors and the default of 8 bits.
    auto product = options(IndexKind::Ann, "quantization = 'product', num_subvectors = 16, quantization = 'dense'");
    ASSERT_TRUE(product && product->ann);
    EXPECT_EQ(product->ann->quantization, core::AnnQuantization::product(16, 8));

    // The sub-vector options alone create nothing.
    auto alone = options(IndexKind::Ann, "num_subvectors = 16, bits_per_subvector = 4");
    ASSERT_TRUE(alone);
    EXPECT_FALSE(alone->ann);

    auto minhash = options(IndexKind::MinHash, "permutations = 64");
    ASSERT_TRUE(minhash && minhash->minhash);
    EXPECT_EQ(*minhash->minhash, (core::MinHashOptions{64, 32}));
    auto epsilon = options(IndexKind::LearnedRange, "epsilon = 8");
    ASSERT_TRUE(epsilon && epsilon->learned_range);
    EXPECT_EQ(epsilon->learned_range->epsilon, 8u);
    // The empty list is passed directly, without going through SQL text, and sets no record.
    auto none = parse_index_options(IndexKind::Bitmap, {});
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, core::IndexOptions{});
}

TEST(IndexOptions, NamesValuesAndWordsAreChecked) {
    // The value's type is checked before the option is matched to the kind: on a Bitmap index m =
    // 'x' is a type error, while m = 16 is unsupported. 18446744073709551616 is 2^64, one more
    // than 64 unsigned bits hold; likewise 70000 exceeds 65535 and 256 exceeds 255.
    const std::tuple<IndexKind, const char*, const char*> cases[] = {
        {IndexKind::Ann, "m = '32'", "schema error: index option m must be an integer"},
        {IndexKind::Ann, "M = -16", "schema error: index option M must be an integer"},
        {IndexKind::Ann, "m = 1.5", "schema error: index option m must be an integer"},
        {IndexKind::Ann, "m = 18446744073709551616", "schema error: index option m must be an integer"},
        {IndexKind::Bitmap, "m = 'x'", "schema error: index option m must be an integer"},
        {IndexKind::Ann, "m", "schema error: index WITH options must use name = integer"},
        {IndexKind::Ann, "t.m = 1", "schema error: index option name must be an identifier"},
        {IndexKind::Ann, "algorithm = HNSW",
         "schema error: ANN algorithm must be 'hnsw', 'diskann', or 'ivf', got HNSW"},
        {IndexKind::Ann, "quantization = 'pq'",
         "schema error: ANN quantization must be 'binary_sign', 'dense', or 'product', got pq"},
        {IndexKind::Ann, "quantization = 'product'", "schema error: quantization = 'product' requires num_subvectors"},
        {IndexKind::Ann, "num_subvectors = 70000", "schema error: num_subvectors must fit in u16, got 70000"},
        {IndexKind::Ann, "bits_per_subvector = 256", "schema error: bits_per_subvector must fit in u8, got 256"},
        {IndexKind::Bitmap, "m = 16", "schema error: unsupported Bitmap index option: m"},
        {IndexKind::Ann, "EPSILON = 8", "schema error: unsupported Ann index option: epsilon"},
        {IndexKind::Sparse, "bands = 8", "schema error: unsupported Sparse index option: bands"},
    };
    for (const auto& [kind, with, expected] : cases) EXPECT_EQ(refusal(kind, with), expected) << with;
}

TEST(IndexOptions, RangesAreTheEnginesAndAlphaIsNeverTruncated) {
    // Options may come before the algorithm or quantization they belong to. DiskANN without a
    // quantization is refused because the default is BinarySign, and 4 bits per sub-vector parse
    // but fail the range check.
    const std::tuple<IndexKind, const char*, const char*> cases[] = {
        {IndexKind::Ann, "diskann_alpha = 200, algorithm = 'diskann', quantization = 'dense'", "valid"},
        {IndexKind::Ann, "diskann_alpha = 400, algorithm = 'diskann', quantization = 'dense'",
         "schema error: invalid DiskANN options for index i"},
        // 2^32 + 120 is no 120.
        {IndexKind::Ann, "diskann_alpha = 4294967416, algorithm = 'diskann', quantization = 'dense'",
         "schema error: invalid DiskANN options for index i"},
        {IndexKind::Ann, "algorithm = 'diskann'",
         "schema error: ANN algorithm DiskAnn with quantization BinarySign is not supported on index i"},
        {IndexKind::Ann, "bits_per_subvector = 4, num_subvectors = 8, quantization = 'product'",
         "schema error: invalid product quantization for index i (num_subvectors > 0, bits == 8)"},
        {IndexKind::MinHash, "bands = 48", "schema error: invalid MinHash options for index i"},
    };
    for (const auto& [kind, with, expected] : cases) EXPECT_EQ(validated(kind, with), expected) << with;
}

}  // namespace
}  // namespace rerazuder::query::ddl
