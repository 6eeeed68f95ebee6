/*
 * Reduces a statement's text to one canonical spelling and answers simple questions about a text
 * before it is parsed. normalize_sql_text() returns at once when already_normal() accepts the
 * text; otherwise it walks the bytes, holding separators and comments back as one pending space
 * and copying quoted runs whole. A result that fails valid_utf8() is replaced by the input as
 * written. statement_fingerprint() hashes that result, so a change to the normalising rules also
 * changes fingerprints. The classifiers read the text as they are given it and do not normalise
 * it.
 */
#include "query/src/rewrite/normalize.h"

#include <algorithm>
#include <array>
#include <span>

#include "platform/include/hashing.h"
#include "query/src/rewrite/sql_text.h"

namespace rerazuder::query::rewrite {

namespace {

// Copies the run opened at `start` through its closing byte; returns the
// position after it, or the text's length when it never closes.
std::size_t copy_quoted_run(std::string_view text, std::size_t start, char close, bool escapes, std::string& out) {
    out.push_back(text[start]);
    std::size_t i = start + 1;
    while (i < text.size()) {
        const char c = text[i];
        // The backslash and the byte after it go out as a pair, so in E'a\'b' the middle quote
        // does not close the run. A backslash that ends the text has no partner and is copied as
        // an ordinary byte.
        if (escapes && c == '\\' && i + 1 < text.size()) {
            out.push_back(c);
            out.push_back(text[i + 1]);
            i += 2;
            continue;
        }
        out.push_back(c);
        ++i;
        if (c != close) continue;
        // A doubled closing byte belongs to the run: 'it''s' ends at its last quote, and with ] as
        // the closing byte, ]] stays inside the brackets.
        if (i < text.size() && text[i] == close) {
            out.push_back(close);
            ++i;
            continue;
        }
        return i;
    }
    return text.size();
}

// The high bits of the lead byte give the length: 0xE2 >> 4 is 14, so three bytes, of which two
// must look like 10xxxxxx. A stray continuation byte, or a character cut off by the end of the
// text, gives false.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += n;
    }
    return true;
}

bool is_tag_byte(char c) { return is_ascii_alnum(c) || c == '_'; }

// Printable ASCII whose only white space is single spaces between other
// bytes, with no byte that could open a comment: every byte passes as it
// is, inside quoted runs or out. Most statements are written so.
bool already_normal(std::string_view text) {
    if (text.empty() || text.front() == ' ' || text.back() == ' ') return text.empty();
    char previous = '\0';
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it
        // is unsigned they fail the second. A lone hyphen or slash, as in "a - b", is refused too,
        // which costs only the full scan.
        if (c < 0x20 || c > 0x7E || c == '-' || c == '/' || (c == ' ' && previous == ' ')) return false;
        previous = c;
    }
    return true;
}

}  // namespace

