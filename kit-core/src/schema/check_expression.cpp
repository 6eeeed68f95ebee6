#include "kit-core/src/schema/check_expression.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "core/include/values.h"

namespace rerazuder::kit {

namespace {

using Kind = CheckTokenKind;

tl::unexpected<std::string> error(std::string message) {
    return tl::unexpected<std::string>(std::move(message));
}

// One code point of UTF-8 text and its byte length; a byte that starts no
// valid sequence stands for itself as U+FFFD.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || at + length > text.size()) return {0xFFFD, 1};
    char32_t c = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return {0xFFFD, 1};
        c = (c << 6) | (next & 0x3F);
    }
    return {c, length};
}

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

bool word_start(char32_t c) { return c == '_' || core::is_unicode_alphabetic(c); }

bool word_part(char32_t c) {
    return c == '_' || c == '.' || core::is_unicode_alphabetic(c) || core::is_unicode_numeric(c);
}

std::optional<double> read_number(std::string_view text) {
    if (std::count(text.begin(), text.end(), '.') > 1) return std::nullopt;
    if (text.ends_with('.')) text.remove_suffix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value,
                                     std::chars_format::fixed);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

CheckToken token(Kind kind, std::string text = {}) { return CheckToken{kind, std::move(text), 0, false}; }

tl::expected<std::vector<CheckToken>, std::string> tokenize(std::string_view text) {
    std::vector<CheckToken> tokens;
    std::size_t at = 0;
    for (;;) {
        const std::string_view rest = core::trim_unicode_whitespace(text.substr(at));
        if (rest.empty()) return tokens;
        at = static_cast<std::size_t>(rest.data() - text.data());
        const auto [c, length] = decode_at(text, at);
        const char32_t n = at + length < text.size() ? decode_at(text, at + length).first : 0;
        if (c == '!') {
            if (n == '=') {
                tokens.push_back(token(Kind::Op, "!="));
                at += 2;
            } else {
                tokens.push_back(token(Kind::Not));
                at += 1;
            }
        } else if (c == '<' || c == '=' || c == '>') {
            std::string op(1, static_cast<char>(c));
            if (n == '=' || (c == '<' && n == '>')) op += static_cast<char>(n);
            at += op.size();
            tokens.push_back(token(Kind::Op, std::move(op)));
        } else if (c == '"' || c == '\'') {
            std::string literal;
            std::size_t i = at + 1;
            bool closed = false;
            while (i < text.size()) {
                if (text[i] == '\\' && i + 1 < text.size()) {
                    // The escaped character is taken whole, whatever it is.
                    const std::size_t width = decode_at(text, i + 1).second;
                    literal.append(text.substr(i + 1, width));
                    i += 1 + width;
                } else if (static_cast<char32_t>(text[i]) == c) {
                    closed = true;
                    ++i;
                    break;
                } else {
                    literal += text[i++];
                }
            }
            if (!closed) return error("unterminated string literal");
            tokens.push_back(token(Kind::Str, std::move(literal)));
            at = i;
        } else if (c == '&' && n == '&') {
            tokens.push_back(token(Kind::And));
            at += 2;
        } else if (c == '|' && n == '|') {
            tokens.push_back(token(Kind::Or));
            at += 2;
        } else if (c == '(') {
            tokens.push_back(token(Kind::LParen));
            at += 1;
        } else if (c == ')') {
            tokens.push_back(token(Kind::RParen));
            at += 1;
        } else if (is_digit(c) || (c == '-' && is_digit(n))) {
            std::size_t end = at + 1;
            while (end < text.size() && (is_digit(static_cast<unsigned char>(text[end])) ||
                                         text[end] == '.')) {
                ++end;
            }
            const std::string_view digits = text.substr(at, end - at);
            auto value = read_number(digits);
            if (!value) return error("invalid number: " + std::string(digits));
            CheckToken number = token(Kind::Number);
            number.number = *value;
            tokens.push_back(std::move(number));
            at = end;
        } else if (word_start(c)) {
            std::size_t end = at + length;
            while (end < text.size()) {
                const auto [next, width] = decode_at(text, end);
                if (!word_part(next)) break;
                end += width;
            }
            const std::string word(text.substr(at, end - at));
            std::string lower = word;
            for (char& ch : lower) {
                if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
            }
            if (lower == "and") {
                tokens.push_back(token(Kind::And));
            } else if (lower == "or") {
                tokens.push_back(token(Kind::Or));
            } else if (lower == "not") {
                tokens.push_back(token(Kind::Not));
            } else if (lower == "true" || lower == "false") {
                CheckToken b = token(Kind::Bool);
                b.boolean = lower == "true";
                tokens.push_back(std::move(b));
            } else if (lower == "null") {
                tokens.push_back(token(Kind::Null));
            } else {
                tokens.push_back(token(Kind::Ident, word));
            }
            at = end;
        } else {
            return error("unexpected character: " + std::string(text.substr(at, length)));
        }
    }
}

