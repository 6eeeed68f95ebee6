#include "query/src/records/stored_procedure_text.h"

#include "core/include/routines/stored_procedure.h"
#include "core/include/routines/stored_procedure_json.h"
#include "core/include/schema.h"

namespace rerazuder::query {

tl::expected<core::StoredProcedure, std::string> parse_json_stored_procedure(std::string_view text) {
    auto read = core::read_record_text(text, &core::deserialize_stored_procedure);
    if (!read) return tl::unexpected(std::move(read.error().message));
    return std::move(*read);
}

}  // namespace rerazuder::query
