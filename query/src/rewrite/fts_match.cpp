/*
 * Works in two passes over one token list. The first finds the tables after FROM and JOIN, asks
 * the caller's test about each, and records how the accepted ones must be referred to. The second
 * looks for a word, MATCH and a string literal in a row, and resolves the word through those
 * records. Tokens carry byte offsets into the original text, so the replacements are collected
 * first and the output is then built in one walk, with everything between them copied as written.
 */
#include "query/src/rewrite/fts_match.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <vector>

#include "query/src/rewrite/sql_text.h"

namespace rerazuder::query::rewrite {

namespace {

enum class Kind { Word, StringLiteral, Dot, LeftParen, RightParen, Comma };

// start and end are byte offsets into the text, used to copy the original spelling. lower is for
// comparing only; for a closed quoted identifier it has the quotes removed.
struct TextToken {
    Kind kind;
    std::size_t start = 0;
    std::size_t end = 0;
    std::string lower;
};

bool word_byte(char c) { return is_ascii_alnum(c) || c == '_'; }

// Skips the outer quotes and folds each doubled quote into one: "a""B" gives a"b.
std::string unquoted_lower(std::string_view span) {
    std::string name;
    for (std::size_t i = 1; i + 1 < span.size(); ++i) {
        name += span[i];
        if (span[i] == '"' && i + 2 < span.size() && span[i + 1] == '"') ++i;
    }
    return ascii_lowercase(name);
}

// Comments, separators and bytes such as operators leave no token, so neighbours in the list may
// have those between them in the text.
std::vector<TextToken> tokens_of(std::string_view text) {
    std::vector<TextToken> out;
    std::size_t i = 0;
    // Also moves i past the token, so a branch that pushes must not advance i itself.
    const auto push = [&](Kind kind, std::size_t start, std::size_t end) {
        out.push_back(TextToken{kind, start, end, ascii_lowercase(text.substr(start, end - start))});
        i = end;
    };
    while (i < text.size()) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (is_ascii_separator(c)) {
            ++i;
        } else if (c == '-' && next == '-') {
            const std::size_t line = text.find('\n', i + 2);
            i = line == std::string_view::npos ? text.size() : line;
        } else if (c == '/' && next == '*') {
            std::size_t depth = 1;
            i += 2;
            while (depth > 0 && i + 1 < text.size()) {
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
        } else if (c == '"') {
            const std::size_t end = quoted_run_end(text, i).value_or(text.size());
            const std::string_view span = text.substr(i, end - i);
            const std::size_t start = i;
            push(Kind::Word, start, end);
            // An identifier that never closes keeps its raw text, opening quote included.
            if (span.size() > 1 && span.back() == '"') out.back().lower = unquoted_lower(span);
        } else if (c == '\'') {
            push(Kind::StringLiteral, i, quoted_run_end(text, i).value_or(text.size()));
        } else if ((c == 'e' || c == 'E') && next == '\'') {
            // The run is measured from the quote, but the token starts at the E, so the prefix is
            // copied along with the literal. A word ending in e does not get here, as the word
            // branch takes it whole.
            push(Kind::StringLiteral, i, quoted_run_end(text, i + 1).value_or(text.size()));
        } else if (c == '$') {
            // $tag$ needs the same delimiter again to be a literal. Otherwise only the '$' is
            // skipped: $1 leaves the word 1.
            std::size_t tag_end = i + 1;
            while (tag_end < text.size() && word_byte(text[tag_end])) ++tag_end;
            if (tag_end < text.size() && text[tag_end] == '$') {
                const std::string_view tag = text.substr(i, tag_end + 1 - i);
                const std::size_t close = text.find(tag, tag_end + 1);
                if (close != std::string_view::npos) {
                    push(Kind::StringLiteral, i, close + tag.size());
                    continue;
                }
            }
            ++i;
        } else if (c == '.') {
            push(Kind::Dot, i, i + 1);
        } else if (c == '(') {
            push(Kind::LeftParen, i, i + 1);
        } else if (c == ')') {
            push(Kind::RightParen, i, i + 1);
        } else if (c == ',') {
            push(Kind::Comma, i, i + 1);
        } else if (word_byte(c)) {
            std::size_t end = i + 1;
            while (end < text.size() && (word_byte(text[end]) || text[end] == '$')) ++end;
            push(Kind::Word, i, end);
        } else {
            ++i;
        }
    }
    return out;
}

// Words that can follow a table name without being its alias. In FROM docs WHERE, the name docs
// stays the reference.
bool alias_keyword(std::string_view lower) {
    static constexpr std::array<std::string_view, 18> kWords = {
        "on",    "join",  "left",  "full",  "where", "right",  "inner",  "outer",  "cross",
        "using", "group", "order", "limit", "union", "having", "offset", "except", "intersect"};
    return std::find(kWords.begin(), kWords.end(), lower) != kWords.end();
}

struct Replacement {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string text;
};

}  // namespace

bool may_rewrite_fts_match(std::string_view text) { return contains_ascii_ci(text, "match"); }

std::string rewrite_fts_match(std::string_view text, const FtsTableTest& is_fts_table) {
    // Most texts hold no MATCH at all: no tokens needed.
    if (!may_rewrite_fts_match(text)) return std::string(text);
    const std::vector<TextToken> tokens = tokens_of(text);
    const auto is = [&](std::size_t i, Kind kind) { return i < tokens.size() && tokens[i].kind == kind; };
    const auto span = [&](std::size_t from, std::size_t to) {
        return std::string(text.substr(tokens[from].start, tokens[to].end - tokens[from].start));
    };

    // Maps each lower case name a MATCH may use to the text that must stand before ".query". FROM
    // docs AS D stores docs and d, both giving D, because an alias hides the table's own name. A
    // later entry for the same name replaces the earlier one.
    std::map<std::string, std::string, std::less<>> references;
    for (std::size_t i = 0; i < tokens.size();) {
        if (!(is(i, Kind::Word) && (tokens[i].lower == "from" || tokens[i].lower == "join") && is(i + 1, Kind::Word))) {
            ++i;
            continue;
        }
        const bool qualified = is(i + 2, Kind::Dot) && is(i + 3, Kind::Word);
        const std::size_t last = qualified ? i + 3 : i + 1;
        // Only the last part of a qualified name is tested, while the reference keeps both parts
        // as written.
        const std::string& name = tokens[last].lower;
        std::string reference = span(i + 1, last);
        std::size_t j = last + 1;
        if (!is_fts_table(name)) {
            i = j;
            continue;
        }
        if (is(j, Kind::Word) && tokens[j].lower == "as") ++j;
        std::optional<std::string> alias;
        if (is(j, Kind::Word) && !alias_keyword(tokens[j].lower)) {
            reference = span(j, j);
            alias = tokens[j].lower;
            ++j;
        }
        references.insert_or_assign(name, reference);
        if (alias) references.insert_or_assign(*alias, reference);
        i = j;
    }
    if (references.empty()) return std::string(text);
    // The reference for a bare text column. It survives only when all entries agree: docs d alone
    // gives d, but docs d JOIN notes n, both full-text tables, gives none, and a bare text MATCH
    // is then left alone.
    std::optional<std::string> default_reference = references.begin()->second;
    for (const auto& [name, reference] : references) {
        if (reference != *default_reference) default_reference.reset();
        if (!default_reference) break;
    }

    std::vector<Replacement> replacements;
    for (std::size_t k = 1; k < tokens.size(); ++k) {
        if (!(tokens[k].kind == Kind::Word && tokens[k].lower == "match" && is(k - 1, Kind::Word) &&
              is(k + 1, Kind::StringLiteral))) {
            continue;
        }
        std::optional<std::string> reference;
        std::size_t start = k - 1;
        // A qualified operand is looked up by its qualifier and must name text or query. The
        // replacement then starts at the qualifier, so d.text MATCH 'x' becomes d.query = 'x' as a
        // whole.
        if (k >= 3 && is(k - 2, Kind::Dot) && is(k - 3, Kind::Word)) {
            const auto found = references.find(tokens[k - 3].lower);
            const std::string& column = tokens[k - 1].lower;
            if (found != references.end() && (column == "text" || column == "query")) reference = found->second;
            // Set even when nothing was found; without a reference the start is not used.
            start = k - 3;
        } else if (const auto found = references.find(tokens[k - 1].lower); found != references.end()) {
            // A table or alias called text is found here first, before the word is taken as the
            // column.
            reference = found->second;
        } else if (tokens[k - 1].lower == "text") {
            reference = default_reference;
        }
        if (!reference) continue;
        replacements.push_back(
            {tokens[start].start, tokens[k + 1].end, *reference + ".query = " + span(k + 1, k + 1)});
    }
    if (replacements.empty()) return std::string(text);
    // The walk below needs ascending starts, since cursor only moves forward.
    std::stable_sort(replacements.begin(), replacements.end(),
                     [](const Replacement& a, const Replacement& b) { return a.start < b.start; });
    std::string out;
    std::size_t cursor = 0;
    for (const Replacement& replacement : replacements) {
        // Leaves out a replacement that overlaps one already written; without this the length in
        // the next line could wrap around.
        if (replacement.start < cursor || replacement.end > text.size()) continue;
        out.append(text.substr(cursor, replacement.start - cursor));
        out += replacement.text;
        cursor = replacement.end;
    }
    out.append(text.substr(cursor));
    return out;
}

}  // namespace rerazuder::query::rewrite
