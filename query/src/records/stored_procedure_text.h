#pragma once

// A stored procedure given as JSON text to the procedure statements (CREATE
// PROCEDURE ... AS JSON): one whole document, followed only by white space,
// read by the engine's one procedure reader with the text rules on top of
// the tree's: a member given twice is refused, a positional record with more
// elements than fields is "trailing characters", and every error ends with
// " at line L column C". DESCRIBE PROCEDURE writes with the engine's
// serialize_stored_procedure, so a procedure has one text and one checksum
// whatever path made it.

#include <string>
#include <string_view>

#include "core/include/routines/stored_procedure.h"
#include "platform/include/expected.h"

namespace rerazuder::query {

tl::expected<core::StoredProcedure, std::string> parse_json_stored_procedure(std::string_view text);

}  // namespace rerazuder::query
