// Fixed outputs of the provider identity's writers and readers.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/embedding_provider_ref.h"
#include "core/src/generated_embedding_metadata.h"
#include "core/tests/embedding/sample_metadata.h"
#include "core/tests/record_form_goldens.h"
#include "core/tests/support/golden_files.h"

namespace rerazuder::core {
namespace {

using goldens::ReadCase;
namespace json = platform::json;

// Writes count consecutive integers from first as a JSON array without spaces. Neither the length
// nor the values are limited to what a digest can hold, and the reader cases use that: a count of
// 31 or 33 gives a wrong length, and a start of 250 runs up to 281, so its seventh element, 256,
// no longer fits in a byte.
std::string digest_text(int first, std::size_t count = 32) {
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) out += (i > 0 ? "," : "") + std::to_string(first + static_cast<int>(i));
    return out + "]";
}

// The arguments are pasted in as raw JSON, so a string must bring its own quotes, and malformed or
// out-of-range values can be passed too. The tokenizer and preprocessing arrays start at 1 and 2,
// while most callers start the artifact array at 0, so a reader that mixed up the three would show
// it in the output. The field order and the lack of spaces matter: the error columns expected
// below are counted on this exact text.
std::string ref_text(const std::string& digest, const std::string& dimension, const std::string& normalization) {
    return R"({"provider_id":"p","provider_version":"1","model_id":"m","model_version":"2","model_artifact_sha256":)" +
           digest + R"(,"tokenizer_sha256":)" + digest_text(1) + R"(,"preprocessing_sha256":)" + digest_text(2) +
           R"(,"dimension":)" + dimension + R"(,"normalization":)" + normalization + "}";
}

// Turns a record that was read back into text through the direct writer. The string is declared
// before the writer that refers to it, so it outlives the writer.
const auto show_text = [](const EmbeddingProviderRef& ref) {
    std::string out;
    json::JsonWriter writer(out);
    write_json(writer, ref);
    return out;
};

// Checks the two ways to JSON, the streaming write_json and the tree from to_json_value, for a
// filled record and for a default one.
TEST(ProviderRefFormsTest, Writers) {
    const EmbeddingProviderRef ref = testing::sample_metadata().semantic_identity;
    std::string compact;
    json::JsonWriter writer(compact);
    write_json(writer, ref);
    // The lambda lets the helper run write_json on a writer of its own, next to the compact text
    // and the tree made here, so one golden covers the several output styles together.
    goldens::expect_golden_file(
        goldens::written_texts([&](json::JsonWriter& out) { write_json(out, ref); }, compact, to_json_value(ref)),
        "embedding", "provider_ref_forms_writers_1");
    const EmbeddingProviderRef empty;
    // A default record goes through both paths, direct writer first and tree second, joined by a
    // newline. The golden therefore holds two lines, and a change in either path shows up on its
    // own line.
    goldens::expect_golden_file(show_text(empty) + "\n" + json::to_json_string(to_json_value(empty)),
                                "embedding", "provider_ref_forms_writers_2");
}

// Reads each input in three ways, labelled tree, buffered and text in the expected results. Ways
// that agree share a line, as in "tree+buffered". Only the text form reports a line and column, so
// it has a line of its own even where the message is otherwise the same.
TEST(ProviderRefFormsTest, Reader) {
    // Line breaks inside the expected literals are part of the compared text, so their
    // continuation lines must stay unindented. The ways differ on purpose in places: the integer 1
    // as normalization is read as l2 by the buffered form alone, and a repeated key is an error in
    // the text form alone. With an l2 normalization and an artifact array of 0 to 31 the text is
    // 445 columns long. Out-of-range numbers and the short array are reported at its end: a
    // dimension of -3 adds one column, giving 446, and dropping ",31" removes three, giving 442.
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
text: error trailing characters at line 1 column 189)g"},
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
    // An accepted record is compared by what show_text writes, not by its input, so the ok lines
    // check the writer as well. That is why {"none":null} is expected to come back as plain
    // "none".
    goldens::expect_read_cases(cases, &read_embedding_provider_ref, show_text);
}

