#include "query/src/parser/literal_slots.h"

#include <algorithm>
#include <charconv>

#include "query/src/parser/tokenizer.h"

namespace rerazuder::query::sql {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<TextLiteral::Kind> number_kind(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    if (std::all_of(digits.begin(), digits.end(), is_digit)) {
        // Eighteen digits always fit; only a longer number is read to see.
        if (digits.size() <= 18) return TextLiteral::Kind::Integer;
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
        return TextLiteral::Kind::Integer;
    }
    const bool plain = std::all_of(digits.begin(), digits.end(), [](char c) {
        return is_digit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
    });
    if (!plain || (!is_digit(digits.front()) && digits.front() != '.')) return std::nullopt;
    return TextLiteral::Kind::Real;
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_word_part(char c) { return is_letter(c) || is_digit(c); }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Characters that are one token, or part of a comparison, and never start
// a comment, a name, a string or a number.
bool is_plain_operator(char c) {
    switch (c) {
        case '=': case '<': case '>': case '(': case ')': case ',': case '*': case '+': case ';':
            return true;
        default:
            return false;
    }
}

// The shape of a text made only of ASCII words, whitespace, the operators
// above, a period between two words, whole numbers and quoted strings
// without a doubled quote, in one pass and without tokens, into `out`:
// exactly what the tokenizer's road gives such a text. False for any other
// text (a comment, a quoted name, a prefixed string, a sign, a number with a
// point or an exponent or run into a word, any other character), which that
// road takes.
bool plain_literal_shape(std::string_view text, LiteralShape& out) {
    out.shape.clear();
    out.literals.clear();
    out.shape.reserve(text.size());
    std::size_t copied = 0;
    std::size_t at = 0;
    const std::size_t n = text.size();
    auto literal = [&](TextLiteral::Kind kind, std::size_t offset, std::size_t length, std::string value) {
        out.shape.append(text.substr(copied, offset - copied));
        out.shape.push_back('\x01');
        out.shape.push_back(static_cast<char>(kind));
        copied = offset + length;
        out.literals.push_back(TextLiteral{kind, static_cast<std::uint32_t>(offset),
                                           static_cast<std::uint32_t>(length), std::move(value)});
    };
    while (at < n) {
        const char c = text[at];
        if (is_letter(c)) {
            while (at < n && is_word_part(text[at])) ++at;
            if (at < n && text[at] == '\'') return false;
            // A period joins two words (a qualified name).
            if (at < n && text[at] == '.') {
                if (at + 1 >= n || !is_letter(text[at + 1])) return false;
                ++at;
            }
            continue;
        }
        if (is_digit(c)) {
            const std::size_t start = at;
            while (at < n && is_digit(text[at])) ++at;
            if (at < n && (is_word_part(text[at]) || text[at] == '.' || text[at] == '\'')) return false;
            const std::string_view digits = text.substr(start, at - start);
            if (number_kind(digits)) literal(TextLiteral::Kind::Integer, start, at - start, std::string(digits));
            continue;
        }
        if (c == '\'') {
            const std::size_t close = text.find('\'', at + 1);
            if (close == std::string_view::npos || (close + 1 < n && text[close + 1] == '\'')) return false;
            literal(TextLiteral::Kind::String, at, close + 1 - at, std::string(text.substr(at + 1, close - at - 1)));
            at = close + 1;
            continue;
        }
        if (!is_blank(c) && !is_plain_operator(c)) return false;
        ++at;
    }
    out.shape.append(text.substr(copied));
    return true;
}

}  // namespace

std::optional<LiteralShape> literal_shape(std::string_view text) {
    LiteralShape out;
    if (!literal_shape(text, out)) return std::nullopt;
    return out;
}

bool literal_shape(std::string_view text, LiteralShape& into) {
    if (plain_literal_shape(text, into)) return true;
    std::optional<LiteralShape> tokenized = tokenized_literal_shape(text);
    if (!tokenized) return false;
    into = std::move(*tokenized);
    return true;
}

std::optional<LiteralShape> tokenized_literal_shape(std::string_view text) {
    // Each text of a run of statements is tokenized into the storage of the
    // one before; a long text's is not kept.
    constexpr std::size_t kKeptTokens = 1024;
    thread_local std::vector<Token> scratch;
    auto tokens = tokenize(text, Dialect::Generic, std::move(scratch));
    if (!tokens) return std::nullopt;
    struct GiveBack {
        std::vector<Token>& tokens;
        ~GiveBack() {
            if (tokens.capacity() <= kKeptTokens) scratch = std::move(tokens);
        }
    } give_back{*tokens};
    LiteralShape out;
    out.shape.reserve(text.size());
    std::size_t copied = 0;
    for (std::size_t i = 0; i < tokens->size(); ++i) {
        Token& token = (*tokens)[i];
        std::optional<TextLiteral::Kind> kind;
        if (token.kind == TokenKind::Number) kind = number_kind(token.text);
        if (token.kind == TokenKind::SingleQuotedString) kind = TextLiteral::Kind::String;
        // A token must own its bytes alone to be written over.
        const bool alone = (i == 0 || (*tokens)[i - 1].offset != token.offset) &&
                           (i + 1 == tokens->size() || (*tokens)[i + 1].offset != token.offset);
        if (!kind || !alone) continue;
        out.shape.append(text.substr(copied, token.offset - copied));
        out.shape.push_back('\x01');
        out.shape.push_back(static_cast<char>(*kind));
        copied = token.offset + token.length;
        out.literals.push_back(TextLiteral{*kind, token.offset, token.length, std::move(token.text)});
    }
    out.shape.append(text.substr(copied));
    return out;
}

std::string respell_literals(std::string_view text, const std::vector<TextLiteral>& literals,
                             const std::vector<std::string>& spellings) {
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t copied = 0;
    for (std::size_t i = 0; i < literals.size() && i < spellings.size(); ++i) {
        if (spellings[i].empty()) continue;
        const TextLiteral& literal = literals[i];
        out.append(text.substr(copied, literal.offset - copied));
        if (literal.kind == TextLiteral::Kind::String) {
            out.push_back('\'');
            for (char c : spellings[i]) {
                if (c == '\'') out.push_back('\'');
                out.push_back(c);
            }
            out.push_back('\'');
        } else {
            out.append(spellings[i]);
        }
        copied = literal.offset + literal.length;
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace rerazuder::query::sql
