// Making room resident on the workers must leave what it holds alone, at
// either end of a room that starts and stops inside a huge page.

#include "core/src/memtable/resident_room.h"

#include <cstddef>
#include <cstdint>
#include <memory>

#include <gtest/gtest.h>

namespace rerazuder::core {
namespace {

TEST(ResidentRoom, KeepsWhatTheRoomHolds) {
    constexpr std::size_t kBytes = (9u << 20) + 12345;
    // (offset of the room in the buffer, its bytes)
    struct Case {
        std::size_t offset;
        std::size_t room;
    };
    const Case cases[] = {
        {0, kBytes},                // the whole buffer
        {4097, kBytes - 8192},      // both ends inside a page
        {(2u << 20) - 1, 4u << 20}, // a huge page's last byte to inside the third
        {100, 5000},                // a small room
        {(2u << 20) + 1, 0},        // none
    };
    auto buffer = std::make_unique<std::uint8_t[]>(kBytes);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        for (std::size_t i = 0; i < kBytes; ++i) buffer[i] = static_cast<std::uint8_t>(i * 131 + 7);
        std::uint8_t* room = buffer.get() + c.offset;
        make_resident_on_workers(room, c.room);
        std::size_t changed = 0;
        for (std::size_t i = 0; i < kBytes; ++i) changed += buffer[i] != static_cast<std::uint8_t>(i * 131 + 7);
        EXPECT_EQ(changed, 0u);
    }
}

}  // namespace
}  // namespace rerazuder::core
