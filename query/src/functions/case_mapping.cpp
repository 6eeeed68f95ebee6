#include "query/src/functions/case_mapping.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/uversion.h>

#include <limits>
#include <vector>

#include "core/include/errors.h"
#include "query/src/functions/argument_readers.h"
#include "query/src/functions/value_text.h"

namespace rerazuder::query::functions {

namespace {

QueryError limit_error(std::uint64_t bytes, std::uint64_t limit) {
    return QueryError::core(core::Error::resource_limit_exceeded("SQL function result bytes", bytes, limit));
}

QueryError icu_error(UErrorCode code) {
    return QueryError::invalid_query_state(std::string("case mapping failed: ") + u_errorName(code));
}

std::vector<UChar> to_utf16(std::string_view text, UErrorCode& status) {
    std::vector<UChar> out(text.size() + 1);
    int32_t length = 0;
    u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                         static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// Root locale: "" (a null locale would be the process's default).
int32_t apply(CaseMapping mapping, UChar* dest, int32_t capacity, const std::vector<UChar>& src, UErrorCode& status) {
    const auto length = static_cast<int32_t>(src.size());
    return mapping == CaseMapping::Upper ? u_strToUpper(dest, capacity, src.data(), length, "", &status)
                                         : u_strToLower(dest, capacity, src.data(), length, "", &status);
}

}  // namespace

QueryResult<std::string> map_case(std::string_view text, CaseMapping mapping, std::uint64_t byte_limit) {
    // ICU counts in int32_t; a text that large is past any statement limit.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 4)) {
        return fail(limit_error(text.size(), byte_limit));
    }
    if (is_ascii(text)) {
        // The root locale maps only A-Z and a-z among ASCII characters, and
        // the mapped text keeps its length.
        if (text.size() > byte_limit) return fail(limit_error(text.size(), byte_limit));
        std::string out(text);
        for (char& c : out) {
            if (mapping == CaseMapping::Upper ? (c >= 'a' && c <= 'z') : (c >= 'A' && c <= 'Z')) c ^= 0x20;
        }
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    const std::vector<UChar> source = to_utf16(text, status);
    if (U_FAILURE(status)) return fail(icu_error(status));
    // Preflight, then map: the mapped form may be longer than the source.
    int32_t mapped_length = apply(mapping, nullptr, 0, source, status);
    if (status == U_BUFFER_OVERFLOW_ERROR) status = U_ZERO_ERROR;
    if (U_FAILURE(status)) return fail(icu_error(status));
    std::vector<UChar> mapped(static_cast<std::size_t>(mapped_length) + 1);
    mapped_length = apply(mapping, mapped.data(), static_cast<int32_t>(mapped.size()), source, status);
    if (U_FAILURE(status)) return fail(icu_error(status));
    int32_t utf8_length = 0;
    u_strToUTF8(nullptr, 0, &utf8_length, mapped.data(), mapped_length, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) status = U_ZERO_ERROR;
    if (U_FAILURE(status)) return fail(icu_error(status));
    if (static_cast<std::uint64_t>(utf8_length) > byte_limit) return fail(limit_error(utf8_length, byte_limit));
    std::string out(static_cast<std::size_t>(utf8_length), '\0');
    u_strToUTF8(out.data(), utf8_length, &utf8_length, mapped.data(), mapped_length, &status);
    if (status == U_STRING_NOT_TERMINATED_WARNING) status = U_ZERO_ERROR;
    if (U_FAILURE(status)) return fail(icu_error(status));
    return out;
}

std::string case_mapping_unicode_version() {
    UVersionInfo version;
    u_getUnicodeVersion(version);
    char text[U_MAX_VERSION_STRING_LENGTH];
    u_versionToString(version, text);
    return text;
}

namespace {

QueryResult<SqlValue> case_row(const CallContext& call, std::span<const SqlArg> args, CaseMapping mapping) {
    std::string scratch;
    const auto text = arg_text_view(RowArguments{.values = args, .types = call.types}, 0, scratch);
    if (!text) return SqlValue::null();
    auto mapped = map_case(*text, mapping, call.execution.value_byte_limit);
    if (!mapped) return fail(std::move(mapped.error()));
    return SqlValue::text(std::move(*mapped));
}

}  // namespace

QueryResult<SqlValue> upper_body(const CallContext& call, std::span<const SqlArg> args) {
    return case_row(call, args, CaseMapping::Upper);
}
QueryResult<SqlValue> lower_body(const CallContext& call, std::span<const SqlArg> args) {
    return case_row(call, args, CaseMapping::Lower);
}

}  // namespace rerazuder::query::functions
