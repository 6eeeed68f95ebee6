// Fixed outputs of the provider identity's writers and readers.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/embedding/embedding_provider_ref.h"
#include "core/tests/embedding/sample_metadata.h"
#include "core/tests/record_form_goldens.h"

namespace rerazuder::core {
namespace {

using goldens::ReadCase;
namespace json = platform::json;

std::string digest_text(int first, std::size_t count = 32) {
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) out += (i > 0 ? "," : "") + std::to_string(first + static_cast<int>(i));
    return out + "]";
}

std::string ref_text(const std::string& digest, const std::string& dimension, const std::string& normalization) {
    return R"({"provider_id":"p","provider_version":"1","model_id":"m","model_version":"2","model_artifact_sha256":)" +
           digest + R"(,"tokenizer_sha256":)" + digest_text(1) + R"(,"preprocessing_sha256":)" + digest_text(2) +
           R"(,"dimension":)" + dimension + R"(,"normalization":)" + normalization + "}";
}

const auto show_text = [](const EmbeddingProviderRef& ref) {
    std::string out;
    json::JsonWriter writer(out);
    ref.write_json(writer);
    return out;
};

TEST(ProviderRefFormsTest, Writers) {
    const EmbeddingProviderRef ref = testing::sample_metadata().semantic_identity;
    std::string compact;
    json::JsonWriter writer(compact);
    ref.write_json(writer);
    goldens::expect_golden(goldens::written_texts([&](json::JsonWriter& out) { ref.write_json(out); }, compact,
                                                  ref.to_json_value()),
                           R"g({"provider_id":"local","provider_version":"1.0","model_id":"mini","model_version":"2","model_artifact_sha256":[100,101,102,103,104,105,106,107,108,109,110,111,112,113,114,115,116,117,118,119,120,121,122,123,124,125,126,127,128,129,130,131],"tokenizer_sha256":[150,151,152,153,154,155,156,157,158,159,160,161,162,163,164,165,166,167,168,169,170,171,172,173,174,175,176,177,178,179,180,181],"preprocessing_sha256":[200,201,202,203,204,205,206,207,208,209,210,211,212,213,214,215,216,217,218,219,220,221,222,223,224,225,226,227,228,229,230,231],"dimension":3,"normalization":"l2"}
text: same
tree: same
{
  "provider_id": "local",
  "provider_version": "1.0",
  "model_id": "mini",
  "model_version": "2",
  "model_artifact_sha256": [
    100,
    101,
    102,
    103,
    104,
    105,
    106,
    107,
    108,
    109,
    110,
    111,
    112,
    113,
    114,
    115,
    116,
    117,
    118,
    119,
    120,
    121,
    122,
    123,
    124,
    125,
    126,
    127,
    128,
    129,
    130,
    131
  ],
  "tokenizer_sha256": [
    150,
    151,
    152,
    153,
    154,
    155,
    156,
    157,
    158,
    159,
    160,
    161,
    162,
    163,
    164,
    165,
    166,
    167,
    168,
    169,
    170,
    171,
    172,
    173,
    174,
    175,
    176,
    177,
    178,
    179,
    180,
    181
  ],
  "preprocessing_sha256": [
    200,
    201,
    202,
    203,
    204,
    205,
    206,
    207,
    208,
    209,
    210,
    211,
    212,
    213,
    214,
    215,
    216,
    217,
    218,
    219,
    220,
    221,
    222,
    223,
    224,
    225,
    226,
    227,
    228,
    229,
    230,
    231
  ],
  "dimension": 3,
  "normalization": "l2"
})g");
    const EmbeddingProviderRef empty;
    goldens::expect_golden(show_text(empty) + "\n" + json::to_json_string(empty.to_json_value()), R"g({"provider_id":"","provider_version":"","model_id":"","model_version":"","model_artifact_sha256":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],"tokenizer_sha256":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],"preprocessing_sha256":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],"dimension":0,"normalization":"none"}
{"provider_id":"","provider_version":"","model_id":"","model_version":"","model_artifact_sha256":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],"tokenizer_sha256":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],"preprocessing_sha256":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],"dimension":0,"normalization":"none"})g");
}

