// The index-build spec's JSON form, its version check and the command it
// turns into.

#include "core/src/index_ddl/index_build_spec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>


namespace rerazuder::core {
namespace {

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

IndexBuildSpec create_spec() {
    // The empty string is the old index name, which only a replacement fills in. The sequence 7 is
    // the table's expected schema sequence.
    return IndexBuildSpec{1, "t", 7, IndexBuildKind{IndexBuildKind::Kind::Create, {}, IndexDef{"i", 2, IndexKind::Bitmap, std::nullopt, {}}}};
}

TEST(IndexBuildSpec, WritesTheKeysInOrderAndReadsBothForms) {
    auto encoded = encode_index_build_spec(create_spec());
    ASSERT_TRUE(encoded);
    const std::string text(encoded->begin(), encoded->end());
    // Searching backwards from position 0 can match only at the start, so this tests a prefix. The
    // key order is part of the stored form, hence the comparison with text and not with a parsed
    // object.
    ASSERT_EQ(text.rfind("{\"version\":1,\"table\":\"t\",\"expected_schema_sequence\":7,\"kind\":{\"Create\":{\"definition\":", 0),
              0u)
        << text;
    auto decoded = decode_index_build_spec(*encoded);
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(*decoded, create_spec());

    // The same record as a four-element array, with blanks around it.
    const std::string kind = text.substr(text.find("\"kind\":") + 7, text.size() - text.find("\"kind\":") - 8);
    // `kind` is the bare value of the last key: the cut starts after the 7 characters of the key
    // and its colon, and the length drops those 7 and the closing brace, 8 in all.
    auto array = decode_index_build_spec(bytes_of(" [1, \"t\", 7, " + kind + "] \n"));
    ASSERT_TRUE(array) << array.error().message();
    EXPECT_EQ(*array, create_spec());
}

TEST(IndexBuildSpec, RefusesWhatTheReaderDoesNotAccept) {
    const std::string good = [] {
        auto encoded = encode_index_build_spec(create_spec());
        return std::string(encoded->begin(), encoded->end());
    }();
    struct Case {
        const char* name;
        std::string text;
        const char* message_start;
    };
    // Most cases are cut from a good encoding, so just one thing is wrong in each. The version
    // case swaps everything before the first comma, and the extra key goes in where the final
    // brace was. An unsupported version has a message of its own, while the others share the
    // decode prefix; where the rest of the text is the parser's own wording, only that prefix is
    // checked.
    const Case cases[] = {
        {"version 2", "{\"version\":2" + good.substr(good.find(',')), "unsupported index-build spec version 2"},
        {"extra key", good.substr(0, good.size() - 1) + ",\"extra\":1}", "decode index-build spec: unknown field"},
        {"trailing text", good + " x", "decode index-build spec: "},
        {"missing key", "{\"version\":1,\"table\":\"t\",\"expected_schema_sequence\":7}", "decode index-build spec: "},
        {"short array", "[1,\"t\",7]", "decode index-build spec: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decode_index_build_spec(bytes_of(c.text));
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().kind(), ErrorKind::Other);
        EXPECT_EQ(decoded.error().text().rfind(c.message_start, 0), 0u) << decoded.error().text();
    }
}

TEST(IndexBuildSpec, ACreateAddsAndAReplaceCarriesTheSchemaSequence) {
    // The replacement keeps the spec's sequence of 7, so that the 9 passed below can be told apart
    // from it.
    IndexBuildSpec replace = create_spec();
    replace.kind = IndexBuildKind{IndexBuildKind::Kind::Replace, "old", IndexDef{"new", 2, IndexKind::Bitmap, std::nullopt, {}}};
    const CatalogCommand add = index_build_command(create_spec(), 7);
    ASSERT_TRUE(std::holds_alternative<catalog_cmd::AddIndex>(add));
    EXPECT_EQ(std::get<catalog_cmd::AddIndex>(add).index.name, "i");
    const CatalogCommand swap = index_build_command(replace, 9);
    ASSERT_TRUE(std::holds_alternative<catalog_cmd::ReplaceIndex>(swap));
    // The command carries the 9 given in the call, not the 7 recorded in the spec.
    EXPECT_EQ(std::get<catalog_cmd::ReplaceIndex>(swap).expected_schema_sequence, 9u);
    // The old name travels along, so the command states which index it expects to replace.
    EXPECT_EQ(std::get<catalog_cmd::ReplaceIndex>(swap).expected_old_name, "old");
}

}  // namespace
}  // namespace rerazuder::core
