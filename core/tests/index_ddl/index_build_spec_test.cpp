// The index-build spec's JSON form, its version check, the command it turns
// into, and the checkpoint state of the build in its current and older
// layouts.

#include "core/src/index_ddl/index_build_spec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/src/index_ddl/index_build_state.h"

namespace rerazuder::core {
namespace {

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

IndexBuildSpec create_spec() {
    return IndexBuildSpec{1, "t", 7, IndexBuildKind{IndexBuildKind::Kind::Create, {}, IndexDef{"i", 2, IndexKind::Bitmap, std::nullopt, {}}}};
}

TEST(IndexBuildSpec, WritesTheKeysInOrderAndReadsBothForms) {
    auto encoded = encode_index_build_spec(create_spec());
    ASSERT_TRUE(encoded);
    const std::string text(encoded->begin(), encoded->end());
    ASSERT_EQ(text.rfind("{\"version\":1,\"table\":\"t\",\"expected_schema_sequence\":7,\"kind\":{\"Create\":{\"definition\":", 0),
              0u)
        << text;
    auto decoded = decode_index_build_spec(*encoded);
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(*decoded, create_spec());

    // The same record as a four-element array, with blanks around it.
    const std::string kind = text.substr(text.find("\"kind\":") + 7, text.size() - text.find("\"kind\":") - 8);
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
    IndexBuildSpec replace = create_spec();
    replace.kind = IndexBuildKind{IndexBuildKind::Kind::Replace, "old", IndexDef{"new", 2, IndexKind::Bitmap, std::nullopt, {}}};
    const CatalogCommand add = index_build_command(create_spec(), 7);
    ASSERT_TRUE(std::holds_alternative<catalog_cmd::AddIndex>(add));
    EXPECT_EQ(std::get<catalog_cmd::AddIndex>(add).index.name, "i");
    const CatalogCommand swap = index_build_command(replace, 9);
    ASSERT_TRUE(std::holds_alternative<catalog_cmd::ReplaceIndex>(swap));
    EXPECT_EQ(std::get<catalog_cmd::ReplaceIndex>(swap).expected_schema_sequence, 9u);
    EXPECT_EQ(std::get<catalog_cmd::ReplaceIndex>(swap).expected_old_name, "old");
}

std::vector<std::uint8_t> state_bytes(std::size_t n, std::uint8_t flag_at_16, std::uint8_t flag_at_24,
                                      std::uint8_t flag_at_32) {
    std::vector<std::uint8_t> bytes(n, 0);
    bytes[0] = 5;   // pinned epoch 5
    bytes[8] = 9;   // build counter 9
    if (n > 16) bytes[16] = flag_at_16;
    if (n > 24) bytes[24] = flag_at_24;
    if (n > 32) bytes[32] = flag_at_32;
    return bytes;
}

TEST(IndexBuildCheckpoint, RestoresEachLayoutFromItsOwnFlagByte) {
    struct Case {
        std::size_t n;
        bool published;
        std::optional<std::uint64_t> caught_up;
        std::optional<std::uint64_t> watermark;
    };
    // Byte 16 is 1 and byte 24 is 0 and byte 32 is 1 where they exist: each
    // layout reads its flag from its own byte.
    const Case cases[] = {{20, true, std::nullopt, std::nullopt},
                          {30, false, 1, std::nullopt},
                          {33, true, 1, 0},
                          {40, true, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        IndexBuildState state(IndexBuildSpec{});
        ASSERT_TRUE(restore_build_checkpoint(state, state_bytes(c.n, 1, 0, 1)));
        EXPECT_EQ(state.pinned_epoch, 5u);
        EXPECT_EQ(state.build_counter, 9u);
        EXPECT_EQ(state.published, c.published);
        EXPECT_EQ(state.caught_up_epoch, c.caught_up);
        EXPECT_EQ(state.content_watermark, c.watermark);
    }
    IndexBuildState state(IndexBuildSpec{});
    auto truncated = restore_build_checkpoint(state, std::vector<std::uint8_t>(16, 1));
    ASSERT_FALSE(truncated.has_value());
    EXPECT_EQ(truncated.error().message(), "job phase failed: index-build checkpoint is truncated");
}

TEST(IndexBuildCheckpoint, WritesThirtyThreeBytesThatRestoreToTheSameCounters) {
    IndexBuildState state(IndexBuildSpec{});
    state.pinned_epoch = 3;
    state.build_counter = 2;
    state.caught_up_epoch = 8;
    state.content_watermark = 41;
    state.published = true;
    const std::vector<std::uint8_t> bytes = encode_build_checkpoint(state);
    ASSERT_EQ(bytes.size(), kIndexBuildCheckpointBytes);
    IndexBuildState restored(IndexBuildSpec{});
    ASSERT_TRUE(restore_build_checkpoint(restored, bytes));
    EXPECT_EQ(restored.pinned_epoch, 3u);
    EXPECT_EQ(restored.build_counter, 2u);
    EXPECT_EQ(restored.caught_up_epoch, 8u);
    EXPECT_EQ(restored.content_watermark, 41u);
    EXPECT_TRUE(restored.published);
}

}  // namespace
}  // namespace rerazuder::core
