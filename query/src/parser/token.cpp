/*
 * Compares word tokens with keywords and turns a token back into SQL text. The spelling is rebuilt
 * from the token's kind, text, quote and tag, not copied from the source, so it can differ from
 * what was read. Literals and quoted words go through the helpers of quoting.h, which put back
 * what the tokenizer undid, and operators are looked up by kind.
 */
#include "query/src/parser/token.h"

#include "query/src/parser/quoting.h"

namespace rerazuder::query::sql {

namespace {

// Works on plain ASCII without the locale; bytes of multi-byte characters come back unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Operator tokens are stored with empty text, so their spelling has to come from the kind.
const char* operator_text(TokenKind kind) {
    switch (kind) {
        case TokenKind::Comma: return ",";
        case TokenKind::Semicolon: return ";";
        case TokenKind::LParen: return "(";
        case TokenKind::RParen: return ")";
        case TokenKind::LBracket: return "[";
        case TokenKind::RBracket: return "]";
        case TokenKind::LBrace: return "{";
        case TokenKind::RBrace: return "}";
        case TokenKind::Period: return ".";
        case TokenKind::Colon: return ":";
        case TokenKind::DoubleColon: return "::";
        case TokenKind::Assignment: return ":=";
        case TokenKind::RightArrow: return "=>";
        case TokenKind::Eq: return "=";
        case TokenKind::DoubleEq: return "==";
        // The source may have had != here; both spellings share this kind and come back as <>.
        case TokenKind::NotEq: return "<>";
        case TokenKind::Lt: return "<";
        case TokenKind::Gt: return ">";
        case TokenKind::LtEq: return "<=";
        case TokenKind::GtEq: return ">=";
        case TokenKind::Spaceship: return "<=>";
        case TokenKind::Plus: return "+";
        case TokenKind::Minus: return "-";
        case TokenKind::Mul: return "*";
        case TokenKind::Div: return "/";
        case TokenKind::Mod: return "%";
        case TokenKind::StringConcat: return "||";
        case TokenKind::Caret: return "^";
        case TokenKind::Ampersand: return "&";
        case TokenKind::Pipe: return "|";
        case TokenKind::Tilde: return "~";
        case TokenKind::TildeAsterisk: return "~*";
        case TokenKind::ExclamationMarkTilde: return "!~";
        case TokenKind::ExclamationMarkTildeAsterisk: return "!~*";
        case TokenKind::ExclamationMark: return "!";
        case TokenKind::ShiftLeft: return "<<";
        case TokenKind::ShiftRight: return ">>";
        case TokenKind::Arrow: return "->";
        case TokenKind::LongArrow: return "->>";
        case TokenKind::HashArrow: return "#>";
        case TokenKind::HashLongArrow: return "#>>";
        case TokenKind::AtArrow: return "@>";
        case TokenKind::ArrowAt: return "<@";
        case TokenKind::Sharp: return "#";
        case TokenKind::AtSign: return "@";
        case TokenKind::Backslash: return "\\";
        // Reached for EndOfInput, which therefore prints as nothing.
        default: return "";
    }
}

}  // namespace

// The size test comes first because the loop indexes b with positions of a.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

// Quoted words are names whatever they spell, so "select" in double quotes does not match SELECT.
bool Token::is_keyword(std::string_view keyword) const {
    return kind == TokenKind::Word && quote == 0 && iequals(text, keyword);
}

// Kind and quoting are tested once, before the loop; an empty list gives false.
bool Token::is_any_keyword(std::span<const std::string_view> keywords) const {
    if (kind != TokenKind::Word || quote != 0) {
        return false;
    }
    for (std::string_view keyword : keywords) {
        if (iequals(text, keyword)) {
            return true;
        }
    }
    return false;
}

std::string token_to_sql(const Token& token) {
    std::string out;
    switch (token.kind) {
        case TokenKind::Word:
            if (token.quote == 0) {
                out = token.text;
            } else {
                // The stored opening quote also selects the closing one, so a name read from
                // brackets is written in brackets.
                append_quoted(out, token.text, token.quote);
            }
            break;
        case TokenKind::Number:
        case TokenKind::Placeholder:
            out = token.text;
            break;
        case TokenKind::SingleQuotedString:
            append_quoted(out, token.text, '\'');
            break;
        case TokenKind::NationalString:
            out = "N";
            append_quoted(out, token.text, '\'');
            break;
        // The value was unescaped when read, so it is escaped again; a quote inside becomes \' and
        // is not doubled.
        case TokenKind::EscapedString:
            out = "E'";
            append_escaped_e_string(out, token.text);
            out += "'";
            break;
        // The prefix is written in upper case even if it was read in lower case: x'1f' comes back
        // as X'1f'.
        case TokenKind::HexString:
            out = "X";
            append_quoted(out, token.text, '\'');
            break;
        // The text still holds its Unicode escapes as written, so doubling the quotes is enough;
        // escaping backslashes would change the value.
        case TokenKind::UnicodeString:
            out = "U&";
            append_quoted(out, token.text, '\'');
            break;
        case TokenKind::ByteString:
            out = "B";
            append_quoted(out, token.text, '\'');
            break;
        // The body is written raw, since nothing in it was changed on reading. An empty tag gives
        // $$ on both sides.
        case TokenKind::DollarQuotedString:
            out = "$" + token.tag + "$" + token.text + "$" + token.tag + "$";
            break;
        case TokenKind::Whitespace:
            switch (token.whitespace) {
                case WhitespaceKind::Space: out = " "; break;
                case WhitespaceKind::Newline: out = "\n"; break;
                case WhitespaceKind::Tab: out = "\t"; break;
                // The line end is not part of the comment. A Newline token has to follow before
                // more SQL is appended, or that SQL would become part of the comment.
                case WhitespaceKind::LineComment: out = "--" + token.text; break;
                case WhitespaceKind::BlockComment: out = "/*" + token.text + "*/"; break;
            }
            break;
        default:
            out = operator_text(token.kind);
            break;
    }
    return out;
}

}  // namespace rerazuder::query::sql
