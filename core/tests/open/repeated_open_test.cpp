// Opens that write nothing leave the log as they found it: the active
// segment, holding no frame yet, is taken up again instead of a new empty
// segment being started at every open.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/tests/commit/pipeline_fixture.h"

namespace rerazuder::core {
namespace {

using pipeline_test::insert;
using pipeline_test::VisibleRows;

class RepeatedOpen : public pipeline_test::PipelineFixture {
protected:
    std::size_t segment_count() const { return root_.dir().names("_wal").size(); }
};

TEST_F(RepeatedOpen, OpensThatWriteNothingLeaveABoundedLog) {
    const std::uint64_t t = create("t");
    commit_or_fail({insert(t, 1, 11), insert(t, 2, 12)});
    const VisibleRows expected{{1, {0, 11}}, {2, {1, 12}}};
    reopen();
    // The second close trims the segment the first open closed: only the
    // active segment is left.
    reopen();
    const std::size_t settled = segment_count();
    EXPECT_EQ(settled, 1u);
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        // Closed cleanly and dropped as a kill leaves it, in turn.
        if (i % 2 == 0) {
            reopen();
        } else {
            reopen_after_crash();
        }
        EXPECT_EQ(rows(t), expected);
        EXPECT_EQ(segment_count(), settled);
    }
    // A commit after the opens lands in the taken-up segment and survives
    // the next opens, clean and after a kill; the opens after it add no
    // segment (a trim may remove one).
    commit_or_fail({insert(t, 3, 13)});
    VisibleRows more = expected;
    more[3] = {2, 13};
    reopen_after_crash();
    EXPECT_EQ(rows(t), more);
    reopen();
    const std::size_t after_commit = segment_count();
    EXPECT_LE(after_commit, settled + 2);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        reopen();
        EXPECT_EQ(rows(t), more);
        EXPECT_LE(segment_count(), after_commit);
    }
}

}  // namespace
}  // namespace rerazuder::core
