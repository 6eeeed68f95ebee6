// Opens of roots whose files a crash or an outside hand damaged: the damage
// is reported as damage, naming the file, and a refused open leaves the root
// as it found it.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/src/catalog/catalog_file.h"
#include "core/tests/open/open_test_support.h"

namespace rerazuder::core {
namespace {

using open_test::close_or_fail;
using open_test::ScratchRoot;

void create_closed(const ScratchRoot& root) {
    auto db = root.create();
    ASSERT_TRUE(db.has_value()) << db.error().message();
    close_or_fail(*db);
}

// A damaged CATALOG is refused as damage naming the file; only a missing
// one is "no catalog found".
TEST(DamagedRoot, DamagedCatalogIsReportedAsDamage) {
    struct Case {
        std::string name;
        std::function<std::string(const std::string&)> damage;
        ErrorKind kind;
    };
    auto flip = [](std::size_t at) {
        return [at](const std::string& good) {
            std::string bad = good;
            bad[at < bad.size() ? at : bad.size() - 1] ^= 0x20;
            return bad;
        };
    };
    auto cut = [](std::size_t keep) { return [keep](const std::string& good) { return good.substr(0, keep); }; };
    const std::vector<Case> cases = {
        {"flipped magic byte", flip(0), ErrorKind::MagicMismatch},
        {"flipped first digest byte", flip(8), ErrorKind::ChecksumMismatch},
        {"flipped last digest byte", flip(39), ErrorKind::ChecksumMismatch},
        {"flipped body byte", flip(45), ErrorKind::ChecksumMismatch},
        {"flipped last byte", flip(SIZE_MAX), ErrorKind::ChecksumMismatch},
        {"emptied", cut(0), ErrorKind::MagicMismatch},
        {"cut inside the magic", cut(5), ErrorKind::MagicMismatch},
        {"cut inside the digest", cut(20), ErrorKind::ChecksumMismatch},
        {"cut to the header", cut(40), ErrorKind::ChecksumMismatch},
        {"cut by one byte", [](const std::string& good) { return good.substr(0, good.size() - 1); },
         ErrorKind::ChecksumMismatch},
        {"garbage", [](const std::string& good) { return std::string(good.size(), 'q'); }, ErrorKind::MagicMismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchRoot root;
        create_closed(root);
        root.dir().write("CATALOG", c.damage(root.dir().read("CATALOG")));
        auto opened = root.open();
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().kind(), c.kind) << opened.error().message();
        const platform::FileDamage* damage = opened.error().damage();
        ASSERT_NE(damage, nullptr) << opened.error().debug();
        EXPECT_EQ(damage->path, root.dir().at("CATALOG"));
        EXPECT_TRUE(root.is_free());
    }

    ScratchRoot missing;
    create_closed(missing);
    std::filesystem::remove(missing.dir().at("CATALOG"));
    auto opened = missing.open();
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(opened.error().message(), "not found: no catalog found at " + quoted_root_path(missing.path()));
}

}  // namespace
}  // namespace rerazuder::core
