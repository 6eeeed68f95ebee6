#include "platform/src/io_error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace rerazuder::platform {
namespace {

TEST(IoErrorTest, OnlyARefusalOfTheContentNamesTheDamagedFile) {
    const FileDamage where{"/db/runs/directory.shard-open", 12};
    struct Case {
        IoError error;
        bool named;
    };
    const Case cases[] = {
        {IoError::with_kind(IoErrorKind::InvalidData, "run-lookup shard CRC mismatch"), true},
        {IoError::unexpected_eof(), true},
        {IoError::from_errno(EIO), false},
        {IoError::with_kind(IoErrorKind::NotFound, "no shards"), false},
        {IoError::with_kind(IoErrorKind::Other, "injected fault"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.text());
        const IoError named = IoError(c.error).in_file(where);
        EXPECT_EQ(named.kind(), c.error.kind());
        EXPECT_EQ(named.os_code(), c.error.os_code());
        EXPECT_EQ(named.text(), c.error.text());
        EXPECT_EQ(named.damage(), c.named ? std::optional<FileDamage>(where) : std::nullopt);
    }
}

// A file the caller's records name and cannot find is named; nothing else
// is named this way.
TEST(IoErrorTest, AMissingFileIsNamedByItsCaller) {
    const FileDamage where{"/db/tables/1/_runs/r-1.sr", std::nullopt};
    EXPECT_EQ(IoError::with_kind(IoErrorKind::NotFound, "gone").missing_file(where).damage(), where);
    EXPECT_EQ(IoError::from_errno(EIO).missing_file(where).damage(), std::nullopt);
    EXPECT_EQ(IoError::with_kind(IoErrorKind::InvalidData, "bad").missing_file(where).damage(), std::nullopt);
}

}  // namespace
}  // namespace rerazuder::platform
