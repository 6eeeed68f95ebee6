#include "query/src/functions/text_bodies.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "core/include/values.h"
#include "query/src/functions/argument_readers.h"
#include "query/src/functions/pattern_match.h"
#include "query/src/functions/value_text.h"

namespace rerazuder::query::functions {

namespace {

RowArguments row_of(const CallContext& call, std::span<const SqlArg> args) {
    return RowArguments{.values = args, .types = call.types};
}

bool is_scalar_value(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// A blob argument carried as one: its bytes count, not its characters.
bool is_byte_string(const CallContext& call, const SqlArg& arg) {
    return call.types.code(0) == TypeCode::Binary && arg.kind() == SqlKind::Blob;
}

enum class TrimEnds : std::uint8_t { Start, End, Both };

QueryResult<SqlValue> trim_row(const CallContext& call, std::span<const SqlArg> args, TrimEnds ends) {
    const RowArguments row = row_of(call, args);
    const auto text = arg_as_text(row, 0);
    if (!text) return SqlValue::null();
    const auto set_text = arg_as_text(row, 1);
    const std::u32string set = set_text ? decode_utf8_lossy(*set_text) : std::u32string(U" ");
    const std::u32string chars = decode_utf8_lossy(*text);
    const auto in_set = [&set](char32_t c) { return set.find(c) != std::u32string::npos; };
    std::size_t begin = 0;
    std::size_t end = chars.size();
    if (ends != TrimEnds::End) {
        while (begin < end && in_set(chars[begin])) ++begin;
    }
    if (ends != TrimEnds::Start) {
        while (end > begin && in_set(chars[end - 1])) --end;
    }
    std::string out;
    append_chars_utf8(out, chars, begin, end);
    return SqlValue::text(std::move(out));
}

}  // namespace

void append_chars_utf8(std::string& out, std::u32string_view chars, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end && i < chars.size(); ++i) core::append_utf8(out, chars[i]);
}

QueryResult<SqlValue> concat_body(const CallContext& call, std::span<const SqlArg> args) {
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i].is_null()) continue;
        out += utf8_lossy_text(scalar_to_text(args[i], call.types.code(i)));
        if (auto checked = within_value_limit(call, out.size()); !checked) return fail(std::move(checked.error()));
    }
    return SqlValue::text(std::move(out));
}

QueryResult<SqlValue> concat_ws_body(const CallContext& call, std::span<const SqlArg> args) {
    const RowArguments row = row_of(call, args);
    const auto separator = arg_as_text(row, 0);
    if (!separator) return SqlValue::null();
    const std::string sep = utf8_lossy_text(*separator);
    std::string out;
    bool first = true;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const auto part = arg_as_text(row, i);
        if (!part) continue;
        const std::string piece = utf8_lossy_text(*part);
        const std::uint64_t grown = add_bytes(add_bytes(out.size(), first ? 0 : sep.size()), piece.size());
        if (auto checked = within_value_limit(call, grown); !checked) return fail(std::move(checked.error()));
        if (!first) out += sep;
        out += piece;
        first = false;
    }
    return SqlValue::text(std::move(out));
}

QueryResult<SqlValue> char_body(const CallContext& call, std::span<const SqlArg> args) {
    const RowArguments row = row_of(call, args);
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto number = arg_as_i64(row, i);
        if (!number) continue;
        // The low 32 bits, unsigned: 2^32 + 65 is 'A' as 65 is.
        const auto code_point = static_cast<char32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*number)));
        if (!is_scalar_value(code_point)) continue;
        core::append_utf8(out, code_point);
    }
    return SqlValue::text(std::move(out));
}

QueryResult<SqlValue> instr_body(const CallContext& call, std::span<const SqlArg> args) {
    const RowArguments row = row_of(call, args);
    std::string text_scratch;
    std::string needle_scratch;
    const auto text = arg_text_view(row, 0, text_scratch);
    const auto needle = arg_text_view(row, 1, needle_scratch);
    if (!text || !needle) return SqlValue::null();
    if (needle->empty()) return SqlValue::int64(1);
    std::size_t at = std::string_view::npos;
    if (is_ascii(*text) && is_ascii(*needle)) {
        // One character per byte: the byte position is the character's.
        at = text->find(*needle);
    } else {
        // Over characters, so the position counts them and a U+FFFD stands
        // for each invalid sequence on both sides alike.
        const std::u32string haystack = decode_utf8_lossy(*text);
        const std::u32string wanted = decode_utf8_lossy(*needle);
        at = haystack.find(wanted);
    }
    if (at == std::string_view::npos) return SqlValue::int64(0);
    return SqlValue::int64(static_cast<std::int64_t>(at) + 1);
}

QueryResult<SqlValue> length_body(const CallContext& call, std::span<const SqlArg> args) {
    if (args.empty() || !arg_is_present(row_of(call, args), 0)) return SqlValue::null();
    if (is_byte_string(call, args[0])) return SqlValue::int64(static_cast<std::int64_t>(args[0].bytes().size()));
    std::string scratch;
    const std::string_view text = scalar_text_view(args[0], call.types.code(0), scratch);
    if (is_ascii(text)) return SqlValue::int64(static_cast<std::int64_t>(text.size()));
    std::int64_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) core::next_code_point(text, pos);
    return SqlValue::int64(count);
}

