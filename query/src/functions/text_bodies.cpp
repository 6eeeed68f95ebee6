#include "query/src/functions/text_bodies.h"

#include <string>

#include "core/include/values.h"
#include "query/src/functions/argument_readers.h"
#include "query/src/functions/value_text.h"

namespace rerazuder::query::functions {

QueryResult<SqlValue> concat_body(const CallContext& call, std::span<const SqlArg> args) {
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i].is_null()) continue;
        out += scalar_to_text(args[i], call.types.code(i));
        if (auto checked = within_value_limit(call, out.size()); !checked) return fail(std::move(checked.error()));
    }
    return SqlValue::text(std::move(out));
}

QueryResult<SqlValue> hex_upper_body(const CallContext& call, std::span<const SqlArg> args) {
    if (args.empty() || args[0].is_null()) return SqlValue::text("");
    // A Binary value's own bytes; anything else by its text form (text is
    // read in place: this runs once per row).
    const TypeCode code = call.types.code(0);
    const bool in_place = (code == TypeCode::Utf8 && args[0].kind() == SqlKind::Text) ||
                          (code == TypeCode::Binary && args[0].kind() == SqlKind::Blob);
    std::string converted;
    if (!in_place) converted = scalar_to_bytes(args[0], code);
    const std::string_view bytes = in_place ? args[0].bytes() : std::string_view(converted);
    if (auto checked = within_value_limit(call, times_bytes(bytes.size(), 2)); !checked) {
        return fail(std::move(checked.error()));
    }
    return SqlValue::text(upper_hex(bytes));
}

}  // namespace rerazuder::query::functions
