/*
 * Cuts a trailing clause off the text of a CREATE TABLE statement and turns its duration into
 * nanoseconds. parse_ttl_clause looks behind the last closing parenthesis, takes the column name
 * from between the two keywords and hands the remainder to duration_nanos, which splits it into a
 * number and a unit and looks the unit up in kUnits. Keywords and units match without regard to
 * ASCII case, and malformed input comes back as a schema error built by refuse.
 */
#include "query/src/ddl/ttl_clause.h"

#include <array>
#include <charconv>
#include <limits>
#include <vector>

#include "query/src/rewrite/sql_text.h"

namespace rerazuder::query::ddl {

namespace {

struct Unit {
    std::string_view name;
    std::int64_t nanos;
};

constexpr std::int64_t kSecond = 1'000'000'000;
// Names are in lower case because duration_nanos lowers the unit before an exact comparison. A
// factor must stay above zero, since the range check divides by it.
constexpr std::array<Unit, 24> kUnits = {{
    {"ns", 1}, {"nanosecond", 1}, {"nanoseconds", 1},
    {"us", 1'000}, {"microsecond", 1'000}, {"microseconds", 1'000},
    {"ms", 1'000'000}, {"millisecond", 1'000'000}, {"milliseconds", 1'000'000},
    {"s", kSecond}, {"second", kSecond}, {"seconds", kSecond},
    {"m", 60 * kSecond}, {"minute", 60 * kSecond}, {"minutes", 60 * kSecond},
    {"h", 3'600 * kSecond}, {"hour", 3'600 * kSecond}, {"hours", 3'600 * kSecond},
    {"d", 86'400 * kSecond}, {"day", 86'400 * kSecond}, {"days", 86'400 * kSecond},
    {"w", 604'800 * kSecond}, {"week", 604'800 * kSecond}, {"weeks", 604'800 * kSecond},
}};

// The trailing space is part of the match: the word followed by a tab or a line break is not taken
// as the start of a clause.
constexpr std::string_view kKeyword = "ttl_column ";

tl::unexpected<QueryError> refuse(std::string text) { return fail(QueryError::schema(std::move(text))); }

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && blank(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !blank(text[i])) ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

std::string_view strip(std::string_view text, char quote) {
    while (!text.empty() && text.front() == quote) text.remove_prefix(1);
    while (!text.empty() && text.back() == quote) text.remove_suffix(1);
    return text;
}

QueryResult<std::int64_t> duration_nanos(std::string_view raw) {
    const std::string_view text = rewrite::trim(strip(rewrite::trim(raw), '\''));
    const std::vector<std::string_view> parts = words(text);
    const std::string invalid = "invalid TTL duration " + std::string(raw);
    if (parts.empty()) return refuse("TTL duration is empty");
    std::string_view digits = parts[0];
    // std::from_chars takes no plus sign, so one is dropped here. A minus sign is refused by the
    // unsigned parse, which makes "-5 days" invalid.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::uint64_t number = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // The number must fill the whole first word, so "30days" without a space is refused here and
    // not as a missing unit.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return refuse(invalid);
    if (parts.size() == 1) return refuse("TTL duration requires a unit");
    if (parts.size() > 2 || number == 0) return refuse(invalid);
    const std::string unit = rewrite::ascii_lowercase(parts[1]);
    for (const Unit& known : kUnits) {
        if (known.name != unit) continue;
        const auto factor = static_cast<std::uint64_t>(known.nanos);
        const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        // Dividing first keeps the product from wrapping. For weeks the quotient is 15250, so
        // "15250 weeks" is accepted and "15251 weeks" is too large.
        if (number > limit / factor) return refuse("TTL duration is too large");
        return static_cast<std::int64_t>(number * factor);
    }
    return refuse("unsupported TTL duration unit " + unit);
}

}  // namespace

QueryResult<TtlCut> parse_ttl_clause(std::string_view text) {
    const TtlCut unchanged{std::string(text), std::nullopt};
    const std::string_view leading = rewrite::trim_start(text);
    // Later positions count from the first character that is not blank; the offset maps them back
    // onto the full text.
    const std::size_t offset = text.size() - leading.size();
    if (!rewrite::starts_with_ascii_ci(leading, "create table")) return unchanged;
    const std::size_t close = leading.rfind(')');
    if (close == std::string::npos) return unchanged;

    // Positions found in the lowered copy hold in the text as written: only
    // ASCII letters change.
    std::string_view tail = rewrite::trim(leading.substr(close + 1));
    while (!tail.empty() && tail.back() == ';') tail.remove_suffix(1);
    tail = rewrite::trim(tail);
    const std::string lowered_tail = rewrite::ascii_lowercase(tail);
    if (tail.empty() || !lowered_tail.starts_with(kKeyword)) return unchanged;
    // In "ttl_column at ttl '30 days'" the match is at 13: the column is the two characters from
    // 11, and the duration starts at 13 + 5 = 18.
    const std::size_t ttl = lowered_tail.find(" ttl ", kKeyword.size());
    if (ttl == std::string::npos) return refuse("TTL syntax: TTL_COLUMN <timestamp_column> TTL '<duration>'");
    const std::string_view column =
        strip(rewrite::trim(tail.substr(kKeyword.size(), ttl - kKeyword.size())), '"');
    if (column.empty()) return refuse("TTL_COLUMN requires a column name");
    auto nanos = duration_nanos(rewrite::trim(tail.substr(ttl + 5)));
    if (!nanos) return fail(std::move(nanos.error()));
    // The parser's text ends with the closing parenthesis, so the clause and any semicolon after
    // it are gone.
    return TtlCut{std::string(text.substr(0, offset + close + 1)), TtlClause{std::string(column), *nanos}};
}

}  // namespace rerazuder::query::ddl