// The status is raw JSON and needs its own quotes. The category is a whole member with its leading
// comma, or an empty string to leave the field out. Since it is pasted straight after the status,
// it can also carry any other member, and one case uses it to repeat the status key. The nested
// identity has an artifact array of 3 to 34 and the dimension 2, which sets it apart from the
// outer fingerprint of 0 to 31.
std::string metadata_text(const std::string& status, const std::string& category) {
    return R"({"provider_id":"p","model_id":"m","model_version":"2","preprocessing_version":"v","source_fingerprint":)" +
           digest_text(0) + R"(,"status":)" + status + category + R"(,"attempt_count":1,"semantic_identity":)" +
           ref_text(digest_text(3), "2", R"("none")") + R"(,"provider_registry_generation":5})";
}

// Same steps as show_text; the argument type selects the write_json overload for metadata.
const auto show_metadata = [](const GeneratedEmbeddingMetadata& m) {
    std::string out;
    json::JsonWriter writer(out);
    write_json(writer, m);
    return out;
};

// Covers the vector and its metadata together, so the nested metadata is written by way of the
// value's own writer.
const auto show_value = [](const GeneratedEmbeddingValue& v) {
    std::string out;
    json::JsonWriter writer(out);
    write_json(writer, v);
    return out;
};

// Three goldens are taken from one record that changes on the way: first the sample as it comes,
// then the same without an error category, and last a value that wraps the changed record. Moving
// the reset would alter the second and third outputs.
TEST(ProviderRefFormsTest, MetadataWriters) {
    GeneratedEmbeddingMetadata m = testing::sample_metadata();
    goldens::expect_golden_file(
        goldens::written_texts([&](json::JsonWriter& out) { write_json(out, m); }, show_metadata(m), to_json_value(m)),
        "embedding", "provider_ref_forms_metadata_writers_1");
    // An empty category is a separate case for both writers: the field is still written, with null
    // as its value, as the reader cases below show.
    m.last_error_category.reset();
    goldens::expect_golden_file(show_metadata(m) + "\n" + json::to_json_string(to_json_value(m)),
                                "embedding", "provider_ref_forms_metadata_writers_2");
    // The numbers cover a fraction that has no exact float (0.1), a negative one that has (-2.5),
    // a very large and a very small magnitude, and zero, so that the float formatting is fixed
    // across its range. The value takes its own copy of m, already without a category.
    const GeneratedEmbeddingValue value{{0.1f, -2.5f, 1e20f, 3e-7f, 0.0f}, m};
    goldens::expect_golden_file(goldens::written_texts([&](json::JsonWriter& out) { write_json(out, value); },
                                                       show_value(value), to_json_value(value)),
                                "embedding", "provider_ref_forms_metadata_writers_3");
}

