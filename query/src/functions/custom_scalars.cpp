#include "query/src/functions/custom_scalars.h"

#include <array>
#include <optional>

#include "core/include/values.h"

namespace rerazuder::query::functions {

namespace {

constexpr double kSaturation = 1.2;
constexpr double kGain = 2.2;

bool is_text_code(TypeCode code) { return code == TypeCode::Utf8; }

bool valid_utf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t start = pos;
        const char32_t cp = core::next_code_point(bytes, pos);
        // A real U+FFFD is three bytes; a replacement for a broken sequence is not.
        if (cp == U'\uFFFD' && (pos - start != 3 || bytes.substr(start, 3) != "\xEF\xBF\xBD")) return false;
    }
    return true;
}

// A text argument: Utf8 as written, Binary when it is valid UTF-8; anything
// else is missing.
std::optional<std::string_view> read_text_argument(const CallContext& call, std::span<const SqlArg> args,
                                                   std::size_t i) {
    const SqlArg& value = args[i];
    if (value.is_null()) return std::nullopt;
    const TypeCode code = call.types.code(i);
    if (value.kind() == SqlKind::Text && is_text_code(code)) return value.bytes();
    if (value.kind() == SqlKind::Blob && code == TypeCode::Binary && valid_utf8(value.bytes())) return value.bytes();
    return std::nullopt;
}

std::optional<double> read_number_argument(const CallContext& call, const SqlArg& value, std::size_t i) {
    switch (call.types.code(i)) {
        case TypeCode::Float32:
        case TypeCode::Float64:
            if (value.kind() == SqlKind::Float64) return value.float64();
            return std::nullopt;
        case TypeCode::Int32:
        case TypeCode::Int64:
        case TypeCode::UInt32:
            if (value.kind() == SqlKind::Int64) return static_cast<double>(value.int64());
            return std::nullopt;
        case TypeCode::UInt64:
            if (value.kind() == SqlKind::Int64) return static_cast<double>(static_cast<std::uint64_t>(value.int64()));
            return std::nullopt;
        default: return std::nullopt;
    }
}

}  // namespace

std::vector<std::string> fts_tokens(std::string_view text) {
    std::vector<std::string> tokens;
    std::string current;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t cp = core::next_code_point(text, pos);
        if (core::is_unicode_alphabetic(cp) || core::is_unicode_numeric(cp)) {
            if (cp >= U'A' && cp <= U'Z') {
                current.push_back(static_cast<char>(cp - U'A' + U'a'));
            } else {
                current.append(text.substr(start, pos - start));
            }
            continue;
        }
        if (!current.empty()) tokens.push_back(std::move(current));
        current.clear();
    }
    if (!current.empty()) tokens.push_back(std::move(current));
    return tokens;
}

QueryResult<SqlValue> fts_rank_body(const CallContext& call, std::span<const SqlArg> args) {
    if (args.size() != 2) return fail(QueryError::query_engine("rerazuder_fts_rank expects 2 arguments (text, query)"));
    // Only a literal text is a query; a column gives the empty query.
    std::vector<std::string> query;
    if (call.types.literal(1) && is_text_code(call.types.code(1)) && args[1].kind() == SqlKind::Text) {
        query = fts_tokens(args[1].bytes());
    }
    const std::optional<std::string_view> text = read_text_argument(call, args, 0);
    if (!text) return SqlValue::null();
    const std::vector<std::string> document = fts_tokens(*text);
    if (document.empty() || query.empty()) return SqlValue::float64(0.0);
    double score = 0.0;
    for (const std::string& term : query) {
        std::size_t tf = 0;
        for (const std::string& token : document) tf += token == term ? 1 : 0;
        const auto count = static_cast<double>(tf);
        score += count * kGain / (count + kSaturation);
    }
    return SqlValue::float64(score);
}

QueryResult<SqlValue> rtree_intersects_body(const CallContext& call, std::span<const SqlArg> args) {
    if (args.size() != 8) return fail(QueryError::query_engine("rtree_intersects expects 8 arguments"));
    std::array<double, 8> c{};
    for (std::size_t i = 0; i < c.size(); ++i) {
        const std::optional<double> value = read_number_argument(call, args[i], i);
        if (!value) return SqlValue::int64(0);
        c[i] = *value;
    }
    const bool meets = c[0] <= c[5] && c[1] >= c[4] && c[2] <= c[7] && c[3] >= c[6];
    return SqlValue::int64(meets ? 1 : 0);
}

}  // namespace rerazuder::query::functions
