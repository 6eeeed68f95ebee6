#include "query/src/rewrite/as_of_clause.h"

#include <array>
#include <vector>

#include "query/src/rewrite/sql_text.h"

namespace rerazuder::query::rewrite {

namespace {

// The byte length of the white-space character at `at` (Unicode's White_Space
// set), 0 when there is none.
std::size_t space_at(std::string_view text, std::size_t at) {
    if (at >= text.size()) return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char c = byte(0);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c == 0xC2 && at + 1 < text.size() && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
    if (at + 2 >= text.size()) return 0;
    if (c == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;  // U+1680
    if (c == 0xE2 && byte(1) == 0x80 && (byte(2) <= 0x8A || byte(2) == 0xA8 || byte(2) == 0xA9 || byte(2) == 0xAF)) {
        return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
    }
    if (c == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;  // U+3000
    return 0;
}

// Letters, digits and "_" of any script: ASCII by table, every other
// character that is no white space counted as a letter.
bool word_at(std::string_view text, std::size_t at) {
    if (at >= text.size()) return false;
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) return is_ascii_alnum(static_cast<char>(c)) || c == '_';
    return space_at(text, at) == 0 && (c & 0xC0) != 0x80;
}

// Whether the character that ends just before `at` is a word character.
bool word_before(std::string_view text, std::size_t at) {
    if (at == 0) return false;
    std::size_t start = at - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    return word_at(text, start);
}

std::size_t skip_spaces(std::string_view text, std::size_t at) {
    while (std::size_t n = space_at(text, at)) at += n;
    return at;
}

// One or more white-space characters, then `word` (any case).
std::optional<std::size_t> spaced_word(std::string_view text, std::size_t at, std::string_view word) {
    const std::size_t next = skip_spaces(text, at);
    if (next == at || !starts_with_ascii_ci(text.substr(next), word)) return std::nullopt;
    return next + word.size();
}

struct Match {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string_view keyword;
    std::string_view token;
    std::string_view digits;
};

std::optional<Match> match_at(std::string_view text, std::size_t at) {
    Match m{.begin = at, .keyword = {}, .token = {}, .digits = {}};
    std::string_view rest = text.substr(at);
    if (!starts_with_ascii_ci(rest, "from") && !starts_with_ascii_ci(rest, "join")) return std::nullopt;
    m.keyword = text.substr(at, 4);
    std::size_t i = skip_spaces(text, at + 4);
    if (i == at + 4) return std::nullopt;
    const std::size_t token = i;
    if (i < text.size() && text[i] == '"') {
        const std::size_t close = text.find('"', i + 1);
        if (close == std::string_view::npos || close == i + 1) return std::nullopt;
        i = close + 1;
    } else {
        if (i >= text.size() || !(is_ascii_alnum(text[i]) || text[i] == '_') || (text[i] >= '0' && text[i] <= '9')) {
            return std::nullopt;
        }
        while (i < text.size() && (is_ascii_alnum(text[i]) || text[i] == '_')) ++i;
    }
    m.token = text.substr(token, i - token);
    for (std::string_view word : {"as", "of", "epoch"}) {
        auto next = spaced_word(text, i, word);
        if (!next) return std::nullopt;
        i = *next;
    }
    const std::size_t digits = skip_spaces(text, i);
    if (digits == i) return std::nullopt;
    i = digits;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == digits || word_at(text, i)) return std::nullopt;
    m.digits = text.substr(digits, i - digits);
    m.end = i;
    return m;
}

// The position past a quoted run or comment starting at `at`, or `at`
// when none starts there. An unclosed one runs to the end.
std::size_t skip_quoted(std::string_view text, std::size_t at) {
    const auto until = [&](std::string_view close, std::size_t from) {
        const std::size_t found = text.find(close, from);
        return found == std::string_view::npos ? text.size() : found + close.size();
    };
    const char c = text[at];
    const char next = at + 1 < text.size() ? text[at + 1] : '\0';
    if (c == '-' && next == '-') return until("\n", at + 2);
    if (c == '/' && next == '*') {
        // Block comments nest, as the tokenizer reads them.
        std::size_t depth = 1;
        std::size_t i = at + 2;
        while (i + 1 < text.size() && depth > 0) {
            if (text[i] == '*' && text[i + 1] == '/') {
                --depth;
                i += 2;
            } else if (text[i] == '/' && text[i + 1] == '*') {
                ++depth;
                i += 2;
            } else {
                ++i;
            }
        }
        return depth == 0 ? i : text.size();
    }
    if (c == '"' || c == '`') return quoted_run_end(text, at).value_or(text.size());
    if (c == '[') return until("]", at + 1);
    if (c == '\'' || ((c == 'e' || c == 'E') && next == '\'' && !word_before(text, at))) {
        const bool escapes = c != '\'';
        std::size_t i = c == '\'' ? at + 1 : at + 2;
        while (i < text.size()) {
            if (escapes && text[i] == '\\') {
                i += 2;
                continue;
            }
            if (text[i] == '\'') {
                if (i + 1 < text.size() && text[i + 1] == '\'') {
                    i += 2;
                    continue;
                }
                return i + 1;
            }
            ++i;
        }
        return text.size();
    }
    if (c == '$' && !word_before(text, at)) {
        std::size_t i = at + 1;
        if (i < text.size() && text[i] >= '0' && text[i] <= '9') return at;  // a parameter
        while (i < text.size() && (is_ascii_alnum(text[i]) || text[i] == '_')) ++i;
        if (i >= text.size() || text[i] != '$') return at;
        const std::string_view tag = text.substr(at, i + 1 - at);
        return until(tag, i + 1);
    }
    return at;
}

std::vector<Match> clause_matches(std::string_view text, std::size_t limit) {
    std::vector<Match> out;
    std::size_t i = 0;
    while (i < text.size() && out.size() < limit) {
        const std::size_t past = skip_quoted(text, i);
        if (past != i) {
            i = past;
            continue;
        }
        if (word_at(text, i) && !word_before(text, i)) {
            if (auto m = match_at(text, i)) {
                out.push_back(*m);
                i = m->end;
                continue;
            }
            while (i < text.size() && word_at(text, i)) ++i;
            continue;
        }
        ++i;
    }
    return out;
}

bool alias_terminator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ',' || c == ';'; }

std::size_t alias_end(std::string_view text, std::size_t at) {
    while (at < text.size() && !alias_terminator(text[at])) ++at;
    return at;
}

bool clause_keyword(std::string_view word) {
    static constexpr std::array<std::string_view, 17> kWords = {
        "on",    "join",  "left",  "full",  "where", "right",  "inner",  "outer",    "cross",
        "group", "order", "limit", "union", "having", "offset", "except", "intersect"};
    const std::string lowered = ascii_lowercase(word);
    for (std::string_view known : kWords) {
        if (lowered == known) return true;
    }
    return false;
}

std::optional<std::uint64_t> parse_epoch(std::string_view digits) {
    std::uint64_t value = 0;
    for (const char d : digits) {
        const auto digit = static_cast<std::uint64_t>(d - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

std::string AsOfClause::rewrite(std::string_view temporary_name) const {
    std::string out(text.substr(0, begin));
    out += keyword;
    out += ' ';
    out += temporary_name;
    out += " AS ";
    out += alias;
    out.append(text, end, std::string::npos);
    return out;
}

QueryResult<std::optional<AsOfClause>> find_as_of_clause(std::string_view text) {
    // Every clause spells EPOCH: a text without it is scanned no further.
    if (!contains_ascii_ci(text, "epoch")) return std::optional<AsOfClause>();
    const std::vector<Match> matches = clause_matches(text, 2);
    if (matches.empty()) return std::optional<AsOfClause>();
    if (matches.size() > 1) {
        return fail(QueryError::schema("AS OF EPOCH currently supports one historical table per query"));
    }
    const Match& m = matches.front();
    AsOfClause clause;
    clause.text = std::string(text);
    clause.begin = m.begin;
    clause.end = m.end;
    clause.keyword = std::string(m.keyword);
    std::string_view table = m.token;
    while (!table.empty() && table.front() == '"') table.remove_prefix(1);
    while (!table.empty() && table.back() == '"') table.remove_suffix(1);
    clause.table = std::string(table);
    if (auto epoch = parse_epoch(m.digits)) {
        clause.epoch = *epoch;
    } else {
        clause.refusal = QueryError::schema("AS OF epoch: number too large to fit in target type");
    }
    clause.alias = std::string(m.token);
    const std::size_t rest = skip_spaces(text, m.end);
    const std::string_view after = text.substr(rest);
    if (after.size() >= 3 && (after[0] | 0x20) == 'a' && (after[1] | 0x20) == 's' && after[2] == ' ') {
        const std::size_t end = alias_end(text, rest + 3);
        if (end == rest + 3) {
            if (!clause.refusal) clause.refusal = QueryError::schema("AS OF EPOCH AS requires an alias");
        } else {
            clause.alias = std::string(text.substr(rest + 3, end - rest - 3));
            clause.end = end;
        }
        return std::optional<AsOfClause>(std::move(clause));
    }
    const std::size_t end = alias_end(text, rest);
    const std::string_view word = text.substr(rest, end - rest);
    if (!word.empty() && !clause_keyword(word) &&
        ((word[0] >= 'a' && word[0] <= 'z') || (word[0] >= 'A' && word[0] <= 'Z') || word[0] == '_' ||
         word[0] == '"')) {
        clause.alias = std::string(word);
        clause.end = end;
    }
    return std::optional<AsOfClause>(std::move(clause));
}

}  // namespace rerazuder::query::rewrite
