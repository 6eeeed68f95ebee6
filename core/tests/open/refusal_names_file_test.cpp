// An open refused by a damaged or missing file says in its message which
// file and what is wrong with it, in plain and encrypted databases alike,
// with the kind of error the reader has always given.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/src/ddl/table_creation.h"
#include "core/src/open/open_front_ends.h"
#include "core/tests/catalog/catalog_test_support.h"
#include "core/tests/open/open_test_support.h"
#include "core/tests/durable_file/scratch_dir.h"

namespace rerazuder::core {
namespace {

using open_test::close_or_fail;

// Every byte from `at` on flipped: the damage an outside hand or a bad
// sector leaves while the file keeps its length.
void flip_from(const testing::ScratchDir& dir, const std::string& rel, std::size_t at) {
    std::string bytes = dir.read(rel);
    for (std::size_t i = std::min(at, bytes.size() - 1); i < bytes.size(); ++i) bytes[i] ^= 0x5a;
    dir.write(rel, bytes);
}

TEST(RefusalNamesFile, EachDamagedOrMissingFileIsNamedWithWhatIsWrong) {
    const RootAccess plain{};
    const RootAccess sealed{"correct horse", std::nullopt, std::nullopt};
    struct Case {
        std::string name;
        RootAccess access;
        // The file damaged, relative to the root; "{table}" is the table's
        // directory.
        std::string rel;
        std::function<void(const testing::ScratchDir&, const std::string&)> damage;
        ErrorKind kind;
        std::string what;
    };
    auto flip = [](std::size_t at) {
        return [at](const testing::ScratchDir& dir, const std::string& rel) { flip_from(dir, rel, at); };
    };
    auto remove = [](const testing::ScratchDir& dir, const std::string& rel) {
        std::filesystem::remove(dir.at(rel));
    };
    auto cut = [](std::size_t keep) {
        return [keep](const testing::ScratchDir& dir, const std::string& rel) {
            std::filesystem::resize_file(dir.at(rel), keep);
        };
    };
    const std::vector<Case> cases = {
        {"sealed CATALOG, a body byte flipped", sealed, "CATALOG", flip(40), ErrorKind::NotFound,
         "authentication failed"},
        {"sealed CATALOG, its nonce flipped", sealed, "CATALOG", flip(0), ErrorKind::NotFound,
         "authentication failed"},
        {"sealed CATALOG, cut short", sealed, "CATALOG", cut(20), ErrorKind::NotFound, "authentication failed"},
        {"salt flipped", sealed, "_meta/keys", flip(15), ErrorKind::NotFound, "authentication failed"},
        {"salt cut short", sealed, "_meta/keys", cut(10), ErrorKind::Encryption, "invalid encryption salt length"},
        {"salt missing", sealed, "_meta/keys", remove, ErrorKind::NotFound, "missing"},
        {"schema file missing", plain, "{table}/schema.json", remove, ErrorKind::Io, "missing"},
        {"sealed schema file missing", sealed, "{table}/schema.json", remove, ErrorKind::Io, "missing"},
        {"generation's high byte flipped", plain, "_meta/generation", flip(7), ErrorKind::Other,
         "unreadable generation"},
        {"sealed generation's high bytes flipped", sealed, "_meta/generation", flip(4), ErrorKind::Other,
         "unreadable generation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScratchDir dir;
        const std::string path = dir.at("db");
        std::string table_dir;
        {
            auto db = create_database_at(path, c.access);
            ASSERT_TRUE(db.has_value()) << db.error().message();
            auto id = create_table(**db, "t", LiveTable{}, catalog_testing::catalog_table_schema(1));
            ASSERT_TRUE(id.has_value()) << id.error().message();
            table_dir = fmt::format("tables/{}", *id);
            close_or_fail(*db);
        }
        std::string rel = c.rel;
        if (auto at = rel.find("{table}"); at != std::string::npos) rel.replace(at, 7, table_dir);
        c.damage(dir, "db/" + rel);

        auto opened = open_database_at(path, c.access);
        ASSERT_FALSE(opened.has_value());
        const std::string message = opened.error().message();
        EXPECT_EQ(opened.error().kind(), c.kind) << message;
        EXPECT_NE(message.find(path + "/" + rel), std::string::npos) << message;
        EXPECT_NE(message.find(c.what), std::string::npos) << message;
    }
}

}  // namespace
}  // namespace rerazuder::core
