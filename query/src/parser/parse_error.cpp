#include "query/src/parser/parse_error.h"

#include <fmt/format.h>

namespace rerazuder::query::sql {

std::string SqlParseError::to_string() const {
    return fmt::format("{} at line {}, column {}", message, location.line, location.column);
}

}  // namespace rerazuder::query::sql
