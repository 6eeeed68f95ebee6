/*
 * Rewrites calls of four functions directly in the statement text: min and max with several
 * arguments, group_concat and total. The main loop copies the text from left to right and passes
 * literals, quoted identifiers and comments through whole, so names inside them stay as they are.
 * At a matching name it uses find_closing_paren to get the call's extent and its count of
 * top-level commas, which choose the rewrite. For total it also needs skip_filter_over_clauses,
 * because the clauses after the call must move with it.
 */
#include "query/src/rewrite/function_rewrite.h"

#include "query/src/rewrite/sql_text.h"

namespace rerazuder::query::rewrite {

namespace {

bool is_tag_byte(char c) { return is_ascii_alnum(c) || c == '_'; }

// The end of the dollar quote opened at `start` (after its closing
// delimiter); none when `start` opens none or it never closes.
std::optional<std::size_t> dollar_end(std::string_view text, std::size_t start) {
    std::size_t j = start + 1;
    while (j < text.size() && is_tag_byte(text[j])) ++j;
    // A parameter such as $1 stops here, as no second '$' follows its tag. With $$ the tag is
    // empty and the delimiter is two bytes long.
    if (j >= text.size() || text[j] != '$') return std::nullopt;
    const std::string_view delimiter = text.substr(start, j + 1 - start);
    const std::size_t close = text.find(delimiter, j + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return close + delimiter.size();
}

// After a block comment opened at `start` (nested), or the text's length.
std::size_t block_comment_end(std::string_view text, std::size_t start) {
    std::size_t j = start + 2;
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
    return depth > 0 ? text.size() : j;
}

// at may equal the text's length, which matches no word, but must not exceed it. A word byte on
// either side rules out a match, so "over" is not found in "overlay".
bool whole_word_at(std::string_view text, std::size_t at, std::string_view word) {
    if (!starts_with_ascii_ci(text.substr(at), word)) return false;
    if (at > 0 && is_word_byte(text[at - 1])) return false;
    const std::size_t after = at + word.size();
    return after >= text.size() || !is_word_byte(text[after]);
}

std::size_t skip_separators(std::string_view text, std::size_t i) {
    while (i < text.size() && is_ascii_separator(text[i])) ++i;
    return i;
}

}  // namespace

// open is the index of the '(' itself, so the scan starts behind it at depth 1. Only commas at
// that depth are counted: max(a, f(b, c)) has one. Nothing is returned when the call, or a quoted
// run inside it, does not close.
std::optional<ClosingParen> find_closing_paren(std::string_view text, std::size_t open) {
    std::size_t depth = 1;
    std::size_t commas = 0;
    std::size_t i = open + 1;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            auto end = quoted_run_end(text, i);
            if (!end) return std::nullopt;
            i = *end;
        } else if (c == '$') {
            auto end = dollar_end(text, i);
            i = end ? *end : i + 1;
        } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
            const std::size_t feed = text.find('\n', i);
            // The comment takes up the rest of the text, so no parenthesis can follow.
            if (feed == std::string_view::npos) return std::nullopt;
            i = feed;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            i = block_comment_end(text, i);
        } else if (c == '(') {
            ++depth;
            ++i;
        } else if (c == ')') {
            if (depth == 1) return ClosingParen{i, commas};
            --depth;
            ++i;
        } else {
            if (c == ',' && depth == 1) ++commas;
            ++i;
        }
    }
    return std::nullopt;
}

// Returns the end of the clauses found, or position itself when there are none, so white space
// that leads to no clause is not included. FILTER is read before OVER, and either may be missing.
std::size_t skip_filter_over_clauses(std::string_view text, std::size_t position) {
    std::size_t end = position;
    std::size_t i = skip_separators(text, position);
    if (whole_word_at(text, i, "filter")) {
        const std::size_t open = skip_separators(text, i + 6);
        // Without a parenthesis this is not a FILTER clause, and the word is left outside the
        // call.
        if (open >= text.size() || text[open] != '(') return position;
        auto close = find_closing_paren(text, open);
        if (!close) return position;
        end = close->position + 1;
        i = skip_separators(text, end);
    }
    if (whole_word_at(text, i, "over")) {
        const std::size_t at = skip_separators(text, i + 4);
        if (at < text.size() && text[at] == '(') {
            if (auto close = find_closing_paren(text, at)) end = close->position + 1;
        } else {
            // OVER may also name a window, as in OVER w. With no name after it, end keeps its
            // earlier value.
            std::size_t name_end = at;
            while (name_end < text.size() && is_word_byte(text[name_end])) ++name_end;
            if (name_end > at) end = name_end;
        }
    }
    return end;
}

