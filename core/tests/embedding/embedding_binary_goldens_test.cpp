// The embedding records' binary readers, pinned over every cut of their
// input: which message each cut gives, as runs of cuts "first-last: message".
// Taken from the readers as first written field by field.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/generated_embedding_metadata.h"
#include "core/tests/embedding/sample_metadata.h"

namespace rerazuder::core {
namespace {

using Bytes = std::vector<uint8_t>;

// The input comes from the record's own encode, so the positions in the goldens are offsets in the
// real layout and shift when a field or a sample string changes length.
template <class T>
Bytes encoded(const T& record) {
    platform::BinaryWriter out;
    record.encode(out);
    return out.take();
}

// The outcomes of positions 0..count-1 as runs of equal ones,
// "first-last: outcome" a line.
template <class Outcome>
std::string runs(std::size_t count, Outcome outcome_at) {
    // Outcomes a, a, b give "0-1: a" and "2-2: b", each on its own line. The count has to be at
    // least 1, because count - 1 is unsigned and would wrap at 0.
    std::string out;
    std::string last;
    std::size_t first = 0;
    for (std::size_t at = 0; at < count; ++at) {
        std::string outcome = outcome_at(at);
        // The first position only opens a run: nothing precedes it to be written out, and at - 1
        // would wrap.
        if (at > 0 && outcome != last) {
            out += std::to_string(first) + "-" + std::to_string(at - 1) + ": " + last + "\n";
            // The new run starts at the position that differed, which is not yet part of the line
            // just written.
            first = at;
        }
        last = std::move(outcome);
    }
    // A run is written when the next one begins, so the last one is still open after the loop and
    // is added here.
    return out + std::to_string(first) + "-" + std::to_string(count - 1) + ": " + last + "\n";
}

// Decodes every cut of the record's bytes and the whole.
template <class T>
std::string cut_outcomes(const T& record) {
    const Bytes bytes = encoded(record);
    // One more position than there are bytes, since a cut is a length: 149 bytes give cuts 0 to
    // 149, and the last is the complete input.
    return runs(bytes.size() + 1, [&](std::size_t cut) -> std::string {
        // The reader sees only the first cut bytes, so reading past them fails as it would on a
        // truncated input.
        platform::BinaryReader in(std::span(bytes.data(), cut));
        auto read = T::decode(in);
        // "other" would mean that a cut decoded without an error into a different record; the
        // goldens contain no such run.
        return read ? (*read == record ? "whole" : "other") : read.error().message;
    });
}

// Sets each byte in turn to 0xff and decodes, where "changed <field>" names
// the field the byte landed in.
template <class T, class Fields>
std::string flip_outcomes(const T& record, Fields changed_field) {
    const Bytes bytes = encoded(record);
    // Here a position is a byte and not a length, so there is no extra one at the end: 149 bytes
    // give 0 to 148.
    return runs(bytes.size(), [&](std::size_t at) -> std::string {
        // A fresh copy for each position, so that exactly one byte is altered at a time.
        Bytes bad = bytes;
        // 0xff cannot occur in UTF-8, so it spoils any string it lands in. In the low byte of a
        // string's length it asks for 255 bytes, more than either sample has left at that point.
        bad[at] = 0xff;
        platform::BinaryReader in(bad);
        auto read = T::decode(in);
        // "whole" could appear only if the byte was 0xff already, as the record would then be
        // unchanged.
        return read ? (*read == record ? "whole" : "changed " + changed_field(*read)) : read.error().message;
    });
}

// Names each field that differs, with a space after every name. That space ends up in the goldens,
// as in "changed dimension " with nothing following, so stripping trailing blanks from the
// expected text breaks the test.
std::string changed_ref_field(const EmbeddingProviderRef& ref, const EmbeddingProviderRef& read) {
    std::string out;
    if (read.provider_id != ref.provider_id) out += "provider_id ";
    if (read.provider_version != ref.provider_version) out += "provider_version ";
    if (read.model_id != ref.model_id) out += "model_id ";
    if (read.model_version != ref.model_version) out += "model_version ";
    if (read.model_artifact_sha256 != ref.model_artifact_sha256) out += "model_artifact_sha256 ";
    if (read.tokenizer_sha256 != ref.tokenizer_sha256) out += "tokenizer_sha256 ";
    if (read.preprocessing_sha256 != ref.preprocessing_sha256) out += "preprocessing_sha256 ";
    if (read.dimension != ref.dimension) out += "dimension ";
    if (read.normalization != ref.normalization) out += "normalization ";
    return out;
}

// Works like changed_ref_field, one level up, and the order of the names is the order of these
// checks, not of the bytes.
std::string changed_metadata_field(const GeneratedEmbeddingMetadata& m, const GeneratedEmbeddingMetadata& read) {
    std::string out;
    if (read.provider_id != m.provider_id) out += "provider_id ";
    if (read.model_id != m.model_id) out += "model_id ";
    if (read.model_version != m.model_version) out += "model_version ";
    if (read.preprocessing_version != m.preprocessing_version) out += "preprocessing_version ";
    if (read.source_fingerprint != m.source_fingerprint) out += "source_fingerprint ";
    if (read.status != m.status) out += "status ";
    if (read.last_error_category != m.last_error_category) out += "last_error_category ";
    if (read.attempt_count != m.attempt_count) out += "attempt_count ";
    // Goes into the nested identity and puts its fields in brackets, so a change of its dimension
    // reads "semantic_identity(dimension ) ".
    if (read.semantic_identity != m.semantic_identity) {
        out += "semantic_identity(" + changed_ref_field(m.semantic_identity, read.semantic_identity) + ") ";
    }
    if (read.provider_registry_generation != m.provider_registry_generation) out += "provider_registry_generation ";
    return out;
}

TEST(EmbeddingBinaryGoldens, EveryCutAndEveryChangedByte) {
    const GeneratedEmbeddingMetadata m = testing::sample_metadata();
    // Every incomplete length gives the same message, so all cuts but the last fall into a single
    // run.
    EXPECT_EQ(cut_outcomes(m.semantic_identity), R"g(0-148: io error: failed to fill whole buffer
149-149: whole
)g");
    EXPECT_EQ(cut_outcomes(m), R"g(0-245: io error: failed to fill whole buffer
246-246: whole
)g");
    // Strings are an eight-byte length followed by their text: 0-7 is the first length and 8-12
    // its five characters, where byte 12 is reported as index 4. The three hashes accept any value
    // and take 32 bytes each. The last field is a four-byte little-endian index holding 1:
    // altering its second byte gives 0xff01, or 65281, and its fourth 0xff000001, or 4278190081.
    EXPECT_EQ(flip_outcomes(m.semantic_identity,
                            [&](const EmbeddingProviderRef& r) { return changed_ref_field(m.semantic_identity, r); }),
              R"g(0-7: io error: failed to fill whole buffer
8-8: string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0
9-9: string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 1
10-10: string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 2
11-11: string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 3
12-12: string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 4
13-20: io error: failed to fill whole buffer
21-21: string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0
22-22: string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 1
23-23: string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 2
24-31: io error: failed to fill whole buffer
32-32: string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0
33-33: string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 1
34-34: string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 2
35-35: string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 3
36-43: io error: failed to fill whole buffer
44-44: string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0
45-76: changed model_artifact_sha256 
77-108: changed tokenizer_sha256 
109-140: changed preprocessing_sha256 
141-144: changed dimension 
145-145: invalid value: integer `255`, expected variant index 0 <= i < 2
146-146: invalid value: integer `65281`, expected variant index 0 <= i < 2
147-147: invalid value: integer `16711681`, expected variant index 0 <= i < 2
148-148: invalid value: integer `4278190081`, expected variant index 0 <= i < 2
)g");
    // The identity lies inside this record at bytes 89-237, so its runs return shifted by 89: the
    // dimension moves from 141-144 to 230-233. Bytes 76-79 are the status, holding 2, so its
    // second byte gives 0xff02, or 65282. Byte 80 is the tag that tells whether an error category
    // follows, with a message of its own, and 81-84 are that category. The eight bytes of the
    // registry generation come last and accept any value.
    EXPECT_EQ(flip_outcomes(m, [&](const GeneratedEmbeddingMetadata& r) { return changed_metadata_field(m, r); }),
              R"g(0-7: io error: failed to fill whole buffer
8-8: string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0
9-9: string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 1
10-10: string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 2
11-11: string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 3
12-12: string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 4
13-20: io error: failed to fill whole buffer
21-21: string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0
22-22: string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 1
23-23: string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 2
24-24: string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 3
25-32: io error: failed to fill whole buffer
33-33: string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0
34-41: io error: failed to fill whole buffer
42-42: string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0
43-43: string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 1
44-75: changed source_fingerprint 
76-76: invalid value: integer `255`, expected variant index 0 <= i < 3
77-77: invalid value: integer `65282`, expected variant index 0 <= i < 3
78-78: invalid value: integer `16711682`, expected variant index 0 <= i < 3
79-79: invalid value: integer `4278190082`, expected variant index 0 <= i < 3
80-80: tag for enum is not valid, found 255
81-81: invalid value: integer `255`, expected variant index 0 <= i < 20
82-82: invalid value: integer `65290`, expected variant index 0 <= i < 20
83-83: invalid value: integer `16711690`, expected variant index 0 <= i < 20
84-84: invalid value: integer `4278190090`, expected variant index 0 <= i < 20
85-88: changed attempt_count 
89-96: io error: failed to fill whole buffer
97-97: string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0
98-98: string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 1
99-99: string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 2
100-100: string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 3
101-101: string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 4
102-109: io error: failed to fill whole buffer
110-110: string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0
111-111: string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 1
112-112: string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 2
113-120: io error: failed to fill whole buffer
121-121: string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0
122-122: string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 1
123-123: string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 2
124-124: string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 3
125-132: io error: failed to fill whole buffer
133-133: string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0
134-165: changed semantic_identity(model_artifact_sha256 ) 
166-197: changed semantic_identity(tokenizer_sha256 ) 
198-229: changed semantic_identity(preprocessing_sha256 ) 
230-233: changed semantic_identity(dimension ) 
234-234: invalid value: integer `255`, expected variant index 0 <= i < 2
235-235: invalid value: integer `65281`, expected variant index 0 <= i < 2
236-236: invalid value: integer `16711681`, expected variant index 0 <= i < 2
237-237: invalid value: integer `4278190081`, expected variant index 0 <= i < 2
238-245: changed provider_registry_generation 
)g");
}

}  // namespace
}  // namespace rerazuder::core
