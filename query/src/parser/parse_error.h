#pragma once

#include <cstdint>
#include <string>

namespace rerazuder::query::sql {

// Where in the statement text something was found; both counted from 1,
// columns in characters.
struct Location {
    std::uint32_t line = 1;
    std::uint32_t column = 1;
};

// Failure of the tokenizer or the parser: what went wrong and where.
struct SqlParseError {
    std::string message;
    Location location;

    // "{message} at line {line}, column {column}"
    std::string to_string() const;
};

}  // namespace rerazuder::query::sql
