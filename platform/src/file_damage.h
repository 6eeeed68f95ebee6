#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace rerazuder::platform {

// Where a file reader found bytes it refuses: the file, by the path the reader
// reached it through, and the byte offset in it where the reader knows one.
// Every reader of a file under a database root attaches this to the error it
// returns for damage, whatever the error's kind, so a caller can always tell
// which file is damaged.
struct FileDamage {
    std::string path;
    std::optional<std::uint64_t> offset;

    friend bool operator==(const FileDamage&, const FileDamage&) = default;
};

}  // namespace rerazuder::platform