TEST(ProviderRefFormsTest, Reader) {
    const std::vector<ReadCase> cases = {
        {ref_text(digest_text(0), "3", R"("l2")"), R"g(tree+buffered: ok {"provider_id":"p","provider_version":"1","model_id":"m","model_version":"2","model_artifact_sha256":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31],"tokenizer_sha256":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32],"preprocessing_sha256":[2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33],"dimension":3,"normalization":"l2"}
text: ok {"provider_id":"p","provider_version":"1","model_id":"m","model_version":"2","model_artifact_sha256":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31],"tokenizer_sha256":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32],"preprocessing_sha256":[2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33],"dimension":3,"normalization":"l2"})g"},
        {ref_text(digest_text(0), "3", R"({"none":null})"), R"g(tree+buffered: ok {"provider_id":"p","provider_version":"1","model_id":"m","model_version":"2","model_artifact_sha256":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31],"tokenizer_sha256":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32],"preprocessing_sha256":[2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33],"dimension":3,"normalization":"none"}
text: ok {"provider_id":"p","provider_version":"1","model_id":"m","model_version":"2","model_artifact_sha256":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31],"tokenizer_sha256":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32],"preprocessing_sha256":[2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33],"dimension":3,"normalization":"none"})g"},
        {ref_text(digest_text(0), "3", "1"), R"g(tree: error invalid type: integer `1`, expected string or map
buffered: ok {"provider_id":"p","provider_version":"1","model_id":"m","model_version":"2","model_artifact_sha256":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31],"tokenizer_sha256":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32],"preprocessing_sha256":[2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33],"dimension":3,"normalization":"l2"}
text: error expected value at line 1 column 441)g"},
        {ref_text(digest_text(0), "3", R"("l3")"), R"g(tree+buffered: error unknown variant `l3`, expected `none` or `l2`
text: error unknown variant `l3`, expected `none` or `l2` at line 1 column 444)g"},
        {ref_text(digest_text(0, 31), "3", R"("l2")"), R"g(tree+buffered: error invalid length 31, expected an array of length 32
text: error invalid length 31, expected an array of length 32 at line 1 column 442)g"},
        {ref_text(digest_text(0, 33), "3", R"("l2")"), R"g(tree: error invalid length 33, expected fewer elements in array
buffered: error invalid length 33, expected 32 elements in sequence
text: error invalid length 33, expected fewer elements in array at line 1 column 448)g"},
        {ref_text(digest_text(250), "3", R"("l2")"), R"g(tree+buffered: error invalid value: integer `256`, expected u8
text: error invalid value: integer `256`, expected u8 at line 1 column 487)g"},
        {ref_text(digest_text(0), "-3", R"("l2")"), R"g(tree+buffered: error invalid value: integer `-3`, expected u32
text: error invalid value: integer `-3`, expected u32 at line 1 column 446)g"},
        {ref_text(digest_text(0), "4294967296", R"("l2")"), R"g(tree+buffered: error invalid value: integer `4294967296`, expected u32
text: error invalid value: integer `4294967296`, expected u32 at line 1 column 454)g"},
        {R"({"provider_id":"p","provider_id":"q"})", R"g(tree+buffered: error missing field `provider_version`
text: error duplicate field `provider_id` at line 1 column 32)g"},
        {R"({"provider_version":"1"})", R"g(tree+buffered: error missing field `provider_id`
text: error missing field `provider_id` at line 1 column 24)g"},
        {R"(["p","1","m","2"])", R"g(tree+buffered: error invalid length 4, expected struct EmbeddingProviderRef with 9 elements
text: error invalid length 4, expected struct EmbeddingProviderRef with 9 elements at line 1 column 17)g"},
        {R"({"provider_id":1})", R"g(tree+buffered: error invalid type: integer `1`, expected a string
text: error invalid type: integer `1`, expected a string at line 1 column 17)g"},
        {R"("p")", R"g(tree+buffered: error invalid type: string "p", expected struct EmbeddingProviderRef
text: error invalid type: string "p", expected struct EmbeddingProviderRef at line 1 column 3)g"},
    };
    goldens::expect_read_cases(cases, &EmbeddingProviderRef::from_json, show_text);
}

}  // namespace
}  // namespace rerazuder::core