std::string normalize_sql_text(std::string_view text) {
    if (already_normal(text)) return std::string(text);
    std::string out;
    out.reserve(text.size());
    bool pending = false;
    std::size_t i = 0;
    const auto separate = [&] {
        if (pending && !out.empty()) out.push_back(' ');
        pending = false;
    };
    while (i < text.size()) {
        const char c = text[i];
        if (is_ascii_separator(c)) {
            pending = true;
            ++i;
            continue;
        }
        // The skip stops at the line feed, which the next turn takes as a separator. "a--x"
        // followed by a line with "b" gives "a b".
        if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
            while (i < text.size() && text[i] != '\n') ++i;
            pending = !out.empty();
            continue;
        }
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            const std::size_t opener = i;
            std::size_t j = i + 2;
            int depth = 1;
            while (depth > 0 && j + 2 <= text.size()) {
                if (text[j] == '*' && text[j + 1] == '/') {
                    --depth;
                    j += 2;
                } else if (text[j] == '/' && text[j + 1] == '*') {
                    ++depth;
                    j += 2;
                } else {
                    ++j;
                }
            }
            // Unterminated (or too short to close): the rest stays as written.
            if (depth > 0 || opener + 3 >= text.size()) {
                if (pending && !out.empty()) out.push_back(' ');
                out.append(text.substr(opener));
                return valid_utf8(out) ? out : std::string(text);
            }
            i = j;
            pending = !out.empty();
            continue;
        }
        separate();
        if (c == '"' || c == '\'' || c == '`') {
            i = copy_quoted_run(text, i, c, false, out);
        } else if (c == '[') {
            i = copy_quoted_run(text, i, ']', false, out);
        } else if ((c == 'E' || c == 'e') && i + 1 < text.size() && text[i + 1] == '\'') {
            out.push_back(c);
            // The run starts at the quote, one byte after the prefix letter. This is the one call
            // that turns backslash escapes on.
            i = copy_quoted_run(text, i + 1, '\'', true, out);
        } else if (c == '$') {
            std::size_t j = i + 1;
            while (j < text.size() && is_tag_byte(text[j])) ++j;
            // An empty tag is fine, so $$ opens a run. A tag that starts with a digit is not: for
            // $1$ only the dollar sign is copied and the scan goes on at the 1.
            const bool tag_ok = j == i + 1 || !(text[i + 1] >= '0' && text[i + 1] <= '9');
            if (j < text.size() && text[j] == '$' && tag_ok) {
                const std::string_view delimiter = text.substr(i, j + 1 - i);
                // The closing delimiter must match byte for byte, case included, so a $b$ inside a
                // run opened by $a$ is plain content.
                const std::size_t close = text.find(delimiter, j + 1);
                if (close == std::string_view::npos) {
                    out.append(text.substr(i));
                    return valid_utf8(out) ? out : std::string(text);
                }
                out.append(text.substr(i, close + delimiter.size() - i));
                i = close + delimiter.size();
            } else {
                out.push_back('$');
                ++i;
            }
        } else {
            out.push_back(c);
            ++i;
        }
    }
    // Invalid bytes inside a dropped comment never reach the output, so they do not cause the
    // fallback to the input.
    return valid_utf8(out) ? out : std::string(text);
}

bool is_create_trigger_with_body(std::string_view text) {
    const std::string lower = ascii_lowercase(text);
    // The forms hold single spaces, so "create  trigger" with two matches only once the text has
    // been normalised.
    static constexpr std::array<std::string_view, 7> kForms = {
        "create trigger",           "create or replace trigger", "create or alter trigger",
        "create temporary trigger", "create temp trigger",       "create constraint trigger",
        "create or replace constraint trigger"};
    const bool trigger = std::any_of(kForms.begin(), kForms.end(),
                                     [&](std::string_view form) { return lower.find(form) != std::string::npos; });
    return trigger && lower.find("begin") != std::string::npos && lower.find("end") != std::string::npos;
}

bool is_explain_analyze(std::string_view text) {
    const std::string_view rest = trim_start(text);
    if (!starts_with_ascii_ci(rest, "explain")) return false;
    // 7 is the length of "explain". ANALYZE must come next after white space, so "explain
    // (analyze) select 1" gives false.
    return starts_with_ascii_ci(trim_start(rest.substr(7)), "analyze");
}

bool classify_prepare_execute(std::string_view text) {
    const std::string_view rest = trim_start(text);
    return starts_with_ascii_ci(rest, "prepare ") || starts_with_ascii_ci(rest, "execute ") ||
           starts_with_ascii_ci(rest, "deallocate ");
}

std::optional<std::string> read_statement_name(std::string_view text) {
    const std::string_view rest = trim_start(text);
    // The name ends at a parenthesis or at the first place where trim_start() would remove
    // something, which covers multi-byte white space as well. "p1(int) as" gives p1.
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != '(' && trim_start(rest.substr(end)).size() == rest.size() - end) ++end;
    std::string_view word = rest.substr(0, end);
    const auto quote = [](char c) { return c == '"' || c == '\'' || c == '`'; };
    while (!word.empty() && quote(word.front())) word.remove_prefix(1);
    while (!word.empty() && quote(word.back())) word.remove_suffix(1);
    // Nothing is left for an empty text, one that starts with a parenthesis, or one made of quotes
    // alone.
    if (word.empty()) return std::nullopt;
    return std::string(word);
}

std::array<std::uint8_t, 32> statement_fingerprint(std::string_view text) {
    // Letter case survives normalising, so "select  1" and "select 1" share a fingerprint but
    // "SELECT 1" has another.
    const std::string normal = normalize_sql_text(text);
    return platform::sha256(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(normal.data()), normal.size()));
}

}  // namespace rerazuder::query::rewrite
