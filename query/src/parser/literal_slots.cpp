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

}  // namespace

std::optional<LiteralShape> literal_shape(std::string_view text) {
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