QueryResult<SqlValue> octet_length_body(const CallContext& call, std::span<const SqlArg> args) {
    if (args.empty() || !arg_is_present(row_of(call, args), 0)) return SqlValue::null();
    if (is_byte_string(call, args[0])) return SqlValue::int64(static_cast<std::int64_t>(args[0].bytes().size()));
    std::string scratch;
    std::string mended;
    const std::string_view text = scalar_text_view(args[0], call.types.code(0), scratch);
    return SqlValue::int64(static_cast<std::int64_t>(utf8_lossy_view(text, mended).size()));
}

QueryResult<SqlValue> replace_body(const CallContext& call, std::span<const SqlArg> args) {
    const RowArguments row = row_of(call, args);
    std::string scratch[6];
    const auto text_in = arg_text_view(row, 0, scratch[0]);
    const auto pattern_in = arg_text_view(row, 1, scratch[1]);
    const auto replacement_in = arg_text_view(row, 2, scratch[2]);
    if (!text_in || !pattern_in || !replacement_in) return SqlValue::null();
    // Valid UTF-8 on all three sides: a byte search then finds whole
    // characters only.
    const std::string_view text = utf8_lossy_view(*text_in, scratch[3]);
    if (pattern_in->empty()) return SqlValue::text(std::string(text));
    const std::string_view pattern = utf8_lossy_view(*pattern_in, scratch[4]);
    const std::string_view replacement = utf8_lossy_view(*replacement_in, scratch[5]);
    std::uint64_t occurrences = 0;
    for (std::size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + pattern.size())) {
        ++occurrences;
    }
    if (occurrences == 0) return SqlValue::text(std::string(text));
    const std::uint64_t kept = text.size() - occurrences * pattern.size();
    const std::uint64_t result_bytes = add_bytes(kept, times_bytes(occurrences, replacement.size()));
    if (auto checked = within_value_limit(call, result_bytes); !checked) return fail(std::move(checked.error()));
    std::string out;
    out.reserve(result_bytes);
    std::size_t from = 0;
    for (std::size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, from)) {
        out.append(text.substr(from, at - from));
        out += replacement;
        from = at + pattern.size();
    }
    out.append(text.substr(from));
    return SqlValue::text(std::move(out));
}

QueryResult<SqlValue> substr_body(const CallContext& call, std::span<const SqlArg> args) {
    const RowArguments row = row_of(call, args);
    std::string scratch;
    const auto text = arg_text_view(row, 0, scratch);
    if (!text) return SqlValue::null();
    const auto start = arg_as_i64(row, 1);
    if (!start) return SqlValue::null();
    const std::optional<std::int64_t> length = arg_as_i64(row, 2);
    // ASCII text is sliced as bytes; other text is decoded first.
    const bool ascii = is_ascii(*text);
    std::u32string chars;
    if (!ascii) chars = decode_utf8_lossy(*text);
    const auto n = static_cast<std::int64_t>(ascii ? text->size() : chars.size());
    // Every step stays within Int64: n is far below its maximum.
    std::int64_t p = 0;
    if (*start > 0) {
        p = *start - 1;
    } else if (*start < 0) {
        p = *start < -n ? 0 : n + *start;
    }
    if (p >= n) return SqlValue::text("");
    std::int64_t e = n;
    if (length) e = *length <= 0 ? p : (*length >= n - p ? n : p + *length);
    if (ascii) return SqlValue::text(std::string(text->substr(static_cast<std::size_t>(p), static_cast<std::size_t>(e - p))));
    std::string out;
    append_chars_utf8(out, chars, static_cast<std::size_t>(p), static_cast<std::size_t>(e));
    return SqlValue::text(std::move(out));
}

QueryResult<SqlValue> typeof_body(const CallContext& call, std::span<const SqlArg> args) {
    if (args.empty()) return SqlValue::null();
    if (args[0].is_null()) return SqlValue::text("null");
    if (!arg_is_present(row_of(call, args), 0)) return SqlValue::null();
    const TypeCode code = call.types.code(0);
    if (code == TypeCode::Boolean || is_integer(code)) return SqlValue::text("integer");
    if (is_float(code)) return SqlValue::text("real");
    if (code == TypeCode::Binary) return SqlValue::text("blob");
    return SqlValue::text("text");
}

QueryResult<SqlValue> unicode_body(const CallContext& call, std::span<const SqlArg> args) {
    const auto text = arg_as_text(row_of(call, args), 0);
    if (!text || text->empty()) return SqlValue::null();
    std::size_t pos = 0;
    return SqlValue::int64(static_cast<std::int64_t>(core::next_code_point(*text, pos)));
}

QueryResult<SqlValue> ltrim_body(const CallContext& call, std::span<const SqlArg> args) {
    return trim_row(call, args, TrimEnds::Start);
}
QueryResult<SqlValue> rtrim_body(const CallContext& call, std::span<const SqlArg> args) {
    return trim_row(call, args, TrimEnds::End);
}
QueryResult<SqlValue> trim_body(const CallContext& call, std::span<const SqlArg> args) {
    return trim_row(call, args, TrimEnds::Both);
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