std::string debug_text(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto [c, width] = decode_at(text, i);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case 0: out += "\\0"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            default:
                if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
                } else {
                    out.append(text.substr(i, width));
                }
        }
        i += width;
    }
    out += '"';
    return out;
}

// Shortest digits, at least one after the point; exponent form at or above
// 1e16 and below 1e-4: 2.0, -0.5, 1e16, 1.5e-7.
std::string debug_number(double value) {
    char buf[64];
    const double magnitude = std::fabs(value);
    if (magnitude != 0 && (magnitude >= 1e16 || magnitude < 1e-4)) {
        auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific).ptr;
        std::string text(buf, end);
        const std::size_t e = text.find('e');
        std::string mantissa = text.substr(0, e);
        std::string exponent = text.substr(e + 1);
        const bool negative = exponent[0] == '-';
        exponent.erase(0, 1);
        exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
        return mantissa + "e" + (negative ? "-" : "") + exponent;
    }
    auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed).ptr;
    std::string text(buf, end);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

// Predicates are built with their depth in levels of and, or and not, so
// that chains joined to the left are bounded as well as prefix nesting.
struct Built {
    CheckPredicate predicate;
    std::size_t depth = 1;
};

class Parser {
public:
    Parser(const std::vector<CheckToken>& tokens, std::string_view text)
        : tokens_(tokens), text_(text) {}

    tl::expected<CheckPredicate, std::string> parse() {
        auto built = predicate();
        if (!built) return error(std::move(built.error()));
        if (at_ < tokens_.size()) {
            return error("unexpected trailing tokens in check expression: " + std::string(text_));
        }
        return std::move(built->predicate);
    }

private:
    static tl::unexpected<std::string> too_deep() {
        return error(fmt::format("check expression nests too deeply: at most {} levels",
                                 kMaxCheckNesting));
    }

    bool next_is(Kind kind) const { return at_ < tokens_.size() && tokens_[at_].kind == kind; }

    tl::expected<Built, std::string> join(CheckPredicateKind kind, Built left, Built right) {
        const std::size_t depth = 1 + std::max(left.depth, right.depth);
        if (depth > kMaxCheckNesting) return too_deep();
        CheckPredicate joined;
        joined.kind = kind;
        joined.children.reserve(2);
        joined.children.push_back(std::move(left.predicate));
        joined.children.push_back(std::move(right.predicate));
        return Built{std::move(joined), depth};
    }

    tl::expected<Built, std::string> predicate() {
        auto left = conjunction();
        if (!left) return left;
        while (next_is(Kind::Or)) {
            ++at_;
            auto right = conjunction();
            if (!right) return right;
            left = join(CheckPredicateKind::Or, std::move(*left), std::move(*right));
            if (!left) return left;
        }
        return left;
    }

    tl::expected<Built, std::string> conjunction() {
        auto left = unary();
        if (!left) return left;
        while (next_is(Kind::And)) {
            ++at_;
            auto right = unary();
            if (!right) return right;
            left = join(CheckPredicateKind::And, std::move(*left), std::move(*right));
            if (!left) return left;
        }
        return left;
    }

