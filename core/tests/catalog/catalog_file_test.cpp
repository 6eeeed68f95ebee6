/*
 * Saves catalogs into a scratch directory, reads them back and compares them as text, and plants
 * damaged or hand-made files to see how they are refused. A plain file is an 8-byte magic, the
 * 32-byte SHA-256 digest of the body, then the body, hence the offset 40 in several tests; a file
 * saved with a key is read back with that same key. The body is JSON, either an envelope with a
 * format version or a bare catalog. The fixture's helpers frame a body with a matching digest and
 * turn a load's outcome into a string, while the CatalogSchemaCopies tests encode and parse bodies
 * in memory.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/src/catalog/catalog_file.h"
#include "core/src/durable_file/reading.h"
#include "core/tests/catalog/catalog_test_support.h"
#include "core/tests/durable_file/scratch_dir.h"
#include "fault/include/fault_points.h"
#include "fault/include/testing.h"
#include "platform/include/hashing.h"

namespace rerazuder::core {
namespace {

using namespace catalog_testing;
using testing::ScratchDir;

// Two keys are needed: this one seals the files, and the one below has to fail to open them.
const CatalogKey kKey = [] {
    CatalogKey key{};
    key.fill(7);
    return key;
}();

const CatalogKey kOtherKey = [] {
    CatalogKey key{};
    key.fill(8);
    return key;
}();

class CatalogFileTest : public ::testing::Test {
protected:
    // The catalog, none, or the error's message.
    std::string load(const CatalogKey* key) {
        auto root = open_durable_root(dir.path());
        EXPECT_TRUE(root);
        auto file = open_durable_file_for_read(*root, kCatalogFileName);
        if (!file) return "open failed";
        auto loaded = load_catalog(std::move(*file), key);
        if (!loaded) return loaded.error().message();
        if (!*loaded) return "no catalog";
        // The equals sign marks a catalog that was read, so its text cannot be mistaken for an
        // error message or for the answer that there is none.
        return "=" + catalog_text(**loaded);
    }

    // Frames the body with its true digest, so whatever a load then refuses is the body itself and
    // not the framing.
    void write_plain(std::string_view body) {
        const auto digest = platform::sha256({reinterpret_cast<const uint8_t*>(body.data()), body.size()});
        dir.write("CATALOG", std::string(kCatalogMagic) + std::string(digest.begin(), digest.end()) +
                                 std::string(body));
    }

    ScratchDir dir;
};

TEST_F(CatalogFileTest, PlainAndSealedFramingsReadBackTheCatalog) {
    const Catalog catalog = every_field_catalog();
    const std::string expected = "=" + catalog_text(catalog);

    ASSERT_TRUE(save_catalog_in_root(dir.root(), catalog, nullptr));
    const std::string plain = dir.read("CATALOG");
    EXPECT_EQ(plain.substr(0, 8), "TERVACAT");
    // Fixes the stored bytes exactly, so a change in the envelope's layout shows here even if
    // saving and loading still agree with each other.
    EXPECT_EQ(plain.substr(40), R"({"format_version":1,"catalog":)" + catalog_text(catalog) + "}");
    EXPECT_EQ(load(nullptr), expected);
    // With a key given, a plain file counts as no catalog; the load does not fall back to reading
    // it unsealed.
    EXPECT_EQ(load(&kKey), "no catalog");

    ASSERT_TRUE(save_catalog_in_root(dir.root(), catalog, &kKey));
    const std::string first = dir.read("CATALOG");
    EXPECT_EQ(load(&kKey), expected);
    // Saving the same catalog again under the same key gives different bytes, and both files open.
    // Sealed files can therefore be compared by what they load as, not byte for byte.
    ASSERT_TRUE(save_catalog_in_root(dir.root(), catalog, &kKey));
    EXPECT_NE(dir.read("CATALOG"), first);
    EXPECT_EQ(load(&kKey), expected);
    EXPECT_EQ(load(&kOtherKey), "no catalog");
    EXPECT_EQ(load(nullptr), "no catalog");
}

// The root's CATALOG read again answers what the file holds now: another
// catalog, the same one again, damage where a good file was, a sealed file
// only with its key; and what one read returns is its caller's own.
TEST_F(CatalogFileTest, ARootCatalogReadAgainIsTheFileAsItIsNow) {
    // Unlike the fixture's load, this goes through read_root_catalog, and it opens the root afresh
    // on each call.
    const auto read_root = [&](const CatalogKey* key) -> std::string {
        auto root = open_durable_root(dir.path());
        EXPECT_TRUE(root);
        auto loaded = read_root_catalog(*root, key);
        if (!loaded) return loaded.error().message();
        if (!*loaded) return "no catalog";
        return "=" + catalog_text(**loaded);
    };
    const Catalog full = every_field_catalog();
    Catalog other;
    other.db_epoch = 42;
    ASSERT_TRUE(save_catalog_in_root(dir.root(), full, nullptr));
    const std::string full_file = dir.read("CATALOG");
    EXPECT_EQ(read_root(nullptr), "=" + catalog_text(full));
    {
        // The catalog taken here is changed in memory alone. Had the read handed out an object
        // that later reads share, the next comparison would find a different epoch and no tables.
        auto root = open_durable_root(dir.path());
        ASSERT_TRUE(root);
        auto taken = read_root_catalog(*root, nullptr);
        ASSERT_TRUE(taken && *taken);
        (*taken)->db_epoch += 1;
        (*taken)->tables.clear();
    }
    EXPECT_EQ(read_root(nullptr), "=" + catalog_text(full));
    ASSERT_TRUE(save_catalog_in_root(dir.root(), other, nullptr));
    EXPECT_EQ(read_root(nullptr), "=" + catalog_text(other));
    // Puts back the bytes of the first save, so a reader that still answered with the catalog read
    // last would be caught.
    dir.write("CATALOG", full_file);
    EXPECT_EQ(read_root(nullptr), "=" + catalog_text(full));
    // One bit of the last body byte is flipped and the length stays the same, so the digest is
    // what gives the damage away.
    std::string damaged = full_file;
    damaged.back() ^= 1;
    dir.write("CATALOG", damaged);
    EXPECT_NE(read_root(nullptr).find("checksum mismatch for catalog"), std::string::npos) << read_root(nullptr);
    dir.write("CATALOG", full_file);
    EXPECT_EQ(read_root(&kKey), "no catalog");
    ASSERT_TRUE(save_catalog_in_root(dir.root(), other, &kKey));
    EXPECT_EQ(read_root(&kKey), "=" + catalog_text(other));
    EXPECT_EQ(read_root(&kOtherKey), "no catalog");
}

// A file in the plain framing whose bytes fail is damage and says so; one
// without the framing's magic may be a sealed catalog read without its key,
// which only the root can tell (read_root_catalog).
TEST_F(CatalogFileTest, DamagedPlainFilesAreRefusedAsDamage) {
    ASSERT_TRUE(save_catalog_in_root(dir.root(), Catalog{}, nullptr));
    const std::string good = dir.read("CATALOG");
    // The closing brace becomes a space while the stored digest stays, so the digest computed from
    // the body no longer matches.
    std::string wrong_digest = good;
    wrong_digest.back() = ' ';
    // Beyond the first eight digest bytes, which the numbers show.
    std::string late_digest_byte = good;
    late_digest_byte[8 + 20] ^= 1;
    std::string wrong_magic = good;
    wrong_magic[0] = 'X';
    // Both digests whole, as the file holds the one and its body gives the other.
    auto digests_of = [](const std::string& file) {
        const std::string body = file.substr(40);
        const auto computed = platform::sha256({reinterpret_cast<const uint8_t*>(body.data()), body.size()});
        const std::vector<uint8_t> stored(file.begin() + 8, file.begin() + 40);
        return fmt::format("catalog (stored digest {:02x}, computed digest {:02x})", fmt::join(stored, ""),
                           fmt::join(computed, ""));
    };
    // A file with the magic but fewer than 40 bytes has no whole digest to compare, so it is
    // reported as too short with zeros for both numbers. An empty file or one with another first
    // byte lacks the magic and counts as no catalog.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string(), "no catalog"},
        {wrong_magic, "no catalog"},
        {good.substr(0, 39), "checksum mismatch for catalog (too short): expected 0, got 0"},
        {good.substr(0, 8), "checksum mismatch for catalog (too short): expected 0, got 0"},
        {wrong_digest, "checksum mismatch for " + digests_of(wrong_digest)},
        {late_digest_byte, "checksum mismatch for " + digests_of(late_digest_byte)},
    };
    for (const auto& [damaged, outcome] : cases) {
        dir.write("CATALOG", damaged);
        EXPECT_NE(load(nullptr).find(outcome), std::string::npos) << damaged.size() << ": " << load(nullptr);
    }
}

TEST_F(CatalogFileTest, BodiesAreParsedAsEnvelopeOrBareCatalog) {
    const std::string empty = catalog_text(Catalog{});
    // JSON whitespace after the envelope is accepted, but the x after its 41 characters is refused
    // at column 42. An object with a catalog field and no format version is an error, not a bare
    // catalog. The short array and the object with four named fields both give the empty catalog.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "catalog deserialize: EOF while parsing a value at line 1 column 0"},
        {R"({"format_version":1,"catalog":[0,0,0,[]]} )" "\n\t\r", "=" + empty},
        {R"({"format_version":1,"catalog":[0,0,0,[]]}x)", "catalog deserialize: trailing characters at line 1 column 42"},
        {R"({"format_version":2,"catalog":[0,0,0,[]]})", "unsupported catalog format version 2"},
        {R"({"catalog":[0,0,0,[]]})", "catalog deserialize: missing field `format_version`"},
        {R"({"db_epoch":0,"next_table_id":0,"next_segment_no":0,"tables":[]})", "=" + empty},
        {"[0,0,0,[]]", "=" + empty},
    };
    for (const auto& [body, outcome] : cases) {
        write_plain(body);
        EXPECT_EQ(load(nullptr), outcome) << body;
    }
}

// Each table's schema is written again in the command that created it; the
// commands' schemas read back as written whether or not they match their
// tables' entries, in place or out of it. The zero default tells 0.0 from
// -0.0, which compare equal.
TEST(CatalogSchemaCopies, CreatingCommandsReadBackAsWritten) {
    // Gives the second column a floating-point default, so that two schemas can differ in nothing
    // but the sign of a zero.
    const auto zero_default = [](double zero) {
        Schema schema = catalog_table_schema(1);
        schema.columns[1].ty = TypeId(TypeKind::Float64);
        schema.columns[1].default_value = DefaultExpr::static_value(Value::float64(zero));
        return schema;
    };
    const auto create = [](std::string name, Schema schema, uint64_t version) {
        return CatalogCommandRecord{1, version, catalog_cmd::CreateTable{std::move(name), std::move(schema), 1}};
    };
    struct Case {
        std::string what;
        std::vector<Schema> entries;
        std::vector<Schema> commands;
    };
    // In the last row each command's schema compares equal to the entry at its own index and
    // differs in the zero's sign, so a reader that took the entry's schema for the command's on
    // the strength of that comparison would return the wrong zero. The other rows vary whether,
    // and where, a matching entry exists.
    const std::vector<Case> cases = {
        {"the same, in place", {catalog_table_schema(1), catalog_table_schema(2)},
         {catalog_table_schema(1), catalog_table_schema(2)}},
        {"the entries changed since", {catalog_table_schema(3), catalog_table_schema(4)},
         {catalog_table_schema(1), catalog_table_schema(2)}},
        {"out of place", {catalog_table_schema(1), catalog_table_schema(2)},
         {catalog_table_schema(2), catalog_table_schema(1)}},
        {"more commands than entries", {catalog_table_schema(2)},
         {catalog_table_schema(1), catalog_table_schema(2), catalog_table_schema(2)}},
        {"no entries", {}, {catalog_table_schema(1)}},
        {"zeros of either sign", {zero_default(0.0), zero_default(-0.0)}, {zero_default(-0.0), zero_default(0.0)}},
    };
    for (const Case& c : cases) {
        Catalog catalog;
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            catalog.tables.push_back(CatalogEntry{i, "t" + std::to_string(i), c.entries[i], LiveTable{}, 1});
        }
        for (std::size_t i = 0; i < c.commands.size(); ++i) {
            catalog.command_log.push_back(create("t" + std::to_string(i), c.commands[i], i + 1));
        }
        // Keeps the catalog's version in step with its log, whose records are numbered from 1.
        catalog.catalog_version = c.commands.size();
        auto body = encode_catalog_envelope(catalog);
        ASSERT_TRUE(body) << c.what;
        auto read = parse_catalog_json({reinterpret_cast<const uint8_t*>(body->data()), body->size()});
        ASSERT_TRUE(read) << c.what << ": " << read.error().message();
        EXPECT_EQ(*read, catalog) << c.what;
        for (std::size_t i = 0; i < c.commands.size(); ++i) {
            const auto& made = std::get<catalog_cmd::CreateTable>(read->command_log[i].command);
            const std::optional<DefaultExpr>& zero = made.schema.columns[1].default_value;
            // The comparison above takes 0.0 and -0.0 as equal, so the sign bit is compared
            // separately wherever the column has a default.
            if (zero) {
                EXPECT_EQ(std::signbit(zero->value().as_float64()),
                          std::signbit(c.commands[i].columns[1].default_value->value().as_float64()))
                    << c.what << " command " << i;
            }
        }
    }
}

// A command's schema that its reader refuses is refused with the reader's
// text beside an entry that reads.
TEST(CatalogSchemaCopies, ARefusedCommandSchemaIsRefusedAsAlways) {
    Catalog catalog;
    catalog.tables.push_back(live_table(0, "t0"));
    catalog.command_log.push_back(
        CatalogCommandRecord{1, 1, catalog_cmd::CreateTable{"t0", catalog_table_schema(1), 1}});
    catalog.catalog_version = 1;
    auto body = encode_catalog_envelope(catalog);
    ASSERT_TRUE(body);
    // The command's copy comes second; its schema_id alone is made a text.
    const std::string id = R"("schema_id":1)";
    const std::size_t second = body->find(id, body->find(id) + 1);
    ASSERT_NE(second, std::string::npos);
    std::string damaged = *body;
    damaged.replace(second, id.size(), R"("schema_id":"1")");
    // The edited body goes straight to the parser without any framing, so there is no digest to
    // bring up to date.
    auto read = parse_catalog_json({reinterpret_cast<const uint8_t*>(damaged.data()), damaged.size()});
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), R"(catalog deserialize: invalid type: string "1", expected u64)");
}

TEST_F(CatalogFileTest, TheSizeCapHoldsOnReadingAndOnSaving) {
    const std::string envelope = R"({"format_version":1,"catalog":[0,0,0,[]]})";
    // The 40 bytes of framing, the envelope and the padding add up to exactly the cap, which must
    // still load. Spaces are used because the parser accepts whitespace after the envelope.
    write_plain(envelope + std::string(kCatalogMaxBytes - 40 - envelope.size(), ' '));
    EXPECT_EQ(std::filesystem::file_size(dir.at("CATALOG")), kCatalogMaxBytes);
    EXPECT_EQ(load(nullptr), "=" + catalog_text(Catalog{}));

    // One byte more goes over the cap. It also makes the digest wrong, yet the error has to be
    // about the size.
    std::filesystem::resize_file(dir.at("CATALOG"), kCatalogMaxBytes + 1);
    auto root = open_durable_root(dir.path());
    ASSERT_TRUE(root);
    auto file = open_durable_file_for_read(*root, kCatalogFileName);
    ASSERT_TRUE(file);
    auto over = load_catalog(std::move(*file), nullptr);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind(), ErrorKind::ResourceLimitExceeded);
    EXPECT_NE(over.error().message().find("catalog bytes"), std::string::npos) << over.error().message();

    // A catalog whose file would exceed the cap is refused before anything
    // is written.
    ASSERT_TRUE(save_catalog_in_root(dir.root(), Catalog{}, nullptr));
    const std::string before = dir.read("CATALOG");
    // The query alone is as long as the cap, so the names and the framing around it push the file
    // over, sealed or not.
    Catalog huge;
    huge.materialized_views.push_back(MaterializedViewEntry{"v", std::string(kCatalogMaxBytes, 'q'), 0, std::nullopt});
    // The cast gives both list elements the same pointer type; a bare nullptr beside the key's
    // address would keep the list's type from being deduced.
    for (const CatalogKey* key : {static_cast<const CatalogKey*>(nullptr), &kKey}) {
        auto saved = save_catalog_in_root(dir.root(), huge, key);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().kind(), ErrorKind::ResourceLimitExceeded);
        EXPECT_EQ(dir.read("CATALOG"), before);
    }
}

TEST_F(CatalogFileTest, ACatalogNestedBeyondTheReaderIsNotSaved) {
    ASSERT_TRUE(save_catalog_in_root(dir.root(), Catalog{}, nullptr));
    const std::string before = dir.read("CATALOG");
    // The envelope, the catalog and the list open three levels.
    auto nested = [](std::size_t depth) {
        return json::parse_json(std::string(depth, '[') + std::string(depth, ']'));
    };
    // 124 lists inside the three outer levels make 127, which saves and loads; 125 make 128, which
    // is refused at saving, before a file exists that could not be read.
    Catalog fits;
    fits.external_tables.push_back(ExternalTableEntry{{*nested(124)}});
    ASSERT_TRUE(save_catalog_in_root(dir.root(), fits, nullptr));
    EXPECT_EQ(load(nullptr), "=" + catalog_text(fits));

    Catalog deep;
    deep.external_tables.push_back(ExternalTableEntry{{*nested(125)}});
    auto saved = save_catalog_in_root(dir.root(), deep, nullptr);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message().rfind("catalog serialize: ", 0), 0u) << saved.error().message();
}

// What the reader refuses is never saved, whatever part of the text holds
// it, and what it takes is saved and read back as it was, from the catalog
// or from the envelope text encoded once for the log as well.
TEST_F(CatalogFileTest, OnlyACatalogTheReaderTakesIsSaved) {
    struct Case {
        const char* what;
        std::string query;
        bool saved;
    };
    // The text has to be valid UTF-8. The second row has sequences of two, three and four bytes.
    // Of the refused ones, 80 has no lead byte, ED A0 80 would encode a surrogate, C0 AF spells in
    // two bytes a character that fits in one, and E2 82 lacks its third byte.
    const std::vector<Case> cases = {
        {"plain text", "select 1", true},
        {"multi-byte text", "select '\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80'", true},
        {"a stray continuation byte", "select '\x80'", false},
        {"a surrogate's bytes", "select '\xed\xa0\x80'", false},
        {"an overlong form", "select '\xc0\xaf'", false},
        {"a cut sequence", "select '\xe2\x82'", false},
    };
    ASSERT_TRUE(save_catalog_in_root(dir.root(), Catalog{}, nullptr));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = dir.read("CATALOG");
        Catalog catalog;
        catalog.materialized_views.push_back(MaterializedViewEntry{"v", c.query, 0, std::nullopt});
        // The encoder has to give the same verdict as the save, since its text can also be saved
        // on its own further down.
        auto envelope = encode_catalog_envelope(catalog);
        ASSERT_EQ(envelope.has_value(), c.saved);
        auto saved = save_catalog_in_root(dir.root(), catalog, nullptr);
        ASSERT_EQ(saved.has_value(), c.saved);
        if (!c.saved) {
            EXPECT_EQ(saved.error().message().rfind("catalog serialize: ", 0), 0u) << saved.error().message();
            EXPECT_EQ(dir.read("CATALOG"), before);
            continue;
        }
        EXPECT_EQ(load(nullptr), "=" + catalog_text(catalog));
        // Puts an empty catalog back first, so the loads below can succeed only if the envelope
        // save really replaced the file.
        ASSERT_TRUE(save_catalog_in_root(dir.root(), Catalog{}, nullptr));
        const std::span<const uint8_t> text(reinterpret_cast<const uint8_t*>(envelope->data()), envelope->size());
        for (const CatalogKey* key : {static_cast<const CatalogKey*>(nullptr), &kKey}) {
            ASSERT_TRUE(save_catalog_envelope_in_root(dir.root(), text, key));
            EXPECT_EQ(load(key), "=" + catalog_text(catalog));
        }
    }
}

// The readers take the parser's refusal of deeper text for the measure of
// every value in the catalog: text one level past the cap, deep in a table's
// schema, is refused as the parser's own error.
TEST_F(CatalogFileTest, ACatalogFileNestedBeyondTheReaderIsRefused) {
    Catalog fits;
    fits.external_tables.push_back(ExternalTableEntry{{*json::parse_json(std::string(124, '[') + std::string(124, ']'))}});
    ASSERT_TRUE(save_catalog_in_root(dir.root(), fits, nullptr));
    std::string body = dir.read("CATALOG").substr(40);
    // The closing bracket in the search text ties the match to the innermost run of 124, even if
    // other opening brackets stand right before it. The pair inserted at its middle makes the
    // 125th list and so the 128th level.
    const std::size_t innermost = body.find(std::string(124, '[') + ']');
    ASSERT_NE(innermost, std::string::npos);
    body.insert(innermost + 124, "[]");
    // The body is framed again with a new digest; with the old one the load would stop at the
    // checksum and never reach the parser's depth limit.
    write_plain(body);
    EXPECT_EQ(load(nullptr).rfind("catalog deserialize: recursion limit exceeded at line 1 column ", 0), 0u)
        << load(nullptr);
}

TEST_F(CatalogFileTest, FaultPointsLeaveTheOldOrTheNewFile) {
    Catalog old_catalog;
    Catalog new_catalog;
    new_catalog.db_epoch = 5;
    ASSERT_TRUE(save_catalog_in_root(dir.root(), old_catalog, nullptr));
    fault::testing::InjectionScope scope;

    // A failure at this point comes before the new file takes the old one's place, so the old
    // catalog must still load.
    fault::testing::arm("catalog.publish.before", fault::FailAction{});
    auto before = save_catalog_in_root(dir.root(), new_catalog, nullptr);
    ASSERT_FALSE(before);
    EXPECT_NE(before.error().message().find("catalog.publish.before"), std::string::npos);
    EXPECT_EQ(load(nullptr), "=" + catalog_text(old_catalog));
    // Left armed, this point would stop the next save before it could reach the later one.
    fault::testing::disarm("catalog.publish.before");

    // Here the save reports an error although the new catalog is already in place, so a caller may
    // not conclude from a failed save that the old catalog is still there.
    fault::testing::arm("catalog.publish.after", fault::FailAction{});
    auto root = open_durable_root(dir.path());
    ASSERT_TRUE(root);
    auto after = save_catalog_in_root(*root, new_catalog, nullptr);
    ASSERT_FALSE(after);
    EXPECT_NE(after.error().message().find("catalog.publish.after"), std::string::npos);
    EXPECT_EQ(load(nullptr), "=" + catalog_text(new_catalog));
}

}  // namespace
}  // namespace rerazuder::core
