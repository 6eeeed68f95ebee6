/*
 * Checks substring search over documents against literal row lists and against a plain scan.
 * Documents enter through insert or the constructor and stay active until freeze moves them into a
 * layer; search reads the active ones, while search_all reads the layers as well. Copies share
 * layers, the eighth layer triggers a merge, and the stored form flattens everything back into
 * active documents. Most comparisons sort the rows first, so they do not depend on the order in
 * which matches are found.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>

#include "core/src/index/fm/fm_index.h"

namespace rerazuder::core {
namespace {

// A literal converted to a string_view ends at its first zero byte, so the tests that need byte 0
// spell out vectors instead.
std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The rows whose document contains the pattern, in first-document order.
std::vector<uint64_t> brute_force(const std::vector<FmDocument>& docs, const std::vector<uint8_t>& pattern) {
    std::vector<uint64_t> rows;
    for (const FmDocument& doc : docs) {
        // An empty pattern would count as a hit in every document except an empty one, so this
        // scan is a fair model only for patterns of at least one byte.
        const bool hit = std::search(doc.bytes.begin(), doc.bytes.end(), pattern.begin(), pattern.end()) !=
                         doc.bytes.end();
        // Several documents may carry the same row id, and the row is listed once, as the index
        // does for a non-empty pattern.
        if (hit && std::find(rows.begin(), rows.end(), doc.row_id) == rows.end()) rows.push_back(doc.row_id);
    }
    return rows;
}

// Works on its own copy and keeps duplicates, so a row reported twice still fails a comparison.
std::vector<uint64_t> sorted(std::vector<uint64_t> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The empty pattern is answered from the documents in insertion order: row 7 appears twice and the
// empty document of row 3 counts.
TEST(FmIndex, EmptyPatternGivesEveryDocumentsRowWithRepeatsAndBuildsNothing) {
    FmIndex index;
    index.insert(bytes_of("alpha"), 7);
    index.insert(bytes_of(""), 3);
    index.insert(bytes_of("beta"), 7);
    EXPECT_EQ(index.search({}), (std::vector<uint64_t>{7, 3, 7}));
    // Checked right after the search, to show that the empty pattern did not trigger the build.
    EXPECT_FALSE(index.is_built());
    EXPECT_TRUE(FmIndex().search(bytes_of("a")).empty());
}

TEST(FmIndex, SearchesAnswerAsASubstringScanDoes) {
    FmIndex index;
    // Row 1 has two documents, "banana" and "xyz", and "banana" belongs to rows 1 and 6, so texts
    // and rows do not map one to one.
    const std::vector<std::pair<std::string, uint64_t>> docs = {
        {"banana", 1}, {"bandana", 2}, {"cabana", 3}, {"", 4}, {"nanana", 5}, {"banana", 6}, {"xyz", 1}};
    for (const auto& [text, id] : docs) index.insert(bytes_of(text), id);
    struct Case {
        std::string pattern;
        std::vector<uint64_t> rows;
    };
    // "nana" tells near misses apart: it is in "banana" and "nanana", but "bandana" has a d in the
    // way and "cabana" is one "na" short.
    const Case cases[] = {
        {"ana", {1, 2, 3, 5, 6}},
        {"nana", {1, 5, 6}},
        {"banana", {1, 6}},
        {"a", {1, 2, 3, 5, 6}},
        {"z", {1}},
        {"anab", {}},       // every byte occurs, the substring in no document
        {"bananab", {}},
        {"q", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sorted(index.search(bytes_of(c.pattern))), c.rows) << c.pattern;
    }
    // The searches above had non-empty patterns, and those do build the index.
    EXPECT_TRUE(index.is_built());
    // A row matched many times, in several documents, is reported once.
    const auto rows = index.search(bytes_of("a"));
    EXPECT_EQ(rows.size(), sorted(rows).size());
}

// Each document ends with a byte that invites a false match with the start of the next one.
TEST(FmIndex, NoMatchCrossesADocumentBoundaryWhateverBytesTheDocumentsHold) {
    // Bytes 0, 1 and 255 inside documents, and every byte value present: a
    // pattern spanning two documents must not be credited to either.
    FmIndex index;
    std::vector<uint8_t> all(256);
    for (int b = 0; b < 256; ++b) all[static_cast<std::size_t>(b)] = static_cast<uint8_t>(b);
    index.insert(std::vector<uint8_t>{'a', 'b', 0x01}, 10);
    index.insert(std::vector<uint8_t>{'c', 'd', 0x00}, 11);
    index.insert(all, 12);
    // Document 10 ends in b, 1 and document 11 starts with c, so this would match if the two were
    // simply joined.
    EXPECT_TRUE(index.search(std::vector<uint8_t>{'b', 0x01, 'c'}).empty());
    EXPECT_TRUE(index.search(std::vector<uint8_t>{0x01, 'c'}).empty());
    // Document 11 ends in 0 and document 12 starts with 0; no single document holds two zeros in a
    // row.
    EXPECT_TRUE(index.search(std::vector<uint8_t>{0x00, 0x00}).empty());
    EXPECT_EQ(index.search(std::vector<uint8_t>{'b', 0x01}), (std::vector<uint64_t>{10}));
    EXPECT_EQ(sorted(index.search(std::vector<uint8_t>{0x00})), (std::vector<uint64_t>{11, 12}));
    // The last two bytes of document 12, with 255 as the final one, so the highest byte value is
    // matched right up to the end.
    EXPECT_EQ(index.search(std::vector<uint8_t>{0xFE, 0xFF}), (std::vector<uint64_t>{12}));
}

TEST(FmIndex, RandomDocumentsOverASmallAlphabetMatchABruteForceScan) {
    // A fixed seed, and the standard defines this generator's sequence, so each run sees the same
    // documents.
    std::mt19937_64 rng(44);
    for (int round = 0; round < 20; ++round) {
        std::vector<FmDocument> docs;
        // 1 to 12 documents of 0 to 19 bytes over six row ids, so empty documents and rows with
        // several documents both come up.
        const int count = 1 + static_cast<int>(rng() % 12);
        for (int d = 0; d < count; ++d) {
            std::vector<uint8_t> text(rng() % 20);
            for (auto& b : text) b = static_cast<uint8_t>(rng() % 3);  // bytes 0, 1, 2: the old marks
            docs.push_back({text, rng() % 6});
        }
        FmIndex index(docs);
        for (int q = 0; q < 30; ++q) {
            // 1 to 4 bytes and not empty, because an empty pattern returns repeated rows and would
            // differ from the scan.
            std::vector<uint8_t> pattern(1 + rng() % 4);
            for (auto& b : pattern) b = static_cast<uint8_t>(rng() % 3);
            EXPECT_EQ(sorted(index.search(pattern)), sorted(brute_force(docs, pattern)));
        }
    }
}

TEST(FmIndex, RepetitiveTextBuildsAndSearches) {
    // Direct suffix comparison is quadratic here; the doubling sort is not.
    FmIndex index;
    // Neighbouring suffixes here agree for up to 199999 bytes, the worst case for comparing them
    // byte by byte.
    index.insert(std::vector<uint8_t>(200000, 'a'), 1);
    index.insert(bytes_of("aaab"), 2);
    // "aaab" has only three a's in a row, so row 2 must not appear.
    EXPECT_EQ(sorted(index.search(bytes_of("aaaa"))), (std::vector<uint64_t>{1}));
    EXPECT_EQ(index.search(bytes_of("ab")), (std::vector<uint64_t>{2}));
}

TEST(FmIndex, InsertsFreezesAndMergesKeepEveryDocumentSearchable) {
    FmIndex index;
    index.freeze();
    // A freeze without active documents adds no layer.
    EXPECT_EQ(index.layer_count(), 0u);  // nothing to freeze
    index.insert(bytes_of("first"), 1);
    EXPECT_EQ(index.search(bytes_of("irs")), (std::vector<uint64_t>{1}));
    index.freeze();
    EXPECT_TRUE(index.search(bytes_of("irs")).empty());  // the active part only
    EXPECT_EQ(index.search_all(bytes_of("irs")), (std::vector<uint64_t>{1}));

    // Taken with one layer that holds only "first"; the checks at the end show that later freezes
    // and the merge leave it so.
    const FmIndex before_merge = index;  // shares the layers
    // Each pass adds one layer, so the count equals i until i is 8, where the eighth layer causes
    // the merge into one.
    for (uint64_t i = 2; i <= 8; ++i) {
        index.insert(bytes_of("doc" + std::to_string(i)), i);
        // Gives row 1 a second document in another layer, so the search for "first" below has a
        // duplicate to drop.
        if (i == 4) index.insert(bytes_of("first again"), 1);
        index.freeze();
        EXPECT_EQ(index.layer_count(), i == 8 ? 1u : i) << i;
    }
    EXPECT_EQ(sorted(index.search_all(bytes_of("doc"))), (std::vector<uint64_t>{2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(index.search_all(bytes_of("first")), (std::vector<uint64_t>{1}));  // once across layers
    EXPECT_EQ(before_merge.layer_count(), 1u);
    EXPECT_TRUE(before_merge.search_all(bytes_of("doc")).empty());
}

// Three layers with one document each and one active document are stored, and all four come back
// active.
TEST(FmIndex, StoredFormRoundTripsAllLayersAsActiveDocuments) {
    FmIndex index;
    index.insert(bytes_of("one"), 1);
    index.freeze();
    index.insert(bytes_of("two"), 2);
    index.freeze();
    index.insert(bytes_of("three"), 3);
    index.freeze();
    index.insert(bytes_of("four"), 4);
    const std::vector<uint8_t> stored = encode_fm_documents(index);
    auto restored = decode_fm_documents(stored);
    ASSERT_TRUE(restored.has_value()) << restored.error().message();
    EXPECT_EQ(restored->layer_count(), 0u);
    EXPECT_FALSE(restored->is_built());
    // The order is part of the check: the active document first, then the layers from oldest to
    // newest.
    const std::vector<FmDocument> expected = {
        {bytes_of("four"), 4}, {bytes_of("one"), 1}, {bytes_of("two"), 2}, {bytes_of("three"), 3}};
    EXPECT_EQ(restored->active_documents(), expected);
    // The patterns hit three documents, two, one and none.
    for (const char* pattern : {"o", "t", "hre", "x"}) {
        EXPECT_EQ(sorted(restored->search_all(bytes_of(pattern))), sorted(index.search_all(bytes_of(pattern))));
    }
}

TEST(FmIndex, StoredFormTrustsNoLength) {
    FmIndex index;
    index.insert(bytes_of("abc"), 9);
    const std::vector<uint8_t> stored = encode_fm_documents(index);
    // Every proper prefix, the empty input included, must be refused and not read as fewer
    // documents.
    for (std::size_t cut = 0; cut < stored.size(); ++cut) {
        EXPECT_FALSE(decode_fm_documents(std::span(stored).first(cut)).has_value()) << cut;
    }
    std::vector<uint8_t> longer = stored;
    longer.push_back(0);
    EXPECT_FALSE(decode_fm_documents(longer).has_value());
    std::vector<uint8_t> huge_count = stored;
    // Only this byte changes and the rest stays as encoded, so the refusal must come from the
    // count.
    huge_count[7] = 0x7F;  // a count no input could hold
    EXPECT_FALSE(decode_fm_documents(huge_count).has_value());
}

}  // namespace
}  // namespace rerazuder::core