    tl::expected<Built, std::string> unary() {
        if (next_is(Kind::Not) || next_is(Kind::LParen)) {
            // Refused before recursing: the text may open far more levels
            // than the stack holds.
            if (open_ >= kMaxCheckNesting) return too_deep();
            ++open_;
            auto inner = next_is(Kind::Not) ? negation() : group();
            --open_;
            return inner;
        }
        return comparison();
    }

    tl::expected<Built, std::string> negation() {
        ++at_;
        auto inner = unary();
        if (!inner) return inner;
        if (inner->depth + 1 > kMaxCheckNesting) return too_deep();
        CheckPredicate negated;
        negated.kind = CheckPredicateKind::Not;
        negated.children.push_back(std::move(inner->predicate));
        return Built{std::move(negated), inner->depth + 1};
    }

    tl::expected<Built, std::string> group() {
        ++at_;
        auto inner = predicate();
        if (!inner) return inner;
        if (!next_is(Kind::RParen)) return error("expected closing parenthesis");
        ++at_;
        return inner;
    }

    tl::expected<Built, std::string> comparison() {
        auto left = operand();
        if (!left) return error(std::move(left.error()));
        if (!next_is(Kind::Op)) {
            const std::string found =
                at_ < tokens_.size() ? "Some(" + tokens_[at_].debug() + ")" : "None";
            return error("expected comparison operator, found " + found);
        }
        const std::string& text = tokens_[at_++].text;
        CompareOp op;
        if (text == "=" || text == "==") {
            op = CompareOp::Eq;
        } else if (text == "!=" || text == "<>") {
            op = CompareOp::Ne;
        } else if (text == "<") {
            op = CompareOp::Lt;
        } else if (text == "<=") {
            op = CompareOp::Le;
        } else if (text == ">") {
            op = CompareOp::Gt;
        } else if (text == ">=") {
            op = CompareOp::Ge;
        } else {
            return error("unsupported comparison operator: " + text);
        }
        auto right = operand();
        if (!right) return error(std::move(right.error()));
        CheckPredicate compare;
        compare.kind = CheckPredicateKind::Compare;
        compare.left = std::move(*left);
        compare.op = op;
        compare.right = std::move(*right);
        return Built{std::move(compare), 1};
    }

    tl::expected<CheckOperand, std::string> operand() {
        if (at_ >= tokens_.size()) return error("unexpected end of expression");
        const CheckToken& t = tokens_[at_];
        CheckOperand result;
        switch (t.kind) {
            case Kind::Ident: result = {CheckOperandKind::ColumnRef, t.text, 0, false}; break;
            case Kind::Number: result = {CheckOperandKind::Number, {}, t.number, false}; break;
            case Kind::Str: result = {CheckOperandKind::Str, t.text, 0, false}; break;
            case Kind::Bool: result = {CheckOperandKind::Bool, {}, 0, t.boolean}; break;
            case Kind::Null: result = {CheckOperandKind::Null, {}, 0, false}; break;
            default: return error("expected an operand, found " + t.debug());
        }
        ++at_;
        return result;
    }

    const std::vector<CheckToken>& tokens_;
    std::string_view text_;
    std::size_t at_ = 0;
    // Not and parentheses entered and not yet left.
    std::size_t open_ = 0;
};

}  // namespace

std::string CheckToken::debug() const {
    switch (kind) {
        case Kind::Ident: return "Ident(" + debug_text(text) + ")";
        case Kind::Number: return "Number(" + debug_number(number) + ")";
        case Kind::Str: return "Str(" + debug_text(text) + ")";
        case Kind::Bool: return boolean ? "Bool(true)" : "Bool(false)";
        case Kind::Null: return "Null";
        case Kind::Op: return "Op(" + debug_text(text) + ")";
        case Kind::And: return "And";
        case Kind::Or: return "Or";
        case Kind::Not: return "Not";
        case Kind::LParen: return "LParen";
        case Kind::RParen: return "RParen";
    }
    return {};
}

tl::expected<CheckPredicate, std::string> parse_check_expr(std::string_view text) {
    auto tokens = tokenize(text);
    if (!tokens) return error(std::move(tokens.error()));
    return Parser(*tokens, text).parse();
}

}  // namespace rerazuder::kit