// Covers the readers of the metadata record and of the value that contains it, again in the three
// ways. Failures inside a nested record come out with the nested record's own message.
TEST(ProviderRefFormsTest, MetadataReaders) {
    // The category is the one field seen here that may be absent: leaving it out and writing null
    // both read as none and are written back as null. Columns can be checked by counting: the
    // status value starts at 201, so "ready" ends at 207, a second "status" key ends at 216, and
    // the unknown category "Nope" ends at 236. The status 0 is read as ready by the buffered form
    // alone. A record may also be given as an array of its fields in order, which is why a
    // four-element array fails on its length, 4 instead of 10, and [1] fails earlier, on the type
    // of its first element.
    const std::vector<ReadCase> cases = {
        {metadata_text(R"("failed")", R"(,"last_error_category":"Cancelled")"), R"g(tree+buffered: ok {"provider_id":"p","model_id":"m","model_version":"2","preprocessing_version":"v","source_fingerprint":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31],"status":"failed","last_error_category":"Cancelled","attempt_count":1,"semantic_identity":{"provider_id":"p","provider_version":"1","model_id":"m","model_version":"2","model_artifact_sha256":[3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34],"tokenizer_sha256":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32],"preprocessing_sha256":[2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33],"dimension":2,"normalization":"none"},"provider_registry_generation":5}
text: ok {"provider_id":"p","model_id":"m","model_version":"2","preprocessing_version":"v","source_fingerprint":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31],"status":"failed","last_error_category":"Cancelled","attempt_count":1,"semantic_identity":{"provider_id":"p","provider_version":"1","model_id":"m","model_version":"2","model_artifact_sha256":[3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34],"tokenizer_sha256":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32],"preprocessing_sha256":[2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33],"dimension":2,"normalization":"none"},"provider_registry_generation":5})g"},
        {metadata_text(R"("ready")", ""), R"g(tree+buffered: ok {"provider_id":"p","model_id":"m","model_version":"2","preprocessing_version":"v","source_fingerprint":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31],"status":"ready","last_error_category":null,"attempt_count":1,"semantic_identity":{"provider_id":"p","provider_version":"1","model_id":"m","model_version":"2","model_artifact_sha256":[3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34],"tokenizer_sha256":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32],"preprocessing_sha256":[2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33],"dimension":2,"normalization":"none"},"provider_registry_generation":5}
text: ok {"provider_id":"p","model_id":"m","model_version":"2","preprocessing_version":"v","source_fingerprint":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31],"status":"ready","last_error_category":null,"attempt_count":1,"semantic_identity":{"provider_id":"p","provider_version":"1","model_id":"m","model_version":"2","model_artifact_sha256":[3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34],"tokenizer_sha256":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32],"preprocessing_sha256":[2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33],"dimension":2,"normalization":"none"},"provider_registry_generation":5})g"},
        {metadata_text(R"("ready")", R"(,"last_error_category":null)"), R"g(tree+buffered: ok {"provider_id":"p","model_id":"m","model_version":"2","preprocessing_version":"v","source_fingerprint":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31],"status":"ready","last_error_category":null,"attempt_count":1,"semantic_identity":{"provider_id":"p","provider_version":"1","model_id":"m","model_version":"2","model_artifact_sha256":[3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34],"tokenizer_sha256":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32],"preprocessing_sha256":[2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33],"dimension":2,"normalization":"none"},"provider_registry_generation":5}
text: ok {"provider_id":"p","model_id":"m","model_version":"2","preprocessing_version":"v","source_fingerprint":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31],"status":"ready","last_error_category":null,"attempt_count":1,"semantic_identity":{"provider_id":"p","provider_version":"1","model_id":"m","model_version":"2","model_artifact_sha256":[3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34],"tokenizer_sha256":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32],"preprocessing_sha256":[2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33],"dimension":2,"normalization":"none"},"provider_registry_generation":5})g"},
        {metadata_text(R"("done")", ""), R"g(tree+buffered: error unknown variant `done`, expected one of `ready`, `pending`, `failed`
text: error unknown variant `done`, expected one of `ready`, `pending`, `failed` at line 1 column 206)g"},
        {metadata_text(R"(0)", ""), R"g(tree: error invalid type: integer `0`, expected string or map
buffered: ok {"provider_id":"p","model_id":"m","model_version":"2","preprocessing_version":"v","source_fingerprint":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31],"status":"ready","last_error_category":null,"attempt_count":1,"semantic_identity":{"provider_id":"p","provider_version":"1","model_id":"m","model_version":"2","model_artifact_sha256":[3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34],"tokenizer_sha256":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32],"preprocessing_sha256":[2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33],"dimension":2,"normalization":"none"},"provider_registry_generation":5}
text: error expected value at line 1 column 201)g"},
        {metadata_text(R"("ready")", R"(,"last_error_category":"Nope")"), R"g(tree+buffered: error unknown variant `Nope`, expected one of `NotLeader`, `LeaderUnknown`, `StaleMetadata`, `ReplicaUnavailable`, `QuorumUnavailable`, `TransactionConflict`, `TransactionAborted`, `SerializationFailure`, `Deadlock`, `DeadlineExceeded`, `Cancelled`, `CommitOutcomeUnknown`, `CommitTooLate`, `TabletMoved`, `TabletSplitting`, `SchemaVersionMismatch`, `ClusterVersionMismatch`, `ResourceExhausted`, `Unauthenticated`, `PermissionDenied`
text: error unknown variant `Nope`, expected one of `NotLeader`, `LeaderUnknown`, `StaleMetadata`, `ReplicaUnavailable`, `QuorumUnavailable`, `TransactionConflict`, `TransactionAborted`, `SerializationFailure`, `Deadlock`, `DeadlineExceeded`, `Cancelled`, `CommitOutcomeUnknown`, `CommitTooLate`, `TabletMoved`, `TabletSplitting`, `SchemaVersionMismatch`, `ClusterVersionMismatch`, `ResourceExhausted`, `Unauthenticated`, `PermissionDenied` at line 1 column 236)g"},
        {metadata_text(R"("ready")", R"(,"status":"ready")"), R"g(tree+buffered: ok {"provider_id":"p","model_id":"m","model_version":"2","preprocessing_version":"v","source_fingerprint":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31],"status":"ready","last_error_category":null,"attempt_count":1,"semantic_identity":{"provider_id":"p","provider_version":"1","model_id":"m","model_version":"2","model_artifact_sha256":[3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34],"tokenizer_sha256":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32],"preprocessing_sha256":[2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33],"dimension":2,"normalization":"none"},"provider_registry_generation":5}
text: error duplicate field `status` at line 1 column 216)g"},
        {R"({"provider_id":"p","model_id":"m"})", R"g(tree+buffered: error missing field `model_version`
text: error missing field `model_version` at line 1 column 34)g"},
        {R"({"model_id":"m"})", R"g(tree+buffered: error missing field `provider_id`
text: error missing field `provider_id` at line 1 column 16)g"},
        {R"(["p","m","2","v"])", R"g(tree+buffered: error invalid length 4, expected struct GeneratedEmbeddingMetadata with 10 elements
text: error invalid length 4, expected struct GeneratedEmbeddingMetadata with 10 elements at line 1 column 17)g"},
        {R"([1])", R"g(tree+buffered: error invalid type: integer `1`, expected a string
text: error invalid type: integer `1`, expected a string at line 1 column 3)g"},
    };
    // The reader is passed as a function pointer and paired with the writer for the same record
    // type; the two have to be changed together when a field is added.
    goldens::expect_read_cases(cases, &read_generated_embedding_metadata, show_metadata);

    // Whole numbers and exponents are accepted in the vector and written back as floats, so 1
    // becomes 1.0 and -2e3 becomes -2000.0. Several inputs have two faults, and the expected text
    // fixes which one is reported. {"metadata":{}} lacks the vector too, but reading the empty
    // metadata fails first. With the vector given twice, the text form stops at the second key,
    // column 21, while the other two pass over it and fail on the metadata. For [[1.5],{},1] the
    // text form names the extra third element, at column 11.
    const std::vector<ReadCase> values = {
        {R"({"vector":[0.5,1,-2e3],"metadata":)" + metadata_text(R"("pending")", "") + "}", R"g(tree+buffered: ok {"vector":[0.5,1.0,-2000.0],"metadata":{"provider_id":"p","model_id":"m","model_version":"2","preprocessing_version":"v","source_fingerprint":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31],"status":"pending","last_error_category":null,"attempt_count":1,"semantic_identity":{"provider_id":"p","provider_version":"1","model_id":"m","model_version":"2","model_artifact_sha256":[3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34],"tokenizer_sha256":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32],"preprocessing_sha256":[2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33],"dimension":2,"normalization":"none"},"provider_registry_generation":5}}
text: ok {"vector":[0.5,1.0,-2000.0],"metadata":{"provider_id":"p","model_id":"m","model_version":"2","preprocessing_version":"v","source_fingerprint":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31],"status":"pending","last_error_category":null,"attempt_count":1,"semantic_identity":{"provider_id":"p","provider_version":"1","model_id":"m","model_version":"2","model_artifact_sha256":[3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34],"tokenizer_sha256":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32],"preprocessing_sha256":[2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33],"dimension":2,"normalization":"none"},"provider_registry_generation":5}})g"},
        {R"({"vector":[0.5,"x"],"metadata":{}})", R"g(tree+buffered: error invalid type: string "x", expected f32
text: error invalid type: string "x", expected f32 at line 1 column 34)g"},
        {R"({"vector":[0.5]})", R"g(tree+buffered: error missing field `metadata`
text: error missing field `metadata` at line 1 column 16)g"},
        {R"({"metadata":{}})", R"g(tree+buffered: error missing field `provider_id`
text: error missing field `provider_id` at line 1 column 14)g"},
        {R"({"vector":[],"vector":[],"metadata":{}})", R"g(tree+buffered: error missing field `provider_id`
text: error duplicate field `vector` at line 1 column 21)g"},
        {R"([[1.5]])", R"g(tree+buffered: error invalid length 1, expected struct GeneratedEmbeddingValue with 2 elements
text: error invalid length 1, expected struct GeneratedEmbeddingValue with 2 elements at line 1 column 7)g"},
        {R"([[1.5],{},1])", R"g(tree+buffered: error missing field `provider_id`
text: error trailing characters at line 1 column 11)g"},
    };
    // Only the first case gets as far as show_value; the others are compared by their error texts
    // alone.
    goldens::expect_read_cases(values, &read_generated_embedding_value, show_value);
}

