#include "query/src/functions/text_bodies.h"

#include <string>

#include "core/include/values.h"
#include "query/src/functions/argument_readers.h"
#include "query/src/functions/value_text.h"

namespace rerazuder::query::functions {

namespace {

QueryResult<void> within_value_limit(const CallContext& call, std::size_t bytes) {
    if (bytes <= call.execution.value_byte_limit) return {};
    return fail(QueryError::core(core::Error::resource_limit_exceeded("SQL function result bytes", bytes,
                                                                       call.execution.value_byte_limit)));
}

}  // namespace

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
    const SqlArg& value = args[0];
    const std::string bytes = value.kind() == SqlKind::Text || value.kind() == SqlKind::Blob
                                  ? std::string(value.bytes())
                                  : scalar_to_text(value, call.types.code(0));
    if (auto checked = within_value_limit(call, bytes.size() * 2); !checked) return fail(std::move(checked.error()));
    std::string out = lower_hex(bytes);
    for (char& c : out) {
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
    return SqlValue::text(std::move(out));
}

}  // namespace rerazuder::query::functions