std::string rewrite_scalar_min_max(std::string_view text) {
    // Only the names below are ever rewritten; a text naming none of them
    // comes back as it is.
    if (!contains_any_ascii_ci(text, {"min", "max", "group_concat", "total"})) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            const std::size_t end = quoted_run_end(text, i).value_or(text.size());
            out.append(text.substr(i, end - i));
            i = end;
            continue;
        }
        if ((c == 'E' || c == 'e') && i + 1 < text.size() && text[i + 1] == '\'') {
            const std::size_t end = quoted_run_end(text, i + 1).value_or(text.size());
            out.append(text.substr(i, end - i));
            i = end;
            continue;
        }
        if (c == '$') {
            if (auto end = dollar_end(text, i)) {
                out.append(text.substr(i, *end - i));
                i = *end;
            } else {
                out.push_back('$');
                ++i;
            }
            continue;
        }
        if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
            const std::size_t feed = text.find('\n', i);
            // The line feed is copied with the comment, so the code after it does not become part
            // of the comment.
            const std::size_t end = feed == std::string_view::npos ? text.size() : feed + 1;
            out.append(text.substr(i, end - i));
            i = end;
            continue;
        }
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            const std::size_t end = block_comment_end(text, i);
            out.append(text.substr(i, end - i));
            i = end;
            continue;
        }
        const char lower = ascii_lower(c);
        // Testing the first letter avoids comparing the names at each byte. The byte before must
        // not be a word byte, or the end of admin( would count as min.
        if ((lower == 'm' || lower == 'g' || lower == 't') && (i == 0 || !is_word_byte(text[i - 1]))) {
            std::string_view name;
            for (std::string_view candidate : {"min", "max", "group_concat", "total"}) {
                // The byte after the name must exist and not be a word byte, which rules out
                // maximum(. No candidate is the start of another, so their order does not matter.
                if (starts_with_ascii_ci(text.substr(i), candidate) && i + candidate.size() < text.size() &&
                    !is_word_byte(text[i + candidate.size()])) {
                    // Keeps the lower case candidate, so the comparisons below hold however the
                    // call was written.
                    name = candidate;
                    break;
                }
            }
            if (!name.empty()) {
                const std::size_t open = skip_separators(text, i + name.size());
                std::optional<ClosingParen> close;
                // An unclosed call leaves close empty, and the text is copied unchanged.
                if (open < text.size() && text[open] == '(') close = find_closing_paren(text, open);
                if (close) {
                    const std::string_view arguments = text.substr(open + 1, close->position - open - 1);
                    // With one argument min and max are aggregates and stay. With more, only the
                    // name and '(' are replaced and the scan goes on inside the arguments, so
                    // nested calls are reached: max(a, min(b, c)) becomes
                    // __rerazuder_scalar_max(a, __rerazuder_scalar_min(b, c)).
                    if ((name == "max" || name == "min") && close->commas >= 1) {
                        out.append(name == "max" ? "__rerazuder_scalar_max(" : "__rerazuder_scalar_min(");
                        i = open + 1;
                        continue;
                    }
                    if (name == "group_concat") {
                        out.append("string_agg(");
                        out.append(arguments);
                        // group_concat(x) becomes string_agg(x, ','), while a call that brings its
                        // own separator only needs the closing parenthesis.
                        out.append(close->commas == 0 ? ", ',')" : ")");
                        i = close->position + 1;
                        continue;
                    }
                    if (name == "total" && close->commas == 0) {
                        // FILTER and OVER belong to the aggregate, so they must stay directly
                        // behind sum, inside the cast: total(x) OVER w becomes
                        // coalesce(cast(sum(x) OVER w as double), 0.0). The coalesce turns the
                        // null that sum gives for no rows into 0.0.
                        const std::size_t after = skip_filter_over_clauses(text, close->position + 1);
                        out.append("coalesce(cast(sum(");
                        out.append(arguments);
                        out.push_back(')');
                        out.append(text.substr(close->position + 1, after - close->position - 1));
                        out.append(" as double), 0.0)");
                        i = after;
                        continue;
                    }
                }
            }
        }
        // A name that was not rewritten also ends up here, one byte at a time. Its later bytes
        // cannot start a match, since a word byte stands before them.
        out.push_back(c);
        ++i;
    }
    return out;
}

}  // namespace rerazuder::query::rewrite