// Fixes the debug text of a value with its metadata and of a bare metadata record. The two are
// chosen to differ in status, error category and normalization, so both the filled and the empty
// form of the category appear.
TEST(ProviderRefFormsTest, DebugTexts) {
    GeneratedEmbeddingMetadata m = testing::sample_metadata();
    // Clearing these two arrays leaves the artifact digest as the only one with the sample's
    // bytes. It has to happen before the copies below, since both of them are made from m.
    m.semantic_identity.tokenizer_sha256 = {};
    m.semantic_identity.preprocessing_sha256 = {};
    const GeneratedEmbeddingValue value{{0.5f, -2.0f}, m};
    // A separate copy, so the changes that follow don't reach the value built above, which holds
    // its own metadata.
    GeneratedEmbeddingMetadata pending = m;
    pending.status = EmbeddingGenerationStatus::Pending;
    pending.last_error_category.reset();
    pending.semantic_identity.normalization = EmbeddingNormalization::None;
    goldens::expect_golden_file(to_debug_text(value) + "\n" + to_debug_text(pending),
                                "embedding", "provider_ref_forms_debug_texts_1");
}

// The levels each record opens once written, as its forms measure them,
// agree with its written tree, from the record's root and from inside a
// document.
TEST(ProviderRefFormsTest, WrittenDepthAgreesWithTheTree) {
    const GeneratedEmbeddingMetadata m = testing::sample_metadata();
    const GeneratedEmbeddingValue value{{0.5f}, m};
    // The generic parameter lets the three record types share this lambda, each reaching its own
    // measure_json_depth overload. A new depth object is made on every call, so the deepest level
    // of one record can't carry over to the next. The argument above is the number of levels
    // already open around the record.
    const auto measured = [](const auto& record, std::size_t above) {
        json::WrittenDepth depth(json::WrittenDepth::Past::measured);
        measure_json_depth(depth, record, above);
        return depth.deepest();
    };
    // Zero stands for a record at the root and five for one inside a document. The result is
    // counted from the document's root, so the outer levels must be added to the tree's own depth;
    // a measure that ignored them would pass with 0 and fail with 5.
    for (const std::size_t above : {std::size_t{0}, std::size_t{5}}) {
        EXPECT_EQ(measured(m.semantic_identity, above), above + json::nesting_depth(to_json_value(m.semantic_identity)));
        EXPECT_EQ(measured(m, above), above + json::nesting_depth(to_json_value(m)));
        EXPECT_EQ(measured(value, above), above + json::nesting_depth(to_json_value(value)));
    }
    // The checks above would still hold if both sides were off by the same amount, so one depth is
    // given as a number. The value object is level 1, its metadata 2, the semantic identity 3 and
    // a digest array inside it 4. The vector reaches only level 2 and the source fingerprint level
    // 3, so neither is the deepest.
    EXPECT_EQ(measured(value, 0), 4u);
}

}  // namespace
}  // namespace rerazuder::core
